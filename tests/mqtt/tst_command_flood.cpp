// The pieces that keep a flooding MQTT publisher from switching a relay
// thousands of times a second and from filling the log: the per-route rate
// limit and the summary of ignored input, both on an injected clock.
#include "command_rate_limiter.h"
#include "log_summary.h"

#include <QTest>

using namespace zerlin;
using namespace std::chrono_literals;

// The class keeps one hand-driven clock that the LogSummary cases read, so time only moves when a
// case adds to m_now and nothing waits in real time.
class TestCommandFlood : public QObject
{
    Q_OBJECT

private slots:
    void routeSwitchesAtMostOncePerInterval_data();
    void routeSwitchesAtMostOncePerInterval();
    void routesAreLimitedApart();
    void thousandsOfIgnoredLinesGiveOneLineAndOneSummary();
    void nextLineAfterAnIntervalBringsTheSummaryFirst();
    void quietIntervalGivesNoSummary();

private:
    // The time the injected clock reports; only the cases move it. All slots run on one object, so
    // it carries on from the previous slot, which does no harm because every case uses only steps
    // added after its own start.
    std::chrono::steady_clock::time_point m_now{};
    // The returned function captures this and reads m_now on each call, so it must not outlive the
    // test object.
    LogSummary::Clock clock()
    {
        return [this] { return m_now; };
    }
};

// Each row lists command times in milliseconds after a start and whether each one is let through;
// together the rows fix the interval at 100 ms: 99 ms after a pass is refused, 100 ms is allowed.
void TestCommandFlood::routeSwitchesAtMostOncePerInterval_data()
{
    QTest::addColumn<QList<int>>("offsetsMs");
    QTest::addColumn<QList<bool>>("allowed");
    QTest::newRow("one command") << QList<int>{0} << QList<bool>{true};
    QTest::newRow("a burst") << QList<int>{0, 0, 1, 50, 99}
                             << QList<bool>{true, false, false, false, false};
    QTest::newRow("exactly one interval apart")
        << QList<int>{0, 100, 200} << QList<bool>{true, true, true};
    // The wait runs from the last allowed command, not from the last attempt: passes at 0 and 100,
    // refusals at 60, 99 and 150, and 201 passes because it is 101 ms after 100.
    QTest::newRow("dropped commands do not extend the wait")
        << QList<int>{0, 60, 99, 100, 150, 201}
        << QList<bool>{true, false, false, true, false, true};
}

void TestCommandFlood::routeSwitchesAtMostOncePerInterval()
{
    QFETCH(QList<int>, offsetsMs);
    QFETCH(QList<bool>, allowed);
    CommandRateLimiter limiter;
    // Every offset is added to a start one hour past the clock's epoch.
    const std::chrono::steady_clock::time_point start{1h};
    QList<bool> got;
    // Every command in a row goes to route 3, so a row checks a single route's sequence.
    for (const int offset : offsetsMs)
        got.append(limiter.allow(3, start + std::chrono::milliseconds(offset)));
    QCOMPARE(got, allowed);
}

void TestCommandFlood::routesAreLimitedApart()
{
    CommandRateLimiter limiter;
    const std::chrono::steady_clock::time_point start{1h};
    // All sixteen routes pass at the same instant, so a pass on one route does not hold back
    // another; 10 ms later routes 1 and 16 are each still inside their own interval.
    for (int route = 1; route <= 16; ++route)
        QVERIFY(limiter.allow(route, start));
    QVERIFY(!limiter.allow(1, start + 10ms));
    QVERIFY(!limiter.allow(16, start + 10ms));
}

void TestCommandFlood::thousandsOfIgnoredLinesGiveOneLineAndOneSummary()
{
    LogSummary summary(10s, clock());
    QStringList said;
    for (int i = 0; i < 10000; ++i) {
        m_now += 100us;
        said += summary.add(QStringLiteral("command \"x%1\" ignored").arg(i));
    }
    QCOMPARE(said, QStringList{QStringLiteral("command \"x0\" ignored")});
    QVERIFY(summary.flush().isEmpty()); // one second in
    // 1 s plus 9 s 1 ms puts the clock just past the 10 s interval that began with the first line,
    // so this flush gives the summary.
    m_now += 9s + 1ms;
    said = summary.flush();
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.constFirst().startsWith(QStringLiteral("9999 more like it in 10 s")),
             qPrintable(said.constFirst()));
    QVERIFY(said.constFirst().endsWith(QStringLiteral("the last: command \"x9999\" ignored")));
    // The summary has just been given, so a second flush has nothing counted and says nothing.
    QVERIFY(summary.flush().isEmpty());
}

void TestCommandFlood::nextLineAfterAnIntervalBringsTheSummaryFirst()
{
    LogSummary summary(10s, clock());
    QCOMPARE(summary.add(QStringLiteral("a")), QStringList{QStringLiteral("a")});
    QVERIFY(summary.add(QStringLiteral("b")).isEmpty());
    // After exactly 10 s the next line first brings the summary of the one held line "b", then is
    // said itself, so the summary comes first.
    m_now += 10s;
    const QStringList said = summary.add(QStringLiteral("c"));
    QCOMPARE(said.size(), 2);
    QVERIFY(said[0].startsWith(QStringLiteral("1 more like it")));
    QCOMPARE(said[1], QStringLiteral("c"));
}

void TestCommandFlood::quietIntervalGivesNoSummary()
{
    LogSummary summary(10s, clock());
    QCOMPARE(summary.add(QStringLiteral("a")).size(), 1);
    // One line is said and the interval then passes with nothing counted, so no summary is given
    // and the next line is said straight away.
    m_now += 11s;
    QVERIFY(summary.flush().isEmpty());
    QCOMPARE(summary.add(QStringLiteral("b")), QStringList{QStringLiteral("b")});
}

QTEST_GUILESS_MAIN(TestCommandFlood)
#include "tst_command_flood.moc"
