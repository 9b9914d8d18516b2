#pragma once

#include "http_message.h"

#include <QObject>

#include <chrono>

namespace zerlin::web {

// A live connection that was upgraded to a WebSocket.
class LiveSocket : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The upgrade request: its path, headers (Origin, Cookie) and peer.
    virtual const HttpRequest &handshake() const = 0;
    virtual void sendText(const QByteArray &utf8) = 0;
    // Bytes sent but not yet taken by the client.
    virtual qint64 pendingBytes() const = 0;
    virtual void close(quint16 code, const QString &reason) = 0;

signals:
    void textReceived(const QByteArray &utf8);
    // The connection is gone; the socket deletes itself later.
    void closed();
};

// What the server asks of the page.
class HttpHandler
{
public:
    virtual ~HttpHandler() = default;
    virtual void handleRequest(const HttpRequest &request, HttpReply reply) = 0;
    // Asked before a request is upgraded to a WebSocket: the answer that
    // refuses it, or nothing to let it through.
    virtual std::optional<HttpResponse> refuseLiveSocket(const HttpRequest &handshake) = 0;
    // A new WebSocket: the handler keeps it or closes it.
    virtual void handleLiveSocket(LiveSocket *socket) = 0;
};

struct HttpLimits
{
    static constexpr qint64 kMaxBodyBytes = 64 * 1024;
    static constexpr qint64 kMaxHeaderBytes = 16 * 1024;
    int maxConnections = 64;
    std::chrono::milliseconds idleTimeout{30000};
};

// The page's one view of an HTTP server: listen, and hand each request or
// WebSocket to the handler. Qt HttpServer sits behind it today.
class HttpEndpoint : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // False with `error` set when the address cannot be listened on.
    virtual bool listen(const QHostAddress &address, quint16 port, QString *error) = 0;
    // The ports listened on, in the order of the listen() calls.
    virtual QList<quint16> ports() const = 0;
    virtual int connectionCount() const = 0;
};

} // namespace zerlin::web
