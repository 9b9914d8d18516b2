/*
 * Tests SwitchHistoryQuery, which reads the rotated CSV switch history both directly with read()
 * and in the background with query(). initTestCase writes one full set of history files into a
 * temporary folder and keeps the generated records in memory, oldest first. Each read case
 * compares the answer with newestMatching(). That helper filters the in-memory records with the
 * same matches() predicate the reader uses, then keeps the newest ones up to the limit, capped at
 * kMaxLines. The asynchronous cases check four things: the callback runs later on the caller's
 * thread, answers arrive in the order the queries were made, the shaping function runs off the
 * owner's thread at a lower priority, and a destroyed query object never calls back.
 */
#include "switch_history_query.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace zerlin;

namespace {

// Record i gets kReasons[i % 4] and route i % 16 + 1. Route 3 therefore comes only from indexes
// with i % 16 == 2, which all have i % 4 == 2, so its reason is always Corrected and never
// Restore.
constexpr SwitchCause kReasons[] = {SwitchCause::Schedule, SwitchCause::Manual,
                                    SwitchCause::Corrected, SwitchCause::Restore};

const QDateTime kStart =
    QDateTime::fromString(QStringLiteral("2026-03-01T00:00:00+01:00"), Qt::ISODate);

// Record `index` of the generated history: a second apart, the routes and
// reasons in turn, and now and then a name that needs CSV quoting.
SwitchRecord generated(int index)
{
    SwitchRecord record;
    // Record i is exactly i seconds after kStart, so a time filter in the data rows maps straight
    // to a range of indexes.
    record.time = kStart.addSecs(index);
    record.route = index % 16 + 1;
    // Every seventh record, starting with record 0, has a name with a comma and quotes, so quoted
    // fields appear in every file.
    record.name = index % 7 == 0 ? QStringLiteral("Pump, \"north\"") : QStringLiteral("Pump");
    record.on = index % 2 == 0;
    record.reason = kReasons[index % 4];
    // The detail is the index padded with zeros to four digits, e.g. 7 gives "0007"; indexes past
    // 9999 just print longer.
    record.detail = QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
    return record;
}

// A full history as the writer leaves it: five files of about a megabyte,
// each with its header, the newest without a line end after its last line
// (a crash tore it). Returns the records in it, oldest first.
QList<SwitchRecord> writeFullHistory(const QString &path)
{
    QList<SwitchRecord> records;
    int index = 0;
    // n counts down to 0, so the file with the largest suffix gets the oldest records and the bare
    // path gets the newest. This keeps `records` in the same oldest-first order a reader walking
    // the files would see.
    for (int n = kHistoryFiles - 1; n >= 0; --n) {
        QFile file(n == 0 ? path : QStringLiteral("%1.%2").arg(path).arg(n));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        QByteArray bytes = "time,route,name,state,reason,detail\n";
        // A file stops taking lines once it reaches kHistoryFileBytes - 100 bytes. The last line
        // added can push it slightly past that mark.
        while (bytes.size() < kHistoryFileBytes - 100) {
            const SwitchRecord record = generated(index++);
            bytes += SwitchHistoryWriter::formatLine(record) + '\n';
            records.append(record);
        }
        // The torn partial line goes only into the newest file and is not added to `records`, so a
        // correct reader must leave it out of every answer.
        if (n == 0)
            bytes += "2026-03-02T00:00:00+01:00,3,Pu";
        file.write(bytes);
    }
    return records;
}

// Builds the expected answer. A missing limit means kMaxLines, and a larger limit is cut down to
// it. For example, 30 matches with limit 20 gives mid(10), the 20 newest; limit 0 gives mid(30),
// an empty list.
QList<SwitchRecord> newestMatching(const QList<SwitchRecord> &all, const HistoryQuery &query)
{
    QList<SwitchRecord> matching;
    for (const SwitchRecord &record : all) {
        if (SwitchHistoryQuery::matches(record, query))
            matching.append(record);
    }
    const int limit =
        qMin(query.limit.value_or(SwitchHistoryQuery::kMaxLines), SwitchHistoryQuery::kMaxLines);
    return matching.mid(qMax<qsizetype>(0, matching.size() - limit));
}

} // namespace

// Every case shares the one history written in initTestCase; m_records is the list of what it
// holds, oldest first.
class TestSwitchHistoryQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answerIsTheNewestMatchingLines_data();
    void answerIsTheNewestMatchingLines();
    void answerNeverExceedsTheMaximum();
    void emptyOrMissingHistoryGivesNoLines();
    void queryReturnsBeforeTheWorkAndAnswersOnTheOwnersThread();
    void manyQueriesAreAnsweredInTurn();
    void shapeRunsOnTheWorkerOnTheBoundedAnswer_data();
    void shapeRunsOnTheWorkerOnTheBoundedAnswer();
    void answerOfAQueryOutlivedByNobodyIsDropped();

private:
    QString historyPath() const
    {
        return QDir(m_dir.path()).filePath(QStringLiteral("history.csv"));
    }

    // The folder lives as long as the test object, so the files stay in place for every case and
    // are removed at the end.
    QTemporaryDir m_dir;
    QList<SwitchRecord> m_records;
};

void TestSwitchHistoryQuery::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_records = writeFullHistory(historyPath());
    // writeFullHistory returns an empty list if a file cannot be opened, so this check also
    // catches a failed write.
    QVERIFY(m_records.size() > 50000);
}

void TestSwitchHistoryQuery::answerIsTheNewestMatchingLines_data()
{
    QTest::addColumn<HistoryQuery>("query");
    // The record at half the count lies past the oldest file, so "before a time" has to read back
    // across file boundaries.
    const QDateTime middle = kStart.addSecs(m_records.size() / 2);
    QTest::newRow("the last 20") << HistoryQuery{{}, {}, {}, {}, 20};
    // A default query has no limit, so the expected answer is the newest kMaxLines records.
    QTest::newRow("no limit: the newest the answer holds") << HistoryQuery{};
    QTest::newRow("one line") << HistoryQuery{{}, {}, {}, {}, 1};
    QTest::newRow("one route") << HistoryQuery{7, {}, {}, {}, 50};
    QTest::newRow("one reason") << HistoryQuery{{}, SwitchCause::Corrected, {}, {}, 50};
    QTest::newRow("route and reason")
        << HistoryQuery{3, SwitchCause::Restore, {}, {}, 30}; // route 3 is never restored
    QTest::newRow("before a time, across files") << HistoryQuery{{}, {}, {}, middle, 1000};
    QTest::newRow("between two times") << HistoryQuery{{}, {}, middle, middle.addSecs(100), 1000};
    // Records 10 to 25 are in the oldest file, so the reader must go all the way back to the last
    // rotated file.
    QTest::newRow("from the oldest file on")
        << HistoryQuery{{}, {}, kStart.addSecs(10), kStart.addSecs(25), 1000};
    // Limit 0 expects an empty answer, not an unlimited one.
    QTest::newRow("no limit left") << HistoryQuery{{}, {}, {}, {}, 0};
}

void TestSwitchHistoryQuery::answerIsTheNewestMatchingLines()
{
    QFETCH(HistoryQuery, query);
    const QList<SwitchRecord> answer = SwitchHistoryQuery::read(historyPath(), query);
    QCOMPARE(answer, newestMatching(m_records, query));
}

void TestSwitchHistoryQuery::answerNeverExceedsTheMaximum()
{
    const HistoryQuery query{{}, {}, {}, {}, 100000};
    const QList<SwitchRecord> answer = SwitchHistoryQuery::read(historyPath(), query);
    QCOMPARE(answer.size(), SwitchHistoryQuery::kMaxLines);
    // The newest complete record must come last, which also shows that the torn trailing line was
    // skipped.
    QCOMPARE(answer.constLast(), m_records.constLast());
}

void TestSwitchHistoryQuery::emptyOrMissingHistoryGivesNoLines()
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("history.csv"));
    // With no file at the path yet, the answer is empty rather than a failure. Next, a file
    // holding only the header must also give no lines.
    QVERIFY(SwitchHistoryQuery::read(path, HistoryQuery{}).isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("time,route,name,state,reason,detail\n");
    file.close();
    QVERIFY(SwitchHistoryQuery::read(path, HistoryQuery{}).isEmpty());
}

void TestSwitchHistoryQuery::queryReturnsBeforeTheWorkAndAnswersOnTheOwnersThread()
{
    SwitchHistoryQuery history(historyPath());
    std::optional<QList<SwitchRecord>> answer;
    QThread *answeredOn = nullptr;
    history.query(HistoryQuery{{}, {}, {}, {}, 1000}, [&](const QList<SwitchRecord> &records) {
        answer = records;
        answeredOn = QThread::currentThread();
    });
    // The callback has not run when query() returns. QTRY_VERIFY then processes events until the
    // answer arrives.
    QVERIFY(!answer);
    QTRY_VERIFY(answer);
    QCOMPARE(answeredOn, QThread::currentThread());
    QCOMPARE(*answer, m_records.mid(m_records.size() - 1000));
}

void TestSwitchHistoryQuery::manyQueriesAreAnsweredInTurn()
{
    SwitchHistoryQuery history(historyPath());
    QList<int> answered;
    for (int route = 1; route <= 16; ++route) {
        // `route` is captured by value because the loop variable is gone by the time the callback
        // runs. All five records must be of that route, and the last one is checked.
        history.query(HistoryQuery{route, {}, {}, {}, 5}, [&, route](const QList<SwitchRecord> &r) {
            QCOMPARE(r.size(), 5);
            QCOMPARE(r.constLast().route, route);
            answered.append(route);
        });
    }
    QTRY_COMPARE(answered.size(), 16);
    // Answers must arrive in the order the queries were made, route 1 first.
    for (int i = 0; i < 16; ++i)
        QCOMPARE(answered[i], i + 1);
}

void TestSwitchHistoryQuery::shapeRunsOnTheWorkerOnTheBoundedAnswer_data()
{
    QTest::addColumn<std::optional<int>>("limit");
    QTest::addColumn<int>("lines");
    QTest::newRow("a few") << std::optional<int>(5) << 5;
    QTest::newRow("no limit") << std::optional<int>() << int(SwitchHistoryQuery::kMaxLines);
    QTest::newRow("more than the maximum")
        << std::optional<int>(5000) << int(SwitchHistoryQuery::kMaxLines);
}

// The answer's own form is made where the lines were read, from the same
// bounded lines as a plain query gets, and comes back on the owner's thread.
void TestSwitchHistoryQuery::shapeRunsOnTheWorkerOnTheBoundedAnswer()
{
    QFETCH(std::optional<int>, limit);
    QFETCH(int, lines);
    SwitchHistoryQuery history(historyPath());
    const HistoryQuery query{{}, {}, {}, {}, limit};
    QThread *const owner = QThread::currentThread();
    // Both values are written on the worker thread and read here afterwards, hence the atomics.
    std::atomic<bool> shapedOnTheWorker = false;
    std::atomic<int> workerNice = 0;
    std::optional<QByteArray> answer;
    QThread *answeredOn = nullptr;
    history.query(
        query,
        [&](const QList<SwitchRecord> &records) {
            shapedOnTheWorker = QThread::currentThread() != owner;
#ifdef Q_OS_LINUX
            // Reads the calling thread's own nice value from inside the shaping function, i.e. on
            // the worker.
            workerNice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
#endif
            QByteArray shaped;
            for (const SwitchRecord &record : records)
                shaped += SwitchHistoryWriter::formatLine(record) + '\n';
            return shaped;
        },
        [&](const QByteArray &shaped) {
            answer = shaped;
            answeredOn = QThread::currentThread();
        });
    QVERIFY(!answer);
    QTRY_VERIFY(answer);
    QVERIFY(shapedOnTheWorker);
    QCOMPARE(answeredOn, owner);
#ifdef Q_OS_LINUX
    // It gives way to the event loop's timers.
    const int ownNice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    // The worker must sit kWorkerNice above the test thread, capped at 19, the highest nice value
    // Linux allows.
    QCOMPARE(workerNice.load(), std::min(ownNice + SwitchHistoryQuery::kWorkerNice, 19));
#endif
    QByteArray expected;
    // The expected bytes come from the newest `lines` records, exactly what a plain query with
    // that limit would return.
    for (const SwitchRecord &record : m_records.mid(m_records.size() - lines))
        expected += SwitchHistoryWriter::formatLine(record) + '\n';
    QCOMPARE(*answer, expected);
}

void TestSwitchHistoryQuery::answerOfAQueryOutlivedByNobodyIsDropped()
{
    bool called = false;
    {
        SwitchHistoryQuery history(historyPath());
        // The query object is destroyed right after query(). Processing events afterwards delivers
        // anything already queued, and the callback must still not run.
        history.query(HistoryQuery{{}, {}, kStart.addSecs(5), {}, 1000},
                      [&](const QList<SwitchRecord> &) { called = true; });
    }
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(TestSwitchHistoryQuery)
#include "tst_switch_history_query.moc"
