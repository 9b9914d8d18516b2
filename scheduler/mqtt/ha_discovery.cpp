/*
 * Builds the retained Home Assistant MQTT discovery configs for one board: a switch, a "skip next"
 * button, a "resume schedule" button and a "paused until" sensor per route, plus one board-link
 * binary sensor and one command-result event entity. The prefix, base topic and node id are fixed
 * at construction, and each config is a QJsonObject derived from them. The shared device() and
 * origin() blocks put every entity under one device. messages() and holdMessages() pair each
 * config topic with its compact JSON. For routes above the current count, up to the count
 * published before, they emit empty payloads so those entities are removed.
 */
#include "ha_discovery.h"

#include "command_result.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zerlin {

// The node id is the base topic with every '/' turned into '_', so "relay/garden" becomes
// "relay_garden". The copy is needed because replace() works in place and baseTopic is a const
// reference; any other character is kept as it is.
HaDiscovery::HaDiscovery(const QString &prefix, const QString &baseTopic, const QString &deviceName,
                         const QString &softwareVersion)
    : m_prefix(prefix)
    , m_base(baseTopic)
    , m_deviceName(deviceName)
    , m_version(softwareVersion)
    , m_nodeId(QString(baseTopic).replace(QLatin1Char('/'), QLatin1Char('_')))
{}

// With prefix "homeassistant", node id "relay_garden" and route 3, this gives
// "homeassistant/switch/relay_garden/route3/config". The two-argument arg() fills %1 and %2, and
// the next arg() fills %3.
QString HaDiscovery::switchTopic(int route) const
{
    return QStringLiteral("%1/switch/%2/route%3/config").arg(m_prefix, m_nodeId).arg(route);
}

QString HaDiscovery::boardLinkTopic() const
{
    return QStringLiteral("%1/binary_sensor/%2/board/config").arg(m_prefix, m_nodeId);
}

QString HaDiscovery::commandResultTopic() const
{
    return QStringLiteral("%1/event/%2/commands/config").arg(m_prefix, m_nodeId);
}

// The same online/offline words are published on the status and board topics, so one pair of
// payloads serves every availability entry.
QJsonObject HaDiscovery::availabilityOf(const QString &topic)
{
    return QJsonObject{
        {QStringLiteral("topic"), topic},
        {QStringLiteral("payload_available"), QLatin1String(kOnline)},
        {QStringLiteral("payload_not_available"), QLatin1String(kOffline)},
    };
}

// identifiers is the node id alone, so every entity from this instance is grouped under one
// device.
QJsonObject HaDiscovery::device() const
{
    return QJsonObject{
        {QStringLiteral("identifiers"), QJsonArray{m_nodeId}},
        {QStringLiteral("name"), m_deviceName},
        {QStringLiteral("model"), QStringLiteral("16-route relay board")},
        {QStringLiteral("sw_version"), m_version},
    };
}

QJsonObject HaDiscovery::origin() const
{
    return QJsonObject{
        {QStringLiteral("name"), QStringLiteral("zerlind")},
        {QStringLiteral("sw_version"), m_version},
    };
}

// A route is usable only while the service is connected and the board
// answers, hence both topics and "all".
QJsonObject HaDiscovery::switchConfig(int route, const QString &routeName) const
{
    // With base "relay/garden" and route 3, routeTopic is "relay/garden/route/3". The bridge
    // subscribes to route/+/set beneath the base, which matches the command_topic built here.
    const QString routeTopic = QStringLiteral("%1/route/%2").arg(m_base).arg(route);
    // An empty name falls back to "Route 3". The unique_id, e.g. "relay_garden_route3", depends
    // only on node id and route number, so a renamed route keeps its entity.
    return QJsonObject{
        {QStringLiteral("name"),
         routeName.isEmpty() ? QStringLiteral("Route %1").arg(route) : routeName},
        {QStringLiteral("unique_id"), QStringLiteral("%1_route%2").arg(m_nodeId).arg(route)},
        {QStringLiteral("command_topic"), routeTopic + QStringLiteral("/set")},
        {QStringLiteral("state_topic"), routeTopic + QStringLiteral("/state")},
        {QStringLiteral("payload_on"), QStringLiteral("ON")},
        {QStringLiteral("payload_off"), QStringLiteral("OFF")},
        {QStringLiteral("json_attributes_topic"), routeTopic + QStringLiteral("/attributes")},
        {QStringLiteral("availability"),
         QJsonArray{availabilityOf(m_base + QStringLiteral("/status")),
                    availabilityOf(m_base + QStringLiteral("/board"))}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("device"), device()},
        {QStringLiteral("origin"), origin()},
    };
}

// The link sensor depends only on the service: a silent board is its
// "off" state, not its absence.
QJsonObject HaDiscovery::boardLinkConfig() const
{
    // The board topic is this sensor's state and, at the same time, a second availability topic
    // for the switches and the resume buttons.
    return QJsonObject{
        {QStringLiteral("name"), QStringLiteral("Board link")},
        {QStringLiteral("unique_id"), m_nodeId + QStringLiteral("_board")},
        {QStringLiteral("state_topic"), m_base + QStringLiteral("/board")},
        {QStringLiteral("payload_on"), QLatin1String(kOnline)},
        {QStringLiteral("payload_off"), QLatin1String(kOffline)},
        {QStringLiteral("device_class"), QStringLiteral("connectivity")},
        {QStringLiteral("availability"),
         QJsonArray{availabilityOf(m_base + QStringLiteral("/status"))}},
        {QStringLiteral("device"), device()},
        {QStringLiteral("origin"), origin()},
    };
}

// A refusal is news while the board is silent too (that is one of its
// reasons), so only the service's own status makes it unavailable.
QJsonObject HaDiscovery::commandResultConfig() const
{
    // The event types come from CommandResult::outcomeNames(), so every outcome the bridge can put
    // in a result is one Home Assistant accepts.
    return QJsonObject{
        {QStringLiteral("name"), QStringLiteral("MQTT commands")},
        {QStringLiteral("unique_id"), m_nodeId + QStringLiteral("_commands")},
        {QStringLiteral("state_topic"), m_base + QStringLiteral("/result")},
        {QStringLiteral("event_types"), QJsonArray::fromStringList(CommandResult::outcomeNames())},
        {QStringLiteral("availability"),
         QJsonArray{availabilityOf(m_base + QStringLiteral("/status"))}},
        {QStringLiteral("device"), device()},
        {QStringLiteral("origin"), origin()},
    };
}

QString HaDiscovery::skipTopic(int route) const
{
    // The object id "route3_skip" differs from the switch's "route3", and it also sits under the
    // button component, so the config topics never collide.
    return QStringLiteral("%1/button/%2/route%3_skip/config").arg(m_prefix, m_nodeId).arg(route);
}

QString HaDiscovery::resumeTopic(int route) const
{
    return QStringLiteral("%1/button/%2/route%3_resume/config").arg(m_prefix, m_nodeId).arg(route);
}

QString HaDiscovery::pausedUntilTopic(int route) const
{
    return QStringLiteral("%1/sensor/%2/route%3_paused_until/config")
        .arg(m_prefix, m_nodeId)
        .arg(route);
}

// Builds the common part of the button and sensor configs. The status topic is always listed; the
// board topic is appended only when needsBoard is set. With "all" every listed topic must read
// online. The name is the route name, or "Route n", followed by `what`, e.g. "Route 3 skip next".
// The unique_id is "relay_garden_route3_skip".
QJsonObject HaDiscovery::routeEntity(int route, const QString &routeName, const QString &what,
                                     const QString &idSuffix, bool needsBoard) const
{
    QJsonArray availability{availabilityOf(m_base + QStringLiteral("/status"))};
    if (needsBoard)
        availability.append(availabilityOf(m_base + QStringLiteral("/board")));
    return QJsonObject{
        {QStringLiteral("name"),
         QStringLiteral("%1 %2").arg(
             routeName.isEmpty() ? QStringLiteral("Route %1").arg(route) : routeName, what)},
        {QStringLiteral("unique_id"),
         QStringLiteral("%1_route%2_%3").arg(m_nodeId).arg(route).arg(idSuffix)},
        {QStringLiteral("availability"), availability},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("device"), device()},
        {QStringLiteral("origin"), origin()},
    };
}

// A pause or skip is the service's, not the board's: it is taken while the
// board is silent too.
QJsonObject HaDiscovery::skipConfig(int route, const QString &routeName) const
{
    // needsBoard is false, so the button stays usable while only the service is online. Pressing
    // it sends PRESS to route/3/skip/set.
    QJsonObject config =
        routeEntity(route, routeName, QStringLiteral("skip next"), QStringLiteral("skip"), false);
    config.insert(QStringLiteral("command_topic"),
                  QStringLiteral("%1/route/%2/skip/set").arg(m_base).arg(route));
    config.insert(QStringLiteral("payload_press"), QStringLiteral("PRESS"));
    config.insert(QStringLiteral("icon"), QStringLiteral("mdi:skip-next"));
    return config;
}

// The end of a pause puts the route into the schedule's state: a switch,
// hence the board too.
QJsonObject HaDiscovery::resumeConfig(int route, const QString &routeName) const
{
    // Resume has no topic of its own: it publishes "OFF" on the route's pause/set topic, the same
    // one that takes a pause.
    QJsonObject config = routeEntity(route, routeName, QStringLiteral("resume schedule"),
                                     QStringLiteral("resume"), true);
    config.insert(QStringLiteral("command_topic"),
                  QStringLiteral("%1/route/%2/pause/set").arg(m_base).arg(route));
    config.insert(QStringLiteral("payload_press"), QStringLiteral("OFF"));
    config.insert(QStringLiteral("icon"), QStringLiteral("mdi:play-circle-outline"));
    return config;
}

QJsonObject HaDiscovery::pausedUntilConfig(int route, const QString &routeName) const
{
    // The sensor reads route/n/pause, where the bridge publishes either an ISO timestamp or "off".
    // The template turns "off" into None, so a route with no pause shows unknown instead of a bad
    // timestamp.
    QJsonObject config = routeEntity(route, routeName, QStringLiteral("paused until"),
                                     QStringLiteral("paused_until"), false);
    config.insert(QStringLiteral("state_topic"),
                  QStringLiteral("%1/route/%2/pause").arg(m_base).arg(route));
    config.insert(QStringLiteral("device_class"), QStringLiteral("timestamp"));
    config.insert(QStringLiteral("value_template"),
                  QStringLiteral("{{ None if value == 'off' else value }}"));
    config.insert(QStringLiteral("icon"), QStringLiteral("mdi:pause-circle-outline"));
    return config;
}

QList<HaDiscovery::Message> HaDiscovery::holdMessages(const QStringList &routeNames,
                                                      int previousRouteCount) const
{
    const auto compact = [](const QJsonObject &object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    QList<Message> result;
    // Routes are numbered from 1, so route n takes routeNames[n - 1].
    const int count = int(routeNames.size());
    for (int route = 1; route <= count; ++route) {
        const QString &name = routeNames[route - 1];
        result.append({skipTopic(route), compact(skipConfig(route, name))});
        result.append({resumeTopic(route), compact(resumeConfig(route, name))});
        result.append({pausedUntilTopic(route), compact(pausedUntilConfig(route, name))});
    }
    // With 2 names and previousRouteCount 4, routes 3 and 4 each get three empty payloads, six
    // removals in total. When previousRouteCount is at most count, this loop does not run.
    for (int route = count + 1; route <= previousRouteCount; ++route) {
        result.append({skipTopic(route), QByteArray()});
        result.append({resumeTopic(route), QByteArray()});
        result.append({pausedUntilTopic(route), QByteArray()});
    }
    return result;
}

// The switches come first, then the removals, and the board link and command results always come
// last. With 2 names and previousRouteCount 4 that is 2 configs, 2 removals and 2 more configs,
// six messages in all.
QList<HaDiscovery::Message> HaDiscovery::messages(const QStringList &routeNames,
                                                  int previousRouteCount) const
{
    const auto compact = [](const QJsonObject &object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    QList<Message> result;
    const int count = int(routeNames.size());
    for (int route = 1; route <= count; ++route)
        result.append({switchTopic(route), compact(switchConfig(route, routeNames[route - 1]))});
    for (int route = count + 1; route <= previousRouteCount; ++route)
        result.append({switchTopic(route), QByteArray()});
    result.append({boardLinkTopic(), compact(boardLinkConfig())});
    result.append({commandResultTopic(), compact(commandResultConfig())});
    return result;
}

} // namespace zerlin
