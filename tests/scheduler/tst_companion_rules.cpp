// The rules an entry of the companion file follows: its season, its random
// window, the site's holidays, and the second they give it on a day.
#include "companion_schedule.h"
#include "holiday_calendar.h"
#include "random_offset.h"
#include "season.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using zerlin::CompanionEntry;
using zerlin::CompanionSchedule;
using zerlin::HolidayCalendar;
using zerlin::HolidayPolicy;
using zerlin::Season;

namespace {

// qFatal ends the whole test run, not just the slot, so only texts known to parse go through here.
CompanionEntry entryOf(const char *id, const char *text)
{
    const auto parsed =
        CompanionEntry::fromText(QString::fromLatin1(id), QString::fromLatin1(text));
    if (const QString *reason = std::get_if<QString>(&parsed))
        qFatal("%s", qPrintable(*reason));
    return std::get<CompanionEntry>(parsed);
}

// A fixed seed, so the draws of these tests are the same on each run.
const QByteArray kSeed =
    QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// Two fixed holidays, a yearly one by rule, and a weekly one with an
// exception and an end.
const char kCalendar[] = "BEGIN:VCALENDAR\r\n"
                         "VERSION:2.0\r\n"
                         "PRODID:-//site//holidays//EN\r\n"
                         "BEGIN:VEVENT\r\n"
                         "UID:1\r\n"
                         "DTSTART;VALUE=DATE:20270405\r\n"
                         "SUMMARY:Easter Monday\r\n"
                         "END:VEVENT\r\n"
                         "BEGIN:VEVENT\r\n"
                         "UID:2\r\n"
                         "DTSTART;VALUE=DATE:20271224\r\n"
                         "DTEND;VALUE=DATE:20271227\r\n"
                         "SUMMARY:Christmas\r\n"
                         "END:VEVENT\r\n"
                         "BEGIN:VEVENT\r\n"
                         "UID:3\r\n"
                         "DTSTART;VALUE=DATE:20200501\r\n"
                         "RRULE:FREQ=YEARLY;BYMONTH=5;BYMONTHDAY=1\r\n"
                         "SUMMARY:Labour Day\r\n"
                         "END:VEVENT\r\n"
                         "BEGIN:VEVENT\r\n"
                         "UID:4\r\n"
                         "DTSTART;VALUE=DATE:20270801\r\n"
                         "RRULE:FREQ=WEEKLY;BYDAY=SU;COUNT=4\r\n"
                         "EXDATE;VALUE=DATE:20270815\r\n"
                         "SUMMARY:Summer Sundays\r\n"
                         "END:VEVENT\r\n"
                         "END:VCALENDAR\r\n";

} // namespace

// Data-driven slots as in the other tests, for seasons, random offsets, holidays and sun times.
class TestCompanionRules : public QObject
{
    Q_OBJECT

private slots:
    void seasonsHoldTheirDaysAndWrapTheYear_data();
    void seasonsHoldTheirDaysAndWrapTheYear();
    void seasonTextsReadBack();
    void randomOffsetsAreTheSameForTheSameDayAndStayInTheWindow();
    void randomOffsetsSpreadOverTheWholeWindow();
    void randomDrawsStayWhatTheSeedGaveThem_data();
    void randomDrawsStayWhatTheSeedGaveThem();
    void seedIsMadeOnceReadableByItsOwnerAndKept();
    void calendarGivesTheDaysOfItsEventsAndRules();
    void textWithoutCalendarIsRefused();
    void entriesGetTheirSecondOfTheDay_data();
    void entriesGetTheirSecondOfTheDay();
    void holidaysDecideWhichEntriesRun_data();
    void holidaysDecideWhichEntriesRun();
    void polarDaySwitchesNothingAndSaysWhy();
    void sunEntriesWithoutLocationSayWhy();
    void daysKeptForOneZoneAreNotTakenForAnother_data();
    void daysKeptForOneZoneAreNotTakenForAnother();
};

// Winter runs from 11-01 to 02-28 and so wraps the year: it holds November and December and
// January up to 28 February.
void TestCompanionRules::seasonsHoldTheirDaysAndWrapTheYear_data()
{
    QTest::addColumn<QString>("season");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("inside");
    const QString winter = QStringLiteral("11-01..02-28");
    const QString summer = QStringLiteral("05-01..09-30");
    const QString leap = QStringLiteral("12-01..02-29");
    QTest::newRow("winter, its first day") << winter << QDate(2027, 11, 1) << true;
    QTest::newRow("winter, the day before") << winter << QDate(2027, 10, 31) << false;
    QTest::newRow("winter, new year's eve") << winter << QDate(2027, 12, 31) << true;
    QTest::newRow("winter, new year's day") << winter << QDate(2028, 1, 1) << true;
    QTest::newRow("winter, its last day") << winter << QDate(2027, 2, 28) << true;
    // In a leap year, 29 February falls after a season that ends on 02-28.
    QTest::newRow("winter, 29 February is after it") << winter << QDate(2028, 2, 29) << false;
    QTest::newRow("winter, the first of March") << winter << QDate(2027, 3, 1) << false;
    QTest::newRow("summer, inside") << summer << QDate(2027, 7, 15) << true;
    QTest::newRow("summer, new year") << summer << QDate(2027, 1, 1) << false;
    QTest::newRow("to 29 February, a leap year") << leap << QDate(2028, 2, 29) << true;
    // A season ending on 02-29 still holds 28 February in an ordinary year, and 1 March stays
    // outside.
    QTest::newRow("to 29 February, an ordinary year") << leap << QDate(2027, 2, 28) << true;
    QTest::newRow("to 29 February, March after it") << leap << QDate(2027, 3, 1) << false;
    // A season whose start and end are the same day holds that day alone.
    QTest::newRow("one day") << QStringLiteral("07-04..07-04") << QDate(2027, 7, 4) << true;
    QTest::newRow("one day, the next")
        << QStringLiteral("07-04..07-04") << QDate(2027, 7, 5) << false;
}

void TestCompanionRules::seasonsHoldTheirDaysAndWrapTheYear()
{
    QFETCH(QString, season);
    QFETCH(QDate, date);
    QFETCH(bool, inside);
    const std::optional<Season> parsed = Season::fromText(season);
    QVERIFY(parsed);
    QCOMPARE(parsed->contains(date), inside);
}

// Each bad form is refused: a single day, month 13, 30 February, single-digit parts, an empty end,
// and a '-' in place of '..'.
void TestCompanionRules::seasonTextsReadBack()
{
    QCOMPARE(Season::fromText(QStringLiteral("11-01..02-28"))->text(),
             QStringLiteral("11-01..02-28"));
    for (const char *bad :
         {"11-01", "13-01..02-01", "02-30..03-01", "1-1..2-2", "11-01..", "11-01-02-28"})
        QVERIFY2(!Season::fromText(QString::fromLatin1(bad)), bad);
}

// A window of N minutes gives seconds from -60·N to +60·N, here -600 to 600. A window of 0 always
// gives 0, and the same seed, name, day and window give the same offset.
void TestCompanionRules::randomOffsetsAreTheSameForTheSameDayAndStayInTheWindow()
{
    const QDate day(2027, 6, 16);
    const int first = zerlin::randomOffsetSeconds(kSeed, QStringLiteral("porch"), day, 10);
    QCOMPARE(zerlin::randomOffsetSeconds(kSeed, QStringLiteral("porch"), day, 10), first);
    QCOMPARE(zerlin::randomOffsetSeconds(kSeed, QStringLiteral("porch"), day, 0), 0);
    QSet<int> differ;
    for (int i = 0; i < 400; ++i) {
        const int offset =
            zerlin::randomOffsetSeconds(kSeed, QStringLiteral("porch"), day.addDays(i), 10);
        QVERIFY(offset >= -600 && offset <= 600);
        differ.insert(offset);
    }
    // Over 400 days there are 1,201 possible values, and more than 300 distinct ones show the draw
    // changes from day to day.
    QVERIFY(differ.size() > 300); // another draw every day
    // Another entry, another seed: other times on the same day.
    int sameForOtherEntry = 0;
    int sameForOtherSeed = 0;
    QByteArray otherSeed = kSeed;
    // Changing one byte of the seed, or the entry's name, must give other draws: with 7,201
    // possible values for 60 minutes, fewer than 3 of 100 days may match.
    otherSeed[0] = 'x';
    for (int i = 0; i < 100; ++i) {
        const QDate date = day.addDays(i);
        const int offset = zerlin::randomOffsetSeconds(kSeed, QStringLiteral("porch"), date, 60);
        sameForOtherEntry +=
            offset == zerlin::randomOffsetSeconds(kSeed, QStringLiteral("gate"), date, 60);
        sameForOtherSeed +=
            offset == zerlin::randomOffsetSeconds(otherSeed, QStringLiteral("porch"), date, 60);
    }
    QVERIFY(sameForOtherEntry < 3);
    QVERIFY(sameForOtherSeed < 3);
}

void TestCompanionRules::randomOffsetsSpreadOverTheWholeWindow()
{
    // 3,000 days of a ±1 minute window: both ends come, and every tenth of
    // the window gets its share.
    std::array<int, 10> tenths{};
    bool lowest = false;
    bool highest = false;
    for (int i = 0; i < 3000; ++i) {
        const int offset = zerlin::randomOffsetSeconds(kSeed, QStringLiteral("gate"),
                                                       QDate(2027, 1, 1).addDays(i), 1);
        QVERIFY(offset >= -60 && offset <= 60);
        lowest |= offset == -60;
        highest |= offset == 60;
        // Each of the 121 values from -60 to 60 is mapped to a tenth: -60 gives (0·10)/121 = 0,
        // and 60 gives 1200/121 = 9. About 300 of the 3,000 draws are expected in each tenth.
        ++tenths[size_t(std::min(9, (offset + 60) * 10 / 121))];
    }
    QVERIFY(lowest && highest);
    for (const int count : tenths)
        QVERIFY2(count > 200 && count < 400, qPrintable(QString::number(count)));
}

void TestCompanionRules::randomDrawsStayWhatTheSeedGaveThem_data()
{
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("offset");
    // The draws as HMAC-SHA256 of the seed gave them when the seed files of
    // running sites were made: a site's times must not move with a new
    // release. The seeds alternate, and run shorter and longer than a block.
    QTest::newRow("seed of 32 bytes")
        << QByteArray(32, 'k') << "porch" << QDate(2024, 5, 6) << 30 << -73;
    // The next day with the same seed and name gives 1760 where the day before gave -73. Both lie
    // inside ±1800, the bound for 30 minutes.
    QTest::newRow("the next day") << QByteArray(32, 'k') << "porch" << QDate(2024, 5, 7) << 30
                                  << 1760;
    // -3127 and 545 lie inside ±3600 for 60 minutes, and 59 inside ±60 for one minute.
    QTest::newRow("seed of one byte")
        << QByteArray("x") << "gate" << QDate(2027, 1, 1) << 60 << -3127;
    QTest::newRow("seed longer than a block")
        << QByteArray(100, 'z') << "gate" << QDate(2027, 1, 1) << 60 << 545;
    QTest::newRow("entry name beyond ASCII")
        << QByteArray(64, '\x01') << QStringLiteral("K\u00fcche") << QDate(2099, 12, 31) << 1 << 59;
    QTest::newRow("leap day") << QByteArray(32, 'k') << "c499" << QDate(2000, 2, 29) << 45 << -930;
}

// Each row pins the exact offset, so any change to how the draw is made shows here.
void TestCompanionRules::randomDrawsStayWhatTheSeedGaveThem()
{
    QFETCH(QByteArray, seed);
    QFETCH(QString, entry);
    QFETCH(QDate, date);
    QFETCH(int, minutes);
    QFETCH(int, offset);
    QCOMPARE(zerlin::randomOffsetSeconds(seed, entry, date, minutes), offset);
}

// The seed is made on the first call: 32 bytes, readable by its owner, with no permission for
// group or others. A second call gives back the same bytes.
void TestCompanionRules::seedIsMadeOnceReadableByItsOwnerAndKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("random-seed"));
    QString error;
    const std::optional<QByteArray> made = zerlin::loadOrCreateRandomSeed(path, &error);
    QVERIFY2(made, qPrintable(error));
    QCOMPARE(made->size(), 32);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
    QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);
    QCOMPARE(zerlin::loadOrCreateRandomSeed(path, &error), made);

    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a seed\n");
    damaged.close();
    // Once the file holds something that is no seed, the call fails with an error naming the path,
    // rather than making a new seed.
    QVERIFY(!zerlin::loadOrCreateRandomSeed(path, &error));
    QVERIFY(error.contains(path));
}

// DTEND is exclusive, so Christmas covers 24 to 26 December and not the 27th. The weekly rule's
// four Sundays from 1 August lose the EXDATE of the 15th, and 29 August is past the count.
void TestCompanionRules::calendarGivesTheDaysOfItsEventsAndRules()
{
    HolidayCalendar calendar;
    QString error;
    QVERIFY2(calendar.addCalendar(kCalendar, &error), qPrintable(error));
    calendar.addDate(QDate(2027, 3, 3));
    const QDate expected[] = {QDate(2027, 4, 5),   QDate(2027, 12, 24), QDate(2027, 12, 25),
                              QDate(2027, 12, 26), QDate(2020, 5, 1),   QDate(2027, 5, 1),
                              QDate(2099, 5, 1),   QDate(2027, 8, 1),   QDate(2027, 8, 8),
                              QDate(2027, 8, 22),  QDate(2027, 3, 3)};
    for (const QDate &date : expected)
        QVERIFY2(calendar.isHoliday(date), qPrintable(date.toString(Qt::ISODate)));
    const QDate notHolidays[] = {QDate(2027, 4, 6),  QDate(2027, 12, 27), QDate(2027, 8, 15),
                                 QDate(2027, 8, 29), QDate(2027, 5, 2),   QDate(2019, 5, 1)};
    // 2019 lies before the yearly rule's start in 2020. The expected size counts Labour Days only
    // up to 2099, the last year the rules are unrolled to.
    for (const QDate &date : notHolidays)
        QVERIFY2(!calendar.isHoliday(date), qPrintable(date.toString(Qt::ISODate)));
    // Easter Monday, three days of Christmas, the date added, 80 Labour
    // Days from 2020 to 2099, three Sundays.
    QCOMPARE(calendar.size(), 1 + 3 + 1 + 80 + 3);
}

// Text that is not an iCalendar is refused with a message, and the calendar stays empty.
void TestCompanionRules::textWithoutCalendarIsRefused()
{
    HolidayCalendar calendar;
    QString error;
    QVERIFY(!calendar.addCalendar("date = 2027-01-01\n", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(calendar.isEmpty());
}

void TestCompanionRules::entriesGetTheirSecondOfTheDay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    // The local time, or "none".
    QTest::addColumn<QString>("expected");
    // Berlin's sunset on 2027-06-21 is 21:33:15 by the table, by libnova
    // within a minute of it.
    const QDate midsummer(2027, 6, 21); // a Monday
    // An eight-character expectation is an exact clock time. A five-character one is a sun time
    // compared within a tolerance.
    QTest::newRow("clock") << "route 1 on 06:30:00 daily" << midsummer << "06:30:00";
    QTest::newRow("clock, not its weekday")
        << "route 1 on 06:30:00 weekdays 2,3" << midsummer << "none";
    QTest::newRow("clock, on its date")
        << "route 1 on 06:30:00 date 2027-06-21" << midsummer << "06:30:00";
    QTest::newRow("clock, outside its season")
        << "route 1 on 06:30:00 daily season 11-01..02-28" << midsummer << "none";
    QTest::newRow("sunset") << "route 1 on sunset daily" << midsummer << "21:33";
    QTest::newRow("sunset +15 min") << "route 1 on sunset +15 daily" << midsummer << "21:48";
    // Sunset -360 moves 21:33 back six hours to 15:33, which is within the allowed offset range.
    QTest::newRow("sunset -360 min") << "route 1 on sunset -360 daily" << midsummer << "15:33";
    // A bound clamps the sun time, so the result is exactly the bound, with seconds.
    QTest::newRow("sunset, not after 21:00")
        << "route 1 on sunset daily not-after 21:00" << midsummer << "21:00:00";
    QTest::newRow("sunrise, not before 05:00")
        << "route 1 on sunrise not-before 05:00 daily" << midsummer << "05:00:00";
    // 360 minutes before sunrise falls before midnight, and 120 minutes after dusk falls after it.
    // The second is held at 00:00:00 or 23:59:59 so that it stays in its own day.
    QTest::newRow("sunrise -360 min stays in its day")
        << "route 1 on sunrise -360 daily" << midsummer << "00:00:00";
    QTest::newRow("dusk +120 min stays in its day")
        << "route 1 on dusk +120 daily" << midsummer << "23:59:59";
}

// resolve() takes the entry's index, here 0, since the schedule holds a single entry.
void TestCompanionRules::entriesGetTheirSecondOfTheDay()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    const auto parsed = CompanionEntry::fromText(QStringLiteral("e"), text);
    QVERIFY(std::holds_alternative<CompanionEntry>(parsed));
    CompanionSchedule::Settings settings;
    settings.location = zerlin::GeoLocation{52.52, 13.405};
    settings.seed = kSeed;
    const CompanionSchedule schedule({std::get<CompanionEntry>(parsed)}, settings);
    const CompanionSchedule::Resolution got = schedule.resolve(0, date, QTimeZone("Europe/Berlin"));
    if (expected == QStringLiteral("none")) {
        // An entry that is not due that day gives no second and no note. A note is only expected
        // when a due entry cannot be placed.
        QVERIFY(!got.secondOfDay);
        QVERIFY(got.note.isEmpty()); // not due: nothing to explain
        return;
    }
    QVERIFY(got.secondOfDay);
    const QString time = zerlin::clockText(*got.secondOfDay);
    // Otherwise "21:33" becomes 21:33:00, and the result must lie within 90 seconds of it. Sunset
    // +15, at 21:48:15, passes against 21:48:00.
    if (expected.size() == 8)
        QCOMPARE(time, expected);
    else
        QVERIFY2(std::abs(QTime::fromString(time).secsTo(QTime::fromString(expected + ":00"))) <=
                     90,
                 qPrintable(time));
}

void TestCompanionRules::holidaysDecideWhichEntriesRun_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("onHoliday");
    QTest::addColumn<bool>("onWorkday");
    QTest::newRow("run") << "run" << true << true;
    QTest::newRow("skip") << "skip" << false << true;
    QTest::newRow("only") << "only" << true << false;
}

// The Labour Day rule makes 2031-05-01 a holiday and 2031-05-02 a workday. A random window of 5
// minutes does not stop each entry from firing once on a day it runs.
void TestCompanionRules::holidaysDecideWhichEntriesRun()
{
    QFETCH(QString, policy);
    QFETCH(bool, onHoliday);
    QFETCH(bool, onWorkday);
    CompanionSchedule::Settings settings;
    QString error;
    QVERIFY(settings.holidays.addCalendar(kCalendar, &error));
    const CompanionEntry entry = entryOf(
        "e", qPrintable(QStringLiteral("route 2 off 12:00:00 daily random 5 holidays ") + policy));
    const CompanionSchedule schedule({entry}, settings);
    const QTimeZone zone("Europe/Berlin");
    // run fires on both days, skip only on the workday, and only only on the holiday.
    QCOMPARE(schedule.firingsOn(QDate(2031, 5, 1), zone).size(), onHoliday ? 1 : 0);
    QCOMPARE(schedule.firingsOn(QDate(2031, 5, 2), zone).size(), onWorkday ? 1 : 0);
    // Note.ini's entries run on holidays unless told otherwise.
    QVERIFY(schedule.noteEntriesRunOn(QDate(2031, 5, 1)));
    settings.noteEntriesSkipHolidays = true;
    const CompanionSchedule resting({entry}, settings);
    QVERIFY(!resting.noteEntriesRunOn(QDate(2031, 5, 1)));
    QVERIFY(resting.noteEntriesRunOn(QDate(2031, 5, 2)));
}

// At latitude 69.65° north on 21 June, the sunset and dawn entries get no firing and only the
// clock entry fires. Firing::entry is the entry's index in the list given to the schedule.
void TestCompanionRules::polarDaySwitchesNothingAndSaysWhy()
{
    CompanionSchedule::Settings settings;
    settings.location = zerlin::GeoLocation{69.6492, 18.9553};
    const CompanionSchedule schedule({entryOf("lights", "route 4 on sunset daily"),
                                      entryOf("morning", "route 4 off dawn daily"),
                                      entryOf("plain", "route 5 on 12:00:00 daily")},
                                     settings);
    const QTimeZone zone("Europe/Oslo");
    const QList<CompanionSchedule::Firing> june = schedule.firingsOn(QDate(2027, 6, 21), zone);
    QCOMPARE(june.size(), 1);
    QCOMPARE(june.at(0).entry, 2);
    // notesOn pairs an entry's name with a sentence. Both sun entries get one, and the first, for
    // "lights", says there is no sunset because the sun stays above.
    const auto notes = schedule.notesOn(QDate(2027, 6, 21), zone);
    QCOMPARE(notes.size(), 2);
    QCOMPARE(notes.at(0).first, QStringLiteral("lights"));
    QVERIFY(notes.at(0).second.contains(QStringLiteral("no sunset")));
    QVERIFY(notes.at(0).second.contains(QStringLiteral("above")));
    // December: no sunset (polar night), but a civil dawn.
    const QList<CompanionSchedule::Firing> december = schedule.firingsOn(QDate(2027, 12, 21), zone);
    QCOMPARE(december.size(), 2);
    QCOMPARE(december.at(0).entry, 1); // dawn, about 09:31
    QCOMPARE(december.at(1).entry, 2); // noon
    QVERIFY(
        schedule.notesOn(QDate(2027, 12, 21), zone).at(0).second.contains(QStringLiteral("below")));
}

void TestCompanionRules::sunEntriesWithoutLocationSayWhy()
{
    // With default Settings no location is set, so a sun entry gets no second and a note naming
    // the missing location.
    const CompanionSchedule schedule({entryOf("lights", "route 4 on sunset daily")}, {});
    const CompanionSchedule::Resolution got =
        schedule.resolve(0, QDate(2027, 6, 21), QTimeZone("Europe/Berlin"));
    QVERIFY(!got.secondOfDay);
    QVERIFY(got.note.contains(QStringLiteral("location")));
}

// Each row asks for one zone or day first and then another: a different zone on the same date, or
// the days on either side of Berlin's changes to and from summer time.
void TestCompanionRules::daysKeptForOneZoneAreNotTakenForAnother_data()
{
    QTest::addColumn<QString>("firstZone");
    QTest::addColumn<QDate>("firstDate");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QDate>("date");
    QTest::newRow("Berlin, then London")
        << "Europe/Berlin" << QDate(2027, 6, 21) << "Europe/London" << QDate(2027, 6, 21);
    QTest::newRow("Berlin, then New York")
        << "Europe/Berlin" << QDate(2027, 6, 21) << "America/New_York" << QDate(2027, 6, 21);
    QTest::newRow("the day before the spring change, then the day of it")
        << "Europe/Berlin" << QDate(2027, 3, 27) << "Europe/Berlin" << QDate(2027, 3, 28);
    QTest::newRow("the day of the autumn change, then the day after")
        << "Europe/Berlin" << QDate(2027, 10, 31) << "Europe/Berlin" << QDate(2027, 11, 1);
}

// asked answers the first query before the compared one, while fresh has answered nothing. Equal
// firings and seconds show that an earlier query for another zone or day does not change a later
// answer.
void TestCompanionRules::daysKeptForOneZoneAreNotTakenForAnother()
{
    QFETCH(QString, firstZone);
    QFETCH(QDate, firstDate);
    QFETCH(QString, zone);
    QFETCH(QDate, date);
    CompanionSchedule::Settings settings;
    settings.location = zerlin::GeoLocation{52.52, 13.405};
    settings.seed = kSeed;
    const QList<CompanionEntry> entries = {entryOf("dusk", "route 1 on dusk daily random 10"),
                                           entryOf("sunrise", "route 1 off sunrise -20 daily"),
                                           entryOf("noon", "route 2 on 12:00:00 daily random 5")};
    const CompanionSchedule asked(entries, settings);
    asked.firingsOn(firstDate, QTimeZone(firstZone.toLatin1()));
    const CompanionSchedule fresh(entries, settings);
    const QTimeZone there(zone.toLatin1());
    QCOMPARE(asked.firingsOn(date, there), fresh.firingsOn(date, there));
    for (int i = 0; i < entries.size(); ++i)
        QCOMPARE(asked.resolve(i, date, there).secondOfDay,
                 fresh.resolve(i, date, there).secondOfDay);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCompanionRules)
#include "tst_companion_rules.moc"
