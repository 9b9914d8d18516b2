#pragma once

#include "local_clock.h"
#include "routes.h"
#include "schedule_entry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <array>
#include <functional>
#include <optional>

namespace zerlin {

// What a schedule does over time, worked out without running it: the state
// each route was last set to at a moment, and the switches that come next.
// For a service that starts after a power cut, a tool that shows what
// happens next, or a bridge that announces when a route will switch.
//
// The answers are those of the schedule evaluator running without a gap on
// a clock in the zone of the date-time asked about: the entries of one
// second act in store order, the last one of a route wins; a second the
// spring change skips is taken at the first second after the gap, a second
// the autumn change repeats only the first time. Daily and weekly entries
// are looked back on for at most 7 days; a fixed-date entry counts once its
// second has passed, however long ago. Entries whose route, time or day
// rule can never match are passed over, as the evaluator passes them over.
//
// A model answers for the entries it was made from; make a new one when the
// schedule changes. It keeps the last stretch of a zone's wall clock it
// worked out, so one model is not to be asked from two threads at once.
class ScheduleModel
{
public:
    // The state an entry last set a route to, and when it did.
    struct RouteSetting
    {
        bool energised = false;
        ScheduleEntry entry;
        QDateTime at;
    };
    // Indexed by route, 1 to kRouteCount; empty where no entry has fired yet.
    using RouteStates = std::array<std::optional<RouteSetting>, kRouteCount + 1>;

    // A change of a route's state, made by the entry with file key entryKey.
    struct Switch
    {
        QDateTime at;
        int route = 0;
        bool energised = false;
        QString entryKey;

        friend bool operator==(const Switch &, const Switch &) = default;
    };
    using RouteSwitches = std::array<std::optional<Switch>, kRouteCount + 1>;

    // Daily and weekly entries are looked ahead for this many days; fixed
    // dates up to the end of kLastYear.
    static constexpr int kLookAheadDays = 8;
    static constexpr int kLastYear = 2099;

    // `entries` in store order, which decides within a second.
    explicit ScheduleModel(const QList<ScheduleEntry> &entries);

    // The state of each route as the schedule last set it at or before `t`.
    RouteStates stateAt(const QDateTime &t) const;

    // The next `count` switches after `from`, in time order (routes
    // ascending within a second). An entry that would set its route to the
    // state it has by then is no switch.
    QList<Switch> nextSwitches(const QDateTime &from, int count) const;
    // The next switch of `route` after `from`, if any comes within the look-ahead.
    std::optional<Switch> nextSwitchOf(int route, const QDateTime &from) const;
    // The next switch of every route after `from`.
    RouteSwitches nextSwitchOfEachRoute(const QDateTime &from) const;

private:
    // An entry as the model reads it: the day rule folded into numbers.
    struct Timed
    {
        int index = 0; // in store order
        int route = 0;
        bool energised = false;
        DayRule rule = DayRule::Daily;
        int secondOfDay = 0;
        unsigned weekdays = 0; // bit d - 1 set: due on weekday d (1 Monday)
        qint64 fixedWall = 0;  // the wall second of a fixed-date entry
    };
    struct Firing
    {
        qint64 wall = 0;
        int timed = 0; // into m_timed
    };
    using Firings = std::array<std::optional<Firing>, kRouteCount + 1>;
    // Takes one switch of a walk; false ends the walk.
    using SwitchSink = std::function<bool(const Switch &)>;

    // The last firing of each route at or before wall second `latest`.
    Firings lastFirings(qint64 latest) const;
    // The zone's wall clock from `fromUtc` to `toUtc` at least. The last one
    // made is kept: a service asks about one moment after the other.
    const LocalTimeline &timeline(const QTimeZone &zone, qint64 fromUtc, qint64 toUtc) const;
    // Walks the switches after `from` of the routes in `routes` (bit r set:
    // route r) in time order, until `sink` ends it or the look-ahead does.
    void walkSwitches(const QDateTime &from, unsigned routes, const SwitchSink &sink) const;

    QList<ScheduleEntry> m_entries;
    QList<Timed> m_timed;   // store order
    QList<int> m_byTime;    // into m_timed: second of day, then store order
    QList<int> m_fixedLate; // into m_timed: fixed dates by wall second, then store order

    struct KeptTimeline
    {
        QTimeZone zone;
        qint64 fromUtc;
        qint64 toUtc;
        LocalTimeline timeline;
    };
    mutable std::optional<KeptTimeline> m_kept;
};

} // namespace zerlin
