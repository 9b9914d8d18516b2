#pragma once

#include "route_safety.h"
#include "schedule_model.h"
#include "service_config.h"

#include <QList>
#include <QString>

namespace zerlin {

// After a gap in the schedule's time (the clock jumped, or the service was
// stalled and the evaluator could not catch up the seconds it missed) the
// routes that follow the schedule are put into the state it sets for now.
// A route follows it when its start state is `schedule`, or when it has none
// and the restore policy is `schedule`; a route started `adopt`, `off` or
// `on` was chosen not to follow the schedule at the start and keeps its
// state after a gap as well.
struct GapRestoreStep
{
    int route = 0;
    bool energised = false;
    QString entryKey; // the entry that set this state
};

struct GapRestore
{
    QList<GapRestoreStep> steps; // in route order
    int following = 0;           // routes that follow the schedule, with an entry or not
};

GapRestore planGapRestore(const ScheduleModel::RouteStates &states, const RouteSafety &safety,
                          RestorePolicy restore);

} // namespace zerlin
