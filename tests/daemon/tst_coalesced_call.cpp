/*
 * Tests a wrapper that merges many requests for one asynchronous job into a single run and hands
 * that run's result to every requester. call() builds it with a 200 ms spacing, m_monotonic as its
 * clock, and a job that counts runs in m_works. That job either finishes at once with ten times
 * the run count or keeps its Finish callback in m_finish for the test to call later. init resets
 * all three members because they outlive each test slot.
 */
#include "coalesced_call.h"

#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using zerlin::CoalescedCall;

// A piece of work asked for by many: one run answers all who asked before it
// ended, and runs keep their distance. The clock is the test's own and the
// queued run is started directly.
class TestCoalescedCall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void requestsWhileQueuedAreOneRunAndAllGetItsResult();
    void theRunStartsOnALaterPassNotInTheRequest();
    void runsStartAtLeastTheSpacingApart_data();
    void runsStartAtLeastTheSpacingApart();
    void requestsWhileRunningJoinTheRun();
    void aRequestFromAnAnswerIsTheNextRun();

private:
    // With finishAtOnce false the run stays open until the test calls m_finish, which is how a
    // test sees the wrapper while a run is in progress.
    std::unique_ptr<CoalescedCall<int>> call(bool finishAtOnce = true);

    std::chrono::milliseconds m_monotonic{1000s};
    int m_works = 0;
    // Holds the finish callback of a run that did not finish at once; init clears it so no test
    // can call one left over from an earlier test.
    CoalescedCall<int>::Finish m_finish;
};

void TestCoalescedCall::init()
{
    m_monotonic = 1000s;
    m_works = 0;
    m_finish = {};
}

std::unique_ptr<CoalescedCall<int>> TestCoalescedCall::call(bool finishAtOnce)
{
    return std::make_unique<CoalescedCall<int>>(
        [this, finishAtOnce](CoalescedCall<int>::Finish finish) {
            // The answer is ten times the run count, so run 1 answers 10 and run 2 answers 20,
            // letting a test tell which run answered.
            ++m_works;
            if (finishAtOnce)
                finish(m_works * 10);
            else
                m_finish = std::move(finish);
        },
        200ms, [this] { return m_monotonic; });
}

void TestCoalescedCall::requestsWhileQueuedAreOneRunAndAllGetItsResult()
{
    auto coalesced = call();
    QList<int> answers;
    // All 300 requests are made before any run, so all of them must get run 1's answer, 10.
    for (int i = 0; i < 300; ++i)
        coalesced->request([&answers](int result) { answers.append(result); });
    QVERIFY(answers.isEmpty());
    coalesced->runQueued();
    QCOMPARE(m_works, 1);
    QCOMPARE(answers, QList<int>(300, 10));
    // Nothing is left queued.
    QVERIFY(!coalesced->isQueued());
    // With nothing queued, a further runQueued must not start the job again.
    coalesced->runQueued();
    QCOMPARE(m_works, 1);
}

void TestCoalescedCall::theRunStartsOnALaterPassNotInTheRequest()
{
    auto coalesced = call();
    std::optional<int> answer;
    coalesced->request([&answer](int result) { answer = result; });
    QCOMPARE(m_works, 0);
    QVERIFY(coalesced->isQueued());
    // No run has happened yet, so there is nothing to keep a distance from and the delay is zero.
    QCOMPARE(coalesced->queuedDelay(), 0ms);
    // The first run waits for nothing but the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(m_works, 1);
    QCOMPARE(answer, 10);
}

void TestCoalescedCall::runsStartAtLeastTheSpacingApart_data()
{
    QTest::addColumn<int>("sinceLastMs");
    QTest::addColumn<int>("delayMs");
    // Expected delay is the 200 ms spacing minus the time since the last run, never below zero: 50
    // ms later leaves 150 ms, and 60 s later leaves 0.
    QTest::newRow("at once") << 0 << 200;
    QTest::newRow("50 ms later") << 50 << 150;
    QTest::newRow("just the spacing later") << 200 << 0;
    QTest::newRow("long after") << 60000 << 0;
}

void TestCoalescedCall::runsStartAtLeastTheSpacingApart()
{
    QFETCH(int, sinceLastMs);
    QFETCH(int, delayMs);
    auto coalesced = call();
    // An empty answer callback is enough here; only the timing of the queued run is checked.
    coalesced->request({});
    coalesced->runQueued();
    m_monotonic += std::chrono::milliseconds(sinceLastMs);
    coalesced->request({});
    QVERIFY(coalesced->isQueued());
    QCOMPARE(coalesced->queuedDelay(), std::chrono::milliseconds(delayMs));
}

void TestCoalescedCall::requestsWhileRunningJoinTheRun()
{
    auto coalesced = call(false);
    QList<int> answers;
    coalesced->request([&answers](int result) { answers.append(result); });
    coalesced->runQueued();
    QVERIFY(coalesced->isRunning());
    // This request arrives while run 1 is open, so it joins that run instead of queueing another,
    // and gets the same 7, to which it adds 1, giving 8.
    coalesced->request([&answers](int result) { answers.append(result + 1); });
    QVERIFY(!coalesced->isQueued());
    m_finish(7);
    QCOMPARE(answers, (QList<int>{7, 8}));
    QCOMPARE(m_works, 1);
    // A second finish of the same run answers nobody again.
    m_finish(9);
    QCOMPARE(answers.size(), 2);
}

void TestCoalescedCall::aRequestFromAnAnswerIsTheNextRun()
{
    auto coalesced = call();
    QList<int> answers;
    coalesced->request([&](int result) {
        answers.append(result);
        // This request is made from inside an answer, after run 1 has handed out its result, so it
        // must queue run 2, which answers 20.
        coalesced->request([&answers](int again) { answers.append(again); });
    });
    coalesced->runQueued();
    QCOMPARE(answers, QList<int>{10});
    QVERIFY(coalesced->isQueued());
    coalesced->runQueued();
    QCOMPARE(answers, (QList<int>{10, 20}));
}

QTEST_GUILESS_MAIN(TestCoalescedCall)
#include "tst_coalesced_call.moc"
