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

// The raw section: each key's value and the line it stands on (0 when not
// known), for messages that point at the line.
struct WebSection
{
    QMap<QString, QString> values;
    QMap<QString, int> lines;
};

// One fault: "[web] key: what is wrong", and the key's line (0 when not
// known), so that the service names it as FILE:LINE like any other fault.
struct WebSettingsError
{
    int line = 0;
    QString message;
};

struct WebSettingsResult
{
    std::optional<WebSettings> settings; // set when there are no errors
    QList<WebSettingsError> errors;      // one per fault, in the order checked
};

// Checks the section; `configDir` is the folder of the configuration file,
// against which relative paths are taken and where the users file is by
// default. The users file may be missing (no one can log in yet) but not
// unreadable; cert and key must both be given and readable.
WebSettingsResult parseWebSettings(const WebSection &section, const QString &configDir);

// "address:port" or "[v6]:port"; a list is separated by commas or blanks.
std::optional<QList<ListenAddress>> parseListen(const QString &text);

} // namespace zerlin::web
