/*
 * Runs the zerlind service as a child process, with everything it keeps in a temporary folder.
 * start() writes the configuration and stores the arguments; restart() launches with them and
 * appends the output to zerlind.log. Readiness is judged by status requests over the control
 * socket through ask(). environment() is shared by the service and by the zerlinctl runs that
 * ctl() makes as separate processes. Launching, stopping and killing go through the testing
 * child-process helpers.
 */
#include "zerlind_process.h"

#include "child_process.h"
#include "ctl_client.h"
#include "switch_history.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {

// The pause between status polls in restart() and waitUntilAnswering().
constexpr std::chrono::milliseconds kPollPause{50};

} // namespace

ZerlindProcess::ZerlindProcess() = default;

ZerlindProcess::~ZerlindProcess()
{
    stop();
}

QString ZerlindProcess::programPath()
{
    return QStringLiteral(ZERLIND_PATH);
}

QString ZerlindProcess::ctlPath()
{
    return QStringLiteral(ZERLINCTL_PATH);
}

bool ZerlindProcess::writeFullHistory() const
{
    using zerlin::SwitchRecord;
    // A fixed start time makes every generated line the same on each run.
    const QDateTime start = QDateTime::fromString("2026-01-01T00:00:00+01:00", Qt::ISODate);
    int index = 0;
    // Counts down so the highest-numbered file is written first. index keeps growing into the
    // unnumbered file, so times rise across files: with 5 files the order is .4, .3, .2, .1, then
    // history.csv.
    for (int n = zerlin::kHistoryFiles - 1; n >= 0; --n) {
        QFile file(n == 0 ? historyPath() : QStringLiteral("%1.%2").arg(historyPath()).arg(n));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray bytes = "time,route,name,state,reason,detail\n";
        // The test runs before each line is added, so a file stays under kHistoryFileBytes as long
        // as each line is shorter than 200 bytes.
        while (bytes.size() < zerlin::kHistoryFileBytes - 200) {
            // Routes cycle from 1 to 16, and even indexes switch on.
            const SwitchRecord record{start.addSecs(index),          index % 16 + 1,
                                      QStringLiteral("Pump"),        index % 2 == 0,
                                      zerlin::SwitchCause::Schedule, QStringLiteral("0101")};
            bytes += zerlin::SwitchHistoryWriter::formatLine(record) + '\n';
            ++index;
        }
        // A short write fails the whole fill.
        if (file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

QString ZerlindProcess::socketPath() const
{
    return m_dir.filePath(QStringLiteral("run/zerlind.sock"));
}

QString ZerlindProcess::schedulePath() const
{
    return m_dir.filePath(QStringLiteral("Note.ini"));
}

QString ZerlindProcess::historyPath() const
{
    return m_dir.filePath(QStringLiteral("history.csv"));
}

QString ZerlindProcess::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("zerlind.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QProcessEnvironment ZerlindProcess::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // UTC fixes how times are shown, and the XDG folders point the service's runtime,
    // configuration and data lookups into the temporary folder.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
    environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    // Removes the variables the test runner may have inherited from a service manager, so the
    // child does not use them.
    environment.remove(QStringLiteral("RUNTIME_DIRECTORY"));
    environment.remove(QStringLiteral("STATE_DIRECTORY"));
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    environment.remove(QStringLiteral("JOURNAL_STREAM"));
    return environment;
}

bool ZerlindProcess::start(const QString &device, const QString &extra, const QStringList &args)
{
    if (!m_dir.isValid() || isRunning())
        return false;
    const QString configPath = m_dir.filePath(QStringLiteral("zerlind.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // `extra` comes after the control section, so it can add sections of its own.
    config.write(QStringLiteral("[board]\ndevice = %1\naddress = 1\n"
                                "[schedule]\nfile = %2\n"
                                "[history]\nfile = %3\n"
                                "[control]\nsocket = %4\n")
                     .arg(device, schedulePath(), historyPath(), socketPath())
                     .toUtf8() +
                 extra.toUtf8());
    config.close();
    // Stored so that restart() launches with the same configuration and arguments.
    m_arguments = QStringList{QStringLiteral("--config"), configPath} + args;
    return restart();
}

bool ZerlindProcess::restart()
{
    if (m_arguments.isEmpty() || isRunning())
        return false;
    m_process.setProcessEnvironment(environment());
    // Both streams append to one file, so the output of every restart stays in a single log.
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("zerlind.log")),
                                    QIODevice::Append);
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("zerlind.log")),
                                   QIODevice::Append);
    if (!testing::startChild(m_process, programPath(), m_arguments, kTimeout))
        return false;
    // The socket is made after the first attempt to open the board; a stale
    // one left by a killed service is there before, so ask it.
    const QDeadlineTimer deadline(kTimeout);
    while (!deadline.hasExpired() && isRunning()) {
        // Any answer at all counts; waitUntilAnswering() is what looks at the board's state.
        if (!ask(QByteArrayLiteral(R"({"cmd":"status"})")).isEmpty())
            return true;
        QThread::msleep(kPollPause.count());
    }
    return false;
}

void ZerlindProcess::stop()
{
    testing::stopChild(m_process, kTimeout);
}

void ZerlindProcess::kill()
{
    testing::killChild(m_process, kTimeout);
}

bool ZerlindProcess::waitUntilAnswering()
{
    // The board's states are adopted from its first reply, and the
    // schedule's state restored at once, before the board counts as
    // answering.
    const QDeadlineTimer deadline(kTimeout);
    while (!deadline.hasExpired() && isRunning()) {
        // An empty object from a failed ask has no "board" value, so it never matches.
        if (ask(QByteArrayLiteral(R"({"cmd":"status"})")).value(QLatin1String("board")) ==
            QLatin1String("answering"))
            return true;
        QThread::msleep(kPollPause.count());
    }
    return false;
}

QJsonObject ZerlindProcess::ask(const QByteArray &requestLine) const
{
    const zerlin::ctl::Exchange exchange =
        zerlin::ctl::exchange(socketPath(), requestLine, std::chrono::milliseconds(5000));
    return exchange.outcome == zerlin::ctl::Exchange::Outcome::Answered ? exchange.answer
                                                                        : QJsonObject();
}

ZerlindProcess::CtlRun ZerlindProcess::ctl(const QStringList &arguments,
                                           const QStringList &prefix) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    // The prefix comes first, and takeFirst() makes its first element the program: prefix {"env"}
    // runs env with ctlPath, --socket, the socket path and the arguments.
    QStringList all = prefix;
    all << ctlPath() << QStringLiteral("--socket") << socketPath();
    all.append(arguments);
    process.start(all.takeFirst(), all);
    CtlRun result;
    // On a timeout the run is killed and returned with exitStatus -1 and no output.
    if (!process.waitForFinished(int(kTimeout.count()))) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash also gives -1, as CtlRun documents.
    result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
