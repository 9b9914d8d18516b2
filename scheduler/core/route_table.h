#pragma once

#include "routes.h"

#include <QtGlobal>

#include <array>

namespace zerlin {

// The state of a route's relay, wanted or reported.
enum class RouteState : quint8 {
    Unknown, // not adopted yet, or the board is silent
    Released,
    Energised,
};

constexpr RouteState routeState(bool energised)
{
    return energised ? RouteState::Energised : RouteState::Released;
}

// The wanted state of the 16 routes, and whether the board's states are
// still to be adopted as the wanted ones.
class RouteTable
{
public:
    // Routes outside 1..16 have no slot: reading gives Unknown, writing does
    // nothing.
    RouteState state(int route) const;
    // True when the route's state changed.
    bool setState(int route, RouteState state);

    // True while waiting to adopt the board's states: from the start and
    // from every operator close of the port until the first valid reply.
    bool isAdopting() const { return m_adopting; }
    void setAdopting(bool on) { m_adopting = on; }

private:
    std::array<RouteState, kRouteCount + 1> m_state{}; // slot 0 unused
    bool m_adopting = true;
};

} // namespace zerlin
