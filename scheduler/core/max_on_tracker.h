#pragma once

#include "routes.h"

#include <QDateTime>
#include <QList>

#include <array>
#include <chrono>
#include <optional>

namespace zerlin {

// The longest on-time of routes: a pump that must not run dry, a heater that
// must not stay on all night. Knows since when each limited route is on and
// which ones have been on too long. Times come from the caller's clock.
class MaxOnTracker
{
public:
    using Limits = std::array<std::optional<std::chrono::seconds>, kRouteCount>;

    explicit MaxOnTracker(Limits limits = {});

    std::optional<std::chrono::seconds> limit(int route) const;
    bool hasLimits() const;
    // The route went on at `since` (earlier than now after a restart), or
    // went off. Routes without a limit are not tracked.
    void switchedOn(int route, const QDateTime &since);
    void switchedOff(int route);
    std::optional<QDateTime> onSince(int route) const;

    // The routes whose limit has run out at `now`, lowest first.
    QList<int> overdue(const QDateTime &now) const;
    // When the next limit runs out; none while no limited route is on.
    std::optional<QDateTime> nextDeadline() const;

private:
    Limits m_limits;
    std::array<std::optional<QDateTime>, kRouteCount> m_onSince{};
};

// "30m", "90s", "2h": the largest unit that divides the duration.
QString formatDuration(std::chrono::seconds duration);

} // namespace zerlin
