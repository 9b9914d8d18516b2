#pragma once

#include "bridge_host.h"

#include <QObject>

namespace zerlin {

class MqttBridge;
class ScheduleService;
struct SwitchRecord;

// The running service as the MQTT bridge sees it: its routes, what the board
// reports, the next switches, and the manual switches that come from the
// broker. Wires the service's changes to the bridge.
class ServiceBridgeHost : public QObject, public BridgeHost
{
    Q_OBJECT

public:
    explicit ServiceBridgeHost(ScheduleService *service, QObject *parent = nullptr);

    // Connects the service's changes to `bridge`.
    void attach(MqttBridge *bridge);

    int routeCount() const override;
    QString routeName(int route) const override;
    RouteState reportedState(int route) const override;
    bool boardAnswering() const override;
    QJsonDocument nextSwitchesJson() const override;
    void setRoute(int route, bool on, const QString &detail) override;
    void toggleRoute(int route, const QString &detail) override;
    void pulseRoute(int route, int seconds, const QString &detail) override;

    // A history line as the bridge publishes it on <base>/event.
    static QJsonObject eventJson(const SwitchRecord &record);

private:
    bool refuseBeforeAdoption(int route) const;

    ScheduleService *m_service;
};

} // namespace zerlin
