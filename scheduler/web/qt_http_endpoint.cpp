/*
 * Implements HttpEndpoint on Qt's QAbstractHttpServer. Each listen() creates a GuardedTcpServer
 * that admits plain or TLS sockets up to the connection cap, arms an idle timer and counts the
 * bytes received since the last answer, then queues the socket for the Server. The Server turns
 * each Qt request into an HttpRequest, calls the handler and writes its answer through
 * writeResponse, which also zeroes that byte count. A WebSocket upgrade is first checked with
 * refuseLiveSocket; the QWebSocket Qt then creates is wrapped in a QtLiveSocket for the handler.
 * The open-connection count lives in Server and reaches every listener by pointer.
 */
#include "qt_http_endpoint.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace zerlin::web {

namespace {

// Bytes received on a connection since its last answer: a request with its
// headers never needs more.
constexpr qint64 kMaxUnansweredBytes = HttpLimits::kMaxBodyBytes + HttpLimits::kMaxHeaderBytes;
// The dynamic property holding a socket's bytes received since its last answer.
constexpr char kReceivedProperty[] = "zerlinReceived";
// Set on a connection that became a WebSocket: it is the live page's now.
constexpr char kUpgradedProperty[] = "zerlinUpgraded";

// Methods not listed become "OTHER", which the handler answers with 405.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

// Writes the status line, Content-Type only when one is set, and Content-Length from the body
// size. Then come the extra headers and the Connection header; for example, a 404 text answer
// starts "HTTP/1.1 404 Not Found". With `close` the socket disconnects after its queued bytes are
// written.
void writeResponse(QTcpSocket *socket, const HttpResponse &response, bool close)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    // Zeroing the count before answering gives a keep-alive connection a fresh allowance for its
    // next request.
    socket->setProperty(kReceivedProperty, 0);
    socket->write(head);
    socket->write(response.body);
    if (close)
        socket->disconnectFromHost();
}

class QtLiveSocket : public LiveSocket
{
public:
    QtLiveSocket(std::unique_ptr<QWebSocket> socket, HttpRequest handshake, QObject *parent)
        : LiveSocket(parent)
        , m_socket(std::move(socket))
        , m_handshake(std::move(handshake))
    {
        // Clearing the parent leaves the unique_ptr as the socket's only owner.
        m_socket->setParent(nullptr);
        connect(m_socket.get(), &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { emit textReceived(text.toUtf8()); });
        // Emits closed, as LiveSocket promises, then deletes the wrapper from the event loop, so
        // slots still running on it can finish.
        connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
            emit closed();
            deleteLater();
        });
    }

    const HttpRequest &handshake() const override { return m_handshake; }
    void sendText(const QByteArray &utf8) override
    {
        m_socket->sendTextMessage(QString::fromUtf8(utf8));
    }
    // The count LiveHub compares with kMaxPendingBytes.
    qint64 pendingBytes() const override { return m_socket->bytesToWrite(); }
    void close(quint16 code, const QString &reason) override
    {
        m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
    }

private:
    std::unique_ptr<QWebSocket> m_socket;
    HttpRequest m_handshake;
};

} // namespace

class QtHttpEndpoint::GuardedTcpServer : public QTcpServer
{
public:
    GuardedTcpServer(const HttpLimits &limits, const std::optional<QSslConfiguration> &tls,
                     int *open)
        : m_limits(limits)
        , m_tls(tls)
        , m_open(open)
    {}

protected:
    // A socket whose descriptor is refused, or one arriving while the cap is reached, is aborted
    // and deleted here, so the server never sees it.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor) || *m_open >= m_limits.maxConnections) {
            socket->abort();
            delete socket;
            return;
        }
        ++*m_open;
        // The count drops when the socket is destroyed, for any reason. The lambda captures the
        // counter's pointer, not the listener.
        connect(socket, &QObject::destroyed, this, [open = m_open] { --*open; });
        // The timer is the socket's child and dies with it.
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(m_limits.idleTimeout);
        connect(idle, &QTimer::timeout, socket, [socket] {
            // A live page may be quiet for long; its WebSocket notices a
            // peer that went away.
            if (!socket->property(kUpgradedProperty).toBool())
                socket->abort();
        });
        // Each write restarts the timer, so a slow download does not count as idle.
        connect(socket, &QIODevice::bytesWritten, idle, qOverload<>(&QTimer::start));
        // With the default limits, 64 KiB plus 16 KiB is 81920 bytes. When bytes received since
        // the last answer pass 81920, the rest is drained and a 413 closes the connection.
        connect(socket, &QIODevice::readyRead, socket, [socket, idle] {
            idle->start();
            const qint64 received =
                socket->property(kReceivedProperty).toLongLong() + socket->bytesAvailable();
            socket->setProperty(kReceivedProperty, received);
            if (received > kMaxUnansweredBytes) {
                // What is left unread is dropped, so the server parses no more.
                socket->readAll();
                writeResponse(socket,
                              HttpResponse::text(413, QStringLiteral("request too large\n")), true);
            }
        });
        idle->start();
        // The TLS handshake starts after the timer is armed, so a stalled handshake also times
        // out.
        if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
            ssl->setSslConfiguration(*m_tls);
            ssl->startServerEncryption();
        }
        // Queues the socket for the bound QAbstractHttpServer to take up.
        addPendingConnection(socket);
    }

private:
    HttpLimits m_limits;
    std::optional<QSslConfiguration> m_tls;
    int *m_open;
};

class QtHttpEndpoint::Server : public QAbstractHttpServer
{
public:
    Server(HttpHandler *handler, HttpLimits limits, std::optional<QSslConfiguration> tls)
        : m_handler(handler)
        , m_limits(limits)
        , m_tls(std::move(tls))
    {
        // Drains every pending WebSocket, since one signal may stand for several.
        connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
            while (hasPendingWebSocketConnections()) {
                std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
                HttpRequest handshake;
                handshake.method = "GET";
                handshake.path = socket->requestUrl().path(QUrl::FullyDecoded);
                handshake.peer = socket->peerAddress();
                // All listeners share one TLS setting, so secure follows whether TLS is
                // configured.
                handshake.secure = m_tls.has_value();
                const QNetworkRequest request = socket->request();
                for (const QByteArray &name : request.rawHeaderList())
                    handshake.headers.insert(name.toLower(), request.rawHeader(name));
                // Header names are lower-cased to match HttpRequest. The socket's origin fills in
                // only when the raw headers lack one.
                if (!handshake.headers.contains("origin") && !socket->origin().isEmpty())
                    handshake.headers.insert("origin", socket->origin().toUtf8());
                // The wrapper is parented to the Server and passed to the handler, which keeps it
                // or closes it.
                m_handler->handleLiveSocket(
                    new QtLiveSocket(std::move(socket), std::move(handshake), this));
            }
        });
    }

    // Each call adds a listener sharing m_open. On failure the listener is deleted and `error` is
    // set. The recorded port comes from serverPort, so port 0 records the port the system chose.
    bool listenOn(const QHostAddress &address, quint16 port, QString *error)
    {
        auto *server = new GuardedTcpServer(m_limits, m_tls, &m_open);
        if (!server->listen(address, port)) {
            *error = server->errorString();
            delete server;
            return false;
        }
        bind(server);
        m_ports.append(server->serverPort());
        return true;
    }

    QList<quint16> m_ports;
    int m_open = 0;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        HttpRequest converted;
        converted.method = methodName(request.method());
        converted.path = request.url().path(QUrl::FullyDecoded);
        converted.query = request.query();
        for (const auto &[name, value] : request.headers())
            converted.headers.insert(name.toLower(), value);
        converted.body = request.body();
        converted.peer = request.remoteAddress();
        converted.secure = m_tls.has_value();
        // Lower-cased names let converted.header() find headers whatever case the client sent.
        const bool close = converted.header("connection").toLower().contains("close");
        // Qt 6.4 upgrades a WebSocket request when its handler says it
        // handled it, and closes the connection otherwise.
        if (converted.header("upgrade").toLower() == "websocket") {
            // A refused upgrade gets its answer and a closed connection.
            if (auto refusal = m_handler->refuseLiveSocket(converted)) {
                writeResponse(socket, *refusal, true);
                return false;
            }
            // Marks the connection so the idle timer no longer aborts it.
            socket->setProperty(kUpgradedProperty, true);
            return true;
        }
        // The handler may answer after the socket is gone or disconnected. The QPointer and the
        // state check skip the write then; otherwise the answer follows the request's Connection
        // choice.
        QPointer<QTcpSocket> guarded(socket);
        m_handler->handleRequest(converted, [guarded, close](const HttpResponse &response) {
            if (guarded && guarded->state() == QAbstractSocket::ConnectedState)
                writeResponse(guarded, response, close);
        });
        return true;
    }

    // Answers 404 and keeps the connection open.
    void missingHandler(const QHttpServerRequest &, QTcpSocket *socket) override
    {
        writeResponse(socket, HttpResponse::text(404, QStringLiteral("not found\n")), false);
    }

private:
    HttpHandler *m_handler;
    HttpLimits m_limits;
    std::optional<QSslConfiguration> m_tls;
};

QtHttpEndpoint::QtHttpEndpoint(HttpHandler *handler, HttpLimits limits,
                               std::optional<QSslConfiguration> tls, QObject *parent)
    : HttpEndpoint(parent)
    , m_server(std::make_unique<Server>(handler, limits, std::move(tls)))
{}

QtHttpEndpoint::~QtHttpEndpoint() = default;

bool QtHttpEndpoint::listen(const QHostAddress &address, quint16 port, QString *error)
{
    return m_server->listenOn(address, port, error);
}

QList<quint16> QtHttpEndpoint::ports() const
{
    return m_server->m_ports;
}

// Counts admitted sockets not yet destroyed, across all listeners.
int QtHttpEndpoint::connectionCount() const
{
    return m_server->m_open;
}

} // namespace zerlin::web
