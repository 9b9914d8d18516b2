/*
 * Routes SIGTERM, SIGINT and SIGHUP through a nonblocking socket pair. The handler writes the
 * signal number as one byte, and a QSocketNotifier on the other end wakes the event loop, which
 * reads every byte and emits hangup() for SIGHUP and terminate() otherwise. The socket ends and
 * the saved previous handlers are process globals, so only the instance that set them up restores
 * them.
 */
#include "unix_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zerlin {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// [0] is read by the event loop, [1] written by the handler.
int g_pipe[2] = {-1, -1};
std::array<struct sigaction, kSignals.size()> g_previous{};

void onSignal(int number)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds enough to wake the loop; the byte may go.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

UnixSignals::UnixSignals(QObject *parent)
    : QObject(parent)
{
    if (g_pipe[0] >= 0)
        return; // another instance owns the handlers
    // Nonblocking ends: a write to a full socket fails instead of blocking, and the read loop ends
    // once the socket is drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes slow system calls interrupted by these signals resume instead of
        // failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignals::readSignals);
    m_active = true;
}

UnixSignals::~UnixSignals()
{
    if (!m_active)
        return;
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    // Marks the globals free, so a later instance can set everything up again.
    g_pipe[0] = g_pipe[1] = -1;
}

void UnixSignals::readSignals()
{
    unsigned char numbers[16];
    ssize_t count = 0;
    // Reads until the socket is empty, so several signals in one wakeup each emit.
    while ((count = ::read(g_pipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (numbers[i] == SIGHUP)
                emit hangup();
            else
                emit terminate();
        }
    }
}

} // namespace zerlin
