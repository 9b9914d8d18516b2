#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace zerlin::control {

class ControlHandler;

// The service's control socket: a local socket, mode 0660 so that the
// members of the service's group may use it and nobody else, one JSON
// request per line in, one answer per line out, many clients at once.
// Requests go to the handler; bad lines get an error answer and never reach
// it. A client silent for the idle timeout is closed, and no more than
// kMaxClients are served at once: each holds a file descriptor, and a
// service out of descriptors can neither accept nor open its history.
//
// QLocalServer stops listening for good, and removes the socket file, when
// accepting fails (no descriptor left); the server checks every
// kListenCheckInterval and listens again.
class ControlServer : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleTimeout{10000};
    static constexpr int kMaxClients = 64;
    static constexpr std::chrono::milliseconds kListenCheckInterval{1000};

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
    void setMaxClients(int count) { m_maxClients = count; }
    int clientCount() const { return m_clients; }
    bool isListening() const;

    // The handler of the check timer: listens again at the same path when
    // the server stopped listening by itself. Tests call it directly.
    void checkListening();

private:
    void acceptClients();
    void refuse(QLocalSocket *socket);
    bool fail(const QString &error);

    ControlHandler *m_handler;
    QLocalServer *m_server;
    QString m_path;
    QString m_error;
    std::chrono::milliseconds m_idleTimeout = kIdleTimeout;
    int m_clients = 0;
    int m_maxClients = kMaxClients;
    QTimer *m_listenCheck;
    // Set by listen() and cleared by close(): whether the server should be
    // listening.
    bool m_wanted = false;
    QString m_relistenFailure; // the last failure, said once
};

} // namespace zerlin::control
