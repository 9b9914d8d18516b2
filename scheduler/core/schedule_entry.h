#pragma once

#include <QDate>
#include <QString>

namespace zerlin {

// The length of a record text in Note.ini.
inline constexpr int kRecordLength = 26;

// The record text of an entry that does not exist: 26 '0' characters. The
// load takes it as the end of a route.
QString emptyRecord();

// On which days an entry switches its route.
enum class DayRule {
    Daily,
    Weekly,    // on the weekdays ticked in `weekdays`
    FixedDate, // once, on year-month-day
};

// One schedule entry: at this second of the day, on the days of its day
// rule, put this route into this state.
class ScheduleEntry
{
public:
    int route = 0;
    int number = 0; // given by the store; the file key holds it, not the record
    bool energise = false;
    // Monday first; '1' is a chosen day. Kept as the record holds it.
    QString weekdays = QStringLiteral("0000000");
    // The fixed date; all 0 in daily and weekly entries.
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    DayRule dayRule() const;
    void setDayRule(DayRule rule);

    // Whether the day rule holds on `date`; the time of day is not looked at.
    bool isDueOn(const QDate &date) const;
    // Whether weekday `dayOfWeek` (1 Monday ... 7 Sunday) is ticked.
    bool isOnWeekday(int dayOfWeek) const;
    int secondOfDay() const { return hour * 3600 + minute * 60 + second; }
    QDate fixedDate() const { return QDate(year, month, day); }

    // Resets the time of day to 00:00:00 and nothing else.
    void clearTime();

    // The Note.ini key of this entry: route and number, two digits each
    // ("0301").
    QString fileKey() const;

    // The 26-character record text: state, day flags, weekdays, route, date,
    // time.
    QString record() const;

    // The entry a record text describes. A text that is not exactly 26
    // characters long, or that holds a non-digit in a flag or number position,
    // gives an entry with every field at its construction value. The number
    // is always 0: it comes from the file key.
    static ScheduleEntry fromRecord(const QString &text);

    friend bool operator==(const ScheduleEntry &, const ScheduleEntry &) = default;

private:
    // The record's two day flags, kept as read so that a record is written
    // back as it came; the daily flag wins when both are set.
    bool m_daily = false;
    bool m_weekly = false;
};

} // namespace zerlin
