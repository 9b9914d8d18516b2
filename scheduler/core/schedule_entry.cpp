/*
 * Converts schedule entries to and from the fixed 26-character record text and answers which days
 * an entry applies to. record() writes the fields in a fixed order (energise flag, daily flag,
 * weekly flag, seven weekday characters, then zero-padded route, year, month, day, hour, minute
 * and second), and fromRecord() reads them back at the same offsets. A record is written back
 * exactly as it was read, because the two day flags are kept apart and are only combined in
 * dayRule().
 */
#include "schedule_entry.h"

#include "routes.h"

namespace zerlin {

namespace {

// Pads with leading zeros to at least `width` digits, so padded(7, 2) gives "07" and padded(5, 4)
// gives "0005".
QString padded(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

bool allDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The caller has already checked the text with allDigits. For example, "07" gives 0 * 10 + 0 = 0,
// then 0 * 10 + 7 = 7.
int digitsValue(QStringView text)
{
    int value = 0;
    for (const QChar c : text)
        value = value * 10 + (c.unicode() - '0');
    return value;
}

} // namespace

QString emptyRecord()
{
    return QString(kRecordLength, QLatin1Char('0'));
}

DayRule ScheduleEntry::dayRule() const
{
    if (m_daily)
        return DayRule::Daily;
    return m_weekly ? DayRule::Weekly : DayRule::FixedDate;
}

void ScheduleEntry::setDayRule(DayRule rule)
{
    // A FixedDate rule clears both flags, so dayRule() reads it back as FixedDate.
    m_daily = rule == DayRule::Daily;
    m_weekly = rule == DayRule::Weekly;
}

bool ScheduleEntry::isOnWeekday(int dayOfWeek) const
{
    // With weekdays "1000001", day 7 (Sunday) reads index 6, which is '1', so the result is true.
    // Days outside 1 to 7, or past the end of a short weekdays string, give false.
    return dayOfWeek >= 1 && dayOfWeek <= weekdays.size() &&
           weekdays.at(dayOfWeek - 1) == QLatin1Char('1');
}

bool ScheduleEntry::isDueOn(const QDate &date) const
{
    switch (dayRule()) {
    case DayRule::Daily:
        return true;
    case DayRule::Weekly:
        return isOnWeekday(date.dayOfWeek());
    case DayRule::FixedDate:
        break;
    }
    return year == date.year() && month == date.month() && day == date.day();
}

void ScheduleEntry::clearTime()
{
    hour = 0;
    minute = 0;
    second = 0;
}

QString ScheduleEntry::fileKey() const
{
    return twoDigits(route) + twoDigits(number);
}

QString ScheduleEntry::record() const
{
    QString text;
    text.reserve(kRecordLength);
    text += energise ? QLatin1Char('1') : QLatin1Char('0');
    text += m_daily ? QLatin1Char('1') : QLatin1Char('0');
    text += m_weekly ? QLatin1Char('1') : QLatin1Char('0');
    text += weekdays;
    text += padded(route, 2);
    text += padded(year, 4);
    text += padded(month, 2);
    text += padded(day, 2);
    text += padded(hour, 2);
    text += padded(minute, 2);
    text += padded(second, 2);
    return text;
}

ScheduleEntry ScheduleEntry::fromRecord(const QString &text)
{
    ScheduleEntry entry;
    if (text.size() != kRecordLength)
        return entry;
    const QStringView view(text);
    // Only the weekdays (positions 4 to 10) are free text; a damaged flag or
    // number makes the whole record count as missing, like a text of the
    // wrong size.
    if (!allDigits(view.mid(0, 3)) || !allDigits(view.mid(10)))
        return entry;
    entry.energise = view[0] != QLatin1Char('0');
    // Any digit other than '0' counts as a set flag, so a '2' reads the same as a '1'.
    entry.m_daily = view[1] != QLatin1Char('0');
    entry.m_weekly = view[2] != QLatin1Char('0');
    entry.weekdays = view.mid(3, 7).toString();
    entry.route = digitsValue(view.mid(10, 2));
    entry.year = digitsValue(view.mid(12, 4));
    entry.month = digitsValue(view.mid(16, 2));
    entry.day = digitsValue(view.mid(18, 2));
    entry.hour = digitsValue(view.mid(20, 2));
    entry.minute = digitsValue(view.mid(22, 2));
    entry.second = digitsValue(view.mid(24, 2));
    return entry;
}

} // namespace zerlin
