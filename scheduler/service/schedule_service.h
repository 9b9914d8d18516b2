#pragma once

#include "clock_jump_detector.h"
#include "coalesced_call.h"
#include "companion_file.h"
#include "companion_schedule.h"
#include "local_clock.h"
#include "max_on_tracker.h"
#include "route_switch.h"
#include "routes.h"
#include "schedule_hold_file.h"
#include "schedule_model.h"
#include "serial_channel.h"
#include "service_config.h"
#include "service_operations.h"
#include "stall_detector.h"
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
class ScheduleHolds;
class ScheduleStore;
class SwitchHistoryQuery;

// The schedule run without a window: the board opened and driven as the
// window drives it, the schedule always in force, every change of a route's
// wanted state logged and recorded in the history, the schedule file
// reloaded when it changes, and a clock that jumps or a stall of the service
// answered by putting the routes into the schedule's state for the new time.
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
    // A storm of reload requests (SIGHUPs, clients) is one reload at most
    // this often.
    static constexpr std::chrono::milliseconds kReloadSpacing{200};
    // A reload that would leave no entries of a schedule that has some waits
    // this long for the file to be written, and reads it again.
    static constexpr std::chrono::milliseconds kEmptyFileSettle{2000};
    // The evaluator catches up a tick that comes up to kMaxCatchUpSeconds + 1
    // s after the one before. Its ticks and the clock checks each come every
    // second, so a gap of more than kMaxCatchUpSeconds between two checks
    // may hide a longer one between two ticks: seconds the evaluator skipped.
    static constexpr std::chrono::milliseconds kStallThreshold{
        std::chrono::seconds(WallClockSteps::kMaxCatchUpSeconds)};
    // The longest the timer for the end of a pause waits before it looks
    // again: a pause of a year is longer than a timer can wait.
    static constexpr std::chrono::milliseconds kLongestHoldWait{std::chrono::hours(1)};

    // Takes ownership of the port.
    ScheduleService(ServiceConfig config, relay::SerialPort *port, QObject *parent = nullptr);
    ~ScheduleService() override;

    // The local clock by default; tests inject their own. Set before start().
    void setClock(Clock clock);
    // The clock the interlocks' dead times, stalls and the spacing of reloads
    // run on; steady_clock by default. Set before start().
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
    HoldResult pause(int route, const QDateTime &until, const QString &who) override;
    HoldResult skipNext(int route, const QString &who) override;
    HoldResult resume(int route, const QString &who) override;
    void whenConfirmed(const QList<int> &routes, std::chrono::milliseconds timeout,
                       std::function<void(bool confirmed)> done) override;
    void queryHistory(const HistoryQuery &query,
                      std::function<void(const HistoryResult &)> done) override;
    void queryHistoryShaped(const HistoryQuery &query, HistoryShape shape,
                            std::function<void(const ShapedHistoryResult &)> done) override;
    void reload(std::function<void(const ReloadResult &)> done) override;

    // The end of a pulse: its timer runs it, tests call it directly.
    void expirePulse(int route);
    // The queued reload: its timer runs it, tests call it directly.
    void runQueuedReload();
    // The second look at a schedule file found empty: its timer runs it,
    // tests call it directly.
    void recheckEmptyFile();
    // The checks the timers run; tests call them directly.
    void tickSchedule();
    void checkClock();
    void checkMaxOn();
    // Ends the pauses whose moment has come and forgets the skips that have
    // passed; its timer runs it, tests call it directly.
    void expireHolds();
    // The file the pauses and skips are kept in: beside the schedule, in the
    // service's state folder.
    QString holdFilePath() const;

    ScheduleEntries scheduleEntries() const override;
    EditResult removeEntry(const QString &key, const QString &version) override;
    EditResult addEntry(const CompanionEntry &entry, const QString &version) override;
    EditResult replaceEntry(const QString &key, const CompanionEntry &entry,
                            const QString &version) override;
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
    void tellPending();
    void handleReply(const relay::StatusReply &reply);
    void handleLinkState(relay::SerialChannel::State state);
    void handleBoardAnswering(bool answering);
    // Announces each route whose state as clients see it changed.
    void publishReported();
    void announceNext();
    // After a gap in the schedule's time: the routes that follow the schedule
    // go into its state for now. `what` is the log line's start, `cause`
    // goes into each history line's detail.
    void restoreAfterGap(const QString &what, const QString &cause);
    StallDetector::MonotonicClock monotonicMillis() const;
    void applyStartStates();
    void readOnTimesFromHistory();
    void checkDoubleEnergised(const relay::StatusReply &reply);
    void noteScheduleConflict(int route);
    void rebuildModel();
    // The schedule file and the companion file read into a store of their
    // own, or why they are refused (logged).
    struct ScheduleFiles
    {
        std::unique_ptr<ScheduleStore> store;
        std::shared_ptr<const CompanionSchedule> companion;
    };
    std::variant<ScheduleFiles, Refusal> readScheduleFiles() const;
    ReloadOutcome takeSchedule(ScheduleFiles fresh);
    // Reads the file and takes it unless it is refused.
    ReloadResult reloadNow();
    // A queued reload: as reloadNow(), but a file that would leave no entries
    // is read again after kEmptyFileSettle.
    void runReload(CoalescedCall<ReloadResult>::Finish finish);
    // The companion schedule when the file has no entries to give.
    std::shared_ptr<const CompanionSchedule> emptyCompanion() const;
    void endPulse(int route);
    // Pauses and skips: taken from their file at the start, written after
    // every change, announced and timed.
    void loadHolds();
    void holdsChanged(const QList<int> &routes);
    void armHoldTimer();
    // Puts a route whose pause ended into the schedule's state for now.
    void resumeSchedule(int route, const QString &detail);
    // A history line that may change nothing: the route's state as it stands.
    void recordHold(int route, SwitchCause cause, const QString &detail);
    QString momentText(const QDateTime &time) const;
    Refusal holdRefusal(HoldRefusal refusal, int route, const QDateTime &until) const;
    // Loads both files, lets `edit` change them, and saves the ones it
    // changed unless either file changed since `version`; then reloads.
    struct FileEdit
    {
        ScheduleStore &note;
        CompanionFile::Contents &companion;
    };
    using ScheduleEdit = std::function<std::optional<EditRefusal>(FileEdit &files)>;
    EditResult editSchedule(const QString &version, const ScheduleEdit &edit);
    // Why the service cannot keep the entry where it belongs; nothing when
    // it can.
    std::optional<EditRefusal> entryRefusal(const CompanionEntry &entry) const;
    HolidayPolicy noteHolidays() const;

    ServiceConfig m_config;
    Clock m_clock;
    RouteController *m_controller;
    std::unique_ptr<ScheduleStore> m_store;
    std::unique_ptr<ScheduleEvaluator> m_evaluator;
    std::unique_ptr<ScheduleModel> m_model;
    // Between the evaluator and the routes.
    std::unique_ptr<ScheduleHolds> m_holds;
    ScheduleHoldFile m_holdFile;
    QTimer m_holdTimer;
    // The companion file's entries and the holidays; shared by the model and
    // the evaluator, replaced with them.
    std::shared_ptr<const CompanionSchedule> m_companion;
    QByteArray m_seed;
    std::unique_ptr<SwitchHistoryWriter> m_history;
    SwitchHistoryQuery *m_historyQuery = nullptr; // with the history; a child
    std::function<std::chrono::steady_clock::time_point()> m_monotonic;
    ClockJumpDetector m_clockJumps;
    StallDetector m_stalls;
    CoalescedCall<ReloadResult> m_reloads;
    QTimer m_emptyFileSettle;
    CoalescedCall<ReloadResult>::Finish m_heldReload; // the reload waiting on an empty file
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
    std::array<bool, kRouteCount + 1> m_toldPending{}; // as pendingChanged() last said
};

} // namespace zerlin
