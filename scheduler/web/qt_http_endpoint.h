#pragma once

#include "http_endpoint.h"

#include <QList>
#include <QSslConfiguration>

#include <memory>
#include <optional>

namespace zerlin::web {

// HttpEndpoint on Qt HttpServer 6.4 and Qt WebSockets. What 6.4 lacks is
// done here: answers are written to the socket by this class (so a handler
// may answer later), paths are percent-decoded, the number of connections
// is capped, idle connections are closed, and a request larger than the
// limits ends its connection.
class QtHttpEndpoint : public HttpEndpoint
{
    Q_OBJECT

public:
    // With `tls` every connection is HTTPS.
    QtHttpEndpoint(HttpHandler *handler, HttpLimits limits,
                   std::optional<QSslConfiguration> tls = std::nullopt, QObject *parent = nullptr);
    ~QtHttpEndpoint() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error) override;
    QList<quint16> ports() const override;
    int connectionCount() const override;

private:
    class Server;
    class GuardedTcpServer;
    std::unique_ptr<Server> m_server;
};

} // namespace zerlin::web
