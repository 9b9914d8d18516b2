/*
 * Connects the relay service to an MQTT broker. It publishes retained route states, pending flags,
 * holds, next switches and board link, and publishes switch events and command results as
 * non-retained messages. It also turns messages on route/+/set, route/+/pause/set and
 * route/+/skip/set into calls on the service. MqttClient's signals drive the connection handlers.
 * onConnected announces online and republishes everything with force; the failure and retry
 * handlers decide how loudly to log. Service signals feed the publish methods, each of which
 * remembers the last payload the client accepted so that only differences go out. Discovery
 * configs from HaDiscovery go out on connect and, after a random delay, whenever Home Assistant's
 * status topic says online.
 */
#include "mqtt_bridge.h"

#include "mqtt_client.h"
#include "mqtt_log.h"
#include "route_command.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>

namespace zerlin {

namespace {

MqttClient::Options clientOptions(const MqttSettings &settings)
{
    // The will makes the broker put a retained "offline" on <base>/status if the connection drops
    // without a clean disconnect. That is the same topic onConnected sets to "online" and every
    // discovery availability list watches.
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

// Nothing for a state the board has not reported: the retained one stays.
QByteArray statePayload(RouteState state)
{
    // An empty payload makes publishState return early, so Unknown never overwrites a retained ON
    // or OFF.
    switch (state) {
    case RouteState::Energised:
        return "ON";
    case RouteState::Released:
        return "OFF";
    case RouteState::Unknown:
        break;
    }
    return {};
}

// The route as the door left it, or its refusal.
std::variant<RouteSnapshot, Refusal> routeAfter(const SwitchResult &result, int route)
{
    // Picks this route's snapshot from the switch outcome. If the route is not among them, a
    // default-constructed snapshot is returned, and handleCommand then reads its pending flag.
    if (const Refusal *refused = std::get_if<Refusal>(&result))
        return *refused;
    for (const RouteSnapshot &snapshot : std::get<SwitchOutcome>(result).routes) {
        if (snapshot.route == route)
            return snapshot;
    }
    return RouteSnapshot{};
}

// A pulse outcome carries a single route, so the route argument is unused. The overload only lets
// handleCommand call routeAfter the same way for both kinds of result.
std::variant<RouteSnapshot, Refusal> routeAfter(const PulseResult &result, int)
{
    if (const Refusal *refused = std::get_if<Refusal>(&result))
        return *refused;
    return std::get<PulseOutcome>(result).route;
}

// Text for log lines only, e.g. "pulse of 5 s" or "pause until" with an ISO time.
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
    case RouteCommand::Action::Pause:
        return QStringLiteral("pause until %1").arg(isoSeconds(command.until));
    case RouteCommand::Action::Skip:
        return QStringLiteral("skip");
    case RouteCommand::Action::Resume:
        return QStringLiteral("resume");
    }
    return {};
}

} // namespace

// The default discovery delay is drawn anew at each start of the timer, between 500 ms and just
// under 3000 ms; setDiscoveryDelay can replace it.
MqttBridge::MqttBridge(const MqttSettings &settings, ServiceOperations *service, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_service(service)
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
    // The timer is single-shot and start() restarts a running timer, so several "online" births
    // within the delay lead to a single publishDiscovery.
    m_discoveryTimer->setSingleShot(true);
    connect(m_discoveryTimer, &QTimer::timeout, this, &MqttBridge::publishDiscovery);
    // Every LogSummary::kInterval, each route's summary hands over its gathered lines, which are
    // logged as warnings. The timer is parented to the bridge, so it lives and dies with it.
    auto *summaryTimer = new QTimer(this);
    summaryTimer->setInterval(LogSummary::kInterval);
    connect(summaryTimer, &QTimer::timeout, this, [this] {
        for (LogSummary &summary : m_ignored) {
            for (const QString &said : summary.flush())
                qCWarning(lcMqtt).noquote() << said;
        }
    });
    summaryTimer->start();

    // Only what differs from what was last published goes out.
    connect(m_service, &ServiceOperations::reportedChanged, this,
            [this](int route, RouteState reported) { publishState(route, reported, false); });
    connect(m_service, &ServiceOperations::boardAnsweringChanged, this,
            [this](bool answering) { publishBoard(answering, false); });
    connect(
        m_service, &ServiceOperations::nextChanged, this,
        [this](const ScheduleModel::RouteSwitches &next) { publishNext(nextJson(next), false); });
    connect(m_service, &ServiceOperations::switched, this, &MqttBridge::publishEvent);
    connect(m_service, &ServiceOperations::pendingChanged, this,
            [this](int route, bool pending) { publishPending(route, pending, false); });
    // holdChanged carries only the route number, so the current snapshot is fetched from the
    // service to build both hold payloads.
    connect(m_service, &ServiceOperations::holdChanged, this,
            [this](int route) { publishHold(m_service->route(route), false); });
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

// The discovery timer is stopped first so that a pending publish cannot fire during shutdown. The
// offline status is sent only while connected.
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

// Order matters here. Status goes online first; the subscriptions and an immediate discovery
// follow, which is why onMessage ignores a retained Home Assistant "online". Every value is then
// force-published, so the retained values on the broker match the service even if they changed
// while it was disconnected. Clearing m_lastFailure makes the next connect failure count as new.
void MqttBridge::onConnected()
{
    qCInfo(lcMqtt).noquote() << "connected to broker" << m_settings.brokerName();
    m_flaps.connected(std::chrono::steady_clock::now());
    m_lastFailure.clear();
    publishRetained(topic(QStringLiteral("status")), HaDiscovery::kOnline);
    m_client->subscribe(topic(QStringLiteral("route/+/set")), m_settings.qos);
    m_client->subscribe(topic(QStringLiteral("route/+/pause/set")), m_settings.qos);
    m_client->subscribe(topic(QStringLiteral("route/+/skip/set")), m_settings.qos);
    if (m_settings.discoveryEnabled()) {
        m_client->subscribe(m_settings.discoveryPrefix + QStringLiteral("/status"), m_settings.qos);
        publishDiscovery();
    }
    const ServiceSnapshot snapshot = m_service->snapshot();
    publishBoard(snapshot.boardAnswering, true);
    // next is indexed by route number. The bounds check skips routes that do not fit, and nextJson
    // never reads slot 0.
    ScheduleModel::RouteSwitches next;
    for (const RouteSnapshot &route : snapshot.routes) {
        publishState(route.route, route.reported, true);
        publishPending(route.route, route.pending, true);
        publishHold(route, true);
        if (route.route >= 0 && route.route < int(next.size()))
            next[size_t(route.route)] = route.next;
    }
    publishNext(nextJson(next), true);
}

void MqttBridge::onDisconnected(const QString &reason)
{
    m_discoveryTimer->stop();
    qCWarning(lcMqtt).noquote() << "lost broker" << m_settings.brokerName() << "-" << reason;
    // lost() reports a pattern of drops right after connecting; when it does, a second client with
    // the same client id is named as the likely cause.
    if (m_flaps.lost(std::chrono::steady_clock::now()))
        qCWarning(lcMqtt).noquote()
            << QStringLiteral("another client with the same client id \"%1\" is connected to "
                              "%2: the broker drops one of the two whenever the other connects "
                              "(%3 times within %4 s, right after connecting); give each "
                              "service its own [mqtt] client_id")
                   .arg(m_settings.clientId, m_settings.brokerName())
                   .arg(ConnectionFlapDetector::kDrops)
                   .arg(ConnectionFlapDetector::kWindow.count());
    // Keeping the loss reason means a following connect failure with the same reason is logged
    // only at debug. m_announceRetry makes the first retry after a loss an info line.
    m_lastFailure = reason;
    m_announceRetry = true;
}

void MqttBridge::onConnectFailed(const QString &reason)
{
    // Only a reason that differs from the previous one is a warning. For example, three "host
    // unreachable" failures in a row give one warning and two debug lines.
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
    // The Home Assistant status topic is handled here and never reaches the command parser. Every
    // other message passes on with its retained flag for parseRouteCommand to judge.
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
    // Each route's summary is created on first use. add() returns the lines to print now, and the
    // summary timer flushes the rest later; route 0 gathers what names no route.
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
    // sent is a printable excerpt of the trimmed payload, echoed back in every result for this
    // message.
    const QString sent = printableExcerpt(payload.trimmed());
    if (parse.outcome != RouteCommandParse::Outcome::Command) {
        // What names no route, or says nothing a route could do, is summed
        // up apart from the routes'.
        logIgnored(parse.outcome == RouteCommandParse::Outcome::Invalid ? 0 : parse.command.route,
                   parse.reason);
        // publishUnheard drops route 0, so an invalid message yields a log line but no result.
        publishUnheard(parse.command.route, sent, parse.reason);
        return;
    }
    const RouteCommand &command = parse.command;
    // The limit is kept per route, so a busy route does not hold back the others.
    if (!m_rateLimiter.allow(command.route, std::chrono::steady_clock::now())) {
        logIgnored(command.route,
                   QStringLiteral("route %1 %2 from MQTT dropped: at most one switch per %3 ms")
                       .arg(command.route)
                       .arg(actionText(command))
                       .arg(CommandRateLimiter::kInterval.count()));
        publishUnheard(command.route, sent,
                       QStringLiteral("dropped: at most one switch of a route per %1 ms")
                           .arg(CommandRateLimiter::kInterval.count()));
        return;
    }
    qCInfo(lcMqtt).noquote() << "route" << command.route << actionText(command) << "from MQTT";
    const QString detail = QLatin1String(kCommandDetail);
    std::variant<RouteSnapshot, Refusal> after;
    switch (command.action) {
    case RouteCommand::Action::On:
        after = routeAfter(m_service->switchRoutes({command.route}, SwitchAction::On, detail),
                           command.route);
        break;
    case RouteCommand::Action::Off:
        after = routeAfter(m_service->switchRoutes({command.route}, SwitchAction::Off, detail),
                           command.route);
        break;
    case RouteCommand::Action::Toggle:
        after = routeAfter(m_service->switchRoutes({command.route}, SwitchAction::Toggle, detail),
                           command.route);
        break;
    case RouteCommand::Action::Pulse:
        after = routeAfter(m_service->pulse(command.route, command.seconds, detail), command.route);
        break;
    case RouteCommand::Action::Pause:
        // pause, skipNext and resume already return a snapshot or a refusal, so they need no
        // routeAfter.
        after = m_service->pause(command.route, command.until, detail);
        break;
    case RouteCommand::Action::Skip:
        after = m_service->skipNext(command.route, detail);
        break;
    case RouteCommand::Action::Resume:
        after = m_service->resume(command.route, detail);
        break;
    }
    // A command counts as accepted unless it is refused or the route is left pending.
    CommandResult result{CommandResult::Outcome::Accepted, command.route, sent, {}};
    if (const Refusal *refused = std::get_if<Refusal>(&after)) {
        logIgnored(command.route, QStringLiteral("MQTT command for route %1 ignored: %2")
                                      .arg(command.route)
                                      .arg(refused->reason));
        result.outcome = CommandResult::Outcome::Refused;
        result.reason = refused->reason;
    } else if (std::get<RouteSnapshot>(after).pending) {
        result.outcome = CommandResult::Outcome::Pending;
        result.reason = QStringLiteral("on once the other routes of its interlock group are "
                                       "reported released and the dead time has passed");
    }
    publishResult(result);
}

// Retained at the configured QoS; in this file only the online status goes through it.
void MqttBridge::publishRetained(const QString &topic, const QByteArray &payload)
{
    m_client->publish(topic, payload, true, m_settings.qos);
}

void MqttBridge::publishState(int route, RouteState reported, bool force)
{
    // For example, Energised gives "ON". If "ON" was the last accepted payload for that route and
    // force is false, nothing is sent; a publish that fails is not recorded, so the next call
    // tries again.
    const QByteArray payload = statePayload(reported);
    if (payload.isEmpty() || (!force && m_publishedStates.value(route) == payload))
        return;
    if (m_client->publish(topic(QStringLiteral("route/%1/state").arg(route)), payload, true,
                          m_settings.qos))
        m_publishedStates.insert(route, payload);
}

void MqttBridge::publishPending(int route, bool pending, bool force)
{
    const auto published = m_publishedPending.constFind(route);
    if (!force && published != m_publishedPending.cend() && *published == pending)
        return;
    const QByteArray word = pending ? "true" : "false";
    // The attributes JSON, e.g. {"pending":true}, goes to the switch's json_attributes_topic. The
    // flag is recorded only when both the plain word and the attributes were accepted.
    const QByteArray attributes = QJsonDocument(QJsonObject{{QStringLiteral("pending"), pending}})
                                      .toJson(QJsonDocument::Compact);
    const bool sent = m_client->publish(topic(QStringLiteral("route/%1/pending").arg(route)), word,
                                        true, m_settings.qos);
    if (m_client->publish(topic(QStringLiteral("route/%1/attributes").arg(route)), attributes, true,
                          m_settings.qos) &&
        sent)
        m_publishedPending.insert(route, pending);
}

void MqttBridge::publishResult(const CommandResult &result)
{
    // Not retained: each result is a one-off event and should not replay to new subscribers.
    m_client->publish(topic(QStringLiteral("result")),
                      QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact), false,
                      m_settings.qos);
}

void MqttBridge::publishUnheard(int route, const QString &command, const QString &reason)
{
    // Route 0 has no entity to report on. m_unheardResults limits per route how often results for
    // ignored messages go out.
    if (route == 0 || !m_unheardResults.allow(route, std::chrono::steady_clock::now()))
        return;
    publishResult({CommandResult::Outcome::Refused, route, command, reason});
}

void MqttBridge::publishBoard(bool answering, bool force)
{
    const QByteArray payload = answering ? HaDiscovery::kOnline : HaDiscovery::kOffline;
    if (!force && m_publishedBoard == payload)
        return;
    if (m_client->publish(topic(QStringLiteral("board")), payload, true, m_settings.qos))
        m_publishedBoard = payload;
}

void MqttBridge::publishNext(const QJsonDocument &next, bool force)
{
    const QByteArray payload = next.toJson(QJsonDocument::Compact);
    if (!force && m_publishedNext == payload)
        return;
    if (m_client->publish(topic(QStringLiteral("next")), payload, true, m_settings.qos))
        m_publishedNext = payload;
}

void MqttBridge::publishHold(const RouteSnapshot &route, bool force)
{
    // Routes are numbered from 1; anything lower has no hold topics.
    if (route.route < 1)
        return;
    const QList<std::pair<QString, QByteArray>> holds{
        {topic(QStringLiteral("route/%1/pause").arg(route.route)), pausePayload(route)},
        {topic(QStringLiteral("route/%1/skipped").arg(route.route)), skippedPayload(route)}};
    // The memo is keyed by full topic, so the pause and skipped payloads are compared and recorded
    // separately.
    for (const auto &[holdTopic, payload] : holds) {
        if (!force && m_publishedHolds.value(holdTopic) == payload)
            continue;
        if (m_client->publish(holdTopic, payload, true, m_settings.qos))
            m_publishedHolds.insert(holdTopic, payload);
    }
}

QByteArray MqttBridge::pausePayload(const RouteSnapshot &route)
{
    // Either an ISO time with seconds or "off", which the "paused until" sensor's template turns
    // into unknown.
    return route.pausedUntil ? isoSeconds(*route.pausedUntil).toLatin1() : QByteArray("off");
}

QByteArray MqttBridge::skippedPayload(const RouteSnapshot &route)
{
    if (!route.skipped)
        return "off";
    return QJsonDocument(QJsonObject{{QStringLiteral("time"), isoSeconds(route.skipped->at)},
                                     {QStringLiteral("state"), stateWord(route.skipped->energised)},
                                     {QStringLiteral("entry"), route.skipped->entryKey}})
        .toJson(QJsonDocument::Compact);
}

void MqttBridge::publishEvent(const SwitchRecord &record)
{
    // Switch events are not retained, for the same reason as the command results.
    m_client->publish(topic(QStringLiteral("event")),
                      QJsonDocument(eventJson(record)).toJson(QJsonDocument::Compact), false,
                      m_settings.qos);
}

QJsonObject MqttBridge::eventJson(const SwitchRecord &record)
{
    return QJsonObject{{QStringLiteral("time"), isoSeconds(record.time)},
                       {QStringLiteral("route"), record.route},
                       {QStringLiteral("name"), record.name},
                       {QStringLiteral("state"), stateWord(record.on)},
                       {QStringLiteral("reason"), causeName(record.reason)},
                       {QStringLiteral("detail"), record.detail}};
}

QJsonDocument MqttBridge::nextJson(const ScheduleModel::RouteSwitches &next)
{
    QJsonObject routes;
    // Slot 0 is skipped, so a vector of size N gives keys "1" to "N-1"; a route with no next
    // switch maps to null.
    for (int route = 1; route < int(next.size()); ++route) {
        const std::optional<ScheduleModel::Switch> &item = next[size_t(route)];
        routes.insert(
            QString::number(route),
            item ? QJsonValue(QJsonObject{{QStringLiteral("time"), isoSeconds(item->at)},
                                          {QStringLiteral("state"), stateWord(item->energised)},
                                          {QStringLiteral("entry"), item->entryKey}})
                 : QJsonValue(QJsonValue::Null));
    }
    return QJsonDocument(routes);
}

void MqttBridge::publishDiscovery()
{
    // Without a connection nothing is sent, and m_discoveredRoutes stays as it was.
    if (!m_settings.discoveryEnabled() || !m_client->isConnected())
        return;
    QStringList names;
    for (const RouteSnapshot &route : m_service->snapshot().routes)
        names.append(route.name);
    bool all = true;
    // publish is called before the && so that a failure does not skip the remaining messages. The
    // route count is recorded only when every publish was accepted, so a failed round repeats its
    // removals against the old count next time.
    for (const HaDiscovery::Message &message :
         m_discovery.messages(names, m_discoveredRoutes) +
             m_discovery.holdMessages(names, m_discoveredRoutes))
        all = m_client->publish(message.topic, message.payload, true, m_settings.qos) && all;
    if (all)
        m_discoveredRoutes = int(names.size());
}

void MqttBridge::routesChanged()
{
    // The discovery configs may change with the routes' names or number. The states and pending
    // flags are then sent unforced, so only new routes or changed values go out.
    publishDiscovery();
    for (const RouteSnapshot &route : m_service->snapshot().routes) {
        publishState(route.route, route.reported, false);
        publishPending(route.route, route.pending, false);
    }
}

} // namespace zerlin
