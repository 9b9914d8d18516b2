/*
 * Keeps a local control socket at one path and turns each client into a ControlConnection, up to
 * m_maxClients at once. listen removes a leftover socket file only after a probe finds nobody
 * answering on it, then listens with user and group access and mode 0660; a failure returns false
 * with the reason in m_error. A timer started by listen calls checkListening, which listens again
 * when the server stopped while still wanted, logging each new failure text once. close drops the
 * wish to listen and stops the timer.
 */
#include "control_server.h"

#include "control_answer.h"
#include "control_connection.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>

#include <sys/stat.h>

Q_DECLARE_LOGGING_CATEGORY(lcControl)

namespace zerlin::control {

namespace {

// Read and write for owner and group, no execute bits.
constexpr mode_t kSocketMode = 0660;
constexpr int kProbeTimeoutMs = 1000;

} // namespace

ControlServer::ControlServer(ControlHandler *handler, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
    , m_server(new QLocalServer(this))
    , m_listenCheck(new QTimer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &ControlServer::acceptClients);
    m_listenCheck->setInterval(kListenCheckInterval);
    connect(m_listenCheck, &QTimer::timeout, this, &ControlServer::checkListening);
}

ControlServer::~ControlServer()
{
    close();
}

bool ControlServer::listen(const QString &path)
{
    close();
    // Set before any check can fail, so a failed listen leaves the timer to try again, except
    // after the mode failure, whose close clears it.
    m_wanted = true;
    m_listenCheck->start();
    m_path = path;
    m_error.clear();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot make the folder %1").arg(info.absolutePath()));

    struct stat status
    {
    };
    // lstat does not follow a symlink, so a link at the path counts as not a socket.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode))
            return fail(QStringLiteral("%1 exists and is not a socket").arg(path));
        // Only a socket nobody answers on is stale: a running service's
        // socket must not be taken from it.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kProbeTimeoutMs))
            return fail(QStringLiteral("another service listens on %1").arg(path));
        // Any other error, such as a timeout, leaves the file in place rather than risk removing a
        // live socket.
        if (probe.error() != QLocalSocket::ConnectionRefusedError &&
            probe.error() != QLocalSocket::ServerNotFoundError)
            return fail(QStringLiteral("cannot tell whether %1 is in use: %2")
                            .arg(path, probe.errorString()));
        if (!QFile::remove(path))
            return fail(QStringLiteral("cannot remove the stale socket %1").arg(path));
    }

    // Set before listen, which creates the socket with these options.
    m_server->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    if (!m_server->listen(path))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString()));
    // QLocalServer leaves the execute bits on; a socket needs read and write.
    if (::chmod(QFile::encodeName(path).constData(), kSocketMode) != 0) {
        close();
        return fail(QStringLiteral("cannot set the mode of %1").arg(path));
    }
    return true;
}

void ControlServer::close()
{
    m_wanted = false;
    m_listenCheck->stop();
    if (m_server->isListening())
        m_server->close(); // removes the socket file
}

bool ControlServer::isListening() const
{
    return m_server->isListening();
}

void ControlServer::checkListening()
{
    if (!m_wanted || m_server->isListening())
        return;
    // An empty m_relistenFailure means the last state was good, so only the first failure of a run
    // is warned about.
    if (m_relistenFailure.isEmpty())
        qCWarning(lcControl).noquote()
            << "control socket" << m_path
            << "stopped listening (" + m_server->errorString() + "); listening again";
    const QString path = m_path;
    if (listen(path)) {
        qCInfo(lcControl).noquote() << "control socket listening again at" << path;
        m_relistenFailure.clear();
        return;
    }
    // listen() failing leaves the wish to listen: the next check tries again.
    m_wanted = true;
    m_listenCheck->start();
    // The same error text on the next tick stays quiet; only a changed reason is logged again.
    if (m_error != m_relistenFailure)
        qCWarning(lcControl).noquote() << "control socket: " + m_error + "; trying every second";
    m_relistenFailure = m_error;
}

void ControlServer::acceptClients()
{
    // Drains every pending connection on each signal.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_clients >= m_maxClients) {
            refuse(socket);
            continue;
        }
        auto *connection = new ControlConnection(socket, m_handler, m_idleTimeout, this);
        ++m_clients;
        // closed comes once per connection, so the count drops once; deleteLater lets the
        // connection finish the call that emitted closed before it goes.
        connect(connection, &ControlConnection::closed, this, [this, connection] {
            --m_clients;
            connection->deleteLater();
        });
    }
}

// Said at once, so a client does not wait for an answer that never comes;
// the descriptor goes back as soon as the line is out.
void ControlServer::refuse(QLocalSocket *socket)
{
    qCDebug(lcControl) << "client refused:" << m_clients << "clients already";
    // The server owns the refused socket; the disconnected connection or the check below deletes
    // it.
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(
        QJsonDocument(
            errorAnswer(QStringLiteral("too many clients (%1); try again later").arg(m_maxClients)))
            .toJson(QJsonDocument::Compact) +
        '\n');
    socket->disconnectFromServer();
    // A socket already unconnected here is deleted now, since no later disconnected signal is to
    // be waited for.
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
}

// Lets listen record the reason and return false in one statement; m_error is what checkListening
// logs.
bool ControlServer::fail(const QString &error)
{
    m_error = error;
    return false;
}

} // namespace zerlin::control
