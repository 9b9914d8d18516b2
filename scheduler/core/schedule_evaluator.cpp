#include "schedule_evaluator.h"

#include "route_table.h"
#include "schedule_store.h"

#include <QTimer>

namespace zerlin {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

// Whole seconds of the local wall clock, counted from the start of the
// Julian calendar. The wall clock, not the elapsed time, is what the entries
// name, so a clock set forward or back shows up here as the jump it is.
qint64 wallSecond(const QDate &date, const QTime &time)
{
    return date.toJulianDay() * kSecondsPerDay + time.msecsSinceStartOfDay() / 1000;
}

} // namespace

ScheduleEvaluator::ScheduleEvaluator(const ScheduleStore *store, RouteTable *routes,
                                     QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_routes(routes)
    , m_timer(new QTimer(this))
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ScheduleEvaluator::tick);
}

ScheduleEvaluator::~ScheduleEvaluator() = default;

void ScheduleEvaluator::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void ScheduleEvaluator::setEnabled(bool on)
{
    m_enabled = on;
    // Seconds that passed while off are not caught up later.
    m_lastSecond.reset();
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

std::chrono::milliseconds ScheduleEvaluator::delayToNextTick(const QTime &now)
{
    const int intoSecond = now.isValid() ? now.msec() : 0;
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
    if (m_enabled)
        armTimer(now.time());
    if (!m_enabled || m_routes->bNeedSync()) {
        m_lastSecond.reset();
        return;
    }
    const QDate today = now.date();
    const qint64 current = wallSecond(today, now.time());

    qint64 first = current;
    if (m_lastSecond && current > *m_lastSecond &&
        current - *m_lastSecond <= kMaxCatchUpSeconds + 1)
        first = *m_lastSecond + 1;
    m_lastSecond = current;

    for (qint64 second = first; second <= current; ++second) {
        const qint64 daysBack = current / kSecondsPerDay - second / kSecondsPerDay;
        const int ofDay = int(second % kSecondsPerDay);
        evaluateSecond(today.addDays(-daysBack), ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
    }
}

void ScheduleEvaluator::evaluateSecond(const QDate &date, int hour, int minute, int second)
{
    const int ofDay = hour * 3600 + minute * 60 + second;
    for (const ScheduleItem &item : m_store->colSchedule()) {
        const ScheduleEntry &entry = item.data;
        // Only an edited file holds other routes; they have no slot.
        if (entry.secondOfDay() != ofDay || !isRoute(entry.route) || !entry.isDueOn(date))
            continue;
        m_routes->setRouteState(entry.route, entry.energise ? ROUTE_ON : ROUTE_OFF);
    }
}

} // namespace zerlin
