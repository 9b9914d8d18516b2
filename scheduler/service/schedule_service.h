#pragma once

#include "clock_jump_detector.h"
#include "companion_schedule.h"
#include "max_on_tracker.h"
#include "route_switch.h"
#include "routes.h"
#include "schedule_model.h"
#include "serial_channel.h"
#include "service_config.h"
#include "service_operations.h"
#include "switch_history.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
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
    static constexpr std::chrono::milliseconds kMaxOnCheckInterval{1000};

    // Takes ownership of the port.
    ScheduleService(ServiceConfig config, relay::SerialPort *port, QObject *parent = nullptr);
    ~ScheduleService() override;

    // The local clock by default; tests inject their own. Set before start().
    void setClock(Clock clock);
    // The clock the interlocks' dead times run on; steady_clock by default.
    void setMonotonicClock(std::function<std::chrono::steady_clock::time_point()> clock);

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
    std::optional<CompanionEntry> companionEntry(const QString &key) const override;
    // Two routes of one interlock group asked on together are refused.
    SwitchResult switchRoutes(const QList<int> &routes, SwitchAction action,
                              const QString &who) override;
    // All on leaves the routes of interlock groups off, and the outcome's
    // note names them.
    SwitchResult switchAll(bool energised, const QString &who) override;
    PulseResult pulse(int route, int seconds, const QString &who) override;
    void whenConfirmed(const QList<int> &routes, std::chrono::milliseconds timeout,
                       std::function<void(bool confirmed)> done) override;
    void queryHistory(const HistoryQuery &query,
                      std::function<void(const HistoryResult &)> done) override;
    ReloadResult reload() override;

    // The end of a pulse: its timer runs it, tests call it directly.
    void expirePulse(int route);
    // The checks the timers run; tests call them directly.
    void tickSchedule();
    void checkClock();
    void checkMaxOn();

    ScheduleEntries scheduleEntries() const override;
    EditResult addEntry(const ScheduleEntry &entry, const QString &version) override;
    EditResult replaceEntry(const QString &key, const ScheduleEntry &entry,
                            const QString &version) override;
    EditResult removeEntry(const QString &key, const QString &version) override;
    DayPlan dayPlan(const QDate &date) const override;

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
    // Two routes of one interlock group among those going on.
    std::optional<Refusal> interlockConflict(const QList<int> &goingOn) const;
    void setRoute(int route, bool energised, const QString &who);
    bool isConfirmed(const QList<int> &routes, const QList<RouteState> &asked) const;
    void recordSwitch(int route, bool energised, SwitchCause cause, const QString &detail);
    void handleWantedChanged(int route, bool energised, SwitchCause cause, const QString &detail);
    void handleAdopted();
    void handlePendingChanged();
    void handleReply(const relay::StatusReply &reply);
    void handleLinkState(relay::SerialChannel::State state);
    void handleBoardAnswering(bool answering);
    // Announces each route whose state as clients see it changed.
    void publishReported();
    void announceNext();
    void restoreScheduleState(const QString &why);
    void applyStartStates();
    void readOnTimesFromHistory();
    void checkDoubleEnergised(const relay::StatusReply &reply);
    void noteScheduleConflict(int route);
    void rebuildModel();
    // The companion schedule when the file has no entries to give.
    std::shared_ptr<const CompanionSchedule> emptyCompanion() const;
    void endPulse(int route);
    // Loads the file into a store of its own, lets `edit` change it, and
    // saves it unless the file changed since `version`; then reloads.
    using StoreEdit = std::function<std::optional<EditRefusal>(ScheduleStore &store)>;
    EditResult editSchedule(const QString &version, const StoreEdit &edit);

    ServiceConfig m_config;
    Clock m_clock;
    RouteController *m_controller;
    std::unique_ptr<ScheduleStore> m_store;
    std::unique_ptr<ScheduleEvaluator> m_evaluator;
    std::unique_ptr<ScheduleModel> m_model;
    // The companion file's entries and the holidays; shared by the model and
    // the evaluator, replaced with them.
    std::shared_ptr<const CompanionSchedule> m_companion;
    QByteArray m_seed;
    std::unique_ptr<SwitchHistoryWriter> m_history;
    SwitchHistoryQuery *m_historyQuery = nullptr; // with the history; a child
    ClockJumpDetector m_clockJumps;
    QTimer m_clockCheck;
    QTimer m_maxOnCheck;
    MaxOnTracker m_maxOn;
    // Since when the history has each route on, read at the start: a route
    // that is still on keeps its on-time across a restart.
    std::array<std::optional<QDateTime>, kRouteCount + 1> m_onSinceAtStart{};
    bool m_started = false; // the start states have been applied
    // The second each route was last switched on by the schedule, and the
    // groups whose conflict in a second was logged.
    std::array<QDateTime, kRouteCount + 1> m_scheduledOnAt{};
    QHash<QString, QDateTime> m_conflictNoted;
    QSet<QString> m_doubleNoted; // groups the board reports two energised of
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
    // The routes held back by their interlock groups, route r at r.
    std::array<bool, kRouteCount + 1> m_wasPending{};
};

} // namespace zerlin
