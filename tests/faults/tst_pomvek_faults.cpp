#include "board_sim_process.h"
#include "frame_builders.h"
#include "indicator_box.h"
#include "indicators.h"
#include "link_loop.h"
#include "main_form.h"
#include "serial_channel.h"
#include "system_serial_port.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using panel::main_form;

namespace {

constexpr int kWaitMs = 10000; // an upper bound only; every step needs a few ticks

// The module starts with output 2 energised and input 4 active.
const QString kModuleAtStart = QStringLiteral("RGRRRRRG");
const QString kNoReply = QStringLiteral("YYYYYYYY");
const QByteArray kQuery("55 01 10 00 00 00 00 66");

using testing::hex;

} // namespace

// Faults of the module and of the line against the test panel's real window
// on the real serial layer, with the board simulator on a pseudo-terminal as
// port 1. Whatever goes wrong shows only in the eight indicators while the
// polls go on. Offscreen (set in CMake). Waits are generous: the simulator is
// another process on a busy machine; nothing here measures time.
class TestPomvekFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void faultShowsOnlyInTheIndicatorsWhilePollingGoesOn_data();
    void faultShowsOnlyInTheIndicatorsWhilePollingGoesOn();

private:
    // One letter per indicator, outputs 1 to 4 then inputs 1 to 4: G green
    // with its caption, R red "  断开", Y yellow "状态未知"; ? anything else.
    QString indicators() const;
    QByteArrayList loggedFrames() const;

    std::unique_ptr<BoardSimProcess> m_board;
    std::unique_ptr<main_form> m_form;
};

void TestPomvekFaults::init()
{
    m_board = std::make_unique<BoardSimProcess>();
    QVERIFY2(m_board->start({QStringLiteral("--kind"), QStringLiteral("module4"),
                             QStringLiteral("--address"), QStringLiteral("1"),
                             QStringLiteral("--force"), QStringLiteral("0x0002"),
                             QStringLiteral("--inputs"), QStringLiteral("0x08")}),
             qPrintable(m_board->output()));
    m_board->exposeAsPort(1);
    m_form = std::make_unique<main_form>(new relay::SystemSerialPort);
    m_form->show();
}

void TestPomvekFaults::cleanup()
{
    m_form.reset();
    m_board.reset();
}

QString TestPomvekFaults::indicators() const
{
    QString code;
    for (int i = 1; i <= panel::kIndicatorCount; ++i) {
        const QColor fill =
            m_form->findChild<panel::IndicatorBox *>(QStringLiteral("Picture1_%1").arg(i))->fill();
        const QString caption =
            m_form->findChild<QLabel *>(QStringLiteral("Label2_%1").arg(i))->text();
        const QString on =
            i <= panel::kOutputCount ? QStringLiteral("  吸合") : QStringLiteral("  连接");
        if (fill == QColor(0, 255, 0) && caption == on)
            code += QLatin1Char('G');
        else if (fill == QColor(255, 0, 0) && caption == QStringLiteral("  断开"))
            code += QLatin1Char('R');
        else if (fill == QColor(255, 255, 0) && caption == QStringLiteral("状态未知"))
            code += QLatin1Char('Y');
        else
            code += QLatin1Char('?');
    }
    return code;
}

QByteArrayList TestPomvekFaults::loggedFrames() const
{
    QByteArrayList frames;
    for (const BoardSimProcess::LoggedFrame &logged : m_board->frames())
        frames.append(hex(logged.frame));
    return frames;
}

void TestPomvekFaults::faultShowsOnlyInTheIndicatorsWhilePollingGoesOn_data()
{
    QTest::addColumn<QString>("faultOn");
    QTest::addColumn<QString>("faultOff");
    QTest::addColumn<QString>("during");
    QTest::addColumn<QString>("after");

    QTest::newRow("silent") << "silent on"
                            << "silent off" << kNoReply << kModuleAtStart;
    QTest::newRow("wrong head") << "wrong-head on"
                                << "wrong-head off" << kNoReply << kModuleAtStart;
    QTest::newRow("bad checksum") << "bad-checksum on"
                                  << "bad-checksum off" << kNoReply << kModuleAtStart;
    // Each reply arrives in two halves 30 ms apart, inside one 50 ms tick.
    QTest::newRow("split reply") << "split 30"
                                 << "split 0" << kModuleAtStart << kModuleAtStart;
    // Every reply is preceded by a stray byte, so every read is shifted by
    // one and dropped; each send throws the leftover away, so the first
    // clean reply is read whole again.
    QTest::newRow("stray byte") << "noise on"
                                << "noise off" << kNoReply << kModuleAtStart;
    // Outputs 1 and 3 switched by other means: the panel asserts nothing,
    // it shows what the module reports.
    QTest::newRow("relays forced")
        << "force 0x0005" << QString() << QStringLiteral("GRGRRRRG") << QStringLiteral("GRGRRRRG");
}

void TestPomvekFaults::faultShowsOnlyInTheIndicatorsWhilePollingGoesOn()
{
    QFETCH(QString, faultOn);
    QFETCH(QString, faultOff);
    QFETCH(QString, during);
    QFETCH(QString, after);

    auto *open = m_form->findChild<QPushButton *>(QStringLiteral("open_comm"));
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY2(open->text() == QStringLiteral("关闭串口"),
             qPrintable(m_form->linkLoop().channel().lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(indicators(), kModuleAtStart, kWaitMs);

    // Every indicator picture the operator sees from here on.
    QStringList seen;
    QObject watcher;
    connect(&m_form->linkLoop().indicators(), &panel::Indicators::changed, &watcher,
            [&] { seen.append(indicators()); });

    const qsizetype beforeFault = loggedFrames().size();
    QVERIFY2(m_board->command(faultOn), qPrintable(m_board->output()));
    QTRY_COMPARE_WITH_TIMEOUT(indicators(), during, kWaitMs);
    if (during == kNoReply) {
        const qsizetype atYellow = loggedFrames().size();
        QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().size() > atYellow + 6, kWaitMs);
    } else {
        // A couple of seconds' worth of polls and their replies.
        QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().size() > beforeFault + 40, kWaitMs);
        for (const QString &picture : std::as_const(seen))
            QVERIFY2(!picture.contains(QLatin1Char('Y')), qPrintable(picture));
    }
    QCOMPARE(open->text(), QStringLiteral("关闭串口"));

    if (!faultOff.isEmpty())
        QVERIFY2(m_board->command(faultOff), qPrintable(m_board->output()));
    QTRY_COMPARE_WITH_TIMEOUT(indicators(), after, kWaitMs);
    // And the replies are read cleanly from then on: the indicators stay
    // live for longer than the no-reply countdown.
    seen.clear();
    const qsizetype recovered = loggedFrames().size();
    QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().size() > recovered + 12, kWaitMs);
    for (const QString &picture : std::as_const(seen))
        QVERIFY2(!picture.contains(QLatin1Char('Y')), qPrintable(picture));
    QCOMPARE(indicators(), after);

    // Nothing was queued, so nothing but status queries went out, before,
    // during and after the fault.
    const QByteArrayList frames = loggedFrames();
    QVERIFY(frames.size() > 6);
    QCOMPARE(frames.count(kQuery), frames.size());
    QCOMPARE(open->text(), QStringLiteral("关闭串口"));
}

QTEST_MAIN(TestPomvekFaults)
#include "tst_pomvek_faults.moc"
