#pragma once

#include "clock_jump_detector.h"
#include "route_switch.h"
#include "routes.h"
#include "schedule_model.h"
#include "serial_channel.h"
#include "service_config.h"
#include "service_operations.h"
#include "switch_history.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace relay {
class SerialPort;
class StatusReply;
} // namespace relay

namespace zerlin {

class RouteController;
class ScheduleEvaluator;
class ScheduleStore;
class SwitchHistoryQuery;

// The schedule run without a window: the board opened and driven as the
// window drives it, the schedule always in force, every change of a route's
// wanted state logged and recorded in the history, the schedule file
// reloaded when it changes, and a clock that jumps answered by putting the
// routes into the schedule's state for the new time.
//
// Its clients (the control socket, the MQTT bridge) reach it only through
// ServiceOperations; everything runs on the owner's thread.
class ScheduleService : public ServiceOperations
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::milliseconds kClockCheckInterval{1000};

    // Takes ownership of the port.
    ScheduleService(ServiceConfig config, relay::SerialPort *port, QObject *parent = nullptr);
    ~ScheduleService() override;

    // The local clock by default; tests inject their own. Set before start().
    void setClock(Clock clock);

    // Loads the schedule and opens the device; while it cannot be opened the
    // channel tries it again about once a second.
    void start();
    // Logs the stop; the relays keep their states, the board holds them.
    void stop();

    // One line for systemd's status: port, board, entries, last switch.
    QString statusSummary() const;

    std::variant<int, Refusal> findRoute(const QString &numberOrName) const override;
    ServiceSnapshot snapshot() const override;
    RouteSnapshot route(int route) const override;
    QList<ScheduleModel::Switch> nextSwitches(int count) const override;
    SwitchResult switchRoutes(const QList<int> &routes, SwitchAction action,
                              const QString &who) override;
    SwitchResult switchAll(bool energised, const QString &who) override;
    PulseResult pulse(int route, int seconds, const QString &who) override;
    void whenConfirmed(const QList<int> &routes, std::chrono::milliseconds timeout,
                       std::function<void(bool confirmed)> done) override;
    void queryHistory(const HistoryQuery &query,
                      std::function<void(const HistoryResult &)> done) override;
    ReloadResult reload() override;

    // The end of a pulse: its timer runs it, tests call it directly.
    void expirePulse(int route);
    // The check the clock timer runs; tests call it directly.
    void checkClock();

signals:
    // Something systemd's status line tells changed.
    void statusChanged();

private:
    struct Pulse
    {
        QTimer *timer = nullptr;
        QString who;
        QDateTime endsAt;
    };

    void handleOpenFailed(const QString &reason);
    bool isPortOpen() const;
    int entryCount() const;
    // Until the board's states are adopted a switch would be overwritten by
    // them: refused instead.
    std::optional<Refusal> refusalBeforeAdoption() const;
    void setRoute(int route, bool energised, const QString &who);
    bool isConfirmed(const QList<int> &routes, const QList<RouteState> &asked) const;
    void recordSwitch(int route, bool energised, SwitchCause cause, const QString &detail);
    void handleWantedChanged(int route, bool energised, SwitchCause cause, const QString &detail);
    void handleAdopted();
    void handleReply(const relay::StatusReply &reply);
    void handleLinkState(relay::SerialChannel::State state);
    void handleBoardAnswering(bool answering);
    // Announces each route whose state as clients see it changed.
    void publishReported();
    void announceNext();
    void restoreScheduleState(const QString &why);
    void rebuildModel();
    void endPulse(int route);

    ServiceConfig m_config;
    Clock m_clock;
    RouteController *m_controller;
    std::unique_ptr<ScheduleStore> m_store;
    std::unique_ptr<ScheduleEvaluator> m_evaluator;
    std::unique_ptr<ScheduleModel> m_model;
    std::unique_ptr<SwitchHistoryWriter> m_history;
    SwitchHistoryQuery *m_historyQuery = nullptr; // with the history; a child
    ClockJumpDetector m_clockJumps;
    QTimer m_clockCheck;
    bool m_wasOpened = false;
    std::optional<SwitchRecord> m_lastSwitch;
    std::array<Pulse, kRouteCount + 1> m_pulses{};
    // What clients were last told the board reports, route r at r.
    std::array<RouteState, kRouteCount + 1> m_publishedReported{};
    std::array<bool, kRouteCount + 1> m_correctedNoted{};
    // A route switched a moment ago may still be reported in its old state by
    // the reply to a frame sent before the switch: that reply is not held
    // against the board.
    std::array<int, kRouteCount + 1> m_repliesToSkip{};
};

} // namespace zerlin
