// The evaluator over an hour of a simulated clock whose ticks come late as
// on a loaded machine: no second is lost while ticks are at most five
// seconds late, and nothing fires that is not due. The clock is simulated;
// nothing here waits or measures time.
#include "jittered_clock_run.h"

#include <QTest>
#include <QTimeZone>

Q_DECLARE_METATYPE(JitterModel)

namespace {

// Half an hour before the new year to half an hour after: date, weekday,
// month and year all change within the run.
QDateTime newYearsEve()
{
    return QDateTime(QDate(2024, 12, 31), QTime(23, 30), QTimeZone::utc());
}

} // namespace

class TestEvaluatorJitteredClock : public QObject
{
    Q_OBJECT

private slots:
    void noSecondIsLostToTicksUpToFiveSecondsLate_data();
    void noSecondIsLostToTicksUpToFiveSecondsLate();
    void ticksLaterThanTheCatchUpLoseOnlyTheSecondsTheyJump();
};

void TestEvaluatorJitteredClock::noSecondIsLostToTicksUpToFiveSecondsLate_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<JitterModel>("model");
    const JitterModel usual;
    JitterModel loaded;
    loaded.lateShare = 0.3;
    loaded.veryLateShare = 0.2;
    JitterModel alwaysFiveSecondsLate;
    alwaysFiveSecondsLate.usualMs = 0;
    alwaysFiveSecondsLate.lateShare = 0;
    alwaysFiveSecondsLate.veryLateShare = 1;
    alwaysFiveSecondsLate.veryLateMs = 5000;
    QTest::newRow("usual, seed 1") << 1u << usual;
    QTest::newRow("usual, seed 2") << 2u << usual;
    QTest::newRow("heavily loaded") << 3u << loaded;
    QTest::newRow("late by 0 to 5 s every tick") << 4u << alwaysFiveSecondsLate;
}

void TestEvaluatorJitteredClock::noSecondIsLostToTicksUpToFiveSecondsLate()
{
    QFETCH(quint32, seed);
    QFETCH(JitterModel, model);
    JitteredClockRun run(newYearsEve(), seed, model);
    const JitteredRunResult r = run.run(3600);

    // Counted from the first tick's second, and the first tick may come late.
    QVERIFY(r.seconds >= 3600 - zerlin::ScheduleEvaluator::kMaxCatchUpSeconds);
    QCOMPARE(r.missed, 0);
    QCOMPARE(r.evaluated, r.seconds);
    QCOMPARE(r.spurious, 0);
    QCOMPARE(r.lostByDesign, 0);
    // The run did meet late ticks that had seconds to catch up.
    QVERIFY(r.ticksLateOverOneSecond > 0);
    QVERIFY(r.caughtUpLate > 0);
    QVERIFY(r.ticks < r.seconds);
}

// A tick more than five seconds late evaluates only its own second; the
// ones it jumped are lost, and no others.
void TestEvaluatorJitteredClock::ticksLaterThanTheCatchUpLoseOnlyTheSecondsTheyJump()
{
    JitterModel model;
    model.veryLateShare = 0.02;
    model.veryLateMs = 9000;
    JitteredClockRun run(newYearsEve(), 5, model);
    const JitteredRunResult r = run.run(3600);

    QVERIFY(r.lostByDesign > 0);
    QCOMPARE(r.missed, r.lostByDesign);
    QCOMPARE(r.evaluated + r.missed, r.seconds);
    QCOMPARE(r.spurious, 0);
}

QTEST_GUILESS_MAIN(TestEvaluatorJitteredClock)
#include "tst_evaluator_jittered_clock.moc"
