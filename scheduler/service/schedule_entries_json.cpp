/*
 * Builds the clients' JSON view of the schedule by going through routes 1 to kRouteCount and, for
 * each one, scanning all schedule entries and then all companion entries for that route. Every
 * route therefore appears, even with an empty list, and each list keeps file order.
 */
#include "schedule_entries_json.h"

#include "companion_entry_json.h"

#include <QJsonArray>

namespace zerlin {

QJsonObject scheduleEntriesJson(const ScheduleEntries &schedule)
{
    QJsonArray routes;
    for (int route = 1; route <= kRouteCount; ++route) {
        QJsonArray entries;
        for (const ScheduleEntry &entry : schedule.entries) {
            if (entry.route == route)
                entries.append(noteEntryJson(entry, schedule.noteHolidays));
        }
        for (const CompanionEntry &entry : schedule.companion) {
            if (entry.route == route)
                entries.append(companionEntryJson(entry));
        }
        routes.append(QJsonObject{{"route", route}, {"entries", entries}});
    }
    // note_holidays is given by its policy name rather than as a number.
    return {{"version", schedule.version},
            {"note_holidays", holidayPolicyName(schedule.noteHolidays)},
            {"routes", routes}};
}

} // namespace zerlin
