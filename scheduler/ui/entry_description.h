#pragma once

#include <QString>

namespace zerlin {

class ScheduleEntry;

// The one-line description of an entry in the window's list, e.g.
// "第3路, 每天, 08:05:00 ，吸合 ". Every description ends with a space.
QString describe(const ScheduleEntry &entry);

} // namespace zerlin
