/*
 * Checks the eight-byte relay board protocol against hex written by hand. Commands built by
 * Command must encode to the listed bytes, those bytes must decode back to an equal Command, and
 * altered frames must not decode. relay::checksum must give the last byte of each frame from the
 * first seven. StatusReply::parse is checked for which replies it accepts, how it maps bytes to
 * output and input numbers, and whether what encode writes parses back. testing::hex and
 * testing::bytes convert between raw frames and the spaced hex text the rows are written in.
 */
#include "checksum.h"
#include "command.h"
#include "frame_builders.h"
#include "status_reply.h"

#include <QTest>

using relay::Command;
using relay::CommandCode;
using relay::StatusReply;

// Registers Command with the meta-type system so QTest::addColumn<Command> and QFETCH can carry it
// in a data row.
Q_DECLARE_METATYPE(Command)

// Known frames and replies of the board protocol, written down in hex as the
// board's documentation gives them.
class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    void commandFramesAreTheKnownBytes_data();
    void commandFramesAreTheKnownBytes();
    void knownFramesDecodeToTheirCommands_data();
    void knownFramesDecodeToTheirCommands();
    void malformedFramesDoNotDecode_data();
    void malformedFramesDoNotDecode();
    void checksumClosesTheKnownFrames_data();
    void checksumClosesTheKnownFrames();
    void replyValidity_data();
    void replyValidity();
    void replyReportsOutputsAndInputsByNumber_data();
    void replyReportsOutputsAndInputsByNumber();
    void bytesOneToThreeChangeNothing();
    void encodedReplyParsesBack();
};

void TestFrame::commandFramesAreTheKnownBytes_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("expected");

    // A command frame is head 0x55, address, command code, two zero bytes, the output mask high
    // byte first, then the checksum; the query closes with 0x55+0x01+0x10 = 0x66.
    QTest::newRow("query to address 1")
        << Command::query(1) << QByteArray("55 01 10 00 00 00 00 66");
    QTest::newRow("all 16 on, address 1")
        << Command::setAll(1, 0xFFFF) << QByteArray("55 01 13 00 00 FF FF 67");
    QTest::newRow("all 16 off, address 1")
        << Command::setAll(1, 0) << QByteArray("55 01 13 00 00 00 00 69");
    // 0b101 sets mask bits 0 and 2, which are outputs 1 and 3, giving 00 05 and the checksum
    // 0x55+0x01+0x13+0x05 = 0x6E.
    QTest::newRow("outputs 1 and 3 on")
        << Command::setAll(1, 0b101) << QByteArray("55 01 13 00 00 00 05 6E");
    // Output 16 is bit 7 of byte 5, output 1 is bit 0 of byte 6.
    QTest::newRow("outputs 1 and 16, address 16")
        << Command::setAll(16, 0x8001) << QByteArray("55 10 13 00 00 80 01 F9");
    // outputOn and outputOff put only the named output's bit in the mask, so output 2 is 0x0002;
    // the codes are 0x12 for on and 0x11 for off.
    QTest::newRow("output 2 on") << Command::outputOn(1, 2)
                                 << QByteArray("55 01 12 00 00 00 02 6A");
    QTest::newRow("output 2 off") << Command::outputOff(1, 2)
                                  << QByteArray("55 01 11 00 00 00 02 69");
    // 0x55+0xFF+0x10 = 0x164, and the checksum keeps only 0x64.
    QTest::newRow("query to address 255")
        << Command::query(255) << QByteArray("55 FF 10 00 00 00 00 64");
}

void TestFrame::commandFramesAreTheKnownBytes()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, expected);
    QCOMPARE(testing::hex(command.encode()), expected);
}

void TestFrame::knownFramesDecodeToTheirCommands_data()
{
    // Reuses the encoding table so that each known frame is checked in both directions.
    commandFramesAreTheKnownBytes_data();
}

void TestFrame::knownFramesDecodeToTheirCommands()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, expected);
    // decode gives an empty result for a rejected frame; it is dereferenced only after QVERIFY
    // passes, because QVERIFY leaves the test on failure.
    const auto decoded = Command::decode(testing::bytes(expected));
    QVERIFY(decoded);
    QCOMPARE(*decoded, command);
}

void TestFrame::malformedFramesDoNotDecode_data()
{
    QTest::addColumn<QByteArray>("frame");
    // Only this row has a wrong sum. The head and code rows are summed correctly (0x56+0x01+0x10 =
    // 0x67, 0x55+0x01+0x14 = 0x6A), so each fails on its named byte alone.
    QTest::newRow("wrong checksum") << QByteArray("55 01 10 00 00 00 00 67");
    QTest::newRow("wrong head") << QByteArray("56 01 10 00 00 00 00 67");
    QTest::newRow("unknown command") << QByteArray("55 01 14 00 00 00 00 6A");
    QTest::newRow("seven bytes") << QByteArray("55 01 10 00 00 00 66");
    // A well-formed status reply with head 0x22 must not pass for a command.
    QTest::newRow("a reply") << QByteArray("22 00 00 00 00 01 80 A3");
}

void TestFrame::malformedFramesDoNotDecode()
{
    QFETCH(QByteArray, frame);
    QVERIFY(!Command::decode(testing::bytes(frame)));
}

void TestFrame::checksumClosesTheKnownFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("query") << QByteArray("55 01 10 00 00 00 00 66");
    QTest::newRow("all on") << QByteArray("55 01 13 00 00 FF FF 67");
    QTest::newRow("address 16") << QByteArray("55 10 13 00 00 80 01 F9");
    QTest::newRow("address 255") << QByteArray("55 FF 10 00 00 00 00 64");
    QTest::newRow("reply") << QByteArray("22 00 00 00 00 01 80 A3");
    // 7 x 0xFF = 0x6F9: only the low byte is kept.
    QTest::newRow("wraps") << QByteArray("FF FF FF FF FF FF FF F9");
}

void TestFrame::checksumClosesTheKnownFrames()
{
    QFETCH(QByteArray, frame);
    const QByteArray bytes = testing::bytes(frame);
    QCOMPARE(relay::checksum(bytes), quint8(bytes[7]));
    // The whole frame and its first seven bytes give the same value, so the checksum reads bytes 0
    // to 6 and ignores anything after them.
    QCOMPARE(relay::checksum(bytes.left(7)), quint8(bytes[7]));
}

void TestFrame::replyValidity_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");

    // A reply is 0x22, three bytes that carry nothing, the input mask, the output mask high byte
    // first, and the sum of the first seven bytes.
    QTest::newRow("outputs 8 and 9") << QByteArray("22 00 00 00 00 01 80 A3") << true;
    // The sum still covers bytes 1 to 3: 0x22+0x07+0x13+0xFF+0x01+0x80 = 0x1BC, kept as 0xBC.
    QTest::newRow("bytes 1-3 hold anything") << QByteArray("22 07 13 FF 00 01 80 BC") << true;
    QTest::newRow("right sum, wrong head") << QByteArray("23 00 00 00 00 01 80 A4") << false;
    QTest::newRow("right head, wrong sum") << QByteArray("22 00 00 00 00 01 80 A4") << false;
    // All zero fails on the head, even though 0 is the right sum of seven zero bytes.
    QTest::newRow("all zero") << QByteArray("00 00 00 00 00 00 00 00") << false;
    QTest::newRow("seven bytes") << QByteArray("22 00 00 00 00 00 22") << false;
    QTest::newRow("nine bytes") << QByteArray("22 00 00 00 00 01 80 A3 00") << false;
}

void TestFrame::replyValidity()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QCOMPARE(StatusReply::parse(testing::bytes(reply)).has_value(), valid);
}

void TestFrame::replyReportsOutputsAndInputsByNumber_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<int>>("outputsOn");
    QTest::addColumn<QList<int>>("inputsOn");

    QTest::newRow("outputs 8 and 9")
        << QByteArray("22 00 00 00 00 01 80 A3") << QList<int>{8, 9} << QList<int>{};
    // Input byte 0x08 is bit 3, which is input 4, and output mask 0x0005 gives outputs 1 and 3;
    // 0x22+0x08+0x05 = 0x2F.
    QTest::newRow("outputs 1 and 3, input 4")
        << QByteArray("22 00 00 00 08 00 05 2F") << QList<int>{1, 3} << QList<int>{4};
    // 0x81 sets inputs 1 and 8 and 0x8000 is output 16; 0x22+0x81+0x80 = 0x123, kept as 0x23.
    QTest::newRow("output 16, inputs 1 and 8")
        << QByteArray("22 00 00 00 81 80 00 23") << QList<int>{16} << QList<int>{1, 8};
}

void TestFrame::replyReportsOutputsAndInputsByNumber()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, outputsOn);
    QFETCH(QList<int>, inputsOn);
    const auto status = StatusReply::parse(testing::bytes(reply));
    QVERIFY(status);
    // Every valid number is checked, so an output reported on that should be off fails just as a
    // missing one does.
    for (int n = 1; n <= 16; ++n)
        QCOMPARE(status->output(n), outputsOn.contains(n));
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(status->input(n), inputsOn.contains(n));
    // Numbers outside 1 to 16 for outputs and 1 to 8 for inputs must report off.
    QVERIFY(!status->output(0) && !status->output(17) && !status->input(9));
}

void TestFrame::bytesOneToThreeChangeNothing()
{
    // The replies differ only in bytes 1 to 3 and must still compare equal, so equality of parsed
    // replies does not depend on those bytes.
    QCOMPARE(StatusReply::parse(testing::bytes("22 07 13 FF 00 01 80 BC")),
             StatusReply::parse(testing::bytes("22 00 00 00 00 01 80 A3")));
}

void TestFrame::encodedReplyParsesBack()
{
    // The reply a board at address 1 sends to a query with outputs 1 and 3
    // energised and input 4 active.
    const StatusReply status{0x08, 0x0005};
    // encode(1, 0x10) writes the address and the query code into bytes 1 and 2:
    // 0x22+0x01+0x10+0x08+0x05 = 0x40.
    QCOMPARE(testing::hex(status.encode(1, 0x10)), QByteArray("22 01 10 00 08 00 05 40"));
    // The default encode must also parse back to an equal reply.
    QCOMPARE(StatusReply::parse(status.encode()), status);
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
