/*
 * Compares the text describe() gives for each entry with the exact expected string, full-width
 * commas and trailing spaces included. Entries come from a local helper that starts from a record
 * text with only the day flags set and then sets the route, weekdays, date, time and energise
 * flag. The rows cover daily, weekly and fixed-date entries, weekly with all days and with none,
 * route 16 unpadded, the daily flag winning over the weekly one, and zero-padding of an early date
 * and time.
 */
#include "entry_description.h"
#include "schedule_entry.h"

#include <QTest>

using zerlin::ScheduleEntry;

namespace {

// The date fields are set only for a valid date, so daily and weekly entries keep whatever the
// record gave them.
ScheduleEntry entry(int route, bool everyDay, bool week, const QString &weekdays, QDate date,
                    QTime time, bool open)
{
    // Both day flags can only be set together from a record text.
    QString flags = QStringLiteral("000");
    flags[1] = everyDay ? QLatin1Char('1') : QLatin1Char('0');
    flags[2] = week ? QLatin1Char('1') : QLatin1Char('0');
    // 3 flag characters plus 23 zeros make the 26-character record that fromRecord reads.
    ScheduleEntry data = ScheduleEntry::fromRecord(flags + QString(23, QLatin1Char('0')));
    data.route = route;
    data.weekdays = weekdays;
    if (date.isValid()) {
        data.year = int(date.year());
        data.month = int(date.month());
        data.day = int(date.day());
    }
    data.hour = int(time.hour());
    data.minute = int(time.minute());
    data.second = int(time.second());
    // energise is set after parsing, so the record's first character, left at '0', does not decide
    // the status.
    data.energise = open;
    return data;
}

} // namespace

class TestEntryDescription : public QObject
{
    Q_OBJECT

private slots:
    void describesTheEntry_data();
    void describesTheEntry();
};

void TestEntryDescription::describesTheEntry_data()
{
    QTest::addColumn<ScheduleEntry>("entry");
    QTest::addColumn<QString>("description");

    const QString none = QStringLiteral("0000000");
    // The first three are the operators' own examples of the list.
    QTest::newRow("daily") << entry(3, true, false, none, {}, {8, 5, 0}, true)
                           << QStringLiteral("第3路, 每天, 08:05:00 ，吸合 ");
    QTest::newRow("weekly") << entry(12, false, true, QStringLiteral("1010001"), {}, {18, 30, 0},
                                     false)
                            << QStringLiteral("第12路, 每星期一三日， 18:30:00 ，断开 ");
    QTest::newRow("fixed date") << entry(1, false, false, none, {2011, 3, 19}, {7, 0, 5}, true)
                                << QStringLiteral("第1路, 固定日期 2011-03-19 07:00:05 ，吸合 ");
    QTest::newRow("every weekday")
        << entry(4, false, true, QStringLiteral("1111111"), {}, {0, 0, 0}, true)
        << QStringLiteral("第4路, 每星期一二三四五六日， 00:00:00 ，吸合 ");
    // A weekly entry with no day ticked still prints "每星期", with no day after it.
    QTest::newRow("no weekday") << entry(4, false, true, none, {}, {23, 59, 59}, false)
                                << QStringLiteral("第4路, 每星期， 23:59:59 ，断开 ");
    // The route number is not zero-padded in the text, although the record holds it as two digits.
    QTest::newRow("route 16 unpadded") << entry(16, true, false, none, {}, {1, 2, 3}, false)
                                       << QStringLiteral("第16路, 每天, 01:02:03 ，断开 ");
    // With both flags set the description reads daily and lists no weekday, although Tuesday is
    // ticked.
    QTest::newRow("daily wins over weekly")
        << entry(2, true, true, QStringLiteral("0100000"), {}, {12, 0, 0}, true)
        << QStringLiteral("第2路, 每天, 12:00:00 ，吸合 ");
    QTest::newRow("early date padded")
        << entry(9, false, false, none, {2001, 1, 2}, {9, 8, 7}, false)
        << QStringLiteral("第9路, 固定日期 2001-01-02 09:08:07 ，断开 ");
}

void TestEntryDescription::describesTheEntry()
{
    QFETCH(ScheduleEntry, entry);
    QFETCH(QString, description);
    // An exact comparison, so any change of spacing or punctuation in describe() fails every row.
    QCOMPARE(zerlin::describe(entry), description);
}

QTEST_GUILESS_MAIN(TestEntryDescription)
#include "tst_entry_description.moc"
