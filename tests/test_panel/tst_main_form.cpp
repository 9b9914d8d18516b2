/*
 * Builds the whole main_form over a FakeSerialPort and exercises it with real mouse and key
 * events. It checks layout, fonts and captions, the closed start, the scroll-bar spinners, opening
 * and closing, indicator painting and clicks, and open failures. Controls are found by object name
 * through control<T>(). Instead of waiting on the poll timer, tests call form->linkLoop().tick()
 * and read the last frame the fake port received. init() shows a fresh form per test and cleanup()
 * deletes it.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "link_loop.h"
#include "main_form.h"
#include "port_mapping.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

using panel::LinkLoop;
using panel::main_form;

namespace {

// Same argument swap as in the link-loop tests: inputs first here, outputs first in
// testing::reply.
QByteArray replyWith(quint8 inputs, quint8 outputs)
{
    return testing::reply(outputs, inputs);
}

// Where on a spinner its top or bottom arrow is, as the style lays it out.
QPoint arrowCentre(QScrollBar *spinner, bool top)
{
    // The option is filled field by field from the scroll bar because the style needs its range,
    // position, steps and orientation to place the arrows, and QScrollBar's own initStyleOption is
    // protected.
    QStyleOptionSlider option;
    option.initFrom(spinner);
    option.subControls = QStyle::SC_All;
    option.orientation = spinner->orientation();
    option.minimum = spinner->minimum();
    option.maximum = spinner->maximum();
    option.sliderPosition = spinner->sliderPosition();
    option.sliderValue = spinner->value();
    option.singleStep = spinner->singleStep();
    option.pageStep = spinner->pageStep();
    option.upsideDown = spinner->invertedAppearance();
    const QRect sub = spinner->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                       QStyle::SC_ScrollBarSubLine, spinner);
    const QRect addLine = spinner->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                           QStyle::SC_ScrollBarAddLine, spinner);
    // The sub-line and add-line arrows are ordered by their top edges, so the choice holds
    // whichever end the style puts each one at.
    const QRect topArrow = sub.top() < addLine.top() ? sub : addLine;
    const QRect bottomArrow = sub.top() < addLine.top() ? addLine : sub;
    return (top ? topArrow : bottomArrow).center();
}

} // namespace

// Runs on the offscreen platform at 96 dpi (set in CMake), so the window can
// be built, clicked and measured without a screen.
class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyControlSitsAtItsPlace_data();
    void everyControlSitsAtItsPlace();
    void windowIsFixedAndCarriesItsCaptionAndIcon();
    void startsClosedAndSendsNothing();
    void spinnerArrowsStepByOneAndStopAtTheEnds_data();
    void spinnerArrowsStepByOneAndStopAtTheEnds();
    void textBoxesTakeNoTyping();
    void openingAndClosingFollowTheButton();
    void indicatorsShowTheReportedStates();
    void clickOnIndicatorOrCaptionToggles_data();
    void clickOnIndicatorOrCaptionToggles();
    void allOnAndAllOffButtonsQueueSetAll();
    void addressSpinnerChangesTheNextFrame();
    void portSpinnerWhileOpenChangesOnlyTheShownNumber();
    void failedOpenStaysClosedAndTheTooltipSaysWhy_data();
    void failedOpenStaysClosedAndTheTooltipSaysWhy();

private:
    template <typename T> T *control(const char *name) const
    {
        // qFatal stops the whole run at once, so a renamed control shows up as a named failure
        // rather than a null dereference in some later check.
        auto *widget = form->findChild<T *>(QString::fromLatin1(name));
        if (widget == nullptr)
            qFatal("no control %s", name);
        return widget;
    }
    void clickArrow(const char *spinner, bool top, int times = 1);
    QWidget *indicatorBox(int i) const;
    QLabel *indicatorCaption(int i) const;

    FakeSerialPort *port = nullptr;
    main_form *form = nullptr;
};

void TestMainForm::init()
{
    port = new FakeSerialPort;
    form = new main_form(port);
    // The form is shown so visibility checks, geometry and clicks behave as they would on screen.
    form->show();
}

void TestMainForm::cleanup()
{
    delete form;
    form = nullptr;
    port = nullptr;
}

void TestMainForm::clickArrow(const char *spinner, bool top, int times)
{
    auto *bar = control<QScrollBar>(spinner);
    for (int i = 0; i < times; ++i)
        QTest::mouseClick(bar, Qt::LeftButton, {}, arrowCentre(bar, top));
}

QWidget *TestMainForm::indicatorBox(int i) const
{
    // Boxes and their captions are found by a 1-based suffix matching the indicator number, as
    // Picture1_i and Label2_i.
    return control<QWidget>(qPrintable(QStringLiteral("Picture1_%1").arg(i)));
}

QLabel *TestMainForm::indicatorCaption(int i) const
{
    return control<QLabel>(qPrintable(QStringLiteral("Label2_%1").arg(i)));
}

void TestMainForm::everyControlSitsAtItsPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<qreal>("points");

    // A points value of 0 skips the font checks, as for the spinners and the indicator boxes.
    const auto row = [](const QString &name, QRect rect, qreal points = 0) {
        QTest::newRow(qPrintable(name)) << name << rect << points;
    };
    row("Label3", {8, 8, 89, 25}, 15.75);
    row("chuankou_num", {112, 8, 25, 25}, 15);
    row("VScroll2", {136, 8, 25, 25});
    row("open_comm", {182, 7, 97, 25}, 15.75);
    row("Label5", {315, 7, 89, 25}, 15.75);
    row("add", {413, 7, 46, 25}, 15);
    row("VScroll1", {448, 7, 25, 25});
    // The boxes are not a regular grid: box 2 sits at y 70 and box 6 at x 168, so each position is
    // listed.
    const QList<QPoint> boxes{{63, 69},  {175, 70},  {287, 70},  {399, 70},
                              {63, 168}, {168, 168}, {287, 168}, {399, 168}};
    const QList<int> underLeft{77, 182, 301, 413, 77, 182, 301, 413};
    for (int i = 1; i <= 8; ++i) {
        // Each Label2_i rectangle is relative to its box, and only box 2's caption sits at y 7.
        row(QStringLiteral("Picture1_%1").arg(i), {boxes[i - 1], QSize(89, 41)});
        // Within its box.
        row(QStringLiteral("Label2_%1").arg(i), {0, i == 2 ? 7 : 8, 81, 25}, 15);
        // The Label4 captions sit under their boxes, at y 112 for the output row and y 210 for the
        // input row.
        row(QStringLiteral("Label4_%1").arg(i), {underLeft[i - 1], i <= 4 ? 112 : 210, 65, 25}, 15);
    }
    row("openall", {105, 259, 153, 25}, 15.75);
    row("closeall", {308, 259, 153, 25}, 15.75);
}

void TestMainForm::everyControlSitsAtItsPlace()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    QFETCH(qreal, points);

    auto *widget = control<QWidget>(qPrintable(name));
    QCOMPARE(widget->geometry(), rect);
    QVERIFY(widget->isVisible());
    if (points > 0) {
        QCOMPARE(widget->font().pointSizeF(), points);
        // Only the first font family is compared, so fallback families the platform adds do not
        // affect the check.
        QCOMPARE(widget->font().families().value(0), QStringLiteral("宋体"));
        QCOMPARE(widget->font().weight(), QFont::Normal);
        QVERIFY(!widget->font().italic());
    }
}

void TestMainForm::windowIsFixedAndCarriesItsCaptionAndIcon()
{
    QCOMPARE(form->size(), QSize(552, 321));
    QCOMPARE(form->minimumSize(), QSize(552, 321));
    QCOMPARE(form->maximumSize(), QSize(552, 321));
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form->windowTitle(), QStringLiteral("Ravelto—串口控制继电器板  pomvek 1.0.0"));
    // The icon is an SVG; Qt's SVG plugin draws it.
    QVERIFY(!form->windowIcon().pixmap(32, 32).isNull());

    // The spinners lie over the right edge of their boxes, not under them.
    const QList<QWidget *> children = form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Later direct children are drawn above earlier ones, so a higher index for VScroll1 than for
    // add means the spinner lies over its box.
    QVERIFY(children.indexOf(control<QWidget>("VScroll1")) >
            children.indexOf(control<QWidget>("add")));

    // The captions of the outputs and inputs, each with one leading space.
    const QStringList expected{" 输出1", " 输出2", " 输出3", " 输出4",
                               " 输入1", " 输入2", " 输入3", " 输入4"};
    // These Label4 captions are fixed text and never change with the indicator state.
    for (int i = 1; i <= 8; ++i)
        QCOMPARE(control<QLabel>(qPrintable(QStringLiteral("Label4_%1").arg(i)))->text(),
                 expected[i - 1]);
    QCOMPARE(control<QPushButton>("openall")->text(), QStringLiteral("吸合所有输出"));
    QCOMPARE(control<QPushButton>("closeall")->text(), QStringLiteral("断开所有输出"));
    QCOMPARE(control<QLabel>("Label3")->text(), QStringLiteral("串口号"));
    QCOMPARE(control<QLabel>("Label5")->text(), QStringLiteral("模块地址"));
}

void TestMainForm::startsClosedAndSendsNothing()
{
    // The closed fill is the application palette's disabled window-text colour, read at run time
    // rather than hard-coded.
    const QColor greyed = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    for (int i = 1; i <= 8; ++i) {
        QCOMPARE(indicatorBox(i)->palette().color(QPalette::Window), greyed);
        QCOMPARE(indicatorCaption(i)->text(), QStringLiteral("状态未知"));
        QVERIFY(indicatorCaption(i)->alignment() & Qt::AlignLeft);
        // The caption paints no background of its own, so the box's colour shows through behind
        // the text.
        QVERIFY(!indicatorCaption(i)->autoFillBackground());
    }
    QVERIFY(!control<QPushButton>("openall")->isEnabled());
    QVERIFY(!control<QPushButton>("closeall")->isEnabled());
    QVERIFY(control<QLineEdit>("chuankou_num")->isEnabled());
    QCOMPARE(control<QLineEdit>("chuankou_num")->text(), QStringLiteral("1"));
    QCOMPARE(control<QLineEdit>("add")->text(), QStringLiteral("1"));
    QCOMPARE(control<QPushButton>("open_comm")->text(), QStringLiteral("打开串口"));
    QVERIFY(!form->linkLoop().pollTimer().isActive());
    QCOMPARE(port->openCount, 0);
    QVERIFY(port->written.isEmpty());
}

void TestMainForm::spinnerArrowsStepByOneAndStopAtTheEnds_data()
{
    QTest::addColumn<QString>("spinner");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("maximum");

    QTest::newRow("port") << "VScroll2"
                          << "chuankou_num" << 15;
    QTest::newRow("address") << "VScroll1"
                             << "add" << 255;
}

void TestMainForm::spinnerArrowsStepByOneAndStopAtTheEnds()
{
    QFETCH(QString, spinner);
    QFETCH(QString, box);
    QFETCH(int, maximum);

    auto *bar = control<QScrollBar>(qPrintable(spinner));
    auto *text = control<QLineEdit>(qPrintable(box));
    // No taller than its two arrows: nothing but the arrows to click.
    QVERIFY(bar->height() <= 2 * bar->width());

    // Both spinners start at 1. The top arrow adds one and the bottom arrow subtracts one, and the
    // text box follows the value.
    clickArrow(qPrintable(spinner), true);
    QCOMPARE(bar->value(), 2);
    QCOMPARE(text->text(), QStringLiteral("2"));
    clickArrow(qPrintable(spinner), false);
    QCOMPARE(text->text(), QStringLiteral("1"));
    // Two down clicks from 1 stop at 0, the minimum; the second click changes nothing.
    clickArrow(qPrintable(spinner), false, 2);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(text->text(), QStringLiteral("0"));

    for (int expected = 1; expected <= maximum; ++expected) {
        clickArrow(qPrintable(spinner), true);
        QCOMPARE(bar->value(), expected);
    }
    // One click past the maximum leaves the value there: 15 for the port spinner and 255 for the
    // address spinner.
    clickArrow(qPrintable(spinner), true);
    QCOMPARE(bar->value(), maximum);
    QCOMPARE(text->text(), QString::number(maximum));
    clickArrow(qPrintable(spinner), false);
    QCOMPARE(text->text(), QString::number(maximum - 1));
}

void TestMainForm::textBoxesTakeNoTyping()
{
    for (const char *name : {"chuankou_num", "add"}) {
        auto *box = control<QLineEdit>(name);
        QVERIFY(box->isReadOnly());
        QCOMPARE(box->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::black));
        // The boxes are read-only, so typing changes nothing, yet they keep black text and do not
        // look disabled.
        QTest::keyClicks(box, QStringLiteral("7"));
        QCOMPARE(box->text(), QStringLiteral("1"));
    }
}

void TestMainForm::openingAndClosingFollowTheButton()
{
    auto *open = control<QPushButton>("open_comm");
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(port->openedDevice, relay::deviceForPort(1));
    QCOMPARE(open->text(), QStringLiteral("关闭串口"));
    QVERIFY(control<QPushButton>("openall")->isEnabled());
    QVERIFY(control<QPushButton>("closeall")->isEnabled());
    QVERIFY(!control<QLineEdit>("chuankou_num")->isEnabled());
    QVERIFY(form->linkLoop().pollTimer().isActive());
    // Opening paints the unknown yellow while the caption keeps the unknown text.
    for (int i = 1; i <= 8; ++i) {
        QCOMPARE(indicatorBox(i)->palette().color(QPalette::Window), QColor(255, 255, 0));
        QCOMPARE(indicatorCaption(i)->text(), QStringLiteral("状态未知"));
    }

    // A reply first, so closing has live colours to replace with the greyed fill.
    port->feed(replyWith(0x08, 0x05));
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(!port->isOpen());
    QCOMPARE(open->text(), QStringLiteral("打开串口"));
    QVERIFY(!control<QPushButton>("openall")->isEnabled());
    QVERIFY(control<QLineEdit>("chuankou_num")->isEnabled());
    QVERIFY(!form->linkLoop().pollTimer().isActive());
    const QColor greyed = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    for (int i = 1; i <= 8; ++i) {
        QCOMPARE(indicatorBox(i)->palette().color(QPalette::Window), greyed);
        QCOMPARE(indicatorCaption(i)->text(), QStringLiteral("状态未知"));
    }
}

void TestMainForm::indicatorsShowTheReportedStates()
{
    QTest::mouseClick(control<QPushButton>("open_comm"), Qt::LeftButton);
    port->feed(replyWith(0x08, 0x05));
    const QColor green(0, 255, 0);
    const QColor red(255, 0, 0);
    // Reply 0x08/0x05 gives outputs 1 and 3 energised, input 4 connected, and the rest released.
    const QList<QColor> fills{green, red, green, red, red, red, red, green};
    const QStringList captions{"  吸合", "  断开", "  吸合", "  断开",
                               "  断开", "  断开", "  断开", "  连接"};
    for (int i = 1; i <= 8; ++i) {
        QCOMPARE(indicatorBox(i)->palette().color(QPalette::Window), fills[i - 1]);
        QCOMPARE(indicatorCaption(i)->text(), captions[i - 1]);
    }
}

void TestMainForm::clickOnIndicatorOrCaptionToggles_data()
{
    QTest::addColumn<int>("indicator");
    QTest::addColumn<bool>("onCaption");
    QTest::addColumn<QByteArray>("expected"); // the next frame; a query when nothing was queued

    // The reply paints outputs 1 and 3 green, 2 and 4 red, input 4 green.
    QTest::newRow("red box 2") << 2 << false << QByteArray("55 01 12 00 00 00 02 6A");
    QTest::newRow("caption of red box 2") << 2 << true << QByteArray("55 01 12 00 00 00 02 6A");
    QTest::newRow("green box 3") << 3 << false << QByteArray("55 01 11 00 00 00 03 6A");
    QTest::newRow("caption of green box 3") << 3 << true << QByteArray("55 01 11 00 00 00 03 6A");
    QTest::newRow("input box 6") << 6 << false << QByteArray("55 01 10 00 00 00 00 66");
    QTest::newRow("caption of input box 6") << 6 << true << QByteArray("55 01 10 00 00 00 00 66");
    QTest::newRow("green input box 8") << 8 << false << QByteArray("55 01 10 00 00 00 00 66");
}

void TestMainForm::clickOnIndicatorOrCaptionToggles()
{
    QFETCH(int, indicator);
    QFETCH(bool, onCaption);
    QFETCH(QByteArray, expected);

    QTest::mouseClick(control<QPushButton>("open_comm"), Qt::LeftButton);
    port->feed(replyWith(0x08, 0x05));
    const QColor before = indicatorBox(indicator)->palette().color(QPalette::Window);
    // Both targets must toggle. (20, 12) lies inside the caption, which covers x 0 to 81 and y 8
    // to 33 of the box. (86, 38) is beyond the caption's right and bottom edges within the 89 by
    // 41 box.
    if (onCaption) {
        QTest::mouseClick(indicatorCaption(indicator), Qt::LeftButton, {}, QPoint(20, 12));
    } else {
        // The corner of the box that its caption does not cover.
        QTest::mouseClick(indicatorBox(indicator), Qt::LeftButton, {}, QPoint(86, 38));
    }
    // The click itself repaints nothing.
    QCOMPARE(indicatorBox(indicator)->palette().color(QPalette::Window), before);
    // The hand tick sends the queued command, or a plain query when the click queued nothing, as
    // for the input boxes.
    form->linkLoop().tick();
    QCOMPARE(testing::hex(port->written.last()), expected);
}

void TestMainForm::allOnAndAllOffButtonsQueueSetAll()
{
    QTest::mouseClick(control<QPushButton>("open_comm"), Qt::LeftButton);
    QTest::mouseClick(control<QPushButton>("openall"), Qt::LeftButton);
    form->linkLoop().tick();
    QCOMPARE(testing::hex(port->written.last()), QByteArray("55 01 13 00 00 FF FF 67"));
    // All on and then all off before a single tick: only the later set-all command goes out.
    QTest::mouseClick(control<QPushButton>("openall"), Qt::LeftButton);
    QTest::mouseClick(control<QPushButton>("closeall"), Qt::LeftButton);
    form->linkLoop().tick();
    QCOMPARE(testing::hex(port->written.last()), QByteArray("55 01 13 00 00 00 00 69"));
}

void TestMainForm::addressSpinnerChangesTheNextFrame()
{
    QTest::mouseClick(control<QPushButton>("open_comm"), Qt::LeftButton);
    form->linkLoop().tick();
    // The address goes from 1 to 0 and the next query carries 00 (sum 0x65). Then 255 up clicks
    // reach FF (sum 0x164, giving 64).
    clickArrow("VScroll1", false);
    QCOMPARE(control<QLineEdit>("add")->text(), QStringLiteral("0"));
    form->linkLoop().tick();
    QCOMPARE(testing::hex(port->written.last()), QByteArray("55 00 10 00 00 00 00 65"));
    clickArrow("VScroll1", true, 255);
    form->linkLoop().tick();
    QCOMPARE(testing::hex(port->written.last()), QByteArray("55 FF 10 00 00 00 00 64"));
}

void TestMainForm::portSpinnerWhileOpenChangesOnlyTheShownNumber()
{
    QTest::mouseClick(control<QPushButton>("open_comm"), Qt::LeftButton);
    // While open, the shown number moves to 3 but the port stays on device 1 with a single
    // opening. Closing and reopening then uses port 3.
    clickArrow("VScroll2", true, 2);
    QCOMPARE(control<QLineEdit>("chuankou_num")->text(), QStringLiteral("3"));
    QCOMPARE(port->openedDevice, relay::deviceForPort(1));
    QCOMPARE(port->openCount, 1);
    QTest::mouseClick(control<QPushButton>("open_comm"), Qt::LeftButton);
    QTest::mouseClick(control<QPushButton>("open_comm"), Qt::LeftButton);
    QCOMPARE(port->openedDevice, relay::deviceForPort(3));
}

void TestMainForm::failedOpenStaysClosedAndTheTooltipSaysWhy_data()
{
    QTest::addColumn<int>("downClicks");
    QTest::addColumn<QString>("reason");

    // One down click from 1 selects port 0, which has no device. The busy row stays on port 1 and
    // makes the fake port refuse with that device's message.
    QTest::newRow("port 0") << 1 << QStringLiteral("Port 0 has no serial device");
    QTest::newRow("busy") << 0
                          << relay::deviceForPort(1) + QStringLiteral(": Device or resource busy");
}

void TestMainForm::failedOpenStaysClosedAndTheTooltipSaysWhy()
{
    QFETCH(int, downClicks);
    QFETCH(QString, reason);

    auto *box = control<QLineEdit>("chuankou_num");
    auto *open = control<QPushButton>("open_comm");
    // Reads the box's active Base colour, which changes while a failed opening is being flagged.
    const auto base = [box] { return box->palette().color(QPalette::Active, QPalette::Base); };
    const QColor normalBase = base();
    const auto failToOpen = [&] {
        clickArrow("VScroll2", false, downClicks);
        if (downClicks == 0) {
            port->failOpen = true;
            port->error = reason;
        }
        QTest::mouseClick(open, Qt::LeftButton);
    };

    failToOpen();
    QCOMPARE(open->text(), QStringLiteral("打开串口"));
    QVERIFY(!form->linkLoop().pollTimer().isActive());
    QVERIFY(!control<QPushButton>("openall")->isEnabled());
    QVERIFY(box->isEnabled());
    QVERIFY2(box->toolTip().contains(reason), qPrintable(box->toolTip()));
    // The failure is shown only through the tooltip and the background, with no modal dialog and
    // no frame written.
    QVERIFY(base() != normalBase);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(port->written.isEmpty());

    // The next port number clears the notice.
    clickArrow("VScroll2", true);
    QVERIFY(!box->toolTip().contains(reason));
    QCOMPARE(base(), normalBase);

    // So does the next successful opening.
    failToOpen();
    QCOMPARE(base() != normalBase, true);
    port->failOpen = false;
    // Going back up by downClicks returns to port 1, so the successful opening uses the first port
    // and clears the notice.
    clickArrow("VScroll2", true, downClicks);
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(open->text(), QStringLiteral("关闭串口"));
    QVERIFY(!box->toolTip().contains(reason));
    QCOMPARE(base(), normalBase);
}

QTEST_MAIN(TestMainForm)
#include "tst_main_form.moc"
