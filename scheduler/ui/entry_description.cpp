/*
 * Renders a schedule entry as one line of Chinese text: its route, its day rule with the days or
 * date it applies to, its time and its action. The text is joined in a fixed order, and the weekly
 * form is assembled after the switch.
 */
#include "entry_description.h"

#include "routes.h"
#include "schedule_entry.h"

namespace zerlin {

namespace {

QString timeText(const ScheduleEntry &entry)
{
    return twoDigits(entry.hour) + QLatin1Char(':') + twoDigits(entry.minute) + QLatin1Char(':') +
           twoDigits(entry.second);
}

QString dateText(const ScheduleEntry &entry)
{
    // The year is padded to four digits, so 987 shows as "0987".
    return QStringLiteral("%1").arg(entry.year, 4, 10, QLatin1Char('0')) + QLatin1Char('-') +
           twoDigits(entry.month) + QLatin1Char('-') + twoDigits(entry.day);
}

QString actionText(const ScheduleEntry &entry)
{
    // A full-width comma before the action, a space after it.
    return entry.energise ? QStringLiteral("，吸合 ") : QStringLiteral("，断开 ");
}

QString dayLetters(const QString &weekdays)
{
    static const QString kLetters = QStringLiteral("一二三四五六日"); // Monday first
    QString days;
    // Only as many days are read as both strings have; any character other than '1' counts as an
    // unticked day. For example, "1000001" gives "一日".
    for (int i = 0; i < kLetters.size() && i < weekdays.size(); ++i) {
        if (weekdays.at(i) == QLatin1Char('1'))
            days += kLetters.at(i);
    }
    return days;
}

} // namespace

QString describe(const ScheduleEntry &entry)
{
    const QString route = QStringLiteral("第%1路").arg(entry.route);
    switch (entry.dayRule()) {
    case DayRule::Daily:
        return route + QStringLiteral(", 每天, ") + timeText(entry) + QLatin1Char(' ') +
               actionText(entry);
    case DayRule::FixedDate:
        return route + QStringLiteral(", 固定日期 ") + dateText(entry) + QLatin1Char(' ') +
               timeText(entry) + QLatin1Char(' ') + actionText(entry);
    case DayRule::Weekly:
        break;
    }
    // The weekly case falls through to here, and so does any day rule value outside the three
    // cases.
    return route + QStringLiteral(", 每星期") + dayLetters(entry.weekdays) + QStringLiteral("， ") +
           timeText(entry) + QLatin1Char(' ') + actionText(entry);
}

} // namespace zerlin
