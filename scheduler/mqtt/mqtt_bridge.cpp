#include "mqtt_bridge.h"

#include "mqtt_client.h"
#include "mqtt_log.h"
#include "route_command.h"

#include <QRandomGenerator>
#include <QTimer>

namespace zerlin {

namespace {

MqttClient::Options clientOptions(const MqttSettings &settings)
{
    MqttClient::Options options;
    options.host = settings.host;
    options.port = settings.port;
    options.tls = settings.tls;
    options.cafile = settings.cafile;
    options.username = settings.username;
    options.password = settings.password;
    options.clientId = settings.clientId;
    options.willTopic = settings.baseTopic + QStringLiteral("/status");
    options.willPayload = HaDiscovery::kOffline;
    options.willQos = settings.qos;
    options.willRetained = true;
    return options;
}

QByteArray statePayload(BridgeHost::RouteState state)
{
    switch (state) {
    case BridgeHost::RouteState::On:
        return "ON";
    case BridgeHost::RouteState::Off:
        return "OFF";
    case BridgeHost::RouteState::Unknown:
        break;
    }
    return {};
}

QString actionText(const RouteCommand &command)
{
    switch (command.action) {
    case RouteCommand::Action::On:
        return QStringLiteral("ON");
    case RouteCommand::Action::Off:
        return QStringLiteral("OFF");
    case RouteCommand::Action::Toggle:
        return QStringLiteral("TOGGLE");
    case RouteCommand::Action::Pulse:
        return QStringLiteral("pulse of %1 s").arg(command.seconds);
    }
    return {};
}

} // namespace

MqttBridge::MqttBridge(const MqttSettings &settings, BridgeHost *host, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_host(host)
    , m_client(new MqttClient(clientOptions(settings), this))
    , m_discovery(settings.discoveryPrefix, settings.baseTopic, settings.deviceName,
                  QStringLiteral(RELAY_VERSION))
    , m_discoveryTimer(new QTimer(this))
    , m_discoveryDelay(
          [] { return std::chrono::milliseconds(QRandomGenerator::global()->bounded(500, 3000)); })
{
    connect(m_client, &MqttClient::connected, this, &MqttBridge::onConnected);
    connect(m_client, &MqttClient::disconnected, this, &MqttBridge::onDisconnected);
    connect(m_client, &MqttClient::connectFailed, this, &MqttBridge::onConnectFailed);
    connect(m_client, &MqttClient::reconnectScheduled, this, &MqttBridge::onReconnectScheduled);
    connect(m_client, &MqttClient::messageReceived, this, &MqttBridge::onMessage);
    m_discoveryTimer->setSingleShot(true);
    connect(m_discoveryTimer, &QTimer::timeout, this, &MqttBridge::publishDiscovery);
    auto *summaryTimer = new QTimer(this);
    summaryTimer->setInterval(LogSummary::kInterval);
    connect(summaryTimer, &QTimer::timeout, this, [this] {
        for (LogSummary &summary : m_ignored) {
            for (const QString &said : summary.flush())
                qCWarning(lcMqtt).noquote() << said;
        }
    });
    summaryTimer->start();
}

MqttBridge::~MqttBridge() = default;

void MqttBridge::setDiscoveryDelay(std::function<std::chrono::milliseconds()> delay)
{
    m_discoveryDelay = std::move(delay);
}

QString MqttBridge::topic(const QString &suffix) const
{
    return m_settings.baseTopic + QLatin1Char('/') + suffix;
}

void MqttBridge::start()
{
    qCInfo(lcMqtt).noquote() << "connecting to broker" << m_settings.brokerName() << "as"
                             << m_settings.clientId << "base topic" << m_settings.baseTopic;
    m_client->start();
}

void MqttBridge::stop()
{
    m_discoveryTimer->stop();
    // At QoS 0: the library sends it at once, ahead of the DISCONNECT,
    // even while QoS 1 messages wait for their turn in flight (those are
    // dropped with the session).
    if (m_client->isConnected())
        m_client->publish(topic(QStringLiteral("status")), HaDiscovery::kOffline, true, 0);
    m_client->stop();
    qCInfo(lcMqtt).noquote() << "disconnected from broker" << m_settings.brokerName();
}

void MqttBridge::onConnected()
{
    qCInfo(lcMqtt).noquote() << "connected to broker" << m_settings.brokerName();
    m_flaps.connected(std::chrono::steady_clock::now());
    m_lastFailure.clear();
    publishRetained(topic(QStringLiteral("status")), HaDiscovery::kOnline);
    m_client->subscribe(topic(QStringLiteral("route/+/set")), m_settings.qos);
    if (m_settings.discoveryEnabled()) {
        m_client->subscribe(m_settings.discoveryPrefix + QStringLiteral("/status"), m_settings.qos);
        publishDiscovery();
    }
    publishBoard(true);
    for (int route = 1; route <= m_host->routeCount(); ++route)
        publishState(route, true);
    publishNext(true);
}

void MqttBridge::onDisconnected(const QString &reason)
{
    m_discoveryTimer->stop();
    qCWarning(lcMqtt).noquote() << "lost broker" << m_settings.brokerName() << "-" << reason;
    if (m_flaps.lost(std::chrono::steady_clock::now()))
        qCWarning(lcMqtt).noquote()
            << QStringLiteral("another client with the same client id \"%1\" is connected to "
                              "%2: the broker drops one of the two whenever the other connects "
                              "(%3 times within %4 s, right after connecting); give each "
                              "service its own [mqtt] client_id")
                   .arg(m_settings.clientId, m_settings.brokerName())
                   .arg(ConnectionFlapDetector::kDrops)
                   .arg(ConnectionFlapDetector::kWindow.count());
    m_lastFailure = reason;
    m_announceRetry = true;
}

void MqttBridge::onConnectFailed(const QString &reason)
{
    m_announceRetry = reason != m_lastFailure;
    m_lastFailure = reason;
    if (m_announceRetry)
        qCWarning(lcMqtt).noquote()
            << "cannot connect to broker" << m_settings.brokerName() << "-" << reason;
    else
        qCDebug(lcMqtt).noquote() << "cannot connect to broker" << m_settings.brokerName() << "-"
                                  << reason;
}

// Said with the loss or the new reason it follows; the further doublings of
// a broker that stays away are only debug lines.
void MqttBridge::onReconnectScheduled(int seconds)
{
    if (m_announceRetry)
        qCInfo(lcMqtt).noquote() << "reconnecting in" << seconds << "s";
    else
        qCDebug(lcMqtt).noquote() << "reconnecting in" << seconds << "s";
}

void MqttBridge::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    if (m_settings.discoveryEnabled() &&
        topic == m_settings.discoveryPrefix + QStringLiteral("/status")) {
        // A retained "online" is old news: discovery went out on connect.
        if (!retained && payload == HaDiscovery::kOnline)
            m_discoveryTimer->start(m_discoveryDelay());
        return;
    }
    handleCommand(topic, payload, retained);
}

void MqttBridge::logIgnored(int route, const QString &line)
{
    auto it = m_ignored.find(route);
    if (it == m_ignored.end())
        it = m_ignored.insert(route, LogSummary());
    for (const QString &said : it->add(line))
        qCWarning(lcMqtt).noquote() << said;
}

void MqttBridge::handleCommand(const QString &topic, const QByteArray &payload, bool retained)
{
    const RouteCommandParse parse =
        parseRouteCommand(m_settings.baseTopic, topic.toUtf8(), payload, retained);
    if (parse.outcome != RouteCommandParse::Outcome::Command) {
        logIgnored(parse.command.route, parse.reason);
        return;
    }
    const RouteCommand &command = parse.command;
    if (command.route > m_host->routeCount()) {
        logIgnored(command.route,
                   QStringLiteral("command for route %1 ignored: the board has %2 routes")
                       .arg(command.route)
                       .arg(m_host->routeCount()));
        return;
    }
    if (!m_rateLimiter.allow(command.route, std::chrono::steady_clock::now())) {
        logIgnored(command.route,
                   QStringLiteral("route %1 %2 from MQTT dropped: at most one switch per %3 ms")
                       .arg(command.route)
                       .arg(actionText(command))
                       .arg(CommandRateLimiter::kInterval.count()));
        return;
    }
    qCInfo(lcMqtt).noquote() << "route" << command.route << actionText(command) << "from MQTT";
    const QString detail = QLatin1String(kCommandDetail);
    switch (command.action) {
    case RouteCommand::Action::On:
        m_host->setRoute(command.route, true, detail);
        break;
    case RouteCommand::Action::Off:
        m_host->setRoute(command.route, false, detail);
        break;
    case RouteCommand::Action::Toggle:
        m_host->toggleRoute(command.route, detail);
        break;
    case RouteCommand::Action::Pulse:
        m_host->pulseRoute(command.route, command.seconds, detail);
        break;
    }
}

void MqttBridge::publishRetained(const QString &topic, const QByteArray &payload)
{
    m_client->publish(topic, payload, true, m_settings.qos);
}

void MqttBridge::publishState(int route, bool force)
{
    const QByteArray payload = statePayload(m_host->reportedState(route));
    if (payload.isEmpty() || (!force && m_publishedStates.value(route) == payload))
        return;
    if (m_client->publish(topic(QStringLiteral("route/%1/state").arg(route)), payload, true,
                          m_settings.qos))
        m_publishedStates.insert(route, payload);
}

void MqttBridge::publishBoard(bool force)
{
    const QByteArray payload =
        m_host->boardAnswering() ? HaDiscovery::kOnline : HaDiscovery::kOffline;
    if (!force && m_publishedBoard == payload)
        return;
    if (m_client->publish(topic(QStringLiteral("board")), payload, true, m_settings.qos))
        m_publishedBoard = payload;
}

void MqttBridge::publishNext(bool force)
{
    const QByteArray payload = m_host->nextSwitchesJson().toJson(QJsonDocument::Compact);
    if (!force && m_publishedNext == payload)
        return;
    if (m_client->publish(topic(QStringLiteral("next")), payload, true, m_settings.qos))
        m_publishedNext = payload;
}

void MqttBridge::publishDiscovery()
{
    if (!m_settings.discoveryEnabled() || !m_client->isConnected())
        return;
    QStringList names;
    for (int route = 1; route <= m_host->routeCount(); ++route)
        names.append(m_host->routeName(route));
    bool all = true;
    for (const HaDiscovery::Message &message : m_discovery.messages(names, m_discoveredRoutes))
        all = m_client->publish(message.topic, message.payload, true, m_settings.qos) && all;
    if (all)
        m_discoveredRoutes = int(names.size());
}

void MqttBridge::reportedStateChanged(int route)
{
    publishState(route, false);
}

void MqttBridge::boardAnsweringChanged(bool)
{
    publishBoard(false);
}

void MqttBridge::switchEvent(const QJsonObject &event)
{
    m_client->publish(topic(QStringLiteral("event")),
                      QJsonDocument(event).toJson(QJsonDocument::Compact), false, m_settings.qos);
}

void MqttBridge::nextChanged()
{
    publishNext(false);
}

void MqttBridge::routesChanged()
{
    publishDiscovery();
    for (int route = 1; route <= m_host->routeCount(); ++route)
        publishState(route, false);
}

} // namespace zerlin
