#pragma once

#include "service_operations.h"

#include <QJsonObject>

namespace zerlin {

// The schedule as the service's clients see it (the web API, zerlinctl):
// {"version", "note_holidays", "routes":[{"route", "entries":[...]}]}, each
// route's Note.ini entries before its companion entries, in file order.
QJsonObject scheduleEntriesJson(const ScheduleEntries &schedule);

} // namespace zerlin
