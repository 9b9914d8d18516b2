/*
 * Tests RouteController driving a 16-route relay board through a FakeSerialPort and a serial
 * channel. After open(), each pollTick() sends at most one frame. Before the first valid reply the
 * controller is adopting and sends only queries; that reply becomes the wanted states. From then
 * on frames carry the wanted states, and replies change only the reported states, which six silent
 * ticks forget. Wanted changes are gathered until the pass's posted events run and then go out as
 * one frame, held back while a reply is due. Signals announce changes to wanted, reported, open
 * and answering states. Frames are compared as hex text.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "port_mapping.h"
#include "route_controller.h"
#include "serial_channel.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <tuple>

using zerlin::RouteController;
using zerlin::RouteState;
using zerlin::SwitchCause;

namespace {

// A valid status reply reporting the two relay bitmaps (byte 5: routes 9 to
// 16, byte 6: routes 1 to 8).
QByteArray reply(quint8 high, quint8 low)
{
    // high fills the upper byte: reply(0x01, 0x01) reports routes 1 and 9, and reply(0x00, 0x05)
    // reports routes 1 and 3.
    return testing::reply(quint16(high << 8 | low));
}

} // namespace

class TestRouteController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openingAtAnAddressPollsWithQueries();
    void adoptingRoutesOneAndNineGivesTheKnownFrame();
    void waitingSendsOnlyQueriesWhateverIsWanted();
    void invalidReplyLeavesTheControllerWaiting();
    void manualButtonsChangeTheNextFrame_data();
    void manualButtonsChangeTheNextFrame();
    void manualSwitchBeforeAdoptionIsReplaced();
    void reportedStatesNeverChangeWantedOnes();
    void sixthSilentTickForgetsWhatWasReported();
    void reconnectAfterALostDeviceKeepsWantedStates();
    void closingAdoptsAgainAndKeepsWhatWasReported();
    void failedOpenStaysClosedAndNamesTheDevice();
    void openFixesPortAndAddress();
    void nothingIsReportedBeforeTheFirstReply();
    void everyWantedChangeIsAnnouncedWithItsCause();
    void settingTheStateARouteHasAnnouncesNothing();
    void adoptionAnnouncesOnlyTheRoutesItChanges();
    void boardAnsweringIsAnnouncedOncePerChange();
    void opensANamedDevice();
    void aWantedChangeGoesOutWithoutWaitingForTheTick_data();
    void aWantedChangeGoesOutWithoutWaitingForTheTick();
    void noFrameGoesOutWhileAReplyIsDue_data();
    void noFrameGoesOutWhileAReplyIsDue();
    void aTickWhileAReplyIsDueKeepsTheCadence();
    void nothingIsDrivenEarlyWhileAdopting();
    void aDeviceThatOpensLateStartsThePoll();

private:
    void openAndAdopt(quint8 high, quint8 low);
    // What the event loop does once the present handler returns.
    void finishPass() const { QCoreApplication::sendPostedEvents(m_controller); }
    // A tick whose frame the board leaves unanswered until its time passes.
    void silentTick() const
    {
        // The tick sends a frame, and replyTimeUp() then treats its reply as lost, freeing the
        // line for the next tick.
        m_controller->pollTick();
        m_controller->channel()->replyTimeUp();
    }
    QByteArray lastFrame() const;

    // Handed to the controller in init(). cleanup() deletes only the controller and then drops
    // this pointer.
    FakeSerialPort *m_port = nullptr;
    RouteController *m_controller = nullptr;
};

void TestRouteController::init()
{
    m_port = new FakeSerialPort;
    m_controller = new RouteController(m_port);
}

void TestRouteController::cleanup()
{
    delete m_controller;
    m_controller = nullptr;
    m_port = nullptr;
}

QByteArray TestRouteController::lastFrame() const
{
    // Empty when nothing was written; otherwise the last frame as hex text.
    return m_port->written.isEmpty() ? QByteArray() : testing::hex(m_port->written.back());
}

void TestRouteController::openAndAdopt(quint8 high, quint8 low)
{
    // Opens port 1 at address 1, sends the first query and feeds the reply, so the controller has
    // adopted before the test goes on.
    QVERIFY(m_controller->open(1, 1));
    m_controller->pollTick();
    m_port->feed(reply(high, low));
    QVERIFY(!m_controller->isAdopting());
}

void TestRouteController::openingAtAnAddressPollsWithQueries()
{
    // The controller is adopting even before any open.
    QVERIFY(m_controller->isAdopting());
    QVERIFY(m_controller->open(3, 16));
    // The port number is turned into a device name by relay::deviceForPort.
    QCOMPARE(m_port->openedDevice, relay::deviceForPort(3));
    QVERIFY(m_controller->isPolling());
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 10 10 00 00 00 00 75"));
}

void TestRouteController::adoptingRoutesOneAndNineGivesTheKnownFrame()
{
    QSignalSpy lamps(m_controller, &RouteController::reportedChanged);
    QVERIFY(m_controller->open(1, 1));
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 10 00 00 00 00 66"));
    m_port->feed(reply(0x01, 0x01));
    QVERIFY(!m_controller->isAdopting());
    QVERIFY(lamps.count() >= 1);
    // Only routes 1 and 9 are on, and they are on in both reported and wanted.
    for (int k = 0; k < 16; ++k) {
        const bool on = k == 0 || k == 8;
        QCOMPARE(m_controller->reported(k + 1), on ? RouteState::Energised : RouteState::Released);
        QCOMPARE(m_controller->wanted(k + 1), on ? RouteState::Energised : RouteState::Released);
    }
    const qsizetype sent = m_port->written.size();
    // The board stays silent, yet each tick still sends exactly one frame with the adopted states.
    for (int tick = 0; tick < 3; ++tick) {
        silentTick();
        QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 01 01 6B"));
    }
    QCOMPARE(m_port->written.size(), sent + 3);
}

void TestRouteController::waitingSendsOnlyQueriesWhateverIsWanted()
{
    QVERIFY(m_controller->open(1, 1));
    // While adopting, neither wanted changes nor a finished pass send anything. Eight ticks
    // therefore write exactly eight queries.
    m_controller->setAllRoutes(true);
    m_controller->setRoute(3, true);
    finishPass();
    for (int tick = 0; tick < 8; ++tick)
        silentTick();
    QCOMPARE(m_port->written.size(), 8);
    for (const QByteArray &frame : m_port->written)
        QCOMPARE(frame[2], char(relay::CommandCode::Query));
}

void TestRouteController::invalidReplyLeavesTheControllerWaiting()
{
    QVERIFY(m_controller->open(1, 1));
    m_controller->pollTick();
    QByteArray bad = reply(0xFF, 0xFF);
    // Flipping one bit of the last byte makes the reply invalid. The controller keeps adopting,
    // reports stay Unknown, and the next tick sends a query again.
    bad[7] ^= 1;
    m_port->feed(bad);
    QVERIFY(m_controller->isAdopting());
    QCOMPARE(m_controller->reported(1), RouteState::Unknown);
    m_controller->pollTick();
    QCOMPARE(m_port->written.back()[2], char(relay::CommandCode::Query));
}

void TestRouteController::manualButtonsChangeTheNextFrame_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("frame");
    // Adopted state: all released.
    QTest::newRow("in, route 5") << "in5" << QByteArray("55 01 13 00 00 00 10 79");
    QTest::newRow("in then out, route 5") << "in5 out5" << QByteArray("55 01 13 00 00 00 00 69");
    QTest::newRow("in, route 16") << "in16" << QByteArray("55 01 13 00 00 80 00 E9");
    QTest::newRow("in routes 1 and 3") << "in1 in3" << QByteArray("55 01 13 00 00 00 05 6E");
    QTest::newRow("all on") << "all-on" << QByteArray("55 01 13 00 00 FF FF 67");
    QTest::newRow("all on then out 9") << "all-on out9" << QByteArray("55 01 13 00 00 FE FF 66");
    QTest::newRow("all on then all off")
        << "all-on all-off" << QByteArray("55 01 13 00 00 00 00 69");
}

void TestRouteController::manualButtonsChangeTheNextFrame()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, frame);
    openAndAdopt(0x00, 0x00);
    // A press is "all-on", "all-off", or "in"/"out" followed by a route number; the prefix lengths
    // are 2 and 3.
    for (const QString &press : button.split(QLatin1Char(' '))) {
        if (press == QLatin1String("all-on"))
            m_controller->setAllRoutes(true);
        else if (press == QLatin1String("all-off"))
            m_controller->setAllRoutes(false);
        else if (press.startsWith(QLatin1String("in")))
            m_controller->setRoute(press.mid(2).toInt(), true);
        else
            m_controller->setRoute(press.mid(3).toInt(), false);
    }
    const qsizetype sent = m_port->written.size();
    // The buttons send nothing and paint nothing themselves.
    QCOMPARE(m_controller->reported(5), RouteState::Released);
    m_controller->pollTick();
    QCOMPARE(m_port->written.size(), sent + 1);
    QCOMPARE(lastFrame(), frame);
}

void TestRouteController::manualSwitchBeforeAdoptionIsReplaced()
{
    // A wish made while closed, or while adopting, is overwritten by the adopted reply. Here that
    // leaves only route 1 wanted and route 2 released.
    m_controller->setAllRoutes(true); // while the port is closed
    QCOMPARE(m_controller->wanted(2), RouteState::Energised);
    QVERIFY(m_controller->open(1, 1));
    m_controller->setRoute(2, true);
    m_controller->pollTick();
    m_port->feed(reply(0x00, 0x01));
    QCOMPARE(m_controller->wanted(1), RouteState::Energised);
    QCOMPARE(m_controller->wanted(2), RouteState::Released);
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 01 6A"));
}

void TestRouteController::reportedStatesNeverChangeWantedOnes()
{
    openAndAdopt(0x00, 0x01);
    m_controller->setRoute(1, false);
    m_controller->setRoute(2, true);
    // A reply that still shows the old states changes only reported. The next frame carries the
    // wanted route 2 alone.
    m_port->feed(reply(0x00, 0x01)); // the board has not switched yet
    QCOMPARE(m_controller->reported(1), RouteState::Energised);
    QCOMPARE(m_controller->reported(2), RouteState::Released);
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 02 6B"));
}

void TestRouteController::sixthSilentTickForgetsWhatWasReported()
{
    openAndAdopt(0x00, 0x01);
    QSignalSpy lamps(m_controller, &RouteController::reportedChanged);
    // Five silent ticks keep the reports and emit nothing. The sixth sets all sixteen routes to
    // Unknown with one reportedChanged, and the next reply restores them.
    for (int tick = 1; tick <= 5; ++tick) {
        silentTick();
        QCOMPARE(m_controller->reported(1), RouteState::Energised);
    }
    QCOMPARE(lamps.count(), 0);
    silentTick();
    for (int k = 0; k < 16; ++k)
        QCOMPARE(m_controller->reported(k + 1), RouteState::Unknown);
    QCOMPARE(lamps.count(), 1);
    // Silence never stops the sending.
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 01 6A"));
    m_port->feed(reply(0x00, 0x01));
    QCOMPARE(m_controller->reported(1), RouteState::Energised);
}

void TestRouteController::reconnectAfterALostDeviceKeepsWantedStates()
{
    openAndAdopt(0x00, 0x00);
    m_controller->setRoute(3, true);
    // After an unplug the channel is Lost, yet the controller still counts as open and polling.
    // Ticks while Lost write nothing.
    m_port->unplug();
    QCOMPARE(m_controller->channel()->state(), relay::SerialChannel::State::Lost);
    QVERIFY(m_controller->isOpen());
    QVERIFY(m_controller->isPolling());
    QVERIFY(m_controller->isOpen());
    const qsizetype sent = m_port->written.size();
    m_controller->pollTick();
    QCOMPARE(m_port->written.size(), sent);

    // Reconnecting does not adopt again. The wanted route 3 goes out, and a reply showing it
    // released changes only the reported state.
    m_controller->channel()->retryReconnect();
    QCOMPARE(m_controller->channel()->state(), relay::SerialChannel::State::Open);
    QVERIFY(!m_controller->isAdopting());
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 04 6D"));
    // The board came back with everything released: it is shown, not adopted.
    m_port->feed(reply(0x00, 0x00));
    QCOMPARE(m_controller->reported(3), RouteState::Released);
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 04 6D"));
}

void TestRouteController::closingAdoptsAgainAndKeepsWhatWasReported()
{
    openAndAdopt(0x00, 0x01);
    QSignalSpy state(m_controller, &RouteController::openChanged);
    // close() emits openChanged once, restarts adoption, stops the poll and closes the port, but
    // keeps the last reported states.
    m_controller->close();
    QCOMPARE(state.count(), 1);
    QVERIFY(m_controller->isAdopting());
    QVERIFY(!m_controller->isPolling());
    QVERIFY(!m_port->isOpen());
    QCOMPARE(m_controller->reported(1), RouteState::Energised);
    QCOMPARE(m_controller->reported(2), RouteState::Released);

    // After reopening, the first frame is a query, and the new reply replaces the wanted states.
    QVERIFY(m_controller->open(1, 1));
    m_controller->pollTick();
    QCOMPARE(m_port->written.back()[2], char(relay::CommandCode::Query));
    m_port->feed(reply(0x00, 0x02));
    QCOMPARE(m_controller->wanted(1), RouteState::Released);
    QCOMPARE(m_controller->wanted(2), RouteState::Energised);
}

void TestRouteController::failedOpenStaysClosedAndNamesTheDevice()
{
    // With failOpen set the open fails, the controller stays closed and not polling, and lastError
    // names the device.
    m_port->failOpen = true;
    QVERIFY(!m_controller->open(2, 1));
    QVERIFY(m_controller->lastError().contains(relay::deviceForPort(2)));
    QVERIFY(!m_controller->isOpen());
    QVERIFY(!m_controller->isPolling());
    QVERIFY(!m_controller->isOpen());
}

void TestRouteController::openFixesPortAndAddress()
{
    QVERIFY(!m_controller->isOpen());
    QVERIFY(m_controller->open(4, 7));
    QVERIFY(m_controller->isOpen());
    QCOMPARE(m_controller->address(), quint8(7));
    // A second open while open changes nothing.
    QVERIFY(m_controller->open(2, 9));
    QCOMPARE(m_port->openCount, 1);
    m_controller->pollTick();
    QCOMPARE(m_port->written.back()[1], char(7));
}

void TestRouteController::nothingIsReportedBeforeTheFirstReply()
{
    QVERIFY(!m_controller->isBoardAnswering());
    for (int k = 0; k < 16; ++k)
        QCOMPARE(m_controller->reported(k + 1), RouteState::Unknown);
}

namespace {

using Change = std::tuple<int, bool, SwitchCause, QString>;

// Turns each wantedChanged emission into a tuple of route, on, cause and text, in the signal's
// argument order.
QList<Change> changes(const QSignalSpy &spy)
{
    QList<Change> result;
    for (const QList<QVariant> &args : spy)
        result.append({args.at(0).toInt(), args.at(1).toBool(), args.at(2).value<SwitchCause>(),
                       args.at(3).toString()});
    return result;
}

} // namespace

void TestRouteController::everyWantedChangeIsAnnouncedWithItsCause()
{
    // The spy is created before the open, so adoption's sixteen changes come first in route order.
    // The repeated setRoute(3, true) adds nothing, which leaves four more.
    QSignalSpy wanted(m_controller, &RouteController::wantedChanged);
    openAndAdopt(0x00, 0x01);
    m_controller->setRoute(2, true, SwitchCause::Manual, QStringLiteral("window"));
    m_controller->setRoute(2, false, SwitchCause::Schedule, QStringLiteral("0203"));
    m_controller->setRoute(3, true, SwitchCause::Restore);
    m_controller->setRoute(3, true); // a manual switch by default
    m_controller->setRoute(4, true);
    const QList<Change> seen = changes(wanted);
    // Adoption from unknown changes every route.
    QCOMPARE(seen.size(), 16 + 4);
    QCOMPARE(seen.first(), Change(1, true, SwitchCause::Adopt, QString()));
    QCOMPARE(seen.at(1), Change(2, false, SwitchCause::Adopt, QString()));
    QCOMPARE(seen.mid(16), QList<Change>({{2, true, SwitchCause::Manual, QStringLiteral("window")},
                                          {2, false, SwitchCause::Schedule, QStringLiteral("0203")},
                                          {3, true, SwitchCause::Restore, QString()},
                                          {4, true, SwitchCause::Manual, QString()}}));
}

void TestRouteController::settingTheStateARouteHasAnnouncesNothing()
{
    openAndAdopt(0xFF, 0x00);
    QSignalSpy wanted(m_controller, &RouteController::wantedChanged);
    // Setting a route to the state it already has, or naming route 0 or 17, emits nothing.
    m_controller->setRoute(1, false);
    m_controller->setRoute(9, true);
    m_controller->setRoute(0, true);  // no such route
    m_controller->setRoute(17, true); // no such route
    QCOMPARE(wanted.count(), 0);
    // setAllRoutes announces only the routes it changes: the eight released ones the first time
    // and none the second.
    m_controller->setAllRoutes(true);
    QCOMPARE(wanted.count(), 8); // only routes 1 to 8 were released
    m_controller->setAllRoutes(true);
    QCOMPARE(wanted.count(), 8);
}

void TestRouteController::adoptionAnnouncesOnlyTheRoutesItChanges()
{
    // Everything is already wanted released, so adopting routes 1 and 3 announces only those two.
    // adopted fires once, and later replies change only reported states.
    m_controller->setAllRoutes(false); // while closed: wanted, then adoption replaces it
    QSignalSpy wanted(m_controller, &RouteController::wantedChanged);
    QSignalSpy adopted(m_controller, &RouteController::adopted);
    openAndAdopt(0x00, 0x05);
    QCOMPARE(adopted.count(), 1);
    QCOMPARE(changes(wanted), QList<Change>({{1, true, SwitchCause::Adopt, QString()},
                                             {3, true, SwitchCause::Adopt, QString()}}));
    // Later replies are only reported.
    m_port->feed(reply(0xFF, 0xFF));
    QCOMPARE(adopted.count(), 1);
    QCOMPARE(wanted.count(), 2);
    QCOMPARE(m_controller->reported(16), RouteState::Energised);
    QCOMPARE(m_controller->wanted(16), RouteState::Released);
}

void TestRouteController::boardAnsweringIsAnnouncedOncePerChange()
{
    QSignalSpy answering(m_controller, &RouteController::boardAnsweringChanged);
    QSignalSpy reported(m_controller, &RouteController::reportedChanged);
    openAndAdopt(0x00, 0x01);
    // A second identical reply changes nothing, so answering and reportedChanged have each fired
    // only once.
    m_port->feed(reply(0x00, 0x01));
    QVERIFY(m_controller->isBoardAnswering());
    QCOMPARE(answering.count(), 1);
    QCOMPARE(reported.count(), 1); // the same report twice is one change
    // Eight ticks with no reply and no replyTimeUp pass the silence limit. Answering drops to
    // false, and the forgotten reports are a second reportedChanged.
    for (int tick = 0; tick < 8; ++tick)
        m_controller->pollTick();
    QVERIFY(!m_controller->isBoardAnswering());
    QCOMPARE(answering.count(), 2);
    QCOMPARE(answering.last().first().toBool(), false);
    QCOMPARE(reported.count(), 2);
}

void TestRouteController::opensANamedDevice()
{
    QSignalSpy open(m_controller, &RouteController::openChanged);
    // A device can also be opened by name, and the given address appears in the frames.
    QVERIFY(m_controller->open(QStringLiteral("/dev/ttyUSB7"), 5));
    QCOMPARE(m_port->openedDevice, QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(m_controller->linkState(), relay::SerialChannel::State::Open);
    QCOMPARE(open.count(), 1);
    m_controller->pollTick();
    QCOMPARE(m_port->written.back()[1], char(5));
    m_controller->close();
    QCOMPARE(m_controller->linkState(), relay::SerialChannel::State::Closed);
    QVERIFY(m_controller->isAdopting());
}

void TestRouteController::aWantedChangeGoesOutWithoutWaitingForTheTick_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("frame");
    // Setting all sixteen routes gives sixteen wanted changes but only one frame.
    QTest::newRow("one route") << "in5" << QByteArray("55 01 13 00 00 00 10 79");
    QTest::newRow("all on: sixteen changes, one frame")
        << "all-on" << QByteArray("55 01 13 00 00 FF FF 67");
    QTest::newRow("on and off again in one pass")
        << "in5 out5" << QByteArray("55 01 13 00 00 00 00 69");
}

void TestRouteController::aWantedChangeGoesOutWithoutWaitingForTheTick()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, frame);
    openAndAdopt(0x00, 0x00);
    // Sends the frame of the adopted states, and the reply frees the line for the change under
    // test.
    finishPass(); // the adopted states, sent at once
    m_port->feed(reply(0x00, 0x00));
    const qsizetype sent = m_port->written.size();
    for (const QString &press : change.split(QLatin1Char(' '))) {
        if (press == QLatin1String("all-on"))
            m_controller->setAllRoutes(true);
        else if (press.startsWith(QLatin1String("in")))
            m_controller->setRoute(press.mid(2).toInt(), true);
        else
            m_controller->setRoute(press.mid(3).toInt(), false);
    }
    // Not inside the switch itself: the other changes of this pass join it.
    QCOMPARE(m_port->written.size(), sent);
    finishPass();
    QCOMPARE(m_port->written.size(), sent + 1);
    QCOMPARE(lastFrame(), frame);
}

void TestRouteController::noFrameGoesOutWhileAReplyIsDue_data()
{
    QTest::addColumn<bool>("boardAnswers");
    QTest::newRow("until the reply arrives") << true;
    QTest::newRow("until the reply's time passes") << false;
}

void TestRouteController::noFrameGoesOutWhileAReplyIsDue()
{
    QFETCH(bool, boardAnswers);
    openAndAdopt(0x00, 0x00);
    // This tick leaves a reply due, which blocks further frames.
    m_controller->pollTick();
    QVERIFY(m_controller->channel()->isReplyDue());
    const qsizetype sent = m_port->written.size();

    // Two changes in two passes and another tick all send nothing; the frame waits instead.
    m_controller->setRoute(2, true);
    finishPass();
    m_controller->setRoute(3, true);
    finishPass();
    m_controller->pollTick();
    QCOMPARE(m_port->written.size(), sent);
    QVERIFY(m_controller->isFrameWaiting());

    // Either way the line is freed. The waiting frame goes out at once with routes 2 and 3, and
    // its reply is due in turn.
    if (boardAnswers)
        m_port->feed(reply(0x00, 0x00));
    else
        m_controller->channel()->replyTimeUp();
    // One frame with every change, right after the line is free.
    QCOMPARE(m_port->written.size(), sent + 1);
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 06 6F"));
    QVERIFY(!m_controller->isFrameWaiting());
    QVERIFY(m_controller->channel()->isReplyDue());
}

void TestRouteController::aTickWhileAReplyIsDueKeepsTheCadence()
{
    openAndAdopt(0x00, 0x01);
    m_controller->pollTick();
    m_controller->pollTick(); // the first frame's reply is still due
    QVERIFY(m_controller->isPolling());
    // The poll timer is the controller's direct child QTimer, and its interval is still
    // kPollInterval.
    QCOMPARE(m_controller->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly)
                 ->intervalAsDuration(),
             RouteController::kPollInterval);
    // The liveness countdown counts ticks, not frames.
    QCOMPARE(m_controller->channel()->livenessCountdown(), 3);
}

void TestRouteController::nothingIsDrivenEarlyWhileAdopting()
{
    QVERIFY(m_controller->open(1, 1));
    // While adopting, even a finished pass with every route wanted writes nothing.
    m_controller->setAllRoutes(true);
    finishPass();
    QVERIFY(m_port->written.isEmpty());
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 10 00 00 00 00 66"));
    // Reply 0x03 adopts routes 1 and 2 in place of the all-on wish. The finished pass then sends
    // them as the second frame.
    m_port->feed(reply(0x00, 0x03));
    finishPass();
    QCOMPARE(m_port->written.size(), 2);
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 03 6C"));
}

void TestRouteController::aDeviceThatOpensLateStartsThePoll()
{
    QSignalSpy open(m_controller, &RouteController::openChanged);
    // keepTrying lets a failed open be retried later by retryReconnect.
    m_controller->channel()->setKeepTrying(true);
    m_port->failOpen = true;
    QVERIFY(!m_controller->open(QStringLiteral("/dev/ttyUSB0"), 1));
    QVERIFY(!m_controller->isPolling());
    m_port->failOpen = false;
    // Once the retry opens the device, the controller is open and polling with a single
    // openChanged, and its first tick sends a query.
    m_controller->channel()->retryReconnect();
    QVERIFY(m_controller->isOpen());
    QVERIFY(m_controller->isPolling());
    QCOMPARE(open.count(), 1);
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 10 00 00 00 00 66"));
}

QTEST_GUILESS_MAIN(TestRouteController)
#include "tst_route_controller.moc"
