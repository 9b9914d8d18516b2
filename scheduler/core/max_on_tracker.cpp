/*
 * Tracks, per route, since when it has been on, against fixed per-route limits. switchedOn records
 * a start only for routes with a limit, and the limits never change after construction. That is
 * why overdue and nextDeadline read a route's limit without checking it.
 */
#include "max_on_tracker.h"

namespace zerlin {

MaxOnTracker::MaxOnTracker(Limits limits)
    : m_limits(limits)
{}

std::optional<std::chrono::seconds> MaxOnTracker::limit(int route) const
{
    // Routes count from 1 and are stored at route - 1. An out-of-range route has no limit.
    return isRoute(route) ? m_limits[size_t(route - 1)] : std::nullopt;
}

bool MaxOnTracker::hasLimits() const
{
    for (const auto &limit : m_limits) {
        if (limit)
            return true;
    }
    return false;
}

void MaxOnTracker::switchedOn(int route, const QDateTime &since)
{
    // The call is ignored for a route without a limit. A second call replaces the earlier start.
    if (limit(route))
        m_onSince[size_t(route - 1)] = since;
}

void MaxOnTracker::switchedOff(int route)
{
    if (isRoute(route))
        m_onSince[size_t(route - 1)].reset();
}

std::optional<QDateTime> MaxOnTracker::onSince(int route) const
{
    return isRoute(route) ? m_onSince[size_t(route - 1)] : std::nullopt;
}

QList<int> MaxOnTracker::overdue(const QDateTime &now) const
{
    QList<int> routes;
    for (int route = 1; route <= kRouteCount; ++route) {
        const std::optional<QDateTime> &since = m_onSince[size_t(route - 1)];
        // The limit is reached at exactly since plus limit. Example: on at 10:00 with a 30m limit;
        // at 10:30:00 secsTo is 1800, so the route is overdue.
        if (since && since->secsTo(now) >= m_limits[size_t(route - 1)]->count())
            routes.append(route);
    }
    return routes;
}

std::optional<QDateTime> MaxOnTracker::nextDeadline() const
{
    std::optional<QDateTime> next;
    for (int route = 1; route <= kRouteCount; ++route) {
        const std::optional<QDateTime> &since = m_onSince[size_t(route - 1)];
        if (!since)
            continue;
        // This returns the earliest deadline of the routes that are on; it may already be past.
        const QDateTime deadline = since->addSecs(m_limits[size_t(route - 1)]->count());
        if (!next || deadline < *next)
            next = deadline;
    }
    return next;
}

QString formatDuration(std::chrono::seconds duration)
{
    const qint64 seconds = duration.count();
    // Example: 5400 s is not whole hours but is whole minutes, so "90m". Zero or negative
    // durations always come out in seconds.
    if (seconds > 0 && seconds % 3600 == 0)
        return QStringLiteral("%1h").arg(seconds / 3600);
    if (seconds > 0 && seconds % 60 == 0)
        return QStringLiteral("%1m").arg(seconds / 60);
    return QStringLiteral("%1s").arg(seconds);
}

} // namespace zerlin
