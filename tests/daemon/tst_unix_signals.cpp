/*
 * Tests UnixSignals, which catches SIGTERM, SIGINT and SIGHUP with handlers that only write to a
 * pipe, and emits terminate or hangup once the event loop reads it. Each test raises signals in
 * this process and waits on a QSignalSpy. The checks are that each signal reaches its Qt signal,
 * that signals raised together are each delivered, and that destroying the object puts the earlier
 * handler back.
 */
#include "unix_signals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using zerlin::UnixSignals;

class TestUnixSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalReachesTheEventLoop_data();
    void signalReachesTheEventLoop();
    void signalsRaisedTogetherAreAllDelivered();
    void previousHandlerComesBack();
};

void TestUnixSignals::signalReachesTheEventLoop_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("terminates");
    // SIGTERM and SIGINT both map to terminate; SIGHUP maps to hangup.
    QTest::newRow("SIGTERM") << SIGTERM << true;
    QTest::newRow("SIGINT") << SIGINT << true;
    QTest::newRow("SIGHUP") << SIGHUP << false;
}

void TestUnixSignals::signalReachesTheEventLoop()
{
    QFETCH(int, number);
    QFETCH(bool, terminates);
    UnixSignals unixSignals;
    QVERIFY(unixSignals.isActive());
    QSignalSpy terminate(&unixSignals, &UnixSignals::terminate);
    QSignalSpy hangup(&unixSignals, &UnixSignals::hangup);

    QCOMPARE(::raise(number), 0);
    // The handler only wrote to the pipe; the signal comes from the loop.
    QCOMPARE(terminate.size() + hangup.size(), 0);
    QSignalSpy &expected = terminates ? terminate : hangup;
    // wait runs the event loop for up to 5000 ms, which is what lets the pipe be read and the Qt
    // signal be emitted.
    QVERIFY(expected.wait(5000));
    QCOMPARE(terminate.size(), terminates ? 1 : 0);
    QCOMPARE(hangup.size(), terminates ? 0 : 1);
}

void TestUnixSignals::signalsRaisedTogetherAreAllDelivered()
{
    UnixSignals unixSignals;
    QSignalSpy terminate(&unixSignals, &UnixSignals::terminate);
    QSignalSpy hangup(&unixSignals, &UnixSignals::hangup);
    ::raise(SIGHUP);
    ::raise(SIGHUP);
    ::raise(SIGTERM);
    // SIGTERM was raised last, so the hangups are counted once terminate has arrived; the two
    // SIGHUPs must give two hangups, not one.
    QTRY_COMPARE_WITH_TIMEOUT(terminate.size(), 1, 5000);
    QCOMPARE(hangup.size(), 2);
}

namespace {
// volatile sig_atomic_t is the type the C standard lets a signal handler write.
volatile sig_atomic_t g_previousCalled = 0;
void previousHandler(int)
{
    g_previousCalled = 1;
}
} // namespace

void TestUnixSignals::previousHandlerComesBack()
{
    struct sigaction action = {};
    action.sa_handler = previousHandler;
    sigemptyset(&action.sa_mask);
    struct sigaction saved = {};
    // saved keeps whatever handler was installed before, so the end of the test can put it back.
    QCOMPARE(::sigaction(SIGHUP, &action, &saved), 0);
    {
        UnixSignals unixSignals;
        QSignalSpy hangup(&unixSignals, &UnixSignals::hangup);
        ::raise(SIGHUP);
        QVERIFY(hangup.wait(5000));
        // While UnixSignals exists, its own handler replaces previousHandler, which must not run.
        QCOMPARE(int(g_previousCalled), 0);
    }
    ::raise(SIGHUP);
    // raise returns only after the handler has run, so the flag can be checked at once.
    QCOMPARE(int(g_previousCalled), 1);
    ::sigaction(SIGHUP, &saved, nullptr);
}

QTEST_GUILESS_MAIN(TestUnixSignals)
#include "tst_unix_signals.moc"
