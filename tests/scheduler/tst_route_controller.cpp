#include "fake_serial_port.h"
#include "frame_builders.h"
#include "port_mapping.h"
#include "route_controller.h"
#include "serial_channel.h"

#include <QSignalSpy>
#include <QTest>

using zerlin::Lamp;
using zerlin::RouteController;

namespace {

// A valid status reply reporting the two relay bitmaps (byte 5: routes 9 to
// 16, byte 6: routes 1 to 8).
QByteArray reply(quint8 high, quint8 low)
{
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
    void sixthSilentTickGreysTheLamps();
    void reconnectAfterALostDeviceKeepsWantedStates();
    void closingWaitsAgainAndKeepsTheLamps();
    void failedOpenStaysClosedAndNamesTheDevice();
    void captionAndPortChoiceFollowThePort();
    void lampColoursAreTheBoardColours();

private:
    void openAndAdopt(quint8 high, quint8 low);
    QByteArray lastFrame() const;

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
    return m_port->written.isEmpty() ? QByteArray() : testing::hex(m_port->written.back());
}

void TestRouteController::openAndAdopt(quint8 high, quint8 low)
{
    QVERIFY(m_controller->openPort(1, 1));
    m_controller->pollTick();
    m_port->feed(reply(high, low));
    QVERIFY(!m_controller->bNeedSync());
}

void TestRouteController::openingAtAnAddressPollsWithQueries()
{
    QVERIFY(m_controller->bNeedSync());
    QVERIFY(m_controller->openPort(3, 16));
    QCOMPARE(m_port->openedDevice, relay::deviceForPort(3));
    QVERIFY(m_controller->isPolling());
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 10 10 00 00 00 00 75"));
}

void TestRouteController::adoptingRoutesOneAndNineGivesTheKnownFrame()
{
    QSignalSpy lamps(m_controller, &RouteController::lampsChanged);
    QVERIFY(m_controller->openPort(1, 1));
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 10 00 00 00 00 66"));
    m_port->feed(reply(0x01, 0x01));
    QVERIFY(!m_controller->bNeedSync());
    QVERIFY(lamps.count() >= 1);
    for (int k = 0; k < 16; ++k) {
        const bool on = k == 0 || k == 8;
        QCOMPARE(m_controller->lamp(k), on ? Lamp::Green : Lamp::Red);
        QCOMPARE(m_controller->bytRouteState(k + 1), on ? zerlin::ROUTE_ON : zerlin::ROUTE_OFF);
    }
    for (int tick = 0; tick < 3; ++tick) {
        m_controller->pollTick();
        QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 01 01 6B"));
    }
}

void TestRouteController::waitingSendsOnlyQueriesWhateverIsWanted()
{
    QVERIFY(m_controller->openPort(1, 1));
    m_controller->CmdOpenAll();
    m_controller->CmdIn(3);
    for (int tick = 0; tick < 8; ++tick)
        m_controller->pollTick();
    QCOMPARE(m_port->written.size(), 8);
    for (const QByteArray &frame : m_port->written)
        QCOMPARE(frame[2], char(relay::CommandCode::Query));
}

void TestRouteController::invalidReplyLeavesTheControllerWaiting()
{
    QVERIFY(m_controller->openPort(1, 1));
    m_controller->pollTick();
    QByteArray bad = reply(0xFF, 0xFF);
    bad[7] ^= 1;
    m_port->feed(bad);
    QVERIFY(m_controller->bNeedSync());
    QCOMPARE(m_controller->lamp(0), Lamp::Grey);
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
    for (const QString &press : button.split(QLatin1Char(' '))) {
        if (press == QLatin1String("all-on"))
            m_controller->CmdOpenAll();
        else if (press == QLatin1String("all-off"))
            m_controller->CmdCloseAll();
        else if (press.startsWith(QLatin1String("in")))
            m_controller->CmdIn(press.mid(2).toInt());
        else
            m_controller->CmdOut(press.mid(3).toInt());
    }
    const qsizetype sent = m_port->written.size();
    // The buttons send nothing and paint nothing themselves.
    QCOMPARE(m_controller->lamp(4), Lamp::Red);
    m_controller->pollTick();
    QCOMPARE(m_port->written.size(), sent + 1);
    QCOMPARE(lastFrame(), frame);
}

void TestRouteController::manualSwitchBeforeAdoptionIsReplaced()
{
    m_controller->CmdOpenAll(); // while the port is closed
    QCOMPARE(m_controller->bytRouteState(2), zerlin::ROUTE_ON);
    QVERIFY(m_controller->openPort(1, 1));
    m_controller->CmdIn(2);
    m_controller->pollTick();
    m_port->feed(reply(0x00, 0x01));
    QCOMPARE(m_controller->bytRouteState(1), zerlin::ROUTE_ON);
    QCOMPARE(m_controller->bytRouteState(2), zerlin::ROUTE_OFF);
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 01 6A"));
}

void TestRouteController::reportedStatesNeverChangeWantedOnes()
{
    openAndAdopt(0x00, 0x01);
    m_controller->CmdOut(1);
    m_controller->CmdIn(2);
    m_port->feed(reply(0x00, 0x01)); // the board has not switched yet
    QCOMPARE(m_controller->lamp(0), Lamp::Green);
    QCOMPARE(m_controller->lamp(1), Lamp::Red);
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 02 6B"));
}

void TestRouteController::sixthSilentTickGreysTheLamps()
{
    openAndAdopt(0x00, 0x01);
    QSignalSpy lamps(m_controller, &RouteController::lampsChanged);
    for (int tick = 1; tick <= 5; ++tick) {
        m_controller->pollTick();
        QCOMPARE(m_controller->lamp(0), Lamp::Green);
    }
    QCOMPARE(lamps.count(), 0);
    m_controller->pollTick();
    for (int k = 0; k < 16; ++k)
        QCOMPARE(m_controller->lamp(k), Lamp::Grey);
    QCOMPARE(lamps.count(), 1);
    // Silence never stops the sending.
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 01 6A"));
    m_port->feed(reply(0x00, 0x01));
    QCOMPARE(m_controller->lamp(0), Lamp::Green);
}

void TestRouteController::reconnectAfterALostDeviceKeepsWantedStates()
{
    openAndAdopt(0x00, 0x00);
    m_controller->CmdIn(3);
    m_port->unplug();
    QCOMPARE(m_controller->channel()->state(), relay::SerialChannel::State::Lost);
    QVERIFY(m_controller->PortOpen());
    QVERIFY(m_controller->isPolling());
    QCOMPARE(m_controller->openCaption(), QStringLiteral("关闭"));
    const qsizetype sent = m_port->written.size();
    m_controller->pollTick();
    QCOMPARE(m_port->written.size(), sent);

    m_controller->channel()->retryReconnect();
    QCOMPARE(m_controller->channel()->state(), relay::SerialChannel::State::Open);
    QVERIFY(!m_controller->bNeedSync());
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 04 6D"));
    // The board came back with everything released: it is shown, not adopted.
    m_port->feed(reply(0x00, 0x00));
    QCOMPARE(m_controller->lamp(2), Lamp::Red);
    m_controller->pollTick();
    QCOMPARE(lastFrame(), QByteArray("55 01 13 00 00 00 04 6D"));
}

void TestRouteController::closingWaitsAgainAndKeepsTheLamps()
{
    openAndAdopt(0x00, 0x01);
    QSignalSpy state(m_controller, &RouteController::portStateChanged);
    QCOMPARE(m_controller->CmdOpen(1, 1), RouteController::OpenResult::Closed);
    QCOMPARE(state.count(), 1);
    QVERIFY(m_controller->bNeedSync());
    QVERIFY(!m_controller->isPolling());
    QVERIFY(!m_port->isOpen());
    QCOMPARE(m_controller->lamp(0), Lamp::Green);
    QCOMPARE(m_controller->lamp(1), Lamp::Red);

    QCOMPARE(m_controller->CmdOpen(1, 1), RouteController::OpenResult::Opened);
    m_controller->pollTick();
    QCOMPARE(m_port->written.back()[2], char(relay::CommandCode::Query));
    m_port->feed(reply(0x00, 0x02));
    QCOMPARE(m_controller->bytRouteState(1), zerlin::ROUTE_OFF);
    QCOMPARE(m_controller->bytRouteState(2), zerlin::ROUTE_ON);
}

void TestRouteController::failedOpenStaysClosedAndNamesTheDevice()
{
    m_port->failOpen = true;
    QCOMPARE(m_controller->CmdOpen(2, 1), RouteController::OpenResult::OpenFailed);
    QVERIFY(m_controller->lastError().contains(relay::deviceForPort(2)));
    QVERIFY(!m_controller->PortOpen());
    QVERIFY(!m_controller->isPolling());
    QCOMPARE(m_controller->openCaption(), QStringLiteral("打开"));
    QVERIFY(m_controller->portChoiceEnabled());
}

void TestRouteController::captionAndPortChoiceFollowThePort()
{
    QCOMPARE(m_controller->openCaption(), QStringLiteral("打开"));
    QCOMPARE(m_controller->CmdOpen(4, 7), RouteController::OpenResult::Opened);
    QCOMPARE(m_controller->openCaption(), QStringLiteral("关闭"));
    QVERIFY(!m_controller->portChoiceEnabled());
    QCOMPARE(m_controller->bytAddr(), quint8(7));
    // A second open while open changes nothing.
    QVERIFY(m_controller->openPort(2, 9));
    QCOMPARE(m_port->openCount, 1);
    m_controller->pollTick();
    QCOMPARE(m_port->written.back()[1], char(7));
}

void TestRouteController::lampColoursAreTheBoardColours()
{
    QCOMPARE(zerlin::lampRgb(Lamp::Green), 0xFF00FF00u);
    QCOMPARE(zerlin::lampRgb(Lamp::Red), 0xFFFF0000u);
    QCOMPARE(zerlin::lampRgb(Lamp::Grey), 0xFFC0C0C0u);
    for (int k = 0; k < 16; ++k)
        QCOMPARE(m_controller->lamp(k), Lamp::Grey);
}

QTEST_GUILESS_MAIN(TestRouteController)
#include "tst_route_controller.moc"
