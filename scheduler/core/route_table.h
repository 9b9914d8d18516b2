#pragma once

#include "routes.h"

#include <QtGlobal>

#include <array>

namespace zerlin {

// Wanted state of a route.
inline constexpr quint8 ROUTE_UNKNOWN = 0;
inline constexpr quint8 ROUTE_OFF = 1; // released, "断开"
inline constexpr quint8 ROUTE_ON = 2;  // energised, "吸合"

// The wanted state of the 16 routes and the flag that makes the controller
// adopt the board's states. The manual buttons, the schedule evaluator and
// the adoption write it; the poll tick reads it. Whoever writes last wins.
class RouteTable
{
public:
    // Routes outside 1..16 have no slot: reading gives ROUTE_UNKNOWN,
    // writing does nothing.
    quint8 bytRouteState(int route) const;
    void setRouteState(int route, quint8 state);
    void setAll(quint8 state);

    // True while waiting to adopt the board's states: from the start and
    // from every operator close of the port until the first valid reply.
    bool bNeedSync() const { return m_bNeedSync; }
    void setNeedSync(bool on) { m_bNeedSync = on; }

private:
    std::array<quint8, kRouteCount + 1> m_state{}; // slot 0 unused
    bool m_bNeedSync = true;
};

} // namespace zerlin
