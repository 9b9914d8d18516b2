/*
 * Tests MaxOnTracker, which notes when each limited route switched on and says which have been on
 * for at least their limit. switchedOn and switchedOff keep one on-time per limited route.
 * overdue() lists, in route order, the routes whose on-time plus limit is not after the given
 * time. nextDeadline() gives the soonest such end. formatDuration's output is checked separately.
 */
#include "max_on_tracker.h"

#include <QTest>

using zerlin::MaxOnTracker;
using namespace std::chrono_literals;

namespace {

const QDateTime kStart(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

MaxOnTracker pumpAndHeater()
{
    // The limits are indexed by route minus one. The zero entries leave every other route
    // untracked, as route 4 shows below.
    MaxOnTracker::Limits limits{};
    limits[2] = 30min; // route 3
    limits[4] = 90s;   // route 5
    return MaxOnTracker(limits);
}

} // namespace

class TestMaxOnTracker : public QObject
{
    Q_OBJECT

private slots:
    void aRouteIsOverdueOnceItsLimitHasRunOut_data();
    void aRouteIsOverdueOnceItsLimitHasRunOut();
    void routesWithoutALimitAreNotTracked();
    void switchingOffForgetsTheOnTime();
    void theNextDeadlineIsTheSoonestOfTheRoutesOn();
    void durationsAreWrittenInTheirLargestWholeUnit_data();
    void durationsAreWrittenInTheirLargestWholeUnit();
};

void TestMaxOnTracker::aRouteIsOverdueOnceItsLimitHasRunOut_data()
{
    QTest::addColumn<int>("onSecondsBeforeStart");
    QTest::addColumn<int>("secondsAfterStart");
    QTest::addColumn<bool>("overdue");
    // The limit of route 3 is 1800 s and is inclusive: 1799 s is not overdue, 1800 s is.
    QTest::newRow("a second short") << 0 << 1799 << false;
    QTest::newRow("on the limit") << 0 << 1800 << true;
    // An on-time from before the start still counts: 1000 s before plus 800 s after makes 1800 s,
    // so the route is due; one second less is not.
    QTest::newRow("on since before a restart, the rest of the limit") << 1000 << 800 << true;
    QTest::newRow("on since before a restart, time left") << 1000 << 799 << false;
    // Being on for a day before the start makes the route overdue at the start itself.
    QTest::newRow("on since long before a restart: at once") << 86400 << 0 << true;
}

void TestMaxOnTracker::aRouteIsOverdueOnceItsLimitHasRunOut()
{
    QFETCH(int, onSecondsBeforeStart);
    QFETCH(int, secondsAfterStart);
    QFETCH(bool, overdue);
    MaxOnTracker tracker = pumpAndHeater();
    tracker.switchedOn(3, kStart.addSecs(-onSecondsBeforeStart));
    QCOMPARE(tracker.overdue(kStart.addSecs(secondsAfterStart)).contains(3), overdue);
}

void TestMaxOnTracker::routesWithoutALimitAreNotTracked()
{
    MaxOnTracker tracker = pumpAndHeater();
    tracker.switchedOn(4, kStart);
    QVERIFY(!tracker.onSince(4));
    QVERIFY(tracker.overdue(kStart.addDays(30)).isEmpty());
    QVERIFY(!tracker.nextDeadline());
}

void TestMaxOnTracker::switchingOffForgetsTheOnTime()
{
    MaxOnTracker tracker = pumpAndHeater();
    tracker.switchedOn(3, kStart);
    tracker.switchedOff(3);
    QVERIFY(tracker.overdue(kStart.addDays(1)).isEmpty());
    // The new on-time counts afresh, so the route is due at 3600 + 1800 and not from its first
    // switch-on.
    tracker.switchedOn(3, kStart.addSecs(3600));
    QCOMPARE(tracker.overdue(kStart.addSecs(3600 + 1800)), QList<int>{3});
}

void TestMaxOnTracker::theNextDeadlineIsTheSoonestOfTheRoutesOn()
{
    MaxOnTracker tracker = pumpAndHeater();
    tracker.switchedOn(3, kStart);
    tracker.switchedOn(5, kStart.addSecs(60));
    // Route 5 is due at 60 + 90 = 150 and route 3 at 1800, so the soonest is 150.
    QCOMPARE(tracker.nextDeadline(), std::optional(kStart.addSecs(150)));
    QCOMPARE(tracker.overdue(kStart.addSecs(1800)), (QList<int>{3, 5}));
}

void TestMaxOnTracker::durationsAreWrittenInTheirLargestWholeUnit_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    // Each duration is written in the largest unit that divides it evenly: 7200 s is 2h. 90 s is
    // not a whole number of minutes, so it stays in seconds.
    QTest::newRow("hours") << 7200 << "2h";
    QTest::newRow("minutes") << 1800 << "30m";
    QTest::newRow("ninety seconds") << 90 << "90s";
}

void TestMaxOnTracker::durationsAreWrittenInTheirLargestWholeUnit()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(zerlin::formatDuration(std::chrono::seconds(seconds)), text);
}

QTEST_APPLESS_MAIN(TestMaxOnTracker)
#include "tst_max_on_tracker.moc"
