/*
 * Builds the scheduler's main window and connects its controls to the schedule store, the route
 * controller and the evaluator. The constructor creates the store on the note path, the controller
 * on the port and the evaluator on both. It lays out the controls in twips and wires the
 * controller's report and open-state signals to the lamps and port controls, and the store's
 * change signal to the list, before it loads. The list shows the entries of m_route, the route of
 * the checked tab. Editing goes through a Dialog that hands new entries back through addToStore,
 * and saving and closing ask the prompter before they replace a file or drop changes.
 */
#include "frmmain.h"

#include "dialog.h"
#include "entry_description.h"
#include "entry_list.h"
#include "key_discard_filter.h"
#include "lamp_widget.h"
#include "prompter.h"
#include "route_controller.h"
#include "route_tab_strip.h"
#include "schedule_entry.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"
#include "serial_channel.h"
#include "twips.h"
#include "window_fonts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace zerlin {

namespace {

// OtherSection, and any value the switch does not list, falls through to the "not in the [Note]
// section" text after it.
QString reasonText(ScheduleStore::NotTakenInReason reason)
{
    using Reason = ScheduleStore::NotTakenInReason;
    switch (reason) {
    case Reason::BadRecord:
        return QStringLiteral("记录格式不对");
    case Reason::OutOfRange:
        return QStringLiteral("路号、时间或日期不存在");
    case Reason::RouteFull:
        return QStringLiteral("该路已有99条");
    case Reason::EmptyRecord:
        return QStringLiteral("空记录");
    case Reason::BehindAGap:
        return QStringLiteral("前面的编号缺失");
    case Reason::RepeatedKey:
        return QStringLiteral("重复的键");
    case Reason::OutsideKeys:
        return QStringLiteral("键不在0101至1699之间");
    case Reason::OtherSection:
        break;
    }
    return QStringLiteral("不在[Note]节中");
}

// How many lines of which file were not taken in, and the first few of them
// with their key and why.
QString notTakenInText(const ScheduleStore::LoadReport &report, const QString &path)
{
    // At most this many records are itemised. For example, 7 lines not taken in give the heading
    // with 7, five numbered lines and a closing ellipsis, while exactly 5 give no ellipsis.
    constexpr int kListed = 5;
    QString text = QStringLiteral("%1 中有 %2 条记录未能载入：")
                       .arg(QDir::toNativeSeparators(path))
                       .arg(report.notTakenIn.size());
    for (int i = 0; i < std::min<int>(kListed, int(report.notTakenIn.size())); ++i) {
        const ScheduleStore::NotTakenIn &item = report.notTakenIn[i];
        text += QStringLiteral("\n%1（第%2行）：%3")
                    .arg(item.key)
                    .arg(item.line)
                    .arg(reasonText(item.reason));
    }
    if (report.notTakenIn.size() > kListed)
        text += QStringLiteral("\n……");
    return text;
}

// Each label gets the shared label font, top-left alignment and black text set in its own palette,
// so its colour does not follow the style's palette.
QLabel *addLabel(QWidget *parent, const char *name, const QString &text, const QRect &place)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(labelFont());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->setGeometry(place);
    return label;
}

QPushButton *addButton(QWidget *parent, const char *name, const QString &text, const QRect &place)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(buttonFont());
    // Without auto-default, a focused button does not become the default button, so Return does
    // not press it.
    button->setAutoDefault(false);
    button->setGeometry(place);
    return button;
}

// Every combo box made here gets a KeyDiscardFilter, so its value changes only by picking from its
// opened list.
QComboBox *addComboBox(QWidget *parent, const char *name, const QStringList &items,
                       const QRect &place)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->addItems(items);
    combo->setGeometry(place);
    KeyDiscardFilter::install(combo);
    return combo;
}

// Lamp k shows route k + 1: four rows of four, route 1 at the top left.
constexpr std::array<QPoint, 16> kLampPlaces = {{
    {105, 1440},
    {525, 1440},
    {945, 1440},
    {1365, 1440},
    {120, 2160},
    {525, 2160},
    {960, 2160},
    {1365, 2160},
    {120, 3000},
    {525, 3000},
    {960, 3000},
    {1320, 3000},
    {120, 3720},
    {525, 3720},
    {960, 3720},
    {1320, 3720},
}};
// The lamps are square, this many twips on a side, placed at the top-left corners above.
constexpr int kLampSize = 330;

} // namespace

// The members are declared in the order store, controller, evaluator, so both pointers the
// evaluator receives are already built. The default editor runner shows the dialog modally with
// exec.
Frmmain::Frmmain(relay::SerialPort *port, const QString &notePath, Prompter *prompter,
                 QWidget *parent)
    : QWidget(parent)
    , m_prompter(prompter)
    , m_store(new ScheduleStore(notePath, this))
    , m_controller(new RouteController(port, this))
    , m_evaluator(new ScheduleEvaluator(m_store, m_controller, this))
    , m_runEditor([](Dialog &dialog) { return dialog.exec(); })
{
    setWindowTitle(windowCaption());
    setWindowIcon(QIcon(QStringLiteral(":/zerlin/zerlin.svg")));
    // A fixed border with a minimise button and no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(defaultWindowFont());
    // The size is given in twips and converted to pixels, and the window cannot be resized.
    setFixedSize(twipsToPixels(10215), twipsToPixels(5940));
    buildControls();

    // The connections come after buildControls because their slots use the controls, and before
    // load so the store's first change already refreshes the list.
    connect(m_controller, &RouteController::reportedChanged, this, &Frmmain::paintLamps);
    connect(m_controller, &RouteController::openChanged, this, &Frmmain::showPortState);
    connect(m_store, &ScheduleStore::changed, this, &Frmmain::refreshList);
    load();
}

Frmmain::~Frmmain() = default;

QString Frmmain::windowCaption()
{
    // ZERLIN_VERSION must expand to a string literal, because QStringLiteral needs one.
    return QStringLiteral("PC智能zerlin  zerlin %1").arg(QStringLiteral(ZERLIN_VERSION));
}

void Frmmain::setEditorRunner(EditorRunner runner)
{
    m_runEditor = std::move(runner);
}

void Frmmain::setToday(std::function<QDate()> today)
{
    m_today = std::move(today);
}

void Frmmain::buildControls()
{
    addLabel(this, "Label1", QStringLiteral("继电器板时间控制程序"),
             twipsRect(315, 105, 2670, 375));
    addLabel(this, "Label5", QStringLiteral("串口号"), twipsRect(3360, 105, 780, 375));
    // The combo's items are added before its connection below, so building it never changes
    // m_port; index 0, Com1, means port 1.
    CmbCom = addComboBox(this, "CmbCom",
                         {QStringLiteral("Com1"), QStringLiteral("Com2"), QStringLiteral("Com3"),
                          QStringLiteral("Com4")},
                         twipsRect(4200, 105, 960, 300));
    connect(CmbCom, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_port = index + 1; });

    CmdOpen = new QPushButton(QStringLiteral("打开"), this);
    CmdOpen->setObjectName(QStringLiteral("CmdOpen"));
    CmdOpen->setAutoDefault(false);
    CmdOpen->setGeometry(twipsRect(5250, 105, 645, 330));
    connect(CmdOpen, &QPushButton::clicked, this, &Frmmain::openSerialPort);

    addLabel(this, "Label6", QStringLiteral("地址"), twipsRect(7245, 105, 570, 270));
    CmbID = addComboBox(this, "CmbID", {}, twipsRect(7875, 105, 1065, 300));
    // Index i selects address i + 1. The items are added only in load, after this connection.
    connect(CmbID, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_address = static_cast<quint8>(index + 1); });

    SSTab2 = new RouteTabStrip(this);
    SSTab2->setObjectName(QStringLiteral("SSTab2"));
    SSTab2->setGeometry(twipsRect(1920, 600, 8160, 765));
    // The tab index is 0-based; showRoute turns it into a route number.
    connect(SSTab2, &RouteTabStrip::tabChanged, this, &Frmmain::showRoute);

    addLabel(this, "Label3_0", QStringLiteral("状态监视"), twipsRect(360, 720, 1095, 375));
    addLabel(this, "Label4", QStringLiteral("1  2  3  4"), twipsRect(210, 1080, 1410, 375));
    addLabel(this, "Label2", QStringLiteral("5  6  7  8"), twipsRect(210, 1800, 1410, 375));
    addLabel(this, "Label7", QStringLiteral("9 10 11 12"), twipsRect(210, 2640, 1410, 375));
    addLabel(this, "Label8", QStringLiteral("13 14 15 16"), twipsRect(120, 3360, 1530, 375));

    // Lamp k is placed at kLampPlaces[k] and shows route k + 1.
    for (int k = 0; k < int(Shape1.size()); ++k) {
        auto *lamp = new LampWidget(this);
        lamp->setObjectName(QStringLiteral("Shape1_%1").arg(k));
        lamp->setGeometry(twipsRect(kLampPlaces[k].x(), kLampPlaces[k].y(), kLampSize, kLampSize));
        Shape1[k] = lamp;
    }

    List = new EntryList(this);
    List->setObjectName(QStringLiteral("List"));
    List->setGeometry(twipsRect(1920, 1440, 6375, 4215));
    connect(List, &EntryList::doubleClickedAnywhere, this, &Frmmain::openSelectedEntry);

    ChkAuto = new QCheckBox(QStringLiteral("自动功能允许"), this);
    ChkAuto->setObjectName(QStringLiteral("ChkAuto"));
    ChkAuto->setGeometry(twipsRect(8400, 1440, 1380, 435));
    // Raised whenever the box changes, by the operator or by the program.
    connect(ChkAuto, &QCheckBox::toggled, this, &Frmmain::applyAutomaticMode);

    CmdAdd = addButton(this, "CmdAdd", QStringLiteral("添加"), twipsRect(8400, 1920, 1380, 330));
    connect(CmdAdd, &QPushButton::clicked, this, &Frmmain::addEntry);
    CmdDel = addButton(this, "CmdDel", QStringLiteral("删除"), twipsRect(8400, 2520, 1380, 330));
    connect(CmdDel, &QPushButton::clicked, this, &Frmmain::deleteSelectedEntries);
    CmdDelAll =
        addButton(this, "CmdDelAll", QStringLiteral("删除全部"), twipsRect(8400, 3120, 1380, 330));
    connect(CmdDelAll, &QPushButton::clicked, this, &Frmmain::deleteAllEntries);
    CmdSave = addButton(this, "CmdSave", QStringLiteral("保存"), twipsRect(8400, 3720, 1380, 330));
    connect(CmdSave, &QPushButton::clicked, this, [this] { saveSchedule(); });

    CmdIn = addButton(this, "CmdIn", QStringLiteral("手动吸合"), twipsRect(8400, 4320, 1380, 330));
    // The manual buttons act on the route shown, m_route, and stay enabled whatever the automatic
    // mode.
    connect(CmdIn, &QPushButton::clicked, this, [this] { switchRoute(m_route, true); });
    CmdOut =
        addButton(this, "CmdOut", QStringLiteral("手动断开"), twipsRect(8400, 4920, 1380, 390));
    connect(CmdOut, &QPushButton::clicked, this, [this] { switchRoute(m_route, false); });
    CmdOpenAll =
        addButton(this, "CmdOpenAll", QStringLiteral("吸合所有"), twipsRect(240, 4320, 1380, 435));
    connect(CmdOpenAll, &QPushButton::clicked, this, [this] { switchAllRoutes(true); });
    CmdCloseAll =
        addButton(this, "CmdCloseAll", QStringLiteral("断开所有"), twipsRect(240, 4920, 1380, 435));
    connect(CmdCloseAll, &QPushButton::clicked, this, [this] { switchAllRoutes(false); });
}

void Frmmain::load()
{
    // The addresses are 1 to 16, so index i stands for address i + 1.
    for (int address = 1; address <= 16; ++address)
        CmbID->addItem(QString::number(address));
    CmbID->setCurrentIndex(0);

    // Grey stands for Unknown until the controller reports states and paintLamps repaints.
    for (LampWidget *lamp : Shape1)
        lamp->setColor(LampWidget::colorFor(RouteState::Unknown));

    // These match the first tab, Com1 and address 1, which the combo boxes and tab strip start on.
    m_route = 1;
    m_address = 1;
    m_port = 1;
    // A new controller adopts the board's states at the first opening.

    const ScheduleStore::LoadReport report = m_store->load();
    // A file that is there but cannot be read is not taken for an empty
    // schedule without a word: the operator learns which file and why, and
    // the first save asks before it replaces it.
    if (m_store->replacesUnreadFile()) {
        m_prompter->inform(promptTitle(), QStringLiteral("无法读取日程文件 %1\n%2\n日程表为空。")
                                              .arg(QDir::toNativeSeparators(m_store->path()),
                                                   m_store->noteFile().readError()));
    }
    // Nor does a line of it that could not be taken in go without a word.
    if (!report.notTakenIn.isEmpty())
        m_prompter->inform(promptTitle(), notTakenInText(report, m_store->path()));

    // Ticking the box runs the automatic-mode rule; with an empty schedule
    // the box stays as it is and the rule does not run, so the schedule
    // buttons stay enabled and the schedule timer stays stopped.
    ChkAuto->setChecked(!m_store->isEmpty());
}

void Frmmain::openSerialPort()
{
    // The port is read before any call, so the error text names the port this attempt used.
    const int port = m_port;
    // The same button both opens and closes. Its caption is changed only by showPortState, through
    // the controller's openChanged signal.
    if (m_controller->isOpen()) {
        m_controller->close();
        return;
    }
    if (m_controller->open(port, m_address))
        return;
    // The window stays closed; the operator learns which device failed and
    // what the system said about it.
    m_prompter->inform(
        promptTitle(),
        QStringLiteral("无法打开串口 Com%1\n%2").arg(port).arg(m_controller->lastError()));
}

void Frmmain::showPortState()
{
    const bool open = m_controller->isOpen();
    CmdOpen->setText(open ? QStringLiteral("关闭") : QStringLiteral("打开"));
    // Port and address are locked while a connection is open, so they always describe the open
    // connection.
    CmbCom->setEnabled(!open);
    CmbID->setEnabled(!open);
}

void Frmmain::paintLamps()
{
    // Routes are numbered from 1, so lamp k shows reported(k + 1).
    for (int k = 0; k < int(Shape1.size()); ++k)
        Shape1[k]->setColor(LampWidget::colorFor(m_controller->reported(k + 1)));
}

void Frmmain::switchRoute(int route, bool energised)
{
    m_controller->setRoute(route, energised, SwitchCause::Manual, QStringLiteral("window"));
}

void Frmmain::switchAllRoutes(bool energised)
{
    m_controller->setAllRoutes(energised, SwitchCause::Manual, QStringLiteral("window"));
}

void Frmmain::applyAutomaticMode(bool on)
{
    // The schedule buttons and the evaluator follow the same flag: editing is possible only while
    // automatic mode runs.
    for (QPushButton *button : {CmdAdd, CmdDel, CmdDelAll, CmdSave})
        button->setEnabled(on);
    m_evaluator->setEnabled(on);
}

void Frmmain::showRoute(int tab)
{
    // For example, tab 3 shows route 4.
    m_route = tab + 1;
    refreshList();
}

void Frmmain::refreshList()
{
    // Clearing drops the selection as well, since the rows are built anew from the store.
    List->clear();
    for (const ScheduleEntry &entry : m_store->entries()) {
        if (entry.route == m_route)
            List->addRow(entry.number, describe(entry));
    }
}

void Frmmain::addEntry()
{
    // The empty entry is not read, because a new entry opens the editor blank on today's date.
    runEditor(true, ScheduleEntry());
}

void Frmmain::openSelectedEntry()
{
    const QTreeWidgetItem *row = List->selectedRow();
    if (!row)
        return;
    // A row always names an entry of the route shown while the list is in
    // step with the store; should it not, there is nothing to open.
    const ScheduleEntry *entry = m_store->find(m_route, EntryList::rowNumber(row));
    // A row whose number does not exist in the store for the shown route gives nothing to open.
    if (!entry)
        return;
    runEditor(false, *entry);
}

void Frmmain::runEditor(bool isNew, const ScheduleEntry &entry)
{
    {
        // The dialog adds entries through addToStore, so a refused add is reported while the
        // dialog is still open. The inner scope destroys the dialog before the list is rebuilt.
        Dialog dialog(
            m_route, [this](const ScheduleEntry &added) { return addToStore(added); }, this);
        if (isNew)
            dialog.openBlank(m_today());
        else
            dialog.openEntry(entry);
        // Through the runner, which a test can replace so that no modal loop runs.
        m_runEditor(dialog);
    }
    // The list is rebuilt whenever the editor closes, added or not, so a
    // selection from before the editor does not outlive it.
    refreshList();
}

bool Frmmain::addToStore(const ScheduleEntry &entry)
{
    // Any result other than Added tells the operator and returns false, so the dialog knows the
    // entry was not taken.
    switch (m_store->add(entry)) {
    case ScheduleStore::AddResult::Added:
        return true;
    case ScheduleStore::AddResult::RouteFull:
        break;
    }
    m_prompter->inform(promptTitle(), QStringLiteral("最多99条"));
    return false;
}

void Frmmain::deleteSelectedEntries()
{
    // The store renumbers the route after a deletion and the list is built
    // anew with the new numbers; their order stays.
    if (m_prompter->confirm(promptTitle(), QStringLiteral("删除当前信息吗？")))
        m_store->remove(m_route, List->selectedNumbers());
}

void Frmmain::deleteAllEntries()
{
    if (m_prompter->confirm(promptTitle(), QStringLiteral("删除所有信息吗？")))
        m_store->removeRoute(m_route);
}

bool Frmmain::saveSchedule()
{
    // Only the first of these three cases that applies asks a question. An unread file outranks a
    // change on disk, which outranks lines dropped on save.
    if (m_store->replacesUnreadFile()) {
        const QString text = QStringLiteral("日程文件 %1 未能读取，保存将替换它。\n保存吗？")
                                 .arg(QDir::toNativeSeparators(m_store->path()));
        if (m_prompter->question(promptTitle(), text) != Prompter::Answer::Yes)
            return false;
    } else if (m_store->fileChangedOnDisk()) {
        // Another window or program saved since this one loaded or saved:
        // its entries would be lost without a word.
        const QString text = QStringLiteral("日程文件 %1 已被其他程序修改。\n替换它吗？")
                                 .arg(QDir::toNativeSeparators(m_store->path()));
        if (m_prompter->question(promptTitle(), text) != Prompter::Answer::Yes)
            return false;
    } else if (m_store->dropsLinesNotTakenIn()) {
        const QString text = QStringLiteral("保存后，%1 中未能载入的记录将不再保留。\n确定保存吗？")
                                 .arg(QDir::toNativeSeparators(m_store->path()));
        if (!m_prompter->confirm(promptTitle(), text))
            return false;
    }
    // A failed save reports the error, and where the store moved the old file aside, also where it
    // went.
    const ScheduleStore::SaveResult result = m_store->save();
    if (!result.saved) {
        QString text = QStringLiteral("保存失败！\n%1").arg(result.error);
        if (!result.setAsidePath.isEmpty())
            text += QStringLiteral("\n原文件已移至 %1")
                        .arg(QDir::toNativeSeparators(result.setAsidePath));
        m_prompter->inform(promptTitle(), text);
        return false;
    }
    m_prompter->inform(promptTitle(), QStringLiteral("保存成功！"));
    return true;
}

void Frmmain::closeEvent(QCloseEvent *event)
{
    // An unmodified schedule closes without asking.
    if (!m_store->isModified()) {
        event->accept();
        return;
    }
    // A box closed without an answer counts as Cancel, which keeps the window open.
    switch (m_prompter->question(promptTitle(), QStringLiteral("信息已修改，保存吗？"))) {
    case Prompter::Answer::Yes:
        // A failed save has said why; the window stays so nothing is lost.
        if (saveSchedule())
            event->accept();
        else
            event->ignore();
        break;
    case Prompter::Answer::No:
        event->accept();
        break;
    case Prompter::Answer::Cancel:
        event->ignore();
        break;
    }
}

} // namespace zerlin
