/*
 * Tests ScheduleService's route safety on a FakeSerialPort. The test owns both clocks: the wall
 * clock m_now and the monotonic clock m_monotonic. init builds a config with two interlock groups
 * and their dead times, a 30-minute longest on-time for route 5 and a name for that route. Each
 * test then calls startService and adopt. adopt feeds one board reply, which ends the controller's
 * adoption. From there the test switches routes, moves the clocks and calls the service's ticks
 * and checks by hand. Results are read from the controller's wanted states, the frames written to
 * the port, the pendingChanged signal and the history file the service writes.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "note_file.h"
#include "route_controller.h"
#include "schedule_service.h"
#include "switch_history.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using zerlin::InterlockGroup;
using zerlin::RouteState;
using zerlin::routeState;
using zerlin::ScheduleService;
using zerlin::StartState;
using zerlin::SwitchAction;
using zerlin::SwitchCause;
using zerlin::SwitchRecord;
using namespace std::chrono_literals;

namespace {

// Bit mask of one route, where route 1 is bit 0: r(3) is 0x0004 and r(16) is 0x8000. It holds only
// for routes 1 to 16.
constexpr quint16 r(int route)
{
    return quint16(1u << (route - 1));
}

// A record text: energise, daily, route, time of day.
QString dailyRecord(bool energise, int route, const QTime &time)
{
    // The route number goes at offset 10 as two digits, which is where writeSchedule reads it
    // back. For example, route 3 at 12:00:01 gives "1" "100000000" "03" "00000000" "120001".
    return (energise ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("100000000") +
           QStringLiteral("%1").arg(route, 2, 10, QLatin1Char('0')) + QStringLiteral("00000000") +
           time.toString(QStringLiteral("HHmmss"));
}

quint16 outputsOf(const QByteArray &frame)
{
    // Bytes 5 and 6 of a written frame are read as a big-endian output mask. For example, "55 01
    // 13 00 00 01 02 6C" gives 0x0102, which is routes 2 and 9.
    return quint16(quint8(frame[5]) << 8 | quint8(frame[6]));
}

} // namespace

// The service's route safety on a fake port with the test's own wall clock
// and monotonic clock: interlock groups (a motor on 3 and 4, a gate on 7 and
// 8), the longest on-time of the pump on route 5, and start states.
class TestRouteSafetyService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void switchingOnReleasesThePartnerAndWaitsForItsDeadTime();
    void aRouteWhosePartnersAreReleasedIsNotPending();
    void allOnLeavesInterlockedRoutesOffAndSaysSo();
    void onForTwoRoutesOfAGroupIsRefusedAndSwitchesNothing_data();
    void onForTwoRoutesOfAGroupIsRefusedAndSwitchesNothing();
    void twoEntriesOfAGroupInOneSecondLetTheLaterWin();
    void boardReportingTwoOfAGroupEnergisedReleasesBoth_data();
    void boardReportingTwoOfAGroupEnergisedReleasesBoth();
    void aRouteOnLongerThanItsLimitIsSwitchedOff();
    void theOnTimeBeforeARestartCounts_data();
    void theOnTimeBeforeARestartCounts();
    void startStatesOverrideTheRestorePolicy_data();
    void startStatesOverrideTheRestorePolicy();

private:
    void writeSchedule(const QList<QString> &records);
    void writeHistory(const QList<SwitchRecord> &records);
    void startService(zerlin::RestorePolicy restore = zerlin::RestorePolicy::Adopt);
    void adopt(quint16 board);
    // The service's controller, to drive its poll tick and dead-time timer.
    zerlin::RouteController &routes() const
    {
        // Takes the first RouteController child and dereferences it without a check, so the
        // service must own one.
        return *m_service->findChild<zerlin::RouteController *>();
    }
    // A person's switch through the service's door; false when refused.
    bool switchRoute(int route, bool on);
    QList<SwitchRecord> history() const;

    // One directory serves the whole test object, not one per test. That is why init deletes the
    // files an earlier test left behind.
    QTemporaryDir m_dir;
    zerlin::ServiceConfig m_config;
    FakeSerialPort *m_port = nullptr;
    ScheduleService *m_service = nullptr;
    // This is reset to 2027-06-02 12:00 by init, and tests move it forward with addSecs.
    QDateTime m_now;
    // init never resets this clock, so it only grows across tests. Tests work with differences
    // from its current value, never with absolute times.
    std::chrono::steady_clock::time_point m_monotonic{std::chrono::hours(1)};
};

void TestRouteSafetyService::init()
{
    QVERIFY(m_dir.isValid());
    // Without these deletions, a previous test's history lines would be read back. That would
    // shift counts such as history().mid(kRouteCount) and feed old on-times to the longest-on-time
    // check.
    QFile::remove(m_dir.filePath(QStringLiteral("history.csv")));
    QFile::remove(m_dir.filePath(QStringLiteral("Note.ini")));
    m_now = QDateTime(QDate(2027, 6, 2), QTime(12, 0, 0));
    // Resetting the config to defaults stops start states or limits set by an earlier row from
    // leaking into the next test.
    m_config = {};
    m_config.device = QStringLiteral("/dev/fake0");
    m_config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    m_config.historyPath = m_dir.filePath(QStringLiteral("history.csv"));
    // routeNames, maxOn and start are indexed from 0, so index 4 is route 5, the pump that
    // aRouteOnLongerThanItsLimitIsSwitchedOff expects to see named.
    m_config.routeNames[4] = QStringLiteral("Pump");
    // Each group is a name, its routes and a dead time. A route may go on only once its partner
    // has been reported released for that long.
    m_config.safety.groups = {{QStringLiteral("motor"), {3, 4}, 500ms},
                              {QStringLiteral("gate"), {7, 8}, 1000ms}};
    m_config.safety.maxOn[4] = 30min;
}

void TestRouteSafetyService::cleanup()
{
    delete m_service;
    m_service = nullptr;
}

void TestRouteSafetyService::writeSchedule(const QList<QString> &records)
{
    QList<zerlin::NoteFile::Record> lines;
    QHash<int, int> numbers;
    for (const QString &record : records) {
        // Keys are the route's two digits followed by a count of that route's records. For
        // example, the second record for route 3 gets key "0302".
        const int route = record.mid(10, 2).toInt();
        lines.append({QStringLiteral("%1%2")
                          .arg(route, 2, 10, QLatin1Char('0'))
                          .arg(++numbers[route], 2, 10, QLatin1Char('0')),
                      record});
    }
    zerlin::NoteFile file(m_dir.filePath(QStringLiteral("Note.ini")));
    QVERIFY(file.save(lines));
}

void TestRouteSafetyService::writeHistory(const QList<SwitchRecord> &records)
{
    // A writer is opened on the configured history path, so the service reads these lines when it
    // starts.
    zerlin::SwitchHistoryWriter writer(m_config.historyPath);
    for (const SwitchRecord &record : records)
        QVERIFY(writer.append(record));
}

void TestRouteSafetyService::startService(zerlin::RestorePolicy restore)
{
    // The policy goes into m_config before the service is built from it.
    m_config.restore = restore;
    m_port = new FakeSerialPort;
    m_service = new ScheduleService(m_config, m_port);
    // Both lambdas capture this, so tests move time just by assigning m_now or adding to
    // m_monotonic.
    m_service->setClock([this] { return m_now; });
    m_service->setMonotonicClock([this] { return m_monotonic; });
    m_service->start();
    // start must have opened the port. Otherwise, nothing fed or written later would mean
    // anything.
    QVERIFY(m_port->isOpen());
}

void TestRouteSafetyService::adopt(quint16 board)
{
    m_port->feed(testing::reply(board));
    // The first reply ends adoption, and the board's mask becomes the wanted state. In the later
    // tests, this shows up as one history line for each of the 16 routes.
    QVERIFY(!routes().isAdopting());
}

bool TestRouteSafetyService::switchRoute(int route, bool on)
{
    // A SwitchOutcome means the switch was accepted, and a Refusal means it was not. "ctl:1000" is
    // the source written into history lines.
    return std::holds_alternative<zerlin::SwitchOutcome>(m_service->switchRoutes(
        {route}, on ? SwitchAction::On : SwitchAction::Off, QStringLiteral("ctl:1000")));
}

QList<SwitchRecord> TestRouteSafetyService::history() const
{
    // The file is read whole on each call, so the result includes every line written so far.
    return zerlin::SwitchHistoryReader(m_config.historyPath).all();
}

void TestRouteSafetyService::switchingOnReleasesThePartnerAndWaitsForItsDeadTime()
{
    startService();
    adopt(r(3));
    // The spy is connected before the switch, so the first report of route 4 pending is caught.
    QSignalSpy pendingChanges(m_service, &zerlin::ServiceOperations::pendingChanged);
    QVERIFY(switchRoute(4, true));
    QVERIFY(m_service->route(4).pending);
    // What the door tells of route 4, in order.
    auto toldOf4 = [&] {
        // Each emission carries a route and a pending flag, and only route 4's flags are kept, in
        // order.
        QList<bool> told;
        for (const QVariantList &change : std::as_const(pendingChanges)) {
            if (change.at(0).toInt() == 4)
                told.append(change.at(1).toBool());
        }
        return told;
    };
    QCOMPARE(toldOf4(), QList<bool>{true});
    // Switching 4 on releases its motor partner 3 at once, while 4 waits for the dead time.
    QCOMPARE(routes().wanted(3), RouteState::Released);
    QCOMPARE(routes().wanted(4), RouteState::Energised);
    const zerlin::ServiceSnapshot snapshot = m_service->snapshot();
    // Snapshot routes are indexed from 0, so index 3 is route 4 and index 2 is route 3.
    QVERIFY(snapshot.routes[3].pending);
    QVERIFY(!snapshot.routes[2].pending);

    // After the 16 lines of the adoption: 3 released for 4, then 4 on.
    const QList<SwitchRecord> lines = history().mid(zerlin::kRouteCount);
    // kRouteCount adoption lines are skipped. Two lines remain: 3 released with cause Interlock
    // naming route 4, then 4 switched by hand.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].route, 3);
    QCOMPARE(lines[0].on, false);
    QCOMPARE(lines[0].reason, SwitchCause::Interlock);
    QCOMPARE(lines[0].detail, QStringLiteral("route 4 on"));
    QCOMPARE(lines[1].route, 4);
    QCOMPARE(lines[1].reason, SwitchCause::Manual);

    routes().pollTick();
    // The tick's frame keeps both routes off: 3 is released and 4 is still held back.
    QCOMPARE(outputsOf(m_port->written.constLast()), quint16(0));
    QVERIFY(m_service->route(4).pending);
    // Said once, with the frame that holds it back.
    QCOMPARE(pendingChanges.size(), 1);
    QCOMPARE(pendingChanges[0], (QVariantList{4, true}));
    // The replies below report 3 released at +30 ms. The 500 ms dead time runs from that report:
    // 30 + 500 = 530 ms. After the +499 ms below, the clock stands at 529 ms, which is 1 ms short.
    m_monotonic += 30ms;
    m_port->feed(testing::reply(0));
    m_port->feed(testing::reply(0));
    m_monotonic += 499ms;
    routes().pollTick();
    QCOMPARE(outputsOf(m_port->written.constLast()), quint16(0));
    // The dead time is over, but the board is due to answer the tick's
    // frame: the on-frame waits for the answer and leaves with it.
    m_monotonic += 1ms;
    const qsizetype written = m_port->written.size();
    // A recheck at 530 ms writes nothing, because a frame is still waiting for the board's answer.
    // isFrameWaiting confirms it.
    routes().recheckInterlocks();
    QCOMPARE(m_port->written.size(), written);
    QVERIFY(routes().isFrameWaiting());
    m_port->feed(testing::reply(0));
    // The answer releases exactly one frame, with only route 4 on, and pending flips to false.
    QCOMPARE(m_port->written.size(), written + 1);
    QCOMPARE(outputsOf(m_port->written.constLast()), r(4));
    QVERIFY(!m_service->route(4).pending);
    QCOMPARE(toldOf4(), (QList<bool>{true, false}));
    m_port->feed(testing::reply(r(4)));
    // Held back by design, not switched at the board: nothing to correct.
    for (const SwitchRecord &record : history())
        QVERIFY(record.reason != SwitchCause::Corrected);
}

// Its frame has not left yet when the switch returns, but nothing holds it
// back: a client must not be told it waits for its group.
void TestRouteSafetyService::aRouteWhosePartnersAreReleasedIsNotPending()
{
    // This test shows the service's pending flag can differ from the controller's: the route waits
    // only for the next write, not for its group.
    startService();
    adopt(0);
    // The partner, route 8, was reported off at adoption, and 1001 ms exceeds the gate's 1000 ms
    // dead time.
    m_monotonic += 1001ms; // the gate's dead time since the board's report
    const qsizetype written = m_port->written.size();
    QSignalSpy pendingChanges(m_service, &ScheduleService::pendingChanged);
    const zerlin::SwitchResult result =
        m_service->switchRoutes({7}, SwitchAction::On, QStringLiteral("mqtt"));
    QVERIFY(std::holds_alternative<zerlin::SwitchOutcome>(result));
    // No frame is written during the call itself.
    QCOMPARE(m_port->written.size(), written);
    QVERIFY(!std::get<zerlin::SwitchOutcome>(result).routes[0].pending);
    QVERIFY(!m_service->route(7).pending);
    // The controller still counts 7 as pending until its frame is sent, but the service reports it
    // as not pending.
    QVERIFY(routes().isPending(7));    // not on the wire yet
    QCoreApplication::processEvents(); // the frame leaves
    QCOMPARE(outputsOf(m_port->written.constLast()), r(7));
    QVERIFY(!m_service->route(7).pending);
    // The flag never changed, so no signal was sent to clients.
    QCOMPARE(pendingChanges.size(), 0);
}

void TestRouteSafetyService::allOnLeavesInterlockedRoutesOffAndSaysSo()
{
    startService();
    adopt(r(3));
    // ignoreMessage must come before the call. QTest fails a test whose ignored message never
    // arrives, and it also hides the line from the output.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral(
                                        "all on: interlocked routes stay off: motor \\(3, 4\\), "
                                        "gate \\(7, 8\\)")));
    const zerlin::SwitchResult result = m_service->switchAll(true, QStringLiteral("ctl:0"));
    const auto *outcome = std::get_if<zerlin::SwitchOutcome>(&result);
    QVERIFY(outcome);
    QCOMPARE(outcome->note,
             QStringLiteral("interlocked routes stay off: motor (3, 4), gate (7, 8)"));
    // There is one outcome entry per route, kRouteCount in all, including the four left off.
    QCOMPARE(outcome->routes.size(), zerlin::kRouteCount);
    quint16 on = 0;
    for (int route = 1; route <= zerlin::kRouteCount; ++route) {
        const bool interlocked = route == 3 || route == 4 || route == 7 || route == 8;
        QCOMPARE(routes().wanted(route),
                 interlocked ? RouteState::Released : RouteState::Energised);
        // The twelve non-interlocked routes make the mask the board is about to report.
        if (!interlocked)
            on |= r(route);
    }
    // The board reporting the rest on confirms all sixteen.
    m_port->feed(testing::reply(on));
    QList<int> all;
    for (int route = 1; route <= zerlin::kRouteCount; ++route)
        all.append(route);
    std::optional<bool> confirmed;
    // With a 0 ms wait, the callback has already run by the next line. Confirmation is judged
    // against the report just fed, with routes wanted off reported off.
    m_service->whenConfirmed(all, 0ms, [&confirmed](bool yes) { confirmed = yes; });
    QCOMPARE(confirmed, std::optional<bool>(true));

    const zerlin::SwitchResult off = m_service->switchAll(false, QStringLiteral("ctl:0"));
    // Switching everything off needs no group held back, so there is no note.
    QVERIFY(std::get<zerlin::SwitchOutcome>(off).note.isEmpty());
}

void TestRouteSafetyService::onForTwoRoutesOfAGroupIsRefusedAndSwitchesNothing_data()
{
    QTest::addColumn<QList<int>>("asked");
    // Enums go through int columns and are cast back when read.
    QTest::addColumn<int>("action");      // SwitchAction
    QTest::addColumn<QString>("refusal"); // empty: accepted
    const QString motor = QStringLiteral("routes 3 and 4 are in interlock group motor: only one "
                                         "of them may be on; nothing was switched");
    QTest::newRow("on for both directions")
        << QList<int>{3, 1, 4} << int(SwitchAction::On) << motor;
    QTest::newRow("toggle of two off") << QList<int>{4, 3} << int(SwitchAction::Toggle) << motor;
    QTest::newRow("another group")
        << QList<int>{8, 1, 7} << int(SwitchAction::On)
        << QStringLiteral("routes 7 and 8 are in interlock group gate: only one of them may be "
                          "on; nothing was switched");
    QTest::newRow("one of each group") << QList<int>{3, 7, 1} << int(SwitchAction::On) << QString();
    // Naming route 3 twice is not two routes of a group, so it is accepted.
    QTest::newRow("a route named twice") << QList<int>{3, 3} << int(SwitchAction::On) << QString();
    // Off for both partners breaks no interlock and is accepted.
    QTest::newRow("off for both") << QList<int>{3, 4} << int(SwitchAction::Off) << QString();
}

void TestRouteSafetyService::onForTwoRoutesOfAGroupIsRefusedAndSwitchesNothing()
{
    QFETCH(QList<int>, asked);
    QFETCH(int, action);
    QFETCH(QString, refusal);
    startService();
    adopt(0);
    const zerlin::SwitchResult result =
        m_service->switchRoutes(asked, SwitchAction(action), QStringLiteral("ctl:1000"));
    if (refusal.isEmpty()) {
        QVERIFY(std::holds_alternative<zerlin::SwitchOutcome>(result));
        return;
    }
    QVERIFY(std::holds_alternative<zerlin::Refusal>(result));
    QCOMPARE(std::get<zerlin::Refusal>(result).reason, refusal);
    // A refused request changes nothing: every named route stays released, and history holds only
    // the adoption's kRouteCount lines.
    for (const int route : std::as_const(asked))
        QCOMPARE(routes().wanted(route), RouteState::Released);
    QCOMPARE(history().size(), zerlin::kRouteCount); // the adoption's lines only
}

void TestRouteSafetyService::twoEntriesOfAGroupInOneSecondLetTheLaterWin()
{
    // The first two entries switch motor partners 3 and 4 on at the same second. The third
    // switches 3 on again two seconds later.
    writeSchedule({dailyRecord(true, 3, QTime(12, 0, 1)), dailyRecord(true, 4, QTime(12, 0, 1)),
                   dailyRecord(true, 3, QTime(12, 0, 3))});
    startService();
    adopt(0);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "interlock motor: entries switch routes 3 and 4 on at .*12:00:01; "
                             "route 4, later in the schedule, wins")));
    // 12:00:01: both entries fire. The later entry in the schedule, route 4, wins, and 3 stays
    // released.
    m_now = m_now.addSecs(1);
    m_service->tickSchedule();
    QCOMPARE(routes().wanted(3), RouteState::Released);
    QCOMPARE(routes().wanted(4), RouteState::Energised);
    // One entry alone two seconds later is no conflict (an unexpected
    // warning would fail the test).
    m_now = m_now.addSecs(2);
    m_service->tickSchedule();
    // At 12:00:03, switching 3 on releases its partner 4 through the interlock.
    QCOMPARE(routes().wanted(3), RouteState::Energised);
    QCOMPARE(routes().wanted(4), RouteState::Released);
}

void TestRouteSafetyService::boardReportingTwoOfAGroupEnergisedReleasesBoth_data()
{
    QTest::addColumn<int>("adopted");
    // -1 means no report is fed after adoption.
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("wantedOnBefore");
    // In the first row, adoption itself reports 3 and 4 on together. In the second, 3 is adopted
    // and the board then reports 4 on as well.
    QTest::newRow("adopted at the start") << int(r(3) | r(4) | r(1)) << -1 << 0;
    QTest::newRow("the partner switched on at the board")
        << int(r(3)) << int(r(3) | r(4)) << int(r(3));
}

void TestRouteSafetyService::boardReportingTwoOfAGroupEnergisedReleasesBoth()
{
    QFETCH(int, adopted);
    QFETCH(int, reported);
    QFETCH(int, wantedOnBefore);
    startService();
    const auto critical = QRegularExpression(
        QStringLiteral("interlock motor: the board reports routes 3, 4 energised together"));
    // This is set before adopt, because in the first row the critical message comes from the
    // adoption reply.
    QTest::ignoreMessage(QtCriticalMsg, critical);
    adopt(quint16(adopted));
    if (reported >= 0) {
        // Before the second report, route 3 is wanted as adopted, which is energised in the second
        // row.
        QCOMPARE(routes().wanted(3), routeState(wantedOnBefore & r(3)));
        m_port->feed(testing::reply(quint16(reported)));
    }
    QCOMPARE(routes().wanted(3), RouteState::Released);
    QCOMPARE(routes().wanted(4), RouteState::Released);
    QList<SwitchRecord> released;
    for (const SwitchRecord &record : history()) {
        if (record.reason == SwitchCause::Interlock)
            released.append(record);
    }
    // Two Interlock lines, for 3 then 4. Each is switched off and names the board's report in its
    // detail.
    QCOMPARE(released.size(), 2);
    QCOMPARE(released[0].route, 3);
    QCOMPARE(released[1].route, 4);
    QCOMPARE(released[0].detail, QStringLiteral("board reported 3 and 4 on"));
    QCOMPARE(released[1].on, false);
    // Said once while the board keeps reporting it.
    m_port->feed(testing::reply(quint16(r(3) | r(4))));
    m_port->feed(testing::reply(quint16(r(3) | r(4))));
    int interlockLines = 0;
    for (const SwitchRecord &record : history())
        interlockLines += record.reason == SwitchCause::Interlock;
    // Repeated reports of the same pair add no further lines.
    QCOMPARE(interlockLines, 2);
}

void TestRouteSafetyService::aRouteOnLongerThanItsLimitIsSwitchedOff()
{
    startService();
    adopt(0);
    QVERIFY(switchRoute(5, true));
    // 29 min 59 s after switching on, the pump is one second short of its 30-minute limit and
    // stays on.
    m_now = m_now.addSecs(30 * 60 - 1);
    m_service->checkMaxOn();
    QCOMPARE(routes().wanted(5), RouteState::Energised);
    // At exactly 30 minutes, the check switches it off, logs a warning and writes a MaxOn line
    // with the limit "30m".
    m_now = m_now.addSecs(1);
    QTest::ignoreMessage(QtWarningMsg,
                         "route 5 on for longer than its longest on-time (30m): switched off");
    m_service->checkMaxOn();
    QCOMPARE(routes().wanted(5), RouteState::Released);
    const SwitchRecord last = history().constLast();
    QCOMPARE(last.route, 5);
    QCOMPARE(last.name, QStringLiteral("Pump"));
    QCOMPARE(last.on, false);
    QCOMPARE(last.reason, SwitchCause::MaxOn);
    QCOMPARE(last.detail, QStringLiteral("30m"));
    QCOMPARE(zerlin::causeName(last.reason), QStringLiteral("max-on"));
    // Routes without a limit stay on.
    QVERIFY(switchRoute(6, true));
    // Two days later, route 6 is still on: there is no limit in maxOn for it.
    m_now = m_now.addDays(2);
    m_service->checkMaxOn();
    QCOMPARE(routes().wanted(6), RouteState::Energised);
}

void TestRouteSafetyService::theOnTimeBeforeARestartCounts_data()
{
    // Positive values are minutes before the start when the route went on, and negative ones when
    // it went off.
    QTest::addColumn<QList<int>>("history"); // minutes before the start, on > 0, off < 0
    QTest::addColumn<int>("minutesAfterStartToOff");
    QTest::newRow("on 20 minutes before: 10 minutes left") << QList<int>{20} << 10;
    // The last on was 25 minutes before the start, so 30 − 25 = 5 minutes are left.
    QTest::newRow("the last on counts") << QList<int>{50, -45, 25} << 5;
    // 60 minutes already exceeds the limit, so the first check at the start switches the route
    // off.
    QTest::newRow("on an hour before: off at once") << QList<int>{60} << 0;
    // The last line is off, so the board's on at adoption starts a new on-time and all 30 minutes
    // count from the start.
    QTest::newRow("last line off: the limit from the start") << QList<int>{50, -40} << 30;
}

void TestRouteSafetyService::theOnTimeBeforeARestartCounts()
{
    QFETCH(QList<int>, history);
    QFETCH(int, minutesAfterStartToOff);
    QList<SwitchRecord> records;
    // Each record's time is m_now minus the row's minutes, with route 5 named Pump. The sign of
    // the value sets on or off.
    for (const int minutes : history)
        records.append({m_now.addSecs(-60 * qAbs(minutes)), 5, QStringLiteral("Pump"), minutes > 0,
                        SwitchCause::Manual, QStringLiteral("ctl:1000")});
    writeHistory(records);
    startService();
    // The board reports route 5 on at adoption, so the check relies on history to date its start.
    adopt(r(5));
    const QDateTime start = m_now;
    // For a row of 0, there is no second before the limit to test, so only the switch-off is
    // checked.
    if (minutesAfterStartToOff > 0) {
        m_now = start.addSecs(60 * minutesAfterStartToOff - 1);
        m_service->checkMaxOn();
        QCOMPARE(routes().wanted(5), RouteState::Energised);
    }
    // At exactly the remaining time, the check switches the route off.
    m_now = start.addSecs(60 * minutesAfterStartToOff);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("route 5 on for longer")));
    m_service->checkMaxOn();
    QCOMPARE(routes().wanted(5), RouteState::Released);
}

void TestRouteSafetyService::startStatesOverrideTheRestorePolicy_data()
{
    QTest::addColumn<int>("restore"); // RestorePolicy
    QTest::addColumn<int>("start");   // StartState, -1 none
    // Whether the board reports route 6 on at adoption.
    QTest::addColumn<bool>("board");
    QTest::addColumn<bool>("scheduled"); // the schedule's last state for the route
    QTest::addColumn<bool>("wanted");

    const int adopt = int(zerlin::RestorePolicy::Adopt);
    const int schedule = int(zerlin::RestorePolicy::Schedule);
    QTest::newRow("restore adopt, no start state") << adopt << -1 << true << false << true;
    QTest::newRow("restore schedule, no start state") << schedule << -1 << true << false << false;
    QTest::newRow("start off over the board")
        << adopt << int(StartState::Off) << true << true << false;
    QTest::newRow("start off over the schedule")
        << schedule << int(StartState::Off) << false << true << false;
    QTest::newRow("start on") << schedule << int(StartState::On) << false << false << true;
    QTest::newRow("start adopt over restore schedule")
        << schedule << int(StartState::Adopt) << true << false << true;
    QTest::newRow("start schedule over restore adopt")
        << adopt << int(StartState::Schedule) << true << false << false;
}

void TestRouteSafetyService::startStatesOverrideTheRestorePolicy()
{
    QFETCH(int, restore);
    QFETCH(int, start);
    QFETCH(bool, board);
    QFETCH(bool, scheduled);
    QFETCH(bool, wanted);
    // Both entries fire at 06:00, before the 12:00 start, so they are the day's last states. Route
    // 6's state comes from the row, and route 9 is always on.
    writeSchedule({dailyRecord(scheduled, 6, QTime(6, 0)), dailyRecord(true, 9, QTime(6, 0))});
    if (start >= 0)
        m_config.safety.start[5] = StartState(start);
    startService(zerlin::RestorePolicy(restore));
    // The board never reports route 9, so route 9 shows the policy alone.
    adopt(board ? r(6) : 0);
    QCOMPARE(routes().wanted(6), routeState(wanted));
    // Route 9 follows the service's policy.
    QCOMPARE(routes().wanted(9),
             routeState(zerlin::RestorePolicy(restore) == zerlin::RestorePolicy::Schedule));
}

QTEST_GUILESS_MAIN(TestRouteSafetyService)
#include "tst_route_safety_service.moc"
