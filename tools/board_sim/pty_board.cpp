/*
 * Presents a BoardModel as a serial device on a pseudo-terminal. plug makes the terminal pair,
 * sets it raw and points the symbolic link at the slave. readMaster then drains the master into
 * the FrameScanner, and handleFrame logs each frame, asks the board for an answer and shapes it
 * with the current faults. A chunk due now is written at once; later chunks go out from timers.
 * Those timers share m_generation and m_answersDue with unplug, which bumps the generation so that
 * anything armed for an old device does nothing.
 */
#include "pty_board.h"

#include "board_model.h"
#include "reply_faults.h"

#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace relay::sim {

namespace {

// After an unexpected EIO on the master, wait this long before reading again
// rather than spinning on a descriptor that stays readable.
constexpr std::chrono::milliseconds kReadRetry{100};

// strerror reads errno, so this has to be called right after the failing call, before anything
// else can change errno.
QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Adds one flag through a get/set fcntl pair; if the get fails nothing is set, and failures are
// not reported.
void setFlag(int fd, int getCommand, int setCommand, int flag)
{
    const int flags = ::fcntl(fd, getCommand);
    if (flags >= 0)
        ::fcntl(fd, setCommand, flags | flag);
}

} // namespace

PtyBoard::PtyBoard(BoardModel &board, const Faults &faults, QObject *parent)
    : QObject(parent)
    , m_board(board)
    , m_faults(faults)
{
    // The timer and the epoch reading are taken together, so log time 0 corresponds to
    // m_clockStartEpochMs.
    m_clock.start();
    m_clockStartEpochMs = QDateTime::currentMSecsSinceEpoch();
}

PtyBoard::~PtyBoard()
{
    unplug();
    if (m_log)
        std::fclose(m_log);
}

bool PtyBoard::openLog(const QString &path)
{
    // The new file is opened before the old one is closed, so a failed open keeps the log that was
    // already there.
    std::FILE *log = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!log) {
        m_error = systemError(path);
        return false;
    }
    if (m_log)
        std::fclose(m_log);
    m_log = log;
    return true;
}

QString PtyBoard::description() const
{
    if (!isPlugged())
        return QStringLiteral("unplugged (%1 absent)").arg(m_linkPath);
    return QStringLiteral("%1 linked as %2").arg(m_slaveName, m_linkPath);
}

bool PtyBoard::plug(const QString &linkPath)
{
    // Unplugging first removes our own earlier link, so replugging at the same path is not
    // refused. m_linkPath is set even if plugging then fails, so description names the path as
    // absent.
    unplug();
    m_linkPath = linkPath;
    const QByteArray link = QFile::encodeName(linkPath);

    struct stat info
    {
    };
    // lstat looks at the link itself, so a dangling link still counts as a link; if lstat fails
    // (nothing there), plugging simply goes on.
    if (::lstat(link.constData(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            m_error = QStringLiteral("%1 exists and is not a symbolic link; not replacing it")
                          .arg(linkPath);
            return false;
        }
        if (::unlink(link.constData()) != 0) {
            m_error = systemError(linkPath);
            return false;
        }
    }

    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_error = systemError(QStringLiteral("openpty"));
        // Resetting both descriptors keeps isPlugged false after a failed openpty.
        m_master = m_slave = -1;
        return false;
    }
    m_slaveName = QString::fromLocal8Bit(name);
    // With a non-blocking master, readMaster's loop ends on EAGAIN and writeMaster gives up on a
    // full line rather than stalling the event loop. Close-on-exec keeps both descriptors out of
    // child processes.
    setFlag(m_master, F_GETFL, F_SETFL, O_NONBLOCK);
    setFlag(m_master, F_GETFD, F_SETFD, FD_CLOEXEC);
    setFlag(m_slave, F_GETFD, F_SETFD, FD_CLOEXEC);

    // Raw from the start: no echo of the program's frames back to it, and
    // 0x11/0x13 (command codes, but also XON/XOFF) pass untouched, even
    // before the program sets the line up itself.
    termios settings{};
    // If the attributes cannot be read the line is left as it is; the program can still set it up
    // itself.
    if (::tcgetattr(m_slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B9600);
        ::tcsetattr(m_slave, TCSANOW, &settings);
    }

    // If the link cannot be made, the new descriptors are closed as well, so a failed plug always
    // leaves the device unplugged.
    if (::symlink(name, link.constData()) != 0) {
        m_error = systemError(linkPath);
        closeDescriptors();
        return false;
    }

    m_scanner.reset();
    // The notifier is parented to this object and is deleted in closeDescriptors before the master
    // it watches is closed.
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyBoard::readMaster);
    m_error.clear();
    return true;
}

void PtyBoard::unplug()
{
    if (!isPlugged())
        return;
    // Timers armed for the old device see a different generation and skip their decrement, so the
    // count of due answers is cleared here to stay right.
    ++m_generation;
    m_answersDue = 0;
    closeDescriptors();
    // Only our own link goes; whatever someone else put there stays.
    const QByteArray link = QFile::encodeName(m_linkPath);
    struct stat info
    {
    };
    if (::lstat(link.constData(), &info) == 0 && S_ISLNK(info.st_mode))
        ::unlink(link.constData());
}

void PtyBoard::closeDescriptors()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
    // A partial frame from the old device must not combine with bytes from the next one.
    m_scanner.reset();
}

void PtyBoard::readMaster()
{
    char buffer[512];
    // Reads until the master has nothing left, since the notifier fires again only for new data.
    while (m_master >= 0) {
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count > 0) {
            const auto frames = m_scanner.feed(QByteArray(buffer, count));
            for (const QByteArray &frame : frames)
                handleFrame(frame);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // A timer re-enables the notifier after kReadRetry only if the same device is still
        // plugged; after an unplug or replug the generation differs and the new notifier is not
        // touched.
        if (count < 0 && errno == EIO && m_notifier) {
            m_notifier->setEnabled(false);
            QTimer::singleShot(kReadRetry, this, [this, generation = m_generation] {
                if (generation == m_generation && m_notifier)
                    m_notifier->setEnabled(true);
            });
        }
        // Zero bytes, EAGAIN, or EIO (after it has been handled above) all end this round until
        // the notifier fires again.
        break;
    }
}

void PtyBoard::handleFrame(const QByteArray &frame)
{
    logFrame(frame);
    // A frame that arrives while an earlier answer is still due counts as an overlap; its log line
    // follows the frame's own line.
    if (m_answersDue > 0) {
        ++m_overlaps;
        logLine("overlap " + QByteArray::number(m_overlaps));
    }
    const auto reply = m_board.answer(frame);
    if (!reply)
        return;
    const QList<ReplyChunk> chunks = shapeReply(*reply, m_faults);
    // Only answers with a timed last chunk are counted as due. With no delay and no split, the
    // single chunk at 0 is written here and never counted; with a 50 ms delay and a 20 ms split,
    // the chunks go out at 50 and 70 ms and the count drops once the 70 ms chunk is written.
    if (!chunks.isEmpty() && chunks.last().at.count() > 0)
        ++m_answersDue;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const ReplyChunk &chunk = chunks[i];
        if (chunk.at.count() <= 0) {
            writeMaster(chunk.bytes);
            continue;
        }
        const bool last = i + 1 == chunks.size();
        // A precise timer keeps delays and splits close to the millisecond values the faults ask
        // for. Timers armed before an unplug find a different generation and write nothing.
        QTimer::singleShot(chunk.at, Qt::PreciseTimer, this,
                           [this, bytes = chunk.bytes, last, generation = m_generation] {
                               if (generation != m_generation)
                                   return;
                               writeMaster(bytes);
                               if (last)
                                   --m_answersDue;
                           });
    }
}

void PtyBoard::writeMaster(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        // A partial write moves done forward, and the rest is written from there on the next pass.
        const ssize_t count = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (count > 0) {
            done += count;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            // The program is not reading and the line is full: like a UART
            // whose receiver overflows, the rest is lost.
            break;
        }
    }
}

void PtyBoard::logFrame(const QByteArray &frame)
{
    QByteArray text;
    for (char byte : frame)
        text += QByteArray::number(quint8(byte), 16).rightJustified(2, '0').toUpper() + ' ';
    // Removes the trailing space; on an empty frame chop does nothing.
    text.chop(1);
    logLine(text);
}

void PtyBoard::logLine(const QByteArray &text)
{
    if (!m_log)
        return;
    // Each line is stamped with the milliseconds since the clock started, and it is flushed at
    // once so the log can be watched live.
    const QByteArray line = QByteArray::number(m_clock.elapsed()) + ' ' + text + '\n';
    std::fputs(line.constData(), m_log);
    std::fflush(m_log);
}

} // namespace relay::sim
