#pragma once

#include "switch_record.h"

#include <QString>

namespace zerlin {

// What the schedule needs of the routes: whether the board's states are
// still being adopted (nothing fires then), and a way to change a route's
// wanted state with its cause.
class RouteSwitch
{
public:
    virtual ~RouteSwitch() = default;

    virtual bool isAdopting() const = 0;
    virtual void setRoute(int route, bool energised, SwitchCause cause, const QString &detail) = 0;
};

} // namespace zerlin
