/*
 * Builds the fixed-size window by hand at fixed pixel positions, wires every control to the
 * LinkLoop, and redraws only from the loop's signals: changed() repaints one box and its caption,
 * and panelStateChanged() enables or disables the buttons and the port box. The constructor needs
 * its order: controls must exist before they are wired, and wiring plus the closed colour must be
 * in place before enterClosedState(), so the first paint of all eight indicators reaches the
 * widgets. The port box carries either the device name or a failed opening's reason in its
 * tooltip.
 */
#include "main_form.h"

#include "indicator_box.h"
#include "indicator_look.h"
#include "link_loop.h"
#include "port_mapping.h"
#include "serial_channel.h"
#include "spinner.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace panel {

namespace {

// Qt takes the first family in the list that the system provides, so the same code runs on systems
// without the first font.
QFont songTi(qreal points)
{
    QFont font;
    // 宋体 on Windows; the nearest CJK serif, then sans, elsewhere.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    return font;
}

// Captions of labels and buttons use the first size; indicator text and the number boxes use the
// second.
constexpr qreal kCaptionPoints = 15.75;
constexpr qreal kTextPoints = 15;

// Boxes of outputs 1 to 4, then inputs 1 to 4.
constexpr std::array<QPoint, 8> kBoxAt{
    {{63, 69}, {175, 70}, {287, 70}, {399, 70}, {63, 168}, {168, 168}, {287, 168}, {399, 168}}};
// Every indicator box has this size; only the positions in kBoxAt differ.
constexpr QSize kBoxSize{89, 41};
// One left edge for each column, shared by the output row and the input row of captions under the
// boxes.
constexpr std::array<int, 4> kUnderCaptionLeft{77, 182, 301, 413};
constexpr int kOutputCaptionTop = 112;
constexpr int kInputCaptionTop = 210;
constexpr QSize kUnderCaptionSize{65, 25};

// The tint the port box takes after a failed opening.
const QColor kLightRed{255, 200, 200};

// The number boxes are read-only and take no focus, so only the spinners change their text, which
// starts as 1.
QLineEdit *makeNumberBox(QWidget *parent)
{
    auto *box = new QLineEdit(QStringLiteral("1"), parent);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::NoFocus);
    box->setFont(songTi(kTextPoints));
    box->setTextMargins(0, 0, 0, 0);
    QPalette pal = box->palette();
    // Black text is set only for the active and inactive groups; the disabled group keeps the
    // system's grey, so the port box greys out while the port is open.
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        pal.setColor(group, QPalette::Text, Qt::black);
    box->setPalette(pal);
    return box;
}

} // namespace

main_form::main_form(relay::SerialPort *port, QWidget *parent)
    : QWidget(parent)
    , m_loop(new LinkLoop(port, this))
{
    setObjectName(QStringLiteral("main_form"));
    setWindowTitle(windowCaption());
    setWindowIcon(QIcon(QStringLiteral(":/pomvek/pomvek.svg")));
    // Only title, system menu, minimise and close are requested; with the fixed size below, the
    // window cannot be maximised or resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientSize);

    buildControls();
    wireControls();

    // This must be read before enterClosedState(), whose paint asks for the closed fill; an unset
    // colour here would give every box an invalid fill.
    m_closedColour = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    // The address box starts at 1, so the loop starts at address 1; % 256 keeps any value in
    // quint8 range.
    m_loop->setAddress(static_cast<quint8>(add->text().toInt() % 256));
    m_loop->enterClosedState();
    centreOnScreen();
}

main_form::~main_form() = default;

QString main_form::windowCaption()
{
    return QStringLiteral("Ravelto—串口控制继电器板") + QStringLiteral("  pomvek ") +
           QStringLiteral(POMVEK_VERSION);
}

void main_form::buildControls()
{
    // Object names match the member names, so a lookup by name finds the same widgets.
    const auto named = [](QWidget *widget, const QString &name, const QRect &rect) {
        widget->setObjectName(name);
        widget->setGeometry(rect);
    };

    Label3 = new QLabel(QStringLiteral("串口号"), this);
    Label3->setFont(songTi(kCaptionPoints));
    named(Label3, QStringLiteral("Label3"), {8, 8, 89, 25});

    chuankou_num = makeNumberBox(this);
    named(chuankou_num, QStringLiteral("chuankou_num"), {112, 8, 25, 25});

    // Port numbers run from 0 to 15 and start at 1, matching the number box's starting text.
    VScroll2 = new Spinner(0, 15, this);
    VScroll2->setValue(1);
    named(VScroll2, QStringLiteral("VScroll2"), {136, 8, 25, 25});

    open_comm = new QPushButton(this);
    open_comm->setFont(songTi(kCaptionPoints));
    named(open_comm, QStringLiteral("open_comm"), {182, 7, 97, 25});

    Label5 = new QLabel(QStringLiteral("模块地址"), this);
    Label5->setFont(songTi(kCaptionPoints));
    named(Label5, QStringLiteral("Label5"), {315, 7, 89, 25});

    add = makeNumberBox(this);
    named(add, QStringLiteral("add"), {413, 7, 46, 25});

    // The address spinner overlaps the right edge of its box and sits on top.
    VScroll1 = new Spinner(0, 255, this);
    VScroll1->setValue(1);
    named(VScroll1, QStringLiteral("VScroll1"), {448, 7, 25, 25});

    // i is the array index and indicator the 1-based number: i = 5 is indicator 6, input 2.
    for (int i = 0; i < 8; ++i) {
        const int indicator = i + 1;
        Picture1[i] = new IndicatorBox(this);
        named(Picture1[i], QStringLiteral("Picture1_%1").arg(indicator), {kBoxAt[i], kBoxSize});

        // The caption is a child of its box, so its geometry is relative to the box, and it sits
        // over the fill.
        Label2[i] = new ClickableLabel(Picture1[i]);
        Label2[i]->setFont(songTi(kTextPoints));
        Label2[i]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        named(Label2[i], QStringLiteral("Label2_%1").arg(indicator),
              {0, indicator == 2 ? 7 : 8, 81, 25});

        // Captions under the boxes follow the column: i = 5 gives column 1, input 2, placed at
        // left 182 and top 210.
        const bool output = i < 4;
        const int column = i % 4;
        Label4[i] = new QLabel(output ? QStringLiteral(" 输出%1").arg(column + 1)
                                      : QStringLiteral(" 输入%1").arg(column + 1),
                               this);
        Label4[i]->setFont(songTi(kTextPoints));
        named(Label4[i], QStringLiteral("Label4_%1").arg(indicator),
              {{kUnderCaptionLeft[column], output ? kOutputCaptionTop : kInputCaptionTop},
               kUnderCaptionSize});
    }

    openall = new QPushButton(QStringLiteral("吸合所有输出"), this);
    openall->setFont(songTi(kCaptionPoints));
    named(openall, QStringLiteral("openall"), {105, 259, 153, 25});

    closeall = new QPushButton(QStringLiteral("断开所有输出"), this);
    closeall->setFont(songTi(kCaptionPoints));
    named(closeall, QStringLiteral("closeall"), {308, 259, 153, 25});

    // Run last because it needs the port box: it sets the tooltip to the device of port 1.
    clearPortNotice();
}

void main_form::wireControls()
{
    connect(open_comm, &QPushButton::clicked, this, &main_form::clickOpenComm);
    // The port spinner only rewrites the box and drops a failure notice; the loop reads the number
    // when the open button is clicked.
    connect(VScroll2, &QScrollBar::valueChanged, this, [this](int value) {
        chuankou_num->setText(QString::number(value));
        clearPortNotice();
    });
    // The address reaches the loop at once, also while the port is open, so the next frame already
    // carries it.
    connect(VScroll1, &QScrollBar::valueChanged, this, [this](int value) {
        add->setText(QString::number(value));
        m_loop->setAddress(static_cast<quint8>(value % 256));
    });
    for (int i = 0; i < 8; ++i) {
        const int indicator = i + 1;
        // Box and caption both call toggleOutput() with the 1-based number; input indicators are
        // ignored there.
        connect(Picture1[i], &IndicatorBox::clicked, this,
                [this, indicator] { m_loop->toggleOutput(indicator); });
        connect(Label2[i], &ClickableLabel::clicked, this,
                [this, indicator] { m_loop->toggleOutput(indicator); });
    }
    connect(openall, &QPushButton::clicked, this, [this] { m_loop->setAllOutputs(true); });
    connect(closeall, &QPushButton::clicked, this, [this] { m_loop->setAllOutputs(false); });

    // The loop's signals are the only path back to the window: indicator changes, panel state and
    // failed openings.
    connect(&m_loop->indicators(), &Indicators::changed, this, &main_form::showIndicator);
    connect(m_loop, &LinkLoop::panelStateChanged, this, &main_form::showPanelState);
    connect(m_loop, &LinkLoop::openFailed, this, &main_form::showOpenFailure);
}

void main_form::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window keeps the position the system gives it.
    if (screen == nullptr)
        return;
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void main_form::clickOpenComm()
{
    // The box holds only spinner values from 0 to 15, so toInt() always gets a number.
    m_loop->openOrClose(chuankou_num->text().toInt());
}

void main_form::showPanelState()
{
    const bool open = m_loop->panelState() == LinkLoop::PanelState::Open;
    openall->setEnabled(open);
    closeall->setEnabled(open);
    // The port box is disabled while open so it greys out, and is enabled again once the port is
    // closed.
    chuankou_num->setEnabled(!open);
    open_comm->setText(openCommCaption(m_loop->panelState()));
    // A successful opening removes the tint and reason left by an earlier failure.
    if (open)
        clearPortNotice();
}

void main_form::showIndicator(int indicator)
{
    const IndicatorState state = m_loop->indicators().state(indicator);
    // Indicator numbers start at 1 and the widget arrays at 0, hence the minus one.
    Picture1[indicator - 1]->setFill(indicatorFill(state, m_closedColour));
    Label2[indicator - 1]->setText(indicatorCaption(state));
}

void main_form::showOpenFailure(const QString &reason)
{
    // No dialog: the reason sits in the port box's tooltip, and the box stays
    // tinted until the next successful opening or the next port number.
    chuankou_num->setToolTip(QStringLiteral("串口打开失败：%1").arg(reason));
    QPalette pal = chuankou_num->palette();
    // Base is set for every colour group, so the tint stays when the window is inactive.
    pal.setColor(QPalette::Base, kLightRed);
    chuankou_num->setPalette(pal);
}

void main_form::clearPortNotice()
{
    QPalette pal = chuankou_num->palette();
    // Copying the window's own Base colour back for each group undoes the tint from
    // showOpenFailure(); the Text colours set in makeNumberBox are left as they were.
    pal.setColor(QPalette::Active, QPalette::Base,
                 palette().color(QPalette::Active, QPalette::Base));
    pal.setColor(QPalette::Inactive, QPalette::Base,
                 palette().color(QPalette::Inactive, QPalette::Base));
    pal.setColor(QPalette::Disabled, QPalette::Base,
                 palette().color(QPalette::Disabled, QPalette::Base));
    chuankou_num->setPalette(pal);
    // The tooltip goes back to the device name behind the shown port number, replacing any failure
    // reason.
    chuankou_num->setToolTip(relay::deviceForPort(chuankou_num->text().toInt()));
}

} // namespace panel
