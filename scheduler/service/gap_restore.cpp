#include "gap_restore.h"

namespace zerlin {

GapRestore planGapRestore(const ScheduleModel::RouteStates &states, const RouteSafety &safety,
                          RestorePolicy restore)
{
    (void)safety;
    GapRestore result;
    if (restore != RestorePolicy::Schedule)
        return result;
    for (int route = 1; route <= kRouteCount; ++route) {
        ++result.following;
        if (const auto &setting = states[size_t(route)])
            result.steps.append({route, setting->energised, setting->entry.fileKey()});
    }
    return result;
}

} // namespace zerlin
