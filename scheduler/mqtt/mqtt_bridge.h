#pragma once

#include "command_rate_limiter.h"
#include "command_result.h"
#include "connection_flap_detector.h"
#include "ha_discovery.h"
#include "log_summary.h"
#include "mqtt_settings.h"
#include "service_operations.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QTimer;

namespace zerlin {

class MqttClient;

// Between the service and the broker. Topics under the base topic:
//   status            "online" while connected, "offline" as the last will and
//                     on a clean stop (retained)
//   board             "online" while the board answers, else "offline" (retained)
//   route/<n>/state   "ON"/"OFF" as the board reports it (retained)
//   route/<n>/pending "true" while the route is wanted on but held off the
//                     board by its interlock group, else "false" (retained)
//   route/<n>/attributes  {"pending":...} for Home Assistant (retained)
//   route/<n>/set     commands: ON, OFF, TOGGLE, or seconds for a pulse
//   route/<n>/pause   the end of the route's pause (ISO 8601), or "off" (retained)
//   route/<n>/skipped the skipped switch as JSON, or "off" (retained)
//   route/<n>/pause/set  commands: a moment to pause until, or OFF to resume
//   route/<n>/skip/set   commands: PRESS or ON to skip the next switch, OFF to resume
//   result            what became of each command, as JSON (not retained)
//   event             one JSON object per switch (not retained)
//   next              the next switch of each route as JSON (retained)
// plus Home Assistant discovery under the discovery prefix. Everything
// retained is published again after every (re)connect, so a broker that
// restarted without persistence holds it again at once.
class MqttBridge : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kCommandDetail = "mqtt";

    // Follows the service's changes; the service must outlive the bridge.
    MqttBridge(const MqttSettings &settings, ServiceOperations *service, QObject *parent = nullptr);
    ~MqttBridge() override;

    void start();
    // Publishes "offline" on the status topic and disconnects cleanly.
    void stop();

    MqttClient *client() const { return m_client; }
    const HaDiscovery &discovery() const { return m_discovery; }

    // How long to wait before answering Home Assistant's birth message, so
    // that many devices do not answer at once; random within a few seconds
    // unless a test sets it.
    void setDiscoveryDelay(std::function<std::chrono::milliseconds()> delay);

    QString topic(const QString &suffix) const;

    // A history line as it is published on <base>/event.
    static QJsonObject eventJson(const SwitchRecord &record);
    // The next switch of each route as it is published on <base>/next.
    static QJsonDocument nextJson(const ScheduleModel::RouteSwitches &next);
    // What <base>/route/<n>/pause and <base>/route/<n>/skipped carry.
    static QByteArray pausePayload(const RouteSnapshot &route);
    static QByteArray skippedPayload(const RouteSnapshot &route);

public slots:
    // The number or the names of the routes changed: discovery again,
    // removing the routes that are gone.
    void routesChanged();

private:
    void onConnected();
    void onDisconnected(const QString &reason);
    void onConnectFailed(const QString &reason);
    void onReconnectScheduled(int seconds);
    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void handleCommand(const QString &topic, const QByteArray &payload, bool retained);
    // Said once per interval and route (0: no route could be read).
    void logIgnored(int route, const QString &line);
    void publishRetained(const QString &topic, const QByteArray &payload);
    void publishState(int route, RouteState reported, bool force);
    void publishPending(int route, bool pending, bool force);
    void publishResult(const CommandResult &result);
    // A refusal of a message the service never saw (not a command, retained,
    // dropped by the rate limit).
    void publishUnheard(int route, const QString &command, const QString &reason);
    void publishBoard(bool answering, bool force);
    void publishNext(const QJsonDocument &next, bool force);
    void publishHold(const RouteSnapshot &route, bool force);
    void publishEvent(const SwitchRecord &record);
    void publishDiscovery();

    MqttSettings m_settings;
    ServiceOperations *m_service;
    MqttClient *m_client;
    HaDiscovery m_discovery;
    QTimer *m_discoveryTimer;
    std::function<std::chrono::milliseconds()> m_discoveryDelay;
    QHash<int, QByteArray> m_publishedStates;
    QHash<int, bool> m_publishedPending;
    QByteArray m_publishedBoard;
    QByteArray m_publishedNext;
    QHash<QString, QByteArray> m_publishedHolds; // by topic
    int m_discoveredRoutes = 0;
    // A failed attempt is logged when its reason differs from the last
    // one, so a broker that stays away gives one warning, not one a minute.
    QString m_lastFailure;
    bool m_announceRetry = false;
    CommandRateLimiter m_rateLimiter;
    // One refusal per route and interval for the messages the service never
    // saw, so that a flood is not echoed back to the broker.
    CommandRateLimiter m_unheardResults;
    ConnectionFlapDetector m_flaps;
    QHash<int, LogSummary> m_ignored; // commands not taken, by route
};

} // namespace zerlin
