#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

namespace zerlin {

// The days off of a site: dates listed one by one, and the days of an
// iCalendar file's events (an event with a recurrence rule on every day it
// recurs on, up to kLastYear; an all-day event lasting several days on each
// of them; exception dates left out).
class HolidayCalendar
{
public:
    static constexpr int kFirstYear = 2000;
    static constexpr int kLastYear = 2099;

    void addDate(const QDate &date);
    // Adds the days of the events in `text`, an iCalendar file's contents.
    // False, with `error` saying why, when it holds no calendar; nothing is
    // added then.
    bool addCalendar(const QByteArray &text, QString *error);

    bool isHoliday(const QDate &date) const { return m_dates.contains(date); }
    bool isEmpty() const { return m_dates.isEmpty(); }
    qsizetype size() const { return m_dates.size(); }
    // The days in calendar order.
    QList<QDate> dates() const;

private:
    QSet<QDate> m_dates;
};

} // namespace zerlin
