#pragma once

// Runs the schedule evaluator against a simulated clock whose ticks come
// late as on a loaded machine, and finds out which seconds it evaluated.
//
// Each tick comes when the evaluator armed its timer for (just after the
// next second boundary) plus a random lateness. Every second of the run has
// one entry due: on route (second mod 16) + 1, energising or releasing by
// turns, under a day rule (daily, weekly, fixed date) that holds on that
// second's own date. The route table is cleared before each tick, so after
// the tick the routes show exactly which seconds fired: a tick is late by
// at most a few seconds, far fewer than 16, so no two seconds of one tick
// share a route. The store holds at most 99 entries per route, so it is
// refilled with the entries of the next 1,584 seconds as the run goes on.
//
// Used by a unit test (an hour) and by a benchmark program (a day).

#include "route_table.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"
#include "table_route_switch.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>

struct JitterModel
{
    // Most ticks are late by 0 to `usualMs`; a share of them by up to
    // `lateMs`, a smaller share by up to `veryLateMs`.
    int usualMs = 50;
    double lateShare = 0.05;
    int lateMs = 1500;
    double veryLateShare = 0.01;
    int veryLateMs = 5000;
};

struct JitteredRunResult
{
    qint64 ticks = 0;
    qint64 seconds = 0;      // from the first tick's second to the last's
    qint64 evaluated = 0;    // seconds whose entry fired
    qint64 caughtUpLate = 0; // of those, fired by a later second's tick
    qint64 missed = 0;       // seconds whose entry never fired
    qint64 lostByDesign = 0; // seconds skipped by a jump longer than the catch-up
    qint64 spurious = 0;     // routes set with no entry of theirs due
    qint64 ticksLateOverOneSecond = 0;
    std::chrono::milliseconds worstLateness{0};
};

class JitteredClockRun
{
public:
    JitteredClockRun(const QDateTime &start, quint32 seed, JitterModel model = {})
        : m_now(start)
        , m_random(seed)
        , m_model(model)
    {
        m_evaluator.setClock([this] { return m_now; });
    }

    // Runs from the start until a tick has read the second `seconds` after
    // it, so every second of that span is due in some tick.
    JitteredRunResult run(qint64 seconds)
    {
        const qint64 last = m_now.toSecsSinceEpoch() + seconds;
        m_evaluator.setEnabled(true);
        std::optional<qint64> previous;
        while (!previous || *previous < last) {
            const auto lateness = std::chrono::milliseconds(nextLateness());
            const QDateTime due = m_now.addMSecs(m_evaluator.timerDelay().count());
            m_now = due.addMSecs(lateness.count());
            const qint64 current = m_now.toSecsSinceEpoch();
            const qint64 first = previous ? *previous + 1 : current;
            coverSeconds(first, current);
            m_routes.clear();
            m_evaluator.tick();
            observe(first, current);
            previous = current;
            ++m_result.ticks;
            if (lateness > std::chrono::seconds(1))
                ++m_result.ticksLateOverOneSecond;
            m_result.worstLateness = std::max(m_result.worstLateness, lateness);
        }
        m_evaluator.setEnabled(false);
        return m_result;
    }

private:
    static constexpr int kRoutes = 16;
    static constexpr qint64 kWindow = kRoutes * zerlin::ScheduleStore::kMaxRouteEntries;

    static int routeOf(qint64 second) { return int(second % kRoutes) + 1; }
    static zerlin::RouteState stateOf(qint64 second)
    {
        return (second / kRoutes) % 2 == 0 ? zerlin::RouteState::Energised
                                           : zerlin::RouteState::Released;
    }

    int nextLateness()
    {
        std::uniform_real_distribution<double> share(0.0, 1.0);
        const double pick = share(m_random);
        int most = m_model.usualMs;
        if (pick < m_model.veryLateShare)
            most = m_model.veryLateMs;
        else if (pick < m_model.veryLateShare + m_model.lateShare)
            most = m_model.lateMs;
        return std::uniform_int_distribution<int>(0, most)(m_random);
    }

    // The entry due at `second` (seconds since the epoch, UTC).
    static zerlin::ScheduleEntry entryFor(qint64 second)
    {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(second, QTimeZone::utc());
        zerlin::ScheduleEntry e;
        e.route = int(routeOf(second));
        e.energise = stateOf(second) == zerlin::RouteState::Energised;
        e.hour = int(when.time().hour());
        e.minute = int(when.time().minute());
        e.second = int(when.time().second());
        switch (second / kRoutes / 2 % 3) {
        case 0:
            e.setDayRule(zerlin::DayRule::Daily);
            break;
        case 1:
            e.setDayRule(zerlin::DayRule::Weekly);
            e.weekdays = QStringLiteral("0000000");
            e.weekdays[when.date().dayOfWeek() - 1] = QLatin1Char('1');
            break;
        default:
            e.year = int(when.date().year());
            e.month = int(when.date().month());
            e.day = int(when.date().day());
            break;
        }
        return e;
    }

    // Makes the store hold the entries of the seconds from `first` on.
    void coverSeconds(qint64 first, qint64 last)
    {
        if (m_windowStart && first >= *m_windowStart && last < *m_windowStart + kWindow)
            return;
        for (int route = 1; route <= kRoutes; ++route)
            m_store.removeRoute(route);
        m_windowStart = first;
        for (qint64 second = first; second < first + kWindow; ++second)
            m_store.add(entryFor(second));
    }

    void observe(qint64 first, qint64 current)
    {
        const qint64 span = current - first + 1;
        m_result.seconds += span;
        if (span > zerlin::ScheduleEvaluator::kMaxCatchUpSeconds + 1)
            m_result.lostByDesign += span - 1;
        bool due[kRoutes + 1] = {};
        // A longer jump than 16 seconds lets seconds share a route; only the
        // last second of each route can show, the rest count as missed.
        for (qint64 second = std::max(first, current - kRoutes + 1); second <= current; ++second) {
            due[routeOf(second)] = true;
            if (m_routes.table.state(routeOf(second)) == stateOf(second)) {
                ++m_result.evaluated;
                if (second < current)
                    ++m_result.caughtUpLate;
            } else {
                ++m_result.missed;
            }
        }
        m_result.missed += std::max<qint64>(0, span - kRoutes);
        for (int route = 1; route <= kRoutes; ++route) {
            if (!due[route] && m_routes.table.state(route) != zerlin::RouteState::Unknown)
                ++m_result.spurious;
        }
    }

    QDateTime m_now;
    std::mt19937 m_random;
    JitterModel m_model;
    zerlin::ScheduleStore m_store{QString()};
    testing::TableRouteSwitch m_routes;
    zerlin::ScheduleEvaluator m_evaluator{&m_store, &m_routes};
    std::optional<qint64> m_windowStart;
    JitteredRunResult m_result;
};
