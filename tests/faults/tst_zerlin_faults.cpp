#include "board_sim_process.h"
#include "frame_builders.h"
#include "frmmain.h"
#include "lamp_widget.h"
#include "prompter.h"
#include "route_controller.h"
#include "serial_channel.h"
#include "system_serial_port.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using zerlin::Frmmain;
using zerlin::LampWidget;

namespace {

constexpr int kWaitMs = 10000; // an upper bound only; every step needs a few ticks

// The board starts with routes 2 and 9 energised; the operator then
// energises route 1, so the wanted states differ from what the board began
// with: routes 1, 2 and 9 on.
const QString kBoardAtStart = QStringLiteral("0x0102");
const QString kWantedOutputs = QStringLiteral("0x0103");
const QByteArray kWantedFrame("55 01 13 00 00 01 03 6D");
const QString kWantedLamps = QStringLiteral("GGRRRRRRGRRRRRRR");
const QString kSilentLamps(16, QLatin1Char('-'));

// One letter per lamp: G green, R red, - light grey.
QString lampCode(const QColor &colour)
{
    if (colour == QColor(0, 255, 0))
        return QStringLiteral("G");
    if (colour == QColor(255, 0, 0))
        return QStringLiteral("R");
    if (colour == QColor(192, 192, 192))
        return QStringLiteral("-");
    return QStringLiteral("?");
}

using testing::hex;

// The scheduler's message boxes would only come from a failed opening here;
// they are recorded, never shown.
class RecordingPrompter : public zerlin::Prompter
{
public:
    void inform(const QString &, const QString &text) override { shown.append(text); }
    bool confirm(const QString &, const QString &text) override
    {
        shown.append(text);
        return false;
    }
    Answer question(const QString &, const QString &text) override
    {
        shown.append(text);
        return Answer::Cancel;
    }

    QStringList shown;
};

} // namespace

// Faults of the board and of the line against the scheduler's real window on
// the real serial layer, with the board simulator on a pseudo-terminal as
// port 1. Whatever goes wrong shows only in the lamps; the program keeps
// sending and keeps its wanted states, and drives the board back to them.
// Offscreen (set in CMake). Waits are generous: the simulator is another
// process on a busy machine; nothing here measures time.
class TestZerlinFaults : public QObject
{
    Q_OBJECT

public:
    enum class Display {
        Live,    // every lamp keeps showing the board's relays
        NoReply, // the lamps turn light grey
    };
    Q_ENUM(Display)

private slots:
    void init();
    void cleanup();

    void faultShowsOnlyInTheLampsAndTheWantedStatesAreKept_data();
    void faultShowsOnlyInTheLampsAndTheWantedStatesAreKept();
    void operatorCloseStopsReopeningALostBoard();

private:
    void openAndAssertTheWantedStates();
    QString lamps() const;
    QByteArrayList loggedFrames() const;
    QString boardOutputs();
    QPushButton *openButton() const;

    QTemporaryDir m_dir;
    RecordingPrompter m_prompter;
    std::unique_ptr<BoardSimProcess> m_board;
    std::unique_ptr<Frmmain> m_window;
};

void TestZerlinFaults::init()
{
    QVERIFY(m_dir.isValid());
    m_board = std::make_unique<BoardSimProcess>();
    QVERIFY2(m_board->start({QStringLiteral("--kind"), QStringLiteral("relay16"),
                             QStringLiteral("--address"), QStringLiteral("1"),
                             QStringLiteral("--force"), kBoardAtStart}),
             qPrintable(m_board->output()));
    m_board->exposeAsPort(1);
    m_prompter.shown.clear();
    m_window = std::make_unique<Frmmain>(new relay::SystemSerialPort,
                                         m_dir.filePath(QStringLiteral("Note.ini")), &m_prompter);
    m_window->show();
}

void TestZerlinFaults::cleanup()
{
    m_window.reset();
    m_board.reset();
}

QString TestZerlinFaults::lamps() const
{
    QString code;
    for (int k = 0; k < 16; ++k)
        code += lampCode(
            m_window->findChild<LampWidget *>(QStringLiteral("Shape1_%1").arg(k))->color());
    return code;
}

QByteArrayList TestZerlinFaults::loggedFrames() const
{
    QByteArrayList frames;
    for (const BoardSimProcess::LoggedFrame &logged : m_board->frames())
        frames.append(hex(logged.frame));
    return frames;
}

QString TestZerlinFaults::boardOutputs()
{
    if (!m_board->command(QStringLiteral("status")))
        return {};
    const QString text = m_board->output();
    const qsizetype at = text.lastIndexOf(QStringLiteral("outputs: "));
    return at < 0 ? QString() : text.mid(at + 9, 6);
}

QPushButton *TestZerlinFaults::openButton() const
{
    return m_window->findChild<QPushButton *>(QStringLiteral("CmdOpen"));
}

// Opens the port as the operator would, lets the window adopt the board and
// switches route 1 on by hand, then waits until the board has it.
void TestZerlinFaults::openAndAssertTheWantedStates()
{
    QTest::mouseClick(openButton(), Qt::LeftButton);
    QVERIFY2(m_prompter.shown.isEmpty(), qPrintable(m_prompter.shown.join(QLatin1Char('\n'))));
    QCOMPARE(openButton()->text(), QStringLiteral("关闭"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->controller().isAdopting(), kWaitMs);
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("CmdIn")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(lamps(), kWantedLamps, kWaitMs);
    QVERIFY(loggedFrames().contains(kWantedFrame));
}

void TestZerlinFaults::faultShowsOnlyInTheLampsAndTheWantedStatesAreKept_data()
{
    QTest::addColumn<QString>("faultOn");
    QTest::addColumn<QString>("whileFaulty");
    QTest::addColumn<QString>("faultOff");
    QTest::addColumn<Display>("display");
    QTest::addColumn<bool>("framesGoOn");

    // The board still hears every frame while it keeps quiet, so relays
    // switched by other means meanwhile are put back before it speaks again.
    QTest::newRow("silent") << "silent on"
                            << "force 0x00F0"
                            << "silent off" << Display::NoReply << true;
    QTest::newRow("wrong head") << "wrong-head on" << QString() << "wrong-head off"
                                << Display::NoReply << true;
    QTest::newRow("bad checksum") << "bad-checksum on" << QString() << "bad-checksum off"
                                  << Display::NoReply << true;
    // Each reply arrives in two halves 30 ms apart, well inside one tick.
    QTest::newRow("split reply") << "split 30" << QString() << "split 0" << Display::Live << true;
    // Every reply is preceded by a stray byte, so every read is shifted by
    // one and dropped; each send throws the leftover away, so the first
    // clean reply is read whole again.
    QTest::newRow("stray byte") << "noise on" << QString() << "noise off" << Display::NoReply
                                << true;
    // The board is switched by other means; the very next frame puts it
    // back, and the reply to that frame already reports the wanted states.
    QTest::newRow("relays forced")
        << "force 0x8000" << QString() << QString() << Display::Live << true;
    // The adapter is pulled out: nothing can be sent, the window stays open
    // and reopens the device by itself once it is back.
    QTest::newRow("unplugged") << "unplug"
                               << "force 0x00F0"
                               << "replug" << Display::NoReply << false;
}

void TestZerlinFaults::faultShowsOnlyInTheLampsAndTheWantedStatesAreKept()
{
    QFETCH(QString, faultOn);
    QFETCH(QString, whileFaulty);
    QFETCH(QString, faultOff);
    QFETCH(Display, display);
    QFETCH(bool, framesGoOn);

    openAndAssertTheWantedStates();
    if (QTest::currentTestFailed())
        return;
    const qsizetype firstWanted = loggedFrames().indexOf(kWantedFrame);

    // Every lamp picture the operator sees from here on, as the window
    // paints it.
    QStringList seen;
    QObject watcher;
    connect(&m_window->controller(), &zerlin::RouteController::reportedChanged, &watcher,
            [&] { seen.append(lamps()); });

    const qsizetype beforeFault = loggedFrames().size();
    QVERIFY2(m_board->command(faultOn), qPrintable(m_board->output()));
    if (display == Display::NoReply) {
        QTRY_COMPARE_WITH_TIMEOUT(lamps(), kSilentLamps, kWaitMs);
        if (framesGoOn) {
            const qsizetype atGrey = loggedFrames().size();
            QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().size() > atGrey + 3, kWaitMs);
        }
    } else {
        // A couple of seconds' worth of frames and their replies.
        QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().size() > beforeFault + 10, kWaitMs);
        QVERIFY2(!seen.contains(kSilentLamps), qPrintable(seen.join(QLatin1Char(' '))));
    }
    if (!whileFaulty.isEmpty())
        QVERIFY2(m_board->command(whileFaulty), qPrintable(m_board->output()));
    QCOMPARE(openButton()->text(), QStringLiteral("关闭"));

    if (!faultOff.isEmpty())
        QVERIFY2(m_board->command(faultOff), qPrintable(m_board->output()));
    QTRY_COMPARE_WITH_TIMEOUT(lamps(), kWantedLamps, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(boardOutputs(), kWantedOutputs, kWaitMs);
    // And the replies are read cleanly from then on: the lamps stay live for
    // longer than the no-reply countdown.
    const QStringList seenDuringFault = seen;
    seen.clear();
    const qsizetype recovered = loggedFrames().size();
    QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().size() > recovered + 8, kWaitMs);
    QVERIFY2(!seen.contains(kSilentLamps), qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(lamps(), kWantedLamps);

    // Only the wanted states went out, before, during and after the fault:
    // the board was driven back, never adopted again.
    QVERIFY(!m_window->controller().isAdopting());
    const QByteArrayList frames = loggedFrames().mid(firstWanted);
    QCOMPARE(frames.count(kWantedFrame), frames.size());
    // The lamps never showed anything but the board's wanted relays or the
    // no-reply grey: the forced relays were put back before any reply.
    for (const QString &picture : seenDuringFault)
        QVERIFY2(picture == kWantedLamps || picture == kSilentLamps, qPrintable(picture));
    QCOMPARE(openButton()->text(), QStringLiteral("关闭"));
    QCOMPARE(m_window->controller().channel()->state(), relay::SerialChannel::State::Open);
}

void TestZerlinFaults::operatorCloseStopsReopeningALostBoard()
{
    openAndAssertTheWantedStates();
    if (QTest::currentTestFailed())
        return;
    auto *channel = m_window->controller().channel();

    QVERIFY2(m_board->command(QStringLiteral("unplug")), qPrintable(m_board->output()));
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), relay::SerialChannel::State::Lost, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lamps(), kSilentLamps, kWaitMs);
    QCOMPARE(openButton()->text(), QStringLiteral("关闭"));

    QTest::mouseClick(openButton(), Qt::LeftButton);
    QCOMPARE(openButton()->text(), QStringLiteral("打开"));
    QCOMPARE(channel->state(), relay::SerialChannel::State::Closed);
    QVERIFY(m_window->controller().isAdopting());

    // The board comes back in other states while the port is closed. Give
    // the channel a few of its reconnect periods: it must not reopen.
    QVERIFY2(m_board->command(QStringLiteral("force 0x8000")), qPrintable(m_board->output()));
    QVERIFY2(m_board->command(QStringLiteral("replug")), qPrintable(m_board->output()));
    const qsizetype framesAtReplug = loggedFrames().size();
    QTest::qWait(int(3 * relay::SerialChannel::kReconnectInterval.count()));
    QCOMPARE(channel->state(), relay::SerialChannel::State::Closed);
    QCOMPARE(openButton()->text(), QStringLiteral("打开"));
    QCOMPARE(loggedFrames().size(), framesAtReplug);

    // The operator opens again: the board's own states are adopted.
    QTest::mouseClick(openButton(), Qt::LeftButton);
    QCOMPARE(openButton()->text(), QStringLiteral("关闭"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->controller().isAdopting(), kWaitMs);
    QCOMPARE(lamps(), QStringLiteral("RRRRRRRRRRRRRRRG"));
    QTRY_VERIFY_WITH_TIMEOUT(loggedFrames().contains("55 01 13 00 00 80 00 E9"), kWaitMs);
    QVERIFY(loggedFrames().mid(framesAtReplug).startsWith("55 01 10 00 00 00 00 66"));
}

QTEST_MAIN(TestZerlinFaults)
#include "tst_zerlin_faults.moc"
