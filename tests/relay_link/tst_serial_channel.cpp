#include "fake_serial_port.h"
#include "serial_channel.h"

#include <QSignalSpy>
#include <QTest>

using relay::SerialChannel;

class TestSerialChannel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openSetsTheReceiveThresholdToOneReply();
    void failedOpenStaysClosedAndSaysWhy();
    void sendDiscardsWaitingInputBeforeWriting();
    void sendWhileClosedWritesNothing();
    void addressIsReadAtEverySend();
    void wholeValidReplyReachesTheHandlerAndArmsTheCountdown();
    void splitReplyIsReadOnlyWhenWhole();
    void lateFragmentIsDiscardedByTheNextSend();
    void invalidRepliesAreDroppedSilently_data();
    void invalidRepliesAreDroppedSilently();
    void noiseByteSpoilsOnlyThatReply();
    void otherNotificationsReadNothing();
    void sixthSilentTickShowsNoReply();
    void countdownSurvivesCloseAndReopen();
    void lostDeviceKeepsThePortOpenAndReopens();
    void closingStopsReconnecting();

private:
    FakeSerialPort *port = nullptr;
    SerialChannel *channel = nullptr;
    int handled = 0;
    int aliveAtHandler = -1;
};

void TestSerialChannel::init()
{
    port = new FakeSerialPort;
    channel = new SerialChannel(port);
    handled = 0;
    aliveAtHandler = -1;
    connect(channel, &SerialChannel::replyReceived, this, [this] {
        ++handled;
        aliveAtHandler = channel->nLinkAlive();
    });
}

void TestSerialChannel::cleanup()
{
    delete channel;
    channel = nullptr;
    port = nullptr;
}

void TestSerialChannel::openSetsTheReceiveThresholdToOneReply()
{
    QVERIFY(channel->OpenPort(3));
    QCOMPARE(port->openedPort, 3);
    QCOMPARE(port->threshold, 8);
    QVERIFY(channel->PortOpen());
    QCOMPARE(channel->state(), SerialChannel::State::Open);
}

void TestSerialChannel::failedOpenStaysClosedAndSaysWhy()
{
    port->failOpen = true;
    port->error = QStringLiteral("/dev/ttyS1: Permission denied");
    QVERIFY(!channel->OpenPort(2));
    QVERIFY(!channel->PortOpen());
    QCOMPARE(channel->lastError(), QStringLiteral("/dev/ttyS1: Permission denied"));
    channel->tx_frame(relay::CMD_QUERY, 0, 0);
    QVERIFY(port->written.isEmpty());
}

void TestSerialChannel::sendDiscardsWaitingInputBeforeWriting()
{
    channel->OpenPort(1);
    port->input = QByteArray("\x22\x01\x02", 3);
    channel->tx_frame(relay::CMD_QUERY, 0, 0);
    QCOMPARE(port->discardCount, 1);
    QVERIFY(port->input.isEmpty());
    QCOMPARE(port->written.size(), 1);
    QCOMPARE(FakeSerialPort::hex(port->written[0]), QByteArray("55 01 10 00 00 00 00 66"));
}

void TestSerialChannel::sendWhileClosedWritesNothing()
{
    channel->tx_frame(relay::CMD_SET_ALL, 0xFF, 0xFF);
    QVERIFY(port->written.isEmpty());
    QCOMPARE(port->discardCount, 0);
    // The frame is still built, as the sender always does.
    QCOMPARE(channel->bytTx()[2], relay::CMD_SET_ALL);
}

void TestSerialChannel::addressIsReadAtEverySend()
{
    quint8 address = 1;
    channel->setAddressSource([&address] { return address; });
    channel->OpenPort(1);
    channel->tx_frame(relay::CMD_QUERY, 0, 0);
    address = 255;
    channel->tx_frame(relay::CMD_QUERY, 0, 0);
    QCOMPARE(FakeSerialPort::hex(port->written[1]), QByteArray("55 FF 10 00 00 00 00 64"));
}

void TestSerialChannel::wholeValidReplyReachesTheHandlerAndArmsTheCountdown()
{
    channel->OpenPort(1);
    port->feedReply(FakeSerialPort::fromHex("22000000000180A3"));
    QCOMPARE(handled, 1);
    // The handler runs before the countdown is re-armed.
    QCOMPARE(aliveAtHandler, 0);
    QCOMPARE(channel->nLinkAlive(), 5);
    QCOMPARE(channel->lngRx()[5], 0x01);
    QCOMPARE(channel->lngRx()[6], 0x80);
}

void TestSerialChannel::splitReplyIsReadOnlyWhenWhole()
{
    channel->OpenPort(1);
    const QByteArray reply = FakeSerialPort::toBytes(FakeSerialPort::fromHex("22000000000180A3"));
    port->feed(reply.left(3));
    port->raise(relay::SerialPort::CommEventReceive); // even a premature notification
    QCOMPARE(handled, 0);
    QCOMPARE(port->input.size(), 3);
    port->feed(reply.mid(3));
    QCOMPARE(handled, 1);
    QVERIFY(port->input.isEmpty());
}

void TestSerialChannel::lateFragmentIsDiscardedByTheNextSend()
{
    channel->OpenPort(1);
    const QByteArray reply = FakeSerialPort::toBytes(FakeSerialPort::fromHex("22000000000180A3"));
    port->feed(reply.left(5));
    channel->tx_frame(relay::CMD_QUERY, 0, 0);
    port->feed(reply);
    QCOMPARE(handled, 1);
    QCOMPARE(channel->lngRx()[0], 0x22);
}

void TestSerialChannel::invalidRepliesAreDroppedSilently_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("wrong head") << QByteArray("23000000000180A4");
    QTest::newRow("wrong checksum") << QByteArray("22000000000180A4");
}

void TestSerialChannel::invalidRepliesAreDroppedSilently()
{
    QFETCH(QByteArray, reply);
    channel->OpenPort(1);
    port->feedReply(FakeSerialPort::fromHex("22000000000180A3"));
    channel->livenessStep();
    channel->livenessStep();
    const int before = channel->nLinkAlive();
    port->feedReply(FakeSerialPort::fromHex(reply.constData()));
    QCOMPARE(handled, 1);
    QCOMPARE(channel->nLinkAlive(), before);
}

void TestSerialChannel::noiseByteSpoilsOnlyThatReply()
{
    channel->OpenPort(1);
    port->feed(QByteArray(1, '\x7F') +
               FakeSerialPort::toBytes(FakeSerialPort::fromHex("22000000000180A3")));
    QCOMPARE(handled, 0);
    QCOMPARE(port->input.size(), 1); // the rest waits for the next send
    channel->tx_frame(relay::CMD_QUERY, 0, 0);
    port->feedReply(FakeSerialPort::fromHex("22000000000180A3"));
    QCOMPARE(handled, 1);
}

void TestSerialChannel::otherNotificationsReadNothing()
{
    channel->OpenPort(1);
    port->input = FakeSerialPort::toBytes(FakeSerialPort::fromHex("22000000000180A3"));
    port->raise(relay::SerialPort::CommEventSend);
    QCOMPARE(port->input.size(), 8);
    QCOMPARE(handled, 0);
}

void TestSerialChannel::sixthSilentTickShowsNoReply()
{
    channel->OpenPort(1);
    // The counter starts at 0: the very first tick already shows silence.
    QVERIFY(channel->livenessStep());
    port->feedReply(FakeSerialPort::fromHex("22000000000180A3"));
    for (int tick = 1; tick <= 5; ++tick)
        QVERIFY2(!channel->livenessStep(), qPrintable(QStringLiteral("tick %1").arg(tick)));
    QVERIFY(channel->livenessStep());
    QVERIFY(channel->livenessStep());
}

void TestSerialChannel::countdownSurvivesCloseAndReopen()
{
    channel->OpenPort(1);
    port->feedReply(FakeSerialPort::fromHex("22000000000180A3"));
    channel->livenessStep();
    channel->livenessStep();
    channel->ClosePort();
    QVERIFY(channel->OpenPort(1));
    QCOMPARE(channel->nLinkAlive(), 3);
}

void TestSerialChannel::lostDeviceKeepsThePortOpenAndReopens()
{
    QSignalSpy states(channel, &SerialChannel::stateChanged);
    channel->OpenPort(2);
    port->failOpen = true;
    port->unplug();
    QCOMPARE(channel->state(), SerialChannel::State::Lost);
    QVERIFY(channel->PortOpen());
    QVERIFY(!port->isOpen());
    channel->tx_frame(relay::CMD_QUERY, 0, 0);
    QVERIFY(port->written.isEmpty());

    channel->retryReconnect(); // still gone
    QCOMPARE(channel->state(), SerialChannel::State::Lost);
    port->failOpen = false;
    channel->retryReconnect();
    QCOMPARE(channel->state(), SerialChannel::State::Open);
    QCOMPARE(port->openedPort, 2);
    QCOMPARE(port->threshold, 8);
    channel->tx_frame(relay::CMD_QUERY, 0, 0);
    QCOMPARE(port->written.size(), 1);
    QCOMPARE(states.size(), 3); // Open, Lost, Open
}

void TestSerialChannel::closingStopsReconnecting()
{
    channel->OpenPort(1);
    port->unplug();
    channel->ClosePort();
    const int opens = port->openCount;
    channel->retryReconnect();
    QCOMPARE(port->openCount, opens);
    QCOMPARE(channel->state(), SerialChannel::State::Closed);
}

QTEST_GUILESS_MAIN(TestSerialChannel)
#include "tst_serial_channel.moc"
