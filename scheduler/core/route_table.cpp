/*
 * Wanted route states, stored at their route number; routes outside 1..16 read Unknown and ignore
 * writes.
 */
#include "route_table.h"

namespace zerlin {

RouteState RouteTable::state(int route) const
{
    return isRoute(route) ? m_state[route] : RouteState::Unknown;
}

bool RouteTable::setState(int route, RouteState state)
{
    if (!isRoute(route) || m_state[route] == state)
        return false;
    m_state[route] = state;
    return true;
}

} // namespace zerlin
