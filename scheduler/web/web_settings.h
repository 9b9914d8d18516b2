#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace zerlin::web {

struct ListenAddress
{
    QHostAddress address;
    quint16 port = 0;
    bool operator==(const ListenAddress &) const = default;
};

// The [web] section of zerlind.conf.
struct WebSettings
{
    static constexpr quint16 kDefaultPort = 8480;

    QList<ListenAddress> listen{{QHostAddress::LocalHost, kDefaultPort}};
    QString usersFile;
    QString cert; // HTTPS when both cert and key are given
    QString key;
    std::chrono::hours sessionHours{12};
    int maxConnections = 64;
    int maxLiveClients = 64;

    bool https() const { return !cert.isEmpty() && !key.isEmpty(); }
    // Addresses other than loopback that are served without HTTPS.
    QList<ListenAddress> exposedWithoutHttps() const;
};

struct WebSettingsResult
{
    std::optional<WebSettings> settings;
    QStringList errors;
};

// `values` by key as the file has them; `configDir` is the folder of the
// configuration file, where the users file is by default.
WebSettingsResult parseWebSettings(const QMap<QString, QString> &values, const QString &configDir);

// "address:port" or "[v6]:port"; a list is separated by commas or blanks.
std::optional<QList<ListenAddress>> parseListen(const QString &text);

} // namespace zerlin::web
