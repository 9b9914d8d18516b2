/*
 * Checks the 26-character record text of a schedule entry in both directions: record() writes an
 * entry's flags, weekdays, route, date and time, and fromRecord() reads them back. The three
 * helper entries are the daily, weekly and fixed-date worked examples, and the writing and parsing
 * tests share their rows. The remaining cases cover how flag digits are read and written, how
 * malformed text is handled, how weekday characters pass through unchecked, and what clearTime()
 * resets.
 */
#include "schedule_entry.h"

#include <QTest>

using zerlin::ScheduleEntry;

namespace {

ScheduleEntry daily3()
{
    ScheduleEntry e;
    e.route = 3;
    e.energise = true;
    e.setDayRule(zerlin::DayRule::Daily);
    e.hour = 8;
    e.minute = 30;
    return e;
}

// Weekdays hold one character per day from Monday, so "1000100" marks Monday and Friday. Energise
// is left off.
ScheduleEntry weekly12()
{
    ScheduleEntry e;
    e.route = 12;
    e.setDayRule(zerlin::DayRule::Weekly);
    e.weekdays = QStringLiteral("1000100");
    e.hour = 7;
    e.minute = 5;
    e.second = 9;
    return e;
}

// Neither day flag is set, so the entry keeps the fixed-date rule and its year, month and day are
// written out. Minute and second stay 0.
ScheduleEntry fixed3()
{
    ScheduleEntry e;
    e.route = 3;
    e.energise = true;
    e.year = 2011;
    e.month = 3;
    e.day = 19;
    e.hour = 18;
    return e;
}

} // namespace

class TestScheduleEntry : public QObject
{
    Q_OBJECT

private slots:
    void freshEntryHasTheConstructionValues();
    void workedExamplesWriteTheirRecordText_data();
    void workedExamplesWriteTheirRecordText();
    void workedExamplesParseBack_data();
    void workedExamplesParseBack();
    void recordParsesBackToEveryFieldButTheNumber();
    void anyNonZeroFlagDigitReadsTrueAndWritesAsOne_data();
    void anyNonZeroFlagDigitReadsTrueAndWritesAsOne();
    void malformedTextGivesTheAllDefaultEntry_data();
    void malformedTextGivesTheAllDefaultEntry();
    void weekdaysAreTakenUnchecked();
    void clearDataResetsOnlyTheTime();
};

void TestScheduleEntry::freshEntryHasTheConstructionValues()
{
    const ScheduleEntry e;
    QCOMPARE(e.weekdays, QStringLiteral("0000000"));
    QVERIFY(!e.energise && e.dayRule() == zerlin::DayRule::FixedDate);
    QCOMPARE(e.route + e.number + e.year + e.month + e.day, 0);
    // The text the load takes as the end of a route.
    QCOMPARE(e.record(), QString(26, QLatin1Char('0')));
    QCOMPARE(zerlin::emptyRecord(), e.record());
}

void TestScheduleEntry::workedExamplesWriteTheirRecordText_data()
{
    QTest::addColumn<ScheduleEntry>("entry");
    QTest::addColumn<QString>("text");
    // Read on this row, the layout is: flags at 0–2 (on, daily, weekly), weekdays at 3–9, route at
    // 10–11 as two digits, date yyyymmdd at 12–19 and time hhmmss at 20–25.
    QTest::newRow("route 3 daily 08:30:00 on") << daily3() << "11000000000300000000083000";
    QTest::newRow("route 12 Mon+Fri 07:05:09 off") << weekly12() << "00110001001200000000070509";
    QTest::newRow("route 3 2011-03-19 18:00:00 on") << fixed3() << "10000000000320110319180000";
}

void TestScheduleEntry::workedExamplesWriteTheirRecordText()
{
    QFETCH(ScheduleEntry, entry);
    QFETCH(QString, text);
    QCOMPARE(entry.record(), text);
}

void TestScheduleEntry::workedExamplesParseBack_data()
{
    // The same rows serve the reverse direction, so each worked text must parse to exactly its
    // helper entry.
    workedExamplesWriteTheirRecordText_data();
}

void TestScheduleEntry::workedExamplesParseBack()
{
    QFETCH(ScheduleEntry, entry);
    QFETCH(QString, text);
    QCOMPARE(ScheduleEntry::fromRecord(text), entry);
}

void TestScheduleEntry::recordParsesBackToEveryFieldButTheNumber()
{
    ScheduleEntry e = weekly12();
    e.number = 42;
    e.energise = true;
    const ScheduleEntry back = ScheduleEntry::fromRecord(e.record());
    // The entry number is not part of the text, so it reads back as 0. Every other field survives
    // the round trip.
    QCOMPARE(back.number, int(0));
    e.number = 0;
    QCOMPARE(back, e);
}

void TestScheduleEntry::anyNonZeroFlagDigitReadsTrueAndWritesAsOne_data()
{
    QTest::addColumn<QChar>("digit");
    for (char c = '1'; c <= '9'; ++c)
        QTest::addRow("%c", c) << QChar(QLatin1Char(c));
}

void TestScheduleEntry::anyNonZeroFlagDigitReadsTrueAndWritesAsOne()
{
    QFETCH(QChar, digit);
    // This is daily3's text with all three flags cleared. Each row then writes its one digit into
    // all three flag places.
    QString text = QStringLiteral("00000000000300000000083000");
    text[0] = digit;
    text[1] = digit;
    text[2] = digit;
    const ScheduleEntry e = ScheduleEntry::fromRecord(text);
    // With both day flags set, the daily rule wins. record() writes each set flag as '1', whatever
    // digit it was read from.
    QVERIFY(e.energise && e.dayRule() == zerlin::DayRule::Daily);
    QCOMPARE(e.record().left(3), QStringLiteral("111"));
}

void TestScheduleEntry::malformedTextGivesTheAllDefaultEntry_data()
{
    QTest::addColumn<QString>("text");
    // Only text of exactly 26 characters is read, and every character outside the weekdays must be
    // an ASCII digit. Any failure gives a default-constructed entry, never a partly filled one.
    QTest::newRow("25 characters") << "1100000000030000000008300";
    QTest::newRow("27 characters") << "110000000003000000000830000";
    QTest::newRow("empty") << "";
    QTest::newRow("letter in a flag") << "x1000000000300000000083000";
    QTest::newRow("letter in the route") << "1100000000A300000000083000";
    QTest::newRow("space in the year") << "1100000000032 110319180000";
    QTest::newRow("sign in the second") << "110000000003000000000830-1";
    // A digit from outside ASCII counts as malformed too.
    QTest::newRow("full-width digit") << QStringLiteral("11000000000300000000083０00");
}

void TestScheduleEntry::malformedTextGivesTheAllDefaultEntry()
{
    QFETCH(QString, text);
    QCOMPARE(ScheduleEntry::fromRecord(text), ScheduleEntry());
}

void TestScheduleEntry::weekdaysAreTakenUnchecked()
{
    // This text has flags "001", weekdays "ab-45z7", route 03, no date and 12:00:00. The weekday
    // characters are not checked as digits or limited to 0 and 1, and they are written back as
    // read.
    const ScheduleEntry e = ScheduleEntry::fromRecord(QStringLiteral("001ab-45z70300000000120000"));
    QCOMPARE(e.weekdays, QStringLiteral("ab-45z7"));
    QCOMPARE(e.route, int(3));
    QCOMPARE(e.record().mid(3, 7), QStringLiteral("ab-45z7"));
}

void TestScheduleEntry::clearDataResetsOnlyTheTime()
{
    ScheduleEntry e = fixed3();
    e.minute = 12;
    e.second = 34;
    e.number = 5;
    // clearTime() zeroes hour, minute and second. Route, flags, date and number stay as they were.
    e.clearTime();
    ScheduleEntry expected = fixed3();
    expected.number = 5;
    expected.hour = 0;
    QCOMPARE(e, expected);
}

QTEST_GUILESS_MAIN(TestScheduleEntry)
#include "tst_schedule_entry.moc"
