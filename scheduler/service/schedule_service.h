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

// The schedule run without a window: the board opened and driven as the
// window drives it, the schedule always in force, every change of a route's
// wanted state logged and recorded in the history, the schedule file
// reloaded when it changes, and a clock that jumps answered by putting the
// routes into the schedule's state for the new time.
//
// The control socket and the MQTT bridge drive it through its public
// operations; everything runs on the owner's thread.
class ScheduleService : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::milliseconds kOpenRetryInterval{1000};
    static constexpr std::chrono::milliseconds kClockCheckInterval{1000};

    struct ReloadResult
    {
        bool reloaded = false;
        int entriesBefore = 0;
        int entriesAfter = 0;
        QString error; // why the file was not taken, naming it
    };

    // Takes ownership of the port.
    ScheduleService(ServiceConfig config, relay::SerialPort *port, QObject *parent = nullptr);
    ~ScheduleService() override;

    // The local clock by default; tests inject their own. Set before start().
    void setClock(Clock clock);

    // Loads the schedule and makes the first attempt to open the device;
    // while it cannot be opened it is tried again about once a second.
    void start();
    // Logs the stop; the relays keep their states, the board holds them.
    void stop();

    const ServiceConfig &config() const { return m_config; }
    const RouteController &routes() const { return *m_controller; }
    QString routeName(int route) const { return m_config.routeName(route); }
    // A route by number ("3") or by its name; 0 when there is none.
    int findRoute(const QString &numberOrName) const;

    bool isPortOpen() const;
    relay::SerialChannel::State linkState() const;
    bool isBoardAnswering() const;
    QString scheduleFile() const;
    int entryCount() const;
    const ScheduleModel &model() const { return *m_model; }
    QDateTime now() const { return m_clock(); }
    std::optional<ScheduleModel::Switch> nextSwitchOf(int route) const;
    QList<ScheduleModel::Switch> nextSwitches(int count) const;
    // The last change of a wanted state, if any since the start.
    std::optional<SwitchRecord> lastSwitch() const { return m_lastSwitch; }
    // One line for systemd's status: port, board, entries, last switch.
    QString statusSummary() const;

    // A person's or a tool's switch; `who` is the history's detail.
    void setRoute(int route, bool energised, const QString &who);
    void toggleRoute(int route, const QString &who);
    void setAllRoutes(bool energised, const QString &who);
    // On now, off after `seconds` unless something else switches the route
    // meanwhile.
    void pulseRoute(int route, int seconds, const QString &who);
    bool isPulsing(int route) const;
    // The end of a pulse: its timer runs it, tests call it directly.
    void expirePulse(int route);

    // Reads the schedule file again; a file that cannot be read, or holds
    // entries that cannot be taken in, leaves the schedule in force.
    ReloadResult reload();

    // The checks the timers run; tests call them directly.
    void retryOpen();
    void checkClock();

    // Editing the schedule and the picture of a day, as ServiceOperations
    // describes them.
    ScheduleEntries scheduleEntries() const;
    EditResult addEntry(const ScheduleEntry &entry, const QString &version);
    EditResult replaceEntry(const QString &key, const ScheduleEntry &entry, const QString &version);
    EditResult removeEntry(const QString &key, const QString &version);
    DayPlan dayPlan(const QDate &date) const;

signals:
    // A route's wanted state changed; `record` is its history line.
    void switched(const zerlin::SwitchRecord &record);
    void reportedChanged();
    void boardAnsweringChanged(bool answering);
    // The next switches may differ: a switch, a reload, a jump of the clock.
    void nextChanged();
    void statusChanged();

private:
    void tryOpen();
    void recordSwitch(int route, bool energised, SwitchReason reason, const QString &detail);
    void handleWantedChanged(int route, bool energised, SwitchCause cause, const QString &detail);
    void handleAdopted();
    void handleReply(const relay::StatusReply &reply);
    void handleLinkState(relay::SerialChannel::State state);
    void handleBoardAnswering(bool answering);
    void restoreScheduleState(const QString &why);
    void rebuildModel();
    void endPulse(int route);
    std::optional<ScheduleModel::Switch> firstSwitch(int route) const;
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
    std::unique_ptr<SwitchHistoryWriter> m_history;
    ClockJumpDetector m_clockJumps;
    QTimer m_openRetry;
    QTimer m_clockCheck;
    QString m_openError; // the last reason the device did not open, said once
    bool m_wasOpened = false;
    std::optional<SwitchRecord> m_lastSwitch;
    std::array<QTimer *, kRouteCount + 1> m_pulses{};
    std::array<bool, kRouteCount + 1> m_correctedNoted{};
    // A route switched a moment ago may still be reported in its old state by
    // the reply to a frame sent before the switch: that reply is not held
    // against the board.
    std::array<int, kRouteCount + 1> m_repliesToSkip{};
};

} // namespace zerlin
