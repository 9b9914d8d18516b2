#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace zerlin::control {

class ControlHandler;

// The service's control socket: a local socket, mode 0660 so that the
// members of the service's group may use it and nobody else, one JSON
// request per line in, one answer per line out, many clients at once.
// Requests go to the handler; bad lines get an error answer and never reach
// it. A client silent for the idle timeout is closed.
class ControlServer : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleTimeout{30000};

    explicit ControlServer(ControlHandler *handler, QObject *parent = nullptr);
    ~ControlServer() override;

    // Listens at `path`, making its folder when missing. A socket file left
    // by a service that is gone is replaced; one that a running service
    // answers on is left alone and listening fails.
    bool listen(const QString &path);
    void close();
    QString errorString() const { return m_error; }
    QString socketPath() const { return m_path; }

    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    int clientCount() const { return m_clients; }

private:
    void acceptClients();
    bool fail(const QString &error);

    ControlHandler *m_handler;
    QLocalServer *m_server;
    QString m_path;
    QString m_error;
    std::chrono::milliseconds m_idleTimeout = kIdleTimeout;
    int m_clients = 0;
};

} // namespace zerlin::control
