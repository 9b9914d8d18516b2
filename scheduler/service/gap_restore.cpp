#include "gap_restore.h"

namespace zerlin {

GapRestore planGapRestore(const ScheduleModel::RouteStates &states, const RouteSafety &safety,
                          RestorePolicy restore)
{
    // A route whose start is adopt, off or on was chosen not to follow the
    // schedule at the start, and keeps what it has after a gap too.
    const StartState fallback =
        restore == RestorePolicy::Schedule ? StartState::Schedule : StartState::Adopt;
    GapRestore result;
    for (int route = 1; route <= kRouteCount; ++route) {
        if (safety.start[size_t(route - 1)].value_or(fallback) != StartState::Schedule)
            continue;
        ++result.following;
        if (const auto &setting = states[size_t(route)])
            result.steps.append({route, setting->energised, setting->entryKey});
    }
    return result;
}

} // namespace zerlin
