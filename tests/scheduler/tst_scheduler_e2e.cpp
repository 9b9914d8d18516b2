#include "board_sim_process.h"
#include "frame_builders.h"
#include "route_controller.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"
#include "serial_channel.h"
#include "system_serial_port.h"

#include <QTest>
#include <QTimer>

#include <memory>

using zerlin::RouteController;
using zerlin::RouteState;

// The scheduler's logic on the real serial layer, against the board
// simulator on a pseudo-terminal. Waits are generous: the simulator is
// another process on a busy machine, and only the outcome is checked.
class TestSchedulerE2E : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void adoptsTheBoardThenAssertsItsWantedStates();
    void scheduledEntrySwitchesTheBoardAndTheLamp();
    void lostAndReturnedDeviceGetsTheWantedStatesBack();
    void reopeningAdoptsTheBoardAgain();
    void aBurstOfSwitchesNeverTalksOverTheBoard();

private:
    bool openBoard(const QStringList &args);
    QList<QByteArray> framesHex() const;
    // The board's relay outputs as its status reports them ("0xHHLL").
    QString boardOutputs();

    static constexpr int kWaitMs = 10000;

    std::unique_ptr<BoardSimProcess> board;
    std::unique_ptr<RouteController> controller;
};

bool TestSchedulerE2E::openBoard(const QStringList &args)
{
    board = std::make_unique<BoardSimProcess>();
    if (!board->start(QStringList{"--kind", "relay16", "--address", "1"} + args)) {
        qWarning("simulator did not start: %s", qPrintable(board->output()));
        return false;
    }
    board->exposeAsPort(1);
    controller = std::make_unique<RouteController>(new relay::SystemSerialPort);
    if (!controller->open(1, 1)) {
        qWarning("port did not open: %s", qPrintable(controller->lastError()));
        return false;
    }
    return true;
}

void TestSchedulerE2E::cleanup()
{
    controller.reset();
    board.reset();
}

QList<QByteArray> TestSchedulerE2E::framesHex() const
{
    QList<QByteArray> hex;
    for (const BoardSimProcess::LoggedFrame &logged : board->frames())
        hex << testing::hex(logged.frame);
    return hex;
}

QString TestSchedulerE2E::boardOutputs()
{
    if (!board->command(QStringLiteral("status")))
        return {};
    const QString text = board->output();
    const qsizetype at = text.lastIndexOf(QStringLiteral("outputs: "));
    return at < 0 ? QString() : text.mid(at + 9, 6);
}

void TestSchedulerE2E::adoptsTheBoardThenAssertsItsWantedStates()
{
    QVERIFY(openBoard({"--force", "0x0101"}));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isAdopting(), kWaitMs);
    for (int k = 0; k < 16; ++k) {
        const bool on = k == 0 || k == 8;
        QCOMPARE(controller->reported(k + 1), on ? RouteState::Energised : RouteState::Released);
        QCOMPARE(controller->wanted(k + 1), on ? RouteState::Energised : RouteState::Released);
    }
    const QByteArray asserted("55 01 13 00 00 01 01 6B");
    QTRY_VERIFY_WITH_TIMEOUT(framesHex().contains(asserted), kWaitMs);
    // Nothing but queries went out before the board's states were adopted.
    const QList<QByteArray> frames = framesHex();
    const qsizetype first = frames.indexOf(asserted);
    QVERIFY(first >= 1);
    for (qsizetype i = 0; i < first; ++i)
        QCOMPARE(frames[i], QByteArray("55 01 10 00 00 00 00 66"));

    // Relays switched by other means are put back by the next ticks.
    QVERIFY(board->command("force 0x0000"));
    QTRY_COMPARE_WITH_TIMEOUT(boardOutputs(), QStringLiteral("0x0101"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(controller->reported(1) == RouteState::Energised, kWaitMs);
    QCOMPARE(framesHex().back(), asserted);
}

void TestSchedulerE2E::scheduledEntrySwitchesTheBoardAndTheLamp()
{
    QVERIFY(openBoard({}));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isAdopting(), kWaitMs);
    QCOMPARE(controller->reported(5), RouteState::Released);

    zerlin::ScheduleStore store{QString()};
    QCOMPARE(
        store.add(zerlin::ScheduleEntry::fromRecord(QStringLiteral("11000000000500000000083000"))),
        zerlin::ScheduleStore::AddResult::Added);
    zerlin::ScheduleEvaluator evaluator(&store, controller.get());
    evaluator.setClock([] { return QDateTime(QDate(2024, 5, 6), QTime(8, 30, 0)); });
    evaluator.setEnabled(true);
    evaluator.tick();
    QCOMPARE(controller->wanted(5), RouteState::Energised);
    QTRY_COMPARE_WITH_TIMEOUT(controller->reported(5), RouteState::Energised, kWaitMs);
    QVERIFY(framesHex().contains(QByteArray("55 01 13 00 00 00 10 79")));
}

void TestSchedulerE2E::lostAndReturnedDeviceGetsTheWantedStatesBack()
{
    QVERIFY(openBoard({"--force", "0x0001"}));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isAdopting(), kWaitMs);

    QVERIFY(board->command("unplug"));
    QTRY_COMPARE_WITH_TIMEOUT(controller->channel()->state(), relay::SerialChannel::State::Lost,
                              kWaitMs);
    QVERIFY(controller->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(controller->reported(1), RouteState::Unknown, kWaitMs);
    controller->setRoute(6, true);
    // The board comes back in other states; they are driven back, not adopted.
    QVERIFY(board->command("force 0x8000"));
    QVERIFY(board->command("replug"));
    QTRY_COMPARE_WITH_TIMEOUT(controller->channel()->state(), relay::SerialChannel::State::Open,
                              kWaitMs);
    QVERIFY(!controller->isAdopting());
    QTRY_VERIFY_WITH_TIMEOUT(controller->reported(1) == RouteState::Energised &&
                                 controller->reported(6) == RouteState::Energised &&
                                 controller->reported(16) == RouteState::Released,
                             kWaitMs);
    QCOMPARE(controller->wanted(16), RouteState::Released);
    QCOMPARE(boardOutputs(), QStringLiteral("0x0021"));
    QCOMPARE(framesHex().back(), QByteArray("55 01 13 00 00 00 21 8A"));
}

void TestSchedulerE2E::reopeningAdoptsTheBoardAgain()
{
    QVERIFY(openBoard({"--force", "0x0001"}));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isAdopting(), kWaitMs);
    controller->close();
    QVERIFY(controller->isAdopting());
    QVERIFY(board->command("force 0x8000"));
    QVERIFY(controller->open(1, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isAdopting(), kWaitMs);
    QCOMPARE(controller->wanted(1), RouteState::Released);
    QCOMPARE(controller->wanted(16), RouteState::Energised);
    QTRY_COMPARE_WITH_TIMEOUT(framesHex().back(), QByteArray("55 01 13 00 00 80 00 E9"), kWaitMs);
}

void TestSchedulerE2E::aBurstOfSwitchesNeverTalksOverTheBoard()
{
    // A board that takes 20 ms to answer leaves a window in which a frame
    // sent at once would fall into its answer.
    QVERIFY(openBoard({"--delay", "20"}));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isAdopting(), kWaitMs);
    const qsizetype before = board->frames().size();

    // A switch every 7 ms, each in its own pass of the event loop, and all
    // sixteen routes at once in between.
    constexpr int kSwitches = 60;
    int done = 0;
    QTimer burst;
    burst.setInterval(7);
    connect(&burst, &QTimer::timeout, this, [&] {
        if (done % 10 == 9)
            controller->setAllRoutes(done % 20 == 9);
        else
            controller->setRoute(done % 16 + 1, done % 3 != 0);
        if (++done == kSwitches)
            burst.stop();
    });
    burst.start();
    QTRY_VERIFY_WITH_TIMEOUT(done == kSwitches, kWaitMs);

    quint16 wanted = 0;
    for (int route = 1; route <= 16; ++route) {
        if (controller->wanted(route) == RouteState::Energised)
            wanted |= quint16(1u << (route - 1));
    }
    const QString expected = QStringLiteral("0x%1").arg(wanted, 4, 16, QLatin1Char('0'));
    QTRY_COMPARE_WITH_TIMEOUT(boardOutputs(), expected, kWaitMs);
    // More frames than the ticks alone would have sent in that time, and
    // none of them over an answer.
    QVERIFY(board->frames().size() - before > 6);
    QCOMPARE(board->overlaps(), 0);
}

QTEST_GUILESS_MAIN(TestSchedulerE2E)
#include "tst_scheduler_e2e.moc"
