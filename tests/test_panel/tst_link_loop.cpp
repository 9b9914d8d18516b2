/*
 * Drives panel::LinkLoop against a FakeSerialPort, calling tick() by hand instead of waiting for
 * the poll timer. It checks the frames written, the eight indicator states and the loop's signals.
 * init() builds a fresh port and loop for every test and puts the loop in its closed state.
 * cleanup() deletes only the loop and forgets the port pointer. Replies reach the loop through
 * port->feed as arriving data, and frames are compared as hex text through testing::hex. Most
 * tests open at address 1 first, so the expected frames begin 55 01.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "link_loop.h"
#include "port_mapping.h"
#include "serial_channel.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using panel::IndicatorState;
using panel::LinkLoop;

Q_DECLARE_METATYPE(IndicatorState)

namespace {

using States = QList<IndicatorState>;

// A valid reply carrying the given input bitmap (byte 4) and the bitmap of
// outputs 1 to 8 (byte 6).
QByteArray replyWith(quint8 inputs, quint8 outputs)
{
    // testing::reply takes the outputs first, so this wrapper swaps the order to read
    // inputs-then-outputs like the test rows.
    return testing::reply(outputs, inputs);
}

QByteArray lastHex(const FakeSerialPort *port)
{
    // Returns an empty array when nothing was written, so the comparison reports a mismatch
    // instead of calling last() on an empty list.
    return port->written.isEmpty() ? QByteArray() : testing::hex(port->written.last());
}

// These one-letter aliases keep the eight-state expectations short enough to read in one row.
constexpr auto E = IndicatorState::Energised;
constexpr auto C = IndicatorState::Connected;
constexpr auto R = IndicatorState::Released;
constexpr auto U = IndicatorState::Unknown;
constexpr auto P = IndicatorState::PortClosed;

} // namespace

class TestLinkLoop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void framesAreTheKnownBytes_data();
    void framesAreTheKnownBytes();
    void newAddressGoesOutWithTheNextFrame();
    void twoCommandsInOneTickSendOnlyTheSecond();
    void queuedCommandTakesThePlaceOfThatTicksQuery();
    void replyPaintsOutputsAndInputs_data();
    void replyPaintsOutputsAndInputs();
    void everyValidReplyRepaintsAllEight();
    void invalidReplyChangesNoIndicator_data();
    void invalidReplyChangesNoIndicator();
    void otherNotificationsPaintNothing();
    void ticksOneToFivePaintNothingAndTickSixPaintsYellow();
    void firstTickAfterFirstOpeningPaintsUnknown();
    void outputToggleFollowsTheIndicator_data();
    void outputToggleFollowsTheIndicator();
    void secondClickBeforeTheReplyQueuesTheSameCommand();
    void allOnAndAllOffQueueSetAll_data();
    void allOnAndAllOffQueueSetAll();
    void openingPaintsUnknownAndStartsTheTick();
    void closingPaintsClosedAndStopsTheTick();
    void failedOpenStaysClosedAndSaysWhy_data();
    void failedOpenStaysClosedAndSaysWhy();
    void clickIsIgnoredWhenCaptionAndPortDisagree();
    void commandQueuedJustBeforeClosingGoesOutAfterReopening();
    void lostDeviceKeepsThePanelOpenAndPaintsUnknown();
    void openingADeviceAtAnAddressPollsThere();
    void setOutputQueuesOnOrOff_data();
    void setOutputQueuesOnOrOff();
    void answeringIsAnnouncedOncePerChange();

private:
    States states() const;
    void openAtAddressOne();

    FakeSerialPort *port = nullptr;
    LinkLoop *loop = nullptr;
};

void TestLinkLoop::init()
{
    port = new FakeSerialPort;
    loop = new LinkLoop(port);
    // The tests treat the result as closed: all indicators port-closed and the timer stopped, as
    // openingPaintsUnknownAndStartsTheTick checks first.
    loop->enterClosedState();
}

void TestLinkLoop::cleanup()
{
    delete loop;
    loop = nullptr;
    port = nullptr;
}

States TestLinkLoop::states() const
{
    States result;
    // Indicators are numbered from 1 to kIndicatorCount, so list index i - 1 holds indicator i.
    for (int i = 1; i <= panel::kIndicatorCount; ++i)
        result.append(loop->indicators().state(i));
    return result;
}

void TestLinkLoop::openAtAddressOne()
{
    loop->openOrClose(1);
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Open);
}

void TestLinkLoop::framesAreTheKnownBytes_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("data2");
    QTest::addColumn<QByteArray>("expected");

    // Each expected frame is 0x55, the address, a command byte (0x10 query, 0x11 off, 0x12 on,
    // 0x13 set all), four data bytes, then the low byte of the sum of the first seven. For address
    // 255 that sum is 0x55 + 0xFF + 0x10 = 0x164, giving 64.
    QTest::newRow("idle poll, address 1")
        << 1 << false << 0 << 0 << QByteArray("55 01 10 00 00 00 00 66");
    QTest::newRow("idle poll, address 255")
        << 255 << false << 0 << 0 << QByteArray("55 FF 10 00 00 00 00 64");
    QTest::newRow("idle poll, address 0")
        << 0 << false << 0 << 0 << QByteArray("55 00 10 00 00 00 00 65");
    // The data2 argument lands in byte 6, so output 2 on sums to 0x55 + 0x01 + 0x12 + 0x02 = 0x6A.
    QTest::newRow("output 2 on") << 1 << true << int(relay::CommandCode::OutputOn) << 2
                                 << QByteArray("55 01 12 00 00 00 02 6A");
    QTest::newRow("output 2 off") << 1 << true << int(relay::CommandCode::OutputOff) << 2
                                  << QByteArray("55 01 11 00 00 00 02 69");
}

void TestLinkLoop::framesAreTheKnownBytes()
{
    QFETCH(int, address);
    QFETCH(bool, queued);
    QFETCH(int, command);
    QFETCH(int, data2);
    QFETCH(QByteArray, expected);

    loop->setAddress(static_cast<quint8>(address));
    loop->openOrClose(1);
    // queue only stores the command. The single tick then sends it in place of the query, which is
    // why exactly one frame is expected either way.
    if (queued)
        loop->queue(relay::CommandCode(command), 0, static_cast<quint8>(data2));
    loop->tick();
    QCOMPARE(port->written.size(), 1);
    QCOMPARE(lastHex(port), expected);
}

void TestLinkLoop::newAddressGoesOutWithTheNextFrame()
{
    openAtAddressOne();
    loop->tick();
    // The address is read when each frame is built, not when the port is opened, so a change
    // between ticks shows up in the very next frame (0x55 + 0x07 + 0x10 = 0x6C).
    loop->setAddress(7);
    loop->tick();
    QCOMPARE(lastHex(port), QByteArray("55 07 10 00 00 00 00 6C"));
}

void TestLinkLoop::twoCommandsInOneTickSendOnlyTheSecond()
{
    openAtAddressOne();
    // A second command queued before a tick replaces the first rather than joining it, so the
    // all-on frame never goes out.
    loop->setAllOutputs(true);
    loop->setAllOutputs(false);
    loop->tick();
    QCOMPARE(port->written.size(), 1);
    QCOMPARE(lastHex(port), QByteArray("55 01 13 00 00 00 00 69"));
}

void TestLinkLoop::queuedCommandTakesThePlaceOfThatTicksQuery()
{
    openAtAddressOne();
    loop->tick();
    loop->queue(relay::CommandCode::OutputOn, 0, 2);
    QVERIFY(loop->hasPending());
    // The queued command takes this tick's slot and clears the pending command, so the following
    // tick goes back to an ordinary query.
    loop->tick();
    QVERIFY(!loop->hasPending());
    loop->tick();
    QCOMPARE(port->written.size(), 3);
    QCOMPARE(testing::hex(port->written[0]), QByteArray("55 01 10 00 00 00 00 66"));
    QCOMPARE(testing::hex(port->written[1]), QByteArray("55 01 12 00 00 00 02 6A"));
    QCOMPARE(testing::hex(port->written[2]), QByteArray("55 01 10 00 00 00 00 66"));
}

void TestLinkLoop::replyPaintsOutputsAndInputs_data()
{
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<States>("expected");

    // For outputs, bit 0 maps to indicator 1; for inputs, bit 0 maps to indicator 5. 0x05 sets
    // bits 0 and 2, so outputs 1 and 3 are energised. 0x08 sets bit 3, so input 4 (indicator 8) is
    // connected. Every cleared bit reads as released.
    QTest::newRow("outputs 1 and 3, input 4") << 0x08 << 0x05 << States{E, R, E, R, R, R, R, C};
    // Only the low four bits of each bitmap are shown, so 0xF0 leaves all eight released.
    QTest::newRow("upper bits only") << 0xF0 << 0xF0 << States{R, R, R, R, R, R, R, R};
    QTest::newRow("all on") << 0x0F << 0x0F << States{E, E, E, E, C, C, C, C};
    QTest::newRow("output 4, inputs 1 and 2") << 0x03 << 0x08 << States{R, R, R, E, C, C, R, R};
}

void TestLinkLoop::replyPaintsOutputsAndInputs()
{
    QFETCH(int, inputs);
    QFETCH(int, outputs);
    QFETCH(States, expected);

    openAtAddressOne();
    port->feed(replyWith(static_cast<quint8>(inputs), static_cast<quint8>(outputs)));
    QCOMPARE(states(), expected);
    QVERIFY(loop->isBoardAnswering());
    // A valid reply marks the board answering and resets the liveness countdown to 5 ticks.
    QCOMPARE(loop->channel().livenessCountdown(), 5);
}

void TestLinkLoop::everyValidReplyRepaintsAllEight()
{
    openAtAddressOne();
    port->feed(replyWith(0x08, 0x05));
    // The spy is made after the first reply, so a count of 8 means the identical second reply
    // repainted every indicator even though nothing changed.
    QSignalSpy changed(&loop->indicators(), &panel::Indicators::changed);
    port->feed(replyWith(0x08, 0x05));
    QCOMPARE(changed.size(), 8);
}

void TestLinkLoop::invalidReplyChangesNoIndicator_data()
{
    // In the valid frame the last byte is 0x22 + 0x0F + 0x0F = 0x40. The lead-byte row keeps a
    // correct sum for its own bytes (0x23 + 0x0F + 0x0F = 0x41), so only its lead byte is wrong.
    QTest::addColumn<QByteArray>("reply");
    // 22 00 00 00 0F 00 0F 40 would be valid (all on).
    QTest::newRow("lead byte not 0x22") << QByteArray("23 00 00 00 0F 00 0F 41");
    QTest::newRow("wrong checksum") << QByteArray("22 00 00 00 0F 00 0F 41");
}

void TestLinkLoop::invalidReplyChangesNoIndicator()
{
    QFETCH(QByteArray, reply);

    openAtAddressOne();
    port->feed(replyWith(0x08, 0x05));
    // Two ticks take the countdown from 5 to 3. The invalid reply must leave it at 3 rather than
    // resetting it to 5.
    loop->tick();
    loop->tick();
    const States before = states();
    QSignalSpy changed(&loop->indicators(), &panel::Indicators::changed);
    port->feed(testing::bytes(reply));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(states(), before);
    QCOMPARE(loop->channel().livenessCountdown(), 3);
}

void TestLinkLoop::otherNotificationsPaintNothing()
{
    openAtAddressOne();
    // The bytes are placed in the fake's buffer without being announced, and then only an error is
    // raised. All eight bytes remaining unread shows the loop does not read on an error
    // notification.
    port->input = replyWith(0x0F, 0x0F);
    QSignalSpy changed(&loop->indicators(), &panel::Indicators::changed);
    port->fail(QStringLiteral("/dev/ttyS0: Framing error"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(port->input.size(), 8);
}

void TestLinkLoop::ticksOneToFivePaintNothingAndTickSixPaintsYellow()
{
    openAtAddressOne();
    port->feed(replyWith(0x08, 0x05));
    const States painted = states();
    QSignalSpy changed(&loop->indicators(), &panel::Indicators::changed);
    // Starting from 5 after the reply, five ticks pass without any repaint. The sixth paints all
    // eight unknown and clears the answering flag.
    for (int tick = 1; tick <= 5; ++tick) {
        loop->tick();
        QVERIFY2(changed.isEmpty(), qPrintable(QStringLiteral("tick %1 painted").arg(tick)));
    }
    QCOMPARE(states(), painted);
    loop->tick();
    QCOMPARE(changed.size(), 8);
    QCOMPARE(states(), States(8, U));
    QVERIFY(!loop->isBoardAnswering());
    // Silence never stops the polling, and the unknown state is painted
    // again on every tick until a reply comes.
    loop->tick();
    // Seven ticks, seven frames: a query still goes out on every tick while the board is silent.
    QCOMPARE(changed.size(), 16);
    QCOMPARE(port->written.size(), 7);

    // Inputs 0x00 now show released, so the recovering reply repaints inputs as well as outputs
    // and resets the countdown.
    port->feed(replyWith(0x00, 0x0F));
    QCOMPARE(states(), (States{E, E, E, E, R, R, R, R}));
    QCOMPARE(loop->channel().livenessCountdown(), 5);
}

void TestLinkLoop::firstTickAfterFirstOpeningPaintsUnknown()
{
    openAtAddressOne();
    QSignalSpy changed(&loop->indicators(), &panel::Indicators::changed);
    // Right after opening there has been no reply, so the very first tick already paints unknown
    // while still sending its query.
    loop->tick();
    QCOMPARE(changed.size(), 8);
    QCOMPARE(states(), States(8, U));
    QCOMPARE(port->written.size(), 1);
}

void TestLinkLoop::outputToggleFollowsTheIndicator_data()
{
    QTest::addColumn<int>("indicator");
    QTest::addColumn<IndicatorState>("state");
    QTest::addColumn<bool>("queues");
    QTest::addColumn<int>("command");

    // Only indicators 1 to 4 are outputs. A green one queues off and a red one queues on, the
    // opposite of what it shows.
    QTest::newRow("green output 3 is switched off")
        << 3 << E << true << int(relay::CommandCode::OutputOff);
    QTest::newRow("red output 2 is switched on")
        << 2 << R << true << int(relay::CommandCode::OutputOn);
    QTest::newRow("green output 1 is switched off")
        << 1 << E << true << int(relay::CommandCode::OutputOff);
    QTest::newRow("red output 4 is switched on")
        << 4 << R << true << int(relay::CommandCode::OutputOn);
    // Yellow and port-closed outputs queue nothing, nor do inputs 5 to 8 or numbers outside 1 to
    // 8.
    QTest::newRow("yellow output does nothing") << 1 << U << false << 0;
    QTest::newRow("closed output does nothing") << 2 << P << false << 0;
    QTest::newRow("green input does nothing") << 6 << C << false << 0;
    QTest::newRow("red input does nothing") << 6 << R << false << 0;
    QTest::newRow("input 8 does nothing") << 8 << R << false << 0;
    QTest::newRow("indicator 0 does nothing") << 0 << R << false << 0;
    QTest::newRow("indicator 9 does nothing") << 9 << R << false << 0;
}

void TestLinkLoop::outputToggleFollowsTheIndicator()
{
    QFETCH(int, indicator);
    QFETCH(IndicatorState, state);
    QFETCH(bool, queues);
    QFETCH(int, command);

    openAtAddressOne();
    // Every indicator is painted the row's state, so the clicked one has that state whatever its
    // number.
    for (int i = 1; i <= panel::kIndicatorCount; ++i)
        loop->indicators().paint(i, state);
    loop->toggleOutput(indicator);
    QCOMPARE(loop->hasPending(), queues);
    if (queues) {
        // The command's output number matches the clicked indicator, the same byte the frame tests
        // put in byte 6.
        const relay::Command expected{0, relay::CommandCode(command), 0,
                                      static_cast<quint8>(indicator)};
        QCOMPARE(loop->pending(), expected);
    }
    // The click leaves the indicator as it was until the next reply.
    QCOMPARE(states(), States(8, state));
}

void TestLinkLoop::secondClickBeforeTheReplyQueuesTheSameCommand()
{
    openAtAddressOne();
    // 0x04 sets bit 2, so output 3 shows energised and the click queues off.
    port->feed(replyWith(0x00, 0x04)); // output 3 green
    loop->toggleOutput(3);
    loop->tick();
    // Neither the first click nor its frame repaints the indicator, so the second click still
    // reads green and sends the same off frame again.
    loop->toggleOutput(3);
    loop->tick();
    QCOMPARE(port->written.size(), 2);
    QCOMPARE(testing::hex(port->written[0]), QByteArray("55 01 11 00 00 00 03 6A"));
    QCOMPARE(testing::hex(port->written[1]), QByteArray("55 01 11 00 00 00 03 6A"));
}

void TestLinkLoop::allOnAndAllOffQueueSetAll_data()
{
    QTest::addColumn<bool>("energise");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("all on") << true << QByteArray("55 01 13 00 00 FF FF 67");
    QTest::newRow("all off") << false << QByteArray("55 01 13 00 00 00 00 69");
}

void TestLinkLoop::allOnAndAllOffQueueSetAll()
{
    QFETCH(bool, energise);
    QFETCH(QByteArray, expected);

    openAtAddressOne();
    // Whatever the indicators show.
    loop->indicators().paintAll(U);
    // Set all carries FF in bytes 5 and 6 to energise and 00 to release. 0x55 + 0x01 + 0x13 + 0xFF
    // + 0xFF = 0x267 gives checksum 67, and 0x55 + 0x01 + 0x13 = 0x69 for all off.
    loop->setAllOutputs(energise);
    QVERIFY(port->written.isEmpty());
    loop->tick();
    QCOMPARE(lastHex(port), expected);
}

void TestLinkLoop::openingPaintsUnknownAndStartsTheTick()
{
    QCOMPARE(states(), States(8, P));
    QVERIFY(!loop->pollTimer().isActive());
    // The spy is created after init, so it counts only the transition caused by this opening.
    QSignalSpy panelStates(loop, &LinkLoop::panelStateChanged);

    // The port number is turned into a device name by relay::deviceForPort, and that name is what
    // the fake port is asked to open.
    loop->openOrClose(3);
    QCOMPARE(port->openedDevice, relay::deviceForPort(3));
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Open);
    QCOMPARE(panelStates.size(), 1);
    QVERIFY(loop->pollTimer().isActive());
    QCOMPARE(loop->pollTimer().interval(), 50);
    QCOMPARE(states(), States(8, U));
    // Opening sends nothing: the first frame waits for the first tick.
    QVERIFY(port->written.isEmpty());
}

void TestLinkLoop::closingPaintsClosedAndStopsTheTick()
{
    openAtAddressOne();
    port->feed(replyWith(0x08, 0x05));
    // The reply before closing gives the indicators live colours, so the test shows that closing
    // replaces them with port-closed.
    loop->openOrClose(1);
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Closed);
    QVERIFY(!port->isOpen());
    QVERIFY(!loop->pollTimer().isActive());
    QCOMPARE(states(), States(8, P));
}

void TestLinkLoop::failedOpenStaysClosedAndSaysWhy_data()
{
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("reason");

    QTest::newRow("port 0") << 0 << QStringLiteral("Port 0 has no serial device");
    QTest::newRow("busy") << 2 << QStringLiteral("/dev/ttyS1: Device or resource busy");
}

void TestLinkLoop::failedOpenStaysClosedAndSaysWhy()
{
    QFETCH(int, portNumber);
    QFETCH(QString, reason);

    // Port 0 fails before the fake port is touched, which is why openedDevice stays empty in that
    // row. The busy row makes the fake refuse the open with the given message.
    if (portNumber > 0) {
        port->failOpen = true;
        port->error = reason;
    }
    QSignalSpy failures(loop, &LinkLoop::openFailed);
    QSignalSpy changed(&loop->indicators(), &panel::Indicators::changed);
    loop->openOrClose(portNumber);
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Closed);
    QVERIFY(!loop->channel().isOpen());
    QVERIFY(!loop->pollTimer().isActive());
    QCOMPARE(port->openedDevice, QString());
    QCOMPARE(changed.size(), 0);
    QCOMPARE(failures.size(), 1);
    // openFailed carries the reason text as its first argument, unchanged from the error the port
    // reported.
    QCOMPARE(failures[0][0].toString(), reason);

    // The panel goes on: the next opening that succeeds works as usual.
    port->failOpen = false;
    // A failed opening leaves nothing behind, so a later successful opening works as usual.
    loop->openOrClose(5);
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Open);
}

void TestLinkLoop::clickIsIgnoredWhenCaptionAndPortDisagree()
{
    // Caption says closed, but the port is somehow open already.
    QVERIFY(loop->channel().openPort(4));
    // openCount lets the test show that no second opening is attempted.
    const int opens = port->openCount;
    // openOrClose acts only when the panel state and the channel's open state agree. Here they
    // differ, so the click neither opens nor changes the panel state.
    loop->openOrClose(1);
    QCOMPARE(port->openCount, opens);
    QCOMPARE(port->openedDevice, relay::deviceForPort(4));
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Closed);

    // Caption says open, but the port is closed.
    loop->channel().close();
    // enterOpenState marks the panel open without touching the port, producing the opposite
    // mismatch, which is also ignored.
    loop->enterOpenState();
    loop->openOrClose(1);
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Open);
    QCOMPARE(port->openCount, opens);
}

void TestLinkLoop::commandQueuedJustBeforeClosingGoesOutAfterReopening()
{
    openAtAddressOne();
    loop->tick();
    loop->queue(relay::CommandCode::OutputOn, 0, 2);
    // Closing writes nothing and keeps the pending command, which goes out on the first tick after
    // reopening.
    loop->openOrClose(1);
    QCOMPARE(port->written.size(), 1);
    loop->openOrClose(1);
    loop->tick();
    QCOMPARE(port->written.size(), 2);
    QCOMPARE(lastHex(port), QByteArray("55 01 12 00 00 00 02 6A"));
}

void TestLinkLoop::lostDeviceKeepsThePanelOpenAndPaintsUnknown()
{
    openAtAddressOne();
    port->feed(replyWith(0x08, 0x05));
    // failOpen is set before the unplug so any reopening attempt fails and the channel stays Lost
    // while the panel stays open.
    port->failOpen = true;
    port->unplug();
    QCOMPARE(loop->channel().state(), relay::SerialChannel::State::Lost);
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Open);
    QVERIFY(loop->pollTimer().isActive());

    QSignalSpy changed(&loop->indicators(), &panel::Indicators::changed);
    // While Lost, ticks write nothing but still run down the liveness countdown, so the sixth tick
    // paints unknown.
    for (int tick = 1; tick <= 5; ++tick)
        loop->tick();
    QCOMPARE(changed.size(), 0);
    loop->tick();
    QCOMPARE(states(), States(8, U));
    QVERIFY(port->written.isEmpty());

    port->failOpen = false;
    // Once the channel reopens, polling resumes at the same address and a reply repaints as
    // before.
    loop->channel().retryReconnect();
    QCOMPARE(loop->channel().state(), relay::SerialChannel::State::Open);
    loop->tick();
    QCOMPARE(lastHex(port), QByteArray("55 01 10 00 00 00 00 66"));
    port->feed(replyWith(0x08, 0x05));
    QCOMPARE(states(), (States{E, R, E, R, R, R, R, C}));

    // The operator can close while the device is away, too.
    port->unplug();
    // Closing from Lost takes both the panel and the channel to Closed.
    loop->openOrClose(1);
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Closed);
    QCOMPARE(loop->channel().state(), relay::SerialChannel::State::Closed);
}

void TestLinkLoop::openingADeviceAtAnAddressPollsThere()
{
    // open takes a device name and an address directly instead of a port number. The next query
    // carries address 9 (0x55 + 0x09 + 0x10 = 0x6E).
    QVERIFY(loop->open(QStringLiteral("/dev/ttyUSB0"), 9));
    QCOMPARE(port->openedDevice, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Open);
    loop->tick();
    QCOMPARE(lastHex(port), QByteArray("55 09 10 00 00 00 00 6E"));
    loop->close();
    QCOMPARE(loop->panelState(), LinkLoop::PanelState::Closed);
    QVERIFY(!port->isOpen());
}

void TestLinkLoop::setOutputQueuesOnOrOff_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<bool>("energised");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("output 3 on") << 3 << true << QByteArray("55 01 12 00 00 00 03 6B");
    QTest::newRow("output 3 off") << 3 << false << QByteArray("55 01 11 00 00 00 03 6A");
    QTest::newRow("output 1 on") << 1 << true << QByteArray("55 01 12 00 00 00 01 69");
}

void TestLinkLoop::setOutputQueuesOnOrOff()
{
    QFETCH(int, output);
    QFETCH(bool, energised);
    QFETCH(QByteArray, expected);
    openAtAddressOne();
    // setOutput picks the on or off code from its flag with the output number in byte 6, whatever
    // the indicator shows. Nothing is written until the tick.
    loop->setOutput(output, energised);
    QVERIFY(port->written.isEmpty());
    loop->tick();
    QCOMPARE(lastHex(port), expected);
}

void TestLinkLoop::answeringIsAnnouncedOncePerChange()
{
    openAtAddressOne();
    QSignalSpy answering(loop, &LinkLoop::boardAnsweringChanged);
    // The answering flag starts false and silence keeps it false, so this tick emits nothing.
    loop->tick(); // silent from the start: no change to announce
    QCOMPARE(answering.size(), 0);
    port->feed(replyWith(0x00, 0x00));
    // The second reply emits nothing because the flag is already true.
    port->feed(replyWith(0x00, 0x01));
    QCOMPARE(answering.size(), 1);
    QCOMPARE(answering[0][0].toBool(), true);
    // Eight ticks pass the five-tick countdown, so the flag falls to false and is announced once.
    for (int tick = 1; tick <= 8; ++tick)
        loop->tick();
    QCOMPARE(answering.size(), 2);
    QCOMPARE(answering[1][0].toBool(), false);
}

QTEST_GUILESS_MAIN(TestLinkLoop)
#include "tst_link_loop.moc"
