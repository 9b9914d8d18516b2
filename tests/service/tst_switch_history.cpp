/*
 * Tests the switch history: SwitchHistoryWriter turns each switch into one CSV line of time,
 * route, name, state, reason and detail and appends it under a header, and SwitchHistoryReader
 * parses those lines back, one at a time or from the whole file through all(), last() and since().
 * Times come from a clock passed to the writer, here one that moves a minute at each reading, so
 * every record's time is known in advance. The writer is also tested for rotation into numbered
 * files at a size limit, for its error text, for refusing paths that are not plain files and for
 * the mode of the files it creates. init gives every test its own empty temporary folder.
 */
#include "switch_history.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace zerlin;

namespace {

// Parses ISO 8601 text with Qt and keeps any offset it carries, so records can be given a time in
// a fixed offset; bad text gives an invalid QDateTime.
QDateTime at(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate);
}

// A clock that moves one minute forward at every reading.
SwitchHistoryWriter::Clock minuteClock(QDateTime *now)
{
    // The lambda holds the pointer, not a copy, so the caller's QDateTime must outlive the writer;
    // a clock started at 08:00 returns 08:01 and then 08:02, and the caller's variable moves with
    // it.
    return [now] {
        *now = now->addSecs(60);
        return *now;
    };
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, so a comparison against it fails
    // rather than stopping the test with an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSwitchHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recordIsOneKnownLine_data();
    void recordIsOneKnownLine();
    void appendedRecordsReadBackInOrder();
    void everyAppendIsOnDiskAtOnce();
    void tornLastLineIsIgnoredAndDoesNotSpoilTheNext();
    void unreadableLinesAreSkipped_data();
    void unreadableLinesAreSkipped();
    void timesAreReadAsQtReadsThem_data();
    void timesAreReadAsQtReadsThem();
    void rotationKeepsFiveFilesOfAtMostTheLimit();
    void lastAndSinceReadAcrossRotatedFiles();
    void writeFailureNamesTheFile();
    void somethingOtherThanAFileAtThePathIsRefused_data();
    void somethingOtherThanAFileAtThePathIsRefused();
    void newFilesHaveTheGivenModeWhateverTheUmask_data();
    void newFilesHaveTheGivenModeWhateverTheUmask();

private:
    QString historyPath() const
    {
        return QDir(m_dir->path()).filePath(QStringLiteral("history.csv"));
    }

    // Held by pointer so that init can swap in a new folder for each test; destroying the old
    // QTemporaryDir removes it along with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSwitchHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSwitchHistory::recordIsOneKnownLine_data()
{
    // Each row pairs a record with the exact bytes formatLine must produce; the test then parses
    // those bytes back.
    QTest::addColumn<SwitchRecord>("record");
    QTest::addColumn<QByteArray>("line");

    // Across them the rows use the reason words schedule, adopt, restore, manual, corrected,
    // interlock, max-on, pause, skip and resume.
    QTest::newRow("schedule") << SwitchRecord{at("2026-03-01T08:30:00+01:00"), 3,     "Pump", true,
                                              SwitchCause::Schedule,           "0301"}
                              << QByteArray("2026-03-01T08:30:00+01:00,3,Pump,on,schedule,0301");
    // A time in UTC gets the offset +00:00 rather than Z, and an empty name and an empty detail
    // leave empty fields.
    QTest::newRow("UTC is written as +00:00")
        << SwitchRecord{at("2026-03-01T08:30:00Z"), 16, "", false, SwitchCause::Adopt, ""}
        << QByteArray("2026-03-01T08:30:00+00:00,16,,off,adopt,");
    // Offsets are written as signed hours and minutes, here minus three and a half hours, with the
    // seconds kept.
    QTest::newRow("negative half-hour offset")
        << SwitchRecord{at("2026-03-01T08:30:05-03:30"), 1, "A", true, SwitchCause::Restore, ""}
        << QByteArray("2026-03-01T08:30:05-03:30,1,A,on,restore,");
    QTest::newRow("manual by a user") << SwitchRecord{at("2026-03-01T08:30:00+01:00"),
                                                      2,
                                                      "Fan",
                                                      false,
                                                      SwitchCause::Manual,
                                                      "ctl:1000"}
                                      << QByteArray("2026-03-01T08:30:00+01:00,2,Fan,off,manual,"
                                                    "ctl:1000");
    QTest::newRow("corrected") << SwitchRecord{at("2026-03-01T08:30:00+01:00"), 2, "Fan", true,
                                               SwitchCause::Corrected,          ""}
                               << QByteArray("2026-03-01T08:30:00+01:00,2,Fan,on,corrected,");
    QTest::newRow("interlock")
        << SwitchRecord{at("2026-03-01T08:30:00+01:00"), 3,           "Motor forward", false,
                        SwitchCause::Interlock,          "route 4 on"}
        << QByteArray("2026-03-01T08:30:00+01:00,3,Motor forward,off,"
                      "interlock,route 4 on");
    QTest::newRow("max-on") << SwitchRecord{at("2026-03-01T08:30:00+01:00"),
                                            5,
                                            "Pump",
                                            false,
                                            SwitchCause::MaxOn,
                                            "30m"}
                            << QByteArray("2026-03-01T08:30:00+01:00,5,Pump,off,max-on,30m");
    QTest::newRow("pause") << SwitchRecord{at("2026-03-01T08:30:00+01:00"),
                                           3,
                                           "Pump",
                                           true,
                                           SwitchCause::Pause,
                                           "until 2026-03-05T08:00:00+01:00 by ctl:1000"}
                           << QByteArray("2026-03-01T08:30:00+01:00,3,Pump,on,pause,"
                                         "until 2026-03-05T08:00:00+01:00 by ctl:1000");
    QTest::newRow("skip") << SwitchRecord{at("2026-03-01T08:30:00+01:00"),
                                          3,
                                          "Pump",
                                          false,
                                          SwitchCause::Skip,
                                          "0302 off at 2026-03-01T18:00:00+01:00 by mqtt"}
                          << QByteArray("2026-03-01T08:30:00+01:00,3,Pump,off,skip,"
                                        "0302 off at 2026-03-01T18:00:00+01:00 by mqtt");
    QTest::newRow("resume") << SwitchRecord{at("2026-03-05T08:00:00+01:00"),
                                            3,
                                            "Pump",
                                            false,
                                            SwitchCause::Resume,
                                            "pause ended"}
                            << QByteArray("2026-03-05T08:00:00+01:00,3,Pump,off,resume,"
                                          "pause ended");
    // RFC 4180: fields with commas or quotes are quoted, quotes doubled.
    QTest::newRow("name with a comma")
        << SwitchRecord{at("2026-03-01T08:30:00+08:00"),
                        4,
                        QStringLiteral("水泵, 北"),
                        true,
                        SwitchCause::Manual,
                        "mqtt"}
        << QStringLiteral("2026-03-01T08:30:00+08:00,4,\"水泵, 北\",on,manual,mqtt").toUtf8();
    // A quote inside a field is doubled, and the field is quoted because it contains quotes.
    QTest::newRow("name with quotes")
        << SwitchRecord{at("2026-03-01T08:30:00+01:00"),
                        5,
                        "the \"big\" one",
                        true,
                        SwitchCause::Manual,
                        "mqtt"}
        << QByteArray("2026-03-01T08:30:00+01:00,5,\"the \"\"big\"\" one\",on,manual,mqtt");
    // The history is the service's record, not a spreadsheet export: a
    // name that looks like a formula is kept as it is.
    QTest::newRow("name like a formula is written as it stands")
        << SwitchRecord{at("2026-03-01T08:30:00+01:00"), 6,      "=HYPERLINK(\"x\")", true,
                        SwitchCause::Schedule,           "@0601"}
        << QByteArray("2026-03-01T08:30:00+01:00,6,\"=HYPERLINK(\"\"x\"\")\",on,schedule,@0601");
    // Leading + and - are written bare, as they are neither commas nor quotes; the name in the row
    // above is quoted only because of its quotes.
    QTest::newRow("signs at the start of cells") << SwitchRecord{at("2026-03-01T08:30:00+01:00"),
                                                                 7,
                                                                 "+Pump",
                                                                 false,
                                                                 SwitchCause::Manual,
                                                                 "-1"}
                                                 << QByteArray("2026-03-01T08:30:00+01:00,7,+Pump,"
                                                               "off,manual,-1");
    // A newline in a name is written as a space, so each record stays on one line that a single
    // newline ends.
    QTest::newRow("line break in a name stays on one line")
        << SwitchRecord{at("2026-03-01T08:30:00+01:00"),
                        5,
                        "two\nlines",
                        true,
                        SwitchCause::Manual,
                        "mqtt"}
        << QByteArray("2026-03-01T08:30:00+01:00,5,two lines,on,manual,mqtt");
}

void TestSwitchHistory::recordIsOneKnownLine()
{
    QFETCH(SwitchRecord, record);
    QFETCH(QByteArray, line);
    // The bytes must match exactly, the reason word and the quoting included.
    QCOMPARE(SwitchHistoryWriter::formatLine(record), line);
    const std::optional<SwitchRecord> parsed = SwitchHistoryReader::parseLine(line);
    QVERIFY(parsed);
    // QDateTime equality compares only the instant, so the offset is checked separately on the
    // next line.
    QCOMPARE(parsed->time, record.time);
    QCOMPARE(parsed->time.offsetFromUtc(), record.time.offsetFromUtc());
    // The name is not compared here; the other fields must read back as given.
    QCOMPARE(parsed->route, record.route);
    QCOMPARE(parsed->on, record.on);
    QCOMPARE(parsed->reason, record.reason);
    QCOMPARE(parsed->detail, record.detail);
}

void TestSwitchHistory::appendedRecordsReadBackInOrder()
{
    QDateTime now = at("2026-03-01T08:00:00+01:00");
    // With the minute clock the three appends are stamped 08:01, 08:02 and 08:03, in the +01:00
    // offset that the start time carries.
    SwitchHistoryWriter writer(historyPath(), minuteClock(&now));
    QVERIFY(writer.append(1, "Pump", true, SwitchCause::Adopt));
    QVERIFY(writer.append(3, "水泵, 北", false, SwitchCause::Schedule, "0301"));
    QVERIFY(writer.append(16, "", true, SwitchCause::Manual, "ctl:1000"));

    // A fresh reader on the path sees the records in append order, with the comma name unquoted
    // again.
    const QList<SwitchRecord> records = SwitchHistoryReader(historyPath()).all();
    const QList<SwitchRecord> expected = {
        {at("2026-03-01T08:01:00+01:00"), 1, "Pump", true, SwitchCause::Adopt, ""},
        {at("2026-03-01T08:02:00+01:00"), 3, QStringLiteral("水泵, 北"), false,
         SwitchCause::Schedule, "0301"},
        {at("2026-03-01T08:03:00+01:00"), 16, "", true, SwitchCause::Manual, "ctl:1000"},
    };
    QCOMPARE(records, expected);
    // A header for people who open the file in a spreadsheet, and one line each.
    QVERIFY(fileBytes(historyPath()).startsWith("time,route,name,state,reason,detail\n"));
    // Four newlines: one for the header and one for each of the three records.
    QCOMPARE(fileBytes(historyPath()).count('\n'), 4);
}

void TestSwitchHistory::everyAppendIsOnDiskAtOnce()
{
    QDateTime now = at("2026-03-01T08:00:00+01:00");
    SwitchHistoryWriter writer(historyPath(), minuteClock(&now));
    // After each append a new reader must count exactly i records, so no write may still be held
    // in a buffer.
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(writer.append(i, {}, true, SwitchCause::Manual, "mqtt"));
        // Read through another handle while the writer lives on.
        QCOMPARE(SwitchHistoryReader(historyPath()).all().size(), i);
    }
}

void TestSwitchHistory::tornLastLineIsIgnoredAndDoesNotSpoilTheNext()
{
    QDateTime now = at("2026-03-01T08:00:00+01:00");
    SwitchHistoryWriter writer(historyPath(), minuteClock(&now));
    QVERIFY(writer.append(1, "A", true, SwitchCause::Schedule, "0101"));
    QVERIFY(writer.append(2, "B", true, SwitchCause::Schedule, "0201"));
    {
        // A crash in the middle of the third line.
        QFile file(historyPath());
        QVERIFY(file.open(QIODevice::Append));
        // The piece has no newline at its end, so it sits last in the file as a torn line.
        file.write("2026-03-01T08:03:00+01:00,3,C,o");
    }
    // The torn piece is dropped and the two whole lines remain.
    QCOMPARE(SwitchHistoryReader(historyPath()).all().size(), 2);

    // Even though the file ends mid-line, the next append must read back as a record of its own:
    // three records, the last one for route 4.
    QVERIFY(writer.append(4, "D", false, SwitchCause::Corrected));
    const QList<SwitchRecord> records = SwitchHistoryReader(historyPath()).all();
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.last().route, 4);
    QCOMPARE(records.last().reason, SwitchCause::Corrected);
}

void TestSwitchHistory::timesAreReadAsQtReadsThem_data()
{
    // Rows include times that Qt accepts and times that it rejects; the reader must agree with Qt
    // either way.
    QTest::addColumn<QByteArray>("time");
    QTest::newRow("as written") << QByteArray("2026-03-01T08:30:00+01:00");
    QTest::newRow("west, half an hour") << QByteArray("2026-03-01T08:30:05-03:30");
    QTest::newRow("+00:00") << QByteArray("2026-03-01T08:30:00+00:00");
    QTest::newRow("-00:00") << QByteArray("2026-03-01T08:30:00-00:00");
    QTest::newRow("+14:00") << QByteArray("2026-12-31T23:59:59+14:00");
    QTest::newRow("Z") << QByteArray("2026-03-01T08:30:00Z");
    QTest::newRow("no offset") << QByteArray("2026-03-01T08:30:00");
    QTest::newRow("a fraction") << QByteArray("2026-03-01T08:30:00.250+01:00");
    // Edge rows follow: 24:00, a leap day, an impossible day, out-of-range fields and offsets, a
    // three-digit year and stray characters, each judged by Qt's own reading.
    QTest::newRow("24:00") << QByteArray("2026-03-01T24:00:00+01:00");
    QTest::newRow("29 February of a leap year") << QByteArray("2028-02-29T12:00:00+01:00");
    QTest::newRow("30 February") << QByteArray("2026-02-30T12:00:00+01:00");
    QTest::newRow("minute 60") << QByteArray("2026-03-01T08:60:00+01:00");
    QTest::newRow("offset minute 60") << QByteArray("2026-03-01T08:30:00+01:60");
    QTest::newRow("offset +15:00") << QByteArray("2026-03-01T08:30:00+15:00");
    QTest::newRow("the year 999") << QByteArray("0999-03-01T08:30:00+01:00");
    QTest::newRow("a letter for a digit") << QByteArray("2026-03-0xT08:30:00+01:00");
    QTest::newRow("a sign for a digit") << QByteArray("2026-03-01T08:30:-1+01:00");
}

// The writer's own form is read without QDateTime::fromString, for speed;
// every time reads as Qt reads it, the instant and the offset.
void TestSwitchHistory::timesAreReadAsQtReadsThem()
{
    QFETCH(QByteArray, time);
    // Qt's reading is the expected value: first valid or invalid, then the instant, the offset and
    // the time spec.
    const QDateTime qt = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate);
    // The time is placed in a full line whose other fields are fixed and good, so only the time
    // can make the line unreadable.
    const std::optional<SwitchRecord> record =
        SwitchHistoryReader::parseLine(time + ",3,Pump,on,schedule,0301");
    QCOMPARE(record.has_value(), qt.isValid());
    // For invalid times it is enough that both reject them.
    if (!record)
        return;
    QCOMPARE(record->time, qt);
    QCOMPARE(record->time.offsetFromUtc(), qt.offsetFromUtc());
    // The time spec must match as well, so a line without an offset reads in the same spec Qt
    // gives it.
    QCOMPARE(record->time.timeSpec(), qt.timeSpec());
}

void TestSwitchHistory::unreadableLinesAreSkipped_data()
{
    QTest::addColumn<QByteArray>("line");
    // The header fails to parse like any other bad line.
    QTest::newRow("header") << QByteArray("time,route,name,state,reason,detail");
    QTest::newRow("too few fields") << QByteArray("2026-03-01T08:30:00+01:00,3,Pump,on,schedule");
    QTest::newRow("too many fields")
        << QByteArray("2026-03-01T08:30:00+01:00,3,Pump,on,schedule,0301,x");
    QTest::newRow("bad time") << QByteArray("yesterday,3,Pump,on,schedule,0301");
    // Routes outside 1 to 16 are refused; route 16 is accepted in the formatting rows.
    QTest::newRow("route 0") << QByteArray("2026-03-01T08:30:00+01:00,0,Pump,on,schedule,0301");
    QTest::newRow("route 17") << QByteArray("2026-03-01T08:30:00+01:00,17,Pump,on,schedule,0301");
    // The state must be the word on or off; a digit is refused.
    QTest::newRow("bad state") << QByteArray("2026-03-01T08:30:00+01:00,3,Pump,1,schedule,0301");
    QTest::newRow("unknown reason") << QByteArray("2026-03-01T08:30:00+01:00,3,Pump,on,magic,");
    // A quoted field must close, and nothing may come between its closing quote and the comma.
    QTest::newRow("quote not closed")
        << QByteArray("2026-03-01T08:30:00+01:00,3,\"Pump,on,schedule,0301");
    QTest::newRow("text after a closing quote")
        << QByteArray("2026-03-01T08:30:00+01:00,3,\"Pump\"x,on,schedule,0301");
}

void TestSwitchHistory::unreadableLinesAreSkipped()
{
    QFETCH(QByteArray, line);
    // parseLine alone must reject the line; the file part then checks that the reader goes on past
    // it.
    QVERIFY(!SwitchHistoryReader::parseLine(line));

    QFile file(historyPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The good line ends in CRLF, so the reader must accept a carriage return before the newline,
    // and the bad line must not take the good one with it.
    file.write(line + "\n2026-03-01T08:30:00+01:00,3,Pump,on,schedule,0301\r\n");
    file.close();
    const QList<SwitchRecord> records = SwitchHistoryReader(historyPath()).all();
    // Exactly one record is read: the good one.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().detail, QStringLiteral("0301"));
}

void TestSwitchHistory::rotationKeepsFiveFilesOfAtMostTheLimit()
{
    constexpr qint64 limit = 400; // about six lines a file
    QDateTime now = at("2026-03-01T08:00:00+01:00");
    // The third argument is the size limit in bytes; 100 appends at about six lines a file need
    // many rotations.
    SwitchHistoryWriter writer(historyPath(), minuteClock(&now), limit);
    // Routes cycle from 1 to 16 and states alternate; the detail is i as four digits, 0000 to
    // 0099, so the newest record can be recognised.
    for (int i = 0; i < 100; ++i)
        QVERIFY(writer.append(i % 16 + 1, "Route", i % 2 == 0, SwitchCause::Schedule,
                              QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'))));

    QStringList present;
    // QDir::Name sorts the list so it can be compared exactly below; every file, rotated or
    // current, must be within the limit.
    for (const QString &name : QDir(m_dir->path()).entryList(QDir::Files, QDir::Name)) {
        present << name;
        QVERIFY2(QFileInfo(QDir(m_dir->path()).filePath(name)).size() <= limit, qPrintable(name));
    }
    // Five files in all, the current one and .1 to .4; nothing older is kept.
    QCOMPARE(present, QStringList({"history.csv", "history.csv.1", "history.csv.2", "history.csv.3",
                                   "history.csv.4"}));

    // What is kept is the newest part of the history, without a gap.
    const QList<SwitchRecord> records = SwitchHistoryReader(historyPath()).all();
    // At least four records in each of the five files.
    QVERIFY(records.size() >= 4 * 5);
    // The newest record is the last one appended.
    QCOMPARE(records.last().detail, QStringLiteral("0099"));
    // Each record is one minute after the one before, so no record is missing between the oldest
    // kept and the newest, across file boundaries as well.
    for (qsizetype i = 1; i < records.size(); ++i)
        QCOMPARE(records[i].time, records[i - 1].time.addSecs(60));
}

void TestSwitchHistory::lastAndSinceReadAcrossRotatedFiles()
{
    QDateTime now = at("2026-03-01T08:00:00+01:00");
    // A 300-byte limit rotates within the twelve appends, which the check for .1 confirms; the
    // records are stamped 08:01 to 08:12 for routes 1 to 12.
    SwitchHistoryWriter writer(historyPath(), minuteClock(&now), 300);
    for (int i = 1; i <= 12; ++i)
        QVERIFY(writer.append(i, {}, true, SwitchCause::Manual, "mqtt"));
    QVERIFY(QFileInfo::exists(historyPath() + ".1"));
    const SwitchHistoryReader reader(historyPath());

    // last(n) gives the newest n records, oldest first: routes 10, 11 and 12.
    const QList<SwitchRecord> last = reader.last(3);
    QCOMPARE(last.size(), 3);
    QCOMPARE(last[0].route, 10);
    QCOMPARE(last[2].route, 12);
    QCOMPARE(reader.last(0).size(), 0);
    // Asking for more records than exist gives every record, the same list as all().
    QCOMPARE(reader.last(1000).size(), reader.all().size());

    // At or after the given time, here in another offset than the file's.
    const QList<SwitchRecord> since = reader.since(at("2026-03-01T07:06:00Z"));
    // 07:06 UTC is 08:06 at +01:00, so routes 6 to 12 match, seven records, the one at exactly
    // 08:06 included.
    QCOMPARE(since.size(), 7);
    QCOMPARE(since.first().route, 6);
    QCOMPARE(since.last().route, 12);
}

void TestSwitchHistory::writeFailureNamesTheFile()
{
    // A plain file stands where the history's parent folder should be, so the writer cannot create
    // the path below it.
    QFile blocker(QDir(m_dir->path()).filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = blocker.fileName() + QStringLiteral("/history.csv");
    SwitchHistoryWriter writer(path);
    QVERIFY(!writer.append(1, {}, true, SwitchCause::Manual, "mqtt"));
    // The error begins with the path and a colon, so a reader of the log knows which file failed.
    QVERIFY2(writer.lastError().startsWith(path + QStringLiteral(": ")),
             qPrintable(writer.lastError()));
}

void TestSwitchHistory::somethingOtherThanAFileAtThePathIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file") << "link";
    QTest::newRow("a link to nowhere") << "dangling";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a pipe") << "fifo";
}

void TestSwitchHistory::somethingOtherThanAFileAtThePathIsRefused()
{
    QFETCH(QString, kind);
    // target is what a link points at; it must come out unchanged, or still absent.
    const QString target = QDir(m_dir->path()).filePath(QStringLiteral("elsewhere"));
    // Encoded for mkfifo, which takes a native byte path.
    const QByteArray path = QFile::encodeName(historyPath());
    if (kind == QLatin1String("link")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
        file.close();
        // QFile::link makes a symbolic link at the history path that points to target.
        QVERIFY(QFile::link(target, historyPath()));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(target, historyPath()));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(historyPath()));
    } else {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    }

    SwitchHistoryWriter writer(historyPath());
    // Each kind of path is refused rather than written through, and the error text says so.
    QVERIFY(!writer.append(1, {}, true, SwitchCause::Manual, "mqtt"));
    QVERIFY2(writer.lastError().contains(QStringLiteral("refused")),
             qPrintable(writer.lastError()));
    // lastErrorIsNew is true for the first failure; the repeat below, with the same cause, is not
    // new.
    QVERIFY(writer.lastErrorIsNew());
    QVERIFY(!writer.append(1, {}, false, SwitchCause::Manual, "mqtt"));
    QVERIFY(!writer.lastErrorIsNew()); // said once

    // The linked file keeps its bytes, and with a dangling link or any other kind the target is
    // never created, so nothing was written through the path.
    if (kind == QLatin1String("link"))
        QCOMPARE(fileBytes(target), QByteArray("precious\n"));
    else
        QVERIFY(!QFileInfo::exists(target));
}

void TestSwitchHistory::newFilesHaveTheGivenModeWhateverTheUmask_data()
{
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("umask");
    // Modes and umasks are octal; with umask 0077, a mode of 0640 would lose group read if the
    // umask were applied.
    QTest::newRow("system service, open umask") << 0640u << 0000u;
    QTest::newRow("system service, strict umask") << 0640u << 0077u;
    QTest::newRow("user's service, usual umask") << 0600u << 0022u;
}

void TestSwitchHistory::newFilesHaveTheGivenModeWhateverTheUmask()
{
    QFETCH(uint, mode);
    QFETCH(uint, umask);
    // The umask is process-wide, so the old one is kept and put back after the appends.
    const mode_t before = ::umask(mode_t(umask));
    QDateTime now = at("2026-03-01T08:00:00+01:00");
    // A limit of 200 with ten appends forces at least one rotation, so a rotated file is checked
    // too; the last argument is the mode for new files.
    SwitchHistoryWriter writer(historyPath(), minuteClock(&now), 200, mode_t(mode));
    bool written = true;
    // append is called before the && so every append runs; a failure is only noted, so the umask
    // is restored before any check can end the test.
    for (int i = 0; i < 10; ++i)
        written = writer.append(1, "Route", i % 2 == 0, SwitchCause::Schedule, "0101") && written;
    ::umask(before);
    QVERIFY(written);
    for (const QString &file : {historyPath(), historyPath() + QStringLiteral(".1")}) {
        struct stat status
        {
        };
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
        // Only the permission bits are compared, the low twelve bits of st_mode, without the file
        // type.
        QCOMPARE(uint(status.st_mode & 07777), mode);
    }
}

QTEST_GUILESS_MAIN(TestSwitchHistory)
#include "tst_switch_history.moc"
