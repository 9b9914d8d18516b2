/*
 * Lets the MQTT bridge read and command the schedule service through the BridgeHost interface.
 * Read calls expose route names, reported states and the next switch of each route as JSON.
 * Commands are dropped with a warning while the controller is still adopting the board's states.
 * attach connects the service's signals to the bridge; switch records are turned into event JSON
 * on the way.
 */
#include "service_bridge_host.h"

#include "mqtt_bridge.h"
#include "route_controller.h"
#include "schedule_service.h"
#include "service_log.h"
#include "switch_history.h"

#include <QJsonObject>

namespace zerlin {

namespace {

QString isoSeconds(const QDateTime &time)
{
    // Converting to a fixed offset equal to its own makes ISODate print that offset, such as
    // +02:00, after the seconds.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

ServiceBridgeHost::ServiceBridgeHost(ScheduleService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{}

void ServiceBridgeHost::attach(MqttBridge *bridge)
{
    // The bridge publishes only what differs from what it last published.
    connect(m_service, &ScheduleService::reportedChanged, bridge, [bridge] {
        for (int route = 1; route <= kRouteCount; ++route)
            bridge->reportedStateChanged(route);
    });
    connect(m_service, &ScheduleService::boardAnsweringChanged, bridge,
            &MqttBridge::boardAnsweringChanged);
    connect(m_service, &ScheduleService::switched, bridge,
            [bridge](const SwitchRecord &record) { bridge->switchEvent(eventJson(record)); });
    connect(m_service, &ScheduleService::nextChanged, bridge, &MqttBridge::nextChanged);
}

int ServiceBridgeHost::routeCount() const
{
    return kRouteCount;
}

QString ServiceBridgeHost::routeName(int route) const
{
    return m_service->routeName(route);
}

BridgeHost::RouteState ServiceBridgeHost::reportedState(int route) const
{
    const RouteController &routes = m_service->routes();
    // While the board is silent, every route is Unknown whatever was last reported.
    if (!routes.isBoardAnswering())
        return RouteState::Unknown;
    switch (routes.reported(route)) {
    case zerlin::RouteState::Energised:
        return RouteState::On;
    case zerlin::RouteState::Released:
        return RouteState::Off;
    case zerlin::RouteState::Unknown:
        break;
    }
    return RouteState::Unknown;
}

bool ServiceBridgeHost::boardAnswering() const
{
    return m_service->isBoardAnswering();
}

QJsonDocument ServiceBridgeHost::nextSwitchesJson() const
{
    QJsonObject routes;
    // Keys are route numbers as text, "1" to kRouteCount. A route with no switch ahead gets null
    // rather than being left out.
    for (int route = 1; route <= kRouteCount; ++route) {
        const auto next = m_service->nextSwitchOf(route);
        if (!next) {
            routes.insert(QString::number(route), QJsonValue::Null);
            continue;
        }
        routes.insert(QString::number(route),
                      QJsonObject{{QStringLiteral("time"), isoSeconds(next->at)},
                                  {QStringLiteral("state"),
                                   next->energised ? QStringLiteral("on") : QStringLiteral("off")},
                                  {QStringLiteral("entry"), next->entryKey}});
    }
    return QJsonDocument(routes);
}

bool ServiceBridgeHost::refuseBeforeAdoption(int route) const
{
    // Until the board has reported its states they are about to become the
    // wanted ones: a switch now would be recorded and then silently undone.
    if (!m_service->routes().isAdopting())
        return false;
    // The command is only logged; the sender gets no reply.
    qCWarning(lcService).noquote()
        << QStringLiteral("MQTT command for route %1 ignored: the board has not reported its "
                          "states yet")
               .arg(route);
    return true;
}

void ServiceBridgeHost::setRoute(int route, bool on, const QString &detail)
{
    if (!refuseBeforeAdoption(route))
        m_service->setRoute(route, on, detail);
}

void ServiceBridgeHost::toggleRoute(int route, const QString &detail)
{
    if (!refuseBeforeAdoption(route))
        m_service->toggleRoute(route, detail);
}

void ServiceBridgeHost::pulseRoute(int route, int seconds, const QString &detail)
{
    if (!refuseBeforeAdoption(route))
        m_service->pulseRoute(route, seconds, detail);
}

// State is on or off from the record's on flag. The reason uses reasonName, and the time is given
// with its offset.
QJsonObject ServiceBridgeHost::eventJson(const SwitchRecord &record)
{
    return QJsonObject{
        {QStringLiteral("time"), isoSeconds(record.time)},
        {QStringLiteral("route"), record.route},
        {QStringLiteral("name"), record.name},
        {QStringLiteral("state"), record.on ? QStringLiteral("on") : QStringLiteral("off")},
        {QStringLiteral("reason"), reasonName(record.reason)},
        {QStringLiteral("detail"), record.detail}};
}

} // namespace zerlin
