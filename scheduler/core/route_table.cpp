#include "route_table.h"

namespace zerlin {

quint8 RouteTable::bytRouteState(int route) const
{
    return isRoute(route) ? m_state[route] : ROUTE_UNKNOWN;
}

void RouteTable::setRouteState(int route, quint8 state)
{
    if (isRoute(route))
        m_state[route] = state;
}

void RouteTable::setAll(quint8 state)
{
    for (int route = 1; route <= kRouteCount; ++route)
        m_state[route] = state;
}

} // namespace zerlin
