/*
 * Keeps interlocked routes apart at the board. decide filters a wanted word through each group;
 * sent records the word actually written; reported records what the board says is on;
 * forgetReports drops all board knowledge. Release times in m_releasedSince are set only by
 * reports. Any frame or report with the route on clears them. A sibling can therefore go on only
 * after the board has confirmed the others off for the dead time.
 */
#include "interlock_guard.h"

namespace zerlin {

InterlockGuard::InterlockGuard(QList<InterlockGroup> groups)
    : m_groups(std::move(groups))
{
    // Routes outside every group pass decide untouched.
    for (const InterlockGroup &group : std::as_const(m_groups)) {
        for (const int route : group.routes)
            m_members |= bit(route);
    }
}

InterlockGuard::Decision InterlockGuard::decide(quint16 wanted, Time now) const
{
    Decision decision;
    // Routes outside groups are copied straight through. Grouped routes are added back only by the
    // loop below.
    decision.outputs = quint16(wanted & ~m_members);
    if (isEmpty())
        return decision;
    for (const InterlockGroup &group : m_groups) {
        int wantedOn = 0;
        int candidate = 0;
        for (const int route : group.routes) {
            if (wanted & bit(route)) {
                ++wantedOn;
                candidate = route;
            }
        }
        if (wantedOn == 0)
            continue;
        // Example: for group {3,5}, with both 3 and 5 wanted, neither goes out and both are
        // pending. This holds even for one that is already on the wire.
        if (wantedOn > 1) {
            for (const int route : group.routes)
                decision.pending |= quint16(wanted & bit(route));
            continue;
        }
        std::optional<Time> readyAt;
        if (mayEnergise(group, candidate, now, &readyAt)) {
            decision.outputs |= bit(candidate);
            continue;
        }
        decision.pending |= bit(candidate);
        // The earliest ready time across all groups is kept, so one recheck covers the first dead
        // time to end.
        if (readyAt && (!decision.recheckAt || *readyAt < *decision.recheckAt))
            decision.recheckAt = readyAt;
    }
    return decision;
}

bool InterlockGuard::mayEnergise(const InterlockGroup &group, int route, Time now,
                                 std::optional<Time> *readyAt) const
{
    // alreadyOn means the route was in the last frame sent.
    const bool alreadyOn = m_lastSent & bit(route);
    Time ready = now;
    for (const int other : group.routes) {
        if (other == route)
            continue;
        if (alreadyOn) {
            // Only the board reporting another energised takes it off.
            if (m_reportedOn & bit(other))
                return false;
            continue;
        }
        const std::optional<Time> &since = m_releasedSince[size_t(other)];
        // With no release time, the other route was never reported off, or it was energised since.
        // The route waits for the board and leaves readyAt unset.
        if (!since)
            return false;
        // Example: dead time 2 s, others released at t=10 and t=11: ready is 13. Asked at 12, this
        // returns false with readyAt 13.
        ready = std::max(ready, *since + group.deadTime);
    }
    if (alreadyOn || ready <= now)
        return true;
    *readyAt = ready;
    return false;
}

void InterlockGuard::sent(quint16 outputs, Time)
{
    m_lastSent = outputs;
    for (int route = 1; route <= kRouteCount; ++route) {
        // Energising a route voids its release time. Once it goes off again, the dead time counts
        // from a fresh report.
        if ((m_members & bit(route)) && (outputs & bit(route)))
            m_releasedSince[size_t(route)].reset();
    }
}

void InterlockGuard::reported(quint16 outputs, Time now)
{
    m_reportedOn = outputs;
    for (int route = 1; route <= kRouteCount; ++route) {
        if (!(m_members & bit(route)))
            continue;
        std::optional<Time> &since = m_releasedSince[size_t(route)];
        if (outputs & bit(route)) {
            since.reset();
            continue;
        }
        // A report of a route the last frame energises answers an older
        // frame: the relay may well be on by now.
        if (!since && !(m_lastSent & bit(route)))
            since = now;
    }
}

// With no release times, every idle interlocked route waits for new reports before a sibling may
// go on. With m_reportedOn at 0, a route already on the wire stays on.
void InterlockGuard::forgetReports()
{
    m_reportedOn = 0;
    for (std::optional<Time> &since : m_releasedSince)
        since.reset();
}

} // namespace zerlin
