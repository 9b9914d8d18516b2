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

ScheduleModel::ScheduleModel(const QList<ScheduleEntry> &entries)
    : m_entries(entries)
{
    for (int i = 0; i < entries.size(); ++i) {
        const ScheduleEntry &entry = entries.at(i);
        Timed timed;
        timed.index = i;
        timed.route = entry.route;
        timed.energised = entry.energise;
        timed.rule = entry.dayRule();
        timed.secondOfDay = entry.secondOfDay();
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

ScheduleModel::Firings ScheduleModel::lastFirings(qint64 latest) const
{
    const qint64 today = latest / kSecondsPerDay;
    const int nowOfDay = secondOfDayOf(latest);
    const int weekday = dateOfWallSecond(latest).dayOfWeek();
    Firings last;
    for (int i = 0; i < m_timed.size(); ++i) {
        const Timed &timed = m_timed.at(i);
        const qint64 back = timed.secondOfDay <= nowOfDay ? 0 : 1;
        qint64 wall = (today - back) * kSecondsPerDay + timed.secondOfDay;
        if (timed.rule == DayRule::FixedDate) {
            wall = timed.fixedWall;
            if (wall > latest)
                continue;
        } else if (timed.rule == DayRule::Weekly) {
            // The nearest ticked day, at most a week back.
            qint64 days = back;
            while (!(timed.weekdays & (1u << (weekdayBefore(weekday, days) - 1))))
                ++days;
            wall -= (days - back) * kSecondsPerDay;
        }
        std::optional<Firing> &best = last[timed.route];
        // In store order, so a later entry of the same second wins.
        if (!best || wall >= best->wall)
            best = Firing{wall, i};
    }
    return last;
}

const LocalTimeline &ScheduleModel::timeline(const QTimeZone &zone, qint64 fromUtc,
                                             qint64 toUtc) const
{
    if (!m_kept || m_kept->fromUtc > fromUtc || m_kept->toUtc < toUtc || m_kept->zone != zone) {
        // More than asked for serves the questions about the weeks to come
        // and the look-back of the state at a moment.
        const qint64 from = fromUtc - 8 * kSecondsPerDay;
        const qint64 to = toUtc + 31 * kSecondsPerDay;
        m_kept.emplace(KeptTimeline{zone, from, to, LocalTimeline(zone, from, to)});
    }
    return m_kept->timeline;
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
    const Firings last = lastFirings(latest);
    for (int route = 1; route <= kRouteCount; ++route) {
        if (!last[route])
            continue;
        const Timed &timed = m_timed.at(last[route]->timed);
        const qint64 wall = last[route]->wall;
        const qint64 due = wall > latest - lookBack + kSecondsPerDay ? timeline.dueAt(wall)
                                                                     : dueAtAlone(zone, wall);
        states[route] =
            RouteSetting{timed.energised, m_entries.at(timed.index), instantLike(t, due)};
    }
    return states;
}

void ScheduleModel::walkSwitches(const QDateTime &from, unsigned routes,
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
    const Firings last = lastFirings(start);
    for (int route = 1; route <= kRouteCount; ++route) {
        if (last[route])
            state[route] = m_timed.at(last[route]->timed).energised;
    }

    // Entries that the evaluator takes in one tick (one second, or a gap
    // the spring change skips and the second after it) act together: the
    // last of each route decides, and only a change of state is a switch.
    qint64 groupDue = 0;
    std::array<int, kRouteCount + 1> decisive{};
    unsigned touched = 0;
    const auto flush = [&]() {
        for (int route = 1; route <= kRouteCount; ++route) {
            if (!(touched & (1u << route)))
                continue;
            const Timed &timed = m_timed.at(decisive[route]);
            if (state[route] == timed.energised)
                continue;
            state[route] = timed.energised;
            const Switch change{instantLike(from, groupDue), route, timed.energised,
                                m_entries.at(timed.index).fileKey()};
            if (!sink(change))
                return false;
        }
        touched = 0;
        return true;
    };
    const auto take = [&](int i, qint64 due) {
        if (touched && due != groupDue && !flush())
            return false;
        groupDue = due;
        decisive[m_timed.at(i).route] = i;
        touched |= 1u << m_timed.at(i).route;
        return true;
    };

    for (qint64 day = start / kSecondsPerDay; day <= horizon / kSecondsPerDay; ++day) {
        const int weekday = QDate::fromJulianDay(day).dayOfWeek();
        for (const int i : m_byTime) {
            const Timed &timed = m_timed.at(i);
            const qint64 wall = day * kSecondsPerDay + timed.secondOfDay;
            if (!(routes & (1u << timed.route)) || wall <= start || wall > horizon)
                continue;
            if ((timed.rule == DayRule::Weekly && !(timed.weekdays & (1u << (weekday - 1)))) ||
                (timed.rule == DayRule::FixedDate && timed.fixedWall != wall))
                continue;
            if (!take(i, timeline.dueAt(wall)))
                return;
        }
    }
    for (const int i : m_fixedLate) {
        const Timed &timed = m_timed.at(i);
        if (timed.fixedWall > lastWall)
            break;
        if (!(routes & (1u << timed.route)) || timed.fixedWall <= horizon)
            continue;
        if (!take(i, dueAtAlone(zone, timed.fixedWall)))
            return;
    }
    if (touched)
        flush();
}

QList<ScheduleModel::Switch> ScheduleModel::nextSwitches(const QDateTime &from, int count) const
{
    QList<Switch> switches;
    if (count <= 0)
        return switches;
    switches.reserve(count);
    walkSwitches(from, kAllRoutes, [&](const Switch &change) {
        switches.append(change);
        return switches.size() < count;
    });
    return switches;
}

std::optional<ScheduleModel::Switch> ScheduleModel::nextSwitchOf(int route,
                                                                 const QDateTime &from) const
{
    std::optional<Switch> next;
    if (!isRoute(route))
        return next;
    walkSwitches(from, 1u << route, [&](const Switch &change) {
        next = change;
        return false;
    });
    return next;
}

ScheduleModel::RouteSwitches ScheduleModel::nextSwitchOfEachRoute(const QDateTime &from) const
{
    RouteSwitches next;
    unsigned found = 0;
    walkSwitches(from, kAllRoutes, [&](const Switch &change) {
        if (!next[change.route])
            next[change.route] = change;
        found |= 1u << change.route;
        return found != kAllRoutes;
    });
    return next;
}

} // namespace zerlin
