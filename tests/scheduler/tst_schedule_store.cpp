#include "schedule_sandbox.h"
#include "schedule_store.h"
#include "scripted_prompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using zerlin::ScheduleEntry;
using zerlin::ScheduleStore;

namespace {

// Record text of a daily entry of `route` at 00:mm:ss; the minute and second
// tell entries apart.
QByteArray record(int route, int minute = 0, int second = 0)
{
    ScheduleEntry e;
    e.route = int(route);
    e.setDayRule(zerlin::DayRule::Daily);
    e.minute = int(minute);
    e.second = int(second);
    return e.record().toLatin1();
}

ScheduleEntry entry(int route, int minute = 0, int second = 0)
{
    return ScheduleEntry::fromRecord(QString::fromLatin1(record(route, minute, second)));
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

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
    void shortValueLoadsAsTheDefaultEntry();
    void missingFileGivesAnEmptyStore();
    void addToARouteOf98GivesNumber99();
    void addToAFullRouteIsRefused();
    void addAfterAForeignKeyKeepsKeysAndNumbersUnique();
    void deleteRemovesTheSelectedAndRenumbers();
    void deleteAskedAndCancelledChangesNothing();
    void deleteWithNothingSelectedChangesNothing();
    void addAfterDeleteNeverReusesANumber();
    void deleteAllRemovesOnlyThatRoute();
    void saveWritesRoutesAscendingAndDenselyNumbered();
    void saveLeavesOutRoutesOutsideTheBoard();
    void saveReplacesEverythingAnEditedFileHeld();
    void failedSaveSaysWhyAndKeepsStoreAndFile();
    void emptySaveRemovesTheFileAndReportsSuccess();
    void modifiedFollowsChangesAndSaves();

private:
    void writeNote(const QByteArray &body, const QByteArray &eol = "\r\n");
    QStringList keys() const;
    QList<int> numbers(int route) const;

    QTemporaryDir *m_tmp = nullptr;
    QString m_note;
    ScriptedPrompter m_prompter;
    ScheduleStore *m_store = nullptr;
};

void TestScheduleStore::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    m_note = makeScheduleSandbox(*m_tmp);
    QVERIFY(QFileInfo(m_note).dir().exists());
    m_prompter = ScriptedPrompter();
    m_store = new ScheduleStore(m_note, &m_prompter);
}

void TestScheduleStore::cleanup()
{
    delete m_store;
    m_store = nullptr;
    delete m_tmp;
    m_tmp = nullptr;
}

// `body` holds "key=value" lines separated by '|'.
void TestScheduleStore::writeNote(const QByteArray &body, const QByteArray &eol)
{
    QByteArray bytes = "[Note]" + eol;
    for (const QByteArray &line : body.split('|'))
        bytes += line + eol;
    QFile file(m_note);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList TestScheduleStore::keys() const
{
    QStringList result;
    for (const zerlin::ScheduleItem &item : m_store->colSchedule())
        result << item.key;
    return result;
}

QList<int> TestScheduleStore::numbers(int route) const
{
    QList<int> result;
    for (const ScheduleEntry &e : m_store->entriesOfRoute(route))
        result << e.number;
    return result;
}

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
    QSignalSpy changed(m_store, &ScheduleStore::changed);
    m_store->LoadSchedule();
    QCOMPARE(keys(), QStringList({"key0101", "key0102", "key0201", "key1601"}));
    QCOMPARE(numbers(1), QList<int>({1, 2}));
    QCOMPARE(m_store->colSchedule().at(1).data, [] {
        ScheduleEntry e = entry(1, 2);
        e.number = 2;
        return e;
    }());
    QCOMPARE(m_store->CountRouteEntries(16), 1);
    QVERIFY(!m_store->isModified());
    QCOMPARE(changed.count(), 1);
}

void TestScheduleStore::gapEndsTheRoute()
{
    writeNote("0101=" + record(1) + "|0102=" + record(1) + "|0104=" + record(1) +
              "|0201=" + record(2));
    m_store->LoadSchedule();
    QCOMPARE(keys(), QStringList({"key0101", "key0102", "key0201"}));
}

void TestScheduleStore::routeComesFromTheRecordNotTheKey()
{
    QByteArray body;
    for (int n = 1; n <= 4; ++n)
        body += "030" + QByteArray::number(n) + "=" + record(3, n) + "|";
    body += "0305=" + record(7);
    writeNote(body);
    m_store->LoadSchedule();
    QCOMPARE(m_store->CountRouteEntries(3), 4);
    const zerlin::ScheduleItem &last = m_store->colSchedule().back();
    QCOMPARE(last.key, QStringLiteral("key0305"));
    QCOMPARE(last.data.route, int(7));
    QCOMPARE(last.data.number, int(5));
}

void TestScheduleStore::loadRenumbersARouteWhoseNumbersClash()
{
    // Key 0301 holds a route 7 record, so route 7 would have two entries 1.
    writeNote("0301=" + record(7, 1) + "|0701=" + record(7, 2) + "|0702=" + record(7, 3));
    m_store->LoadSchedule();
    QCOMPARE(keys(), QStringList({"key0701", "key0702", "key0703"}));
    QCOMPARE(numbers(7), QList<int>({1, 2, 3}));
    QCOMPARE(m_store->colSchedule().front().data.minute, int(1));
}

void TestScheduleStore::shortValueLoadsAsTheDefaultEntry()
{
    writeNote("0101=1100|0102=" + record(1));
    m_store->LoadSchedule();
    QCOMPARE(keys(), QStringList({"key0101", "key0102"}));
    ScheduleEntry expected;
    expected.number = 1;
    QCOMPARE(m_store->colSchedule().front().data, expected);
    QCOMPARE(numbers(1), QList<int>({2}));
}

void TestScheduleStore::missingFileGivesAnEmptyStore()
{
    m_store->LoadSchedule();
    QVERIFY(m_store->isEmpty());
    QVERIFY(m_prompter.shown.isEmpty());
    QVERIFY(!m_store->isModified());
}

void TestScheduleStore::addToARouteOf98GivesNumber99()
{
    for (int i = 0; i < 98; ++i)
        QVERIFY(m_store->AddEntry(entry(5, i % 60)));
    QVERIFY(m_store->AddEntry(entry(5, 59, 59)));
    QCOMPARE(m_store->colSchedule().back().key, QStringLiteral("key0599"));
    QCOMPARE(m_store->colSchedule().back().data.number, int(99));
    QVERIFY(m_prompter.shown.isEmpty());
}

void TestScheduleStore::addToAFullRouteIsRefused()
{
    for (int i = 0; i < 99; ++i)
        QVERIFY(m_store->AddEntry(entry(5)));
    QVERIFY(m_store->AddEntry(entry(6)));
    QVERIFY(!m_store->AddEntry(entry(5)));
    QCOMPARE(m_store->colSchedule().size(), 100);
    QCOMPARE(m_prompter.shown.size(), 1);
    QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
    QCOMPARE(m_prompter.lastText(), QStringLiteral("最多99条"));
}

void TestScheduleStore::addAfterAForeignKeyKeepsKeysAndNumbersUnique()
{
    // key0305 holds a route 7 entry; the next entry of route 3 is number 5.
    QByteArray body;
    for (int n = 1; n <= 4; ++n)
        body += "030" + QByteArray::number(n) + "=" + record(3, n) + "|";
    body += "0305=" + record(7) + "|0701=" + record(7);
    writeNote(body);
    m_store->LoadSchedule();
    QVERIFY(m_store->AddEntry(entry(3, 5)));
    QVERIFY(m_store->AddEntry(entry(7, 5)));
    const QStringList all = keys();
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
    QCOMPARE(numbers(3), QList<int>({1, 2, 3, 4, 5}));
    QCOMPARE(numbers(7), QList<int>({1, 2, 3}));
    for (const zerlin::ScheduleItem &item : m_store->colSchedule())
        QCOMPARE(item.key, ScheduleStore::itemKey(item.data.route, item.data.number));
}

void TestScheduleStore::deleteRemovesTheSelectedAndRenumbers()
{
    for (int m = 1; m <= 3; ++m)
        m_store->AddEntry(entry(1, m));
    m_store->AddEntry(entry(2));
    QVERIFY(m_store->CmdDel(1, {2, 3}));
    QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
    QCOMPARE(m_prompter.lastText(), QStringLiteral("删除当前信息吗？"));
    QCOMPARE(m_store->entriesOfRoute(1).size(), 1);
    QCOMPARE(m_store->entriesOfRoute(1).front().minute, int(1));
    QCOMPARE(m_store->CountRouteEntries(2), 1);

    m_store->AddEntry(entry(1, 4));
    m_store->AddEntry(entry(1, 5));
    QVERIFY(m_store->CmdDel(1, {1}));
    QCOMPARE(keys(), QStringList({"key0201", "key0101", "key0102"}));
    QCOMPARE(numbers(1), QList<int>({1, 2}));
    QCOMPARE(m_store->find(1, 1)->minute, int(4));
}

void TestScheduleStore::deleteAskedAndCancelledChangesNothing()
{
    m_store->AddEntry(entry(1));
    m_prompter.confirmAnswer = false;
    QVERIFY(!m_store->CmdDel(1, {1}));
    QVERIFY(!m_store->CmdDelAll(1));
    QCOMPARE(m_store->CountRouteEntries(1), 1);
    QCOMPARE(m_prompter.lastText(), QStringLiteral("删除所有信息吗？"));
}

void TestScheduleStore::deleteWithNothingSelectedChangesNothing()
{
    m_store->AddEntry(entry(1));
    QVERIFY(m_store->CmdSave());
    QVERIFY(!m_store->CmdDel(1, {}));
    QCOMPARE(m_store->CountRouteEntries(1), 1);
    QVERIFY(!m_store->isModified());
}

void TestScheduleStore::addAfterDeleteNeverReusesANumber()
{
    for (int m = 1; m <= 3; ++m)
        m_store->AddEntry(entry(1, m));
    QVERIFY(m_store->CmdDel(1, {2}));
    QVERIFY(m_store->AddEntry(entry(1, 9)));
    QCOMPARE(numbers(1), QList<int>({1, 2, 3}));
    QCOMPARE(keys(), QStringList({"key0101", "key0102", "key0103"}));
}

void TestScheduleStore::deleteAllRemovesOnlyThatRoute()
{
    m_store->AddEntry(entry(3, 1));
    m_store->AddEntry(entry(4, 1));
    m_store->AddEntry(entry(5, 1));
    m_store->AddEntry(entry(4, 2));
    m_store->AddEntry(entry(3, 2));
    QVERIFY(m_store->CmdDelAll(4));
    QCOMPARE(keys(), QStringList({"key0301", "key0501", "key0302"}));
}

void TestScheduleStore::saveWritesRoutesAscendingAndDenselyNumbered()
{
    m_store->AddEntry(entry(2, 1));
    m_store->AddEntry(entry(16, 1));
    m_store->AddEntry(entry(1, 1));
    m_store->AddEntry(entry(2, 2));
    m_store->AddEntry(entry(1, 2));
    m_store->AddEntry(entry(1, 3));
    QVERIFY(m_store->CmdDel(1, {2}));
    QVERIFY(m_store->CmdSave());
    QCOMPARE(m_prompter.lastText(), QStringLiteral("保存成功！"));
    QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
    QCOMPARE(readBytes(m_note), "[Note]\r\n0101=" + record(1, 1) + "\r\n0102=" + record(1, 3) +
                                    "\r\n0201=" + record(2, 1) + "\r\n0202=" + record(2, 2) +
                                    "\r\n1601=" + record(16, 1) + "\r\n");

    ScheduleStore again(m_note, &m_prompter);
    again.LoadSchedule();
    QCOMPARE(again.colSchedule().size(), 5);
}

void TestScheduleStore::saveLeavesOutRoutesOutsideTheBoard()
{
    writeNote("0101=1100|0102=" + record(20) + "|0103=" + record(1));
    m_store->LoadSchedule();
    QCOMPARE(m_store->colSchedule().size(), 3);
    QVERIFY(m_store->CmdSave());
    QCOMPARE(readBytes(m_note), "[Note]\r\n0101=" + record(1) + "\r\n");
}

void TestScheduleStore::saveReplacesEverythingAnEditedFileHeld()
{
    QFile file(m_note);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Other]\nx=1\n[Note]\n0101=" + record(1) + "\n0103=" + record(1) + "\n");
    file.close();
    m_store->LoadSchedule();
    QVERIFY(m_store->CmdSave());
    QCOMPARE(readBytes(m_note), "[Note]\r\n0101=" + record(1) + "\r\n");
}

void TestScheduleStore::failedSaveSaysWhyAndKeepsStoreAndFile()
{
    // The file's place is taken by a folder: nothing can be written there.
    QVERIFY(QDir().mkpath(m_note));
    m_store->AddEntry(entry(1));
    QVERIFY(!m_store->CmdSave());
    QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
    const QString text = m_prompter.lastText();
    QVERIFY2(!text.contains(QStringLiteral("保存成功")), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(m_note)), qPrintable(text));
    QVERIFY2(text.contains(qt_error_string(EISDIR)), qPrintable(text));
    QVERIFY(m_store->isModified());
    QCOMPARE(m_store->colSchedule().size(), 1);
    QVERIFY(QFileInfo(m_note).isDir());
}

void TestScheduleStore::emptySaveRemovesTheFileAndReportsSuccess()
{
    writeNote("0101=" + record(1));
    m_store->LoadSchedule();
    QVERIFY(m_store->CmdDelAll(1));
    QVERIFY(m_store->CmdSave());
    QVERIFY(!QFileInfo::exists(m_note));
    QCOMPARE(m_prompter.lastText(), QStringLiteral("保存成功！"));
    QCOMPARE(readBytes(m_store->noteFile().setAsidePath()), "[Note]\r\n0101=" + record(1) + "\r\n");
}

void TestScheduleStore::modifiedFollowsChangesAndSaves()
{
    QVERIFY(!m_store->isModified());
    m_store->AddEntry(entry(1));
    QVERIFY(m_store->isModified());
    QVERIFY(m_store->CmdSave());
    QVERIFY(!m_store->isModified());
    QVERIFY(m_store->CmdDelAll(1));
    QVERIFY(m_store->isModified());
    m_store->LoadSchedule();
    QVERIFY(!m_store->isModified());
    QCOMPARE(m_store->colSchedule().size(), 1);
}

QTEST_GUILESS_MAIN(TestScheduleStore)
#include "tst_schedule_store.moc"
