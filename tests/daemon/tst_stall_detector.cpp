/*
 * Tests StallDetector, which measures the time passed since its last check on an injected
 * monotonic clock and reports the gap only when it is strictly longer than the threshold, here 5
 * s. Each check starts a new interval, so gaps are measured from the previous check and short
 * intervals never add up.
 */
#include "stall_detector.h"

#include <QTest>

using namespace std::chrono_literals;
using zerlin::StallDetector;

class TestStallDetector : public QObject
{
    Q_OBJECT

private slots:
    void aGapLongerThanTheThresholdIsAStall_data();
    void aGapLongerThanTheThresholdIsAStall();
    void eachCheckStartsTheNextInterval();

private:
    std::chrono::milliseconds m_monotonic{1000s};
};

void TestStallDetector::aGapLongerThanTheThresholdIsAStall_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("stalled");
    QTest::newRow("on time") << 1000 << false;
    // A gap of exactly 5000 ms equals the threshold and is not a stall; 5001 ms is.
    QTest::newRow("just the threshold") << 5000 << false;
    QTest::newRow("just over it") << 5001 << true;
    QTest::newRow("stopped for 31 s") << 31000 << true;
}

void TestStallDetector::aGapLongerThanTheThresholdIsAStall()
{
    QFETCH(int, gapMs);
    QFETCH(bool, stalled);
    StallDetector detector(5s, [this] { return m_monotonic; });
    m_monotonic += std::chrono::milliseconds(gapMs);
    const std::optional<std::chrono::milliseconds> gap = detector.check();
    QCOMPARE(gap.has_value(), stalled);
    if (stalled)
        QCOMPARE(*gap, std::chrono::milliseconds(gapMs));
}

void TestStallDetector::eachCheckStartsTheNextInterval()
{
    StallDetector detector(5s, [this] { return m_monotonic; });
    // Many short intervals add up to no stall.
    for (int i = 0; i < 10; ++i) {
        m_monotonic += 1s;
        QVERIFY(!detector.check());
    }
    m_monotonic += 31s;
    // The reported gap is the whole 31 s since the previous check, not the part beyond the 5 s
    // threshold.
    QCOMPARE(detector.check(), std::optional<std::chrono::milliseconds>(31s));
    m_monotonic += 1s;
    QVERIFY(!detector.check());
}

QTEST_GUILESS_MAIN(TestStallDetector)
#include "tst_stall_detector.moc"
