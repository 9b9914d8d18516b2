#include "clock_jump_detector.h"

#include <QTest>
#include <QTimeZone>

using namespace std::chrono_literals;
using zerlin::ClockJumpDetector;

class TestClockJumpDetector : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void jumpIsMoreThanFiveSecondsEitherWay_data();
    void jumpIsMoreThanFiveSecondsEitherWay();
    void resumeFromSleepIsAJumpForward();
    void daylightSavingChangeIsNoJump();
    void eachCheckStartsTheNextInterval();

private:
    ClockJumpDetector detector();

    std::chrono::milliseconds m_monotonic{1000s};
    QDateTime m_wall;
};

void TestClockJumpDetector::init()
{
    m_monotonic = 1000s;
    m_wall = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone(3600));
}

ClockJumpDetector TestClockJumpDetector::detector()
{
    return ClockJumpDetector([this] { return m_monotonic; }, [this] { return m_wall; });
}

void TestClockJumpDetector::jumpIsMoreThanFiveSecondsEitherWay_data()
{
    QTest::addColumn<int>("elapsedMs"); // on the monotonic clock
    QTest::addColumn<int>("movedMs");   // on the wall clock
    QTest::addColumn<bool>("jump");
    QTest::addColumn<int>("byMs");

    QTest::newRow("in step") << 1000 << 1000 << false << 0;
    QTest::newRow("late tick, both clocks agree") << 30000 << 30000 << false << 0;
    QTest::newRow("5 s forward is not yet a jump") << 1000 << 6000 << false << 0;
    QTest::newRow("5 s back is not yet a jump") << 1000 << -4000 << false << 0;
    QTest::newRow("just over 5 s forward") << 1000 << 6001 << true << 5001;
    QTest::newRow("just over 5 s back") << 1000 << -4001 << true << -5001;
    QTest::newRow("set an hour ahead") << 1000 << 3601000 << true << 3600000;
    QTest::newRow("set a day back") << 1000 << -86399000 << true << -86400000;
}

void TestClockJumpDetector::jumpIsMoreThanFiveSecondsEitherWay()
{
    QFETCH(int, elapsedMs);
    QFETCH(int, movedMs);
    QFETCH(bool, jump);
    QFETCH(int, byMs);

    ClockJumpDetector clocks = detector();
    const QDateTime before = m_wall;
    m_monotonic += std::chrono::milliseconds(elapsedMs);
    m_wall = m_wall.addMSecs(movedMs);
    const std::optional<ClockJumpDetector::Jump> found = clocks.check();
    QCOMPARE(found.has_value(), jump);
    if (found) {
        QCOMPARE(found->by, std::chrono::milliseconds(byMs));
        QCOMPARE(found->to, m_wall);
        QCOMPARE(found->from, before.addMSecs(elapsedMs));
    }
}

void TestClockJumpDetector::resumeFromSleepIsAJumpForward()
{
    // The monotonic clock stands still while the machine sleeps for an hour.
    ClockJumpDetector clocks = detector();
    m_monotonic += 1s;
    m_wall = m_wall.addSecs(3600 + 1);
    const auto found = clocks.check();
    QVERIFY(found);
    QCOMPARE(found->by, std::chrono::milliseconds(3600s));
}

void TestClockJumpDetector::daylightSavingChangeIsNoJump()
{
    // Daylight saving time begins: the same instant, one hour later locally.
    // The schedule steps through that change by itself; the clock did not
    // jump, so nothing is restored over a route switched by hand.
    ClockJumpDetector clocks = detector();
    m_monotonic += 1s;
    m_wall = m_wall.addSecs(1).toTimeZone(QTimeZone(7200));
    QVERIFY(!clocks.check());
}

void TestClockJumpDetector::eachCheckStartsTheNextInterval()
{
    ClockJumpDetector clocks = detector();
    m_monotonic += 1s;
    m_wall = m_wall.addSecs(60);
    QVERIFY(clocks.check());
    // Measured from the jump, the clocks agree again.
    m_monotonic += 1s;
    m_wall = m_wall.addSecs(1);
    QVERIFY(!clocks.check());
    // Small drifts do not add up to a jump.
    for (int i = 0; i < 10; ++i) {
        m_monotonic += 1s;
        m_wall = m_wall.addMSecs(1000 + 900);
        QVERIFY(!clocks.check());
    }
}

QTEST_GUILESS_MAIN(TestClockJumpDetector)
#include "tst_clock_jump_detector.moc"
