#include "board_sim_process.h"
#include "command.h"
#include "frame_builders.h"
#include "serial_channel.h"
#include "system_serial_port.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

using relay::CommandCode;
using relay::SerialChannel;
using relay::SerialPort;

namespace {

// The real port, keeping what the channel last read from it, so that a test
// can see a reply's bytes as they came off the line.
class RecordingPort : public relay::SystemSerialPort
{
public:
    QByteArray read(qint64 maxSize) override
    {
        lastRead = relay::SystemSerialPort::read(maxSize);
        ++reads;
        return lastRead;
    }

    QByteArray lastRead;
    int reads = 0;
};

} // namespace

// The real serial layer against the board simulator on a pseudo-terminal.
// Waits are generous: the simulator is another process on a busy machine.
class TestChannelE2E : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void boardAnswersAsTheRealOne_data();
    void boardAnswersAsTheRealOne();
    void framesAreLoggedInOrder();
    void splitReplyIsReadOnlyWhenWhole();
    void lateFragmentIsDiscardedByTheNextSend();
    void badRepliesAreIgnored_data();
    void badRepliesAreIgnored();
    void noiseByteSpoilsOnlyThatReply();
    void boardAnswersOnlyItsAddress_data();
    void boardAnswersOnlyItsAddress();
    void unpluggedDeviceIsLostAndReplugReopensIt();
    void staleLinkIsReplacedButAFileIsNot_data();
    void staleLinkIsReplacedButAFileIsNot();
    void stoppingRemovesTheLink();
    void secondNameOfAnOpenDeviceIsRefused_data();
    void secondNameOfAnOpenDeviceIsRefused();
    void endOfInputAndUnknownCommandsDoNotStopTheBoard();
    void deviceLockedByAnotherOpenerIsRefused();
    void plantedLockFileIsNamedWithItsOwner();
    void aFrameOverAnAnswerIsCountedAsAnOverlap();

private:
    // Starts the simulator, points port 1 at it and opens the channel.
    bool openBoard(const QStringList &args = {});
    // Sends a frame and waits for the port's next receive notification.
    bool sendAndAwaitBytes(CommandCode command, quint8 data1 = 0, quint8 data2 = 0);
    QByteArray lastReplyHex() const;

    static constexpr int kWaitMs = 5000;

    std::unique_ptr<BoardSimProcess> board;
    std::unique_ptr<SerialChannel> channel;
    RecordingPort *port = nullptr;
    std::unique_ptr<QSignalSpy> replies;
};

bool TestChannelE2E::openBoard(const QStringList &args)
{
    board = std::make_unique<BoardSimProcess>();
    if (!board->start(args)) {
        qWarning("simulator did not start: %s", qPrintable(board->output()));
        return false;
    }
    board->exposeAsPort(1);
    port = new RecordingPort;
    channel = std::make_unique<SerialChannel>(port);
    replies = std::make_unique<QSignalSpy>(channel.get(), &SerialChannel::replyReceived);
    if (!channel->openPort(1)) {
        qWarning("port did not open: %s", qPrintable(channel->lastError()));
        return false;
    }
    return true;
}

void TestChannelE2E::cleanup()
{
    replies.reset();
    channel.reset();
    port = nullptr;
    board.reset();
}

bool TestChannelE2E::sendAndAwaitBytes(CommandCode command, quint8 data1, quint8 data2)
{
    const int before = port->reads;
    channel->send({0, command, data1, data2});
    return QTest::qWaitFor([&] { return port->reads > before; }, kWaitMs);
}

QByteArray TestChannelE2E::lastReplyHex() const
{
    return testing::hex(port->lastRead);
}

void TestChannelE2E::boardAnswersAsTheRealOne_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("leixing");
    QTest::addColumn<int>("data1");
    QTest::addColumn<int>("data2");
    QTest::addColumn<QByteArray>("reply");

    const QStringList relay16{"--kind", "relay16"};
    const QStringList module4{"--kind", "module4"};
    // Reply: 22, address, command, 0, inputs, outputs 9-16, outputs 1-8, sum.
    QTest::newRow("query") << relay16 << QStringList{} << 0x10 << 0 << 0
                           << QByteArray("22 01 10 00 00 00 00 33");
    QTest::newRow("set all 1 and 16") << relay16 << QStringList{} << 0x13 << 0x80 << 0x01
                                      << QByteArray("22 01 13 00 00 80 01 B7");
    QTest::newRow("output 16 on") << relay16 << QStringList{} << 0x12 << 0 << 16
                                  << QByteArray("22 01 12 00 00 80 00 B5");
    QTest::newRow("forced relays and inputs")
        << relay16 << QStringList{"force 0x0102", "inputs 0x0A"} << 0x10 << 0 << 0
        << QByteArray("22 01 10 00 0A 01 02 40");
    QTest::newRow("module output 3 on")
        << module4 << QStringList{} << 0x12 << 0 << 3 << QByteArray("22 01 12 00 00 00 04 39");
    QTest::newRow("module has four outputs")
        << module4 << QStringList{"inputs 0x05"} << 0x13 << 0xFF << 0xFF
        << QByteArray("22 01 13 00 05 00 0F 4A");
    QTest::newRow("start options")
        << QStringList{"--kind", "module4", "--force", "0x0003", "--inputs", "0x08"}
        << QStringList{} << 0x11 << 0 << 1 << QByteArray("22 01 11 00 08 00 02 3E");
}

void TestChannelE2E::boardAnswersAsTheRealOne()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, commands);
    QFETCH(int, leixing);
    QFETCH(int, data1);
    QFETCH(int, data2);
    QFETCH(QByteArray, reply);

    QVERIFY(openBoard(args));
    for (const QString &command : commands)
        QVERIFY2(board->command(command), qPrintable(board->output()));
    channel->send({0, CommandCode(leixing), quint8(data1), quint8(data2)});
    QVERIFY(replies->wait(kWaitMs));
    QCOMPARE(lastReplyHex(), reply);
    QCOMPARE(replies->last().at(0).value<relay::StatusReply>(),
             *relay::StatusReply::parse(testing::bytes(reply)));
    QCOMPARE(channel->livenessCountdown(), SerialChannel::kLinkAliveTicks);
}

void TestChannelE2E::framesAreLoggedInOrder()
{
    QVERIFY(openBoard());
    channel->send({0, CommandCode::Query});
    QVERIFY(replies->wait(kWaitMs));
    channel->send({0, CommandCode::SetAll, 0, 0x05});
    QVERIFY(replies->wait(kWaitMs));

    const auto frames = board->frames();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0].frame, relay::Command::query(1).encode());
    QCOMPARE(frames[1].frame, relay::Command::setAll(1, 0x0005).encode());
    QVERIFY(frames[0].ms <= frames[1].ms);
}

void TestChannelE2E::splitReplyIsReadOnlyWhenWhole()
{
    QVERIFY(openBoard());
    // Long enough apart that the first half is seen waiting on its own.
    QVERIFY(board->command("split 1500"));
    channel->send({0, CommandCode::SetAll, 0x80, 0x01});
    QTRY_COMPARE_WITH_TIMEOUT(port->bytesAvailable(), 4, kWaitMs);
    QCOMPARE(replies->count(), 0);
    QVERIFY(replies->wait(kWaitMs));
    QCOMPARE(lastReplyHex(), QByteArray("22 01 13 00 00 80 01 B7"));
    QCOMPARE(port->bytesAvailable(), 0);
}

void TestChannelE2E::lateFragmentIsDiscardedByTheNextSend()
{
    QVERIFY(openBoard());
    // The second half of this reply is a minute late: for this test, never.
    QVERIFY(board->command("split 60000"));
    channel->send({0, CommandCode::Query});
    QTRY_COMPARE_WITH_TIMEOUT(port->bytesAvailable(), 4, kWaitMs);

    QVERIFY(board->command("split 0"));
    channel->send({0, CommandCode::SetAll, 0, 0x05});
    QVERIFY(replies->wait(kWaitMs));
    // Read from its first byte: the stale half did not go in front of it.
    QCOMPARE(lastReplyHex(), QByteArray("22 01 13 00 00 00 05 3B"));
    QCOMPARE(replies->count(), 1);
}

void TestChannelE2E::badRepliesAreIgnored_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("bad checksum") << QStringLiteral("bad-checksum");
    QTest::newRow("wrong head") << QStringLiteral("wrong-head");
}

void TestChannelE2E::badRepliesAreIgnored()
{
    QFETCH(QString, fault);
    QVERIFY(openBoard());
    QVERIFY(board->command(fault + " on"));
    QVERIFY(sendAndAwaitBytes(CommandCode::SetAll, 0, 0x01));
    QCOMPARE(replies->count(), 0);
    QCOMPARE(channel->livenessCountdown(), 0);
    QCOMPARE(port->bytesAvailable(), 0);

    // The board still switched; once its replies are sound they are taken.
    QVERIFY(board->command(fault + " off"));
    channel->send({0, CommandCode::Query});
    QVERIFY(replies->wait(kWaitMs));
    QCOMPARE(lastReplyHex(), QByteArray("22 01 10 00 00 00 01 34"));
}

void TestChannelE2E::noiseByteSpoilsOnlyThatReply()
{
    QVERIFY(openBoard());
    QVERIFY(board->command("noise on"));
    QVERIFY(sendAndAwaitBytes(CommandCode::Query));
    QCOMPARE(replies->count(), 0);
    // The stray byte went first; the reply's checksum byte is left waiting.
    QCOMPARE(port->lastRead.left(2), QByteArray("\x00\x22", 2));
    QTRY_COMPARE_WITH_TIMEOUT(port->bytesAvailable(), 1, kWaitMs);

    QVERIFY(board->command("noise off"));
    channel->send({0, CommandCode::Query});
    QVERIFY(replies->wait(kWaitMs));
    QCOMPARE(lastReplyHex(), QByteArray("22 01 10 00 00 00 00 33"));
}

void TestChannelE2E::boardAnswersOnlyItsAddress_data()
{
    QTest::addColumn<QString>("boardAddress");
    QTest::addColumn<int>("frameAddress");
    QTest::addColumn<bool>("answered");
    QTest::newRow("its own") << QStringLiteral("2") << 2 << true;
    QTest::newRow("another") << QStringLiteral("2") << 1 << false;
    QTest::newRow("address 0") << QStringLiteral("0") << 0 << true;
    QTest::newRow("any answers as 200") << QStringLiteral("any") << 200 << true;
}

void TestChannelE2E::boardAnswersOnlyItsAddress()
{
    QFETCH(QString, boardAddress);
    QFETCH(int, frameAddress);
    QFETCH(bool, answered);
    QVERIFY(openBoard({"--address", boardAddress}));
    channel->setAddress(quint8(frameAddress));

    QSignalSpy received(port, &SerialPort::readyRead);
    channel->send({0, CommandCode::Query});
    if (answered) {
        QVERIFY(replies->wait(kWaitMs));
        QCOMPARE(quint8(port->lastRead[1]), quint8(frameAddress));
        return;
    }
    // The board got the frame (it logs before it would answer) and said nothing.
    QTRY_COMPARE_WITH_TIMEOUT(board->frames().size(), 1, kWaitMs);
    QVERIFY(!received.wait(300));
    QCOMPARE(port->bytesAvailable(), 0);
    QCOMPARE(replies->count(), 0);
}

void TestChannelE2E::unpluggedDeviceIsLostAndReplugReopensIt()
{
    QVERIFY(openBoard());
    channel->send({0, CommandCode::SetAll, 0, 0x03});
    QVERIFY(replies->wait(kWaitMs));

    QVERIFY(board->command("unplug"));
    QVERIFY(!QFileInfo(board->linkPath()).isSymLink());
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), SerialChannel::State::Lost, kWaitMs);
    QVERIFY(channel->isOpen());
    // Sending into the void is harmless.
    channel->send({0, CommandCode::Query});
    channel->retryReconnect();
    QCOMPARE(channel->state(), SerialChannel::State::Lost);

    QVERIFY(board->command("replug"));
    // The channel's own retry timer picks the new device up.
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), SerialChannel::State::Open, kWaitMs);
    channel->send({0, CommandCode::Query});
    QVERIFY(replies->wait(kWaitMs));
    // A new device, but the same board: the relays kept their state.
    QCOMPARE(lastReplyHex(), QByteArray("22 01 10 00 00 00 03 36"));
}

void TestChannelE2E::staleLinkIsReplacedButAFileIsNot_data()
{
    QTest::addColumn<bool>("regularFile");
    QTest::newRow("stale link") << false;
    QTest::newRow("regular file") << true;
}

void TestChannelE2E::staleLinkIsReplacedButAFileIsNot()
{
    QFETCH(bool, regularFile);
    board = std::make_unique<BoardSimProcess>();
    const QString link = board->linkPath();
    if (regularFile) {
        QFile file(link);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    } else {
        QVERIFY(QFile::link(link + ".gone", link));
    }

    QCOMPARE(board->start(), !regularFile);
    if (regularFile) {
        QFile file(link);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        QVERIFY(board->output().contains("not a symbolic link"));
    } else {
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(link));
    }
}

void TestChannelE2E::stoppingRemovesTheLink()
{
    board = std::make_unique<BoardSimProcess>();
    QVERIFY(board->start());
    QVERIFY(QFileInfo(board->linkPath()).isSymLink());
    board->stop();
    QVERIFY(!QFileInfo(board->linkPath()).isSymLink());
}

void TestChannelE2E::secondNameOfAnOpenDeviceIsRefused_data()
{
    QTest::addColumn<bool>("firstThroughLink");
    QTest::newRow("two links") << true;
    QTest::newRow("the device, then a link") << false;
}

void TestChannelE2E::secondNameOfAnOpenDeviceIsRefused()
{
    // Two programs on one board through two names of one device would drive
    // its relays to two wanted states in turn: the second opener is refused.
    QFETCH(bool, firstThroughLink);
    board = std::make_unique<BoardSimProcess>();
    QVERIFY(board->start());
    QTemporaryDir dir;
    const QString device = QFileInfo(board->linkPath()).canonicalFilePath();
    const QString linkA = dir.filePath(QStringLiteral("a.tty"));
    const QString linkB = dir.filePath(QStringLiteral("b.tty"));
    QVERIFY(QFile::link(board->linkPath(), linkA)); // a link to the link
    QVERIFY(QFile::link(device, linkB));

    relay::SystemSerialPort first;
    relay::SystemSerialPort second;
    QVERIFY2(first.open(firstThroughLink ? linkA : device), qPrintable(first.errorString()));
    QVERIFY(!second.open(linkB));
    QVERIFY(!second.isOpen());
    const QString message = second.errorString();
    QVERIFY2(message.startsWith(linkB), qPrintable(message));
    QVERIFY2(message.contains(device), qPrintable(message));
    // The lock file names the holder: this test's own process.
    QVERIFY2(message.contains(QStringLiteral("in use by another program (process %1)")
                                  .arg(QCoreApplication::applicationPid())),
             qPrintable(message));

    // Once the first lets go, the second name opens the board.
    first.close();
    QVERIFY2(second.open(linkB), qPrintable(second.errorString()));
    QVERIFY(second.write(relay::Command::query(1).encode()));
    QTRY_COMPARE_WITH_TIMEOUT(second.bytesAvailable(), 8, kWaitMs);
    QCOMPARE(testing::hex(second.read(8)), QByteArray("22 01 10 00 00 00 00 33"));
}

void TestChannelE2E::endOfInputAndUnknownCommandsDoNotStopTheBoard()
{
    QVERIFY(openBoard());
    QVERIFY(!board->command("open-the-pod-bay-doors"));
    QVERIFY(board->output().contains("unknown command"));
    QVERIFY(board->command("status"));
    board->closeInput();
    channel->send({0, CommandCode::Query});
    QVERIFY(replies->wait(kWaitMs));
    QVERIFY(board->isRunning());
}

void TestChannelE2E::aFrameOverAnAnswerIsCountedAsAnOverlap()
{
    QVERIFY(openBoard({"--delay", "150"}));
    channel->send({0, CommandCode::Query});
    QVERIFY(channel->isReplyDue());
    channel->send({0, CommandCode::SetAll, 0, 0x01}); // into the answer's wait
    QTRY_COMPARE_WITH_TIMEOUT(board->frames().size(), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(board->overlaps(), 1, kWaitMs);

    // A frame after both answers is none (back to back, the second answer
    // waits unread behind the first).
    QTRY_VERIFY_WITH_TIMEOUT(replies->count() + port->bytesAvailable() / 8 >= 2, kWaitMs);
    channel->send({0, CommandCode::Query});
    QVERIFY(replies->wait(kWaitMs));
    QCOMPARE(board->frames().size(), 3);
    QCOMPARE(board->overlaps(), 1);
    QVERIFY(board->command(QStringLiteral("status")));
    QVERIFY(board->output().contains(QStringLiteral("overlaps: 1")));
}

// A program that opened the device and holds its exclusive lock keeps
// another off it even without a lock file: only real users of the device
// can take that lock.
void TestChannelE2E::deviceLockedByAnotherOpenerIsRefused()
{
    board = std::make_unique<BoardSimProcess>();
    QVERIFY(board->start());
    const QString device = QFileInfo(board->linkPath()).canonicalFilePath();
    const int holder = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);

    relay::SystemSerialPort port;
    QVERIFY(!port.open(device));
    QVERIFY(!port.isOpen());
    QVERIFY2(port.errorString().contains(QStringLiteral("in use by another program")),
             qPrintable(port.errorString()));

    ::close(holder);
    QVERIFY2(port.open(device), qPrintable(port.errorString()));
    // And while it is open, nobody else takes the device's lock.
    const int other = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
    ::close(other);
}

// A lock file that QSerialPort will not pass over (another user's in the
// sticky /var/lock) is named in the refusal with its owner, and when it is
// no real user's lock, with how to clear it.
void TestChannelE2E::plantedLockFileIsNamedWithItsOwner()
{
    board = std::make_unique<BoardSimProcess>();
    QVERIFY(board->start());
    const QString device = QFileInfo(board->linkPath()).canonicalFilePath();
    QTemporaryDir dir;
    const QString lockPath = dir.filePath(QStringLiteral("LCK..pts_99"));
    QFile lock(lockPath);
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();

    const QString alive = relay::SystemSerialPort::lockFileAdvice(
        lockPath, QCoreApplication::applicationPid(), device);
    QVERIFY2(alive.startsWith(QStringLiteral("; lock file %1 of user ").arg(lockPath)),
             qPrintable(alive));
    QVERIFY2(!alive.contains(QStringLiteral("remove it")), qPrintable(alive));

    // Above the largest pid Linux hands out: no such process.
    const QString stale = relay::SystemSerialPort::lockFileAdvice(lockPath, 4194304, device);
    QVERIFY2(
        stale.endsWith(QStringLiteral("the lock is stale: remove it (sudo rm %1)").arg(lockPath)),
        qPrintable(stale));
}

QTEST_GUILESS_MAIN(TestChannelE2E)
#include "tst_channel_e2e.moc"
