#pragma once

#include <QString>
#include <QtGlobal>

namespace zerlin {

// The length of a record text in Note.ini.
inline constexpr int kRecordLength = 26;

// The record text of an entry that does not exist: 26 '0' characters. The
// load takes it as the end of a route.
QString emptyRecord();

// One schedule entry: at this second of the day, on this day rule, put this
// route into this state.
//
// Day rule: bIsEveryDay makes the entry daily whatever bIsWeek holds;
// otherwise bIsWeek makes it weekly on the days marked in strWeek (position 1
// Monday ... 7 Sunday); with both false it fires on one fixed date.
class Clsdata
{
public:
    qint16 nRoute = 0;
    qint16 nNo = 0; // given by the store; not part of the record text
    qint16 nStartYear = 0;
    qint16 nStartMonth = 0;
    qint16 nStartDay = 0;
    QString strWeek = QStringLiteral("0000000");
    qint16 nStartHour = 0;
    qint16 nStartMin = 0;
    qint16 nStartSecond = 0;
    bool bIsOpen = false;
    bool bIsEveryDay = false;
    bool bIsWeek = false;

    // Resets the time of day to 00:00:00 and nothing else.
    void ClearData();

    // The 26-character record text: flags, strWeek, route, date, time.
    QString GetStr() const;

    // The entry a record text describes. A text that is not exactly 26
    // characters long, or that holds a non-digit in a flag or number position,
    // gives an entry with every field at its construction value. nNo is
    // always 0: the number comes from the file key.
    static Clsdata ParseRecord(const QString &text);

    friend bool operator==(const Clsdata &, const Clsdata &) = default;
};

} // namespace zerlin
