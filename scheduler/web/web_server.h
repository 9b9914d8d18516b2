#pragma once

#include "service_operations.h"
#include "web_settings.h"

#include <QObject>

#include <memory>

namespace zerlin::web {

class HttpEndpoint;
class WebApi;

// The web page of the service: the users file, the API over the door and
// the endpoints it listens on.
class WebServer : public QObject
{
    Q_OBJECT

public:
    WebServer(WebSettings settings, ServiceOperations *door, QObject *parent = nullptr);
    ~WebServer() override;

    // Reads the users file and listens on every address; false when none
    // could be listened on (each failure is logged).
    bool start();
    // Reads the users file again (after zerlinctl web-user changed it).
    void reloadUsers();
    // The addresses served, as a browser writes them ("http://127.0.0.1:8480/").
    QStringList urls() const;

private:
    WebSettings m_settings;
    ServiceOperations *m_door;
    std::unique_ptr<WebApi> m_api;
    std::unique_ptr<HttpEndpoint> m_endpoint;
    QList<ListenAddress> m_served; // with the port actually taken
};

} // namespace zerlin::web
