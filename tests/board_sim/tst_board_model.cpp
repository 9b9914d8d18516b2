/*
 * Checks the simulated relay board against eight-byte frames. It answers a well-formed frame to
 * its own address with a status reply, and it switches its outputs on set-all, single-on and
 * single-off commands. It stays silent on a wrong address, head, checksum or command. Each data
 * row builds a fresh BoardModel, sends its frames in order and compares only the reply to the last
 * one, so earlier frames count only through the outputs they leave. Outputs forced by hand are cut
 * to the board's width, and a hold mask pins chosen outputs against frames but not against
 * setOutputs.
 */
#include "board_model.h"
#include "checksum.h"
#include "frame_builders.h"
#include "status_reply.h"

#include <QTest>

using relay::sim::BoardKind;
using relay::sim::BoardModel;
using testing::hex;

class TestBoardModel : public QObject
{
    Q_OBJECT

private slots:
    void answersFramesAsTheBoard_data();
    void answersFramesAsTheBoard();
    void forcedOutputsStayWithinTheBoard();
    void heldOutputsKeepTheirStateWhateverTheFramesSay_data();
    void heldOutputsKeepTheirStateWhateverTheFramesSay();
};

// Each row names the board kind and its address, the frames sent to it, and the hex of the reply
// expected to the last frame.
void TestBoardModel::answersFramesAsTheBoard_data()
{
    QTest::addColumn<BoardKind>("kind");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArrayList>("frames"); // sent in order
    QTest::addColumn<QByteArray>("reply");      // to the last frame; empty: none

    const auto relay16 = BoardKind::Relay16;
    const auto module4 = BoardKind::Module4;
    // kAnyAddress makes the board answer every address, replying under the address the frame
    // carried.
    const int any = BoardModel::kAnyAddress;
    // Replies: 22, address, command, 0, inputs, outputs 9-16, outputs 1-8, sum.
    QTest::newRow("query to address 1") << relay16 << 1 << QByteArrayList{"5501100000000066"}
                                        << QByteArray("22 01 10 00 00 00 00 33");
    // The last byte of every frame and reply is the low byte of the sum of the seven before it:
    // 55+10+13+80+01 = F9 here, and 22+10+13+80+01 = C6 in the reply. A set-all frame carries
    // outputs 9 to 16 in byte 5 and outputs 1 to 8 in byte 6, as the reply does, so 80 01 means
    // outputs 16 and 1.
    QTest::newRow("set all outputs 1 and 16") << relay16 << 16 << QByteArrayList{"55101300008001F9"}
                                              << QByteArray("22 10 13 00 00 80 01 C6");
    // The state set by the first frame lasts until the query: set-all 05 leaves outputs 1 and 3
    // on, and the query reports 05.
    QTest::newRow("set all then query keeps the relays")
        << relay16 << 1 << QByteArrayList{"550113000000056E", "5501100000000066"}
        << QByteArray("22 01 10 00 00 00 05 38");
    // Single-output commands carry the output's number in byte 6 rather than a bit, so 09 turns on
    // output 9, which is bit 0 of the reply's outputs 9-16 byte.
    QTest::newRow("output 9 on") << relay16 << 1 << QByteArrayList{"5501120000000971"}
                                 << QByteArray("22 01 12 00 00 01 00 36");
    // Set-all 07 turns on outputs 1 to 3, then switching 3 off leaves 03, outputs 1 and 2.
    QTest::newRow("output 3 off leaves the others")
        << relay16 << 1 << QByteArrayList{"5501130000000770", "550111000000036A"}
        << QByteArray("22 01 11 00 00 00 03 37");
    // Byte 6 is 11, which is 17 and past the last output: the frame is still answered, with the
    // outputs unchanged.
    QTest::newRow("output 17 switches nothing but is answered")
        << relay16 << 1 << QByteArrayList{"5501120000001179"}
        << QByteArray("22 01 12 00 00 00 00 35");
    QTest::newRow("module ignores output 5") << module4 << 1 << QByteArrayList{"550112000000056D"}
                                             << QByteArray("22 01 12 00 00 00 00 35");
    // FFFF is cut to the four outputs, giving 0F; the frame's sum is 55+01+13+FF+FF = 267, which
    // keeps its low byte 67.
    QTest::newRow("module set all keeps only its four outputs")
        << module4 << 1 << QByteArrayList{"5501130000FFFF67"}
        << QByteArray("22 01 13 00 00 00 0F 45");
    QTest::newRow("address 255") << module4 << 255 << QByteArrayList{"55FF100000000064"}
                                 << QByteArray("22 FF 10 00 00 00 00 31");
    // The board listens at 2 and the frame goes to 1.
    QTest::newRow("another address is not answered")
        << relay16 << 2 << QByteArrayList{"5501100000000066"} << QByteArray();
    // The set-all to address 1 must leave the board at 2 unchanged, as the query to 2 then shows.
    QTest::newRow("another address switches nothing")
        << relay16 << 2 << QByteArrayList{"550113000000016A", "5502100000000067"}
        << QByteArray("22 02 10 00 00 00 00 34");
    // The reply carries 07, the frame's address, because the board has no address of its own.
    QTest::newRow("any address answers as the one addressed")
        << relay16 << any << QByteArrayList{"550710000000006C"}
        << QByteArray("22 07 10 00 00 00 00 39");
    QTest::newRow("wrong checksum is not answered")
        << relay16 << 1 << QByteArrayList{"5501100000000067"} << QByteArray();
    // The head is 56, and its sum 56+01+10 = 67 matches, so only the head is at fault.
    QTest::newRow("wrong head is not answered")
        << relay16 << 1 << QByteArrayList{"5601100000000067"} << QByteArray();
    // Command 14 has a correct sum, 55+01+14 = 6A, so the refusal comes from the command alone.
    QTest::newRow("unknown command is not answered")
        << relay16 << 1 << QByteArrayList{"550114000000006A"} << QByteArray();
}

void TestBoardModel::answersFramesAsTheBoard()
{
    QFETCH(BoardKind, kind);
    QFETCH(int, address);
    QFETCH(QByteArrayList, frames);
    QFETCH(QByteArray, reply);

    BoardModel board(kind, address);
    // Holds the answer to the latest frame only; earlier answers are overwritten.
    std::optional<QByteArray> answer;
    for (const QByteArray &frame : frames) {
        // Guards the test data: each row's frame must be exactly one whole frame.
        QCOMPARE(testing::bytes(frame).size(), relay::kFrameSize);
        answer = board.answer(testing::bytes(frame));
    }
    if (reply.isEmpty()) {
        // On failure the message shows the unexpected reply in hex.
        QVERIFY2(!answer, answer ? hex(*answer).constData() : "");
        return;
    }
    QVERIFY(answer);
    QCOMPARE(hex(*answer), reply);
    // The reply must also parse as a StatusReply, so the simulator and the real parser agree on
    // the layout.
    QVERIFY(relay::StatusReply::parse(*answer));
}

void TestBoardModel::forcedOutputsStayWithinTheBoard()
{
    BoardModel module(BoardKind::Module4, 1);
    // Only the low four bits survive on the module: 0xFFF5 gives 0x0005.
    module.setOutputs(0xFFF5);
    module.setInputs(0x0A);
    QCOMPARE(module.outputs(), quint16(0x0005));
    // Inputs go in byte 4, so the sum is 22+01+10+0A+05 = 42.
    QCOMPARE(hex(module.statusReply(1, 0x10)), QByteArray("22 01 10 00 0A 00 05 42"));
}

void TestBoardModel::heldOutputsKeepTheirStateWhateverTheFramesSay_data()
{
    QTest::addColumn<quint16>("before");
    QTest::addColumn<quint16>("held");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<quint16>("after");

    // A held output keeps its value from before and the rest take the frame's: after = (before &
    // held) | (frame & ~held).
    QTest::newRow("set all leaves a held energised relay on")
        << quint16(0x0001) << quint16(0x0001) << QByteArray("5501130000000069") << quint16(0x0001);
    // Before 0 and held 0x0001, set-all FFFF gives 0xFFFF with bit 0 kept at 0, which is 0xFFFE.
    QTest::newRow("set all leaves a held released relay off, switches the rest")
        << quint16(0x0000) << quint16(0x0001) << QByteArray("5501130000FFFF67") << quint16(0xFFFE);
    // Output 9 is bit 0x0100, the held one, so the on command changes nothing.
    QTest::newRow("single output on is held off")
        << quint16(0x0000) << quint16(0x0100) << QByteArray("5501120000000971") << quint16(0x0000);
    QTest::newRow("single output off is held on")
        << quint16(0x0004) << quint16(0x0004) << QByteArray("550111000000036A") << quint16(0x0004);
    // With no bits held the frame's zeros win, and output 1 goes off.
    QTest::newRow("hold 0 lets every frame through")
        << quint16(0x0001) << quint16(0x0000) << QByteArray("5501130000000069") << quint16(0x0000);
}

void TestBoardModel::heldOutputsKeepTheirStateWhateverTheFramesSay()
{
    QFETCH(quint16, before);
    QFETCH(quint16, held);
    QFETCH(QByteArray, frame);
    QFETCH(quint16, after);

    BoardModel board(BoardKind::Relay16, 1);
    board.setOutputs(before);
    board.setHeld(held);
    const auto answer = board.answer(testing::bytes(frame));
    QVERIFY(answer);
    QCOMPARE(board.outputs(), after);
    const auto reply = relay::StatusReply::parse(*answer);
    QVERIFY(reply);
    // The reply's outputs must match the board's state, not the state the frame asked for.
    QCOMPARE(reply->outputs, after);

    // Switching by hand still moves a held relay.
    board.setOutputs(quint16(after ^ held));
    // after ^ held flips exactly the held bits, so this shows that setOutputs ignores the hold.
    QCOMPARE(board.outputs(), quint16(after ^ held));
}

QTEST_GUILESS_MAIN(TestBoardModel)
#include "tst_board_model.moc"
