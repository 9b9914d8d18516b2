#pragma once

#include "companion_entry.h"
#include "route_table.h"
#include "schedule_entry.h"
#include "schedule_model.h"
#include "serial_channel.h"
#include "switch_record.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace zerlin {

// One route as every client of the service sees it.
struct RouteSnapshot
{
    int route = 0;
    QString name; // empty when the route has none
    RouteState wanted = RouteState::Unknown;
    // What the board last reported; Unknown while it does not answer.
    RouteState reported = RouteState::Unknown;
    // Wanted on but held off the board until its interlock group's dead
    // time has passed.
    bool pending = false;
    bool pulsing = false;
    std::optional<QDateTime> pulseEndsAt;
    // The next switch the schedule will make: a switch held back by a pause
    // or skip is not it.
    std::optional<ScheduleModel::Switch> next;
    // The schedule does not switch the route until then.
    std::optional<QDateTime> pausedUntil;
    // The scheduled switch that will be left out; the schedule goes on after it.
    std::optional<ScheduleModel::Switch> skipped;
};

// The whole service at one moment.
struct ServiceSnapshot
{
    QString device;
    int address = 0;
    relay::SerialChannel::State link = relay::SerialChannel::State::Closed;
    bool boardAnswering = false;
    // True until the board has reported its states after an opening; every
    // switch is refused meanwhile.
    bool adopting = true;
    QString scheduleFile;
    int scheduleEntries = 0;
    QString companionFile;
    int companionEntries = 0;
    QList<RouteSnapshot> routes; // 1 to kRouteCount, in order
};

// How a client asks a route to change.
enum class SwitchAction {
    On,
    Off,
    Toggle
};

// A refused operation: nothing was switched. `reason` is a sentence for a
// person ("no route is named 'pump'", "the board has not reported its states
// yet; nothing was switched").
struct Refusal
{
    QString reason;
};

// What an accepted switch did: the routes it was asked for, as they stand
// right after it.
struct SwitchOutcome
{
    QList<RouteSnapshot> routes;
    // What was not done as asked, and why, for the client to pass on ("all
    // on" leaves the routes of interlock groups off); empty when all was.
    QString note;
};
using SwitchResult = std::variant<SwitchOutcome, Refusal>;

struct PulseOutcome
{
    RouteSnapshot route;
    QDateTime offAt;
};
using PulseResult = std::variant<PulseOutcome, Refusal>;

// A pause, skip or resume taken: the route as it stands after it.
using HoldResult = std::variant<RouteSnapshot, Refusal>;

struct HistoryQuery
{
    std::optional<int> route;
    std::optional<SwitchCause> reason;
    std::optional<QDateTime> from; // at or after
    std::optional<QDateTime> to;   // before
    std::optional<int> limit;      // the newest `limit` lines that match; all when empty
};
// Oldest first.
using HistoryResult = std::variant<QList<SwitchRecord>, Refusal>;
// A client's own form of a history answer, made from its records.
using HistoryShape = std::function<QByteArray(const QList<SwitchRecord> &records)>;
using ShapedHistoryResult = std::variant<QByteArray, Refusal>;

struct ReloadOutcome
{
    QString file;
    int entriesBefore = 0;
    int entriesAfter = 0;
};
using ReloadResult = std::variant<ReloadOutcome, Refusal>;

// The schedule as a client edits it: the entries in store order and a
// version of the two files they were read from, Note.ini and the companion
// file. An edit names the version it started from and is refused when
// either file has changed since.
struct ScheduleEntries
{
    QList<ScheduleEntry> entries;
    QString version;
    // The companion file's entries in file order.
    QList<CompanionEntry> companion;
    // What Note.ini's entries do on holidays: the service's setting.
    HolidayPolicy noteHolidays = HolidayPolicy::Run;
};

struct EditRefusal
{
    enum class Kind {
        Conflict, // the file changed since the version the edit started from
        Invalid,  // the entry breaks a rule of the schedule; nothing changed
        NotFound, // no entry has that key
        Failed,   // the file could not be written
    };
    Kind kind = Kind::Invalid;
    QString reason;
};
// The schedule after the edit, in force already.
using EditResult = std::variant<ScheduleEntries, EditRefusal>;

// The hours a route is energised by the schedule on one local day.
struct OnPeriod
{
    QDateTime from;
    QDateTime to;
};

// One local day as the schedule model sees it: from its first to its last
// instant (23 or 25 hours on a change of the clocks), each route's
// on-periods inside it.
struct DayPlan
{
    // Why an entry due on the day does not switch on it ("no sunset on this
    // day: the sun stays above its horizon").
    struct Note
    {
        QString entry;
        QString text;
    };

    QDateTime start;
    QDateTime end;
    std::array<QList<OnPeriod>, kRouteCount + 1> routes; // slot 0 unused
    // The part of the day each route's schedule is paused; the on-periods
    // above are the schedule's own, as if there were no pause.
    std::array<std::optional<OnPeriod>, kRouteCount + 1> paused;
    QList<Note> notes;
};

// The one way into the running service for every client: the control
// socket, the MQTT bridge and the web page each translate their protocol
// into these calls and the change signals into their own messages. The
// rules (a switch before the board has reported is refused, a route found by
// number or name, reported states only while the board answers, what a
// pulse is) live behind this interface once.
//
// `who` is the history's detail for a manual switch: "ctl:1000", "mqtt",
// "web:alice".
//
// Everything runs on the owner's thread. Asynchronous answers come back
// through the callback on that thread, possibly before the call returns.
class ServiceOperations : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ServiceOperations() override;

    // A route by its number ("3") or its name (case-insensitive).
    virtual std::variant<int, Refusal> findRoute(const QString &numberOrName) const = 0;

    virtual ServiceSnapshot snapshot() const = 0;
    virtual RouteSnapshot route(int route) const = 0;
    // The next `count` switches from now, in time order; the switches a
    // pause or skip holds back are left out.
    virtual QList<ScheduleModel::Switch> nextSwitches(int count) const = 0;
    // The companion file's entry named `key` in a switch, for a client to
    // tell how its time comes about; nothing for Note.ini's entries.
    virtual std::optional<CompanionEntry> companionEntry(const QString &key) const = 0;

    virtual SwitchResult switchRoutes(const QList<int> &routes, SwitchAction action,
                                      const QString &who) = 0;
    // Every route.
    virtual SwitchResult switchAll(bool energised, const QString &who) = 0;
    // On now, off after `seconds` unless something else switches the route
    // meanwhile.
    virtual PulseResult pulse(int route, int seconds, const QString &who) = 0;

    // The schedule leaves the route as it is until `until` (not past, at
    // most a year ahead), then puts it into its state for that moment; manual
    // switches go on meanwhile. A pause takes the place of a skip.
    virtual HoldResult pause(int route, const QDateTime &until, const QString &who) = 0;
    // Leaves out the route's next scheduled switch (the one `next` shows
    // now); the schedule goes on after it. Refused while paused.
    virtual HoldResult skipNext(int route, const QString &who) = 0;
    // Ends a pause, putting the route into the schedule's state for now, or
    // cancels a skip. Refused when the route has neither.
    virtual HoldResult resume(int route, const QString &who) = 0;

    // Calls `done(true)` once every route in `routes` is wanted and reported
    // in the state it is wanted in now while the board answers, or
    // `done(false)` when `timeout` runs out first. A route switched otherwise
    // meanwhile (another client, the schedule) counts only once it is back
    // in that state. With a timeout of zero the answer is given at once.
    virtual void whenConfirmed(const QList<int> &routes, std::chrono::milliseconds timeout,
                               std::function<void(bool confirmed)> done) = 0;

    // Never blocks the event loop for long: the answer may come later, and
    // holds at most the newest 1000 lines that match, whatever the limit.
    // Refused when the service keeps no history.
    virtual void queryHistory(const HistoryQuery &query,
                              std::function<void(const HistoryResult &)> done) = 0;
    // The same answer in the client's own form: `shape` turns the records
    // into it where they were read, possibly on another thread (it touches
    // nothing but the records), so that a long answer costs the event loop
    // no more than its writing.
    virtual void queryHistoryShaped(const HistoryQuery &query, HistoryShape shape,
                                    std::function<void(const ShapedHistoryResult &)> done);

    // Reads the schedule file again; a file that cannot be read, or holds
    // entries that cannot be taken in, leaves the schedule in force. The
    // answer comes later: requests that come while a reload is queued or
    // running join it and all get its outcome, and reloads run at most a few
    // times a second however many are asked for.
    virtual void reload(std::function<void(const ReloadResult &)> done) = 0;

    // Editing the schedule, for the web page: Note.ini through the same store
    // as the window (checks of the route's 99 entries, atomic save with the
    // previous file set aside), the companion file through its own; refused
    // with a conflict when either file was written by someone else since
    // `version`; the service takes the new schedule at once. An entry is
    // named by Note.ini's file key ("0301") or the companion file's name
    // ("porch-on").
    virtual ScheduleEntries scheduleEntries() const = 0;
    virtual EditResult removeEntry(const QString &key, const QString &version) = 0;
    // An entry of either kind, kept where it belongs: one Note.ini can hold (a clock time,
    // no random window, no season, the holidays as Note.ini's entries keep
    // them) in Note.ini, where the window shows it, every other in the
    // companion file, checked as its reader checks it (an entry that follows
    // the sun is refused while the service has no location). A new entry of
    // the companion file without a name is given one ("route3-1"). A
    // replaced entry that no longer belongs in its file moves to the other:
    // the file that takes it is written first, and when the second write
    // fails the first is put back, so that the edit is done whole or not at
    // all.
    virtual EditResult addEntry(const CompanionEntry &entry, const QString &version) = 0;
    virtual EditResult replaceEntry(const QString &key, const CompanionEntry &entry,
                                    const QString &version) = 0;
    // The on-periods of every route on local day `date`.
    virtual DayPlan dayPlan(const QDate &date) const = 0;

signals:
    // A route's wanted state changed; `record` is its history line.
    void switched(const zerlin::SwitchRecord &record);
    // What the board reports for a route changed (Unknown while silent).
    void reportedChanged(int route, zerlin::RouteState reported);
    // A route became pending (wanted on, held off the board by its interlock
    // group) or left it: it went on the wire or was switched off meanwhile.
    void pendingChanged(int route, bool pending);
    void linkChanged(relay::SerialChannel::State link);
    void boardAnsweringChanged(bool answering);
    // The next switch of some routes may differ: a switch, a reload, a jump
    // of the clock. Carries the next switch of each route.
    void nextChanged(const zerlin::ScheduleModel::RouteSwitches &next);
    // A route's pause or skip was taken, ended or passed; route() tells how
    // it stands.
    void holdChanged(int route);
};

} // namespace zerlin
