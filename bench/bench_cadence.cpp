// The send cadence of either program's real window, measured from outside:
// the board simulator runs on a pseudo-terminal with its frame log, the
// window opens it as port 1 (the open button clicked as an operator would)
// and runs for a while; the figures come from the simulator's log and from
// this process's own resource use.
//
//     QT_QPA_PLATFORM=offscreen build/bench/bench_cadence zerlin|pomvek [SECONDS]
//
// SECONDS (default 60, at least 20) is the time the port stays open. Halfway
// the board keeps quiet for three seconds. The scheduler also gets three
// daily entries for route 1 a few seconds ahead, with automatic mode on.
//
// Prints a readable report and one line per figure,
//     RESULT <tab> program <tab> metric <tab> measured <tab> target <tab> PASS|FAIL
// for scripts/bench to gather, and exits non-zero when a figure misses its
// target.
#include "bench_support.h"
#include "board_sim_process.h"
#include "command.h"
#include "frmmain.h"
#include "main_form.h"
#include "prompter.h"
#include "route_controller.h"
#include "schedule_entry.h"
#include "schedule_store.h"
#include "system_serial_port.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/resource.h>

namespace {

using bench::nowMs;
using bench::runFor;
using bench::runUntil;
using bench::waitFor;

using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 60;
constexpr int kMinimumSeconds = 20;
constexpr std::chrono::milliseconds kSilence{3000};
constexpr std::chrono::milliseconds kSetupTimeout{10000};

struct Program
{
    QString name;
    QString boardKind;
    std::chrono::milliseconds nominal;
    int countTolerance; // frames over the whole run
};

const Program kZerlin{QStringLiteral("zerlin"), QStringLiteral("relay16"), 200ms, 1};
const Program kPomvek{QStringLiteral("pomvek"), QStringLiteral("module4"), 50ms, 2};

class SilentPrompter : public zerlin::Prompter
{
public:
    void inform(const QString &, const QString &text) override
    {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    }
    bool confirm(const QString &, const QString &) override { return false; }
    Answer question(const QString &, const QString &) override { return Answer::No; }
};

// The real serial port, noting when each frame is handed to it, so that the
// program's own timing can be told apart from the simulator's.
class TimedSerialPort : public relay::SystemSerialPort
{
public:
    bool write(const QByteArray &frame) override
    {
        // Ticks only: the first frame with new states carries a change.
        if (frame == m_lastFrame)
            writes.append(m_clock.nsecsElapsed());
        m_lastFrame = frame;
        return relay::SystemSerialPort::write(frame);
    }

    QList<qint64> writes; // of the re-assert frames, ns on a monotonic clock
private:
    QByteArray m_lastFrame;
    QElapsedTimer m_clock = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
};

struct Row
{
    QString metric;
    QString measured;
    QString target;
    bool pass = false;
};

qint64 micros(const timeval &t)
{
    return qint64(t.tv_sec) * 1000000 + t.tv_usec;
}

std::chrono::milliseconds cpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::milliseconds((micros(usage.ru_utime) + micros(usage.ru_stime)) / 1000);
}

std::chrono::milliseconds userTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::milliseconds(micros(usage.ru_utime) / 1000);
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // Linux reports KiB
}

// Nearest-rank percentile of sorted values.
qint64 percentile(const QList<qint64> &sorted, double p)
{
    if (sorted.isEmpty())
        return 0;
    const auto rank = qsizetype(std::ceil(p * double(sorted.size())));
    return sorted[std::clamp<qsizetype>(rank - 1, 0, sorted.size() - 1)];
}

// A daily entry for route 1 at the given local second.
zerlin::ScheduleEntry dailyEntry(const QTime &at, bool energise)
{
    zerlin::ScheduleEntry entry;
    entry.route = 1;
    entry.setDayRule(zerlin::DayRule::Daily);
    entry.energise = energise;
    entry.hour = int(at.hour());
    entry.minute = int(at.minute());
    entry.second = int(at.second());
    return entry;
}

struct ScheduledSwitch
{
    qint64 dueMs = 0; // the entry's second, in ms since the epoch
    bool energise = false;
};

class CadenceRun
{
public:
    CadenceRun(const Program &program, int seconds)
        : m_program(program)
        , m_seconds(seconds)
    {}

    // False when the run could not be set up; the reason is on stderr.
    bool run();
    QList<Row> rows() const { return m_rows; }
    QStringList notes() const { return m_notes; }

private:
    bool startBoard();
    // The window takes the port.
    QPushButton *createWindow();
    bool afterOpening();
    void evaluate(qint64 openedMs, qint64 closedMs, std::chrono::milliseconds cpu,
                  std::chrono::milliseconds user);
    void add(const QString &metric, const QString &measured, const QString &target, bool pass);

    Program m_program;
    int m_seconds;
    BoardSimProcess m_board;
    TimedSerialPort *m_port = nullptr; // owned by the window
    qint64 m_logEpochMs = 0;
    QTemporaryDir m_noteDir;
    SilentPrompter m_prompter;
    std::unique_ptr<zerlin::Frmmain> m_zerlin;
    std::unique_ptr<panel::main_form> m_pomvek;
    QList<ScheduledSwitch> m_switches;
    qint64 m_silenceEndedMs = 0;
    QList<Row> m_rows;
    QStringList m_notes;
};

bool CadenceRun::startBoard()
{
    if (!m_board.start({QStringLiteral("--kind"), m_program.boardKind, QStringLiteral("--address"),
                        QStringLiteral("1")})) {
        std::fprintf(stderr, "the board simulator did not start: %s\n",
                     qPrintable(m_board.output()));
        return false;
    }
    const std::optional<qint64> epoch = bench::simulatorLogEpoch(m_board.output());
    if (!epoch) {
        std::fprintf(stderr, "the board simulator does not say when its log clock started\n");
        return false;
    }
    m_logEpochMs = *epoch;
    m_board.exposeAsPort(1);
    return true;
}

QPushButton *CadenceRun::createWindow()
{
    m_port = new TimedSerialPort;
    if (m_program.name == kZerlin.name) {
        m_zerlin = std::make_unique<zerlin::Frmmain>(
            m_port, m_noteDir.filePath(QStringLiteral("Note.ini")), &m_prompter);
        m_zerlin->show();
        return m_zerlin->findChild<QPushButton *>(QStringLiteral("CmdOpen"));
    }
    m_pomvek = std::make_unique<panel::main_form>(m_port);
    m_pomvek->show();
    return m_pomvek->findChild<QPushButton *>(QStringLiteral("open_comm"));
}

// The scheduler adopts the board first; then automatic mode goes on and
// three entries switch route 1 on, off and on again a few seconds ahead.
bool CadenceRun::afterOpening()
{
    if (!m_zerlin)
        return true;
    if (!waitFor([this] { return !m_zerlin->controller().isAdopting(); }, kSetupTimeout)) {
        std::fprintf(stderr, "the scheduler never adopted the board\n");
        return false;
    }
    m_zerlin->findChild<QCheckBox *>(QStringLiteral("ChkAuto"))->click();
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime first(now.date(),
                          QTime(now.time().hour(), now.time().minute(), now.time().second()));
    bool energise = m_zerlin->controller().wanted(1) != zerlin::RouteState::Energised;
    for (int k = 0; k < 3; ++k) {
        const QDateTime due = first.addSecs(3 + 2 * k);
        if (m_zerlin->store().add(dailyEntry(due.time(), energise)) !=
            zerlin::ScheduleStore::AddResult::Added) {
            std::fprintf(stderr, "the store refused an entry\n");
            return false;
        }
        m_switches.append({due.toMSecsSinceEpoch(), energise});
        energise = !energise;
    }
    return true;
}

bool CadenceRun::run()
{
    if (!m_noteDir.isValid() || !startBoard())
        return false;
    QPushButton *open = createWindow();
    runFor(200ms); // let the window settle before the clock starts

    const std::chrono::milliseconds cpuBefore = cpuTime();
    // CPU time of every ten seconds, to see whether the cost stays flat.
    QList<qint64> cpuSamples{cpuBefore.count()};
    const std::chrono::milliseconds userBefore = userTime();
    QList<qint64> userSamples{userBefore.count()};
    QTimer cpuSampler;
    cpuSampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&cpuSampler, &QTimer::timeout, [&] {
        cpuSamples.append(cpuTime().count());
        userSamples.append(userTime().count());
    });
    cpuSampler.start(10s);
    const qint64 openedMs = nowMs();
    QTest::mouseClick(open, Qt::LeftButton);
    if (!m_board.isRunning() || open->text() == QStringLiteral("打开") ||
        open->text() == QStringLiteral("打开串口")) {
        std::fprintf(stderr, "the port did not open\n");
        return false;
    }
    const qint64 closeAtMs = openedMs + qint64(m_seconds) * 1000;
    if (!afterOpening())
        return false;

    runUntil(openedMs + qint64(m_seconds) * 1000 / 2);
    m_board.command(QStringLiteral("silent on"));
    runFor(kSilence);
    m_board.command(QStringLiteral("silent off"));
    m_silenceEndedMs = nowMs();

    runUntil(closeAtMs);
    cpuSampler.stop();
    QStringList perTen;
    for (qsizetype i = 1; i < cpuSamples.size(); ++i)
        perTen.append(QStringLiteral("%1 (user %2)")
                          .arg(cpuSamples[i] - cpuSamples[i - 1])
                          .arg(userSamples[i] - userSamples[i - 1]));
    m_notes.append(QStringLiteral("CPU ms in each 10 s: ") + perTen.join(QStringLiteral(", ")));
    QTest::mouseClick(open, Qt::LeftButton);
    const qint64 closedMs = nowMs();
    const std::chrono::milliseconds cpu = cpuTime() - cpuBefore;
    const std::chrono::milliseconds user = userTime() - userBefore;
    runFor(300ms); // the last frame reaches the log
    evaluate(openedMs, closedMs, cpu, user);
    return true;
}

void CadenceRun::add(const QString &metric, const QString &measured, const QString &target,
                     bool pass)
{
    m_rows.append({metric, measured, target, pass});
}

void CadenceRun::evaluate(qint64 openedMs, qint64 closedMs, std::chrono::milliseconds cpu,
                          std::chrono::milliseconds user)
{
    const QList<BoardSimProcess::LoggedFrame> allFrames = m_board.frames();
    const qint64 nominal = m_program.nominal.count();
    const auto epochOf = [this](const BoardSimProcess::LoggedFrame &f) {
        return m_logEpochMs + f.ms;
    };

    // A change of a wanted state goes out at once, between the ticks: the
    // first frame that carries new states is such a frame (the adopted
    // states, a scheduled switch). The cadence is that of the other frames,
    // the re-assert ticks.
    QList<BoardSimProcess::LoggedFrame> ticks;
    int changeFrames = 0;
    for (qsizetype i = 0; i < allFrames.size(); ++i) {
        if (i > 0 && allFrames[i].frame != allFrames[i - 1].frame) {
            ++changeFrames;
            continue;
        }
        ticks.append(allFrames[i]);
    }
    const QList<BoardSimProcess::LoggedFrame> &frames = ticks;
    const qsizetype expected = qsizetype(m_seconds) * 1000 / nominal;
    add(QStringLiteral("re-assert frames sent in %1 s").arg(m_seconds),
        QString::number(frames.size()),
        QStringLiteral("%1 +/- %2").arg(expected).arg(m_program.countTolerance),
        std::abs(frames.size() - expected) <= m_program.countTolerance);
    add(QStringLiteral("  frames carrying a change, between the ticks"),
        QString::number(changeFrames), QStringLiteral("-"), true);
    const int overlaps = m_board.overlaps();
    add(QStringLiteral("frames sent while the board was due to answer"), QString::number(overlaps),
        QStringLiteral("0"), overlaps == 0);

    QList<qint64> errors;
    qsizetype worst = 0;
    for (qsizetype i = 1; i < frames.size(); ++i) {
        errors.append(std::abs(frames[i].ms - frames[i - 1].ms - nominal));
        if (errors.back() > errors[worst])
            worst = errors.size() - 1;
    }
    if (!errors.isEmpty())
        m_notes.append(QStringLiteral("worst interval: %1 ms, ending %2 ms after opening")
                           .arg(frames[worst + 1].ms - frames[worst].ms)
                           .arg(epochOf(frames[worst + 1]) - openedMs));
    m_notes.append(QStringLiteral("silence ended %1 ms after opening; scheduled seconds at %2")
                       .arg(m_silenceEndedMs - openedMs)
                       .arg([&] {
                           QStringList at;
                           for (const ScheduledSwitch &s : std::as_const(m_switches))
                               at.append(QString::number(s.dueMs - openedMs));
                           return at.join(QLatin1Char(' '));
                       }()));
    std::sort(errors.begin(), errors.end());
    QList<qint64> ownErrorsUs;
    for (qsizetype i = 1; i < m_port->writes.size(); ++i)
        ownErrorsUs.append(std::abs(m_port->writes[i] - m_port->writes[i - 1] - nominal * 1000000) /
                           1000);
    std::sort(ownErrorsUs.begin(), ownErrorsUs.end());
    QStringList histogram;
    for (qsizetype i = 0; i < errors.size();) {
        const qsizetype j =
            std::upper_bound(errors.begin() + i, errors.end(), errors[i]) - errors.begin();
        histogram.append(QStringLiteral("%1 ms: %2").arg(errors[i]).arg(j - i));
        i = j;
    }
    m_notes.append(QStringLiteral("interval errors: ") + histogram.join(QStringLiteral(", ")));
    const qint64 p50 = percentile(errors, 0.50);
    const qint64 p99 = percentile(errors, 0.99);
    add(QStringLiteral("interval error p50 (nominal %1 ms)").arg(nominal),
        QStringLiteral("%1 ms").arg(p50), QStringLiteral("< 5 ms"), !errors.isEmpty() && p50 < 5);
    add(QStringLiteral("interval error p99 (nominal %1 ms)").arg(nominal),
        QStringLiteral("%1 ms").arg(p99), QStringLiteral("< 5 ms"), !errors.isEmpty() && p99 < 5);
    add(QStringLiteral("  same, at the program's own writes, p99"),
        QStringLiteral("%1 ms").arg(double(percentile(ownErrorsUs, 0.99)) / 1000.0, 0, 'f', 1),
        QStringLiteral("-"), true);
    add(QStringLiteral("interval error max (nominal %1 ms)").arg(nominal),
        QStringLiteral("%1 ms").arg(errors.isEmpty() ? 0 : errors.back()), QStringLiteral("-"),
        true);

    const qint64 normalPerSecond = 1000 / nominal;
    const auto afterSilence = std::count_if(frames.begin(), frames.end(), [&](const auto &f) {
        return epochOf(f) >= m_silenceEndedMs && epochOf(f) < m_silenceEndedMs + 1000;
    });
    add(QStringLiteral("frames in the 1st second after %1 s of silence")
            .arg(double(kSilence.count()) / 1000.0),
        QString::number(afterSilence), QStringLiteral("<= %1").arg(normalPerSecond),
        afterSilence <= normalPerSecond);

    const double wallMs = double(closedMs - openedMs);
    const double cpuPercent = 100.0 * double(cpu.count()) / wallMs;
    add(QStringLiteral("CPU while open (%1 ms of %2 s)")
            .arg(cpu.count())
            .arg(wallMs / 1000.0, 0, 'f', 1),
        QStringLiteral("%1 % of one core").arg(cpuPercent, 0, 'f', 2), QStringLiteral("< 0.5 %"),
        cpuPercent < 0.5);
    add(QStringLiteral("  of which in user space"),
        QStringLiteral("%1 % of one core").arg(100.0 * double(user.count()) / wallMs, 0, 'f', 2),
        QStringLiteral("-"), true);
    const double rss = peakRssMiB();
    add(QStringLiteral("peak RSS"), QStringLiteral("%1 MiB").arg(rss, 0, 'f', 1),
        QStringLiteral("< 60 MiB"), rss < 60.0);

    for (int k = 0; k < m_switches.size(); ++k) {
        const ScheduledSwitch &s = m_switches[k];
        // The first frame at or after the entry's second whose bit for route 1
        // (bit 0 of byte 6) carries the switch.
        std::optional<qint64> delay;
        for (const auto &f : allFrames) {
            const bool on = (f.frame[6] & 0x01) != 0;
            if (f.frame[2] == char(relay::CommandCode::SetAll) && epochOf(f) >= s.dueMs &&
                on == s.energise) {
                delay = epochOf(f) - s.dueMs;
                break;
            }
        }
        add(QStringLiteral("scheduled second to its frame, entry %1 (%2)")
                .arg(k + 1)
                .arg(s.energise ? QStringLiteral("on") : QStringLiteral("off")),
            delay ? QStringLiteral("%1 ms").arg(*delay) : QStringLiteral("no frame"),
            QStringLiteral("<= 30 ms"), delay && *delay <= 30);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // A benchmark needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QStringList args = app.arguments();
    const Program *program = nullptr;
    if (args.size() > 1 && args[1] == kZerlin.name)
        program = &kZerlin;
    else if (args.size() > 1 && args[1] == kPomvek.name)
        program = &kPomvek;
    bool secondsOk = true;
    const int seconds = args.size() > 2 ? args[2].toInt(&secondsOk) : kDefaultSeconds;
    if (!program || !secondsOk || seconds < kMinimumSeconds || args.size() > 3) {
        std::fprintf(stderr, "usage: %s zerlin|pomvek [SECONDS, at least %d; default %d]\n",
                     qPrintable(QFileInfo(args.value(0)).fileName()), kMinimumSeconds,
                     kDefaultSeconds);
        return 2;
    }

    std::printf("%s: port open for %d s against the board simulator...\n",
                qPrintable(program->name), seconds);
    std::fflush(stdout);
    CadenceRun run(*program, seconds);
    if (!run.run())
        return 2;

    bool allPass = true;
    for (const Row &row : run.rows()) {
        std::printf("  %-52s %-22s target %-10s %s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "pass" : "FAIL");
        allPass = allPass && row.pass;
    }
    for (const QString &note : run.notes())
        std::printf("  %s\n", qPrintable(note));
    for (const Row &row : run.rows())
        std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\n", qPrintable(program->name),
                    qPrintable(row.metric), qPrintable(row.measured), qPrintable(row.target),
                    row.pass ? "PASS" : "FAIL");
    return allPass ? 0 : 1;
}
