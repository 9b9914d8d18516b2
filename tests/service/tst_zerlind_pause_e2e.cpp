// zerlind on the board simulator: a route paused across its scheduled second
// is not switched on the wire; resumed, it goes into the schedule's state,
// and the history tells both. The pause outlasts a restart of the service.
#include "board_sim_process.h"
#include "command.h"
#include "note_file.h"
#include "schedule_hold_file.h"
#include "switch_history.h"
#include "zerlind_process.h"

#include <QFile>
#include <QTest>

#include <unistd.h>

#include <optional>

using zerlin::SwitchCause;
using zerlin::SwitchRecord;

namespace {

// The route that the schedule entry below switches, named Gate in the configuration.
constexpr int kRoute = 5;

// Whether any frame that sets all outputs has the route energised.
bool anyFrameEnergises(const QList<BoardSimProcess::LoggedFrame> &frames, int route)
{
    for (const BoardSimProcess::LoggedFrame &frame : frames) {
        const std::optional<relay::Command> command = relay::Command::decode(frame.frame);
        // Route 5 maps to bit 4 of the SetAll mask, that is 0x0010.
        if (command && command->command == relay::CommandCode::SetAll &&
            (command->outputs() >> (route - 1) & 1))
            return true;
    }
    return false;
}

// Collects one route's history records in file order, leaving out those with reason Adopt, so that
// only the pause and resume records are counted.
QList<SwitchRecord> linesOf(const QString &history, int route)
{
    QList<SwitchRecord> lines;
    for (const SwitchRecord &record : zerlin::SwitchHistoryReader(history).all()) {
        if (record.route == route && record.reason != SwitchCause::Adopt)
            lines.append(record);
    }
    return lines;
}

} // namespace

class TestZerlindPauseE2e : public QObject
{
    Q_OBJECT

private slots:
    void pausedRouteStaysAcrossItsSecondAndResumesIntoTheSchedule();
};

void TestZerlindPauseE2e::pausedRouteStaysAcrossItsSecondAndResumesIntoTheSchedule()
{
    BoardSimProcess board;
    QVERIFY2(board.start({"--kind", "relay16", "--address", "1"}), qPrintable(board.output()));
    ZerlindProcess service;
    // The service runs in UTC; route 5 goes on a few seconds from now, daily.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Drops the milliseconds so the entry falls on a whole second, then sets it six seconds ahead,
    // which leaves time to start the service and pause the route before it is due.
    const QDateTime due = now.addMSecs(-now.time().msec()).addSecs(6);
    zerlin::NoteFile note(service.schedulePath());
    // Schedule note under key 0501; the last six digits of its record are the due time of day as
    // HHmmss.
    QVERIFY(note.save(
        {{QStringLiteral("0501"), QStringLiteral("110000000005") + QStringLiteral("00000000") +
                                      due.time().toString(QStringLiteral("HHmmss"))}}));
    QVERIFY2(service.start(board.linkPath(),
                           QStringLiteral("[schedule]\nrestore = adopt\n[routes]\n5 = Gate\n")),
             qPrintable(service.log()));
    QVERIFY2(service.waitUntilAnswering(), qPrintable(service.log()));

    // The pause runs one hour past the due second, so it still holds after the restart below.
    const QString until = due.addSecs(3600).toString(Qt::ISODate);
    ZerlindProcess::CtlRun run = service.ctl({"pause", "gate", "--until", until});
    QVERIFY2(run.exitStatus == 0, qPrintable(run.err + service.log()));
    QVERIFY2(
        run.out.contains(
            QStringLiteral("paused until %1").arg(due.addSecs(3600).toString("yyyy-MM-dd hh:mm"))),
        qPrintable(run.out));
    // If the ctl call itself ran past the due second, the schedule could already have acted and
    // the test would prove nothing.
    QVERIFY2(QDateTime::currentDateTimeUtc() < due, "the pause came after the entry's second");

    // Past the entry's second, and a few poll ticks more.
    QTest::qWait(int(QDateTime::currentDateTimeUtc().msecsTo(due)) + 1500);
    // No frame energised route 5, and the service log reports entry 0501 as held back.
    QVERIFY2(!anyFrameEnergises(board.frames(), kRoute), qPrintable(service.log()));
    run = service.ctl({"status"});
    QVERIFY2(run.out.contains(QLatin1String("paused until")), qPrintable(run.out));
    QVERIFY2(service.log().contains(QLatin1String("0501 held back")), qPrintable(service.log()));

    // The pause outlasts a restart, and the route stays as it is.
    service.stop();
    QVERIFY2(service.restart(), qPrintable(service.log()));
    QVERIFY2(service.waitUntilAnswering(), qPrintable(service.log()));
    // Qt::ISODate writes a UTC time ending in Z, while the JSON status gives +00:00, so chopped(1)
    // removes the Z before the offset is added.
    run = service.ctl({"--json", "status"});
    QVERIFY2(run.out.contains(QStringLiteral("\"paused_until\": \"%1+00:00\"")
                                  .arg(due.addSecs(3600).toString(Qt::ISODate).chopped(1))),
             qPrintable(run.out));
    QVERIFY(!anyFrameEnergises(board.frames(), kRoute));

    // Resumed by number, the route follows its schedule; the entry's second has passed, so the
    // route is wanted on and a frame energising it must appear within ten seconds.
    run = service.ctl({"resume", "5"});
    QVERIFY2(run.exitStatus == 0, qPrintable(run.err + service.log()));
    QVERIFY2(run.out.contains(QLatin1String("follows its schedule: wanted on")),
             qPrintable(run.out));
    QTRY_VERIFY_WITH_TIMEOUT(anyFrameEnergises(board.frames(), kRoute), 10000);

    const QList<SwitchRecord> lines = linesOf(service.historyPath(), kRoute);
    // Exactly two records are expected: the pause (off, with "until ...") and the resume (on),
    // whose detail names the ctl caller by user id.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].reason, SwitchCause::Pause);
    QCOMPARE(lines[0].on, false);
    QCOMPARE(lines[0].name, QStringLiteral("Gate"));
    QVERIFY2(lines[0].detail.startsWith(QLatin1String("until ")), qPrintable(lines[0].detail));
    QCOMPARE(lines[1].reason, SwitchCause::Resume);
    QCOMPARE(lines[1].on, true);
    QCOMPARE(lines[1].detail, QStringLiteral("ctl:%1").arg(::getuid()));
    // After the resume, the pause file no longer holds route 5.
    QVERIFY(!zerlin::ScheduleHoldFile(service.dir() + QStringLiteral("/pauses.json"))
                 .load()[kRoute]
                 .isHeld());
}

QTEST_GUILESS_MAIN(TestZerlindPauseE2e)
#include "tst_zerlind_pause_e2e.moc"
