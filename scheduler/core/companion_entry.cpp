/*
 * Reads and writes the one-line text form of companion entries, checks them, decides on which days
 * they hold, and maps them to and from Note.ini's ScheduleEntry. fromText takes words in a fixed
 * order (route, number, state, then a clock time or a sun event with an optional offset), then
 * keyword and value pairs in any order, with exactly one day rule. text() writes the same form
 * back in a fixed order, which lets fault() check an entry by reading its own text again.
 * noteEntryOf gives a ScheduleEntry only for entries that need nothing Note.ini lacks.
 */
#include "companion_entry.h"

#include "routes.h"

#include <QStringList>
#include <QTime>

namespace zerlin {

namespace {

constexpr int kMaxIdLength = 40;

// QTime::fromString must match the whole format, so "07:30" fails against HH:mm:ss; "07:30:15"
// gives 27015.
std::optional<int> secondsOfTime(const QString &text, const QString &format)
{
    const QTime time = QTime::fromString(text, format);
    if (!time.isValid())
        return std::nullopt;
    return time.msecsSinceStartOfDay() / 1000;
}

// Drops the seconds; it writes not-before and not-after, which fault() keeps to whole minutes.
QString minutesText(int secondOfDay)
{
    return QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000).toString(QStringLiteral("HH:mm"));
}

// Reads "+M" or "-M": "-30" gives -30. The digit test after the sign rejects "+-5", which toInt
// alone would take as -5. A word without a sign gives nothing, so fromText leaves it for the
// options.
std::optional<int> signedMinutes(const QString &text)
{
    if (text.size() < 2 || (text.front() != QLatin1Char('+') && text.front() != QLatin1Char('-')))
        return std::nullopt;
    bool ok = false;
    const int value = text.mid(1).toInt(&ok);
    if (!ok || text.at(1) < QLatin1Char('0') || text.at(1) > QLatin1Char('9'))
        return std::nullopt;
    return text.front() == QLatin1Char('-') ? -value : value;
}

} // namespace

QString holidayPolicyName(HolidayPolicy policy)
{
    switch (policy) {
    case HolidayPolicy::Run:
        return QStringLiteral("run");
    case HolidayPolicy::Skip:
        return QStringLiteral("skip");
    case HolidayPolicy::Only:
        return QStringLiteral("only");
    }
    return {};
}

// Matches the exact, case-sensitive name that holidayPolicyName writes, by trying each policy.
std::optional<HolidayPolicy> holidayPolicyFromName(const QString &name)
{
    for (const HolidayPolicy policy :
         {HolidayPolicy::Run, HolidayPolicy::Skip, HolidayPolicy::Only}) {
        if (name == holidayPolicyName(policy))
            return policy;
    }
    return std::nullopt;
}

// 27015 gives "07:30:15".
QString clockText(int secondOfDay)
{
    return QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000).toString(QStringLiteral("HH:mm:ss"));
}

// The first character must be an ASCII letter and every character an ASCII letter, digit, '-' or
// '_', with 1 to 40 characters in all.
bool CompanionEntry::isValidId(const QString &id)
{
    if (id.isEmpty() || id.size() > kMaxIdLength || !id.front().isLetter() ||
        id.front().unicode() > 127)
        return false;
    for (const QChar c : id) {
        const bool ascii = c.unicode() < 128;
        if (!ascii || !(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

std::optional<QString> CompanionEntry::fault() const
{
    // What the text cannot say is checked here; the rest by reading the
    // entry back as the file would hold it.
    if (secondOfDay < 0 || secondOfDay >= 24 * 3600)
        return QStringLiteral("the time must be 00:00:00 to 23:59:59");
    // The bounds are written as hh:mm, so a value with seconds could not be read back; 23:59 is
    // 86340, the largest allowed.
    for (const std::optional<int> &bound : {notBefore, notAfter}) {
        if (bound && (*bound < 0 || *bound >= 24 * 3600 || *bound % 60 != 0))
            return QStringLiteral("not-before and not-after must be hh:mm");
    }
    if (kind == Kind::Clock && (notBefore || notAfter))
        return QStringLiteral("not-before and not-after belong to entries that follow the sun");
    // Bits above the seventh would name days past Sunday.
    if (dayRule == DayRule::Weekly && (weekdays == 0 || weekdays > 0x7fu))
        return QStringLiteral("weekdays are 1 (Monday) to 7 (Sunday), at least one");
    // An unnamed entry is read from its text alone; a named one also has its id checked, as a file
    // line would.
    const std::variant<CompanionEntry, QString> read =
        id.isEmpty() ? fromText(text()) : fromText(id, text());
    if (const QString *reason = std::get_if<QString>(&read))
        return *reason;
    return std::nullopt;
}

// Gives nothing for a sun entry, a random window, a season or a holiday policy other than
// Note.ini's own, none of which a Note.ini record can hold.
std::optional<ScheduleEntry> noteEntryOf(const CompanionEntry &entry, HolidayPolicy noteHolidays)
{
    if (entry.kind != CompanionEntry::Kind::Clock || entry.randomMinutes != 0 || entry.season ||
        entry.holidays != noteHolidays)
        return std::nullopt;
    ScheduleEntry note;
    note.route = entry.route;
    note.energise = entry.energise;
    note.setDayRule(entry.dayRule);
    if (entry.dayRule == DayRule::Weekly) {
        // Bit d - 1 becomes position d - 1 of weekdays: Monday, Wednesday and Friday (bits 0, 2,
        // 4) give "1010100".
        for (int day = 1; day <= 7; ++day)
            note.weekdays[day - 1] =
                entry.weekdays & (1u << (day - 1)) ? QLatin1Char('1') : QLatin1Char('0');
    } else if (entry.dayRule == DayRule::FixedDate) {
        note.year = entry.date.year();
        note.month = entry.date.month();
        note.day = entry.date.day();
    }
    // 27015 seconds give hour 7, minute 450 % 60 = 30 and second 15.
    note.hour = entry.secondOfDay / 3600;
    note.minute = entry.secondOfDay / 60 % 60;
    note.second = entry.secondOfDay % 60;
    return note;
}

// The result is a clock entry with no random window or season and Note.ini's holiday policy, so
// noteEntryOf with the same policy accepts it.
CompanionEntry companionEntryOf(const ScheduleEntry &entry, HolidayPolicy noteHolidays)
{
    CompanionEntry companion;
    companion.id = entry.fileKey();
    companion.route = entry.route;
    companion.energise = entry.energise;
    companion.secondOfDay = entry.secondOfDay();
    companion.dayRule = entry.dayRule();
    if (companion.dayRule == DayRule::Weekly) {
        for (int day = 1; day <= 7; ++day) {
            if (entry.isOnWeekday(day))
                companion.weekdays |= 1u << (day - 1);
        }
    } else if (companion.dayRule == DayRule::FixedDate) {
        companion.date = entry.fixedDate();
    }
    companion.holidays = noteHolidays;
    return companion;
}

// Tests the holiday policy first, then the season, then the day rule; the time of day plays no
// part here.
bool CompanionEntry::isDueOn(const QDate &day, bool holiday) const
{
    if ((holidays == HolidayPolicy::Skip && holiday) ||
        (holidays == HolidayPolicy::Only && !holiday))
        return false;
    if (season && !season->contains(day))
        return false;
    switch (dayRule) {
    case DayRule::Daily:
        return true;
    case DayRule::Weekly:
        // dayOfWeek() runs 1 (Monday) to 7 (Sunday), matching bit d - 1 of weekdays.
        return weekdays & (1u << (day.dayOfWeek() - 1));
    case DayRule::FixedDate:
        break;
    }
    return day == date;
}

// Writes route, state and time, then the day rule, then random, season and holidays, leaving out
// what has its default: a zero offset, no bounds, a zero window, no season, the run policy. A sun
// entry reads, for example, "route 3 on sunset -30 not-before 18:00 weekdays 1,5 random 10".
QString CompanionEntry::text() const
{
    QStringList parts = {QStringLiteral("route"), QString::number(route),
                         energise ? QStringLiteral("on") : QStringLiteral("off")};
    if (kind == Kind::Clock) {
        parts.append(clockText(secondOfDay));
    } else {
        parts.append(sunEventName(event));
        if (offsetMinutes != 0)
            parts.append(QStringLiteral("%1%2")
                             .arg(offsetMinutes > 0 ? QStringLiteral("+") : QStringLiteral("-"))
                             .arg(std::abs(offsetMinutes)));
        if (notBefore)
            parts << QStringLiteral("not-before") << minutesText(*notBefore);
        if (notAfter)
            parts << QStringLiteral("not-after") << minutesText(*notAfter);
    }
    switch (dayRule) {
    case DayRule::Daily:
        parts.append(QStringLiteral("daily"));
        break;
    case DayRule::Weekly: {
        QStringList days;
        for (int day = 1; day <= 7; ++day) {
            if (weekdays & (1u << (day - 1)))
                days.append(QString::number(day));
        }
        parts << QStringLiteral("weekdays") << days.join(QLatin1Char(','));
        break;
    }
    case DayRule::FixedDate:
        parts << QStringLiteral("date") << date.toString(Qt::ISODate);
        break;
    }
    if (randomMinutes != 0)
        parts << QStringLiteral("random") << QString::number(randomMinutes);
    if (season)
        parts << QStringLiteral("season") << season->text();
    if (holidays != HolidayPolicy::Run)
        parts << QStringLiteral("holidays") << holidayPolicyName(holidays);
    return parts.join(QLatin1Char(' '));
}

std::variant<CompanionEntry, QString> CompanionEntry::fromText(const QString &id,
                                                               const QString &text)
{
    // The name is checked before the text, so a bad name is reported even when the text is good.
    if (!isValidId(id))
        return QStringLiteral("'%1' is no entry name (a letter, then letters, digits, '-' or '_', "
                              "at most %2)")
            .arg(id)
            .arg(kMaxIdLength);
    std::variant<CompanionEntry, QString> read = fromText(text);
    if (CompanionEntry *entry = std::get_if<CompanionEntry>(&read))
        entry->id = id;
    return read;
}

std::variant<CompanionEntry, QString> CompanionEntry::fromText(const QString &text)
{
    // simplified() folds runs of whitespace into single spaces; next() gives an empty word past
    // the end, which fails each later test, so a cut-off line gets an error rather than a read
    // past the list.
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype at = 0;
    const auto next = [&]() { return at < words.size() ? words.at(at++) : QString(); };
    CompanionEntry entry;
    if (next() != QStringLiteral("route"))
        return QStringLiteral("the entry must begin with 'route' and the route's number");
    const std::optional<int> route = routeNumber(next());
    if (!route)
        return QStringLiteral("the route must be 1 to %1").arg(kRouteCount);
    entry.route = *route;
    const QString state = next();
    if (state != QStringLiteral("on") && state != QStringLiteral("off"))
        return QStringLiteral("the state after the route must be 'on' or 'off'");
    entry.energise = state == QStringLiteral("on");

    const QString when = next();
    // Only the lowercase spelling counts as a sun event, whatever case sunEventFromName accepts.
    if (const std::optional<SunEvent> event = sunEventFromName(when);
        event && when == when.toLower()) {
        entry.kind = Kind::Sun;
        entry.event = *event;
        // The word after the event is taken as an offset only when it parses as one; otherwise it
        // stays for the options loop.
        if (at < words.size()) {
            if (const std::optional<int> offset = signedMinutes(words.at(at))) {
                if (std::abs(*offset) > kMaxSunOffsetMinutes)
                    return QStringLiteral("the offset from the sun must be -%1 to +%1 minutes")
                        .arg(kMaxSunOffsetMinutes);
                entry.offsetMinutes = *offset;
                ++at;
            }
        }
    } else if (const std::optional<int> second = secondsOfTime(when, QStringLiteral("HH:mm:ss"))) {
        entry.secondOfDay = *second;
    } else {
        return QStringLiteral("'%1' is no time (hh:mm:ss) and no sunrise, sunset, dawn or dusk")
            .arg(when);
    }

    bool daysSeen = false;
    QStringList seen;
    while (at < words.size()) {
        const QString word = next();
        // Every keyword may appear once, so "random 5 random 10" is refused rather than letting
        // the last one win.
        if (seen.contains(word))
            return QStringLiteral("'%1' is given twice").arg(word);
        seen.append(word);
        // 'daily' alone takes no value.
        const QString value = word == QStringLiteral("daily") ? QString() : next();
        // An empty value here means the line ended after the keyword.
        if (value.isEmpty() && word != QStringLiteral("daily"))
            return QStringLiteral("'%1' needs a value").arg(word);
        if (word == QStringLiteral("not-before") || word == QStringLiteral("not-after")) {
            if (entry.kind != Kind::Sun)
                return QStringLiteral("'%1' belongs to entries that follow the sun").arg(word);
            const std::optional<int> second = secondsOfTime(value, QStringLiteral("HH:mm"));
            if (!second)
                return QStringLiteral("'%1 %2': the time must be hh:mm").arg(word, value);
            (word == QStringLiteral("not-before") ? entry.notBefore : entry.notAfter) = *second;
        } else if (word == QStringLiteral("daily") || word == QStringLiteral("weekdays") ||
                   word == QStringLiteral("date")) {
            if (daysSeen)
                return QStringLiteral("an entry has one day rule: daily, weekdays or date");
            daysSeen = true;
            if (word == QStringLiteral("daily")) {
                entry.dayRule = DayRule::Daily;
            } else if (word == QStringLiteral("weekdays")) {
                entry.dayRule = DayRule::Weekly;
                // Each part must be one digit from 1 to 7; "1,,3" fails on its empty part, while
                // "1,1" simply sets the same bit twice.
                for (const QString &day : value.split(QLatin1Char(','))) {
                    bool ok = false;
                    const int number = day.toInt(&ok);
                    if (!ok || number < 1 || number > 7 || day.size() != 1)
                        return QStringLiteral("weekdays are 1 (Monday) to 7 (Sunday), separated "
                                              "by commas");
                    entry.weekdays |= 1u << (number - 1);
                }
            } else {
                entry.dayRule = DayRule::FixedDate;
                entry.date = QDate::fromString(value, Qt::ISODate);
                // The size test requires exactly the YYYY-MM-DD form, ten characters.
                if (!entry.date.isValid() || value.size() != 10 || entry.date.year() < 2000 ||
                    entry.date.year() > 2099)
                    return QStringLiteral("'%1' is no date of 2000 to 2099 (YYYY-MM-DD)")
                        .arg(value);
            }
        } else if (word == QStringLiteral("random")) {
            bool ok = false;
            entry.randomMinutes = value.toInt(&ok);
            // The window must be 0 to 60 minutes.
            if (!ok || entry.randomMinutes < 0 || entry.randomMinutes > 60)
                return QStringLiteral("the random window must be 0 to 60 minutes");
        } else if (word == QStringLiteral("season")) {
            entry.season = Season::fromText(value);
            if (!entry.season)
                return QStringLiteral("the season must be MM-DD..MM-DD");
        } else if (word == QStringLiteral("holidays")) {
            const std::optional<HolidayPolicy> policy = holidayPolicyFromName(value);
            if (!policy)
                return QStringLiteral("holidays must be run, skip or only");
            entry.holidays = *policy;
        } else {
            return QStringLiteral("'%1' is not understood").arg(word);
        }
    }
    // A day rule has no default in the text: leaving it out is an error, not daily.
    if (!daysSeen)
        return QStringLiteral("the entry needs its days: daily, weekdays or date");
    // Equal bounds are allowed, pinning the switch to one minute.
    if (entry.notBefore && entry.notAfter && *entry.notBefore > *entry.notAfter)
        return QStringLiteral("not-before must not come after not-after");
    return entry;
}

} // namespace zerlin
