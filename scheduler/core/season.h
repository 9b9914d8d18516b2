#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace zerlin {

// The part of every year an entry is in force: from one month-day to
// another, both included. A season whose end comes before its start in the
// calendar runs over the new year (11-01 to 02-28: November to February).
// 02-29 is a day of leap years only; a season ending on it ends on 02-28
// in the others.
class Season
{
public:
    Season() = default;
    Season(int fromMonth, int fromDay, int toMonth, int toDay);

    // "MM-DD..MM-DD"; nothing for a text that is not one or names a day no
    // year has.
    static std::optional<Season> fromText(const QString &text);
    QString text() const;
    QString fromText() const;
    QString toText() const;

    bool contains(const QDate &date) const;

    friend bool operator==(const Season &, const Season &) = default;

private:
    // Month * 100 + day.
    int m_from = 101;
    int m_to = 1231;
};

// "MM-DD" as month * 100 + day; nothing for a day no year has.
std::optional<int> monthDayFromText(const QString &text);

} // namespace zerlin
