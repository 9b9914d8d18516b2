/*
 * Drives the real main form over relay::SystemSerialPort against a BoardSimProcess started as an
 * address-1 module and exposed as port 1. It checks both the frames the simulator logged and the
 * indicators' fill colours and captions. initTestCase starts the simulator before the form is
 * built, and both slots share that one form and board. QtTest runs slots in declaration order, so
 * panelFollowsAndSwitchesTheModule opens the port that lostDeviceStaysOpenAndComesBack expects
 * already open. Indicators 1 to 8 are read through the widgets Picture1_N for the fill and
 * Label2_N for the caption.
 */
#include "board_sim_process.h"
#include "frame_builders.h"
#include "link_loop.h"
#include "main_form.h"
#include "serial_channel.h"
#include "system_serial_port.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using panel::main_form;

namespace {

// The QTRY macros return as soon as their condition holds, so this bound costs time only when a
// step fails.
constexpr int kWaitMs = 10000; // an upper bound only; every step needs a few ticks

// Matches on a prefix of the hex text, so a short hexStart such as "55 02 10" matches every frame
// with those leading bytes. Every logged frame is scanned, not just the latest one.
bool anyFrameStartsWith(const BoardSimProcess &board, const QByteArray &hexStart)
{
    for (const auto &logged : board.frames()) {
        const QByteArray hex = testing::hex(logged.frame);
        if (hex.startsWith(hexStart))
            return true;
    }
    return false;
}

} // namespace

// The whole panel on the real serial layer, talking to the board simulator
// on a pseudo-terminal that stands in for port 1. Offscreen, set in CMake.
class TestPomvekEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void panelFollowsAndSwitchesTheModule();
    void lostDeviceStaysOpenAndComesBack();

private:
    template <typename T> T *control(const QString &name) const
    {
        return form->findChild<T *>(name);
    }
    QColor fill(int indicator) const;
    QString caption(int indicator) const;
    void openPort();

    BoardSimProcess board;
    main_form *form = nullptr;
};

void TestPomvekEndToEnd::initTestCase()
{
    // If the simulator fails to start, its output becomes the failure message.
    QVERIFY2(board.start({QStringLiteral("--kind"), QStringLiteral("module4"),
                          QStringLiteral("--address"), QStringLiteral("1")}),
             qPrintable(board.output()));
    // The pseudo-terminal is in place before the form exists and before any click opens the port.
    board.exposeAsPort(1);
    form = new main_form(new relay::SystemSerialPort);
    form->show();
}

void TestPomvekEndToEnd::cleanupTestCase()
{
    delete form;
    board.stop();
}

QColor TestPomvekEndToEnd::fill(int indicator) const
{
    // The fill is the Window role of the indicator widget's palette; the red, green and yellow
    // below are compared against that role.
    return control<QWidget>(QStringLiteral("Picture1_%1").arg(indicator))
        ->palette()
        .color(QPalette::Window);
}

QString TestPomvekEndToEnd::caption(int indicator) const
{
    return control<QLabel>(QStringLiteral("Label2_%1").arg(indicator))->text();
}

void TestPomvekEndToEnd::openPort()
{
    auto *open = control<QPushButton>(QStringLiteral("open_comm"));
    QTest::mouseClick(open, Qt::LeftButton);
    // Opening is judged by the button's caption turning to this text; on failure the channel's
    // lastError is printed.
    QVERIFY2(open->text() == QStringLiteral("关闭串口"),
             qPrintable(form->linkLoop().channel().lastError()));
}

void TestPomvekEndToEnd::panelFollowsAndSwitchesTheModule()
{
    openPort();
    const QColor red(255, 0, 0);
    const QColor green(0, 255, 0);

    // The module starts with every relay released and every input inactive.
    for (int i = 1; i <= 8; ++i) {
        // The first answer arrives asynchronously, so the fill is awaited; the caption is read
        // only once the fill has settled.
        QTRY_COMPARE_WITH_TIMEOUT(fill(i), red, kWaitMs);
        QCOMPARE(caption(i), QStringLiteral("  断开"));
    }
    // The simulator's log must hold a frame with exactly this hex start.
    QVERIFY(anyFrameStartsWith(board, "55 01 10 00 00 00 00 66"));

    // A click on the red output 2 switches it on.
    QTest::mouseClick(control<QWidget>(QStringLiteral("Label2_2")), Qt::LeftButton, {},
                      QPoint(20, 12));
    // The frame must reach the simulator first; the green fill is then awaited as a separate step.
    QTRY_VERIFY_WITH_TIMEOUT(anyFrameStartsWith(board, "55 01 12 00 00 00 02 6A"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fill(2), green, kWaitMs);
    QCOMPARE(caption(2), QStringLiteral("  吸合"));
    // Output 1 is unaffected by the switch of output 2.
    QCOMPARE(fill(1), red);

    // Input 4 becomes active at the module.
    QVERIFY2(board.command(QStringLiteral("inputs 0x08")), qPrintable(board.output()));
    QTRY_COMPARE_WITH_TIMEOUT(fill(8), green, kWaitMs);
    QCOMPARE(caption(8), QStringLiteral("  连接"));
    QCOMPARE(caption(5), QStringLiteral("  断开"));

    // All off.
    QTest::mouseClick(control<QPushButton>(QStringLiteral("closeall")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(anyFrameStartsWith(board, "55 01 13 00 00 00 00 69"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fill(2), red, kWaitMs);

    // Nobody answers at address 2: the indicators turn yellow, the polls go on.
    QTest::mouseClick(control<QWidget>(QStringLiteral("VScroll1")), Qt::LeftButton, {},
                      QPoint(12, 3));
    // Polls keep going out, now addressed to 2, even though nothing answers.
    QTRY_VERIFY_WITH_TIMEOUT(anyFrameStartsWith(board, "55 02 10"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fill(1), QColor(255, 255, 0), kWaitMs);
    QCOMPARE(caption(1), QStringLiteral("状态未知"));

    QTest::mouseClick(control<QWidget>(QStringLiteral("VScroll1")), Qt::LeftButton, {},
                      QPoint(12, 21));
    QTRY_COMPARE_WITH_TIMEOUT(fill(1), red, kWaitMs);
}

void TestPomvekEndToEnd::lostDeviceStaysOpenAndComesBack()
{
    auto &channel = form->linkLoop().channel();
    // This relies on the previous slot having left the port open.
    QCOMPARE(channel.state(), relay::SerialChannel::State::Open);
    QVERIFY2(board.command(QStringLiteral("unplug")), qPrintable(board.output()));
    QTRY_COMPARE_WITH_TIMEOUT(channel.state(), relay::SerialChannel::State::Lost, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fill(1), QColor(255, 255, 0), kWaitMs);
    // The port is lost but not closed: the button still shows the open-state caption.
    QCOMPARE(control<QPushButton>(QStringLiteral("open_comm"))->text(), QStringLiteral("关闭串口"));

    QVERIFY2(board.command(QStringLiteral("replug")), qPrintable(board.output()));
    // The link recovers by itself after replug, with no click.
    QTRY_COMPARE_WITH_TIMEOUT(channel.state(), relay::SerialChannel::State::Open, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fill(1), QColor(255, 0, 0), kWaitMs);
}

QTEST_MAIN(TestPomvekEndToEnd)
#include "tst_pomvek_e2e.moc"
