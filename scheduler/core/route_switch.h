#pragma once

#include "switch_record.h"

#include <QString>

namespace zerlin {

// What the schedule needs of the routes: whether the board's states are
// still being adopted (nothing fires then), and a way to change a route's
// wanted state with its cause, told which second of the schedule a
// scheduled switch belongs to.
class RouteSwitch
{
public:
    virtual ~RouteSwitch() = default;

    virtual bool isAdopting() const = 0;
    virtual void setRoute(int route, bool energised, SwitchCause cause, const QString &detail) = 0;
    // The schedule evaluator names the wall second (local_clock.h) whose
    // entries it fires next, before it fires them: a late tick fires several
    // seconds at one moment of the clock. Routes that act on the switch alone
    // leave it.
    virtual void beginSecond(qint64 /*wall*/) {}
};

} // namespace zerlin
