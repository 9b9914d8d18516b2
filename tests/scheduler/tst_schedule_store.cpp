/*
 * Exercises ScheduleStore against a note file kept in a fresh temporary sandbox for each test.
 * Loads take "key=record" lines from the "[Note]" section, where the four-digit key is the route
 * then the number (route 5, number 99 is "0599"), and report every line they skip with a reason.
 * Edits through add, remove and removeRoute keep numbers dense per route and announce changed, and
 * save writes routes in ascending order with CRLF lines. init builds a new directory and an
 * unloaded store and cleanup deletes both, so no state passes between tests. The helpers build
 * record text through ScheduleEntry, so expected bytes follow its format.
 */
#include "schedule_sandbox.h"
#include "schedule_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using zerlin::ScheduleEntry;
using zerlin::ScheduleStore;

namespace {

// Record text of a daily entry of `route` at 00:mm:ss; the minute and second
// tell entries apart.
QByteArray record(int route, int minute = 0, int second = 0)
{
    // The record text comes from ScheduleEntry::record(), so file bytes the tests expect change
    // with that format and are never spelled out here.
    ScheduleEntry e;
    e.route = int(route);
    e.setDayRule(zerlin::DayRule::Daily);
    e.minute = int(minute);
    e.second = int(second);
    return e.record().toLatin1();
}

// Round-trips through the record text, so the entry holds only what that text carries; a caller
// comparing it with a loaded entry must set number itself.
ScheduleEntry entry(int route, int minute = 0, int second = 0)
{
    return ScheduleEntry::fromRecord(QString::fromLatin1(record(route, minute, second)));
}

// A file that cannot be opened, including a missing one, compares as an empty byte array instead
// of failing here.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QtTest runs init before and cleanup after every slot, so each test starts with an empty sandbox
// and a store that has not loaded yet.
class TestScheduleStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadNumbersRoutesInOrder_data();
    void loadNumbersRoutesInOrder();
    void gapEndsTheRoute();
    void routeComesFromTheRecordNotTheKey();
    void loadRenumbersARouteWhoseNumbersClash();
    void shortRecordIsNotTakenIn();
    void missingFileGivesAnEmptyStore();
    void addToARouteOf98GivesNumber99();
    void addToAFullRouteIsRefused();
    void addAfterAForeignKeyKeepsKeysAndNumbersUnique();
    void deleteRemovesTheSelectedAndRenumbers();
    void deleteWithNothingSelectedChangesNothing();
    void addAfterDeleteNeverReusesANumber();
    void deleteAllRemovesOnlyThatRoute();
    void saveWritesRoutesAscendingAndDenselyNumbered();
    void saveLeavesOutRoutesOutsideTheBoard();
    void saveReplacesEverythingAnEditedFileHeld();
    void failedSaveSaysWhyAndKeepsStoreAndFile();
    void emptySaveRemovesTheFileAndReportsSuccess();
    void modifiedFollowsChangesAndSaves();
    void changedIsAnnouncedOnlyWhenEntriesChange();
    void loadsAndSavesAreLogged();
    void loadReportsEveryLineNotTakenIn_data();
    void loadReportsEveryLineNotTakenIn();
    void unreadableFileLoadsEmptyAndSaysWhy_data();
    void unreadableFileLoadsEmptyAndSaysWhy();
    void replacingAnUnreadFileIsToldUntilASaveSucceeds();

private:
    void writeNote(const QByteArray &body, const QByteArray &eol = "\r\n");
    QStringList keys() const;
    QList<int> numbers(int route) const;

    // Owned; made in init and deleted in cleanup, which also removes every sandbox file.
    QTemporaryDir *m_tmp = nullptr;
    // Path of the note file inside the sandbox; tests write it, make it a folder or a pipe, or
    // leave it missing.
    QString m_note;
    // Owned; built on m_note but never loaded by init.
    ScheduleStore *m_store = nullptr;
};

void TestScheduleStore::init()
{
    // A new directory each time, so a file or folder left at m_note by one test cannot reach the
    // next.
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    m_note = makeScheduleSandbox(*m_tmp);
    QVERIFY(QFileInfo(m_note).dir().exists());
    m_store = new ScheduleStore(m_note);
}

void TestScheduleStore::cleanup()
{
    // The store goes first, then the temporary directory, which takes the sandbox files with it.
    delete m_store;
    m_store = nullptr;
    delete m_tmp;
    m_tmp = nullptr;
}

// `body` holds "key=value" lines separated by '|'.
void TestScheduleStore::writeNote(const QByteArray &body, const QByteArray &eol)
{
    // Every line, the last included, ends with eol, so the "lf" data row gives a file with no
    // carriage return at all.
    QByteArray bytes = "[Note]" + eol;
    for (const QByteArray &line : body.split('|'))
        bytes += line + eol;
    QFile file(m_note);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Keys in the store's own order, not sorted, so tests can check where adds and renumbering place
// entries.
QStringList TestScheduleStore::keys() const
{
    QStringList result;
    for (const ScheduleEntry &e : m_store->entries())
        result << e.fileKey();
    return result;
}

QList<int> TestScheduleStore::numbers(int route) const
{
    QList<int> result;
    for (const ScheduleEntry &e : m_store->entriesOf(route))
        result << e.number;
    return result;
}

// The same file content with both line endings must load to the same result.
void TestScheduleStore::loadNumbersRoutesInOrder_data()
{
    QTest::addColumn<QByteArray>("eol");
    QTest::newRow("crlf") << QByteArray("\r\n");
    QTest::newRow("lf") << QByteArray("\n");
}

void TestScheduleStore::loadNumbersRoutesInOrder()
{
    QFETCH(QByteArray, eol);
    // Written out of order: the load walks routes and numbers, not lines.
    writeNote("1601=" + record(16) + "|0201=" + record(2) + "|0102=" + record(1, 2) +
                  "|0101=" + record(1, 1),
              eol);
    // Made before load so the spy counts the load's own announcement, expected exactly once.
    QSignalSpy changed(m_store, &ScheduleStore::changed);
    m_store->load();
    QCOMPARE(keys(), QStringList({"0101", "0102", "0201", "1601"}));
    QCOMPARE(numbers(1), QList<int>({1, 2}));
    // Index 1 is route 1 number 2; entry() does not set a number, so the lambda sets it before
    // comparing whole entries.
    QCOMPARE(m_store->entries().at(1), [] {
        ScheduleEntry e = entry(1, 2);
        e.number = 2;
        return e;
    }());
    QCOMPARE(m_store->countOf(16), 1);
    // A load sets the store's contents from the file, so it is not counted as an unsaved change.
    QVERIFY(!m_store->isModified());
    QCOMPARE(changed.count(), 1);
}

void TestScheduleStore::gapEndsTheRoute()
{
    // Key 0103 is missing, so route 1 stops at 0102 and 0104 is dropped, while route 2 is still
    // read from its own keys.
    writeNote("0101=" + record(1) + "|0102=" + record(1) + "|0104=" + record(1) +
              "|0201=" + record(2));
    m_store->load();
    QCOMPARE(keys(), QStringList({"0101", "0102", "0201"}));
}

void TestScheduleStore::routeComesFromTheRecordNotTheKey()
{
    QByteArray body;
    for (int n = 1; n <= 4; ++n)
        body += "030" + QByteArray::number(n) + "=" + record(3, n) + "|";
    // Key 0305 holds a route 7 record; the load keeps it as route 7 with number 5 from the key, so
    // route 3 counts only four.
    body += "0305=" + record(7);
    writeNote(body);
    m_store->load();
    QCOMPARE(m_store->countOf(3), 4);
    const ScheduleEntry &last = m_store->entries().back();
    QCOMPARE(last.route, int(7));
    QCOMPARE(last.number, int(5));
}

void TestScheduleStore::loadRenumbersARouteWhoseNumbersClash()
{
    // Key 0301 holds a route 7 record, so route 7 would have two entries 1.
    writeNote("0301=" + record(7, 1) + "|0701=" + record(7, 2) + "|0702=" + record(7, 3));
    m_store->load();
    // The clash is settled by renumbering route 7 in key order: the 0301 entry, minute 1, becomes
    // 0701 and the other two follow.
    QCOMPARE(keys(), QStringList({"0701", "0702", "0703"}));
    QCOMPARE(numbers(7), QList<int>({1, 2, 3}));
    QCOMPARE(m_store->entries().front().minute, int(1));
}

void TestScheduleStore::shortRecordIsNotTakenIn()
{
    writeNote("0101=1100|0102=" + record(1));
    const ScheduleStore::LoadReport report = m_store->load();
    // A short record is no entry: it is reported and never fires; the load
    // goes on with the next key.
    QCOMPARE(keys(), QStringList({"0102"}));
    // Number 2 is kept: the rejected 0101 neither shifts 0102 down nor ends the route as a missing
    // key would.
    QCOMPARE(numbers(1), QList<int>({2}));
    QCOMPARE(report.notTakenIn.size(), 1);
    QCOMPARE(report.notTakenIn.first().key, QStringLiteral("0101"));
    QCOMPARE(report.notTakenIn.first().reason, ScheduleStore::NotTakenInReason::BadRecord);
}

void TestScheduleStore::missingFileGivesAnEmptyStore()
{
    // The sandbox holds no note file yet, so the load finds nothing and the store stays empty and
    // unmodified.
    m_store->load();
    QVERIFY(m_store->isEmpty());
    QVERIFY(!m_store->isModified());
}

void TestScheduleStore::addToARouteOf98GivesNumber99()
{
    // Minutes i % 60 repeat after 60 adds, so equal times are accepted; the 99th add must still be
    // numbered 99.
    for (int i = 0; i < 98; ++i)
        QCOMPARE(m_store->add(entry(5, i % 60)), ScheduleStore::AddResult::Added);
    QCOMPARE(m_store->add(entry(5, 59, 59)), ScheduleStore::AddResult::Added);
    QCOMPARE(m_store->entries().back().fileKey(), QStringLiteral("0599"));
    QCOMPARE(m_store->entries().back().number, int(99));
}

void TestScheduleStore::addToAFullRouteIsRefused()
{
    // 99 identical entries all go in, so duplicates are not refused; the route 6 add shows the
    // limit counts per route, leaving 99 plus 1 entries after the refused add.
    for (int i = 0; i < 99; ++i)
        QCOMPARE(m_store->add(entry(5)), ScheduleStore::AddResult::Added);
    QCOMPARE(m_store->add(entry(6)), ScheduleStore::AddResult::Added);
    QCOMPARE(m_store->add(entry(5)), ScheduleStore::AddResult::RouteFull);
    QCOMPARE(m_store->entries().size(), 100);
}

void TestScheduleStore::addAfterAForeignKeyKeepsKeysAndNumbersUnique()
{
    // key0305 holds a route 7 entry; the next entry of route 3 is number 5.
    QByteArray body;
    for (int n = 1; n <= 4; ++n)
        body += "030" + QByteArray::number(n) + "=" + record(3, n) + "|";
    body += "0305=" + record(7) + "|0701=" + record(7);
    writeNote(body);
    m_store->load();
    QCOMPARE(m_store->add(entry(3, 5)), ScheduleStore::AddResult::Added);
    QCOMPARE(m_store->add(entry(7, 5)), ScheduleStore::AddResult::Added);
    const QStringList all = keys();
    // The set of keys has the list's size only if no key appears twice.
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
    QCOMPARE(numbers(3), QList<int>({1, 2, 3, 4, 5}));
    // Route 7 ends densely numbered even though its loaded entries carried numbers 5 and 1.
    QCOMPARE(numbers(7), QList<int>({1, 2, 3}));
}

void TestScheduleStore::deleteRemovesTheSelectedAndRenumbers()
{
    for (int m = 1; m <= 3; ++m)
        m_store->add(entry(1, m));
    m_store->add(entry(2));
    // remove takes a route and a list of numbers and returns how many entries it removed.
    QCOMPARE(m_store->remove(1, {2, 3}), 2);
    QCOMPARE(m_store->entriesOf(1).size(), 1);
    QCOMPARE(m_store->entriesOf(1).front().minute, int(1));
    QCOMPARE(m_store->countOf(2), 1);

    m_store->add(entry(1, 4));
    m_store->add(entry(1, 5));
    QCOMPARE(m_store->remove(1, {1}), 1);
    // Removing route 1 number 1 leaves the route 2 entry first; the remaining route 1 entries keep
    // their places and become 0101 and 0102.
    QCOMPARE(keys(), QStringList({"0201", "0101", "0102"}));
    QCOMPARE(numbers(1), QList<int>({1, 2}));
    // Minute 4 was number 2 before the removal and is now number 1.
    QCOMPARE(m_store->find(1, 1)->minute, int(4));
}

void TestScheduleStore::deleteWithNothingSelectedChangesNothing()
{
    m_store->add(entry(1));
    // Saving first clears the modified flag, so the check below shows the empty removal did not
    // set it again.
    QVERIFY(m_store->save().saved);
    QCOMPARE(m_store->remove(1, {}), 0);
    QCOMPARE(m_store->countOf(1), 1);
    QVERIFY(!m_store->isModified());
}

void TestScheduleStore::addAfterDeleteNeverReusesANumber()
{
    for (int m = 1; m <= 3; ++m)
        m_store->add(entry(1, m));
    // The entry at minute 3 moves down to number 2, so the add after it takes number 3 and the
    // keys stay 0101 to 0103.
    QCOMPARE(m_store->remove(1, {2}), 1);
    QCOMPARE(m_store->add(entry(1, 9)), ScheduleStore::AddResult::Added);
    QCOMPARE(numbers(1), QList<int>({1, 2, 3}));
    QCOMPARE(keys(), QStringList({"0101", "0102", "0103"}));
}

void TestScheduleStore::deleteAllRemovesOnlyThatRoute()
{
    m_store->add(entry(3, 1));
    m_store->add(entry(4, 1));
    m_store->add(entry(5, 1));
    m_store->add(entry(4, 2));
    m_store->add(entry(3, 2));
    QVERIFY(m_store->removeRoute(4) > 0);
    // Routes 3 and 5 keep the order they were added in; only route 4 goes.
    QCOMPARE(keys(), QStringList({"0301", "0501", "0302"}));
}

void TestScheduleStore::saveWritesRoutesAscendingAndDenselyNumbered()
{
    // Added out of route order, and removing number 2 of route 1 leaves its entries numbered 1 and
    // 3 before the save.
    m_store->add(entry(2, 1));
    m_store->add(entry(16, 1));
    m_store->add(entry(1, 1));
    m_store->add(entry(2, 2));
    m_store->add(entry(1, 2));
    m_store->add(entry(1, 3));
    QCOMPARE(m_store->remove(1, {2}), 1);
    QVERIFY(m_store->save().saved);
    // The file lists routes 1, 2, 16 ascending, every line ends in CRLF, and minute 3 is written
    // as 0102.
    QCOMPARE(readBytes(m_note), "[Note]\r\n0101=" + record(1, 1) + "\r\n0102=" + record(1, 3) +
                                    "\r\n0201=" + record(2, 1) + "\r\n0202=" + record(2, 2) +
                                    "\r\n1601=" + record(16, 1) + "\r\n");

    // A second store on the same path must read back all five entries.
    ScheduleStore again(m_note);
    again.load();
    QCOMPARE(again.entries().size(), 5);
}

void TestScheduleStore::saveLeavesOutRoutesOutsideTheBoard()
{
    // 0101 is a bad record and 0102 holds route 20, so only 0103 is taken; the save writes it as
    // 0101.
    writeNote("0101=1100|0102=" + record(20) + "|0103=" + record(1));
    m_store->load();
    QCOMPARE(m_store->entries().size(), 1);
    QVERIFY(m_store->save().saved);
    QCOMPARE(readBytes(m_note), "[Note]\r\n0101=" + record(1) + "\r\n");
}

void TestScheduleStore::saveReplacesEverythingAnEditedFileHeld()
{
    QFile file(m_note);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Another section, LF endings and a key behind a gap; the save keeps none of them, only the
    // one taken entry in the store's format.
    file.write("[Other]\nx=1\n[Note]\n0101=" + record(1) + "\n0103=" + record(1) + "\n");
    file.close();
    m_store->load();
    QVERIFY(m_store->save().saved);
    QCOMPARE(readBytes(m_note), "[Note]\r\n0101=" + record(1) + "\r\n");
}

void TestScheduleStore::failedSaveSaysWhyAndKeepsStoreAndFile()
{
    // The file's place is taken by a folder: nothing can be written there.
    QVERIFY(QDir().mkpath(m_note));
    m_store->add(entry(1));
    const ScheduleStore::SaveResult result = m_store->save();
    QVERIFY(!result.saved);
    // The result names the file, and its error text holds the native path and the system text for
    // EISDIR.
    QCOMPARE(result.file, m_note);
    QVERIFY2(result.error.contains(QDir::toNativeSeparators(m_note)), qPrintable(result.error));
    QVERIFY2(result.error.contains(qt_error_string(EISDIR)), qPrintable(result.error));
    // The store keeps its entries and stays modified, so a later save still has everything to
    // write.
    QVERIFY(m_store->isModified());
    QCOMPARE(m_store->entries().size(), 1);
    QVERIFY(QFileInfo(m_note).isDir());
}

void TestScheduleStore::emptySaveRemovesTheFileAndReportsSuccess()
{
    writeNote("0101=" + record(1));
    m_store->load();
    // Removing the only route leaves nothing to save.
    QVERIFY(m_store->removeRoute(1) > 0);
    const ScheduleStore::SaveResult result = m_store->save();
    QVERIFY(result.saved);
    // A save with no entries deletes the note file, yet still reports success.
    QVERIFY(!QFileInfo::exists(m_note));
    QCOMPARE(result.setAsidePath, m_store->noteFile().setAsidePath());
    // The bytes the file held are kept at the set-aside path, which the result and noteFile() both
    // give.
    QCOMPARE(readBytes(result.setAsidePath), "[Note]\r\n0101=" + record(1) + "\r\n");
}

void TestScheduleStore::modifiedFollowsChangesAndSaves()
{
    QVERIFY(!m_store->isModified());
    m_store->add(entry(1));
    QVERIFY(m_store->isModified());
    QVERIFY(m_store->save().saved);
    QVERIFY(!m_store->isModified());
    QVERIFY(m_store->removeRoute(1) > 0);
    QVERIFY(m_store->isModified());
    // Reloading drops the unsaved removal: the saved entry comes back and the flag clears.
    m_store->load();
    QVERIFY(!m_store->isModified());
    QCOMPARE(m_store->entries().size(), 1);
}

void TestScheduleStore::changedIsAnnouncedOnlyWhenEntriesChange()
{
    QSignalSpy changed(m_store, &ScheduleStore::changed);
    m_store->add(entry(1));
    m_store->add(entry(1, 1));
    // Each add that changes entries announces changed once.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_store->remove(1, {5}), 0);
    QCOMPARE(m_store->removeRoute(2), 0);
    QVERIFY(m_store->save().saved);
    // Removals that match nothing and a save change no entries, so the count stays at 2.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_store->remove(1, {1}), 1);
    QCOMPARE(m_store->removeRoute(1), 1);
    QCOMPARE(changed.count(), 4);
}

void TestScheduleStore::loadsAndSavesAreLogged()
{
    writeNote("0101=" + record(1) + "|0201=" + record(2));
    // The path is escaped because it is matched inside a regular expression.
    const QString file = QRegularExpression::escape(m_note);
    // ignoreMessage must be set before the call that logs, and QtTest fails the test if an
    // expected message never comes.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^load: 2 entries from ") +
                                                       file + QLatin1Char('$')));
    m_store->load();
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^save: 2 entries to ") +
                                                       file + QLatin1Char('$')));
    QVERIFY(m_store->save().saved);
    QVERIFY(QDir().mkpath(m_note + QStringLiteral(".d")));
    // A folder at the path of a second store makes its save fail, which must be logged as a
    // warning naming that path.
    ScheduleStore blocked(m_note + QStringLiteral(".d"));
    blocked.add(entry(1));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^save: .*") + file +
                                                          QStringLiteral("\\.d")));
    QVERIFY(!blocked.save().saved);
}

void TestScheduleStore::loadReportsEveryLineNotTakenIn_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("taken");
    // Keys appear in the store's order and report entries in the order the load lists them.
    QTest::addColumn<QStringList>("report"); // key and reason per line not taken in
    const QByteArray r1 = record(1);
    const auto fixed = [](const char *date) {
        // Record of a route 1 entry on a fixed date, at 08:00:00.
        return QByteArray("100000000001") + date + "080000";
    };
    QTest::newRow("all good") << QByteArray("[Note]\n0101=" + r1 + "\n0102=" + r1 + "\n")
                              << QStringList({"0101", "0102"}) << QStringList();
    // One digit past the record's length is a BadRecord; the next key is still taken.
    QTest::newRow("too long") << QByteArray("[Note]\n0101=" + r1 + "0\n0102=" + r1 + "\n")
                              << QStringList({"0102"}) << QStringList({"0101 BadRecord"});
    QTest::newRow("non-digit") << QByteArray("[Note]\n0101=11000000000x00000000080000\n")
                               << QStringList() << QStringList({"0101 BadRecord"});
    // Routes 0 and 17 are both out of range; routes 1 and 16 load elsewhere.
    QTest::newRow("route 00") << QByteArray("[Note]\n0101=" + record(0) + "\n") << QStringList()
                              << QStringList({"0101 OutOfRange"});
    QTest::newRow("route 17") << QByteArray("[Note]\n0101=" + record(17) + "\n") << QStringList()
                              << QStringList({"0101 OutOfRange"});
    QTest::newRow("hour 24") << QByteArray("[Note]\n0101=11000000000100000000240000\n")
                             << QStringList() << QStringList({"0101 OutOfRange"});
    QTest::newRow("minute 60") << QByteArray("[Note]\n0101=11000000000100000000086000\n")
                               << QStringList() << QStringList({"0101 OutOfRange"});
    QTest::newRow("second 60") << QByteArray("[Note]\n0101=11000000000100000000080060\n")
                               << QStringList() << QStringList({"0101 OutOfRange"});
    // 30 February is out of range while 29 February of 2024 loads, so the day is checked against
    // the month and leap years.
    QTest::newRow("30 February") << QByteArray("[Note]\n0101=" + fixed("20240230") + "\n")
                                 << QStringList() << QStringList({"0101 OutOfRange"});
    QTest::newRow("29 February of a leap year")
        << QByteArray("[Note]\n0101=" + fixed("20240229") + "\n") << QStringList({"0101"})
        << QStringList();
    QTest::newRow("behind a gap") << QByteArray("[Note]\n0101=" + r1 + "\n0103=" + r1 + "\n")
                                  << QStringList({"0101"}) << QStringList({"0103 BehindAGap"});
    // An EmptyRecord ends route 1, so 0102 is then behind a gap.
    QTest::newRow("after an empty record")
        << QByteArray("[Note]\n0101=00000000000000000000000000\n0102=" + r1 + "\n") << QStringList()
        << QStringList({"0101 EmptyRecord", "0102 BehindAGap"});
    // The first line with a key is kept; the later one is reported.
    QTest::newRow("repeated key") << QByteArray("[Note]\n0101=" + r1 + "\n0101=" + record(1, 5) +
                                                "\n")
                                  << QStringList({"0101"}) << QStringList({"0101 RepeatedKey"});
    // Route 00, route 17, number 00 and a key that is not digits all fall outside the keys.
    QTest::newRow("outside the keys")
        << QByteArray("[Note]\n0001=" + r1 + "\n1701=" + r1 + "\n0100=" + r1 + "\nabc=" + r1 + "\n")
        << QStringList()
        << QStringList(
               {"0001 OutsideKeys", "1701 OutsideKeys", "0100 OutsideKeys", "abc OutsideKeys"});
    // "[note]" is read as the Note section, so only the line under "[Other]" is reported.
    QTest::newRow("other section")
        << QByteArray("[Other]\n0101=" + r1 + "\n[note]\n0101=" + r1 + "\n")
        << QStringList({"0101"}) << QStringList({"0101 OtherSection"});
}

void TestScheduleStore::loadReportsEveryLineNotTakenIn()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, report);
    {
        QFile note(m_note);
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write(file);
    }
    const ScheduleStore::LoadReport loaded = m_store->load();
    QCOMPARE(loaded.status, zerlin::NoteFile::ReadStatus::Read);
    QCOMPARE(keys(), taken);
    // Reasons are turned into their enumerator names so they compare as the text in the data rows.
    const QMetaEnum reasons = QMetaEnum::fromType<ScheduleStore::NotTakenInReason>();
    QStringList seen;
    for (const ScheduleStore::NotTakenIn &item : loaded.notTakenIn)
        seen << item.key + QLatin1Char(' ') + QLatin1String(reasons.valueToKey(int(item.reason)));
    QCOMPARE(seen, report);
    // The flag is set exactly when some line was reported, and a successful save clears it.
    QCOMPARE(m_store->dropsLinesNotTakenIn(), !report.isEmpty());
    QVERIFY(m_store->save().saved);
    QVERIFY(!m_store->dropsLinesNotTakenIn());
}

void TestScheduleStore::unreadableFileLoadsEmptyAndSaysWhy_data()
{
    QTest::addColumn<QString>("kind");
    // A folder cannot be read as a file even by root.
    QTest::newRow("folder") << "folder";
    // A named pipe is not a regular file; the load must report it as unreadable too.
    QTest::newRow("named pipe") << "fifo";
}

void TestScheduleStore::unreadableFileLoadsEmptyAndSaysWhy()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(m_note));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(m_note).constData(), 0600), 0);
    QSignalSpy changed(m_store, &ScheduleStore::changed);
    // An unreadable file loads as an empty, unmodified store, and the store records that it would
    // replace a file it never read.
    QCOMPARE(m_store->load().status, zerlin::NoteFile::ReadStatus::Unreadable);
    QVERIFY(m_store->isEmpty());
    QVERIFY(!m_store->isModified());
    QVERIFY(m_store->replacesUnreadFile());
    // The load still announces changed once, as a successful load does.
    QCOMPARE(changed.count(), 1);
    const QString why = m_store->noteFile().readError();
    // The read error names the file by its native path.
    QVERIFY2(why.contains(QDir::toNativeSeparators(m_note)), qPrintable(why));
    // A save that cannot replace it leaves the question open.
    m_store->add(entry(1));
    QVERIFY(!m_store->save().saved);
    QVERIFY(m_store->replacesUnreadFile());
}

void TestScheduleStore::replacingAnUnreadFileIsToldUntilASaveSucceeds()
{
    writeNote("0101=" + record(1));
    // Clearing all permissions makes the file unreadable for an ordinary user.
    QVERIFY(QFile::setPermissions(m_note, QFileDevice::Permissions()));
    // A successful open here means permissions are not enforced for this user, so the test cannot
    // make the file unreadable.
    if (QFile(m_note).open(QIODevice::ReadOnly))
        QSKIP("the file can be read without permission (running as root)");
    QCOMPARE(m_store->load().status, zerlin::NoteFile::ReadStatus::Unreadable);
    QVERIFY(m_store->replacesUnreadFile());
    m_store->add(entry(2));
    // A successful save writes over the unread file and ends the replace notice.
    QVERIFY(m_store->save().saved);
    QVERIFY(!m_store->replacesUnreadFile());
    // The unread route 1 entry is gone; only the new entry is in the file.
    QCOMPARE(readBytes(m_note), "[Note]\r\n0201=" + record(2) + "\r\n");
    // With the file readable again, a reload leaves no replace notice.
    QCOMPARE(m_store->load().status, zerlin::NoteFile::ReadStatus::Read);
    QVERIFY(!m_store->replacesUnreadFile());
}

QTEST_GUILESS_MAIN(TestScheduleStore)
#include "tst_schedule_store.moc"
