#pragma once

#include "route_switch.h"
#include "route_table.h"

namespace testing {

// The routes as the schedule evaluator sees them, on a plain table: never
// adopting, every switch written straight into `table`.
class TableRouteSwitch : public zerlin::RouteSwitch
{
public:
    bool isAdopting() const override { return false; }
    void setRoute(int route, bool energised, zerlin::SwitchCause, const QString &) override
    {
        table.setState(route, zerlin::routeState(energised));
    }
    void clear()
    {
        for (int route = 1; route <= zerlin::kRouteCount; ++route)
            table.setState(route, zerlin::RouteState::Unknown);
    }

    zerlin::RouteTable table;
};

} // namespace testing
