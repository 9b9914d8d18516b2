#include "schedule_model.h"

#include "local_clock.h"

#include <QTimeZone>

#include <algorithm>

namespace zerlin {

namespace {

constexpr unsigned kAllRoutes = ((1u << kRouteCount) - 1) << 1;

// Weekday 1 (Monday) to 7 of the wall day `day`, `back` days earlier.
int weekdayBefore(int weekday, qint64 back)
{
    return int(((weekday - 1 - back) % 7 + 7) % 7) + 1;
}

// Where a wall second far from the span of a query falls.
qint64 dueAtAlone(const QTimeZone &zone, qint64 wall)
{
    return LocalTimeline::around(zone, wall).dueAt(wall);
}

} // namespace

ScheduleModel::ScheduleModel(const QList<ScheduleEntry> &entries,
                             std::shared_ptr<const CompanionSchedule> companion)
    : m_entries(entries)
    , m_companion(companion ? std::move(companion) : std::make_shared<const CompanionSchedule>())
{
    for (int i = 0; i < m_companion->entries().size(); ++i) {
        const CompanionEntry &entry = m_companion->entries().at(i);
        if (!isRoute(entry.route))
            continue;
        m_companionRoutes |= 1u << entry.route;
        if (entry.dayRule == DayRule::FixedDate)
            m_companionFixed.append(i);
    }
    for (int i = 0; i < entries.size(); ++i) {
        const ScheduleEntry &entry = entries.at(i);
        Timed timed;
        timed.index = i;
        timed.route = entry.route;
        timed.energised = entry.energise;
        timed.rule = entry.dayRule();
        timed.secondOfDay = entry.secondOfDay();
        timed.key = entry.fileKey();
        // The evaluator matches only seconds 00:00:00 to 23:59:59 of routes
        // that the board has; anything else never fires.
        if (!isRoute(entry.route) || timed.secondOfDay < 0 || timed.secondOfDay >= kSecondsPerDay)
            continue;
        if (timed.rule == DayRule::Weekly) {
            for (int day = 1; day <= 7; ++day) {
                if (entry.isOnWeekday(day))
                    timed.weekdays |= 1u << (day - 1);
            }
            if (timed.weekdays == 0)
                continue;
        } else if (timed.rule == DayRule::FixedDate) {
            const QDate date = entry.fixedDate();
            if (!date.isValid())
                continue;
            timed.fixedWall = wallSecond(date, timed.secondOfDay);
        }
        m_timed.append(timed);
    }
    for (int i = 0; i < m_timed.size(); ++i) {
        m_byTime.append(i);
        if (m_timed.at(i).rule == DayRule::FixedDate)
            m_fixedLate.append(i);
    }
    // Stable sorts keep store order within a second.
    std::stable_sort(m_byTime.begin(), m_byTime.end(), [this](int a, int b) {
        return m_timed.at(a).secondOfDay < m_timed.at(b).secondOfDay;
    });
    std::stable_sort(m_fixedLate.begin(), m_fixedLate.end(), [this](int a, int b) {
        return m_timed.at(a).fixedWall < m_timed.at(b).fixedWall;
    });
}

bool ScheduleModel::noteEntriesRunOn(qint64 day) const
{
    return m_companion->noteEntriesRunOn(QDate::fromJulianDay(day));
}

int ScheduleModel::routeOf(const Firing &firing) const
{
    return firing.companion ? m_companion->entries().at(firing.index).route
                            : m_timed.at(firing.index).route;
}

bool ScheduleModel::energisedBy(const Firing &firing) const
{
    return firing.companion ? m_companion->entries().at(firing.index).energise
                            : m_timed.at(firing.index).energised;
}

QString ScheduleModel::keyOf(const Firing &firing) const
{
    return firing.companion ? m_companion->entries().at(firing.index).id
                            : m_timed.at(firing.index).key;
}

ScheduleModel::Firings ScheduleModel::lastFirings(qint64 latest, const QTimeZone &zone) const
{
    // Holidays on which Note.ini's entries rest are passed over, as far back
    // as a long run of them could reach.
    static constexpr qint64 kMostRestingDays = 60;
    const qint64 today = latest / kSecondsPerDay;
    const int nowOfDay = secondOfDayOf(latest);
    const int weekday = dateOfWallSecond(latest).dayOfWeek();
    Firings last;
    for (int i = 0; i < m_timed.size(); ++i) {
        const Timed &timed = m_timed.at(i);
        qint64 days = timed.secondOfDay <= nowOfDay ? 0 : 1;
        qint64 wall = 0;
        if (timed.rule == DayRule::FixedDate) {
            wall = timed.fixedWall;
            if (wall > latest || !noteEntriesRunOn(wall / kSecondsPerDay))
                continue;
        } else {
            // The nearest day it is due on: a ticked weekday (at most a week
            // back) that is no resting holiday.
            const auto due = [&](qint64 back) {
                return (timed.rule == DayRule::Daily ||
                        (timed.weekdays & (1u << (weekdayBefore(weekday, back) - 1)))) &&
                       noteEntriesRunOn(today - back);
            };
            const qint64 first = days;
            while (!due(days) && days - first < 7 + kMostRestingDays)
                ++days;
            if (!due(days))
                continue;
            wall = (today - days) * kSecondsPerDay + timed.secondOfDay;
        }
        std::optional<Firing> &best = last[timed.route];
        // In store order, so a later entry of the same second wins.
        if (!best || wall >= best->wall)
            best = Firing{wall, i, false};
    }
    lastCompanionFirings(latest, zone, last);
    return last;
}

void ScheduleModel::lastCompanionFirings(qint64 latest, const QTimeZone &zone, Firings &last) const
{
    if (!m_companionRoutes)
        return;
    const qint64 today = latest / kSecondsPerDay;
    // Companion entries come after Note.ini's in a second, so they win a tie.
    const auto consider = [&](qint64 wall, int index) {
        std::optional<Firing> &best = last[m_companion->entries().at(index).route];
        if (!best || wall >= best->wall)
            best = Firing{wall, index, true};
    };
    // Today and yesterday are worked out whole, as the walks ahead want them
    // too; before that only the routes still open are asked about, entry by
    // entry: a season or the holidays may leave a route without a firing for
    // months, and the other routes' days need not be worked out for it.
    static constexpr qint64 kWholeDaysBack = 2;
    const QList<CompanionEntry> &entries = m_companion->entries();
    unsigned open = m_companionRoutes;
    for (qint64 back = 0; back <= kCompanionLookBackDays && open; ++back) {
        const qint64 day = today - back;
        const qint64 dayStart = day * kSecondsPerDay;
        const QDate date = QDate::fromJulianDay(day);
        if (back < kWholeDaysBack) {
            for (const CompanionSchedule::Firing &firing : m_companion->firingsOn(date, zone)) {
                const qint64 wall = dayStart + firing.secondOfDay;
                if (wall > latest)
                    break;
                consider(wall, firing.entry);
            }
        } else {
            // In file order, so a later entry of the same second wins, as
            // in a day's firings.
            for (int index = 0; index < entries.size(); ++index) {
                const int route = entries.at(index).route;
                if (!isRoute(route) || !(open & (1u << route)))
                    continue;
                if (const std::optional<int> second =
                        m_companion->resolve(index, date, zone).secondOfDay)
                    consider(dayStart + *second, index);
            }
        }
        // Nothing of an earlier day can be later than what a route has now.
        for (int route = 1; route <= kRouteCount; ++route) {
            if ((open & (1u << route)) && last[route] && last[route]->wall >= dayStart)
                open &= ~(1u << route);
        }
    }
    const qint64 lookedBackTo = today - kCompanionLookBackDays;
    for (const int index : m_companionFixed) {
        const QDate date = m_companion->entries().at(index).date;
        if (date.toJulianDay() >= lookedBackTo)
            continue;
        if (const std::optional<int> second = m_companion->resolve(index, date, zone).secondOfDay)
            consider(wallSecond(date, *second), index);
    }
}

const LocalTimeline &ScheduleModel::timeline(const QTimeZone &zone, qint64 fromUtc,
                                             qint64 toUtc) const
{
    if (!m_kept || m_kept->fromUtc > fromUtc || m_kept->toUtc < toUtc || m_kept->zone != zone) {
        // More than asked for serves the questions about the weeks to come
        // and the look-back of the state at a moment.
        const qint64 from = fromUtc - 8 * kSecondsPerDay;
        const qint64 to = toUtc + 31 * kSecondsPerDay;
        m_kept.emplace(KeptTimeline{zone, from, to, LocalTimeline(zone, from, to), {}});
    }
    return m_kept->timeline;
}

QDateTime ScheduleModel::momentLike(const QDateTime &like, qint64 utc) const
{
    // A walk over a full schedule's look-ahead makes a few thousand; the
    // bound keeps a service that is asked about many days small.
    static constexpr qsizetype kMostMoments = 8192;
    if (like.timeSpec() != Qt::TimeZone || !m_kept || m_kept->zone != like.timeZone())
        return instantLike(like, utc);
    QHash<qint64, QDateTime> &moments = m_kept->moments;
    const auto kept = moments.constFind(utc);
    if (kept != moments.cend())
        return *kept;
    if (moments.size() >= kMostMoments) {
        // The questions move on with the clock or the page: what lies
        // behind the walk asking now goes first.
        moments.removeIf([utc](const auto &moment) { return moment.key() < utc; });
        if (moments.size() >= kMostMoments)
            moments.clear();
    }
    return *moments.insert(utc, instantLike(like, utc));
}

ScheduleModel::RouteStates ScheduleModel::stateAt(const QDateTime &t) const
{
    RouteStates states;
    if (!t.isValid())
        return states;
    const QTimeZone zone = t.timeZone();
    const qint64 utc = t.toSecsSinceEpoch();
    const qint64 lookBack = (7 + 2) * kSecondsPerDay;
    const LocalTimeline &timeline = this->timeline(zone, utc - lookBack, utc);
    const qint64 latest = timeline.latestShownBy(utc);
    const Firings last = lastFirings(latest, zone);
    for (int route = 1; route <= kRouteCount; ++route) {
        if (!last[route])
            continue;
        const Firing &firing = *last[route];
        const qint64 wall = firing.wall;
        const qint64 due = wall > latest - lookBack + kSecondsPerDay ? timeline.dueAt(wall)
                                                                     : dueAtAlone(zone, wall);
        ScheduleEntry entry;
        if (firing.companion) {
            entry.route = route;
            entry.energise = energisedBy(firing);
        } else {
            entry = m_entries.at(m_timed.at(firing.index).index);
        }
        states[route] = RouteSetting{energisedBy(firing), entry, momentLike(t, due), keyOf(firing)};
    }
    return states;
}

void ScheduleModel::walkSwitches(const QDateTime &from, unsigned routes, const LeftOut &leftOut,
                                 const SwitchSink &sink) const
{
    if (!from.isValid())
        return;
    const QTimeZone zone = from.timeZone();
    const qint64 utc = from.toSecsSinceEpoch();
    const LocalTimeline &timeline =
        this->timeline(zone, utc - kSecondsPerDay, utc + (kLookAheadDays + 2) * kSecondsPerDay);
    const qint64 start = timeline.latestShownBy(utc);
    const qint64 horizon = start + kLookAheadDays * kSecondsPerDay;
    const qint64 lastWall = wallSecond(QDate(kLastYear, 12, 31), kSecondsPerDay - 1);

    std::array<std::optional<bool>, kRouteCount + 1> state;
    const Firings last = lastFirings(start, zone);
    for (int route = 1; route <= kRouteCount; ++route) {
        if (!last[route])
            continue;
        state[route] = energisedBy(*last[route]);
        // The route's last firing was a switch left out: it kept the state
        // it had before, the other one.
        const std::optional<qint64> &out = leftOut[size_t(route)];
        if (out && *out <= utc && dueAtAlone(zone, last[route]->wall) == *out)
            state[route] = !*state[route];
    }

    // Entries that the evaluator takes in one tick (one second, or a gap
    // the spring change skips and the second after it) act together: the
    // last of each route decides, and only a change of state is a switch.
    qint64 groupDue = 0;
    std::array<Firing, kRouteCount + 1> decisive{};
    unsigned touched = 0;
    const auto flush = [&]() {
        // A moment on the zone's clock is slow to make: one serves the tick.
        std::optional<QDateTime> at;
        for (int route = 1; route <= kRouteCount; ++route) {
            if (!(touched & (1u << route)))
                continue;
            const Firing &firing = decisive[route];
            const bool energised = energisedBy(firing);
            if (state[route] == energised || leftOut[size_t(route)] == groupDue)
                continue;
            state[route] = energised;
            if (!at)
                at = momentLike(from, groupDue);
            if (!sink(Switch{*at, route, energised, keyOf(firing)}))
                return false;
        }
        touched = 0;
        return true;
    };
    const auto take = [&](const Firing &firing, qint64 due) {
        if (touched && due != groupDue && !flush())
            return false;
        groupDue = due;
        const int route = routeOf(firing);
        decisive[route] = firing;
        touched |= 1u << route;
        return true;
    };

    for (qint64 day = start / kSecondsPerDay; day <= horizon / kSecondsPerDay; ++day) {
        const QDate date = QDate::fromJulianDay(day);
        const int weekday = date.dayOfWeek();
        const bool notesRun = noteEntriesRunOn(day);
        const QList<CompanionSchedule::Firing> &companions =
            m_companionRoutes ? m_companion->firingsOn(date, zone)
                              : QList<CompanionSchedule::Firing>{};
        qsizetype next = 0;
        // The companion entries before `second`: after Note.ini's of theirs.
        const auto takeCompanionsBefore = [&](int second) {
            for (; next < companions.size() && companions.at(next).secondOfDay < second; ++next) {
                const CompanionSchedule::Firing &firing = companions.at(next);
                const qint64 wall = day * kSecondsPerDay + firing.secondOfDay;
                const int route = m_companion->entries().at(firing.entry).route;
                if (!(routes & (1u << route)) || wall <= start || wall > horizon)
                    continue;
                if (!take(Firing{wall, firing.entry, true}, timeline.dueAt(wall)))
                    return false;
            }
            return true;
        };
        for (const int i : m_byTime) {
            const Timed &timed = m_timed.at(i);
            if (!notesRun)
                break;
            if (!takeCompanionsBefore(timed.secondOfDay))
                return;
            const qint64 wall = day * kSecondsPerDay + timed.secondOfDay;
            if (!(routes & (1u << timed.route)) || wall <= start || wall > horizon)
                continue;
            if ((timed.rule == DayRule::Weekly && !(timed.weekdays & (1u << (weekday - 1)))) ||
                (timed.rule == DayRule::FixedDate && timed.fixedWall != wall))
                continue;
            if (!take(Firing{wall, i, false}, timeline.dueAt(wall)))
                return;
        }
        if (!takeCompanionsBefore(int(kSecondsPerDay)))
            return;
    }

    // Fixed dates beyond the look-ahead, Note.ini's before the companion
    // file's within a second.
    QList<Firing> late;
    for (const int i : m_fixedLate) {
        const Timed &timed = m_timed.at(i);
        if (timed.fixedWall > lastWall)
            break;
        if ((routes & (1u << timed.route)) && timed.fixedWall > horizon &&
            noteEntriesRunOn(timed.fixedWall / kSecondsPerDay))
            late.append(Firing{timed.fixedWall, i, false});
    }
    for (const int index : m_companionFixed) {
        const CompanionEntry &entry = m_companion->entries().at(index);
        if (!(routes & (1u << entry.route)) || entry.date.toJulianDay() < horizon / kSecondsPerDay)
            continue;
        const std::optional<int> second = m_companion->resolve(index, entry.date, zone).secondOfDay;
        if (second && wallSecond(entry.date, *second) > horizon)
            late.append(Firing{wallSecond(entry.date, *second), index, true});
    }
    std::stable_sort(late.begin(), late.end(), [](const Firing &a, const Firing &b) {
        return a.wall != b.wall ? a.wall < b.wall : !a.companion && b.companion;
    });
    for (const Firing &firing : std::as_const(late)) {
        if (!take(firing, dueAtAlone(zone, firing.wall)))
            return;
    }
    if (touched)
        flush();
}

QList<ScheduleModel::Switch> ScheduleModel::nextSwitches(const QDateTime &from, int count,
                                                         const LeftOut &leftOut) const
{
    QList<Switch> switches;
    if (count <= 0)
        return switches;
    switches.reserve(count);
    walkSwitches(from, kAllRoutes, leftOut, [&](const Switch &change) {
        switches.append(change);
        return switches.size() < count;
    });
    return switches;
}

std::optional<ScheduleModel::Switch> ScheduleModel::nextSwitchOf(int route, const QDateTime &from,
                                                                 const LeftOut &leftOut) const
{
    std::optional<Switch> next;
    if (!isRoute(route))
        return next;
    walkSwitches(from, 1u << route, leftOut, [&](const Switch &change) {
        next = change;
        return false;
    });
    return next;
}

ScheduleModel::RouteSwitches ScheduleModel::nextSwitchOfEachRoute(const QDateTime &from) const
{
    RouteSwitches next;
    unsigned found = 0;
    walkSwitches(from, kAllRoutes, {}, [&](const Switch &change) {
        if (!next[change.route])
            next[change.route] = change;
        found |= 1u << change.route;
        return found != kAllRoutes;
    });
    return next;
}

} // namespace zerlin
