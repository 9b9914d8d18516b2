/*
 * Checks shapeReply, which turns a status reply and its Faults into timed chunks, written as
 * milliseconds and hex. Silent gives no chunk even with noise. Bad checksum and wrong head each
 * raise one byte by one, and wrong head raises the sum too, so the sum matches. Noise puts 00 in
 * front, delay shifts every chunk, and split sends four bytes at once and four after the split
 * time.
 */
#include "reply_faults.h"

#include <QTest>

using namespace std::chrono_literals;
using relay::sim::Faults;
using relay::sim::ReplyChunk;
using relay::sim::shapeReply;

// Faults needs a metatype to be a data column.
Q_DECLARE_METATYPE(Faults)

class TestReplyFaults : public QObject
{
    Q_OBJECT

private slots:
    void faultsShapeTheReply_data();
    void faultsShapeTheReply();
};

void TestReplyFaults::faultsShapeTheReply_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QByteArrayList>("chunks"); // "<ms>:<hex>"

    // The reply to a query at address 1 with outputs 1 and 3 energised.
    QTest::newRow("none") << Faults{} << QByteArrayList{"0:2201100000000538"};
    QTest::newRow("silent") << Faults{.silent = true, .noise = true} << QByteArrayList{};
    QTest::newRow("bad checksum") << Faults{.badChecksum = true}
                                  << QByteArrayList{"0:2201100000000539"};
    // A wrong lead byte with a checksum that matches it.
    QTest::newRow("wrong head") << Faults{.wrongHead = true}
                                << QByteArrayList{"0:2301100000000539"};
    QTest::newRow("wrong head and bad checksum")
        << Faults{.badChecksum = true, .wrongHead = true} << QByteArrayList{"0:230110000000053A"};
    QTest::newRow("noise") << Faults{.noise = true} << QByteArrayList{"0:002201100000000538"};
    QTest::newRow("delay") << Faults{.delay = 120ms} << QByteArrayList{"120:2201100000000538"};
    QTest::newRow("split") << Faults{.split = 30ms} << QByteArrayList{"0:22011000", "30:00000538"};
    // The second chunk comes at delay plus split, 130 ms.
    QTest::newRow("noise travels with the first half")
        << Faults{.noise = true, .split = 30ms, .delay = 100ms}
        << QByteArrayList{"100:0022011000", "130:00000538"};
}

void TestReplyFaults::faultsShapeTheReply()
{
    QFETCH(Faults, faults);
    QFETCH(QByteArrayList, chunks);

    // 22+01+10+05 = 38; 05 means outputs 1 and 3.
    const QByteArray reply = QByteArray::fromHex("2201100000000538");
    QByteArrayList shaped;
    for (const ReplyChunk &chunk : shapeReply(reply, faults))
        shaped.append(QByteArray::number(qint64(chunk.at.count())) + ':' +
                      chunk.bytes.toHex().toUpper());
    QCOMPARE(shaped, chunks);
}

QTEST_GUILESS_MAIN(TestReplyFaults)
#include "tst_reply_faults.moc"
