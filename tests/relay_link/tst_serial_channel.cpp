/*
 * Drives SerialChannel through a FakeSerialPort whose fields and calls script opens, writes,
 * incoming bytes, device errors and unplugging, and checks what the channel writes, emits and
 * reports. A reply is read only as a whole eight bytes; a valid one goes out through replyReceived
 * and re-arms a liveness countdown that livenessStep runs down. Each send first discards waiting
 * input. After an unplug the channel stays open in a Lost state until retryReconnect reopens it,
 * and a failed first opening is retried only when keep-trying is set. init builds a fresh channel
 * and port for every test and records each handled reply.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "port_mapping.h"
#include "serial_channel.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using relay::CommandCode;
using relay::SerialChannel;
using relay::StatusReply;

namespace {

// Outputs 8 and 9 energised.
const QByteArray kReply = testing::bytes("22 00 00 00 00 01 80 A3");

} // namespace

class TestSerialChannel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openPortOpensTheDeviceBehindTheNumber();
    void failedOpenStaysClosedAndSaysWhy_data();
    void failedOpenStaysClosedAndSaysWhy();
    void sendDiscardsWaitingInputBeforeWriting();
    void sendWhileClosedWritesNothing();
    void failedWriteIsReported();
    void deviceErrorsAreReported();
    void newAddressGoesOutWithTheNextFrame();
    void wholeValidReplyReachesTheHandlerAndArmsTheCountdown();
    void splitReplyIsReadOnlyWhenWhole();
    void lateFragmentIsDiscardedByTheNextSend();
    void invalidRepliesAreDroppedSilently_data();
    void invalidRepliesAreDroppedSilently();
    void noiseByteSpoilsOnlyThatReply();
    void sixthSilentTickShowsNoReply();
    void countdownSurvivesCloseAndReopen();
    void lostDeviceKeepsThePortOpenAndReopens();
    void closingStopsReconnecting();
    void replyIsDueFromTheFrameUntilItsEnd_data();
    void replyIsDueFromTheFrameUntilItsEnd();
    void aLostDeviceOwesNoReply();
    void keepTryingRetriesAFailedOpenAndSaysEachReasonOnce();
    void closingEndsTheRetriesOfAFirstOpening();
    void framesAreLoggedOnlyWhenAskedForAndErrorsAlways();

private:
    // Created anew by init for each test; cleanup deletes only the channel and then forgets this
    // pointer.
    FakeSerialPort *port = nullptr;
    SerialChannel *channel = nullptr;
    // Every reply handed out through replyReceived, in arrival order.
    QList<StatusReply> handled;
    // The countdown as seen from inside the handler; it stays -1 until a reply arrives, which lets
    // a test show the handler runs before re-arming.
    int aliveAtHandler = -1;
};

void TestSerialChannel::init()
{
    port = new FakeSerialPort;
    channel = new SerialChannel(port);
    handled.clear();
    aliveAtHandler = -1;
    connect(channel, &SerialChannel::replyReceived, this, [this](const StatusReply &reply) {
        handled.append(reply);
        aliveAtHandler = channel->livenessCountdown();
    });
}

void TestSerialChannel::cleanup()
{
    // Only the channel is deleted; port is cleared without a delete, as it was handed to the
    // channel in init.
    delete channel;
    channel = nullptr;
    port = nullptr;
}

void TestSerialChannel::openPortOpensTheDeviceBehindTheNumber()
{
    // openPort takes a number and maps it with deviceForPort, the same mapping the port-mapping
    // tests check.
    QVERIFY(channel->openPort(3));
    QCOMPARE(port->openedDevice, relay::deviceForPort(3));
    QCOMPARE(channel->device(), relay::deviceForPort(3));
    QVERIFY(channel->isOpen());
    QCOMPARE(channel->state(), SerialChannel::State::Open);
}

void TestSerialChannel::failedOpenStaysClosedAndSaysWhy_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("portError");
    QTest::addColumn<QString>("expected");
    // The first row already names the device and is passed on unchanged; in the second the device
    // and ": " are put in front of the bare reason.
    QTest::newRow("reason names the device") << "/dev/ttyS1"
                                             << "/dev/ttyS1: Permission denied"
                                             << "/dev/ttyS1: Permission denied";
    QTest::newRow("device is put before a bare reason") << "/dev/ttyUSB0"
                                                        << "Permission denied"
                                                        << "/dev/ttyUSB0: Permission denied";
}

void TestSerialChannel::failedOpenStaysClosedAndSaysWhy()
{
    QFETCH(QString, device);
    QFETCH(QString, portError);
    QFETCH(QString, expected);
    port->failOpen = true;
    port->error = portError;
    QSignalSpy failed(channel, &SerialChannel::openFailed);
    QVERIFY(!channel->open(device));
    QVERIFY(!channel->isOpen());
    QCOMPARE(channel->lastError(), expected);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), expected);
    // A window's opening is tried once: nothing goes on behind its back.
    QVERIFY(!channel->isRetryingOpen());
    // Without keep-trying, retryReconnect leaves the port untouched, and send refuses while
    // nothing is open.
    const int opens = port->openCount;
    channel->retryReconnect();
    QCOMPARE(port->openCount, opens);
    QVERIFY(!channel->send({0, CommandCode::Query}));
    QVERIFY(port->written.isEmpty());
}

void TestSerialChannel::sendDiscardsWaitingInputBeforeWriting()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    port->input = QByteArray("\x22\x01\x02", 3);
    // The command carries address 0, yet the frame goes out with 01: the channel writes its own
    // address, which is 1 until setAddress changes it.
    QVERIFY(channel->send({0, CommandCode::Query}));
    // The three queued bytes are cleared once before the frame is written, so a stale fragment
    // cannot join the next reply.
    QCOMPARE(port->discardCount, 1);
    QVERIFY(port->input.isEmpty());
    QCOMPARE(port->written.size(), 1);
    QCOMPARE(testing::hex(port->written[0]), QByteArray("55 01 10 00 00 00 00 66"));
}

void TestSerialChannel::sendWhileClosedWritesNothing()
{
    // send returns false while closed, but the frame is still encoded and kept for lastFrame.
    QVERIFY(!channel->send({0, CommandCode::SetAll, 0xFF, 0xFF}));
    QVERIFY(port->written.isEmpty());
    QCOMPARE(port->discardCount, 0);
    // The frame is still built, as the sender always does.
    QCOMPARE(testing::hex(channel->lastFrame()), QByteArray("55 01 13 00 00 FF FF 67"));
}

void TestSerialChannel::failedWriteIsReported()
{
    QSignalSpy errors(channel, &SerialChannel::serialError);
    channel->open(QStringLiteral("/dev/ttyUSB0"));
    port->failWrite = true;
    QVERIFY(!channel->send({0, CommandCode::Query}));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("/dev/ttyUSB0: Input/output error"));
    // A failed write does not close anything: the next tick tries again.
    QCOMPARE(channel->state(), SerialChannel::State::Open);
    // Once the fault is cleared, the same open channel writes again with no reopen.
    port->failWrite = false;
    QVERIFY(channel->send({0, CommandCode::Query}));
}

void TestSerialChannel::deviceErrorsAreReported()
{
    QSignalSpy errors(channel, &SerialChannel::serialError);
    channel->open(QStringLiteral("/dev/ttyUSB0"));
    port->input = kReply;
    // The device error is raised while eight reply bytes wait, to show the error path leaves them
    // unread.
    port->fail(QStringLiteral("/dev/ttyUSB0: Framing error"));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("/dev/ttyUSB0: Framing error"));
    // An error is no data: nothing is read and nothing is shown.
    QCOMPARE(port->input.size(), 8);
    QVERIFY(handled.isEmpty());
    QCOMPARE(channel->state(), SerialChannel::State::Open);
}

void TestSerialChannel::newAddressGoesOutWithTheNextFrame()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    channel->send({0, CommandCode::Query});
    // setAddress changes only frames sent after it, while written[0] still carried address 1.
    channel->setAddress(255);
    channel->send({0, CommandCode::Query});
    QCOMPARE(testing::hex(port->written[1]), QByteArray("55 FF 10 00 00 00 00 64"));
}

void TestSerialChannel::wholeValidReplyReachesTheHandlerAndArmsTheCountdown()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    port->feed(kReply);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handled[0], *StatusReply::parse(kReply));
    QVERIFY(handled[0].output(8) && handled[0].output(9));
    // The handler runs before the countdown is re-armed.
    QCOMPARE(aliveAtHandler, 0);
    // A whole valid reply sets the countdown to 5.
    QCOMPARE(channel->livenessCountdown(), 5);
    QVERIFY(channel->isAnswering());
}

void TestSerialChannel::splitReplyIsReadOnlyWhenWhole()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    // With three of eight bytes waiting the channel reads nothing and leaves them in the port.
    port->feed(kReply.left(3));
    QVERIFY(handled.isEmpty());
    QCOMPARE(port->input.size(), 3);
    port->feed(kReply.mid(3));
    QCOMPARE(handled.size(), 1);
    QVERIFY(port->input.isEmpty());
}

void TestSerialChannel::lateFragmentIsDiscardedByTheNextSend()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    // Those five stale bytes would otherwise join the next reply's first three into a wrong eight;
    // the send discards them first.
    port->feed(kReply.left(5));
    channel->send({0, CommandCode::Query});
    port->feed(kReply);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handled[0], *StatusReply::parse(kReply));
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
    channel->open(QStringLiteral("/dev/ttyS0"));
    port->feed(kReply);
    // Two steps after a reply take the countdown from 5 to 3, so an invalid reply that re-armed or
    // cleared it would show.
    channel->livenessStep();
    channel->livenessStep();
    const int before = channel->livenessCountdown();
    port->feed(testing::bytes(reply));
    QCOMPARE(handled.size(), 1);
    QCOMPARE(channel->livenessCountdown(), before);
}

void TestSerialChannel::noiseByteSpoilsOnlyThatReply()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    // The extra 0x7F shifts the frame: the first eight bytes read start with 0x7F and fail the
    // check, leaving the reply's last byte behind.
    port->feed(QByteArray(1, '\x7F') + kReply);
    QVERIFY(handled.isEmpty());
    QCOMPARE(port->input.size(), 1); // the rest waits for the next send
    // The send discards that one byte, so the next whole reply is read cleanly.
    channel->send({0, CommandCode::Query});
    port->feed(kReply);
    QCOMPARE(handled.size(), 1);
}

void TestSerialChannel::sixthSilentTickShowsNoReply()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    // The counter starts at 0: the very first tick already shows silence.
    QVERIFY(channel->livenessStep());
    port->feed(kReply);
    // After a reply sets 5, ticks 1 to 5 run the count down to 0 and each of them returns false.
    for (int tick = 1; tick <= 5; ++tick)
        QVERIFY2(!channel->livenessStep(), qPrintable(QStringLiteral("tick %1").arg(tick)));
    QVERIFY(!channel->isAnswering());
    // Once the count is at 0, every further tick returns true until another reply arrives.
    QVERIFY(channel->livenessStep());
    QVERIFY(channel->livenessStep());
}

void TestSerialChannel::countdownSurvivesCloseAndReopen()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    port->feed(kReply);
    channel->livenessStep();
    channel->livenessStep();
    channel->close();
    QVERIFY(channel->open(QStringLiteral("/dev/ttyS0")));
    // Closing and reopening keeps the count: 5 after the reply, minus two steps, is 3.
    QCOMPARE(channel->livenessCountdown(), 3);
}

void TestSerialChannel::lostDeviceKeepsThePortOpenAndReopens()
{
    QSignalSpy states(channel, &SerialChannel::stateChanged);
    channel->open(QStringLiteral("/dev/ttyUSB1"));
    // With failOpen set, the reopen that follows the unplug fails too.
    port->failOpen = true;
    port->unplug();
    QCOMPARE(channel->state(), SerialChannel::State::Lost);
    // Lost still counts as open on the channel while the port itself is closed.
    QVERIFY(channel->isOpen());
    QVERIFY(!port->isOpen());
    QVERIFY(!channel->send({0, CommandCode::Query}));
    QVERIFY(port->written.isEmpty());

    channel->retryReconnect(); // still gone
    QCOMPARE(channel->state(), SerialChannel::State::Lost);
    port->failOpen = false;
    // Clearing openedDevice shows that the next open goes to the device remembered from before the
    // loss.
    port->openedDevice.clear();
    channel->retryReconnect();
    QCOMPARE(channel->state(), SerialChannel::State::Open);
    QCOMPARE(port->openedDevice, QStringLiteral("/dev/ttyUSB1"));
    QVERIFY(channel->send({0, CommandCode::Query}));
    QCOMPARE(port->written.size(), 1);
    QCOMPARE(states.size(), 3); // Open, Lost, Open
}

void TestSerialChannel::closingStopsReconnecting()
{
    channel->open(QStringLiteral("/dev/ttyS0"));
    port->unplug();
    channel->close();
    const int opens = port->openCount;
    // close ends the Lost state, so a later retry opens nothing.
    channel->retryReconnect();
    QCOMPARE(port->openCount, opens);
    QCOMPARE(channel->state(), SerialChannel::State::Closed);
}

void TestSerialChannel::replyIsDueFromTheFrameUntilItsEnd_data()
{
    QTest::addColumn<QByteArray>("answer"); // hex; empty: nothing comes
    QTest::newRow("a valid reply") << QByteArray("22 00 00 00 00 01 80 A3");
    QTest::newRow("eight bytes that are no reply") << QByteArray("22 00 00 00 00 01 80 A4");
    QTest::newRow("no reply, its time passes") << QByteArray();
}

void TestSerialChannel::replyIsDueFromTheFrameUntilItsEnd()
{
    QFETCH(QByteArray, answer);
    // lineFree marks the end of the time a reply is due and must fire once per send.
    QSignalSpy free(channel, &SerialChannel::lineFree);
    channel->open(QStringLiteral("/dev/ttyS0"));
    QVERIFY(!channel->isReplyDue());
    QVERIFY(channel->send({0, CommandCode::Query}));
    QVERIFY(channel->isReplyDue());
    if (answer.isEmpty()) {
        channel->replyTimeUp();
    } else {
        const QByteArray bytes = testing::bytes(answer);
        port->feed(bytes.left(5));
        QVERIFY(channel->isReplyDue()); // half a reply: the board still talks
        port->feed(bytes.mid(5));
    }
    // Eight bytes end the wait whether or not they form a valid reply, and a timeout ends it with
    // none.
    QVERIFY(!channel->isReplyDue());
    QCOMPARE(free.size(), 1);
    // A late timer or a stray reply frees nothing twice.
    channel->replyTimeUp();
    port->feed(kReply);
    QCOMPARE(free.size(), 1);
}

void TestSerialChannel::aLostDeviceOwesNoReply()
{
    channel->open(QStringLiteral("/dev/ttyUSB0"));
    channel->send({0, CommandCode::Query});
    port->unplug();
    // Unplugging cancels the reply the query was waiting for, and reconnecting does not bring it
    // back.
    QVERIFY(!channel->isReplyDue());
    channel->retryReconnect();
    QCOMPARE(channel->state(), SerialChannel::State::Open);
    QVERIFY(!channel->isReplyDue());
}

void TestSerialChannel::keepTryingRetriesAFailedOpenAndSaysEachReasonOnce()
{
    QSignalSpy failed(channel, &SerialChannel::openFailed);
    QSignalSpy states(channel, &SerialChannel::stateChanged);
    channel->setKeepTrying(true);
    port->failOpen = true;
    port->error = QStringLiteral("/dev/ttyUSB0: No such file or directory");
    // With keep-trying, the first failed open still returns false, and the channel stays Closed
    // while it retries.
    QVERIFY(!channel->open(QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(channel->isRetryingOpen());
    QCOMPARE(channel->state(), SerialChannel::State::Closed);
    channel->retryReconnect();
    channel->retryReconnect();
    // The first open and two retries make three open attempts.
    QCOMPARE(port->openCount, 3);
    port->error = QStringLiteral("/dev/ttyUSB0: in use by another program (process 42)");
    channel->retryReconnect();
    channel->retryReconnect();
    // Five failed attempts give only two openFailed signals, one for each new reason; a repeated
    // reason is not announced again.
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed[0][0].toString(), QStringLiteral("/dev/ttyUSB0: No such file or directory"));
    QCOMPARE(failed[1][0].toString(),
             QStringLiteral("/dev/ttyUSB0: in use by another program (process 42)"));
    // Failing retries emit no stateChanged, because the state stays Closed throughout.
    QVERIFY(states.isEmpty());

    port->failOpen = false;
    channel->retryReconnect();
    QCOMPARE(channel->state(), SerialChannel::State::Open);
    QVERIFY(!channel->isRetryingOpen());
    // A successful open clears the last error and stops the retrying.
    QVERIFY(channel->lastError().isEmpty());
    QCOMPARE(states.size(), 1);
    QVERIFY(channel->send({0, CommandCode::Query}));
}

void TestSerialChannel::closingEndsTheRetriesOfAFirstOpening()
{
    channel->setKeepTrying(true);
    port->failOpen = true;
    QVERIFY(!channel->open(QStringLiteral("/dev/ttyUSB0")));
    // close stops the retries of a first opening, even once the device could be opened.
    channel->close();
    QVERIFY(!channel->isRetryingOpen());
    port->failOpen = false;
    const int opens = port->openCount;
    channel->retryReconnect();
    QCOMPARE(port->openCount, opens);
    QCOMPARE(channel->state(), SerialChannel::State::Closed);
}

namespace {

// Lines captured from the relay.link category, each marked "debug" or "other" by its message type.
QStringList loggedLines;

void captureLinkLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages from other categories are ignored, so only the channel's own logging is compared.
    if (QByteArray(context.category) == "relay.link")
        loggedLines << (type == QtDebugMsg ? QStringLiteral("debug ") : QStringLiteral("other ")) +
                           message;
}

} // namespace

void TestSerialChannel::framesAreLoggedOnlyWhenAskedForAndErrorsAlways()
{
    loggedLines.clear();
    // The previous handler is saved and put back before any comparison runs.
    const QtMessageHandler previous = qInstallMessageHandler(captureLinkLog);
    channel->open(QStringLiteral("/dev/ttyS0"));
    channel->send({0, CommandCode::Query});
    port->feed(kReply);
    // Copied before the debug rule is switched on, to show that nothing is logged by default.
    const QStringList silentByDefault = loggedLines;

    // Turns on debug output for relay.link; the next send and the two feeds should log one line
    // each.
    QLoggingCategory::setFilterRules(QStringLiteral("relay.link.debug=true"));
    channel->send({0, CommandCode::Query});
    port->feed(kReply);
    port->feed(testing::bytes("23 00 00 00 00 01 80 A4"));
    // Debug output is off again before the failing write, so only the error line follows, at a
    // non-debug level.
    QLoggingCategory::setFilterRules(QString());
    port->failWrite = true;
    channel->send({0, CommandCode::Query});
    qInstallMessageHandler(previous);

    QCOMPARE(silentByDefault, QStringList());
    QCOMPARE(loggedLines, (QStringList{
                              QStringLiteral("debug frame out 55 01 10 00 00 00 00 66"),
                              QStringLiteral("debug reply in 22 00 00 00 00 01 80 A3"),
                              QStringLiteral("debug invalid reply 23 00 00 00 00 01 80 A4"),
                              QStringLiteral("other serial error /dev/ttyS0: Input/output error"),
                          }));
}

QTEST_GUILESS_MAIN(TestSerialChannel)
#include "tst_serial_channel.moc"
