/*
 * Keeps the page's WebSocket clients, each tied to its session id, and fans the door's change
 * signals out to them as typed JSON messages. add() enforces the client cap, then sends the full
 * status and the next switches. Each change signal builds its message only when clients exist, and
 * broadcast() sends it to all of them, first dropping any whose unsent bytes exceed
 * kMaxPendingBytes. A socket leaves the hash when it signals closed or is dropped as too slow;
 * closeSession() closes all sockets of one session.
 */
#include "live_hub.h"

#include "web_json.h"
#include "web_log.h"

namespace zerlin::web {

namespace {

// RFC 6455: 1008 policy violation, 1013 try again later.
constexpr quint16 kClosePolicy = 1008;
constexpr quint16 kCloseTryLater = 1013;

// Takes the object by value, so the caller's object is unchanged; it adds the "type" member and
// returns the compact JSON text.
QByteArray typed(const char *type, QJsonObject object)
{
    object.insert(QLatin1String("type"), QLatin1String(type));
    return compact(object);
}

} // namespace

LiveHub::LiveHub(ServiceOperations *door, int maxClients, QObject *parent)
    : QObject(parent)
    , m_door(door)
    , m_maxClients(maxClients)
{
    // A switch sends two messages: the route's new state, read again from the door, and the
    // history line for the record.
    connect(door, &ServiceOperations::switched, this, [this](const SwitchRecord &record) {
        if (m_clients.isEmpty())
            return;
        broadcast(typed("route", routeJson(m_door->route(record.route))));
        broadcast(typed("history", historyLineJson(record)));
    });
    connect(door, &ServiceOperations::reportedChanged, this, [this](int route, RouteState) {
        if (!m_clients.isEmpty())
            broadcast(typed("route", routeJson(m_door->route(route))));
    });
    connect(door, &ServiceOperations::pendingChanged, this, [this](int route, bool) {
        if (!m_clients.isEmpty())
            broadcast(typed("route", routeJson(m_door->route(route))));
    });
    // Link and answering changes both resend the whole status rather than a part of it.
    auto boardChanged = [this] {
        if (!m_clients.isEmpty())
            broadcast(typed("status", statusJson(m_door->snapshot())));
    };
    connect(door, &ServiceOperations::linkChanged, this, boardChanged);
    connect(door, &ServiceOperations::boardAnsweringChanged, this, boardChanged);
    connect(door, &ServiceOperations::holdChanged, this, [this](int route) {
        if (!m_clients.isEmpty())
            broadcast(typed("route", routeJson(m_door->route(route))));
    });
    connect(door, &ServiceOperations::nextChanged, this, [this] {
        if (!m_clients.isEmpty())
            broadcast(nextMessage());
    });
}

QByteArray LiveHub::nextMessage() const
{
    QJsonArray switches;
    // Builds the upcoming kNextSwitches switches, each with its route's current name.
    for (const ScheduleModel::Switch &item : m_door->nextSwitches(kNextSwitches))
        switches.append(switchJson(item, m_door->route(item.route).name));
    return typed("next", {{"switches", switches}});
}

bool LiveHub::add(LiveSocket *socket, const QByteArray &sessionId)
{
    // The cap is checked before inserting; a refused socket is closed with 1013 so the page may
    // retry later.
    if (m_clients.size() >= m_maxClients) {
        qCWarning(lcWeb).noquote() << "live page refused, already" << m_maxClients
                                   << "clients:" << socket->handshake().peer.toString();
        socket->close(kCloseTryLater, QStringLiteral("too many live pages"));
        return false;
    }
    m_clients.insert(socket, sessionId);
    // Ties the entry's removal to the socket's own closed signal, whoever closes it.
    connect(socket, &LiveSocket::closed, this, [this, socket] { m_clients.remove(socket); });
    // A new client first gets the whole status, then the next switches, before any broadcast
    // reaches it.
    socket->sendText(typed("status", statusJson(m_door->snapshot())));
    socket->sendText(nextMessage());
    return true;
}

void LiveHub::closeSession(const QByteArray &sessionId)
{
    // A socket may say it closed while being closed: the list is a copy.
    const QList<LiveSocket *> clients = m_clients.keys(sessionId);
    // Every socket opened under this session id is closed, since one session may have several
    // pages open.
    for (LiveSocket *socket : clients)
        socket->close(kCloseSessionEnded, QStringLiteral("session ended"));
}

void LiveHub::broadcast(const QByteArray &message)
{
    const QList<LiveSocket *> clients = m_clients.keys();
    for (LiveSocket *socket : clients) {
        // A socket whose unsent bytes pass kMaxPendingBytes is removed before it is closed and
        // gets no message. Iterating a copy of the keys keeps the loop valid while entries are
        // removed.
        if (socket->pendingBytes() > kMaxPendingBytes) {
            qCWarning(lcWeb).noquote()
                << "live page dropped, it does not keep up:" << socket->handshake().peer.toString();
            m_clients.remove(socket);
            socket->close(kClosePolicy, QStringLiteral("too slow"));
            continue;
        }
        socket->sendText(message);
    }
}

} // namespace zerlin::web
