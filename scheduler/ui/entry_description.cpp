#include "entry_description.h"

#include "clsdata.h"

namespace zerlin {

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString timeText(const Clsdata &entry)
{
    return twoDigits(entry.nStartHour) + QLatin1Char(':') + twoDigits(entry.nStartMin) +
           QLatin1Char(':') + twoDigits(entry.nStartSecond);
}

QString dateText(const Clsdata &entry)
{
    return QStringLiteral("%1").arg(entry.nStartYear, 4, 10, QLatin1Char('0')) + QLatin1Char('-') +
           twoDigits(entry.nStartMonth) + QLatin1Char('-') + twoDigits(entry.nStartDay);
}

QString actionText(const Clsdata &entry)
{
    // A full-width comma before the action, a space after it.
    return entry.bIsOpen ? QStringLiteral("，吸合 ") : QStringLiteral("，断开 ");
}

QString dayLetters(const QString &strWeek)
{
    static const QString kLetters = QStringLiteral("一二三四五六日"); // Monday first
    QString days;
    for (int i = 0; i < kLetters.size() && i < strWeek.size(); ++i) {
        if (strWeek.at(i) == QLatin1Char('1'))
            days += kLetters.at(i);
    }
    return days;
}

} // namespace

QString DescribeEntry(const Clsdata &entry)
{
    const QString route = QStringLiteral("第%1路").arg(entry.nRoute);
    // The daily rule wins over the weekly one, as it does when entries fire.
    if (entry.bIsEveryDay)
        return route + QStringLiteral(", 每天, ") + timeText(entry) + QLatin1Char(' ') +
               actionText(entry);
    if (!entry.bIsWeek)
        return route + QStringLiteral(", 固定日期 ") + dateText(entry) + QLatin1Char(' ') +
               timeText(entry) + QLatin1Char(' ') + actionText(entry);
    return route + QStringLiteral(", 每星期") + dayLetters(entry.strWeek) + QStringLiteral("， ") +
           timeText(entry) + QLatin1Char(' ') + actionText(entry);
}

} // namespace zerlin
