/*
 * Runs the web page. It loads the users file into a WebApi built over the service door and, when
 * cert and key are set, builds a TLS configuration from them. It then opens one HTTP endpoint and
 * asks it to listen on each configured address. start calls reloadUsers, which creates the API on
 * its first call; later calls only hand the new user list to the existing API. The addresses
 * actually bound, each with the port the endpoint reports, are kept for urls and for the startup
 * log line.
 */
#include "web_server.h"

#include "qt_http_endpoint.h"
#include "web_api.h"
#include "web_log.h"
#include "web_users.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

namespace zerlin::web {

WebServer::WebServer(WebSettings settings, ServiceOperations *door, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_door(door)
{}

WebServer::~WebServer() = default;

void WebServer::reloadUsers()
{
    WebUsers users;
    // A read error or an empty list is only logged. The API still receives the users, which are
    // empty after a failed load, so the page runs but nobody can log in.
    if (!users.load(m_settings.usersFile))
        qCWarning(lcWeb).noquote() << "web users not read:" << users.error();
    else if (users.users().isEmpty())
        qCWarning(lcWeb).noquote() << "no web users in" << m_settings.usersFile
                                   << "- add one with: zerlinctl web-user add NAME";
    if (m_api)
        m_api->setUsers(users);
    else
        m_api = std::make_unique<WebApi>(
            m_door, users,
            std::chrono::duration_cast<std::chrono::seconds>(m_settings.sessionHours));
}

bool WebServer::start()
{
    reloadUsers();
    m_api->setMaxLiveClients(m_settings.maxLiveClients);
    std::optional<QSslConfiguration> tls;
    if (m_settings.https()) {
        QFile certFile(m_settings.cert);
        QFile keyFile(m_settings.key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            qCWarning(lcWeb).noquote()
                << "web page not started: cannot read" << m_settings.cert << "or" << m_settings.key;
            return false;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificateChain(QSslCertificate::fromDevice(&certFile, QSsl::Pem));
        configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        // The key is first read as RSA. If that yields a null key, the file is rewound and read
        // again as EC, because the first read already consumed it.
        if (configuration.privateKey().isNull())
            configuration.setPrivateKey(
                QSslKey(keyFile.seek(0) ? keyFile.readAll() : QByteArray(), QSsl::Ec, QSsl::Pem));
        // The server does not ask clients for certificates.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls = configuration;
    }
    HttpLimits limits;
    limits.maxConnections = m_settings.maxConnections;
    m_endpoint = std::make_unique<QtHttpEndpoint>(m_api.get(), limits, tls);
    bool any = false;
    for (const ListenAddress &listen : std::as_const(m_settings.listen)) {
        QString error;
        if (m_endpoint->listen(listen.address, listen.port, &error)) {
            any = true;
            // The port recorded is the last one the endpoint lists, taken as the one this listen
            // call just bound.
            m_served.append({listen.address, m_endpoint->ports().constLast()});
        } else
            qCWarning(lcWeb).noquote() << QStringLiteral("web page cannot listen on %1:%2: %3")
                                              .arg(listen.address.toString())
                                              .arg(listen.port)
                                              .arg(error);
    }
    // These warnings use the configured list, not m_served, so they also name addresses that
    // failed to bind.
    for (const ListenAddress &exposed : m_settings.exposedWithoutHttps())
        qCWarning(lcWeb).noquote()
            << QStringLiteral("web page on %1 without HTTPS: passwords and sessions cross the "
                              "network readable (set cert and key in [web])")
                   .arg(exposed.address.toString());
    if (any)
        qCInfo(lcWeb).noquote() << "web page:" << urls().join(QStringLiteral(" "));
    // Returns true when at least one address is being listened on.
    return any;
}

QStringList WebServer::urls() const
{
    QStringList urls;
    for (const ListenAddress &listen : m_served) {
        QString host = listen.address.toString();
        if (listen.address.protocol() == QAbstractSocket::IPv6Protocol)
            host = QLatin1Char('[') + host + QLatin1Char(']');
        urls.append(
            QStringLiteral("%1://%2:%3/")
                .arg(m_settings.https() ? QStringLiteral("https") : QStringLiteral("http"), host)
                .arg(listen.port));
    }
    return urls;
}

} // namespace zerlin::web
