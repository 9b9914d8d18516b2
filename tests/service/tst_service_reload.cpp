// Reloads of the schedule in the service: a storm of requests is one reload
// whose outcome every caller gets, and a file emptied by an editor about to
// write it does not wipe the schedule in force. The clocks are the test's own; the queued
// reload is run directly.
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "note_file.h"
#include "schedule_service.h"
#include "service_log_capture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using zerlin::ReloadOutcome;
using zerlin::ReloadResult;
using zerlin::ScheduleService;

namespace {

// Builds one record text from fixed pieces: a 1 or 0 for energise, a fixed nine-digit block, the
// route as two digits, a fixed eight-digit block and the time as HHmmss; dailyRecord(true, 1,
// 06:00) gives 1, 100000000, 01, 00000000 and 060000 joined with nothing between.
QString dailyRecord(bool energise, int route, const QTime &time)
{
    return (energise ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("100000000") +
           QStringLiteral("%1").arg(route, 2, 10, QLatin1Char('0')) + QStringLiteral("00000000") +
           time.toString(QStringLiteral("HHmmss"));
}

using LogCapture = testing::ServiceLogCapture;
using testing::serviceLines;
using testing::serviceTypes;

QStringList linesStartingWith(const QString &text)
{
    return testing::serviceLinesStartingWith(text);
}

} // namespace

class TestServiceReload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aStormOfRequestsIsOneReloadAndEveryCallerGetsItsOutcome();
    void aRequestAfterAReloadWaitsForTheNextOne();
    void anEmptiedFileWrittenAgainSoonNeverDropsTheSchedule();
    void anEmptiedFileHalfWrittenKeepsTheScheduleInForce();
    void aFileEmptyForLongerIsTakenWithAWarning();
    void anEmptyFileIsTakenAtOnceWhenNothingIsInForce();
    void aReloadBeforeTheTickOfItsSecondLosesNoSwitch();

private:
    void writeSchedule(int entries);
    // As an editor starts a save: `: > Note.ini`.
    void truncateSchedule();
    void startService();
    // Asks for a reload; its outcome lands in m_outcomes.
    void requestReload();
    // Number of schedule entries in force, read from the service's snapshot, not from the file.
    int entries() const { return m_service->snapshot().scheduleEntries; }

    QTemporaryDir m_dir;
    zerlin::ServiceConfig m_config;
    ScheduleService *m_service = nullptr;
    FakeSerialPort *m_port = nullptr; // the service's
    // Wall-clock time handed to the service through setClock; tests move it by assigning to it,
    // never by sleeping.
    QDateTime m_now;
    // Steady time handed to the service; init puts it back to one hour past the clock's epoch, and
    // tests only step it forward.
    std::chrono::steady_clock::time_point m_monotonic{1h};
    // Outcomes in the order their callbacks ran; a request that is still waiting has no entry
    // here.
    QList<ReloadResult> m_outcomes;
};

// Runs before each test with a fixed noon, a fresh config pointing at Note.ini in the temporary
// folder and a three-entry file; the service is not started here, so a test can change the file or
// config first.
void TestServiceReload::init()
{
    QVERIFY(m_dir.isValid());
    m_now = QDateTime(QDate(2027, 6, 2), QTime(12, 0, 0));
    m_monotonic = std::chrono::steady_clock::time_point(1h);
    m_outcomes.clear();
    m_config = {};
    m_config.device = QStringLiteral("/dev/fake0");
    m_config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    writeSchedule(3);
}

void TestServiceReload::cleanup()
{
    // Only the service is deleted; the port handed to it in startService is not deleted here.
    delete m_service;
    m_service = nullptr;
}

// Route 1 on at 06:00, 06:01, ...
void TestServiceReload::writeSchedule(int count)
{
    // Keys are 01 followed by i + 1 as two digits, so three entries give 0101, 0102 and 0103 at
    // 06:00, 06:01 and 06:02.
    QList<zerlin::NoteFile::Record> lines;
    for (int i = 0; i < count; ++i)
        lines.append({QStringLiteral("01%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                      dailyRecord(true, 1, QTime(6, i))});
    // A failed save fails the test at once, before any service reads the file.
    QVERIFY(zerlin::NoteFile(m_config.schedulePath).save(lines));
}

void TestServiceReload::truncateSchedule()
{
    // Opening with Truncate and closing at the end of scope leaves a zero-byte file at the same
    // path.
    QFile file(m_config.schedulePath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
}

void TestServiceReload::startService()
{
    // The fake port and both clocks are handed over before start(), so nothing that start() does
    // runs on the real clocks.
    m_port = new FakeSerialPort;
    m_service = new ScheduleService(m_config, m_port);
    m_service->setClock([this] { return m_now; });
    m_service->setMonotonicClock([this] { return m_monotonic; });
    m_service->start();
}

void TestServiceReload::requestReload()
{
    // The callback only records the result; when it runs is up to the service, and that timing is
    // what the tests check.
    m_service->reload([this](const ReloadResult &result) { m_outcomes.append(result); });
}

void TestServiceReload::aStormOfRequestsIsOneReloadAndEveryCallerGetsItsOutcome()
{
    startService();
    QCOMPARE(entries(), 3);
    writeSchedule(5);
    // The capture begins after start, so only lines logged by the reload are seen.
    LogCapture log;
    for (int i = 0; i < 300; ++i)
        requestReload();
    // Nothing is read in the request itself.
    QVERIFY(m_outcomes.isEmpty());
    QCOMPARE(entries(), 3);

    // One queued run answers all 300 callers and logs a single reload line, counting 3 before and
    // 5 after.
    m_service->runQueuedReload();
    QCOMPARE(linesStartingWith(QStringLiteral("reload:")),
             QStringList{QStringLiteral("reload: 3 entries before, 5 after")});
    QCOMPARE(m_outcomes.size(), 300);
    for (const ReloadResult &result : std::as_const(m_outcomes)) {
        const auto *outcome = std::get_if<ReloadOutcome>(&result);
        QVERIFY(outcome);
        QCOMPARE(outcome->entriesBefore, 3);
        QCOMPARE(outcome->entriesAfter, 5);
    }
    QCOMPARE(entries(), 5);
}

void TestServiceReload::aRequestAfterAReloadWaitsForTheNextOne()
{
    startService();
    requestReload();
    m_service->runQueuedReload();
    QCOMPARE(m_outcomes.size(), 1);

    // Written after the reload had read the file: a new reload reads it.
    writeSchedule(4);
    m_monotonic += 50ms;
    requestReload();
    requestReload();
    // Neither new request is answered by the reload that already ran.
    QCOMPARE(m_outcomes.size(), 1);
    m_service->runQueuedReload();
    // The second run answers both new requests: one outcome from the first run plus two.
    QCOMPARE(m_outcomes.size(), 3);
    QCOMPARE(std::get<ReloadOutcome>(m_outcomes.last()).entriesAfter, 4);
}

void TestServiceReload::anEmptiedFileWrittenAgainSoonNeverDropsTheSchedule()
{
    startService();
    LogCapture log;
    truncateSchedule();
    requestReload();
    m_service->runQueuedReload();
    // The empty file is held back: the three entries stay, the request gets no outcome yet and one
    // line tells of the empty file.
    QCOMPARE(entries(), 3);
    QVERIFY(m_outcomes.isEmpty());
    QCOMPARE(linesStartingWith(QStringLiteral("the schedule file is empty")).size(), 1);

    // The editor's write, and the watcher's request for it, within the 2 s.
    writeSchedule(5);
    requestReload();
    QCOMPARE(entries(), 3);
    // The recheck answers both waiting requests, the one held on the empty file and the new one,
    // with a single reload of the rewritten file.
    m_service->recheckEmptyFile();

    QCOMPARE(entries(), 5);
    QCOMPARE(m_outcomes.size(), 2);
    for (const ReloadResult &result : std::as_const(m_outcomes))
        QCOMPARE(std::get<ReloadOutcome>(result).entriesAfter, 5);
    QCOMPARE(linesStartingWith(QStringLiteral("reload:")),
             QStringList{QStringLiteral("reload: 3 entries before, 5 after")});
    // No warning is logged, since the file did not stay empty.
    QVERIFY(linesStartingWith(QStringLiteral("the schedule file stayed empty")).isEmpty());
}

void TestServiceReload::anEmptiedFileHalfWrittenKeepsTheScheduleInForce()
{
    startService();
    truncateSchedule();
    requestReload();
    m_service->runQueuedReload();
    QFile file(m_config.schedulePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A header and a record cut short, as if the editor's write were still going on.
    file.write("[Note]\r\n0101=11000");
    file.close();
    m_service->recheckEmptyFile();
    // The only waiting request is answered with a refusal, and the three entries stay in force.
    QCOMPARE(m_outcomes.size(), 1);
    QVERIFY(std::holds_alternative<zerlin::Refusal>(m_outcomes.first()));
    QCOMPARE(entries(), 3);
}

void TestServiceReload::aFileEmptyForLongerIsTakenWithAWarning()
{
    startService();
    LogCapture log;
    truncateSchedule();
    requestReload();
    m_service->runQueuedReload();
    QCOMPARE(entries(), 3);
    // With no rewrite before the recheck, the empty file is taken.
    m_service->recheckEmptyFile();

    QCOMPARE(entries(), 0);
    QCOMPARE(m_outcomes.size(), 1);
    QCOMPARE(std::get<ReloadOutcome>(m_outcomes.first()).entriesAfter, 0);
    QCOMPARE(linesStartingWith(QStringLiteral("the schedule file stayed empty")),
             QStringList{QStringLiteral(
                 "the schedule file stayed empty for 2 s: taken, no entries in force")});
    // serviceTypes is indexed like serviceLines, so the type found at the warning line's index
    // must be QtWarningMsg.
    QCOMPARE(serviceTypes.value(serviceLines.indexOf(
                 linesStartingWith(QStringLiteral("the schedule file stayed empty")).first())),
             QtWarningMsg);
    // The next reload finds nothing to wait for.
    m_monotonic += 1s;
    requestReload();
    m_service->runQueuedReload();
    // The second outcome arrives from the queued run alone, with no recheck needed.
    QCOMPARE(m_outcomes.size(), 2);
}

void TestServiceReload::anEmptyFileIsTakenAtOnceWhenNothingIsInForce()
{
    // Truncating before start means the service begins with no entries, so there is nothing to
    // hold back and the empty file is answered in the queued run.
    truncateSchedule();
    startService();
    QCOMPARE(entries(), 0);
    requestReload();
    m_service->runQueuedReload();
    QCOMPARE(m_outcomes.size(), 1);
    QCOMPARE(std::get<ReloadOutcome>(m_outcomes.first()).entriesAfter, 0);
}

// The reload comes 2 ms into 06:01:00, before the tick for that second; the
// next tick comes a second later. The entry of 06:01:00 still fires.
void TestServiceReload::aReloadBeforeTheTickOfItsSecondLosesNoSwitch()
{
    // With the Adopt policy and the fed reply, the first tick leaves route 1 released, so the
    // Energised check at the end shows a change made after that tick.
    m_config.restore = zerlin::RestorePolicy::Adopt;
    m_now = QDateTime(QDate(2027, 6, 2), QTime(6, 0, 59, 5));
    startService();
    m_port->feed(testing::reply(0x0000));
    m_service->tickSchedule();
    QCOMPARE(m_service->route(1).wanted, zerlin::RouteState::Released);

    m_now = QDateTime(QDate(2027, 6, 2), QTime(6, 1, 0, 2));
    writeSchedule(4);
    requestReload();
    m_service->runQueuedReload();
    // The reload takes the four-entry file, which still holds the 06:01:00 entry, before the tick
    // for that second has run.
    QCOMPARE(entries(), 4);
    m_now = QDateTime(QDate(2027, 6, 2), QTime(6, 1, 1, 5));
    m_service->tickSchedule();
    QCOMPARE(m_service->route(1).wanted, zerlin::RouteState::Energised);
}

QTEST_GUILESS_MAIN(TestServiceReload)
#include "tst_service_reload.moc"
