/*
 * Runs the relay board simulator as a child process in a temporary directory that holds its serial
 * link path and its frame log, and lets tests drive it and read what it received. start() launches
 * it and waits until it prints ready: and the link exists; command() writes one line to its
 * standard input and waits for one more answer. collectOutput() gathers both output streams into
 * buffers; it is called from the readyRead signals and after every wait. frames() and overlaps()
 * read the log file again on each call, so they include frames logged since the last call.
 */
#include "board_sim_process.h"

#include "checksum.h"
#include "child_process.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

BoardSimProcess::BoardSimProcess()
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { collectOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                     [this] { collectOutput(); });
}

BoardSimProcess::~BoardSimProcess()
{
    stop();
}

QString BoardSimProcess::programPath()
{
    return QStringLiteral(RELAY_BOARD_SIM_PATH);
}

QString BoardSimProcess::linkPath() const
{
    return m_dir.filePath(QStringLiteral("board.tty"));
}

QString BoardSimProcess::logPath() const
{
    return m_dir.filePath(QStringLiteral("frames.log"));
}

void BoardSimProcess::exposeAsPort(int n) const
{
    // Sets RELAY_COMn to the link path, so that a program started later which reads that variable
    // finds the simulator as port n.
    qputenv(QByteArray("RELAY_COM") + QByteArray::number(n), QFile::encodeName(linkPath()));
}

bool BoardSimProcess::start(const QStringList &args)
{
    // Refuses to start a second time, or to start without a usable temporary directory.
    if (!m_dir.isValid() || isRunning())
        return false;
    m_stdout.clear();
    m_stderr.clear();
    if (!testing::startChild(
            m_process, programPath(),
            QStringList{QStringLiteral("--link"), linkPath(), QStringLiteral("--log"), logPath()} +
                args,
            kTimeout))
        return false;
    // Waits for both conditions, since the ready: line alone does not show that the link file
    // exists for callers to open.
    return waitFor([this] { return m_stdout.contains("ready:") && QFile::exists(linkPath()); });
}

bool BoardSimProcess::command(const QString &line)
{
    if (!isRunning())
        return false;
    collectOutput();
    // Counts answers and error lines before writing, so the wait below looks for exactly one more
    // answer, and any new error: line marks the command as failed.
    const int before = answers();
    const qsizetype errorsBefore = m_stderr.count("error:");
    m_process.write(line.toLocal8Bit() + '\n');
    if (!waitFor([&] { return answers() > before; }))
        return false;
    return m_stderr.count("error:") == errorsBefore;
}

void BoardSimProcess::stop()
{
    testing::stopChild(m_process, kTimeout);
}

QList<BoardSimProcess::LoggedFrame> BoardSimProcess::frames() const
{
    QList<LoggedFrame> result;
    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly))
        return result;
    // A line still being written has no newline yet; it is left for later.
    const QList<QByteArray> lines = log.readAll().split('\n');
    // The condition i + 1 < size skips the last element, which is either an unfinished line or the
    // empty string after the final newline.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // A valid line is the time in ms followed by kFrameSize hex bytes; lines of any other
        // shape are skipped.
        if (fields.size() != 1 + relay::kFrameSize)
            continue;
        LoggedFrame entry;
        bool ok = true;
        entry.ms = fields[0].toLongLong(&ok);
        // A failed parse sets ok to false, which ends the loop and drops the whole line.
        for (int b = 0; ok && b < relay::kFrameSize; ++b)
            entry.frame.append(char(fields[b + 1].toUInt(&ok, 16)));
        if (ok)
            result.append(entry);
    }
    return result;
}

int BoardSimProcess::overlaps() const
{
    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    for (const QByteArray &line : log.readAll().split('\n'))
        count += line.contains(" overlap ") ? 1 : 0;
    return count;
}

bool BoardSimProcess::waitFor(const std::function<bool()> &done)
{
    // An event loop bounded by a deadline; everything the simulator says
    // arrives as an event, so the loop only wakes when there is news.
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done() || m_process.state() == QProcess::NotRunning)
            loop.quit();
    };
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, check);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &loop, check);
    // The loop also ends when the process finishes, when it fails, or after kTimeout; the result
    // is whatever done() returns at that point.
    QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&m_process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeout, &loop, &QEventLoop::quit);
    loop.exec();
    // Collects output once more so the buffers include data from the last event before done() is
    // checked.
    collectOutput();
    return done();
}

void BoardSimProcess::collectOutput()
{
    m_stdout += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
}

int BoardSimProcess::answers() const
{
    // Every command is answered by one line: "ok <command>" on standard
    // output or "error: ..." on standard error.
    int count = 0;
    for (const QByteArray &line : m_stdout.split('\n'))
        count += line.startsWith("ok ") ? 1 : 0;
    for (const QByteArray &line : m_stderr.split('\n'))
        count += line.startsWith("error:") ? 1 : 0;
    return count;
}
