#pragma once

#include "companion_schedule.h"
#include "local_clock.h"
#include "routes.h"
#include "schedule_entry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <array>
#include <functional>
#include <memory>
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
// Entries of the companion file are taken in the same way: on each day at
// the second their rules give them that day, after Note.ini's entries of the
// same second, in file order. They are looked back on for up to
// kCompanionLookBackDays (a season or a holiday comes once a year), a
// fixed-date one however long ago. Note.ini's entries rest on holidays when
// the companion schedule says so.
//
// A model answers for the entries it was made from; make a new one when the
// schedule changes. It keeps the last stretch of a zone's wall clock it
// worked out and the moments on it it made (a few thousand at most), so one
// model is not to be asked from two threads at once.
class ScheduleModel
{
public:
    // The state an entry last set a route to, and when it did. `entry` is
    // the Note.ini entry, or for a companion entry one with its route and
    // state; `entryKey` names either ("0301", "porch-on").
    struct RouteSetting
    {
        bool energised = false;
        ScheduleEntry entry;
        QDateTime at;
        QString entryKey;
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
    static constexpr int kCompanionLookBackDays = 400;

    // `entries` in store order, which decides within a second.
    explicit ScheduleModel(const QList<ScheduleEntry> &entries,
                           std::shared_ptr<const CompanionSchedule> companion = {});

    // The state of each route as the schedule last set it at or before `t`.
    RouteStates stateAt(const QDateTime &t) const;

    // Per route, the moment (seconds since the epoch) of one switch the
    // schedule is not to make, as a skip asks: the route keeps its state
    // through that second, and the entries after it switch it or not from
    // that state.
    using LeftOut = std::array<std::optional<qint64>, kRouteCount + 1>;

    // The next `count` switches after `from`, in time order (routes
    // ascending within a second). An entry that would set its route to the
    // state it has by then is no switch.
    QList<Switch> nextSwitches(const QDateTime &from, int count, const LeftOut &leftOut = {}) const;
    // The next switch of `route` after `from`, if any comes within the look-ahead.
    std::optional<Switch> nextSwitchOf(int route, const QDateTime &from,
                                       const LeftOut &leftOut = {}) const;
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
        QString key;           // the file key, made once: a walk names thousands
    };
    // A firing of a Note.ini entry (into m_timed) or of a companion entry
    // (into the companion schedule's entries).
    struct Firing
    {
        qint64 wall = 0;
        int index = 0;
        bool companion = false;
    };
    using Firings = std::array<std::optional<Firing>, kRouteCount + 1>;
    // Takes one switch of a walk; false ends the walk.
    using SwitchSink = std::function<bool(const Switch &)>;

    // The last firing of each route at or before wall second `latest`.
    Firings lastFirings(qint64 latest, const QTimeZone &zone) const;
    void lastCompanionFirings(qint64 latest, const QTimeZone &zone, Firings &last) const;
    bool noteEntriesRunOn(qint64 day) const;
    int routeOf(const Firing &firing) const;
    bool energisedBy(const Firing &firing) const;
    QString keyOf(const Firing &firing) const;
    // The zone's wall clock from `fromUtc` to `toUtc` at least. The last one
    // made is kept: a service asks about one moment after the other.
    const LocalTimeline &timeline(const QTimeZone &zone, qint64 fromUtc, qint64 toUtc) const;
    // `utc` on the clock of `like`. Moments on a zone's clock made for one
    // walk are kept for the next: they are slow to make, and the walks of a
    // service or of a page stepping through the days overlap.
    QDateTime momentLike(const QDateTime &like, qint64 utc) const;
    // Walks the switches after `from` of the routes in `routes` (bit r set:
    // route r) in time order, until `sink` ends it or the look-ahead does.
    void walkSwitches(const QDateTime &from, unsigned routes, const LeftOut &leftOut,
                      const SwitchSink &sink) const;

    QList<ScheduleEntry> m_entries;
    QList<Timed> m_timed;   // store order
    QList<int> m_byTime;    // into m_timed: second of day, then store order
    QList<int> m_fixedLate; // into m_timed: fixed dates by wall second, then store order
    std::shared_ptr<const CompanionSchedule> m_companion; // never null
    QList<int> m_companionFixed;                          // companion entries with a fixed date
    unsigned m_companionRoutes = 0; // bit r set: route r has a companion entry

    struct KeptTimeline
    {
        QTimeZone zone;
        qint64 fromUtc;
        qint64 toUtc;
        LocalTimeline timeline;
        QHash<qint64, QDateTime> moments; // by UTC second, in `zone`
    };
    mutable std::optional<KeptTimeline> m_kept;
};

} // namespace zerlin
