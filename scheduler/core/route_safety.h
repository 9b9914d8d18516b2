#pragma once

#include "routes.h"

#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace zerlin {

// Routes that must never be energised together: the two directions of a
// motor, the open and close coils of a gate. Switching one on releases the
// others first, and the board must have reported them released for
// `deadTime` before the new one is energised.
struct InterlockGroup
{
    static constexpr std::chrono::milliseconds kDefaultDeadTime{500};
    static constexpr std::chrono::milliseconds kMaxDeadTime{60000};

    QString name;
    QList<int> routes; // at least two, each in no other group
    std::chrono::milliseconds deadTime = kDefaultDeadTime;

    bool operator==(const InterlockGroup &) const = default;
};

// What a route is put into when the service starts, after the board's
// states are adopted.
enum class StartState {
    Schedule, // the state the schedule last set (the board's when none has)
    Adopt,    // the board's
    Off,
    On,
};

// The guards the service keeps on the routes. Empty by default: the window
// has none and drives the board exactly as wanted.
struct RouteSafety
{
    QList<InterlockGroup> groups;
    // The longest a route may stay on; none by default. Route r at r-1.
    std::array<std::optional<std::chrono::seconds>, kRouteCount> maxOn{};
    // Overrides the service's restore policy for the route. Route r at r-1.
    std::array<std::optional<StartState>, kRouteCount> start{};

    // The group holding the route, or nullptr.
    const InterlockGroup *groupOf(int route) const
    {
        for (const InterlockGroup &group : groups) {
            if (group.routes.contains(route))
                return &group;
        }
        return nullptr;
    }
};

} // namespace zerlin
