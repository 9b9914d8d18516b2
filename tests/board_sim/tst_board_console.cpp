/*
 * Data-driven tests of BoardConsole's command line. Each test builds a console over the fixture's
 * BoardModel and Faults, runs lines through execute(), and checks one of three things: a one-line
 * dump of the board, the faults and the returned action, the status lines, or what parseNumber()
 * gives. Good rows state exactly what a command changed. Bad rows check that the line is refused,
 * that the returned action is None, and that nothing changed at all.
 */
#include "board_console.h"
#include "board_model.h"
#include "reply_faults.h"

#include <QTest>

using relay::sim::BoardConsole;
using relay::sim::BoardKind;
using relay::sim::BoardModel;
using relay::sim::Faults;

class TestBoardConsole : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each data row, so no row sees changes left
    // by an earlier one.
    void init();

    void commandsChangeTheBoardAndFaults_data();
    void commandsChangeTheBoardAndFaults();
    void badCommandsAreRefusedAndChangeNothing_data();
    void badCommandsAreRefusedAndChangeNothing();
    void statusShowsRelaysInputsFaultsAndDevice();
    void holdKeepsRelaysUntilReleased();
    void numbersAreHexWithPrefixOrDecimal_data();
    void numbersAreHexWithPrefixOrDecimal();

private:
    // The whole state in one line, so a row can say what a command changed.
    QString state(BoardConsole::Action action) const;

    // A 16-relay board at address 1; the status test expects exactly this kind and address.
    BoardModel board{BoardKind::Relay16, 1};
    Faults faults;
};

void TestBoardConsole::init()
{
    board = BoardModel(BoardKind::Relay16, 1);
    faults = Faults{};
}

QString TestBoardConsole::state(BoardConsole::Action action) const
{
    // Indexed by the action's integer value, so the order must follow BoardConsole::Action.
    static const char *const actions[] = {"none", "unplug", "replug", "quit"};
    // Outputs are printed as four zero-padded hex digits and inputs as two, in lower case: force
    // 0x8001 gives out=8001, and inputs 0x0A gives in=0a.
    return QStringLiteral("out=%1 in=%2 silent=%3 bad=%4 head=%5 noise=%6 split=%7 delay=%8 %9")
        .arg(board.outputs(), 4, 16, QLatin1Char('0'))
        .arg(board.inputs(), 2, 16, QLatin1Char('0'))
        .arg(faults.silent)
        .arg(faults.badChecksum)
        .arg(faults.wrongHead)
        .arg(faults.noise)
        .arg(faults.split.count())
        .arg(faults.delay.count())
        .arg(QLatin1String(actions[int(action)]));
}

void TestBoardConsole::commandsChangeTheBoardAndFaults_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    // The common tail for rows that touch neither noise, split, delay nor the action.
    const QString rest = QStringLiteral(" noise=0 split=0 delay=0 none");
    QTest::newRow("silent on") << "silent on"
                               << "out=0000 in=00 silent=1 bad=0 head=0" + rest;
    QTest::newRow("bad-checksum on") << "bad-checksum on"
                                     << "out=0000 in=00 silent=0 bad=1 head=0" + rest;
    QTest::newRow("wrong-head on") << "wrong-head on"
                                   << "out=0000 in=00 silent=0 bad=0 head=1" + rest;
    QTest::newRow("noise on")
        << "noise on"
        << "out=0000 in=00 silent=0 bad=0 head=0 noise=1 split=0 delay=0 none";
    // Split and delay are printed as their count, the number given in the command line.
    QTest::newRow("split") << "split 30"
                           << "out=0000 in=00 silent=0 bad=0 head=0 noise=0 split=30 delay=0 none";
    QTest::newRow("delay") << "delay 250"
                           << "out=0000 in=00 silent=0 bad=0 head=0 noise=0 split=0 delay=250 none";
    QTest::newRow("inputs") << "inputs 0x0A"
                            << "out=0000 in=0a silent=0 bad=0 head=0" + rest;
    QTest::newRow("force") << "force 0x8001"
                           << "out=8001 in=00 silent=0 bad=0 head=0" + rest;
    // Spaces before, between and after the words are ignored.
    QTest::newRow("extra spaces") << "  force   0x0003 "
                                  << "out=0003 in=00 silent=0 bad=0 head=0" + rest;
    // Unplug, replug and quit change no state; they show only in the returned action.
    QTest::newRow("unplug")
        << "unplug"
        << "out=0000 in=00 silent=0 bad=0 head=0 noise=0 split=0 delay=0 unplug";
    QTest::newRow("replug")
        << "replug"
        << "out=0000 in=00 silent=0 bad=0 head=0 noise=0 split=0 delay=0 replug";
    QTest::newRow("quit") << "quit"
                          << "out=0000 in=00 silent=0 bad=0 head=0 noise=0 split=0 delay=0 quit";
}

void TestBoardConsole::commandsChangeTheBoardAndFaults()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    BoardConsole console(board, faults);
    const auto result = console.execute(line);
    // On failure the console's own error text is printed.
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(state(result.action), expected);
}

void TestBoardConsole::badCommandsAreRefusedAndChangeNothing_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << "";
    QTest::newRow("unknown") << "frobnicate";
    QTest::newRow("switch without value") << "silent";
    QTest::newRow("switch with other value") << "noise yes";
    // These rows probe the range limits: a delay of 60001 is refused, inputs must fit a byte, and
    // force and hold must fit 16 bits.
    QTest::newRow("negative delay") << "delay -5";
    QTest::newRow("delay over a minute") << "delay 60001";
    QTest::newRow("split in words") << "split thirty";
    QTest::newRow("inputs over a byte") << "inputs 0x100";
    QTest::newRow("force over 16 bits") << "force 0x10000";
    QTest::newRow("force not hex") << "force 0xZZ";
    QTest::newRow("force decimal over 16 bits") << "force 65536";
    QTest::newRow("hold without value") << "hold";
    QTest::newRow("hold over 16 bits") << "hold 0x10000";
    QTest::newRow("unplug with argument") << "unplug now";
    // An extra value is refused rather than ignored.
    QTest::newRow("too many values") << "split 30 40";
}

void TestBoardConsole::badCommandsAreRefusedAndChangeNothing()
{
    QFETCH(QString, line);
    BoardConsole console(board, faults);
    // The state is taken before execute() with action None, so the last compare also checks that
    // nothing but the action changed.
    const QString before = state(BoardConsole::Action::None);
    const auto result = console.execute(line);
    QVERIFY(!result.ok());
    QCOMPARE(result.action, BoardConsole::Action::None);
    QCOMPARE(state(result.action), before);
}

void TestBoardConsole::statusShowsRelaysInputsFaultsAndDevice()
{
    BoardConsole console(board, faults);
    console.setDeviceDescription(QStringLiteral("/dev/pts/7 linked as board.tty"));
    // The device description and the overlap count are printed back as given, on the last two
    // status lines.
    console.setOverlaps(2);
    // 0x8005 sets bits 0, 2 and 15, which status reports as energised relays 1, 3 and 16.
    for (const char *line : {"force 0x8005", "inputs 0x03", "noise on", "split 30"})
        QVERIFY(console.execute(QLatin1String(line)).ok());

    const auto result = console.execute(QStringLiteral("status"));
    QVERIFY(result.ok());
    // The faults line lists the faults that are on, separated by commas, with the split time in
    // ms.
    QCOMPARE(result.lines, (QStringList{
                               "board: relay16 at address 1",
                               "outputs: 0x8005, energised: 1 3 16",
                               "inputs: 0x03",
                               "faults: noise, split 30 ms",
                               "overlaps: 2",
                               "device: /dev/pts/7 linked as board.tty",
                           }));
}

void TestBoardConsole::holdKeepsRelaysUntilReleased()
{
    BoardConsole console(board, faults);
    QVERIFY(console.execute(QStringLiteral("force 0x0001")).ok());
    // A hold keeps the mask of held relays and shows it among the faults.
    QVERIFY(console.execute(QStringLiteral("hold 0x0001")).ok());
    QCOMPARE(board.held(), quint16(0x0001));
    QVERIFY(console.statusLines().contains(QStringLiteral("faults: hold 0x0001")));
    // A refused hold leaves the earlier mask in place.
    QVERIFY(!console.execute(QStringLiteral("hold 0x10000")).ok());
    QCOMPARE(board.held(), quint16(0x0001));
    // Hold 0 releases every relay, and the faults line goes back to none.
    QVERIFY(console.execute(QStringLiteral("hold 0")).ok());
    QCOMPARE(board.held(), quint16(0));
    QVERIFY(console.statusLines().contains(QStringLiteral("faults: none")));
}

void TestBoardConsole::numbersAreHexWithPrefixOrDecimal_data()
{
    QTest::addColumn<QString>("text");
    // The value -1 stands for a refused text, since no accepted value is negative.
    QTest::addColumn<int>("value"); // -1: refused
    QTest::newRow("hex") << "0x1F" << 31;
    QTest::newRow("hex capital prefix") << "0X1f" << 31;
    QTest::newRow("decimal") << "31" << 31;
    // A leading zero does not make octal: 010 reads as ten.
    QTest::newRow("leading zero is decimal") << "010" << 10;
    QTest::newRow("the limit") << "255" << 255;
    QTest::newRow("over the limit") << "256" << -1;
    // Hex needs its 0x or 0X prefix; bare hex digits are refused.
    QTest::newRow("bare hex") << "1f" << -1;
    QTest::newRow("prefix only") << "0x" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestBoardConsole::numbersAreHexWithPrefixOrDecimal()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    // The limit is 255, so 255 is accepted and 256 refused.
    const auto parsed = BoardConsole::parseNumber(text, 255);
    // An empty optional, meaning refused, becomes -1 so it can be compared with the row.
    QCOMPARE(parsed ? int(*parsed) : -1, value);
}

QTEST_GUILESS_MAIN(TestBoardConsole)
#include "tst_board_console.moc"
