#include "frame.h"

#include <QTest>

using namespace relay;

namespace {

QByteArray hexOf(const Frame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data()), kFrameSize)
        .toHex(' ')
        .toUpper();
}

RxTable rxFromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    RxTable rx{};
    for (int i = 0; i < bytes.size(); ++i)
        rx[i] = static_cast<quint8>(bytes[i]);
    return rx;
}

} // namespace

class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    void commandFramesAreTheKnownBytes_data();
    void commandFramesAreTheKnownBytes();
    void replyValidity_data();
    void replyValidity();
    void getBitReadsOneBitFromTheLeastSignificant_data();
    void getBitReadsOneBitFromTheLeastSignificant();
    void checksumWrapsModulo256();
};

void TestFrame::commandFramesAreTheKnownBytes_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("data1");
    QTest::addColumn<int>("data2");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("query to address 1")
        << 1 << int(CMD_QUERY) << 0 << 0 << QByteArray("55 01 10 00 00 00 00 66");
    QTest::newRow("all 16 on, address 1")
        << 1 << int(CMD_SET_ALL) << 0xFF << 0xFF << QByteArray("55 01 13 00 00 FF FF 67");
    QTest::newRow("all 16 off, address 1")
        << 1 << int(CMD_SET_ALL) << 0 << 0 << QByteArray("55 01 13 00 00 00 00 69");
    QTest::newRow("outputs 1 and 3 on")
        << 1 << int(CMD_SET_ALL) << 0 << 0x05 << QByteArray("55 01 13 00 00 00 05 6E");
    // Output 16 is bit 7 of byte 5, output 1 is bit 0 of byte 6.
    QTest::newRow("outputs 1 and 16, address 16")
        << 16 << int(CMD_SET_ALL) << 0x80 << 0x01 << QByteArray("55 10 13 00 00 80 01 F9");
    QTest::newRow("output 2 on") << 1 << int(CMD_OUT_ON) << 0 << 2
                                 << QByteArray("55 01 12 00 00 00 02 6A");
    QTest::newRow("output 2 off") << 1 << int(CMD_OUT_OFF) << 0 << 2
                                  << QByteArray("55 01 11 00 00 00 02 69");
    QTest::newRow("query to address 255")
        << 255 << int(CMD_QUERY) << 0 << 0 << QByteArray("55 FF 10 00 00 00 00 64");
}

void TestFrame::commandFramesAreTheKnownBytes()
{
    QFETCH(int, address);
    QFETCH(int, command);
    QFETCH(int, data1);
    QFETCH(int, data2);
    QFETCH(QByteArray, expected);
    QCOMPARE(hexOf(buildFrame(quint8(address), quint8(command), quint8(data1), quint8(data2))),
             expected);
}

void TestFrame::replyValidity_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");

    QTest::newRow("outputs 8 and 9") << QByteArray("22 00 00 00 00 01 80 A3") << true;
    QTest::newRow("bytes 1-3 hold anything") << QByteArray("22 07 13 FF 00 01 80 BC") << true;
    QTest::newRow("right sum, wrong head") << QByteArray("23 00 00 00 00 01 80 A4") << false;
    QTest::newRow("right head, wrong sum") << QByteArray("22 00 00 00 00 01 80 A4") << false;
    QTest::newRow("all zero") << QByteArray("00 00 00 00 00 00 00 00") << false;
}

void TestFrame::replyValidity()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QCOMPARE(isValidReply(rxFromHex(reply.constData())), valid);
}

void TestFrame::getBitReadsOneBitFromTheLeastSignificant_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("expected");
    QTest::newRow("0x80 bit 7") << 0x80 << 7 << 1;
    QTest::newRow("0x80 bit 0") << 0x80 << 0 << 0;
    QTest::newRow("0x05 bit 2") << 0x05 << 2 << 1;
    QTest::newRow("0x05 bit 1") << 0x05 << 1 << 0;
}

void TestFrame::getBitReadsOneBitFromTheLeastSignificant()
{
    QFETCH(int, value);
    QFETCH(int, bit);
    QFETCH(int, expected);
    QCOMPARE(GetBit(quint8(value), bit), expected);
}

void TestFrame::checksumWrapsModulo256()
{
    const Frame frame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    QCOMPARE(checksum(frame), quint8((7 * 0xFF) % 256));
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
