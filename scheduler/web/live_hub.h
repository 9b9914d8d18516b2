#pragma once

#include "http_endpoint.h"
#include "service_operations.h"

#include <QHash>
#include <QObject>

namespace zerlin::web {

// The page's live clients: each WebSocket gets the whole status when it
// joins and then every change the door signals, as JSON text messages
// ({"type":"route"|"board"|"next"|"history"|"status", ...}). A client that
// does not keep up is dropped rather than buffered for.
class LiveHub : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultMaxClients = 64;
    static constexpr qint64 kMaxPendingBytes = 256 * 1024;
    static constexpr int kNextSwitches = 8;
    // The close code that tells the page its session ended and the login is
    // due (4000-4999 are the application's own; 401 as in HTTP).
    static constexpr quint16 kCloseSessionEnded = 4401;

    explicit LiveHub(ServiceOperations *door, int maxClients = kDefaultMaxClients,
                     QObject *parent = nullptr);

    // Takes `socket` for session `sessionId`; false (and the socket closed)
    // when the hub is full.
    bool add(LiveSocket *socket, const QByteArray &sessionId);
    // Closes the sockets of a session that ended, with kCloseSessionEnded.
    void closeSession(const QByteArray &sessionId);
    int clientCount() const { return int(m_clients.size()); }

private:
    void broadcast(const QByteArray &message);
    QByteArray nextMessage() const;

    ServiceOperations *m_door;
    int m_maxClients;
    QHash<LiveSocket *, QByteArray> m_clients; // socket -> session id
};

} // namespace zerlin::web
