/*
 * Tests SystemdNotifier against FakeNotifySocket, a bound Unix datagram socket whose path goes
 * into NOTIFY_SOCKET, and reads back each message the notifier sends. init skips every test when
 * the notifier reports no support, creates the socket in a temporary directory and clears the
 * watchdog variables. cleanup removes the environment and closes the socket before removing the
 * directory. The tests cover the state messages, starting the watchdog and its ping interval,
 * refusing a watchdog meant for another process, and silence when NOTIFY_SOCKET is unset.
 */
#include "systemd_notifier.h"

#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace std::chrono_literals;
using zerlin::SystemdNotifier;

// Stands in for systemd: a datagram socket that NOTIFY_SOCKET names.
class FakeNotifySocket
{
public:
    explicit FakeNotifySocket(const QString &path)
    {
        // Each notify message arrives as one datagram; if socket fails, m_fd stays negative and
        // m_bound false, which init's isBound check catches.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_bound =
            m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~FakeNotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isBound() const { return m_bound; }

    // The next datagram, or an empty one when none came within a second.
    QByteArray receive()
    {
        pollfd wait{m_fd, POLLIN, 0};
        // Waits at most 1000 ms; a timeout or error returns an empty array, so a missing message
        // fails the comparison instead of blocking the test.
        if (::poll(&wait, 1, 1000) != 1)
            return {};
        char buffer[4096];
        const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
        return size > 0 ? QByteArray(buffer, size) : QByteArray();
    }

    bool nothingWaiting()
    {
        pollfd wait{m_fd, POLLIN, 0};
        // A zero timeout only looks at what is queued right now, so this is true exactly when
        // nothing has been sent yet.
        return ::poll(&wait, 1, 0) == 0;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

class TestSystemdNotifier : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void statesReachTheNotifySocket();
    void watchdogPingsAtHalfTheInterval();
    void noWatchdogWhenSystemdAsksForNone();
    void nothingIsSentWithoutNotifySocket();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeNotifySocket> m_socket;
};

void TestSystemdNotifier::init()
{
    if (!SystemdNotifier::isSupported())
        QSKIP("built without libsystemd: the notifier does nothing");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString path = m_dir->filePath(QStringLiteral("notify"));
    m_socket = std::make_unique<FakeNotifySocket>(path);
    QVERIFY(m_socket->isBound());
    qputenv("NOTIFY_SOCKET", path.toLocal8Bit());
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

void TestSystemdNotifier::cleanup()
{
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    // The socket is closed before the temporary directory that holds its path is removed.
    m_socket.reset();
    m_dir.reset();
}

void TestSystemdNotifier::statesReachTheNotifySocket()
{
    SystemdNotifier notifier;
    notifier.notifyReady();
    QCOMPARE(m_socket->receive(), QByteArray("READY=1"));
    // The newline inside the status text arrives as one space, keeping the status on one line.
    notifier.notifyStatus(QStringLiteral("port /dev/ttyUSB0 open, board answering, 12 entries,\n"
                                         "last switch 3 on"));
    QCOMPARE(m_socket->receive(),
             QByteArray("STATUS=port /dev/ttyUSB0 open, board answering, 12 entries, last "
                        "switch 3 on"));
    notifier.notifyStopping();
    QCOMPARE(m_socket->receive(), QByteArray("STOPPING=1"));
}

void TestSystemdNotifier::watchdogPingsAtHalfTheInterval()
{
    qputenv("WATCHDOG_USEC", "3000000");
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));
    SystemdNotifier notifier;
    // WATCHDOG_USEC 3000000 µs is 3 s, and pings are due every half of that, 1500 ms.
    QCOMPARE(notifier.startWatchdog(), std::chrono::microseconds(3s));
    QCOMPARE(notifier.pingInterval(), std::chrono::milliseconds(1500ms));
    // The timer's handler, driven here instead of waiting 1.5 s.
    notifier.pingWatchdog();
    QCOMPARE(m_socket->receive(), QByteArray("WATCHDOG=1"));
    notifier.notifyStopping();
    // After notifyStopping the ping interval is 0, so no more pings are due.
    QCOMPARE(notifier.pingInterval(), std::chrono::milliseconds(0));
}

void TestSystemdNotifier::noWatchdogWhenSystemdAsksForNone()
{
    SystemdNotifier notifier;
    // With neither watchdog variable set, startWatchdog returns 0 and no pinging is set up.
    QCOMPARE(notifier.startWatchdog(), std::chrono::microseconds(0));
    QCOMPARE(notifier.pingInterval(), std::chrono::milliseconds(0));
    // Another process's watchdog is not ours to ping.
    qputenv("WATCHDOG_USEC", "3000000");
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid() + 1));
    QCOMPARE(notifier.startWatchdog(), std::chrono::microseconds(0));
    qunsetenv("WATCHDOG_PID");
}

void TestSystemdNotifier::nothingIsSentWithoutNotifySocket()
{
    qunsetenv("NOTIFY_SOCKET");
    SystemdNotifier notifier;
    notifier.notifyReady();
    notifier.notifyStatus(QStringLiteral("running"));
    notifier.pingWatchdog();
    // The socket is still bound at its path, so anything sent there would be waiting now; the
    // check is that nothing is.
    QVERIFY(m_socket->nothingWaiting());
}

QTEST_GUILESS_MAIN(TestSystemdNotifier)
#include "tst_systemd_notifier.moc"
