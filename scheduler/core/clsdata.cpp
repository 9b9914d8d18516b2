/*
 * Converts a Clsdata entry to and from its fixed 26-character record text: three flag digits, the
 * 7-character strWeek, then route, year, month, day, hour, minute and second as zero-padded
 * numbers of widths 2, 4, 2, 2, 2, 2 and 2.
 */
#include "clsdata.h"

namespace zerlin {

namespace {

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

// Takes text already checked by allDigits and at most four digits long, so the value fits in
// qint16; "07" gives 7.
qint16 number(QStringView text)
{
    int value = 0;
    for (const QChar c : text)
        value = value * 10 + (c.unicode() - '0');
    return static_cast<qint16>(value);
}

} // namespace

QString emptyRecord()
{
    return QString(kRecordLength, QLatin1Char('0'));
}

void Clsdata::ClearData()
{
    nStartHour = 0;
    nStartMin = 0;
    nStartSecond = 0;
}

// The result is 26 characters only while strWeek holds 7 characters and each number fits its
// width; a longer text would be read back by ParseRecord as an entry with every field at its
// construction value.
QString Clsdata::GetStr() const
{
    QString text;
    text.reserve(kRecordLength);
    text += bIsOpen ? QLatin1Char('1') : QLatin1Char('0');
    text += bIsEveryDay ? QLatin1Char('1') : QLatin1Char('0');
    text += bIsWeek ? QLatin1Char('1') : QLatin1Char('0');
    text += strWeek;
    text += padded(nRoute, 2);
    text += padded(nStartYear, 4);
    text += padded(nStartMonth, 2);
    text += padded(nStartDay, 2);
    text += padded(nStartHour, 2);
    text += padded(nStartMin, 2);
    text += padded(nStartSecond, 2);
    return text;
}

Clsdata Clsdata::ParseRecord(const QString &text)
{
    Clsdata entry;
    if (text.size() != kRecordLength)
        return entry;
    const QStringView view(text);
    // Only strWeek (positions 4 to 10) is free text; a damaged flag or number
    // makes the whole record count as missing, like a text of the wrong size.
    if (!allDigits(view.mid(0, 3)) || !allDigits(view.mid(10)))
        return entry;
    // Any digit other than '0' counts as set.
    entry.bIsOpen = view[0] != QLatin1Char('0');
    entry.bIsEveryDay = view[1] != QLatin1Char('0');
    entry.bIsWeek = view[2] != QLatin1Char('0');
    entry.strWeek = view.mid(3, 7).toString();
    entry.nRoute = number(view.mid(10, 2));
    entry.nStartYear = number(view.mid(12, 4));
    entry.nStartMonth = number(view.mid(16, 2));
    entry.nStartDay = number(view.mid(18, 2));
    entry.nStartHour = number(view.mid(20, 2));
    entry.nStartMin = number(view.mid(22, 2));
    entry.nStartSecond = number(view.mid(24, 2));
    return entry;
}

} // namespace zerlin
