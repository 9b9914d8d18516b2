#pragma once

#include "companion_entry.h"

#include <QJsonObject>

namespace zerlin {

// A companion entry as the service's clients see it (zerlinctl --json, the
// web API): {"id","key","route","state","kind":"clock","time"} or
// {"kind":"sun","event","offset"[,"not_before","not_after"]}, "days" as
// "daily", {"weekdays":[1..7]} or {"date":"YYYY-MM-DD"}, "random" minutes
// when set, "season" {"from","to"} when set, "holidays", and "source":
// "companion".
QJsonObject companionEntryJson(const CompanionEntry &entry);

} // namespace zerlin
