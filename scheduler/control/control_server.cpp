#include "control_server.h"

#include "control_connection.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>

namespace zerlin::control {

namespace {

constexpr mode_t kSocketMode = 0660;
constexpr int kProbeTimeoutMs = 1000;

} // namespace

ControlServer::ControlServer(ControlHandler *handler, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
    , m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &ControlServer::acceptClients);
}

ControlServer::~ControlServer()
{
    close();
}

bool ControlServer::listen(const QString &path)
{
    close();
    m_path = path;
    m_error.clear();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot make the folder %1").arg(info.absolutePath()));

    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode))
            return fail(QStringLiteral("%1 exists and is not a socket").arg(path));
        // Only a socket nobody answers on is stale: a running service's
        // socket must not be taken from it.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kProbeTimeoutMs))
            return fail(QStringLiteral("another service listens on %1").arg(path));
        if (probe.error() != QLocalSocket::ConnectionRefusedError &&
            probe.error() != QLocalSocket::ServerNotFoundError)
            return fail(QStringLiteral("cannot tell whether %1 is in use: %2")
                            .arg(path, probe.errorString()));
        if (!QFile::remove(path))
            return fail(QStringLiteral("cannot remove the stale socket %1").arg(path));
    }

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
    if (m_server->isListening())
        m_server->close(); // removes the socket file
}

void ControlServer::acceptClients()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new ControlConnection(socket, m_handler, m_idleTimeout, this);
        ++m_clients;
        connect(connection, &ControlConnection::closed, this, [this, connection] {
            --m_clients;
            connection->deleteLater();
        });
    }
}

bool ControlServer::fail(const QString &error)
{
    m_error = error;
    return false;
}

} // namespace zerlin::control
