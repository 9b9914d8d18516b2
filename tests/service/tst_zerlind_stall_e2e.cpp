// zerlind on the board simulator, stopped with SIGSTOP across the second of
// a scheduled switch: once it runs again the route is put into the
// schedule's state at once, and the history says why.
#include "board_sim_process.h"
#include "command.h"
#include "note_file.h"
#include "switch_history.h"
#include "zerlind_process.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <optional>

#include <csignal>

using zerlin::SwitchCause;
using zerlin::SwitchRecord;

namespace {

constexpr int kRoute = 5;
// Longer than the evaluator catches up.
constexpr qint64 kStoppedMs = 8000;

struct SetAllFrame
{
    qint64 ms = 0;
    quint16 outputs = 0;
};

QList<SetAllFrame> setAllFrames(const QList<BoardSimProcess::LoggedFrame> &frames)
{
    QList<SetAllFrame> result;
    for (const BoardSimProcess::LoggedFrame &frame : frames) {
        const std::optional<relay::Command> command = relay::Command::decode(frame.frame);
        if (command && command->command == relay::CommandCode::SetAll)
            result.append({frame.ms, command->outputs()});
    }
    return result;
}

bool routeOn(quint16 outputs)
{
    return (outputs >> (kRoute - 1) & 1) != 0;
}

void sleepUntil(const QDateTime &when)
{
    const qint64 ms = QDateTime::currentDateTimeUtc().msecsTo(when);
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

// Lets a stopped service run again however the test ends.
class Continue
{
public:
    explicit Continue(qint64 pid)
        : m_pid(pid)
    {}
    ~Continue() { ::kill(pid_t(m_pid), SIGCONT); }
    Continue(const Continue &) = delete;
    Continue &operator=(const Continue &) = delete;

private:
    qint64 m_pid;
};

} // namespace

class TestZerlindStallE2e : public QObject
{
    Q_OBJECT

private slots:
    void aSwitchDueWhileStoppedHappensWhenItRunsAgain();
};

void TestZerlindStallE2e::aSwitchDueWhileStoppedHappensWhenItRunsAgain()
{
    BoardSimProcess board;
    QVERIFY2(board.start({"--kind", "relay16", "--address", "1"}), qPrintable(board.output()));
    ZerlindProcess service;
    QVERIFY2(service.start(board.linkPath()), qPrintable(service.log()));
    QVERIFY2(service.waitUntilAnswering(), qPrintable(service.log()));

    // The service runs in UTC; the entry is due a few seconds from now.
    const QDateTime due = QDateTime::currentDateTimeUtc().addSecs(4).addMSecs(
        -QDateTime::currentDateTimeUtc().time().msec());
    // Energise, daily, the route, the time of day.
    const QString record =
        QStringLiteral("1100000000%1%2%3")
            .arg(kRoute, 2, 10, QLatin1Char('0'))
            .arg(QStringLiteral("00000000"), due.time().toString(QStringLiteral("HHmmss")));
    QVERIFY(zerlin::NoteFile(service.schedulePath()).save({{QStringLiteral("0501"), record}}));
    QDeadlineTimer reloaded(3000);
    while (!service.log().contains(QLatin1String("reload: 0 entries before, 1 after")) &&
           !reloaded.hasExpired())
        QThread::msleep(50);
    QVERIFY2(service.log().contains(QLatin1String("reload: 0 entries before, 1 after")),
             qPrintable(service.log()));

    sleepUntil(due.addMSecs(-1500));
    QVERIFY2(QDateTime::currentDateTimeUtc() < due.addMSecs(-500), "started too late");
    const qint64 pid = service.processId();
    const Continue resume(pid);
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    QThread::msleep(ulong(kStoppedMs));
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);

    // The switch reaches the board; the frames before the stop are there too.
    QDeadlineTimer deadline(5000);
    QList<SetAllFrame> frames;
    const auto switched = [&frames] {
        return std::any_of(frames.cbegin(), frames.cend(),
                           [](const SetAllFrame &frame) { return routeOn(frame.outputs); });
    };
    while (!deadline.hasExpired()) {
        frames = setAllFrames(board.frames());
        if (switched())
            break;
        QThread::msleep(100);
    }
    QVERIFY2(switched(), qPrintable(service.log()));

    // The stop is the one long silence of the frames; the route goes on in
    // the first second after it and not before it.
    qsizetype resumed = -1;
    for (qsizetype i = 1; i < frames.size(); ++i) {
        if (frames[i].ms - frames[i - 1].ms > kStoppedMs / 2) {
            QCOMPARE(resumed, -1);
            resumed = i;
        }
    }
    QVERIFY2(resumed > 0, "no silence while the service was stopped");
    qsizetype on = -1;
    for (qsizetype i = 0; i < frames.size() && on < 0; ++i) {
        if (routeOn(frames[i].outputs))
            on = i;
    }
    QVERIFY2(on >= resumed, "the route was on before the stop");
    const qint64 after = frames[on].ms - frames[resumed].ms;
    QVERIFY2(after <= 1000, qPrintable(QStringLiteral("on %1 ms after the continue").arg(after)));

    QVERIFY2(service.log().contains(QLatin1String("the service was stalled for ")),
             qPrintable(service.log()));
    const QList<SwitchRecord> records = zerlin::SwitchHistoryReader(service.historyPath()).all();
    QVERIFY(!records.isEmpty());
    const SwitchRecord &last = records.last();
    QCOMPARE(last.route, kRoute);
    QCOMPARE(last.on, true);
    QCOMPARE(last.reason, SwitchCause::Restore);
    QVERIFY2(last.detail.startsWith(QLatin1String("0501, stalled ")), qPrintable(last.detail));
}

QTEST_GUILESS_MAIN(TestZerlindStallE2e)
#include "tst_zerlind_stall_e2e.moc"
