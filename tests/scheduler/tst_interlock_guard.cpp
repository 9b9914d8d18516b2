/*
 * Tests InterlockGuard, which keeps routes of one group from going on together. Each decide() call
 * turns a wanted 16-bit route word into three things: the outputs that may go out now, the bits
 * still pending, and an optional time at which to decide again. The guard learns what the last
 * frame energised from sent() and what the board says from reported(). A grouped route goes on
 * only once its partners have been reported released for the group's dead time, counted from that
 * report. forgetReports() stands for a board that has gone silent. Every time is a millisecond
 * offset from one fixed start, so each case is exact.
 */
#include "interlock_guard.h"

#include <QTest>

using zerlin::InterlockGroup;
using zerlin::InterlockGuard;
using namespace std::chrono_literals;

namespace {

// Maps a 1-based route to its bit: route 1 is 0x0001 and route 16 is 0x8000. Callers pass only 1
// to 16.
constexpr quint16 r(int route)
{
    return quint16(1u << (route - 1));
}

// Any fixed base will do; at(ms) makes every time an exact offset from it.
const InterlockGuard::Time kStart{std::chrono::hours(1)};

InterlockGuard::Time at(int ms)
{
    return kStart + std::chrono::milliseconds(ms);
}

// A motor on 3 and 4 (500 ms) and a gate on 7 and 8 (1 s).
InterlockGuard motorAndGate()
{
    // Each entry gives a group name, its member routes and its dead time. Routes in no group (1,
    // 2, 5, 6 and 9 to 16) are unconstrained.
    return InterlockGuard(
        {{QStringLiteral("motor"), {3, 4}, 500ms}, {QStringLiteral("gate"), {7, 8}, 1000ms}});
}

} // namespace

class TestInterlockGuard : public QObject
{
    Q_OBJECT

private slots:
    void withoutGroupsEveryWordPassesUnchanged();
    void decisionFollowsTheLastFrameAndReport_data();
    void decisionFollowsTheLastFrameAndReport();
    void onGoesOutOnlyADeadTimeAfterThePartnersReportedRelease();
    void aSilentBoardHoldsBackEveryRouteNotAlreadyOn();
    void energisingARouteRestartsItsPartnersDeadTime();
};

void TestInterlockGuard::withoutGroupsEveryWordPassesUnchanged()
{
    // A default-built guard has no groups, so it is empty.
    InterlockGuard guard;
    QVERIFY(guard.isEmpty());
    // The words tried are none, all, both motor routes at once, and route 16 alone. Without
    // groups, decide() returns each word unchanged, with nothing pending and no recheck.
    for (const quint16 word : {quint16(0), quint16(0xFFFF), quint16(r(3) | r(4)), r(16)}) {
        const InterlockGuard::Decision decision = guard.decide(word, at(0));
        QCOMPARE(decision.outputs, word);
        QCOMPARE(decision.pending, quint16(0));
        QVERIFY(!decision.recheckAt);
    }
}

void TestInterlockGuard::decisionFollowsTheLastFrameAndReport_data()
{
    // Route words travel as int bit sets, and every time is in milliseconds after kStart.
    QTest::addColumn<int>("lastSent");
    QTest::addColumn<int>("report"); // -1: the board has not reported
    QTest::addColumn<int>("reportAt");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("now");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("recheckAt"); // -1: none

    // Nothing was sent and the release was reported at 0. The motor's dead time is 500 ms, so
    // route 3 goes out at 500; at 499 (next row) it pends until 0 + 500.
    QTest::newRow("partner released a dead time ago: on goes out")
        << 0 << 0 << 0 << int(r(3)) << 500 << int(r(3)) << 0 << -1;
    QTest::newRow("inside the dead time: pending until it ends")
        << 0 << 0 << 0 << int(r(3)) << 499 << 0 << int(r(3)) << 500;
    // The release is reported at 300, so the dead time ends at 300 + 500 = 800 even though the
    // frame went out at 0.
    QTest::newRow("dead time counts from the report, not the frame")
        << 0 << 0 << 300 << int(r(3)) << 700 << 0 << int(r(3)) << 800;
    QTest::newRow("partner reported energised: pending, no timer")
        << int(r(4)) << int(r(4)) << 0 << int(r(3)) << 5000 << 0 << int(r(3)) << -1;
    // The last frame energised route 4 but the report says it is released. That report is not
    // trusted, so route 3 pends with no timer to wait on.
    QTest::newRow("release reported while the last frame energises the partner is stale")
        << int(r(4)) << 0 << 0 << int(r(3)) << 5000 << 0 << int(r(3)) << -1;
    QTest::newRow("no report yet: nothing of a group goes on")
        << 0 << -1 << 0 << int(r(3)) << 5000 << 0 << int(r(3)) << -1;
    // Two routes of one group wanted at once pend together with no recheck, because waiting never
    // settles the conflict.
    QTest::newRow("two of a group wanted: neither goes on")
        << 0 << 0 << 0 << int(r(3) | r(4)) << 5000 << 0 << int(r(3) | r(4)) << -1;
    QTest::newRow("routes outside groups pass at once")
        << 0 << -1 << 0 << int(r(1) | r(16)) << 0 << int(r(1) | r(16)) << 0 << -1;
    QTest::newRow("a route on the wire stays on without fresh reports")
        << int(r(3)) << -1 << 0 << int(r(3)) << 0 << int(r(3)) << 0 << -1;
    // A report that the partner is energised withdraws route 3 even though it is on the wire.
    QTest::newRow("a route on the wire goes off when its partner is reported energised")
        << int(r(3)) << int(r(3) | r(4)) << 0 << int(r(3)) << 10 << 0 << int(r(3)) << -1;
    // At 600 the motor's 500 ms have passed but the gate's 1000 ms have not. Route 3 goes out, and
    // route 7 pends with a recheck at 1000.
    QTest::newRow("groups have their own dead times")
        << 0 << 0 << 0 << int(r(3) | r(7)) << 600 << int(r(3)) << int(r(7)) << 1000;
    // Both routes pend. The recheck is the sooner of 500 and 1000.
    QTest::newRow("the soonest dead time end is the recheck")
        << 0 << 0 << 0 << int(r(3) | r(7)) << 100 << 0 << int(r(3) | r(7)) << 500;
}

void TestInterlockGuard::decisionFollowsTheLastFrameAndReport()
{
    QFETCH(int, lastSent);
    QFETCH(int, report);
    QFETCH(int, reportAt);
    QFETCH(int, wanted);
    QFETCH(int, now);
    QFETCH(int, outputs);
    QFETCH(int, pending);
    QFETCH(int, recheckAt);

    InterlockGuard guard = motorAndGate();
    // The frame is always sent at 0 and the report comes after it; a report of -1 skips reported()
    // entirely.
    guard.sent(quint16(lastSent), at(0));
    if (report >= 0)
        guard.reported(quint16(report), at(reportAt));
    const InterlockGuard::Decision decision = guard.decide(quint16(wanted), at(now));
    QCOMPARE(decision.outputs, quint16(outputs));
    QCOMPARE(decision.pending, quint16(pending));
    if (recheckAt < 0)
        QVERIFY(!decision.recheckAt);
    else
        QCOMPARE(decision.recheckAt, std::optional(at(recheckAt)));
}

void TestInterlockGuard::onGoesOutOnlyADeadTimeAfterThePartnersReportedRelease()
{
    InterlockGuard guard = motorAndGate();
    // Route 4 is sent and confirmed energised before route 3 is asked for.
    guard.sent(r(4), at(0));
    guard.reported(r(4), at(20));
    // 3 asked on: 4 is no longer wanted, so the frame releases it.
    InterlockGuard::Decision decision = guard.decide(r(3), at(100));
    QCOMPARE(decision.outputs, quint16(0));
    QCOMPARE(decision.pending, r(3));
    // Sending the releasing frame alone does not start the dead time; the guard waits for the
    // board's report of it.
    guard.sent(decision.outputs, at(100));
    // The release is reported at 130, so route 3 is due at 130 + 500 = 630.
    guard.reported(0, at(130));
    QCOMPARE(guard.decide(r(3), at(629)).outputs, quint16(0));
    QCOMPARE(guard.decide(r(3), at(629)).recheckAt, std::optional(at(630)));
    // Later reports of the release do not move its start.
    guard.reported(0, at(600));
    decision = guard.decide(r(3), at(630));
    QCOMPARE(decision.outputs, r(3));
    QCOMPARE(decision.pending, quint16(0));
}

void TestInterlockGuard::aSilentBoardHoldsBackEveryRouteNotAlreadyOn()
{
    InterlockGuard guard = motorAndGate();
    // Route 3 is on and confirmed before the reports are forgotten.
    guard.sent(r(3), at(0));
    guard.reported(r(3), at(10));
    guard.forgetReports();
    // With no reports, route 3 stays on because it is already on the wire. Route 7 is held, since
    // its partner 8 is unconfirmed.
    QCOMPARE(guard.decide(r(3) | r(7), at(5000)).outputs, r(3));
    QCOMPARE(guard.decide(r(3) | r(7), at(5000)).pending, r(7));
    // This fresh report shows route 8 released at 6000. By 7000 the gate's 1000 ms dead time has
    // passed, so route 7 joins.
    guard.reported(r(3), at(6000));
    QCOMPARE(guard.decide(r(3) | r(7), at(7000)).outputs, quint16(r(3) | r(7)));
}

void TestInterlockGuard::energisingARouteRestartsItsPartnersDeadTime()
{
    InterlockGuard guard = motorAndGate();
    // A release is confirmed at 0. Then route 4 is sent at 1000 and withdrawn at 1200.
    guard.sent(0, at(0));
    guard.reported(0, at(0));
    guard.sent(r(4), at(1000));
    guard.sent(0, at(1200));
    // The release of 4 from before it went on no longer counts.
    QCOMPARE(guard.decide(r(3), at(1300)).outputs, quint16(0));
    // There is no recheck, because no release reported since 4 went on exists to time from.
    QVERIFY(!guard.decide(r(3), at(1300)).recheckAt);
    // The new release report starts the dead time: 1400 + 500 = 1900, so 1899 is held and 1900
    // goes.
    guard.reported(0, at(1400));
    QCOMPARE(guard.decide(r(3), at(1899)).outputs, quint16(0));
    QCOMPARE(guard.decide(r(3), at(1900)).outputs, r(3));
}

// The guard needs no application object, so QTest's appless main runs the slots.
QTEST_APPLESS_MAIN(TestInterlockGuard)
#include "tst_interlock_guard.moc"
