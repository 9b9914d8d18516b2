#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace zerlin {

// The [mqtt] section of zerlind.conf, checked and with its defaults filled
// in. Without a host there is no MQTT at all.
struct MqttSettings
{
    static constexpr int kPlainPort = 1883;
    static constexpr int kTlsPort = 8883;
    static constexpr int kDefaultQos = 1;
    static constexpr qsizetype kMaxPasswordBytes = 4096;

    bool enabled = false;
    QString host;
    int port = kPlainPort;
    bool tls = false;
    QString cafile; // empty with TLS: the system's certificates
    QString username;
    QString passwordFile;
    // Read from passwordFile; never written to a log or a message.
    QByteArray password;
    QString clientId;
    QString baseTopic;
    QString discoveryPrefix = QStringLiteral("homeassistant"); // empty: no discovery
    int qos = kDefaultQos;
    // The name Home Assistant shows for the board: "zerlin <host>-<address>".
    QString deviceName;

    bool discoveryEnabled() const { return !discoveryPrefix.isEmpty(); }
    QString brokerName() const { return host + QLatin1Char(':') + QString::number(port); }
};

// The raw section: each key's value and the line it stands on (0 when not
// known), for messages that point at the line.
struct MqttSection
{
    QMap<QString, QString> values;
    QMap<QString, int> lines;
};

// One fault: "[mqtt] key: what is wrong", and the key's line (0 when not
// known), so that the service names it as FILE:LINE like any other fault.
struct MqttSettingsError
{
    int line = 0;
    QString message;
};

struct MqttSettingsResult
{
    std::optional<MqttSettings> settings; // set when there are no errors
    QList<MqttSettingsError> errors;      // one per fault, in the order checked
};

// Checks the section and fills in the defaults that depend on the machine:
// client_id "zerlind-<hostname>-<address>" and base_topic
// "zerlin/<hostname>-<address>", with the hostname cut at its first dot and
// anything but letters, digits, '_' and '-' replaced by '_'. Reads the
// password from password_file, which must be a regular file that neither
// its group nor others may read.
MqttSettingsResult parseMqttSettings(const MqttSection &section, const QString &hostname,
                                     int boardAddress);

// True when `topic` is one or more levels of [A-Za-z0-9_-] joined by '/'.
bool isPlainTopic(const QString &topic);

} // namespace zerlin
