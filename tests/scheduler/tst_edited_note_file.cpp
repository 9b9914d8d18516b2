// Note.ini files edited by hand, as the loader's fuzzer writes them: whatever
// the load takes in, a save and a reload give back the same entries of the
// routes 1 to 16, and no route ever holds more than 99.
#include "schedule_sandbox.h"
#include "schedule_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using zerlin::ScheduleEntry;
using zerlin::ScheduleStore;

namespace {

// Record text of a daily entry of `route`; `tag` (0 to 5999) becomes its
// minute and second so entries can be told apart.
QByteArray record(int route, int tag = 0)
{
    ScheduleEntry e;
    e.route = int(route);
    e.setDayRule(zerlin::DayRule::Daily);
    e.minute = int(tag / 60 % 60);
    e.second = int(tag % 60);
    return e.record().toLatin1();
}

QByteArray line(int route, int number, const QByteArray &value)
{
    return QByteArray::number(route * 100 + number).rightJustified(4, '0') + '=' + value + "\r\n";
}

// Route 1 full from its own keys, then one more route 1 record under a key
// of route 2.
QByteArray overfullRoute()
{
    QByteArray body;
    for (int n = 1; n <= 99; ++n)
        body += line(1, n, record(1, n));
    return body + line(2, 1, record(1, 100)) + line(2, 2, record(2, 1));
}

// Route 5 full, reached partly through the keys of routes 3 and 4, which
// come first in the file.
QByteArray overfullThroughForeignKeys()
{
    QByteArray body;
    for (int n = 1; n <= 50; ++n)
        body += line(3, n, record(5, n));
    for (int n = 1; n <= 30; ++n)
        body += line(4, n, record(5, 100 + n));
    for (int n = 1; n <= 40; ++n)
        body += line(5, n, record(5, 200 + n));
    return body;
}

} // namespace

class TestEditedNoteFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noRouteHoldsMoreThan99AfterTheLoad_data();
    void noRouteHoldsMoreThan99AfterTheLoad();
    void entriesBeyondThe99thAreTheOnesLeftOut();
    void aFullRouteFromAnEditedFileRefusesTheNextAdd();
    void saveAndReloadGiveBackTheSameEntries_data();
    void saveAndReloadGiveBackTheSameEntries();

private:
    void writeNote(const QByteArray &body);

    QTemporaryDir *m_tmp = nullptr;
    QString m_note;
};

void TestEditedNoteFile::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    m_note = makeScheduleSandbox(*m_tmp);
    QVERIFY(QFileInfo(m_note).dir().exists());
}

void TestEditedNoteFile::cleanup()
{
    delete m_tmp;
    m_tmp = nullptr;
}

void TestEditedNoteFile::writeNote(const QByteArray &body)
{
    QFile file(m_note);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write("[Note]\r\n" + body) > 0);
}

void TestEditedNoteFile::noRouteHoldsMoreThan99AfterTheLoad_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("route");
    QTest::newRow("one record too many") << overfullRoute() << 1;
    QTest::newRow("through foreign keys") << overfullThroughForeignKeys() << 5;
}

void TestEditedNoteFile::noRouteHoldsMoreThan99AfterTheLoad()
{
    QFETCH(QByteArray, body);
    QFETCH(int, route);
    writeNote(body);
    ScheduleStore store(m_note);
    store.load();

    QCOMPARE(store.countOf(route), ScheduleStore::kMaxRouteEntries);
    QSet<QString> keys;
    QSet<int> numbers;
    for (const ScheduleEntry &item : store.entries()) {
        QVERIFY2(!keys.contains(item.fileKey()), qPrintable(item.fileKey()));
        keys.insert(item.fileKey());
        if (item.route == route)
            numbers.insert(item.number);
    }
    QCOMPARE(numbers.size(), ScheduleStore::kMaxRouteEntries);
    for (int n = 1; n <= ScheduleStore::kMaxRouteEntries; ++n)
        QVERIFY2(numbers.contains(n), qPrintable(QString::number(n)));
}

void TestEditedNoteFile::entriesBeyondThe99thAreTheOnesLeftOut()
{
    writeNote(overfullThroughForeignKeys());
    ScheduleStore store(m_note);
    store.load();
    // Load order is key order: 50 from route 3's keys, 30 from route 4's,
    // then the first 19 of route 5's own.
    const QList<ScheduleEntry> kept = store.entriesOf(5);
    QCOMPARE(kept.size(), 99);
    QCOMPARE(kept.at(49).record().toLatin1(), record(5, 50));
    QCOMPARE(kept.at(79).record().toLatin1(), record(5, 130));
    QCOMPARE(kept.back().record().toLatin1(), record(5, 219));
}

void TestEditedNoteFile::aFullRouteFromAnEditedFileRefusesTheNextAdd()
{
    writeNote(overfullRoute());
    ScheduleStore store(m_note);
    store.load();
    QCOMPARE(store.add(ScheduleEntry::fromRecord(QString::fromLatin1(record(1, 500)))),
             ScheduleStore::AddResult::RouteFull);
    QCOMPARE(store.countOf(1), 99);
}

void TestEditedNoteFile::saveAndReloadGiveBackTheSameEntries_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("one record too many") << overfullRoute();
    QTest::newRow("through foreign keys") << overfullThroughForeignKeys();
    QTest::newRow("records of other routes and short values")
        << line(1, 1, record(7, 1)) + line(1, 2, "1100") + line(1, 3, record(17, 3)) +
               line(7, 1, record(7, 2)) + line(3, 1, record(0, 4)) + line(3, 2, record(3, 5));
    QTest::newRow("odd week text and flags")
        << line(1, 1, "9871x\xe4\xb8\x80 ab!0120240229235959") +
               line(1, 2, "200=;[]\"010120240301000000");
}

void TestEditedNoteFile::saveAndReloadGiveBackTheSameEntries()
{
    QFETCH(QByteArray, body);
    writeNote(body);
    ScheduleStore store(m_note);
    store.load();
    QVERIFY(store.save().saved);

    // The save keeps routes 1 to 16, route after route, each numbered from 1.
    QList<ScheduleEntry> expected;
    for (int route = 1; route <= 16; ++route) {
        int number = 0;
        for (ScheduleEntry e : store.entriesOf(route)) {
            e.number = int(++number);
            expected.append(e);
        }
    }
    ScheduleStore reloaded(m_note);
    reloaded.load();
    QCOMPARE(reloaded.entries().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(reloaded.entries().at(i).fileKey(), expected.at(i).fileKey());
        QCOMPARE(reloaded.entries().at(i).record(), expected.at(i).record());
        QCOMPARE(reloaded.entries().at(i).number, expected.at(i).number);
    }
}

QTEST_GUILESS_MAIN(TestEditedNoteFile)
#include "tst_edited_note_file.moc"
