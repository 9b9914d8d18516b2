/*
 * Handles yearly day ranges held as month * 100 + day, so that 03-15 becomes 315 and these numbers
 * sort in calendar order within a year. Text of the form MM-DD..MM-DD is parsed into a Season and
 * written back out again. contains() tests a date against the range and wraps across the new year
 * when the start comes after the end.
 */
#include "season.h"

namespace zerlin {

namespace {

int monthDayOf(const QDate &date)
{
    return date.month() * 100 + date.day();
}

QString monthDayText(int monthDay)
{
    return QStringLiteral("%1-%2")
        .arg(monthDay / 100, 2, 10, QLatin1Char('0'))
        .arg(monthDay % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

std::optional<int> monthDayFromText(const QString &text)
{
    // Only the exact MM-DD shape is accepted, so "3-15" is refused here.
    if (text.size() != 5 || text.at(2) != QLatin1Char('-'))
        return std::nullopt;
    bool monthOk = false;
    bool dayOk = false;
    const int month = text.left(2).toInt(&monthOk);
    const int day = text.mid(3).toInt(&dayOk);
    // 2000 is a leap year: 02-29 is a day some years have.
    if (!monthOk || !dayOk || !QDate(2000, month, day).isValid())
        return std::nullopt;
    return month * 100 + day;
}

Season::Season(int fromMonth, int fromDay, int toMonth, int toDay)
    : m_from(fromMonth * 100 + fromDay)
    , m_to(toMonth * 100 + toDay)
{}

std::optional<Season> Season::fromText(const QString &text)
{
    // The first ".." splits the text, and each side must then be exactly one MM-DD.
    const qsizetype dots = text.indexOf(QStringLiteral(".."));
    if (dots < 0)
        return std::nullopt;
    const std::optional<int> from = monthDayFromText(text.left(dots));
    const std::optional<int> to = monthDayFromText(text.mid(dots + 2));
    if (!from || !to)
        return std::nullopt;
    return Season(*from / 100, *from % 100, *to / 100, *to % 100);
}

QString Season::fromText() const
{
    return monthDayText(m_from);
}

QString Season::toText() const
{
    return monthDayText(m_to);
}

QString Season::text() const
{
    return fromText() + QStringLiteral("..") + toText();
}

bool Season::contains(const QDate &date) const
{
    if (!date.isValid())
        return false;
    int to = m_to;
    // A season to 02-29 ends with February in the years without one.
    if (to == 229 && !QDate::isLeapYear(date.year()))
        to = 228;
    const int day = monthDayOf(date);
    // A season such as 11-01..02-28 has from 1101 above to 228, so it wraps: 12-25 (1225) matches
    // because day >= from, and 01-10 (110) matches because day <= to.
    if (m_from <= to)
        return day >= m_from && day <= to;
    return day >= m_from || day <= to;
}

} // namespace zerlin
