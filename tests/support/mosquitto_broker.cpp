/*
 * Runs a Mosquitto broker as a child process on loopback for tests. writeConfig() picks the port
 * on the first start and writes the configuration into the temporary folder. start() launches the
 * broker and waits until its log says "running", then proves the listener with a plain TCP
 * connect. The constructor's readyRead connection gathers all output into m_log, and stop() and
 * output() drain whatever is left. stop() repeats SIGTERM and falls back to SIGKILL.
 */
#include "mosquitto_broker.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

MosquittoBroker::MosquittoBroker()
{
    // Merging the channels puts the broker's stderr logging into the same readAll() stream that
    // m_log collects and start() searches.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, &m_process,
                     [this] { m_log += m_process.readAll(); });
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

QString MosquittoBroker::programPath()
{
    return QStringLiteral("/usr/sbin/mosquitto");
}

bool MosquittoBroker::isInstalled()
{
    return QFileInfo(programPath()).isExecutable();
}

void MosquittoBroker::useTls(const QString &certfile, const QString &keyfile)
{
    m_certfile = certfile;
    m_keyfile = keyfile;
}

bool MosquittoBroker::writeConfig()
{
    // A port is chosen only while m_port is 0, so a restart reuses it. If freeLoopbackPort() finds
    // none, the next check fails.
    if (m_port == 0)
        m_port = freeLoopbackPort();
    QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (m_port == 0 || !config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Log lines go to stderr, which the merged channels bring into m_log.
    config.write(QStringLiteral("listener %1 127.0.0.1\n"
                                "allow_anonymous true\n"
                                "persistence false\n"
                                "log_dest stderr\n"
                                "log_type error\n"
                                "log_type warning\n"
                                "log_type notice\n"
                                "log_type information\n")
                     .arg(m_port)
                     .toUtf8());
    // Started by root, the broker would switch to its own user, which may
    // not read our temporary folder; it stays who we are.
    if (const passwd *user = ::getpwuid(::geteuid()))
        config.write(QByteArray("user ") + user->pw_name + '\n');
    // The TLS lines follow the listener line, so they apply to that listener. Only certfile is
    // tested; keyfile is written as given.
    if (!m_certfile.isEmpty())
        config.write(
            QStringLiteral("certfile %1\nkeyfile %2\n").arg(m_certfile, m_keyfile).toUtf8());
    return true;
}

bool MosquittoBroker::acceptsConnections() const
{
    // This is a blocking connect with no MQTT exchange, so it only proves that something listens
    // on the port. It works the same for a TLS listener.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(m_port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool MosquittoBroker::start()
{
    if (!m_dir.isValid() || isRunning() || !writeConfig())
        return false;
    // Searching only from here on keeps a "running" line from an earlier run in m_log from
    // counting.
    const qsizetype logStart = m_log.size();
    const auto running = [&] { return m_log.indexOf("running", logStart) >= 0; };
    m_process.start(programPath(),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(int(kTimeout.count())))
        return false;
    // The broker says when it runs; a connection then proves the listener.
    QEventLoop loop;
    const auto check = [&] {
        // Ends the wait on "running" or on the process leaving the Running state.
        if (running() || m_process.state() != QProcess::Running)
            loop.quit();
    };
    QObject::connect(&m_process, &QProcess::readyRead, &loop, check);
    QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeout, &loop, &QEventLoop::quit);
    // Checks once before exec(), and the test on the next line skips exec() when the wait is
    // already settled, because quit() called before exec() would not end the loop.
    check();
    if (!running() && isRunning())
        loop.exec();
    // The broker must still be running and the port must take a connection.
    return isRunning() && acceptsConnections();
}

void MosquittoBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A SIGTERM that comes just after the broker said it runs can be lost
    // (its main loop has not started yet), so it is repeated.
    const QDeadlineTimer deadline(kTimeout);
    // Sends SIGTERM every 200 ms until the broker exits or kTimeout runs out, which is at most
    // about 50 tries for 10 s.
    do {
        m_process.terminate();
    } while (!m_process.waitForFinished(200) && !deadline.hasExpired());
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(int(kTimeout.count()));
    }
    // Collects the last output, so output() after stop() holds everything.
    m_log += m_process.readAll();
}

QString MosquittoBroker::output()
{
    m_log += m_process.readAll();
    return QString::fromLocal8Bit(m_log);
}

// Binds to port 0 (the zeroed address) so the kernel picks a free port, and reads that port back
// with getsockname(). Closing the socket frees the port again but does not reserve it.
int MosquittoBroker::freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}
