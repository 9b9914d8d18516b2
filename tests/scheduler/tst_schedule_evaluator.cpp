/*
 * Drives the schedule evaluator with a hand-set clock and a recording route switch, then checks
 * which routes each tick switches. A tick matches entries against the clock's whole second by
 * their day rule. When at most five seconds were skipped since the previous tick, it also
 * evaluates each of those seconds once, in time order and under its own date. Nothing fires while
 * the switch is adopting or the evaluator is disabled. Firings reach the switch in store order,
 * with the schedule cause and the entry key. Every tick rearms a timer to land just after the next
 * second boundary.
 */
#include "route_switch.h"
#include "route_table.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"

#include <QTest>

using zerlin::RouteState;
using zerlin::ScheduleEntry;
using zerlin::ScheduleEvaluator;
using zerlin::SwitchCause;

namespace {

// 2024-05-05 is a Sunday, 2024-05-06 a Monday.
QDateTime at(const char *text)
{
    // Qt::ISODateWithMs keeps the milliseconds, which the boundary rows such as 08:29:59.999 and
    // the delay tests rely on.
    QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    Q_ASSERT(when.isValid());
    return when;
}

// The routes as the evaluator sees them: a table of wanted states, and a log
// of what was set with which cause.
class RecordingRoutes : public zerlin::RouteSwitch
{
public:
    bool isAdopting() const override { return adopting; }
    // The state is stored in the table and one line "route on|off cause detail" is logged per
    // call, so tests can compare the firing sequence as well as the end state.
    void setRoute(int route, bool energised, SwitchCause cause, const QString &detail) override
    {
        table.setState(route, zerlin::routeState(energised));
        calls.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(route)
                         .arg(energised ? "on" : "off", zerlin::causeName(cause), detail));
    }
    // A route that was never set reads as RouteState::Unknown, which the tests use to mean nothing
    // fired for it.
    RouteState state(int route) const { return table.state(route); }

    zerlin::RouteTable table;
    // Tests set this to make isAdopting() report true.
    bool adopting = false;
    QStringList calls;
};

} // namespace

class TestScheduleEvaluator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void entryFiresByItsTimeAndDayRule_data();
    void entryFiresByItsTimeAndDayRule();
    void lastMatchingEntryOfARouteWins_data();
    void lastMatchingEntryOfARouteWins();
    void entriesOutsideTheBoardArePassedOver();
    void nothingFiresOrIsCaughtUpWhileWaitingToAdopt();
    void nothingFiresOrIsCaughtUpWhileOff();
    void lateTickEvaluatesTheSkippedSecondsOnce();
    void catchUpReachesBackFiveSkippedSecondsAndNoMore_data();
    void catchUpReachesBackFiveSkippedSecondsAndNoMore();
    void catchUpOverMidnightUsesEachSecondsOwnDate();
    void clockSetBackFiresTheRepeatedPeriodAgain();
    void twoTicksInOneSecondBothFire();
    void manualSwitchAfterFiringStays();
    void nextTickLandsJustAfterTheSecondBoundary_data();
    void nextTickLandsJustAfterTheSecondBoundary();
    void everyTickRearmsTheTimer();
    void aFiringEntryIsTheCauseItGives();

private:
    void add(const QString &record);
    void tickAt(const char *when);

    zerlin::ScheduleStore *m_store = nullptr;
    RecordingRoutes m_routes;
    ScheduleEvaluator *m_evaluator = nullptr;
    // The evaluator's clock returns this value, so a test moves time by assigning it before
    // calling tick().
    QDateTime m_now;
};

void TestScheduleEvaluator::init()
{
    m_store = new zerlin::ScheduleStore(QString());
    // m_routes is a member that outlives each test, so reassigning it clears the previous test's
    // table, adopting flag and call log.
    m_routes = RecordingRoutes();
    m_evaluator = new ScheduleEvaluator(m_store, &m_routes);
    m_now = at("2024-05-06T00:00:00.000");
    // The injected clock lets each tick see exactly the moment a test sets. No tick runs here, so
    // each test makes its own first tick.
    m_evaluator->setClock([this] { return m_now; });
    m_evaluator->setEnabled(true);
}

void TestScheduleEvaluator::cleanup()
{
    // The evaluator holds pointers to the store and the routes, so it is deleted first.
    delete m_evaluator;
    delete m_store;
}

void TestScheduleEvaluator::add(const QString &record)
{
    // Checking that the text writes back unchanged catches a mistyped record before it is stored.
    // Every add must report Added, including identical duplicates (see
    // aFiringEntryIsTheCauseItGives).
    const ScheduleEntry e = ScheduleEntry::fromRecord(record);
    QCOMPARE(e.record(), record);
    QCOMPARE(m_store->add(e), zerlin::ScheduleStore::AddResult::Added);
}

void TestScheduleEvaluator::tickAt(const char *when)
{
    m_now = at(when);
    m_evaluator->tick();
}

void TestScheduleEvaluator::entryFiresByItsTimeAndDayRule_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("now");
    QTest::addColumn<int>("state"); // of the record's route afterwards

    // Record layout: flags (on, daily, weekly), weekdays, route, yyyymmdd, hhmmss.
    QTest::newRow("daily at its second") << "110000000005"
                                            "00000000"
                                            "083000"
                                         << "2024-05-06T08:30:00.400" << int(RouteState::Energised);
    // The first row shows that 08:30:00.400 matches an 08:30:00 entry, because only the whole
    // second counts. Here the on flag is 0, so the same entry releases the route.
    QTest::newRow("daily release") << "010000000005"
                                      "00000000"
                                      "083000"
                                   << "2024-05-06T08:30:00.000" << int(RouteState::Released);
    // Neither of these ticks has a tick in the five seconds before it, so only its own second is
    // matched: 08:29:59 and 08:30:01 both miss 08:30:00.
    QTest::newRow("daily a second early") << "110000000005"
                                             "00000000"
                                             "083000"
                                          << "2024-05-06T08:29:59.999" << int(RouteState::Unknown);
    QTest::newRow("daily a second late") << "110000000005"
                                            "00000000"
                                            "083000"
                                         << "2024-05-06T08:30:01.000" << int(RouteState::Unknown);
    QTest::newRow("other hour") << "110000000005"
                                   "00000000"
                                   "083000"
                                << "2024-05-06T20:30:00.000" << int(RouteState::Unknown);
    // Both day flags are set and no weekday is marked. The entry still fires on a Monday, so the
    // daily rule is used and the weekdays are ignored.
    QTest::newRow("daily beats weekly") << "111000000005"
                                           "00000000"
                                           "083000"
                                        << "2024-05-06T08:30:00.000" << int(RouteState::Energised);
    // Weekday characters run from Monday, so the seventh (index 6) is Sunday and index 5 is
    // Saturday. 2024-05-05 is a Sunday and 2024-05-11 a Saturday.
    QTest::newRow("weekly Sunday on Sunday")
        << "101000000105"
           "00000000"
           "083000"
        << "2024-05-05T08:30:00.000" << int(RouteState::Energised);
    QTest::newRow("weekly Sunday on Monday")
        << "101000000105"
           "00000000"
           "083000"
        << "2024-05-06T08:30:00.000" << int(RouteState::Unknown);
    QTest::newRow("weekly Monday on Monday")
        << "101100000005"
           "00000000"
           "083000"
        << "2024-05-06T08:30:00.000" << int(RouteState::Energised);
    QTest::newRow("weekly Monday on Sunday")
        << "101100000005"
           "00000000"
           "083000"
        << "2024-05-05T08:30:00.000" << int(RouteState::Unknown);
    QTest::newRow("weekly Saturday") << "101000001005"
                                        "00000000"
                                        "083000"
                                     << "2024-05-11T08:30:00.000" << int(RouteState::Energised);
    QTest::newRow("weekly no day") << "101000000005"
                                      "00000000"
                                      "083000"
                                   << "2024-05-05T08:30:00.000" << int(RouteState::Unknown);
    // Only '1' marks a day, so '2' in every position matches no day.
    QTest::newRow("weekly mark not '1'") << "1012222222"
                                            "05"
                                            "00000000"
                                            "083000"
                                         << "2024-05-06T08:30:00.000" << int(RouteState::Unknown);
    // A fixed date fires only when year, month and day all equal the clock's, as the next-year,
    // next-day and other-month rows show.
    QTest::newRow("fixed date on it") << "100000000005"
                                         "20110319"
                                         "180000"
                                      << "2011-03-19T18:00:00.000" << int(RouteState::Energised);
    QTest::newRow("fixed date next year") << "100000000005"
                                             "20110319"
                                             "180000"
                                          << "2012-03-19T18:00:00.000" << int(RouteState::Unknown);
    QTest::newRow("fixed date next day") << "100000000005"
                                            "20110319"
                                            "180000"
                                         << "2011-03-20T18:00:00.000" << int(RouteState::Unknown);
    QTest::newRow("fixed date other month")
        << "100000000005"
           "20110419"
           "180000"
        << "2011-03-19T18:00:00.000" << int(RouteState::Unknown);
}

void TestScheduleEvaluator::entryFiresByItsTimeAndDayRule()
{
    QFETCH(QString, record);
    QFETCH(QString, now);
    QFETCH(int, state);
    add(record);
    tickAt(now.toLatin1().constData());
    // Every row uses route 5. The state column holds a RouteState cast to int.
    QCOMPARE(int(m_routes.state(5)), state);
}

void TestScheduleEvaluator::lastMatchingEntryOfARouteWins_data()
{
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("state");
    // Three route 5 entries at around 12:00 are combined per row. Route 6's entry in the same
    // second must fire whatever route 5 does.
    const QString on = QStringLiteral("11000000000500000000120000");
    const QString off = QStringLiteral("01000000000500000000120000");
    const QString offOtherSecond = QStringLiteral("01000000000500000000120001");
    // Entries in one second are applied in store order, so the last one added sets the route.
    QTest::newRow("on then off") << QStringList({on, off}) << int(RouteState::Released);
    QTest::newRow("off then on") << QStringList({off, on}) << int(RouteState::Energised);
    // An off entry at 12:00:01 does not match a 12:00:00 tick, so the on stands.
    QTest::newRow("off at another second")
        << QStringList({on, offOtherSecond}) << int(RouteState::Energised);
}

void TestScheduleEvaluator::lastMatchingEntryOfARouteWins()
{
    QFETCH(QStringList, records);
    QFETCH(int, state);
    for (const QString &record : records)
        add(record);
    add(QStringLiteral("11000000000600000000120000"));
    tickAt("2024-05-06T12:00:00.000");
    QCOMPARE(int(m_routes.state(5)), state);
    QCOMPARE(m_routes.state(6), RouteState::Energised);
}

void TestScheduleEvaluator::entriesOutsideTheBoardArePassedOver()
{
    // A damaged record loads as route 0 at 00:00:00; an edited one may name 17.
    QCOMPARE(m_store->add(ScheduleEntry()), zerlin::ScheduleStore::AddResult::Added);
    // Routes 17 and 99 are due at 00:00:00 daily, yet no route from 1 to 15 changes, so
    // out-of-range numbers are not mapped onto board routes. Route 16 firing shows that the tick
    // did match.
    add(QStringLiteral("11000000001700000000000000"));
    add(QStringLiteral("11000000009900000000000000"));
    add(QStringLiteral("11000000001600000000000000"));
    tickAt("2024-05-06T00:00:00.000");
    for (int route = 1; route <= 15; ++route)
        QCOMPARE(m_routes.state(route), RouteState::Unknown);
    QCOMPARE(m_routes.state(16), RouteState::Energised);
}

void TestScheduleEvaluator::nothingFiresOrIsCaughtUpWhileWaitingToAdopt()
{
    add(QStringLiteral("11000000000500000000083000"));
    add(QStringLiteral("11000000000600000000083001"));
    // This tick sets the previous-tick time, so the following ticks are one second apart and
    // within catch-up reach.
    tickAt("2024-05-06T08:29:59.000");
    m_routes.adopting = true;
    // While adopting, 08:30:00 passes without firing. The next tick does not catch it up either;
    // it fires only route 6 at 08:30:01.
    tickAt("2024-05-06T08:30:00.000");
    QCOMPARE(m_routes.state(5), RouteState::Unknown);
    m_routes.adopting = false;
    tickAt("2024-05-06T08:30:01.000");
    QCOMPARE(m_routes.state(5), RouteState::Unknown);
    QCOMPARE(m_routes.state(6), RouteState::Energised);
}

void TestScheduleEvaluator::nothingFiresOrIsCaughtUpWhileOff()
{
    add(QStringLiteral("11000000000500000000083000"));
    add(QStringLiteral("11000000000600000000083001"));
    tickAt("2024-05-06T08:29:59.000");
    // Disabling stops the timer, and a tick called directly while disabled fires nothing.
    m_evaluator->setEnabled(false);
    QVERIFY(!m_evaluator->isTimerActive());
    tickAt("2024-05-06T08:30:00.000");
    QCOMPARE(m_routes.state(5), RouteState::Unknown);
    // Re-enabling restarts the timer, but 08:30:00 from the disabled period is not caught up.
    m_evaluator->setEnabled(true);
    QVERIFY(m_evaluator->isTimerActive());
    tickAt("2024-05-06T08:30:01.000");
    QCOMPARE(m_routes.state(5), RouteState::Unknown);
    QCOMPARE(m_routes.state(6), RouteState::Energised);
}

void TestScheduleEvaluator::lateTickEvaluatesTheSkippedSecondsOnce()
{
    add(QStringLiteral("11000000000500000000082959"));
    add(QStringLiteral("11000000000600000000083000"));
    add(QStringLiteral("01000000000600000000083002"));
    add(QStringLiteral("11000000000700000000083001"));
    tickAt("2024-05-06T08:29:59.000");
    QCOMPARE(m_routes.state(5), RouteState::Energised);
    // A manual release after 08:29:59 fired: that second must not fire again.
    m_routes.setRoute(5, false, SwitchCause::Manual, QString());
    // The late tick evaluates 08:30:00 to 08:30:03 in time order but not 08:29:59, which the
    // previous tick already covered. Route 6 goes on at :00 and off at :02, route 7 goes on at
    // :01, and route 5 keeps its manual release.
    tickAt("2024-05-06T08:30:03.010");
    QCOMPARE(m_routes.state(5), RouteState::Released);
    QCOMPARE(m_routes.state(6), RouteState::Released); // 08:30:00 on, then 08:30:02 off
    QCOMPARE(m_routes.state(7), RouteState::Energised);
}

void TestScheduleEvaluator::catchUpReachesBackFiveSkippedSecondsAndNoMore_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<int>("state");
    // The entry is due at 08:29:55; the late tick comes at 08:30:00.
    QTest::newRow("five skipped") << "2024-05-06T08:29:54.000" << int(RouteState::Energised);
    // From 08:29:53, six seconds (54 to 59) are skipped. None of them is caught up, not even
    // 08:29:55, which lies within five seconds of the tick.
    QTest::newRow("six skipped") << "2024-05-06T08:29:53.000" << int(RouteState::Unknown);
    QTest::newRow("clock jumped an hour") << "2024-05-06T07:29:54.000" << int(RouteState::Unknown);
    // This tick has the same time of day but falls a day earlier, so the gap is measured on date
    // and time together.
    QTest::newRow("clock jumped a day") << "2024-05-05T08:29:54.000" << int(RouteState::Unknown);
}

void TestScheduleEvaluator::catchUpReachesBackFiveSkippedSecondsAndNoMore()
{
    QFETCH(QString, previous);
    QFETCH(int, state);
    add(QStringLiteral("11000000000500000000082955"));
    add(QStringLiteral("11000000000600000000083000"));
    tickAt(previous.toLatin1().constData());
    tickAt("2024-05-06T08:30:00.000");
    QCOMPARE(int(m_routes.state(5)), state);
    QCOMPARE(m_routes.state(6), RouteState::Energised); // the current second always counts
}

void TestScheduleEvaluator::catchUpOverMidnightUsesEachSecondsOwnDate()
{
    add(QStringLiteral("10100000010500000000235959")); // Sundays 23:59:59
    add(QStringLiteral("10110000000600000000000000")); // Mondays 00:00:00
    add(QStringLiteral("10000000000720240506000000")); // 2024-05-06 00:00:00
    add(QStringLiteral("10100000100800000000235959")); // Mondays 23:59:59
    // Ticking at 23:59:58 and then 00:00:01 skips 23:59:59 on Sunday and 00:00:00 on Monday.
    tickAt("2024-05-05T23:59:58.000");
    tickAt("2024-05-06T00:00:01.000");
    QCOMPARE(m_routes.state(5), RouteState::Energised);
    QCOMPARE(m_routes.state(6), RouteState::Energised);
    QCOMPARE(m_routes.state(7), RouteState::Energised);
    // Monday's 23:59:59 entry must not fire: the skipped 23:59:59 keeps its Sunday date, not the
    // tick's date.
    QCOMPARE(m_routes.state(8), RouteState::Unknown);
}

void TestScheduleEvaluator::clockSetBackFiresTheRepeatedPeriodAgain()
{
    add(QStringLiteral("11000000000500000000083000"));
    tickAt("2024-05-06T08:30:00.000");
    QCOMPARE(m_routes.state(5), RouteState::Energised);
    m_routes.setRoute(5, false, SwitchCause::Manual, QString());
    tickAt("2024-05-06T08:29:30.000"); // set back
    tickAt("2024-05-06T08:30:00.000"); // a late tick: 08:29:31 to 08:29:59 are lost
    // After the clock goes back, the 08:30:00 entry fires again in its second, even though it
    // already fired there before.
    QCOMPARE(m_routes.state(5), RouteState::Energised);
}

void TestScheduleEvaluator::twoTicksInOneSecondBothFire()
{
    add(QStringLiteral("11000000000500000000083000"));
    tickAt("2024-05-06T08:30:00.005");
    m_routes.setRoute(5, false, SwitchCause::Manual, QString());
    // A second tick within the same second (.005, then .990) evaluates 08:30:00 again and undoes
    // the manual release.
    tickAt("2024-05-06T08:30:00.990");
    QCOMPARE(m_routes.state(5), RouteState::Energised);
}

void TestScheduleEvaluator::manualSwitchAfterFiringStays()
{
    add(QStringLiteral("11000000000500000000083000"));
    tickAt("2024-05-06T08:30:00.005");
    m_routes.setRoute(5, false, SwitchCause::Manual, QString());
    // Each later tick is one second on, so 08:30:00 is not among the seconds it evaluates and the
    // manual release stands.
    tickAt("2024-05-06T08:30:01.005");
    tickAt("2024-05-06T08:30:02.005");
    QCOMPARE(m_routes.state(5), RouteState::Released);
}

void TestScheduleEvaluator::nextTickLandsJustAfterTheSecondBoundary_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<int>("delay");
    // The rows add count() straight to millisecond figures.
    const int margin = int(ScheduleEvaluator::kBoundaryMargin.count());
    // The delay is the milliseconds left until the next whole second, plus the margin. So
    // 08:00:00.250 gives 750 + margin and 23:59:59.999 gives 1 + margin, while a tick exactly on a
    // boundary waits a full 1000 + margin.
    QTest::newRow("on the boundary") << QTime(8, 0, 0, 0) << 1000 + margin;
    QTest::newRow("just after it") << QTime(8, 0, 0, 5) << 995 + margin;
    QTest::newRow("mid second") << QTime(8, 0, 0, 250) << 750 + margin;
    QTest::newRow("just before the next") << QTime(23, 59, 59, 999) << 1 + margin;
}

void TestScheduleEvaluator::nextTickLandsJustAfterTheSecondBoundary()
{
    QFETCH(QTime, now);
    QFETCH(int, delay);
    QCOMPARE(int(ScheduleEvaluator::delayToNextTick(now).count()), delay);
    // A positive margin makes ticks land after the boundary, and it must stay under 50 ms.
    QVERIFY(ScheduleEvaluator::kBoundaryMargin.count() > 0);
    QVERIFY(ScheduleEvaluator::kBoundaryMargin.count() < 50);
}

void TestScheduleEvaluator::everyTickRearmsTheTimer()
{
    // The timer is rearmed after every tick, adopting ticks included, with the delay worked out
    // from that tick's own time.
    tickAt("2024-05-06T08:30:00.250");
    QVERIFY(m_evaluator->isTimerActive());
    QCOMPARE(m_evaluator->timerDelay(), ScheduleEvaluator::delayToNextTick(QTime(8, 30, 0, 250)));
    m_routes.adopting = true;
    tickAt("2024-05-06T08:30:01.900");
    QVERIFY(m_evaluator->isTimerActive());
    QCOMPARE(m_evaluator->timerDelay(), ScheduleEvaluator::delayToNextTick(QTime(8, 30, 1, 900)));
}

void TestScheduleEvaluator::aFiringEntryIsTheCauseItGives()
{
    // Two identical route 5 entries and one route 3 entry, all at 08:30:00.
    add(QStringLiteral("11000000000500000000083000"));
    add(QStringLiteral("01000000000300000000083000"));
    add(QStringLiteral("11000000000500000000083000"));
    // Cleared so that only this tick's calls are compared.
    m_routes.calls.clear();
    // The detail is the entry key: the route as two digits, then the entry's place among that
    // route's entries, counted from 01 in the order added. The cause prints as "schedule".
    tickAt("2024-05-06T08:30:00.000");
    // Every firing entry is applied, in store order, under its file key.
    QCOMPARE(m_routes.calls, QStringList({QStringLiteral("5 on schedule 0501"),
                                          QStringLiteral("3 off schedule 0301"),
                                          QStringLiteral("5 on schedule 0502")}));
}

QTEST_GUILESS_MAIN(TestScheduleEvaluator)
#include "tst_schedule_evaluator.moc"
