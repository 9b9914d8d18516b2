#pragma once

#include "companion_entry.h"
#include "schedule_entry.h"

#include <QJsonObject>
#include <QString>

#include <variant>

namespace zerlin {

// A companion entry as the service's clients see it (zerlinctl --json, the
// web API): {"id","key","route","state","kind":"clock","time"} or
// {"kind":"sun","event","offset"[,"not_before","not_after"]}, "days" as
// "daily", {"weekdays":[1..7]} or {"date":"YYYY-MM-DD"}, "random" minutes
// when set, "season" {"from","to"} when set, "holidays", and "source":
// "companion".
QJsonObject companionEntryJson(const CompanionEntry &entry);

// The entry a client sent in the same form, or a sentence saying why it is
// none. "id" is optional (the service names a new entry without one); "key"
// and "source" are what the service said and are not read; a field that is
// none of these is refused, so that a misspelt option is not dropped
// unnoticed. A clock entry that Note.ini can hold comes back as one of
// these too: where it is kept is the service's choice.
std::variant<CompanionEntry, QString> companionEntryFromJson(const QJsonObject &object);

// A Note.ini entry in the same form: "kind":"clock", "source":"note", its
// file key as "id" and "key"; `holidays` is what Note.ini's entries do on
// holidays.
QJsonObject noteEntryJson(const ScheduleEntry &entry, HolidayPolicy holidays = HolidayPolicy::Run);

} // namespace zerlin
