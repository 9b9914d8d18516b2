#pragma once

#include "schedule_entry.h"
#include "season.h"
#include "sun_times.h"

#include <QDate>
#include <QString>

#include <optional>
#include <variant>

namespace zerlin {

// What an entry of the companion file does on a holiday.
enum class HolidayPolicy {
    Run,  // as on any other day
    Skip, // not on holidays
    Only, // on holidays only
};

QString holidayPolicyName(HolidayPolicy policy);
std::optional<HolidayPolicy> holidayPolicyFromName(const QString &name);

// An entry of the companion file beside Note.ini: like a Note.ini entry it
// puts a route into a state on the days of its day rule, but its time is a
// clock time or a moment of the sun, and it may move by a random window,
// hold only in a season of the year and follow the site's holidays.
//
// Written on one line as `ID = route R on|off WHEN DAYS [OPTIONS]`:
//   WHEN     hh:mm:ss, or sunrise|sunset|dawn|dusk [+M|-M] [not-before hh:mm]
//            [not-after hh:mm] (M minutes, -360 to +360)
//   DAYS     daily | weekdays 1,3,5 (1 = Monday) | date YYYY-MM-DD
//   OPTIONS  random N (0 to 60 minutes either side), season MM-DD..MM-DD,
//            holidays run|skip|only
class CompanionEntry
{
public:
    enum class Kind {
        Clock,
        Sun,
    };

    static constexpr int kMaxSunOffsetMinutes = 360;

    QString id; // letters, digits, '-' and '_', a letter first
    int route = 0;
    bool energise = false;
    Kind kind = Kind::Clock;
    int secondOfDay = 0; // of a clock entry
    SunEvent event = SunEvent::Sunrise;
    int offsetMinutes = 0;
    std::optional<int> notBefore; // seconds of the day, whole minutes
    std::optional<int> notAfter;
    DayRule dayRule = DayRule::Daily;
    unsigned weekdays = 0; // bit d - 1 set: weekday d (1 Monday ... 7 Sunday)
    QDate date;            // of a fixed-date entry
    int randomMinutes = 0;
    std::optional<Season> season;
    HolidayPolicy holidays = HolidayPolicy::Run;

    // Whether the days, the season and the holidays let the entry switch on
    // `date`, a holiday or not.
    bool isDueOn(const QDate &date, bool holiday) const;

    // The text after "ID = ", as the file holds it.
    QString text() const;
    // The entry a line's id and text describe, or why they describe none.
    static std::variant<CompanionEntry, QString> fromText(const QString &id, const QString &text);
    // An entry not named yet (the service names it): its text alone.
    static std::variant<CompanionEntry, QString> fromText(const QString &text);
    static bool isValidId(const QString &id);
    // Why the file could not hold the entry, as its reader would say it (the
    // route, the offset, the random window, the days, the bounds); nothing
    // when it can. An entry without a name yet is checked as if it had one.
    std::optional<QString> fault() const;

    friend bool operator==(const CompanionEntry &, const CompanionEntry &) = default;
};

QString clockText(int secondOfDay);

// The Note.ini entry that does what `entry` does, when Note.ini can hold it:
// a clock time with no random window, no season, and the holidays kept as
// Note.ini's entries keep them (`noteHolidays`).
std::optional<ScheduleEntry> noteEntryOf(const CompanionEntry &entry, HolidayPolicy noteHolidays);
// A Note.ini entry in the companion file's terms, named by its file key.
CompanionEntry companionEntryOf(const ScheduleEntry &entry, HolidayPolicy noteHolidays);

} // namespace zerlin
