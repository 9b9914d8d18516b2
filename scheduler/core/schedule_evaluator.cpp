/*
 * Drives the schedule from a single-shot timer that each tick re-arms. A tick reads the clock
 * once, keeps its zone, and asks WallClockSteps which wall seconds are now due. It then runs
 * evaluateSecond on each of those seconds in order. Each second is first announced to the route
 * switch. Next come the Note.ini entries, unless the companion rests them that day. Last come the
 * companion firings for that same second.
 */
#include "schedule_evaluator.h"

#include "companion_schedule.h"
#include "local_clock.h"
#include "route_switch.h"
#include "routes.h"
#include "schedule_log.h"
#include "schedule_store.h"

#include <QTimer>

namespace zerlin {

ScheduleEvaluator::ScheduleEvaluator(const ScheduleStore *store, RouteSwitch *routes,
                                     QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_routes(routes)
    , m_timer(new QTimer(this))
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    // A precise timer keeps each timeout close to the 5 ms margin after the boundary, which a
    // coarse timer does not promise.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ScheduleEvaluator::tick);
}

ScheduleEvaluator::~ScheduleEvaluator() = default;

void ScheduleEvaluator::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void ScheduleEvaluator::setCompanion(std::shared_ptr<const CompanionSchedule> companion)
{
    m_companion = std::move(companion);
}

void ScheduleEvaluator::setEnabled(bool on)
{
    m_enabled = on;
    // Seconds that passed while off are not caught up later.
    m_steps.reset();
    if (on)
        armTimer(m_clock().time());
    else
        m_timer->stop();
}

bool ScheduleEvaluator::isTimerActive() const
{
    return m_timer->isActive();
}

std::chrono::milliseconds ScheduleEvaluator::timerDelay() const
{
    return m_timer->intervalAsDuration();
}

void ScheduleEvaluator::continueFrom(const ScheduleEvaluator &previous)
{
    if (!m_enabled || !previous.m_enabled)
        return;
    // Copying the steps makes this evaluator's next tick cover every second since the previous
    // evaluator's last tick.
    m_steps = previous.m_steps;
    // Its tick for the second under way may not have come yet: come then.
    if (previous.m_timer->isActive())
        m_timer->start(previous.m_timer->remainingTimeAsDuration());
}

std::chrono::milliseconds ScheduleEvaluator::delayToNextTick(const QTime &now)
{
    const int intoSecond = now.isValid() ? now.msec() : 0;
    // At 12:00:00.300 this gives 700 ms + 5 ms = 705 ms. An invalid time is treated as msec 0 and
    // gives 1005 ms.
    return std::chrono::milliseconds(1000 - intoSecond) + kBoundaryMargin;
}

void ScheduleEvaluator::armTimer(const QTime &now)
{
    m_timer->start(delayToNextTick(now));
}

void ScheduleEvaluator::tick()
{
    // The clock is read once; every comparison of this tick uses it.
    const QDateTime now = m_clock();
    m_zone = now.timeZone();
    // The timer is re-armed before any switching, so the time spent evaluating does not push back
    // the next tick.
    if (m_enabled)
        armTimer(now.time());
    if (!m_enabled || m_routes->isAdopting()) {
        // Resetting here means the seconds spent adopting are never replayed once adoption ends.
        m_steps.reset();
        return;
    }
    const WallSeconds due = m_steps.step(now);
    for (qint64 wall = due.first; wall <= due.last; ++wall) {
        const int ofDay = secondOfDayOf(wall);
        // Splits the second of the day into hours, minutes and seconds. For example, 3725 gives 1,
        // 3725 / 60 % 60 = 2 and 3725 % 60 = 5, that is 01:02:05.
        evaluateSecond(dateOfWallSecond(wall), ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
    }
}

void ScheduleEvaluator::evaluateSecond(const QDate &date, int hour, int minute, int second)
{
    const int ofDay = hour * 3600 + minute * 60 + second;
    m_routes->beginSecond(wallSecond(date, ofDay));
    // A companion that rests Note.ini on this date only skips the store's entries. Its own firings
    // further down still run.
    if (!m_companion || m_companion->noteEntriesRunOn(date)) {
        for (const ScheduleEntry &entry : m_store->entries()) {
            // Only an edited file holds other routes; they have no relay.
            if (entry.secondOfDay() != ofDay || !isRoute(entry.route) || !entry.isDueOn(date))
                continue;
            qCDebug(lcSchedule, "entry %s fires: route %d %s", qPrintable(entry.fileKey()),
                    entry.route, entry.energise ? "energised" : "released");
            m_routes->setRoute(entry.route, entry.energise, SwitchCause::Schedule, entry.fileKey());
        }
    }
    if (!m_companion || m_companion->entries().isEmpty())
        return;
    // A copy: switching may reach code that asks the companion schedule
    // about other days.
    const QList<CompanionSchedule::Firing> firings = m_companion->firingsOn(date, m_zone);
    for (const CompanionSchedule::Firing &firing : firings) {
        // This relies on firingsOn listing firings in ascending secondOfDay. Earlier ones are
        // skipped, and the loop stops at the first later one.
        if (firing.secondOfDay < ofDay)
            continue;
        if (firing.secondOfDay > ofDay)
            break;
        const CompanionEntry &entry = m_companion->entries().at(firing.entry);
        qCDebug(lcSchedule, "entry %s fires: route %d %s", qPrintable(entry.id), entry.route,
                entry.energise ? "energised" : "released");
        m_routes->setRoute(entry.route, entry.energise, SwitchCause::Schedule, entry.id);
    }
}

} // namespace zerlin
