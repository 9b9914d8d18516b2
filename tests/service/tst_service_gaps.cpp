// The service after a gap in the schedule's time: stalled (the monotonic
// clock moved as far as the wall clock, and further than the evaluator
// catches up) or the clock set by hand (the wall clock moved alone). The
// clocks are the test's own; the check is driven directly.
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "note_file.h"
#include "route_controller.h"
#include "schedule_service.h"
#include "service_log_capture.h"
#include "switch_history.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using zerlin::RestorePolicy;
using zerlin::RouteState;
using zerlin::ScheduleService;
using zerlin::StartState;
using zerlin::SwitchAction;
using zerlin::SwitchCause;
using zerlin::SwitchRecord;

namespace {

// Builds a schedule record, with the route at characters 10 and 11. For example, dailyRecord(true,
// 1, 12:00:10) gives "1100000000" + "01" + "00000000" + "120010".
QString dailyRecord(bool energise, int route, const QTime &time)
{
    return (energise ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("100000000") +
           QStringLiteral("%1").arg(route, 2, 10, QLatin1Char('0')) + QStringLiteral("00000000") +
           time.toString(QStringLiteral("HHmmss"));
}

using LogCapture = testing::ServiceLogCapture;
using testing::serviceLines;

// Only lines logged while a LogCapture is alive are searched.
QStringList linesStartingWith(const QString &text)
{
    return testing::serviceLinesStartingWith(text);
}

} // namespace

class TestServiceGaps : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stallLongerThanTheCatchUpPutsTheRoutesIntoTheScheduleState();
    void onlyAGapLongerThanTheCatchUpIsAStall_data();
    void onlyAGapLongerThanTheCatchUpIsAStall();
    void clockSetByHandIsAJumpAndRestoresOnce();
    void gapWhileAdoptingRestoresNothing();
    void afterAGapOnlyRoutesStartedFromTheScheduleFollowIt_data();
    void afterAGapOnlyRoutesStartedFromTheScheduleFollowIt();

private:
    void writeSchedule(const QList<QString> &records);
    void startService();
    void adopt(quint16 board);
    // Both clocks move on by `gap`, as over a stall.
    void stall(std::chrono::milliseconds gap);
    QList<SwitchRecord> restores() const;
    // The state the service currently wants for a route, not what the board reports.
    RouteState wanted(int route) const { return m_service->route(route).wanted; }

    QTemporaryDir m_dir;
    zerlin::ServiceConfig m_config;
    FakeSerialPort *m_port = nullptr;
    ScheduleService *m_service = nullptr;
    QDateTime m_now;
    // Reset in init, so each test's monotonic clock starts from the same point.
    std::chrono::steady_clock::time_point m_monotonic{1h};
};

void TestServiceGaps::init()
{
    QVERIFY(m_dir.isValid());
    // The temporary directory lives as long as the test object, so the history is removed to let
    // restores() see only this test's records.
    QFile::remove(m_dir.filePath(QStringLiteral("history.csv")));
    // A fixed local noon, so the schedule's 12:00:10 and 12:00:20 entries lie just ahead.
    m_now = QDateTime(QDate(2027, 6, 2), QTime(12, 0, 0));
    m_monotonic = std::chrono::steady_clock::time_point(1h);
    m_config = {};
    m_config.device = QStringLiteral("/dev/fake0");
    m_config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    m_config.historyPath = m_dir.filePath(QStringLiteral("history.csv"));
    // Route 1 goes on at 12:00:10, route 2 off at 12:00:20; route 3 has no
    // entry and keeps whatever it has.
    writeSchedule({dailyRecord(false, 1, QTime(6, 0)), dailyRecord(true, 1, QTime(12, 0, 10)),
                   dailyRecord(true, 2, QTime(6, 0)), dailyRecord(false, 2, QTime(12, 0, 20))});
}

void TestServiceGaps::cleanup()
{
    delete m_service;
    m_service = nullptr;
}

// Keys each record by its route and its count within that route: route 1's records become "0101"
// and "0102", route 2's "0201" and "0202". These keys reappear in restore details such as "0102".
void TestServiceGaps::writeSchedule(const QList<QString> &records)
{
    QList<zerlin::NoteFile::Record> lines;
    QHash<int, int> numbers;
    for (const QString &record : records) {
        // Reads the route from the same characters dailyRecord writes it to.
        const int route = record.mid(10, 2).toInt();
        lines.append({QStringLiteral("%1%2")
                          .arg(route, 2, 10, QLatin1Char('0'))
                          .arg(++numbers[route], 2, 10, QLatin1Char('0')),
                      record});
    }
    // A failed save fails the test but returns only from this helper.
    QVERIFY(zerlin::NoteFile(m_config.schedulePath).save(lines));
}

void TestServiceGaps::startService()
{
    m_port = new FakeSerialPort;
    m_service = new ScheduleService(m_config, m_port);
    // Both clocks are installed before start and read the members each time, so every later change
    // to m_now or m_monotonic reaches the service.
    m_service->setClock([this] { return m_now; });
    m_service->setMonotonicClock([this] { return m_monotonic; });
    m_service->start();
    QVERIFY(m_port->isOpen());
}

void TestServiceGaps::adopt(quint16 board)
{
    // The board's reply completes adoption; the check below fails the test if the controller is
    // still adopting.
    m_port->feed(testing::reply(board));
    QVERIFY(!m_service->findChild<zerlin::RouteController *>()->isAdopting());
}

void TestServiceGaps::stall(std::chrono::milliseconds gap)
{
    // Moving both clocks by the same amount is how checkClock tells a stall from a clock set by
    // hand, where only the wall clock moves.
    m_now = m_now.addMSecs(gap.count());
    m_monotonic += gap;
}

// Only records written as restores; callers take mid(before) so restores written at adoption are
// not counted.
QList<SwitchRecord> TestServiceGaps::restores() const
{
    QList<SwitchRecord> result;
    for (const SwitchRecord &record : zerlin::SwitchHistoryReader(m_config.historyPath).all()) {
        if (record.reason == SwitchCause::Restore)
            result.append(record);
    }
    return result;
}

// Adopted at 12:00:00: route 1 wanted off from its 06:00 entry, route 2 on; the stall to 12:00:31
// passes both entries.
void TestServiceGaps::stallLongerThanTheCatchUpPutsTheRoutesIntoTheScheduleState()
{
    startService();
    adopt(0x0004); // route 3 on
    QCOMPARE(wanted(1), RouteState::Released);
    QCOMPARE(wanted(2), RouteState::Energised);
    const qsizetype restoredAtStart = restores().size();

    // Stopped across both switches, and 31 s later running again.
    stall(31s);
    LogCapture log;
    m_service->checkClock();

    QCOMPARE(wanted(1), RouteState::Energised);
    QCOMPARE(wanted(2), RouteState::Released);
    // Route 3 has no entry, so it keeps the on state adopted from the board.
    QCOMPARE(wanted(3), RouteState::Energised);
    QCOMPARE(linesStartingWith(QStringLiteral("the service was stalled")),
             QStringList{QStringLiteral(
                 "the service was stalled for 31 s; routes put into the schedule's state")});
    const QList<SwitchRecord> restored = restores().mid(restoredAtStart);
    QCOMPARE(restored.size(), 2);
    QCOMPARE(restored[0].route, 1);
    QCOMPARE(restored[0].on, true);
    // The detail joins the entry key and the gap, here "0102" and 31 s.
    QCOMPARE(restored[0].detail, QStringLiteral("0102, stalled 31 s"));
    QCOMPARE(restored[0].time, m_now);
    QCOMPARE(restored[1].route, 2);
    QCOMPARE(restored[1].on, false);
    QCOMPARE(restored[1].detail, QStringLiteral("0202, stalled 31 s"));

    // The next check finds the service running again.
    stall(1s);
    m_service->checkClock();
    QCOMPARE(restores().size(), restoredAtStart + 2);
    QCOMPARE(linesStartingWith(QStringLiteral("the service was stalled")).size(), 1);
}

void TestServiceGaps::onlyAGapLongerThanTheCatchUpIsAStall_data()
{
    // Rows up to 5 s are caught up by the evaluator; 5.1 s and more are counted as a stall.
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("restored");
    // The evaluator catches these up itself.
    QTest::newRow("a tick late") << 1200 << false;
    QTest::newRow("4 s") << 4000 << false;
    QTest::newRow("5 s") << 5000 << false;
    // More may lie between two of its ticks than it catches up.
    QTest::newRow("5.1 s") << 5100 << true;
    QTest::newRow("31 s") << 31000 << true;
    QTest::newRow("an hour") << 3600000 << true;
}

void TestServiceGaps::onlyAGapLongerThanTheCatchUpIsAStall()
{
    QFETCH(int, gapMs);
    QFETCH(bool, restored);
    // At 12:00:09 any gap crosses route 1's 12:00:10 entry, so whether it restores depends only on
    // the gap's length.
    m_now = m_now.addSecs(9); // route 1's entry is a second ahead
    startService();
    adopt(0x0000);
    const qsizetype before = restores().size();
    stall(std::chrono::milliseconds(gapMs));
    LogCapture log;
    m_service->checkClock();
    QCOMPARE(restores().size() > before, restored);
    QCOMPARE(linesStartingWith(QStringLiteral("the service was stalled")).size(), restored ? 1 : 0);
}

void TestServiceGaps::clockSetByHandIsAJumpAndRestoresOnce()
{
    startService();
    adopt(0x0000);
    const qsizetype before = restores().size();

    // The wall clock moves 31 s in one second of the monotonic one.
    m_now = m_now.addSecs(31);
    m_monotonic += 1s;
    LogCapture log;
    m_service->checkClock();
    // The second check sees both clocks move together by one second, so nothing more is restored
    // or logged.
    stall(1s);
    m_service->checkClock();

    QCOMPARE(wanted(1), RouteState::Energised);
    QCOMPARE(wanted(2), RouteState::Released);
    QVERIFY(linesStartingWith(QStringLiteral("the service was stalled")).isEmpty());
    const QStringList jumps = linesStartingWith(QStringLiteral("clock jump"));
    QCOMPARE(jumps.size(), 1);
    QVERIFY2(jumps[0].endsWith(QLatin1String("(30.0 s); routes put into the schedule's state")),
             qPrintable(jumps[0]));
    const QList<SwitchRecord> restored = restores().mid(before);
    QCOMPARE(restored.size(), 2);
    QCOMPARE(restored[0].detail, QStringLiteral("0102, clock jump"));
    QCOMPARE(restored[1].detail, QStringLiteral("0202, clock jump"));
}

void TestServiceGaps::gapWhileAdoptingRestoresNothing()
{
    startService();
    // The gap falls before adoption: the check restores nothing and route 1's wanted state stays
    // unknown.
    stall(31s);
    m_service->checkClock();
    QVERIFY(restores().isEmpty());
    QCOMPARE(wanted(1), RouteState::Unknown);
    // The adoption puts the routes into the state for the time it comes.
    adopt(0x0000);
    QCOMPARE(wanted(1), RouteState::Energised);
    // The adoption's restore carries only the entry key, with no gap text.
    QCOMPARE(restores().first().detail, QStringLiteral("0102"));
}

void TestServiceGaps::afterAGapOnlyRoutesStartedFromTheScheduleFollowIt_data()
{
    QTest::addColumn<bool>("stalled"); // else the clock was set by hand
    QTest::addColumn<int>("restore");  // RestorePolicy
    QTest::addColumn<int>("start");    // StartState of route 1, -1 none
    QTest::addColumn<bool>("follows");

    // Route 1 follows when its start state is Schedule, or when it has none and the policy is
    // Schedule; start states Adopt, Off and On never follow.
    const int adopt = int(RestorePolicy::Adopt);
    const int schedule = int(RestorePolicy::Schedule);
    for (const bool stalled : {true, false}) {
        const char *gap = stalled ? "stall" : "clock jump";
        QTest::addRow("%s, restore schedule, no start", gap) << stalled << schedule << -1 << true;
        QTest::addRow("%s, restore adopt, no start", gap) << stalled << adopt << -1 << false;
        QTest::addRow("%s, start schedule under restore adopt", gap)
            << stalled << adopt << int(StartState::Schedule) << true;
        QTest::addRow("%s, start adopt under restore schedule", gap)
            << stalled << schedule << int(StartState::Adopt) << false;
        QTest::addRow("%s, start off", gap) << stalled << schedule << int(StartState::Off) << false;
        QTest::addRow("%s, start on", gap) << stalled << schedule << int(StartState::On) << false;
    }
}

void TestServiceGaps::afterAGapOnlyRoutesStartedFromTheScheduleFollowIt()
{
    QFETCH(bool, stalled);
    QFETCH(int, restore);
    QFETCH(int, start);
    QFETCH(bool, follows);
    m_config.restore = RestorePolicy(restore);
    // start[0] is route 1's start state; route 2 keeps none of its own.
    if (start >= 0)
        m_config.safety.start[0] = StartState(start);
    startService();
    adopt(0x0000);
    // Each route away from the state the schedule sets for after the gap.
    QVERIFY(std::holds_alternative<zerlin::SwitchOutcome>(
        m_service->switchRoutes({1}, SwitchAction::Off, QStringLiteral("test"))));
    QVERIFY(std::holds_alternative<zerlin::SwitchOutcome>(
        m_service->switchRoutes({2}, SwitchAction::On, QStringLiteral("test"))));

    // A stall moves both clocks by 31 s; a clock set by hand moves only the wall clock by 31 s
    // against 1 s.
    if (stalled) {
        stall(31s);
    } else {
        m_now = m_now.addSecs(31);
        m_monotonic += 1s;
    }
    LogCapture log;
    m_service->checkClock();

    QCOMPARE(wanted(1), follows ? RouteState::Energised : RouteState::Released);
    // Route 2 has no start state of its own: the policy says.
    const bool policyFollows = RestorePolicy(restore) == RestorePolicy::Schedule;
    QCOMPARE(wanted(2), policyFollows ? RouteState::Released : RouteState::Energised);
    const QStringList said = linesStartingWith(stalled ? QStringLiteral("the service was stalled")
                                                       : QStringLiteral("clock jump"));
    QCOMPARE(said.size(), 1);
    // The "keep their states" ending appears only when neither route followed the schedule.
    QCOMPARE(said[0].endsWith(QLatin1String("; the routes keep their states")),
             !follows && !policyFollows);
}

QTEST_GUILESS_MAIN(TestServiceGaps)
#include "tst_service_gaps.moc"
