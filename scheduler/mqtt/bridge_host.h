#pragma once

#include <QJsonDocument>
#include <QString>

namespace zerlin {

// What the MQTT bridge needs from the service that drives the board. The
// service implements it; the bridge calls it on the service's thread.
class BridgeHost
{
public:
    enum class RouteState {
        Unknown, // the board has not reported it (yet)
        Off,
        On,
    };

    virtual ~BridgeHost() = default;

    // Routes are numbered 1..routeCount().
    virtual int routeCount() const = 0;
    // The operator's name for the route; empty for none.
    virtual QString routeName(int route) const = 0;
    // The relay state the board last reported.
    virtual RouteState reportedState(int route) const = 0;
    virtual bool boardAnswering() const = 0;
    // The next scheduled switch of each route, as published on <base>/next.
    virtual QJsonDocument nextSwitchesJson() const = 0;

    // Manual switches; `detail` goes into the history line ("mqtt"), whose
    // reason is "manual".
    virtual void setRoute(int route, bool on, const QString &detail) = 0;
    virtual void toggleRoute(int route, const QString &detail) = 0;
    // Energise for `seconds`, then release.
    virtual void pulseRoute(int route, int seconds, const QString &detail) = 0;
};

} // namespace zerlin
