#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace zerlin {

// Home Assistant MQTT discovery for one board: a switch per route (with
// its pending state as an attribute), a connectivity binary sensor for the
// board's link and an event entity for what became of the MQTT commands.
// Topics and payloads
// follow Home Assistant's MQTT documentation:
//   https://www.home-assistant.io/integrations/mqtt/#mqtt-discovery
//     (<prefix>/<component>/<node_id>/<object_id>/config, retained; node_id
//     and object_id of [a-zA-Z0-9_-]; an empty retained config removes the
//     entity; the birth message "online" on <prefix>/status asks for the
//     configs again; `origin` needs a `name`; `device` needs `identifiers`)
//   https://www.home-assistant.io/integrations/switch.mqtt/
//     (command_topic, state_topic, payload_on/off, availability as a list of
//     topics with availability_mode "all", json_attributes_topic: a JSON
//     dictionary whose keys become the entity's attributes)
//   https://www.home-assistant.io/integrations/binary_sensor.mqtt/
//     (state_topic, payload_on/off, device_class "connectivity")
//   https://www.home-assistant.io/integrations/event.mqtt/
//     (state_topic of JSON objects whose `event_type` is one of
//     `event_types`; the other keys become the event's attributes)
//   https://www.home-assistant.io/integrations/button.mqtt/
//     (command_topic, payload_press)
//   https://www.home-assistant.io/integrations/sensor.mqtt/
//     (state_topic, device_class "timestamp" wants ISO 8601 with its offset;
//     a value template giving None makes the state unknown)
// Per route besides its switch: a "skip next" and a "resume schedule"
// button and a "paused until" sensor.
class HaDiscovery
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload; // empty: remove the entity
    };

    static constexpr const char *kOnline = "online";
    static constexpr const char *kOffline = "offline";

    HaDiscovery(const QString &prefix, const QString &baseTopic, const QString &deviceName,
                const QString &softwareVersion);

    // The base topic with '/' as '_': a valid node_id, unique per board.
    QString nodeId() const { return m_nodeId; }

    QString switchTopic(int route) const;
    QJsonObject switchConfig(int route, const QString &routeName) const;
    QString boardLinkTopic() const;
    QJsonObject boardLinkConfig() const;
    QString commandResultTopic() const;
    QJsonObject commandResultConfig() const;
    QString skipTopic(int route) const;
    QJsonObject skipConfig(int route, const QString &routeName) const;
    QString resumeTopic(int route) const;
    QJsonObject resumeConfig(int route, const QString &routeName) const;
    QString pausedUntilTopic(int route) const;
    QJsonObject pausedUntilConfig(int route, const QString &routeName) const;

    // Everything to publish (retained) for `routeNames` (route n is
    // routeNames[n - 1], an empty name reads "Route n"), plus an empty
    // config for every route above them up to `previousRouteCount`: the
    // switches, then the board link and the command results.
    QList<Message> messages(const QStringList &routeNames, int previousRouteCount) const;
    // The same for the pause and skip entities of the routes.
    QList<Message> holdMessages(const QStringList &routeNames, int previousRouteCount) const;

private:
    QJsonObject device() const;
    QJsonObject origin() const;
    static QJsonObject availabilityOf(const QString &topic);
    // Name, unique id, availability, device and origin of a route's entity.
    QJsonObject routeEntity(int route, const QString &routeName, const QString &what,
                            const QString &idSuffix, bool needsBoard) const;

    QString m_prefix;
    QString m_base;
    QString m_deviceName;
    QString m_version;
    QString m_nodeId;
};

} // namespace zerlin
