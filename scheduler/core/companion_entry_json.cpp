/*
 * Converts companion entries to and from the JSON objects that clients exchange, and writes
 * Note.ini entries in the same shape. companionEntryFromJson first refuses any key outside a fixed
 * list. It then reads route and state, and branches on kind ("clock" when absent) into the clock
 * or sun fields. After that it reads days, random, season and holidays, and ends with the entry's
 * own fault() check. The first problem found comes back as a sentence in place of an entry.
 * companionEntryJson and noteEntryJson go the other way, writing each day rule as "daily", a
 * weekday list or an ISO date.
 */
#include "companion_entry_json.h"

#include "routes.h"
#include "switch_record.h"

#include <QJsonArray>
#include <QStringList>
#include <QTime>

#include <cmath>

namespace zerlin {

namespace {

// Drops the seconds so that not_before and not_after come back in the HH:mm form they are read in;
// for example, 27000 gives 27,000,000 ms, which is "07:30".
QString minutesText(int secondOfDay)
{
    return QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000).toString(QStringLiteral("HH:mm"));
}

// A whole number from JSON; nothing for another value.
std::optional<int> wholeNumber(const QJsonValue &value)
{
    // Every JSON number arrives as a double, so strings, booleans, null and missing values all
    // give nothing here.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Refuses fractions such as 2.5 and anything beyond a million either way, so the int
    // conversion below cannot overflow.
    if (number != std::floor(number) || std::abs(number) > 1e6)
        return std::nullopt;
    return int(number);
}

// Besides QTime's own check, the text must be exactly as long as the format: 8 characters for
// "HH:mm:ss" and 5 for "HH:mm".
std::optional<int> secondsOf(const QString &text, const QString &format)
{
    const QTime time = QTime::fromString(text, format);
    if (!time.isValid() || text.size() != format.size())
        return std::nullopt;
    // Gives whole seconds since midnight, from 0 to 86399.
    return time.msecsSinceStartOfDay() / 1000;
}

// A key sent as null counts the same as a missing key, so a client may send null for an option it
// leaves unset.
bool isAbsent(const QJsonObject &object, QLatin1String key)
{
    return !object.contains(key) || object.value(key).isNull();
}

// Fills the entry's day rule and its weekdays or date, and returns a sentence only on failure.
// Fields may already be written when it fails, but the caller then discards the entry.
std::optional<QString> readDays(const QJsonValue &days, CompanionEntry *entry)
{
    const QString wanted = QStringLiteral(
        "days must be \"daily\", {\"weekdays\":[1..7]} or {\"date\":\"YYYY-MM-DD\"}");
    // A missing "days" is neither a string nor an object, so it ends in the general message below;
    // the day rule is therefore required.
    if (days.isString()) {
        if (days.toString() != QLatin1String("daily"))
            return wanted;
        entry->dayRule = DayRule::Daily;
        return std::nullopt;
    }
    const QJsonObject rule = days.toObject();
    // toObject() gives an empty object for a non-object, which is refused here too. The size check
    // refuses an object that mixes "weekdays" with "date" or adds another key.
    if (!days.isObject() || rule.size() != 1)
        return wanted;
    if (rule.contains(QLatin1String("weekdays"))) {
        const QJsonValue list = rule.value(QLatin1String("weekdays"));
        if (!list.isArray() || list.toArray().isEmpty())
            return QStringLiteral("weekdays are a list of 1 (Monday) to 7 (Sunday), at least one");
        entry->dayRule = DayRule::Weekly;
        for (const QJsonValue day : list.toArray()) {
            const std::optional<int> number = wholeNumber(day);
            if (!number || *number < 1 || *number > 7)
                return QStringLiteral("weekdays are 1 (Monday) to 7 (Sunday)");
            // Day n sets bit n-1, so Monday is bit 0 and Sunday is bit 6; for example, [1,5] sets
            // bits 0 and 4, which is 17. A repeated day sets the same bit again.
            entry->weekdays |= 1u << (*number - 1);
        }
        return std::nullopt;
    }
    if (rule.contains(QLatin1String("date"))) {
        // A non-string date reads as an empty text, which the check below refuses.
        const QString text = rule.value(QLatin1String("date")).toString();
        entry->dayRule = DayRule::FixedDate;
        entry->date = QDate::fromString(text, Qt::ISODate);
        // The length check demands the full YYYY-MM-DD form, with 10 characters.
        if (!entry->date.isValid() || text.size() != 10)
            return QStringLiteral("the date must be a day written YYYY-MM-DD");
        return std::nullopt;
    }
    return wanted;
}

} // namespace

// Each failure returns at once, so the client learns of only the first problem in the order of the
// checks below.
std::variant<CompanionEntry, QString> companionEntryFromJson(const QJsonObject &object)
{
    // "key" and "source" are accepted so that an object the service sent can be sent back, but
    // they are never read.
    static const QStringList kFields{
        QStringLiteral("id"),         QStringLiteral("key"),       QStringLiteral("source"),
        QStringLiteral("route"),      QStringLiteral("state"),     QStringLiteral("kind"),
        QStringLiteral("time"),       QStringLiteral("event"),     QStringLiteral("offset"),
        QStringLiteral("not_before"), QStringLiteral("not_after"), QStringLiteral("days"),
        QStringLiteral("random"),     QStringLiteral("season"),    QStringLiteral("holidays")};
    // Runs before any other check, so an unknown key is reported ahead of every other fault.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!kFields.contains(it.key()))
            return QStringLiteral("'%1' is no field of an entry").arg(it.key());
    }
    CompanionEntry entry;
    // Without an id, entry.id keeps its default.
    if (!isAbsent(object, QLatin1String("id"))) {
        entry.id = object.value(QLatin1String("id")).toString();
        if (!CompanionEntry::isValidId(entry.id))
            return QStringLiteral("the name must be a letter, then letters, digits, '-' or '_', "
                                  "at most 40");
    }
    // Route is required: a missing route is not a double and so gets this message.
    const std::optional<int> route = wholeNumber(object.value(QLatin1String("route")));
    if (!route)
        return QStringLiteral("route must be a number");
    entry.route = *route;
    // Only the exact lower-case words are taken; a missing state reads as an empty string and is
    // refused.
    const QString state = object.value(QLatin1String("state")).toString();
    if (state != QLatin1String("on") && state != QLatin1String("off"))
        return QStringLiteral("state must be \"on\" or \"off\"");
    entry.energise = state == QLatin1String("on");

    // A kind that is not a string reads as empty and falls to the final else.
    const QString kind = isAbsent(object, QLatin1String("kind"))
                             ? QStringLiteral("clock")
                             : object.value(QLatin1String("kind")).toString();
    if (kind == QLatin1String("clock")) {
        // A clock time must carry seconds; for example, "06:45:00" gives 24300.
        const std::optional<int> second =
            secondsOf(object.value(QLatin1String("time")).toString(), QStringLiteral("HH:mm:ss"));
        if (!second)
            return QStringLiteral("time must be hh:mm:ss, 00:00:00 to 23:59:59");
        entry.secondOfDay = *second;
        // Sun-only fields on a clock entry are refused rather than silently dropped.
        for (const QLatin1String sunOnly :
             {QLatin1String("event"), QLatin1String("offset"), QLatin1String("not_before"),
              QLatin1String("not_after")}) {
            if (!isAbsent(object, sunOnly))
                return QStringLiteral("%1 belongs to entries that follow the sun (kind \"sun\")")
                    .arg(sunOnly);
        }
    } else if (kind == QLatin1String("sun")) {
        entry.kind = CompanionEntry::Kind::Sun;
        const QString name = object.value(QLatin1String("event")).toString();
        const std::optional<SunEvent> event = sunEventFromName(name);
        // The name must also be all lower-case, so a capitalised spelling is refused whatever
        // sunEventFromName accepts.
        if (!event || name != name.toLower())
            return QStringLiteral("event must be sunrise, sunset, dawn or dusk");
        entry.event = *event;
        if (!isAbsent(object, QLatin1String("time")))
            return QStringLiteral("an entry that follows the sun has no time; it has an event "
                                  "and an offset");
        // The offset is optional and may be negative, such as -30 for half an hour before the
        // event.
        if (!isAbsent(object, QLatin1String("offset"))) {
            const std::optional<int> offset = wholeNumber(object.value(QLatin1String("offset")));
            if (!offset)
                return QStringLiteral("offset must be whole minutes");
            entry.offsetMinutes = *offset;
        }
        // Each pair ties a key to the entry field that it fills through the pointer; for example,
        // "22:00" stores 79200.
        for (const auto &[key, bound] : {std::pair{QLatin1String("not_before"), &entry.notBefore},
                                         std::pair{QLatin1String("not_after"), &entry.notAfter}}) {
            if (isAbsent(object, key))
                continue;
            const std::optional<int> second =
                secondsOf(object.value(key).toString(), QStringLiteral("HH:mm"));
            if (!second)
                return QStringLiteral("%1 must be hh:mm").arg(key);
            *bound = *second;
        }
    } else {
        return QStringLiteral("kind must be \"clock\" or \"sun\"");
    }

    // readDays runs for both kinds, so every entry needs a "days" rule.
    if (const std::optional<QString> fault = readDays(object.value(QLatin1String("days")), &entry))
        return *fault;
    if (!isAbsent(object, QLatin1String("random"))) {
        const std::optional<int> minutes = wholeNumber(object.value(QLatin1String("random")));
        if (!minutes)
            return QStringLiteral("random must be whole minutes");
        entry.randomMinutes = *minutes;
    }
    if (!isAbsent(object, QLatin1String("season"))) {
        // Joins the two sides into the "from..to" text that Season::fromText reads; for example,
        // {"from":"04-01","to":"09-30"} becomes "04-01..09-30". A missing side leaves that part
        // empty.
        const QJsonObject season = object.value(QLatin1String("season")).toObject();
        entry.season =
            Season::fromText(season.value(QLatin1String("from")).toString() + QStringLiteral("..") +
                             season.value(QLatin1String("to")).toString());
        if (!entry.season)
            return QStringLiteral("season must be {\"from\":\"MM-DD\",\"to\":\"MM-DD\"}, days "
                                  "of the year");
    }
    if (!isAbsent(object, QLatin1String("holidays"))) {
        const std::optional<HolidayPolicy> policy =
            holidayPolicyFromName(object.value(QLatin1String("holidays")).toString());
        if (!policy)
            return QStringLiteral("holidays must be \"run\", \"skip\" or \"only\"");
        entry.holidays = *policy;
    }
    // The last word goes to the entry's own check of how its fields fit together.
    if (const std::optional<QString> fault = entry.fault())
        return *fault;
    return entry;
}

QJsonObject companionEntryJson(const CompanionEntry &entry)
{
    // The id fills both "id" and "key".
    QJsonObject object{{"id", entry.id},
                       {"key", entry.id},
                       {"route", entry.route},
                       {"state", entry.energise ? QStringLiteral("on") : QStringLiteral("off")},
                       {"source", "companion"},
                       {"holidays", holidayPolicyName(entry.holidays)}};
    // A sun entry always writes its offset, even 0, but writes its bounds only when they are set.
    if (entry.kind == CompanionEntry::Kind::Clock) {
        object.insert(QStringLiteral("kind"), QStringLiteral("clock"));
        object.insert(QStringLiteral("time"), clockText(entry.secondOfDay));
    } else {
        object.insert(QStringLiteral("kind"), QStringLiteral("sun"));
        object.insert(QStringLiteral("event"), sunEventName(entry.event));
        object.insert(QStringLiteral("offset"), entry.offsetMinutes);
        if (entry.notBefore)
            object.insert(QStringLiteral("not_before"), minutesText(*entry.notBefore));
        if (entry.notAfter)
            object.insert(QStringLiteral("not_after"), minutesText(*entry.notAfter));
    }
    switch (entry.dayRule) {
    case DayRule::Daily:
        object.insert(QStringLiteral("days"), QStringLiteral("daily"));
        break;
    case DayRule::Weekly: {
        QJsonArray weekdays;
        for (int day = 1; day <= 7; ++day) {
            // Reads bits 0 to 6 back into day numbers in ascending order; for example, 17 gives
            // [1,5].
            if (entry.weekdays & (1u << (day - 1)))
                weekdays.append(day);
        }
        object.insert(QStringLiteral("days"), QJsonObject{{"weekdays", weekdays}});
        break;
    }
    case DayRule::FixedDate:
        object.insert(QStringLiteral("days"),
                      QJsonObject{{"date", entry.date.toString(Qt::ISODate)}});
        break;
    }
    // A random window of 0 is left out, so zero and absent look the same to a client.
    if (entry.randomMinutes != 0)
        object.insert(QStringLiteral("random"), entry.randomMinutes);
    if (entry.season)
        object.insert(QStringLiteral("season"), QJsonObject{{"from", entry.season->fromText()},
                                                            {"to", entry.season->toText()}});
    return object;
}

QJsonObject noteEntryJson(const ScheduleEntry &entry, HolidayPolicy holidays)
{
    // Starting with "daily" covers the Daily case, which needs no further work.
    QJsonValue days = QStringLiteral("daily");
    switch (entry.dayRule()) {
    case DayRule::Daily:
        break;
    case DayRule::Weekly: {
        QJsonArray weekdays;
        for (int day = 1; day <= 7; ++day) {
            if (entry.isOnWeekday(day))
                weekdays.append(day);
        }
        days = QJsonObject{{"weekdays", weekdays}};
        break;
    }
    case DayRule::FixedDate:
        days = QJsonObject{{"date", entry.fixedDate().toString(Qt::ISODate)}};
        break;
    }
    // A Note.ini entry is always written as a clock entry, so no sun fields, random window or
    // season appear. Its file key stands in as both id and key.
    const QString key = entry.fileKey();
    return {
        {"id", key},
        {"key", key},
        {"route", entry.route},
        {"state", stateWord(entry.energise)},
        {"kind", "clock"},
        {"source", "note"},
        {"time", QStringLiteral("%1:%2:%3")
                     .arg(twoDigits(entry.hour), twoDigits(entry.minute), twoDigits(entry.second))},
        {"days", days},
        {"holidays", holidayPolicyName(holidays)}};
}

} // namespace zerlin
