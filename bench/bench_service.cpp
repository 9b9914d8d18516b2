// The schedule service measured from outside: zerlind runs as its own
// process against the board simulator on a pseudo-terminal for a while, with
// a schedule that switches route 1 a few seconds after the start and a new
// schedule saved halfway (the way the window saves) whose entry is due one
// second after the save. The figures come from the simulator's frame log and
// from the service's /proc entries.
//
//     build/bench/bench_service [SECONDS]
//
// SECONDS (default 60, at least 20) is the time the service runs after it
// has adopted the board. Prints a readable report and one line per figure,
//     RESULT <tab> program <tab> metric <tab> measured <tab> target <tab> PASS|FAIL
// for scripts/bench to gather, and exits non-zero when a figure misses its
// target.
#include "bench_support.h"
#include "board_sim_process.h"
#include "command.h"
#include "note_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

using bench::cpuMsOf;
using bench::nowMs;
using bench::runFor;
using bench::runUntil;
using bench::waitFor;

using namespace std::chrono_literals;

// The service runs this long after adopting the board when no SECONDS is given; main refuses
// anything below kMinimumSeconds.
constexpr int kDefaultSeconds = 60;
constexpr int kMinimumSeconds = 20;
// Each setup wait gets this limit separately: the process start, the adoption line in its log, and
// the exit after SIGTERM.
constexpr qint64 kSetupTimeoutMs = 15000;

// One figure of the report; any row with pass false makes main exit with 1.
struct Row
{
    QString metric;
    QString measured;
    QString target;
    bool pass = false;
};

// A daily entry's record: state, daily, weekly, weekdays, route, date, time.
QString dailyRecord(int route, bool on, const QDateTime &at)
{
    // Builds the record text piece by piece, e.g. route 1 on at 08:00:06 gives "1" + "100000000" +
    // "01" + "00000000" + "080006", 26 characters; only the local time of day of `at` goes in, its
    // date does not.
    return QLatin1String(on ? "1" : "0") + QLatin1String("100000000") +
           QStringLiteral("%1").arg(route, 2, 10, QLatin1Char('0')) + QLatin1String("00000000") +
           at.time().toString(QStringLiteral("HHmmss"));
}

QDateTime wholeSecond(qint64 epochMs)
{
    // Drops the milliseconds, e.g. 1700000012345 becomes 1700000012000, so due times fall on the
    // whole seconds that the record's HHmmss can express.
    return QDateTime::fromMSecsSinceEpoch(epochMs - epochMs % 1000);
}

// A value in kB from /proc/<pid>/<file>, e.g. VmHWM (the peak RSS) in status
// or Pss in smaps_rollup.
std::optional<qint64> procKbOf(qint64 pid, const QString &file, const QByteArray &key)
{
    // Takes the first field after "key:" on the matching line, e.g. "VmHWM:   10240 kB" gives
    // 10240; a file that cannot be opened or a key that is absent gives nullopt.
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(file));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).simplified().split(' ').value(0).toLongLong();
    }
    return std::nullopt;
}

// One expected frame: dueMs is the wall-clock epoch ms at which the entry is due, route is
// 1-based, on is the state the route's output bit must show.
struct Switch
{
    qint64 dueMs = 0;
    int route = 1;
    bool on = false;
    QString what;
};

// Runs one measurement: run() starts the simulator and the service, saves the schedules, reads the
// figures and fills the rows and notes that main reads afterwards. m_dir is declared before the
// board and the process, so it is destroyed after them and removed only once they are gone.
class ServiceRun
{
public:
    explicit ServiceRun(int seconds)
        : m_seconds(seconds)
    {}

    // Returns false only when setup fails; a missed target is recorded as a failing row and run()
    // still returns true.
    bool run();
    QList<Row> rows() const { return m_rows; }
    QStringList notes() const { return m_notes; }

private:
    bool startBoard();
    bool startService();
    QString notePath() const { return m_dir.filePath(QStringLiteral("Note.ini")); }
    void collectLog();
    std::optional<qint64> frameCarrying(const Switch &s) const;
    void add(const QString &metric, const QString &measured, const QString &target, bool pass)
    {
        m_rows.append({metric, measured, target, pass});
    }

    int m_seconds;
    QTemporaryDir m_dir;
    BoardSimProcess m_board;
    QProcess m_service;
    QByteArray m_log;
    // Epoch ms at which the simulator's log clock reads zero; adding it to a frame's ms places the
    // frame on the same clock as nowMs().
    qint64 m_logEpochMs = 0;
    // Zero until the first stderr chunk containing "reload: " arrives, then the wall time of that
    // arrival.
    qint64 m_reloadLoggedMs = 0;
    // Only the three entries of the first schedule; the reload's switch is kept in run() and
    // checked separately.
    QList<Switch> m_switches;
    QList<Row> m_rows;
    QStringList m_notes;
};

// Without the log epoch, frame times could not be compared with due times, so a simulator that
// does not print it counts as a failed start.
bool ServiceRun::startBoard()
{
    if (!m_board.start({QStringLiteral("--kind"), QStringLiteral("relay16"),
                        QStringLiteral("--address"), QStringLiteral("1")})) {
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
    return true;
}

void ServiceRun::collectLog()
{
    // Reads only what has arrived since the last call; the first reload time is kept, and later
    // chunks do not overwrite it.
    const QByteArray more = m_service.readAllStandardError();
    if (m_reloadLoggedMs == 0 && more.contains("reload: "))
        m_reloadLoggedMs = nowMs();
    m_log += more;
}

bool ServiceRun::startService()
{
    const QString config = m_dir.filePath(QStringLiteral("zerlind.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("[routes]\n1 = Pump\n2 = Gate\n");
    file.close();
    // Connected before the start so that no stderr is lost before the adoption line is looked for.
    QObject::connect(&m_service, &QProcess::readyReadStandardError, &m_service,
                     [this] { collectLog(); });
    m_service.start(QStringLiteral(ZERLIND_PROGRAM),
                    {QStringLiteral("--config"), config, QStringLiteral("--device"),
                     m_board.linkPath(), QStringLiteral("--schedule"), notePath(),
                     QStringLiteral("--history"), m_dir.filePath(QStringLiteral("history.csv")),
                     QStringLiteral("--socket"), m_dir.filePath(QStringLiteral("zerlind.sock")),
                     QStringLiteral("--restore"), QStringLiteral("adopt")});
    // waitFor can only see the adoption line because collectLog is appending stderr to m_log while
    // it waits.
    if (!m_service.waitForStarted(int(kSetupTimeoutMs)) ||
        !waitFor([this] { return m_log.contains("adopted the board's states"); },
                 std::chrono::milliseconds(kSetupTimeoutMs))) {
        std::fprintf(stderr, "zerlind did not adopt the board: %s\n", m_log.constData());
        return false;
    }
    return true;
}

// Looks for the first SetAll frame in log order that is logged at or after the due time and whose
// route bit already shows the wanted state. Route 1 tests 0x0001 and route 2 tests 0x0002, in
// outputs read from bytes 5 (high) and 6 (low). Because frames before dueMs are skipped, the
// latency this gives is never negative.
std::optional<qint64> ServiceRun::frameCarrying(const Switch &s) const
{
    const quint16 bit = quint16(1u << (s.route - 1));
    for (const auto &f : m_board.frames()) {
        const quint16 outputs = quint16((quint8(f.frame[5]) << 8) | quint8(f.frame[6]));
        if (f.frame[2] == char(relay::CommandCode::SetAll) && m_logEpochMs + f.ms >= s.dueMs &&
            ((outputs & bit) != 0) == s.on)
            return m_logEpochMs + f.ms;
    }
    return std::nullopt;
}

// The service inherits this environment, so the save's trash lands in the temporary directory, and
// with NOTIFY_SOCKET and JOURNAL_STREAM removed it does not report to any systemd socket or
// journal stream given to the benchmark.
bool ServiceRun::run()
{
    // The save sets the old schedule aside into a trash of its own here.
    qputenv("HOME", m_dir.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("share")).toLocal8Bit());
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("JOURNAL_STREAM");
    if (!m_dir.isValid() || !startBoard())
        return false;

    // Route 1 on, off and on again, 6, 9 and 12 s from now.
    const qint64 start = nowMs();
    QList<zerlin::NoteFile::Record> records;
    // For k = 0, 1, 2: keys 0101, 0102 and 0103, on, off and on, due 6, 9 and 12 s after the whole
    // second of start; as daily entries, only their time of day is stored.
    for (int k = 0; k < 3; ++k) {
        const Switch s{wholeSecond(start).addSecs(6 + 3 * k).toMSecsSinceEpoch(), 1, k % 2 == 0,
                       QStringLiteral("entry %1 (%2)")
                           .arg(k + 1)
                           .arg(QLatin1String(k % 2 == 0 ? "on" : "off"))};
        records.append({QStringLiteral("01%1").arg(k + 1, 2, 10, QLatin1Char('0')),
                        dailyRecord(1, s.on, QDateTime::fromMSecsSinceEpoch(s.dueMs))});
        m_switches.append(s);
    }
    // Written before the service starts, so the service reads these three entries when it starts.
    zerlin::NoteFile note(notePath());
    if (!note.save(records)) {
        std::fprintf(stderr, "%s\n", qPrintable(note.lastError()));
        return false;
    }
    if (!startService())
        return false;
    // The CPU window opens only after adoption, so start-up and adoption are not counted.
    const qint64 pid = m_service.processId();
    const qint64 beganMs = nowMs();
    const std::optional<qint64> cpuBefore = cpuMsOf(pid);

    // Halfway, at the start of a second, a save whose new entry is due one
    // second later: the time from the save to the frame is the reload's.
    const qint64 saveAt = beganMs + qint64(m_seconds) * 500;
    // Rounds halfway up to the next whole second, e.g. beganMs 1000300 and 60 s give saveAt
    // 1030300 and a wait until 1031000; the reload entry is then due at the following whole
    // second.
    runUntil(saveAt - saveAt % 1000 + 1000);
    const qint64 savedAt = nowMs();
    const Switch reloaded{wholeSecond(savedAt).addSecs(1).toMSecsSinceEpoch(), 2, true,
                          QStringLiteral("reload")};
    records.append({QStringLiteral("0201"),
                    dailyRecord(2, true, QDateTime::fromMSecsSinceEpoch(reloaded.dueMs))});
    // The whole file is written again with the first three entries kept and route 2 added; the
    // service has to notice the change and load it.
    if (!note.save(records)) {
        std::fprintf(stderr, "%s\n", qPrintable(note.lastError()));
        return false;
    }
    // The reload figure is measured from here, after the save has finished; savedMs minus savedAt
    // is reported as the save's own duration.
    const qint64 savedMs = nowMs();

    runUntil(beganMs + qint64(m_seconds) * 1000);
    const qint64 endedMs = nowMs();
    // All /proc reads come before terminate, while /proc/<pid> still exists.
    const std::optional<qint64> cpuAfter = cpuMsOf(pid);
    const QString status = QStringLiteral("status");
    const std::optional<qint64> peakKb = procKbOf(pid, status, "VmHWM");
    const std::optional<qint64> anonKb = procKbOf(pid, status, "RssAnon");
    const std::optional<qint64> fileKb = procKbOf(pid, status, "RssFile");
    const std::optional<qint64> pssKb = procKbOf(pid, QStringLiteral("smaps_rollup"), "Pss");
    // terminate sends SIGTERM; a death by signal would give CrashExit and fail the row, and
    // collectLog then picks up the last stderr.
    m_service.terminate();
    m_service.waitForFinished(int(kSetupTimeoutMs));
    collectLog();
    const bool stoppedCleanly =
        m_service.exitStatus() == QProcess::NormalExit && m_service.exitCode() == 0;

    const double wallMs = double(endedMs - beganMs);
    if (cpuBefore && cpuAfter) {
        const qint64 cpu = *cpuAfter - *cpuBefore;
        // E.g. 60 ms of CPU over 60000 ms of wall time is 0.10 %, under the 0.2 % target.
        const double percent = 100.0 * double(cpu) / wallMs;
        add(QStringLiteral("CPU over the run (%1 ms of %2 s)")
                .arg(cpu)
                .arg(wallMs / 1000.0, 0, 'f', 1),
            QStringLiteral("%1 % of one core").arg(percent, 0, 'f', 2), QStringLiteral("< 0.2 %"),
            percent < 0.2);
    } else {
        add(QStringLiteral("CPU over the run"), QStringLiteral("not readable"),
            QStringLiteral("< 0.2 %"), false);
    }
    // E.g. 12288 kB is 12.0 MiB; -1 only marks an unreadable value, and the row then fails because
    // peakKb is checked as well.
    const double peakMiB = peakKb ? double(*peakKb) / 1024.0 : -1.0;
    add(QStringLiteral("peak RSS (VmHWM)"),
        peakKb ? QStringLiteral("%1 MiB").arg(peakMiB, 0, 'f', 1) : QStringLiteral("not readable"),
        QStringLiteral("< 15 MiB"), peakKb && peakMiB < 15.0);
    const auto mib = [](std::optional<qint64> kb) {
        return kb ? QStringLiteral("%1 MiB").arg(double(*kb) / 1024.0, 0, 'f', 1)
                  : QStringLiteral("not readable");
    };
    // Most of the resident set is pages of shared libraries, shared with
    // every other Qt program; what the service itself holds is anonymous.
    add(QStringLiteral("  at the end: anonymous / shared-library pages"),
        mib(anonKb) + QStringLiteral(" / ") + mib(fileKb), QStringLiteral("-"), true);
    add(QStringLiteral("  at the end: proportional set size (Pss)"), mib(pssKb),
        QStringLiteral("-"), true);

    for (const Switch &s : std::as_const(m_switches)) {
        const std::optional<qint64> at = frameCarrying(s);
        add(QStringLiteral("scheduled second to its frame, %1").arg(s.what),
            at ? QStringLiteral("%1 ms").arg(*at - s.dueMs) : QStringLiteral("no frame"),
            QStringLiteral("<= 30 ms"), at && *at - s.dueMs <= 30);
    }
    // The 2 s allowance includes the one-second wait until the entry is due, so the reload itself
    // has roughly the other second.
    const std::optional<qint64> effect = frameCarrying(reloaded);
    add(QStringLiteral("reload to effect (save to the frame of an entry due 1 s later)"),
        effect ? QStringLiteral("%1 ms").arg(*effect - savedMs) : QStringLiteral("no frame"),
        QStringLiteral("<= 2 s"), effect && *effect - savedMs <= 2000);
    // -1 means no "reload: " line was ever seen on stderr.
    m_notes.append(QStringLiteral("save took %1 ms; the reload was logged %2 ms after it")
                       .arg(savedMs - savedAt)
                       .arg(m_reloadLoggedMs ? m_reloadLoggedMs - savedMs : -1));
    add(QStringLiteral("stops with status 0 on SIGTERM"),
        stoppedCleanly ? QStringLiteral("yes") : QStringLiteral("no"), QStringLiteral("yes"),
        stoppedCleanly);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool secondsOk = true;
    const int seconds = args.size() > 1 ? args[1].toInt(&secondsOk) : kDefaultSeconds;
    // A non-numeric SECONDS sets secondsOk to false and gets the same usage message and exit code
    // 2 as a value that is too short.
    if (!secondsOk || seconds < kMinimumSeconds || args.size() > 2) {
        std::fprintf(stderr, "usage: %s [SECONDS, at least %d; default %d]\n",
                     qPrintable(QFileInfo(args.value(0)).fileName()), kMinimumSeconds,
                     kDefaultSeconds);
        return 2;
    }
    std::printf("zerlind: running for %d s against the board simulator...\n", seconds);
    // Flushed so the message shows up before the long run even when stdout goes to a pipe.
    std::fflush(stdout);
    ServiceRun run(seconds);
    // Exit 2 for a run that could not be set up, kept apart from exit 1 for a figure that misses
    // its target.
    if (!run.run())
        return 2;

    bool allPass = true;
    for (const Row &row : run.rows()) {
        std::printf("  %-64s %-22s target %-10s %s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "pass" : "FAIL");
        allPass = allPass && row.pass;
    }
    for (const QString &note : run.notes())
        std::printf("  %s\n", qPrintable(note));
    // The RESULT lines come after the readable report and the notes.
    for (const Row &row : run.rows())
        std::printf("RESULT\tzerlind\t%s\t%s\t%s\t%s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "PASS" : "FAIL");
    return allPass ? 0 : 1;
}
