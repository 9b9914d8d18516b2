/*
 * Checks that FrameScanner picks whole eight-byte frames with a valid sum out of a byte stream,
 * however it is chunked. feed appends bytes to a buffer and returns the frames it has completed.
 * Bytes before a head byte 55 are dropped, a candidate whose sum fails is given up for the next
 * 55, and an unfinished frame stays buffered, counted by pending, until reset clears it.
 */
#include "frame_scanner.h"

#include <QTest>

using relay::sim::FrameScanner;

class TestFrameScanner : public QObject
{
    Q_OBJECT

private slots:
    void findsFramesInTheByteStream_data();
    void findsFramesInTheByteStream();
    void partialFrameWaitsForItsRest();
};

void TestFrameScanner::findsFramesInTheByteStream_data()
{
    QTest::addColumn<QByteArrayList>("chunks"); // as they arrive, in hex
    QTest::addColumn<QByteArrayList>("frames"); // found, in hex

    const QByteArray query = "5501100000000066";
    QTest::newRow("one whole frame") << QByteArrayList{query} << QByteArrayList{query};
    // A frame sent one byte per feed is returned only on the eighth byte.
    QTest::newRow("byte by byte") << QByteArrayList{"55", "01", "10", "00", "00", "00", "00", "66"}
                                  << QByteArrayList{query};
    QTest::newRow("two frames in one read")
        << QByteArrayList{query + "550113000000056E"} << QByteArrayList{query, "550113000000056E"};
    QTest::newRow("garbage before") << QByteArrayList{"00FF22" + query} << QByteArrayList{query};
    // 55 55 01 10 00 00 00 00 fails its sum, so the scan starts again at the second 55.
    QTest::newRow("stray head before") << QByteArrayList{"55" + query} << QByteArrayList{query};
    QTest::newRow("bad checksum then good frame")
        << QByteArrayList{"5501100000000067", query} << QByteArrayList{query};
    // Here the 55 of the next frame ends up inside the first eight bytes, which then end in 00
    // where the sum CC belongs, so they are given up and the frame after is found.
    QTest::newRow("broken frame then good frame")
        << QByteArrayList{"550110", query} << QByteArrayList{query};
    // 55 inside the data bytes is no new frame when the frame around it holds.
    QTest::newRow("head value inside a frame")
        << QByteArrayList{"5501130000555513"} << QByteArrayList{"5501130000555513"};
    // None of these bytes is 55, so none starts a frame and all are dropped.
    QTest::newRow("only garbage") << QByteArrayList{"0102030405060708090A"} << QByteArrayList{};
}

void TestFrameScanner::findsFramesInTheByteStream()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, frames);

    FrameScanner scanner;
    QByteArrayList found;
    for (const QByteArray &chunk : chunks) {
        // Frames are turned back into upper-case hex to match the rows.
        for (const QByteArray &frame : scanner.feed(QByteArray::fromHex(chunk)))
            found.append(frame.toHex().toUpper());
    }
    QCOMPARE(found, frames);
}

void TestFrameScanner::partialFrameWaitsForItsRest()
{
    FrameScanner scanner;
    // AA is dropped and 55 01 10 00 is kept, four bytes.
    QVERIFY(scanner.feed(QByteArray::fromHex("AA55011000")).isEmpty());
    // The garbage before the head is gone, the start of the frame is kept.
    QCOMPARE(scanner.pending(), 5 - 1);
    // Without reset, the next four bytes would complete 55 01 10 00 00 00 00 66, a valid query;
    // after reset they hold no 55 and are dropped.
    scanner.reset();
    QVERIFY(scanner.feed(QByteArray::fromHex("00000066")).isEmpty());
    QCOMPARE(scanner.pending(), 0);
}

QTEST_GUILESS_MAIN(TestFrameScanner)
#include "tst_frame_scanner.moc"
