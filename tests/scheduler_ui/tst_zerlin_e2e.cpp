#include "board_sim_process.h"
#include "frame_builders.h"
#include "frmmain.h"
#include "lamp_widget.h"
#include "route_controller.h"
#include "scripted_prompter.h"
#include "system_serial_port.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using zerlin::Frmmain;
using zerlin::LampWidget;

namespace {

const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kGrey(192, 192, 192);

using testing::hex;

} // namespace

// The scheduler's window on the real serial layer, against the board
// simulator on a pseudo-terminal exposed as port 1. Waits are generous: the
// simulator is another process on a busy machine; nothing here measures time.
class TestZerlinE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void windowAdoptsTheBoardDrivesItAndShowsItsSilence();

private:
    QList<QColor> lampColours() const;
    QByteArrayList loggedFrames() const;

    static constexpr int kWaitMs = 10000;

    QTemporaryDir m_dir;
    ScriptedPrompter m_prompter;
    std::unique_ptr<BoardSimProcess> m_board;
    std::unique_ptr<Frmmain> m_window;
};

void TestZerlinE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_board = std::make_unique<BoardSimProcess>();
    QVERIFY2(m_board->start({QStringLiteral("--kind"), QStringLiteral("relay16"),
                             QStringLiteral("--address"), QStringLiteral("1")}),
             qPrintable(m_board->output()));
    // Routes 2 and 9 energised before the program knows anything.
    QVERIFY(m_board->command(QStringLiteral("force 0x0102")));
    m_board->exposeAsPort(1);
    m_window = std::make_unique<Frmmain>(new relay::SystemSerialPort,
                                         m_dir.filePath(QStringLiteral("Note.ini")), &m_prompter);
    m_window->show();
}

void TestZerlinE2E::cleanupTestCase()
{
    m_window.reset();
    m_board.reset();
}

QList<QColor> TestZerlinE2E::lampColours() const
{
    QList<QColor> colours;
    for (int k = 0; k < 16; ++k)
        colours.append(
            m_window->findChild<LampWidget *>(QStringLiteral("Shape1_%1").arg(k))->color());
    return colours;
}

QByteArrayList TestZerlinE2E::loggedFrames() const
{
    QByteArrayList frames;
    for (const BoardSimProcess::LoggedFrame &logged : m_board->frames())
        frames.append(hex(logged.frame));
    return frames;
}

void TestZerlinE2E::windowAdoptsTheBoardDrivesItAndShowsItsSilence()
{
    auto *open = m_window->findChild<QPushButton *>(QStringLiteral("CmdOpen"));
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY2(m_prompter.shown.isEmpty(), qPrintable(m_prompter.lastText()));
    QCOMPARE(open->text(), QStringLiteral("关闭"));

    // The first reply is adopted: the lamps and the wanted states are the
    // board's own.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->controller().isAdopting(), kWaitMs);
    QList<QColor> adopted(16, kRed);
    adopted[1] = kGreen;
    adopted[8] = kGreen;
    QCOMPARE(lampColours(), adopted);
    for (int route = 1; route <= 16; ++route)
        QCOMPARE(m_window->controller().wanted(route), route == 2 || route == 9
                                                           ? zerlin::RouteState::Energised
                                                           : zerlin::RouteState::Released);
    QVERIFY(loggedFrames().contains("55 01 10 00 00 00 00 66"));
    // From then on the adopted states are asserted.
    QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().contains("55 01 13 00 00 01 02 6C"), kWaitMs);

    // "吸合所有" reaches the board within a tick or two: allow one frame that
    // was already on its way when the button was clicked.
    const qsizetype before = loggedFrames().size();
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("CmdOpenAll")),
                      Qt::LeftButton);
    const QByteArray allOn("55 01 13 00 00 FF FF 67");
    QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().mid(before).contains(allOn), kWaitMs);
    QVERIFY(loggedFrames().mid(before).indexOf(allOn) <= 2);
    QTRY_COMPARE_WITH_TIMEOUT(lampColours(), QList<QColor>(16, kGreen), kWaitMs);

    // A silent board greys the lamps; the program keeps asserting.
    QVERIFY(m_board->command(QStringLiteral("silent on")));
    QTRY_COMPARE_WITH_TIMEOUT(lampColours(), QList<QColor>(16, kGrey), kWaitMs);
    const qsizetype silentFrames = loggedFrames().size();
    QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().size() > silentFrames + 2, kWaitMs);
    QCOMPARE(loggedFrames().last(), allOn);

    // When it answers again it is driven, not adopted: all stay green.
    QVERIFY(m_board->command(QStringLiteral("silent off")));
    QTRY_COMPARE_WITH_TIMEOUT(lampColours(), QList<QColor>(16, kGreen), kWaitMs);

    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(open->text(), QStringLiteral("打开"));
    QVERIFY(m_window->controller().isAdopting());
}

QTEST_MAIN(TestZerlinE2E)
#include "tst_zerlin_e2e.moc"
