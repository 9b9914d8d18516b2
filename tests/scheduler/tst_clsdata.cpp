/*
 * Checks Clsdata, an entry stored as 26-character text that GetStr writes and ParseRecord reads.
 * The text holds three one-digit flags (bIsOpen, bIsEveryDay, bIsWeek), the seven-character
 * strWeek, then the route in two digits, the year in four, and month, day, hour, minute and second
 * in two each; nNo is not part of it. Three built entries are written and parsed in both
 * directions. Any text that breaks this layout parses to the all-default entry, and ClearData is
 * checked to zero only the time of day.
 */
#include "clsdata.h"

#include <QTest>

using zerlin::Clsdata;

namespace {

Clsdata daily3()
{
    Clsdata e;
    e.nRoute = 3;
    e.bIsOpen = true;
    e.bIsEveryDay = true;
    e.nStartHour = 8;
    e.nStartMin = 30;
    return e;
}

Clsdata weekly12()
{
    Clsdata e;
    e.nRoute = 12;
    e.bIsWeek = true;
    e.strWeek = QStringLiteral("1000100");
    e.nStartHour = 7;
    e.nStartMin = 5;
    e.nStartSecond = 9;
    return e;
}

Clsdata fixed3()
{
    Clsdata e;
    e.nRoute = 3;
    e.bIsOpen = true;
    e.nStartYear = 2011;
    e.nStartMonth = 3;
    e.nStartDay = 19;
    e.nStartHour = 18;
    return e;
}

} // namespace

class TestClsdata : public QObject
{
    Q_OBJECT

private slots:
    void freshEntryHasTheConstructionValues();
    void workedExamplesWriteTheirRecordText_data();
    void workedExamplesWriteTheirRecordText();
    void workedExamplesParseBack_data();
    void workedExamplesParseBack();
    void parseOfGetStrGivesBackEveryFieldButTheNumber();
    void anyNonZeroFlagDigitReadsTrueAndWritesAsOne_data();
    void anyNonZeroFlagDigitReadsTrueAndWritesAsOne();
    void malformedTextGivesTheAllDefaultEntry_data();
    void malformedTextGivesTheAllDefaultEntry();
    void strWeekIsTakenUnchecked();
    void clearDataResetsOnlyTheTime();
};

void TestClsdata::freshEntryHasTheConstructionValues()
{
    const Clsdata e;
    QCOMPARE(e.strWeek, QStringLiteral("0000000"));
    QVERIFY(!e.bIsOpen && !e.bIsEveryDay && !e.bIsWeek);
    QCOMPARE(e.nRoute + e.nNo + e.nStartYear + e.nStartMonth + e.nStartDay, 0);
    // The text the load takes as the end of a route.
    QCOMPARE(e.GetStr(), QString(26, QLatin1Char('0')));
    // emptyRecord must match what a default entry writes.
    QCOMPARE(zerlin::emptyRecord(), e.GetStr());
}

void TestClsdata::workedExamplesWriteTheirRecordText_data()
{
    QTest::addColumn<Clsdata>("entry");
    QTest::addColumn<QString>("text");
    // Route 3 is written as 03 at positions 10 and 11 and the time as 083000 at the end, while the
    // date fields stay 0000 00 00.
    QTest::newRow("route 3 daily 08:30:00 on") << daily3() << "11000000000300000000083000";
    QTest::newRow("route 12 Mon+Fri 07:05:09 off") << weekly12() << "00110001001200000000070509";
    QTest::newRow("route 3 2011-03-19 18:00:00 on") << fixed3() << "10000000000320110319180000";
}

void TestClsdata::workedExamplesWriteTheirRecordText()
{
    QFETCH(Clsdata, entry);
    QFETCH(QString, text);
    QCOMPARE(entry.GetStr(), text);
}

void TestClsdata::workedExamplesParseBack_data()
{
    workedExamplesWriteTheirRecordText_data();
}

void TestClsdata::workedExamplesParseBack()
{
    QFETCH(Clsdata, entry);
    QFETCH(QString, text);
    QCOMPARE(Clsdata::ParseRecord(text), entry);
}

void TestClsdata::parseOfGetStrGivesBackEveryFieldButTheNumber()
{
    Clsdata e = weekly12();
    // nNo is set to 42 but comes back as 0, so it is cleared before the rest is compared.
    e.nNo = 42;
    e.bIsOpen = true;
    const Clsdata back = Clsdata::ParseRecord(e.GetStr());
    QCOMPARE(back.nNo, qint16(0));
    e.nNo = 0;
    QCOMPARE(back, e);
}

void TestClsdata::anyNonZeroFlagDigitReadsTrueAndWritesAsOne_data()
{
    QTest::addColumn<QChar>("digit");
    // Each nonzero digit is tried in all three flag places.
    for (char c = '1'; c <= '9'; ++c)
        QTest::addRow("%c", c) << QChar(QLatin1Char(c));
}

void TestClsdata::anyNonZeroFlagDigitReadsTrueAndWritesAsOne()
{
    QFETCH(QChar, digit);
    QString text = QStringLiteral("00000000000300000000083000");
    text[0] = digit;
    text[1] = digit;
    text[2] = digit;
    const Clsdata e = Clsdata::ParseRecord(text);
    QVERIFY(e.bIsOpen && e.bIsEveryDay && e.bIsWeek);
    // Written back, each true flag is 1, whatever digit was read.
    QCOMPARE(e.GetStr().left(3), QStringLiteral("111"));
}

void TestClsdata::malformedTextGivesTheAllDefaultEntry_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("25 characters") << "1100000000030000000008300";
    QTest::newRow("27 characters") << "110000000003000000000830000";
    QTest::newRow("empty") << "";
    QTest::newRow("letter in a flag") << "x1000000000300000000083000";
    QTest::newRow("letter in the route") << "1100000000A300000000083000";
    QTest::newRow("space in the year") << "1100000000032 110319180000";
    QTest::newRow("sign in the second") << "110000000003000000000830-1";
    // Only ASCII digits count: one full-width digit in the seconds turns the whole record into the
    // default entry.
    QTest::newRow("full-width digit") << QStringLiteral("11000000000300000000083０00");
}

void TestClsdata::malformedTextGivesTheAllDefaultEntry()
{
    QFETCH(QString, text);
    QCOMPARE(Clsdata::ParseRecord(text), Clsdata());
}

void TestClsdata::strWeekIsTakenUnchecked()
{
    // strWeek is copied as seven characters with no digit check, while the route after it is still
    // read as 3.
    const Clsdata e = Clsdata::ParseRecord(QStringLiteral("001ab-45z70300000000120000"));
    QCOMPARE(e.strWeek, QStringLiteral("ab-45z7"));
    QCOMPARE(e.nRoute, qint16(3));
    QCOMPARE(e.GetStr().mid(3, 7), QStringLiteral("ab-45z7"));
}

void TestClsdata::clearDataResetsOnlyTheTime()
{
    Clsdata e = fixed3();
    e.nStartMin = 12;
    e.nStartSecond = 34;
    e.nNo = 5;
    e.ClearData();
    // Only the time of day drops to zero, while the date, route, flags and nNo survive. fixed3
    // already has zero minute and second, so only the hour needs clearing in the expected entry.
    Clsdata expected = fixed3();
    expected.nNo = 5;
    expected.nStartHour = 0;
    QCOMPARE(e, expected);
}

QTEST_GUILESS_MAIN(TestClsdata)
#include "tst_clsdata.moc"
