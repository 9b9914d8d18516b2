/*
 * Checks the main form's geometry with the layout_checks helpers, on a window built over a fake
 * serial port. It tests that controls stay inside the window, that nothing overlaps except the two
 * listed pairs, and that no caption is clipped in any of three link states. init builds a fresh
 * port and a shown window before every test function and data row, so each row starts with the
 * port closed.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "layout_checks.h"
#include "link_loop.h"
#include "main_form.h"

#include <QTest>

#include <memory>

// The test panel's layout, closed and open: inside the window, no unintended
// overlaps, and every caption (the indicators' own included) fits.
class TestPanelLayoutProperties : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void controlsLieInsideTheWindow();
    void controlsDoNotOverlap();
    void captionsFitInEveryState_data();
    void captionsFitInEveryState();

private:
    FakeSerialPort *m_port = nullptr;
    std::unique_ptr<panel::main_form> m_window;
};

void TestPanelLayoutProperties::init()
{
    // cleanup resets only the window; this pointer is kept so the test can check the port's open
    // state and feed it replies.
    m_port = new FakeSerialPort;
    m_window = std::make_unique<panel::main_form>(m_port);
    m_window->show();
}

void TestPanelLayoutProperties::cleanup()
{
    m_window.reset();
}

void TestPanelLayoutProperties::controlsLieInsideTheWindow()
{
    const QStringList found = testing::outsideTheWindow(m_window.get());
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral(", "))));
}

void TestPanelLayoutProperties::controlsDoNotOverlap()
{
    // Each spinner sits over the right edge of its box, as the form places
    // them.
    const QStringList found = testing::overlaps(
        m_window.get(), {QStringLiteral("VScroll1/add"), QStringLiteral("VScroll2/chuankou_num")});
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral(", "))));
}

void TestPanelLayoutProperties::captionsFitInEveryState_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("silentTicks");
    QTest::addColumn<bool>("answering");
    QTest::newRow("closed") << false << 0 << false;
    QTest::newRow("open, state unknown") << true << 6 << false;
    QTest::newRow("open, every output and input on") << true << 0 << true;
}

void TestPanelLayoutProperties::captionsFitInEveryState()
{
    QFETCH(bool, open);
    QFETCH(int, silentTicks);
    QFETCH(bool, answering);
    // The port is opened by a click on open_comm, as a user would open it, and the fake port must
    // report open before any tick runs.
    if (open) {
        auto *button = m_window->findChild<QWidget *>(QStringLiteral("open_comm"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(m_port->isOpen());
    }
    // Ticks pass with no reply fed; the row "open, state unknown" relies on six such ticks.
    for (int i = 0; i < silentTicks; ++i)
        m_window->linkLoop().tick();
    // One reply frame from testing::reply is fed before the captions are measured.
    if (answering)
        m_port->feed(testing::reply(0x000F, 0x0F));
    const QStringList found = testing::clippedCaptions(m_window.get(), true);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral(", "))));
}

QTEST_MAIN(TestPanelLayoutProperties)
#include "tst_panel_layout_properties.moc"
