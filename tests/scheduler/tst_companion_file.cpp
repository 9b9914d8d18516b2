// The companion file: its entries' text read and written back, the load
// report of the lines it does not take in, and saving through the safe
// store.
#include "companion_file.h"
#include "file_bytes.h"
#include "schedule_sandbox.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using zerlin::CompanionEntry;
using zerlin::CompanionFile;

// Data-driven slots as in the JSON test: each _data slot gives rows, and the slot of the same name
// runs once per row.
class TestCompanionFile : public QObject
{
    Q_OBJECT

private slots:
    void entryTextsAreReadAndWrittenBack_data();
    void entryTextsAreReadAndWrittenBack();
    void entryTextsThatAreNoEntrySayWhy_data();
    void entryTextsThatAreNoEntrySayWhy();
    void fileIsReadWithAReportOfTheLinesNotTakenIn();
    void fileOfAnotherVersionIsNotRead_data();
    void fileOfAnotherVersionIsNotRead();
    void contentsRoundTripThroughTheFile();
    void aSaveAfterALoadKeepsThePersonsLines_data();
    void aSaveAfterALoadKeepsThePersonsLines();
    void fileNameAndCalendarAreBesideNoteIni();
};

// An empty "written" column means text() must give back the input unchanged.
void TestCompanionFile::entryTextsAreReadAndWrittenBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written"); // empty: as read
    QTest::newRow("clock, daily") << "route 3 on 06:30:00 daily"
                                  << "";
    QTest::newRow("clock, every option")
        << "route 16 off 23:59:59 weekdays 1,3,5 random 60 season 11-01..02-28 holidays only"
        << "";
    QTest::newRow("sun, offset and bounds")
        << "route 1 on sunset +15 not-before 17:00 not-after 22:30 daily"
        << "";
    QTest::newRow("dawn on a date") << "route 2 off dawn -360 date 2027-01-01 holidays skip"
                                    << "";
    // The written form is canonical: runs of spaces collapse, route 03 becomes 3, and options come
    // in a fixed order with the weekdays sorted. Options at their defaults, "holidays run" and
    // "random 0", are left out.
    QTest::newRow("options in another order, spaces")
        << "route  03 on dusk   holidays run  random 0  weekdays 7,1"
        << "route 3 on dusk weekdays 1,7";
}

// After text() is checked, it is parsed again and must give an equal entry, so the canonical text
// reads back as the same entry.
void TestCompanionFile::entryTextsAreReadAndWrittenBack()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    const auto entry = CompanionEntry::fromText(QStringLiteral("e-1"), text);
    const QString *reason = std::get_if<QString>(&entry);
    // get_if gives null when the parse succeeded, and the message is only dereferenced when there
    // is a reason.
    QVERIFY2(!reason, reason ? qPrintable(*reason) : "");
    QCOMPARE(std::get<CompanionEntry>(entry).text(), written.isEmpty() ? text : written);
    const auto again =
        CompanionEntry::fromText(QStringLiteral("e-1"), std::get<CompanionEntry>(entry).text());
    QVERIFY(std::get<CompanionEntry>(again) == std::get<CompanionEntry>(entry));
}

// Each row's reason column holds only a fragment of the sentence, matched with contains().
void TestCompanionFile::entryTextsThatAreNoEntrySayWhy_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason"); // a part of it
    const QString ok = QStringLiteral("route 3 on 06:30:00 daily");
    // A name of digits only, or one with a blank, is refused whatever the text. These are the same
    // two rules the JSON reader keeps.
    QTest::newRow("id of digits") << "0301" << ok << "no entry name";
    QTest::newRow("id with a blank") << "a b" << ok << "no entry name";
    QTest::newRow("no route word") << "e"
                                   << "3 on 06:30:00 daily"
                                   << "'route'";
    QTest::newRow("route 17") << "e"
                              << "route 17 on 06:30:00 daily"
                              << "1 to 16";
    QTest::newRow("no state") << "e"
                              << "route 3 06:30:00 daily"
                              << "'on' or 'off'";
    QTest::newRow("bad time") << "e"
                              << "route 3 on 24:00:00 daily"
                              << "no time";
    // Only named sun events are taken. Any other word in the time's place is reported as not being
    // a time.
    QTest::newRow("noon is no sun event") << "e"
                                          << "route 3 on noon daily"
                                          << "no time";
    QTest::newRow("offset too far") << "e"
                                    << "route 3 on sunset +361 daily"
                                    << "-360 to +360";
    // not-before and not-after on a clock entry are refused, since bounds only limit a time that
    // follows the sun.
    QTest::newRow("bounds of a clock entry") << "e"
                                             << "route 3 on 06:30:00 not-before 06:00 daily"
                                             << "follow the sun";
    QTest::newRow("bounds crossed") << "e"
                                    << "route 3 on sunset not-before 20:00 not-after 19:00 daily"
                                    << "not-before";
    QTest::newRow("no days") << "e"
                             << "route 3 on 06:30:00"
                             << "needs its days";
    // daily, weekdays and date are alternatives, and an entry takes exactly one of them.
    QTest::newRow("two day rules") << "e"
                                   << "route 3 on 06:30:00 daily date 2027-01-01"
                                   << "one day rule";
    QTest::newRow("weekday 8") << "e"
                               << "route 3 on 06:30:00 weekdays 1,8"
                               << "1 (Monday)";
    QTest::newRow("date past 2099") << "e"
                                    << "route 3 on 06:30:00 date 2100-01-01"
                                    << "2099";
    QTest::newRow("random 61") << "e"
                               << "route 3 on 06:30:00 daily random 61"
                               << "0 to 60";
    QTest::newRow("season of one day") << "e"
                                       << "route 3 on 06:30:00 daily season 11-01"
                                       << "MM-DD..MM-DD";
    QTest::newRow("holidays maybe") << "e"
                                    << "route 3 on 06:30:00 daily holidays maybe"
                                    << "run, skip or only";
    // An option may appear once, a word that is no option is refused, and an option at the end
    // with no value after it is refused too.
    QTest::newRow("option twice") << "e"
                                  << "route 3 on 06:30:00 daily random 1 random 2"
                                  << "twice";
    QTest::newRow("unknown word") << "e"
                                  << "route 3 on 06:30:00 daily loudly yes"
                                  << "not understood";
    QTest::newRow("option without value") << "e"
                                          << "route 3 on 06:30:00 daily random"
                                          << "needs a value";
}

// fromText must refuse the text and say why. A row whose text is accepted fails at QVERIFY(got).
void TestCompanionFile::entryTextsThatAreNoEntrySayWhy()
{
    QFETCH(QString, id);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const auto entry = CompanionEntry::fromText(id, text);
    const QString *got = std::get_if<QString>(&entry);
    QVERIFY(got);
    QVERIFY2(got->contains(reason), qPrintable(*got));
}

// The sandbox gives a path to Note.ini, and the companion file is made beside it under the name
// Note.extra.ini.
void TestCompanionFile::fileIsReadWithAReportOfTheLinesNotTakenIn()
{
    QTemporaryDir dir;
    const QString path = makeScheduleSandbox(dir).replace(QStringLiteral("Note.ini"),
                                                          QStringLiteral("Note.extra.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\xef\xbb\xbf# the site's extra entries\r\n"
               "version = 1\r\n"
               "stray = 1\r\n"
               "[holidays]\r\n"
               "date = 2027-12-25, 2027-12-26\r\n"
               "date = 2027-13-01\r\n"
               "calendar = holidays.ics\r\n"
               "colour = red\r\n"
               "[entries]\r\n"
               "; evening\r\n"
               "porch-on = route 3 on sunset +15 daily random 10\r\n"
               "porch-off = route 3 off 23:30:00 daily\r\n"
               "porch-on = route 4 on 06:00:00 daily\r\n"
               "broken = route 3 on later daily\r\n"
               "no equals sign\r\n"
               "[garden]\r\n"
               "x = y\r\n");
    file.close();
    CompanionFile companion(path);
    const CompanionFile::LoadReport report = companion.load();
    QCOMPARE(report.status, zerlin::SafeFileStore::ReadStatus::Read);
    QVERIFY(report.error.isEmpty());
    // Of the two porch-on lines, the first, on route 3, is kept, and the later one is reported as
    // a name used twice.
    QCOMPARE(report.contents.entries.size(), 2);
    QCOMPARE(report.contents.entries.at(0).id, QStringLiteral("porch-on"));
    QCOMPARE(report.contents.entries.at(0).route, 3);
    // entryLines runs in step with entries and gives each kept entry's line in the file.
    // calendarLine does the same for the calendar setting.
    QCOMPARE(report.contents.entryLines, (QList<int>{11, 12}));
    QCOMPARE(report.contents.holidayDates,
             (QList<QDate>{QDate(2027, 12, 25), QDate(2027, 12, 26)}));
    QCOMPARE(report.contents.calendar, QStringLiteral("holidays.ics"));
    QCOMPARE(report.contents.calendarLine, 7);
    QList<int> lines;
    for (const CompanionFile::NotTakenIn &line : report.notTakenIn)
        lines.append(line.line);
    QCOMPARE(lines, (QList<int>{3, 6, 8, 13, 14, 15, 16}));
    QVERIFY(report.notTakenIn.at(3).reason.contains(QStringLiteral("twice")));
    QVERIFY(report.notTakenIn.at(4).reason.contains(QStringLiteral("later")));
    // Right after a load the file counts as unchanged on disk.
    QVERIFY(!companion.changedOnDisk());
}

void TestCompanionFile::fileOfAnotherVersionIsNotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no version line") << QByteArray("[entries]\na = route 1 on 06:00:00 daily\n")
                                     << "must begin with 'version = 1'";
    QTest::newRow("version 2") << QByteArray("version = 2\n[entries]\n") << "version 2 is not one";
}

// A file without a leading "version = 1", or with another number, is Unreadable. The error names
// both the reason and the path.
void TestCompanionFile::fileOfAnotherVersionIsNotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Note.extra.ini"));
    QVERIFY(writeBytes(path, bytes));
    const CompanionFile::LoadReport report = CompanionFile(path).load();
    QCOMPARE(report.status, zerlin::SafeFileStore::ReadStatus::Unreadable);
    QVERIFY2(report.error.contains(reason) && report.error.contains(path),
             qPrintable(report.error));
    // The first row holds a valid entry line, yet nothing is taken in once the version check
    // fails.
    QVERIFY(report.contents.entries.isEmpty());
}

void TestCompanionFile::contentsRoundTripThroughTheFile()
{
    QTemporaryDir dir;
    const QString path = makeScheduleSandbox(dir).replace(QStringLiteral("Note.ini"),
                                                          QStringLiteral("Note.extra.ini"));
    CompanionFile::Contents contents;
    for (const char *text : {"route 1 on sunrise -30 not-before 06:00 weekdays 1,2,3,4,5",
                             "route 1 off 22:00:00 daily random 15 season 04-01..09-30",
                             "route 9 on dusk date 2027-12-24 holidays only"}) {
        // The names come from the list's size before each append: entry-1, entry-2 and entry-3.
        const auto entry = CompanionEntry::fromText(
            QStringLiteral("entry-%1").arg(contents.entries.size() + 1), QString::fromLatin1(text));
        QVERIFY(std::holds_alternative<CompanionEntry>(entry));
        contents.entries.append(std::get<CompanionEntry>(entry));
    }
    contents.holidayDates = {QDate(2027, 12, 24), QDate(2028, 1, 1)};
    contents.calendar = QStringLiteral("holidays.ics");
    CompanionFile companion(path);
    // save() returns false on failure, and lastError() then holds the reason.
    QVERIFY2(companion.save(contents), qPrintable(companion.lastError()));
    const CompanionFile::LoadReport report = CompanionFile(path).load();
    QVERIFY(report.notTakenIn.isEmpty());
    // The saved contents carry no line numbers, so they are taken from what the load found before
    // the whole contents are compared.
    contents.entryLines = report.contents.entryLines;
    contents.calendarLine = report.contents.calendarLine;
    QCOMPARE(report.contents, contents);
    // render() of the read contents must equal render() of the saved ones, so a second save would
    // write the same text.
    QCOMPARE(CompanionFile::render(report.contents), CompanionFile::render(contents));

    // Another program writes the file: noticed, and a save keeps the old one.
    QFile other(path);
    QVERIFY(other.open(QIODevice::Append));
    other.write("# edited\n");
    other.close();
    // A write by another program is seen through changedOnDisk(). A save still succeeds and writes
    // the new contents, and afterward the file counts as unchanged again.
    QVERIFY(companion.changedOnDisk());
    contents.entries.removeLast();
    QVERIFY(companion.save(contents));
    QVERIFY(!companion.changedOnDisk());
    QCOMPARE(CompanionFile(path).load().contents.entries.size(), 2);
}

// Row one: porch-on is untouched and keeps its own spacing before '=', and "gone" disappears. The
// changed frost is rewritten in canonical form, with random 5 placed before season. The new entry
// follows the last entry and comes before the "; end" comment, and comments and the blank line
// survive.
void TestCompanionFile::aSaveAfterALoadKeepsThePersonsLines_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("changed, removed and added entries")
        << QByteArray("version = 1\n# the porch\n[holidays]\ndate = 2026-12-24\n\n[entries]\n"
                      "# evening\nporch-on   = route 3 on sunset +15 daily random 10\n"
                      "gone = route 4 on 10:00:00 daily random 1\n"
                      "frost      = route 7 on 04:00:00 daily season 11-01..02-28\n; end\n")
        << QByteArray("version = 1\n# the porch\n[holidays]\ndate = 2026-12-24\n\n[entries]\n"
                      "# evening\nporch-on   = route 3 on sunset +15 daily random 10\n"
                      "frost = route 7 on 04:00:00 daily random 5 season 11-01..02-28\n"
                      "added = route 8 on dusk daily\n; end\n");
    // With no entry yet, the new one goes right below the [entries] header and above the comment,
    // and the file's CRLF endings are used for it.
    QTest::newRow("first entry under [entries], CRLF kept")
        << QByteArray("version = 1\r\n[entries]\r\n# none yet\r\n")
        << QByteArray(
               "version = 1\r\n[entries]\r\nadded = route 8 on dusk daily\r\n# none yet\r\n");
    // With no [entries] section, a blank line, the header and the entry are appended at the end.
    QTest::newRow("no [entries] yet")
        << QByteArray("version = 1\n# kept\n")
        << QByteArray("version = 1\n# kept\n\n[entries]\nadded = route 8 on dusk daily\n");
}

void TestCompanionFile::aSaveAfterALoadKeepsThePersonsLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Note.extra.ini"));
    QVERIFY(writeBytes(path, before));
    CompanionFile companion(path);
    const CompanionFile::LoadReport report = companion.load();
    QVERIFY(report.notTakenIn.isEmpty());
    CompanionFile::Contents contents = report.contents;
    // The walk runs backward so that removeAt does not shift entries not yet visited. entryLines
    // loses the same index to stay in step with entries.
    for (qsizetype i = contents.entries.size() - 1; i >= 0; --i) {
        if (contents.entries.at(i).id == QStringLiteral("frost"))
            contents.entries[i].randomMinutes = 5;
        if (contents.entries.at(i).id == QStringLiteral("gone")) {
            contents.entries.removeAt(i);
            contents.entryLines.removeAt(i);
        }
    }
    contents.entries.append(std::get<CompanionEntry>(CompanionEntry::fromText(
        QStringLiteral("added"), QStringLiteral("route 8 on dusk daily"))));
    // A line of 0 marks an entry that has no line in the file yet. The expected bytes show it
    // written as a new line.
    contents.entryLines.append(0);
    QVERIFY2(companion.save(contents), qPrintable(companion.lastError()));
    // readBytes gives the file's raw bytes, so spacing, comments and line endings are compared
    // exactly.
    QCOMPARE(readBytes(path), after);
    // What was written reads back as the contents saved.
    const CompanionFile::LoadReport again = CompanionFile(path).load();
    QVERIFY(again.notTakenIn.isEmpty());
    // Only the entries are compared, since the line numbers shift once lines are added or removed.
    QCOMPARE(again.contents.entries, contents.entries);
}

void TestCompanionFile::fileNameAndCalendarAreBesideNoteIni()
{
    // The companion file sits beside Note.ini. A relative calendar name is resolved against the
    // companion file's directory, while an absolute path is kept as given.
    QCOMPARE(CompanionFile::besideNoteFile(QStringLiteral("/var/lib/zerlin/Note.ini")),
             QStringLiteral("/var/lib/zerlin/Note.extra.ini"));
    QCOMPARE(CompanionFile::calendarPath(QStringLiteral("/var/lib/zerlin/Note.extra.ini"),
                                         QStringLiteral("holidays.ics")),
             QStringLiteral("/var/lib/zerlin/holidays.ics"));
    QCOMPARE(CompanionFile::calendarPath(QStringLiteral("/var/lib/zerlin/Note.extra.ini"),
                                         QStringLiteral("/etc/zerlin/holidays.ics")),
             QStringLiteral("/etc/zerlin/holidays.ics"));
}

QTEST_GUILESS_MAIN(TestCompanionFile)
#include "tst_companion_file.moc"
