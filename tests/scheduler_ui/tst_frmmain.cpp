/*
 * Drives the scheduler's main window through its real widgets with QTest, checking layout,
 * schedule editing, saving, closing, the port controls and the lamp display. Each test builds a
 * fresh window through makeWindow over a temporary folder's Note.ini. The window gets a fake
 * serial port, a scripted prompter that records every box and returns preset answers, a fixed
 * today, and an editor runner that tests replace to drive the entry dialog. Schedules are seeded
 * by writing Note.ini text from noteIni. Clicks go through childAt on the window, so a control
 * covered by another one makes the test fail. init and cleanup create and drop the folder and
 * window for each test, destroying the window before its folder.
 */
#include "dialog.h"
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "frmmain.h"
#include "lamp_widget.h"
#include "port_mapping.h"
#include "route_controller.h"
#include "route_tab_strip.h"
#include "schedule_entry.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"
#include "scripted_prompter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <memory>

#include <sys/stat.h>

using zerlin::Dialog;
using zerlin::Frmmain;
using zerlin::LampWidget;
using zerlin::Prompter;
using zerlin::ScheduleEntry;

namespace {

// Places are drawn in twips; 15 twips are one pixel.
QRect px(int left, int top, int width, int height)
{
    // Each number is divided on its own with integer truncation, so px(315, 105, 2670, 375) gives
    // 21,7,178,25. Widget geometry must equal these truncated values exactly.
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// Builds an entry that fires every day on the given route at hour:minute:second. open sets
// energise, which the list shows with the energise status text rather than the release one.
ScheduleEntry daily(int route, int hour, int minute, int second, bool open)
{
    ScheduleEntry entry;
    entry.route = int(route);
    entry.setDayRule(zerlin::DayRule::Daily);
    entry.hour = int(hour);
    entry.minute = int(minute);
    entry.second = int(second);
    entry.energise = open;
    return entry;
}

// Reuses daily for route, time and status, then switches to the weekly rule. weekdays holds one
// character per weekday box of the editor, and the doubleClick data shows the box ticks matching
// this mask.
ScheduleEntry weekly(int route, const QString &weekdays, QTime time, bool open)
{
    ScheduleEntry entry = daily(route, time.hour(), time.minute(), time.second(), open);
    entry.setDayRule(zerlin::DayRule::Weekly);
    entry.weekdays = weekdays;
    return entry;
}

// The time fields and status come from daily; only the day rule and the year, month and day fields
// differ.
ScheduleEntry fixedDate(int route, QDate date, QTime time, bool open)
{
    ScheduleEntry entry = daily(route, time.hour(), time.minute(), time.second(), open);
    entry.setDayRule(zerlin::DayRule::FixedDate);
    entry.year = int(date.year());
    entry.month = int(date.month());
    entry.day = int(date.day());
    return entry;
}

// A Note.ini as the save writes it: each route's entries numbered from 01.
QByteArray noteIni(const QList<ScheduleEntry> &entries)
{
    // Lines end in CRLF, so the text matches a saved file byte for byte when a test compares them.
    QByteArray text = "[Note]\r\n";
    // Counts entries per route, so each route's numbers run on independently whatever order the
    // list has.
    QHash<int, int> numbers;
    for (const ScheduleEntry &entry : entries) {
        // operator[] inserts 0 for a route not yet seen, so the first entry of every route gets
        // number 1.
        const int number = ++numbers[entry.route];
        // The key is the two-digit route followed by the two-digit number, then '=' and the
        // entry's record. Route 2's first entry gives key 0201, and route 16's third gives 1603.
        text += QStringLiteral("%1%2=%3\r\n")
                    .arg(entry.route, 2, 10, QLatin1Char('0'))
                    .arg(number, 2, 10, QLatin1Char('0'))
                    .arg(entry.record())
                    .toLatin1();
    }
    return text;
}

// Packs the two status bytes high then low into one 16-bit value. With 0x01 in both, the lamp test
// expects routes 1 and 9 lit, so each byte carries eight routes.
QByteArray reply(quint8 byte5, quint8 byte6)
{
    return testing::reply(quint16(byte5 << 8 | byte6), 0, 0x01, 0x13);
}

// What the editor showed when it opened.
struct EditorView
{
    // Stays -1 until look copies selectedOption; tests compare it with Dialog::EveryDay, Weekly or
    // FixedDate.
    int option = -1;
    QString weekTicks;   // "1" ticked, "0" clear, per weekday box
    QString weekEnabled; // "1" enabled, "0" disabled
    bool dateEnabled = false;
    QDate date;
    // Three combo texts joined with ':' in hour, minute, second order; daily(1, 7, 30, 15, …) is
    // expected to read 07:30:15.
    QString time;
    // The text of the CmbStatus combo, compared against the energise and release captions.
    QString status;
};

// Reads the editor's controls by object name. The seven boxes Check1_0 to Check1_6 add one
// character each, in box order, so both weekday strings are always seven long.
EditorView look(Dialog &dialog)
{
    EditorView view;
    view.option = dialog.selectedOption();
    for (int i = 0; i < 7; ++i) {
        auto *day = dialog.findChild<QCheckBox *>(QStringLiteral("Check1_%1").arg(i));
        view.weekTicks += day->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        view.weekEnabled += day->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    }
    auto *picker = dialog.findChild<QDateEdit *>(QStringLiteral("DT"));
    view.dateEnabled = picker->isEnabled();
    view.date = picker->date();
    // Combo1, Combo2 and Combo3 are read in that order and are taken as hour, minute and second.
    view.time = dialog.findChild<QComboBox *>(QStringLiteral("Combo1"))->currentText() + ':' +
                dialog.findChild<QComboBox *>(QStringLiteral("Combo2"))->currentText() + ':' +
                dialog.findChild<QComboBox *>(QStringLiteral("Combo3"))->currentText();
    view.status = dialog.findChild<QComboBox *>(QStringLiteral("CmbStatus"))->currentText();
    return view;
}

// Clicks the centre of the named push button, so the dialog's own accept or reject handling runs
// as it would for a mouse.
void clickButton(Dialog &dialog, const char *name)
{
    auto *button = dialog.findChild<QPushButton *>(QString::fromLatin1(name));
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

} // namespace

// Lets Prompter::Answer be a QTest data column; closingWithUnsavedChangesAsks_data uses it
// directly, while other data functions carry the answer as int and cast it back.
Q_DECLARE_METATYPE(Prompter::Answer)

class TestFrmmain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowHasAFixedSizeAndItsOwnCaption();
    void controlsSitAtTheirPlaces_data();
    void controlsSitAtTheirPlaces();
    void captionsAndFontsAreThoseOfTheLayout();
    void clickOnATabChoosesTheRouteShown_data();
    void clickOnATabChoosesTheRouteShown();

    void startUpWithoutScheduleLeavesAutomaticModeOff_data();
    void startUpWithoutScheduleLeavesAutomaticModeOff();
    void startUpWithEntriesOnlyOnRouteFiveTicksAutomaticMode();
    void untickingAutomaticModeDisablesTheScheduleButtonsOnly();

    void addButtonOpensABlankEditorAndListsTheNewEntry();
    void doubleClickOpensTheSelectedEntry_data();
    void doubleClickOpensTheSelectedEntry();
    void doubleClickAwayFromTheRowsOpensTheSelectedRow();
    void doubleClickOnAnEmptyListOpensNothing();
    void okOnAnOpenedEntryAddsACopyAtTheEnd();
    void fullRouteKeepsTheEditorOpen();

    void deleteRemovesTheSelectedRows_data();
    void deleteRemovesTheSelectedRows();
    void deleteAllEmptiesOnlyTheRouteShown_data();
    void deleteAllEmptiesOnlyTheRouteShown();
    void saveButtonWritesTheSchedule();

    void closingWithUnsavedChangesAsks_data();
    void closingWithUnsavedChangesAsks();
    void closingStaysOpenWhenTheSaveFails();
    void closingWithNothingUnsavedAsksNothing();

    void keysInThePortBoxesChangeNothing_data();
    void keysInThePortBoxesChangeNothing();
    void wheelOverAPortBoxChangesNothing();

    void openButtonOpensThePortPickedAndLocksTheChoice();
    void failedOpenStaysClosedAndNamesTheDevice();
    void lampsShowTheBoardsReplyAndGreyWhenSilent();
    void manualButtonsActOnTheRouteShown();
    void manualButtonsAreAnnouncedAsTheWindowsSwitches();

    void saveFailureNamesTheFileAndTheReason();
    void unreadableScheduleIsToldAtStartUp_data();
    void unreadableScheduleIsToldAtStartUp();
    void firstSaveAsksBeforeReplacingAnUnreadFile_data();
    void firstSaveAsksBeforeReplacingAnUnreadFile();
    void linesNotTakenInAreListedAndTheFirstSaveAsks_data();
    void linesNotTakenInAreListedAndTheFirstSaveAsks();
    void twoWindowsOnOneFileNeverLoseAnEntryUnasked_data();
    void twoWindowsOnOneFileNeverLoseAnEntryUnasked();

private:
    // With no ini, nothing is written before the window starts. An empty path means the temporary
    // folder's Note.ini.
    void makeWindow(const QByteArray *ini = nullptr, const QString &notePath = {});
    QString notePath() const { return m_dir->filePath(QStringLiteral("Note.ini")); }
    // Searches every descendant of the window by object name and returns null when there is no
    // control of that type and name.
    template <class T> T *control(const QString &name) const
    {
        return m_window->findChild<T *>(name);
    }
    QTreeWidget *list() const { return control<QTreeWidget>(QStringLiteral("List")); }
    // Texts of the list's first column, top to bottom, as the operator sees them.
    QStringList rows() const;
    void click(const QString &name);
    // point is in window coordinates; the click lands on whatever visible widget is topmost there.
    void clickAtWindowPoint(QPoint point, Qt::KeyboardModifiers modifiers = {});
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {});
    void doubleClickList(QPoint point);
    void showTab(int tab);

    // Declared before m_window, so even without cleanup the window is destroyed first and the
    // folder second.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Records every box shown in shown. confirmAnswer answers OK/Cancel questions, and
    // questionAnswer answers Yes/No/Cancel ones.
    ScriptedPrompter m_prompter;
    // Kept so tests can script and inspect the port after makeWindow hands it to the window.
    FakeSerialPort *m_port = nullptr;
    std::unique_ptr<Frmmain> m_window;
};

void TestFrmmain::init()
{
    // A new temporary folder for each test, so one test's Note.ini never reaches the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Reset so the answers set and the boxes recorded by a previous test do not carry over.
    m_prompter = ScriptedPrompter();
}

void TestFrmmain::cleanup()
{
    // The window goes before the folder that holds the Note.ini it was built on.
    m_window.reset();
    m_dir.reset();
}

void TestFrmmain::makeWindow(const QByteArray *ini, const QString &path)
{
    // The file is written before the window is built because the window reads its schedule at
    // start-up, and the start-up tests check what it took in.
    if (ini) {
        QFile file(notePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*ini);
    }
    m_port = new FakeSerialPort;
    // The window is always handed the test's prompter, so every box it shows lands in
    // m_prompter.shown instead of waiting for a user.
    m_window = std::make_unique<Frmmain>(m_port, path.isEmpty() ? notePath() : path, &m_prompter);
    // A fixed date makes the blank editor's date picker comparable;
    // addButtonOpensABlankEditorAndListsTheNewEntry expects 2024-06-15.
    m_window->setToday([] { return QDate(2024, 6, 15); });
    // Editors are driven by each test; one that no test drives is cancelled
    // rather than left waiting.
    m_window->setEditorRunner([](Dialog &dialog) {
        dialog.reject();
        return dialog.result();
    });
    // Shown so that clicks, visibility checks and close() act on a visible window;
    // closingWithUnsavedChangesAsks compares isVisible after close.
    m_window->show();
}

QStringList TestFrmmain::rows() const
{
    QStringList texts;
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        texts.append(list()->topLevelItem(i)->text(0));
    return texts;
}

void TestFrmmain::clickAtWindowPoint(QPoint point, Qt::KeyboardModifiers modifiers)
{
    // childAt returns the deepest visible child under the point, so a control covered by another
    // one is not reached and the check below fails with the coordinates.
    QWidget *target = m_window->childAt(point);
    QVERIFY2(target, qPrintable(QStringLiteral("nothing at %1,%2").arg(point.x()).arg(point.y())));
    // mapFrom turns the window point into the target's own coordinates, which QTest::mouseClick
    // expects.
    QTest::mouseClick(target, Qt::LeftButton, modifiers, target->mapFrom(m_window.get(), point));
}

void TestFrmmain::click(const QString &name)
{
    auto *widget = control<QWidget>(name);
    QVERIFY2(widget, qPrintable(name));
    // geometry() is in the parent's coordinates. controlsSitAtTheirPlaces checks these controls'
    // geometry against window-coordinate places, so the centre serves as a window point.
    clickAtWindowPoint(widget->geometry().center());
}

void TestFrmmain::clickRow(int row, Qt::KeyboardModifiers modifiers)
{
    QTreeWidget *tree = list();
    // visualItemRect is in viewport coordinates, so the click goes to the viewport rather than to
    // the tree itself.
    const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
    // With Qt::ControlModifier and the list's ExtendedSelection, the row is added to the selection
    // rather than replacing it.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, rect.center());
}

void TestFrmmain::doubleClickList(QPoint point)
{
    // Press, release, double-click, release: what a mouse sends.
    QWidget *viewport = list()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, point);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, point);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, point);
}

void TestFrmmain::showTab(int tab)
{
    // The strip stands at 1920,600 and is 8160 wide, 765 high: eight tabs a
    // row, two rows.
    const QRect strip = px(1920, 600, 8160, 765);
    const int width = strip.width() / 8;
    // For tab 10: x = 128 + 68*2 + 34 = 298 and y = 40 + 51*3/4 = 78, which is the lower row. Tab
    // 2 gets y = 40 + 51/4 = 52, which is the upper row.
    const QPoint centre(strip.left() + width * (tab % 8) + width / 2,
                        strip.top() + (tab < 8 ? strip.height() / 4 : strip.height() * 3 / 4));
    clickAtWindowPoint(centre);
}

void TestFrmmain::windowHasAFixedSizeAndItsOwnCaption()
{
    makeWindow();
    QCOMPARE(m_window->size(), QSize(681, 396)); // 10215 x 5940 twips
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    const Qt::WindowFlags flags = m_window->windowFlags();
    // A minimize button but no maximize button, as fits a fixed-size window.
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // The caption ends in the ZERLIN_VERSION string that the build defines.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("PC智能zerlin  zerlin " ZERLIN_VERSION));
    QVERIFY(!m_window->windowIcon().isNull());
}

void TestFrmmain::controlsSitAtTheirPlaces_data()
{
    // Each row pairs an object name with its expected rectangle in window pixels.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");

    QTest::newRow("Label1") << "Label1" << px(315, 105, 2670, 375);
    QTest::newRow("Label5") << "Label5" << px(3360, 105, 780, 375);
    QTest::newRow("CmbCom") << "CmbCom" << px(4200, 105, 960, 300);
    QTest::newRow("CmdOpen") << "CmdOpen" << px(5250, 105, 645, 330);
    QTest::newRow("Label6") << "Label6" << px(7245, 105, 570, 270);
    QTest::newRow("CmbID") << "CmbID" << px(7875, 105, 1065, 300);
    QTest::newRow("SSTab2") << "SSTab2" << px(1920, 600, 8160, 765);
    // The row name keeps the indexed form, while the object name that control() looks up uses an
    // underscore.
    QTest::newRow("Label3(0)") << "Label3_0" << px(360, 720, 1095, 375);
    QTest::newRow("Label4") << "Label4" << px(210, 1080, 1410, 375);
    QTest::newRow("Label2") << "Label2" << px(210, 1800, 1410, 375);
    QTest::newRow("Label7") << "Label7" << px(210, 2640, 1410, 375);
    QTest::newRow("Label8") << "Label8" << px(120, 3360, 1530, 375);
    QTest::newRow("List") << "List" << px(1920, 1440, 6375, 4215);
    QTest::newRow("ChkAuto") << "ChkAuto" << px(8400, 1440, 1380, 435);
    QTest::newRow("CmdAdd") << "CmdAdd" << px(8400, 1920, 1380, 330);
    QTest::newRow("CmdDel") << "CmdDel" << px(8400, 2520, 1380, 330);
    QTest::newRow("CmdDelAll") << "CmdDelAll" << px(8400, 3120, 1380, 330);
    QTest::newRow("CmdSave") << "CmdSave" << px(8400, 3720, 1380, 330);
    QTest::newRow("CmdIn") << "CmdIn" << px(8400, 4320, 1380, 330);
    QTest::newRow("CmdOut") << "CmdOut" << px(8400, 4920, 1380, 390);
    QTest::newRow("CmdOpenAll") << "CmdOpenAll" << px(240, 4320, 1380, 435);
    QTest::newRow("CmdCloseAll") << "CmdCloseAll" << px(240, 4920, 1380, 435);

    // Four rows of four lamps, 330 x 330, route 1 at the top left.
    const int tops[] = {1440, 2160, 3000, 3720};
    // Row by row, k/4 picks the row and k%4 the column. k = 6 is row 1, column 2: left 960, top
    // 2160, which gives px 64,144,22,22.
    const int lefts[4][4] = {
        {105, 525, 945, 1365}, {120, 525, 960, 1365}, {120, 525, 960, 1320}, {120, 525, 960, 1320}};
    for (int k = 0; k < 16; ++k) {
        const QString name = QStringLiteral("Shape1_%1").arg(k);
        QTest::newRow(qPrintable(name)) << name << px(lefts[k / 4][k % 4], tops[k / 4], 330, 330);
    }
}

void TestFrmmain::controlsSitAtTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    makeWindow();
    auto *widget = control<QWidget>(name);
    QVERIFY(widget);
    // Compared exactly; a one-pixel shift from the truncated twip values fails.
    QCOMPARE(widget->geometry(), place);
    // An operator who clicks the middle of the place reaches this control.
    QWidget *hit = m_window->childAt(place.center());
    QVERIFY(hit);
    // The control under the point may be a child of the named one, such as the list's viewport,
    // which is why ancestry also counts.
    QVERIFY2(hit == widget || widget->isAncestorOf(hit), qPrintable(hit->objectName()));
}

void TestFrmmain::captionsAndFontsAreThoseOfTheLayout()
{
    makeWindow();
    // Every label must show its caption in the expected family at 12 pt bold, with black text and
    // no filled background.
    const QList<std::pair<const char *, const char *>> labels = {
        {"Label1", "继电器板时间控制程序"}, {"Label5", "串口号"},     {"Label6", "地址"},
        {"Label3_0", "状态监视"},           {"Label4", "1  2  3  4"}, {"Label2", "5  6  7  8"},
        {"Label7", "9 10 11 12"},           {"Label8", "13 14 15 16"}};
    for (const auto &[name, text] : labels) {
        auto *label = control<QLabel>(QString::fromLatin1(name));
        QCOMPARE(label->text(), QString::fromUtf8(text));
        QCOMPARE(label->font().families().value(0), QStringLiteral("宋体"));
        QCOMPARE(label->font().pointSizeF(), 12.0);
        QVERIFY(label->font().bold());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));
        QVERIFY(!label->autoFillBackground());
    }
    // Every command button is 14.25 pt bold.
    const QList<std::pair<const char *, const char *>> buttons = {
        {"CmdAdd", "添加"},         {"CmdDel", "删除"},         {"CmdDelAll", "删除全部"},
        {"CmdSave", "保存"},        {"CmdIn", "手动吸合"},      {"CmdOut", "手动断开"},
        {"CmdOpenAll", "吸合所有"}, {"CmdCloseAll", "断开所有"}};
    for (const auto &[name, text] : buttons) {
        auto *button = control<QPushButton>(QString::fromLatin1(name));
        QCOMPARE(button->text(), QString::fromUtf8(text));
        QCOMPARE(button->font().pointSizeF(), 14.25);
        QVERIFY(button->font().bold());
    }
    auto *open = control<QPushButton>(QStringLiteral("CmdOpen"));
    QCOMPARE(open->text(), QStringLiteral("打开"));
    // The open button alone keeps a regular-weight font.
    QVERIFY(!open->font().bold());
    QCOMPARE(control<QCheckBox>(QStringLiteral("ChkAuto"))->text(), QStringLiteral("自动功能允许"));
    QCOMPARE(list()->columnCount(), 1);
    QCOMPARE(list()->headerItem()->text(0), QStringLiteral("内容"));
    // ExtendedSelection is what lets deleteRemovesTheSelectedRows select two rows with Ctrl.
    QCOMPARE(list()->selectionMode(), QAbstractItemView::ExtendedSelection);

    auto *strip = control<zerlin::RouteTabStrip>(QStringLiteral("SSTab2"));
    const QStringList captions = {
        "第一路", "第二路", "第三路",   "第四路",   "第五路",   "第六路",   "第七路",   "第八路",
        "第九路", "第十路", "第十一路", "第十二路", "第十三路", "第十四路", "第十五路", "第十六路"};
    // Tab captions are checked one by one, for routes 1 to 16 in order.
    for (int tab = 0; tab < 16; ++tab)
        QCOMPARE(strip->tabButton(tab)->text(), captions[tab]);
}

void TestFrmmain::clickOnATabChoosesTheRouteShown_data()
{
    QTest::addColumn<int>("tab");
    for (int tab = 0; tab < 16; ++tab)
        QTest::addRow("tab %d", tab) << tab;
}

void TestFrmmain::clickOnATabChoosesTheRouteShown()
{
    QFETCH(int, tab);
    // One entry per route at the route's hour, and a second one on route 5.
    QList<ScheduleEntry> entries;
    // Route r gets one energise entry at r:00:00, so each tab's row shows its own route number as
    // the hour.
    for (int route = 1; route <= 16; ++route)
        entries.append(daily(route, route, 0, 0, true));
    // Written after all sixteen, so route 5's second entry is number 02 and is listed below the
    // first.
    entries.append(daily(5, 5, 30, 0, false));
    const QByteArray ini = noteIni(entries);
    makeWindow(&ini);

    showTab(tab);
    // Tabs count from 0 and routes from 1.
    const int route = tab + 1;
    QCOMPARE(m_window->route(), route);
    QCOMPARE(control<zerlin::RouteTabStrip>(QStringLiteral("SSTab2"))->tab(), tab);
    // The hour is zero-padded: tab 0 expects 01:00:00, and tab 9 expects route 10 at 10:00:00.
    QStringList expected = {QStringLiteral("第%1路, 每天, %2:00:00 ，吸合 ")
                                .arg(route)
                                .arg(route, 2, 10, QLatin1Char('0'))};
    if (route == 5)
        expected.append(QStringLiteral("第5路, 每天, 05:30:00 ，断开 "));
    QCOMPARE(rows(), expected);
}

void TestFrmmain::startUpWithoutScheduleLeavesAutomaticModeOff_data()
{
    QTest::addColumn<bool>("writeFile");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("told"); // what the start-up box says, if any
    // No file is written at all.
    QTest::newRow("missing Note.ini") << false << QByteArray() << QString();
    // A file that exists but has zero bytes.
    QTest::newRow("empty Note.ini") << true << QByteArray() << QString();
    // A section header with no entries.
    QTest::newRow("section without keys") << true << QByteArray("[Note]\r\n") << QString();
    // The one line is behind a gap: it is not taken in, and the operator is
    // told so.
    QTest::newRow("route 1 starts with a gap")
        << true << noteIni({daily(2, 1, 0, 0, true)}).replace("0201", "0102")
        << QStringLiteral(" 中有 1 条记录未能载入：\n0102（第2行）：前面的编号缺失");
}

void TestFrmmain::startUpWithoutScheduleLeavesAutomaticModeOff()
{
    QFETCH(bool, writeFile);
    QFETCH(QByteArray, ini);
    QFETCH(QString, told);
    // In the missing-file case nothing is written, so the window starts with no Note.ini.
    makeWindow(writeFile ? &ini : nullptr);

    // Automatic mode is off in all four cases, yet the schedule buttons stay enabled; only
    // unticking the box disables them.
    QVERIFY(!control<QCheckBox>(QStringLiteral("ChkAuto"))->isChecked());
    for (const char *name : {"CmdAdd", "CmdDel", "CmdDelAll", "CmdSave"})
        QVERIFY2(control<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
    // The schedule evaluator's timer does not run while automatic mode is off.
    QVERIFY(!m_window->evaluator().isTimerActive());
    QCOMPARE(control<zerlin::RouteTabStrip>(QStringLiteral("SSTab2"))->tab(), 0);
    QCOMPARE(m_window->route(), 1);
    QCOMPARE(list()->topLevelItemCount(), 0);
    // Before any board reply, every lamp shows the grey of silence.
    for (int k = 0; k < 16; ++k)
        QCOMPARE(control<LampWidget>(QStringLiteral("Shape1_%1").arg(k))->color(),
                 QColor(192, 192, 192));

    auto *com = control<QComboBox>(QStringLiteral("CmbCom"));
    QCOMPARE(com->currentText(), QStringLiteral("Com1"));
    // Four port choices starting at Com1, and sixteen addresses from 1 to 16.
    QCOMPARE(com->count(), 4);
    auto *id = control<QComboBox>(QStringLiteral("CmbID"));
    QCOMPARE(id->currentText(), QStringLiteral("1"));
    QCOMPARE(id->count(), 16);
    QCOMPARE(id->itemText(15), QStringLiteral("16"));
    // port() and address() follow the combos' first items.
    QCOMPARE(m_window->port(), 1);
    QCOMPARE(m_window->address(), quint8(1));
    // Before the port is opened, the controller is adopting and not polling.
    QVERIFY(m_window->controller().isAdopting());
    QVERIFY(!m_window->controller().isPolling());
    // An empty told means no box was shown. Otherwise exactly one box appears, its text being the
    // native file path followed by told.
    if (told.isEmpty()) {
        QVERIFY(m_prompter.shown.isEmpty());
    } else {
        QCOMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
        QCOMPARE(m_prompter.lastText(), QDir::toNativeSeparators(notePath()) + told);
    }
}

void TestFrmmain::startUpWithEntriesOnlyOnRouteFiveTicksAutomaticMode()
{
    // Both entries are on route 5, with none on the route 1 tab shown at start-up.
    const QByteArray ini =
        noteIni({daily(5, 8, 0, 0, true), weekly(5, QStringLiteral("1000001"), {9, 0, 0}, false)});
    makeWindow(&ini);

    // Any entry in the schedule ticks automatic mode and starts the evaluator's timer, even when
    // the route shown has none.
    QVERIFY(control<QCheckBox>(QStringLiteral("ChkAuto"))->isChecked());
    for (const char *name : {"CmdAdd", "CmdDel", "CmdDelAll", "CmdSave"})
        QVERIFY2(control<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
    QVERIFY(m_window->evaluator().isTimerActive());
    QCOMPARE(list()->topLevelItemCount(), 0);

    // Tab 4 shows route 5, listed in file order.
    showTab(4);
    QCOMPARE(rows(), QStringList({QStringLiteral("第5路, 每天, 08:00:00 ，吸合 "),
                                  QStringLiteral("第5路, 每星期一日， 09:00:00 ，断开 ")}));
    // Each row is keyed by its entry's number.
    QCOMPARE(list()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
    QCOMPARE(list()->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 2);
}

void TestFrmmain::untickingAutomaticModeDisablesTheScheduleButtonsOnly()
{
    makeWindow();
    // With no file, automatic mode starts off, so this first click ticks it and starts the timer.
    click(QStringLiteral("ChkAuto"));
    QVERIFY(control<QCheckBox>(QStringLiteral("ChkAuto"))->isChecked());
    QVERIFY(m_window->evaluator().isTimerActive());
    for (const char *name : {"CmdAdd", "CmdDel", "CmdDelAll", "CmdSave"})
        QVERIFY2(control<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);

    // Unticking stops the timer and disables only the four schedule buttons.
    click(QStringLiteral("ChkAuto"));
    QVERIFY(!control<QCheckBox>(QStringLiteral("ChkAuto"))->isChecked());
    QVERIFY(!m_window->evaluator().isTimerActive());
    for (const char *name : {"CmdAdd", "CmdDel", "CmdDelAll", "CmdSave"})
        QVERIFY2(!control<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
    // The manual, all-routes and open buttons stay usable, as do the strip and the list.
    for (const char *name : {"CmdIn", "CmdOut", "CmdOpenAll", "CmdCloseAll", "CmdOpen"})
        QVERIFY2(control<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
    QVERIFY(control<QWidget>(QStringLiteral("SSTab2"))->isEnabled());
    QVERIFY(list()->isEnabled());

    // The manual buttons still work.
    click(QStringLiteral("CmdIn"));
    QCOMPARE(m_window->controller().wanted(1), zerlin::RouteState::Energised);
}

void TestFrmmain::addButtonOpensABlankEditorAndListsTheNewEntry()
{
    makeWindow();
    EditorView seen;
    // This runner records the blank editor and accepts it unchanged, so the entry added is the
    // editor's default.
    m_window->setEditorRunner([&](Dialog &dialog) {
        seen = look(dialog);
        clickButton(dialog, "OKButton");
        return dialog.result();
    });
    // Tab 2 is route 3, so the new entry goes to route 3.
    showTab(2);
    click(QStringLiteral("CmdAdd"));

    // A blank editor shows every day, all weekday boxes clear and disabled, the date picker
    // disabled on today, midnight and energise.
    QCOMPARE(seen.option, int(Dialog::EveryDay));
    QCOMPARE(seen.weekTicks, QStringLiteral("0000000"));
    QCOMPARE(seen.weekEnabled, QStringLiteral("0000000"));
    QVERIFY(!seen.dateEnabled);
    QCOMPARE(seen.date, QDate(2024, 6, 15)); // today
    QCOMPARE(seen.time, QStringLiteral("00:00:00"));
    QCOMPARE(seen.status, QStringLiteral("吸合"));

    QCOMPARE(rows(), QStringList{QStringLiteral("第3路, 每天, 00:00:00 ，吸合 ")});
    // The first entry on route 3 gets key 1.
    QCOMPARE(list()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
    QCOMPARE(m_window->store().countOf(3), 1);
    // An add leaves the store unsaved until CmdSave or a save on close.
    QVERIFY(m_window->store().isModified());
}

void TestFrmmain::doubleClickOpensTheSelectedEntry_data()
{
    QTest::addColumn<ScheduleEntry>("entry");
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("weekTicks");
    QTest::addColumn<QString>("weekEnabled");
    QTest::addColumn<bool>("dateEnabled");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("status");

    // For non-dated entries the picker shows 2010-12-22, not the today that setToday gives the
    // blank editor.
    QTest::newRow("daily") << daily(1, 7, 30, 15, false) << int(Dialog::EveryDay) << "0000000"
                           << "0000000" << false << QDate(2010, 12, 22) << "07:30:15"
                           << "断开";
    // A weekly entry ticks the boxes of its mask and enables all seven.
    QTest::newRow("weekly") << weekly(1, QStringLiteral("0100010"), {23, 59, 1}, true)
                            << int(Dialog::Weekly) << "0100010"
                            << "1111111" << false << QDate(2010, 12, 22) << "23:59:01"
                            << "吸合";
    // Only a fixed-date entry enables the picker, which shows its own date; the leap day checks a
    // valid but rare date.
    QTest::newRow("fixed date") << fixedDate(1, {2012, 2, 29}, {12, 0, 0}, true)
                                << int(Dialog::FixedDate) << "0000000"
                                << "0000000" << true << QDate(2012, 2, 29) << "12:00:00"
                                << "吸合";
}

void TestFrmmain::doubleClickOpensTheSelectedEntry()
{
    QFETCH(ScheduleEntry, entry);
    QFETCH(int, option);
    QFETCH(QString, weekTicks);
    QFETCH(QString, weekEnabled);
    QFETCH(bool, dateEnabled);
    QFETCH(QDate, date);
    QFETCH(QString, time);
    QFETCH(QString, status);

    // The entry under test is placed second, behind a 01:00 entry, so the editor must open the
    // selected row and not the first one.
    const QByteArray ini = noteIni({daily(1, 1, 0, 0, true), entry});
    makeWindow(&ini);
    const QStringList before = rows();
    EditorView seen;
    // Counting the openings makes sure the press, release and double-click sequence opens the
    // editor exactly once.
    int opened = 0;
    m_window->setEditorRunner([&](Dialog &dialog) {
        ++opened;
        seen = look(dialog);
        clickButton(dialog, "CancelButton");
        return dialog.result();
    });
    // Selects row 1 before double-clicking on the same row.
    clickRow(1);
    doubleClickList(list()->visualItemRect(list()->topLevelItem(1)).center());

    QCOMPARE(opened, 1);
    QCOMPARE(seen.option, option);
    QCOMPARE(seen.weekTicks, weekTicks);
    QCOMPARE(seen.weekEnabled, weekEnabled);
    QCOMPARE(seen.dateEnabled, dateEnabled);
    QCOMPARE(seen.date, date);
    QCOMPARE(seen.time, time);
    QCOMPARE(seen.status, status);
    // Cancelled: the list is rebuilt from an unchanged schedule.
    QCOMPARE(rows(), before);
    // Cancel leaves the store unmodified as well as the list.
    QVERIFY(!m_window->store().isModified());
}

void TestFrmmain::doubleClickAwayFromTheRowsOpensTheSelectedRow()
{
    const QByteArray ini = noteIni({daily(1, 1, 0, 0, true), daily(1, 2, 0, 0, false)});
    makeWindow(&ini);
    QString opened;
    m_window->setEditorRunner([&](Dialog &dialog) {
        opened = look(dialog).time;
        dialog.reject();
        return dialog.result();
    });
    // Row 1 is the 02:00 entry, so the editor showing 02:00:00 proves it opened the selection
    // rather than the row under the pointer.
    clickRow(1);
    // Well below the last row.
    const QPoint empty(20, list()->viewport()->height() - 10);
    // Makes sure the chosen point really is below the last row.
    QVERIFY(!list()->itemAt(empty));
    doubleClickList(empty);
    QCOMPARE(opened, QStringLiteral("02:00:00"));
}

void TestFrmmain::doubleClickOnAnEmptyListOpensNothing()
{
    makeWindow();
    int opened = 0;
    // The runner only counts calls; any call would fail the test.
    m_window->setEditorRunner([&](Dialog &dialog) {
        ++opened;
        return dialog.result();
    });
    // With no rows there is nothing to select, so a double-click must not open an editor.
    doubleClickList(QPoint(20, 20));
    QCOMPARE(opened, 0);
}

void TestFrmmain::okOnAnOpenedEntryAddsACopyAtTheEnd()
{
    const QByteArray ini = noteIni({weekly(1, QStringLiteral("1000001"), {6, 0, 0}, true)});
    makeWindow(&ini);
    // OK without changes still adds a new entry instead of changing the one opened.
    m_window->setEditorRunner([&](Dialog &dialog) {
        clickButton(dialog, "OKButton");
        return dialog.result();
    });
    clickRow(0);
    doubleClickList(list()->visualItemRect(list()->topLevelItem(0)).center());

    const QString text = QStringLiteral("第1路, 每星期一日， 06:00:00 ，吸合 ");
    // Both rows show the same text; the copy is route 1's second entry, with key 2.
    QCOMPARE(rows(), QStringList({text, text}));
    QCOMPARE(list()->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 2);
    const QList<ScheduleEntry> entries = m_window->store().entriesOf(1);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[1].weekdays, QStringLiteral("1000001"));
    // The copy's record is identical to the original's, weekday mask included.
    QCOMPARE(entries[1].record(), entries[0].record());
}

void TestFrmmain::fullRouteKeepsTheEditorOpen()
{
    QList<ScheduleEntry> entries;
    // 99 entries on route 1 with hour n%24 and minute n%60; for example n = 30 gives 06:30:00.
    // This fills the route to the limit that the box names.
    for (int n = 0; n < 99; ++n)
        entries.append(daily(1, n % 24, n % 60, 0, true));
    const QByteArray ini = noteIni(entries);
    makeWindow(&ini);
    QCOMPARE(m_window->store().countOf(1), 99);

    bool openAfterOk = false;
    QString message;
    m_window->setEditorRunner([&](Dialog &dialog) {
        // Shown first, so that isVisible after OK tells whether OK closed the dialog.
        dialog.show();
        clickButton(dialog, "OKButton");
        openAfterOk = dialog.isVisible();
        // Taken while the editor is still open, so it is the box that OK raised.
        message = m_prompter.lastTitle() + QLatin1Char('|') + m_prompter.lastText();
        // Cancel ends the editor after OK was refused.
        clickButton(dialog, "CancelButton");
        return dialog.result();
    });
    click(QStringLiteral("CmdAdd"));

    QVERIFY(openAfterOk);
    QCOMPARE(message, QStringLiteral("提示|最多99条"));
    // The refused add changes neither the store nor the list.
    QCOMPARE(m_window->store().countOf(1), 99);
    QCOMPARE(list()->topLevelItemCount(), 99);
}

void TestFrmmain::deleteRemovesTheSelectedRows_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void TestFrmmain::deleteRemovesTheSelectedRows()
{
    QFETCH(bool, confirm);
    // Three route-1 entries and one on route 2, so route 1's tab lists three rows.
    const QByteArray ini = noteIni({daily(1, 1, 0, 0, true), daily(1, 2, 0, 0, true),
                                    daily(1, 3, 0, 0, true), daily(2, 4, 0, 0, true)});
    makeWindow(&ini);
    const QStringList before = rows();
    QCOMPARE(before.size(), 3);

    // Rows 1 and 2, the 02:00 and 03:00 entries, are selected with a Ctrl-click.
    clickRow(1);
    clickRow(2, Qt::ControlModifier);
    // The answer to the delete question decides the outcome.
    m_prompter.confirmAnswer = confirm;
    click(QStringLiteral("CmdDel"));

    // The question is asked in both cases.
    QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
    QCOMPARE(m_prompter.lastText(), QStringLiteral("删除当前信息吗？"));
    // Cancel leaves both the list and the store as they were.
    if (!confirm) {
        QCOMPARE(rows(), before);
        QCOMPARE(m_window->store().countOf(1), 3);
        return;
    }
    // Only the 01:00 entry remains, and route 2 is not touched.
    QCOMPARE(rows(), QStringList{before.first()});
    const QList<ScheduleEntry> left = m_window->store().entriesOf(1);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].hour, int(1));
    QCOMPARE(m_window->store().countOf(2), 1);
}

void TestFrmmain::deleteAllEmptiesOnlyTheRouteShown_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void TestFrmmain::deleteAllEmptiesOnlyTheRouteShown()
{
    QFETCH(bool, confirm);
    // Two entries on route 4 between single entries on routes 1 and 6.
    const QByteArray ini = noteIni({daily(1, 1, 0, 0, true), daily(4, 2, 0, 0, true),
                                    daily(4, 3, 0, 0, true), daily(6, 4, 0, 0, true)});
    makeWindow(&ini);
    // Tab 3 shows route 4.
    showTab(3);
    QCOMPARE(list()->topLevelItemCount(), 2);

    m_prompter.confirmAnswer = confirm;
    click(QStringLiteral("CmdDelAll"));
    QCOMPARE(m_prompter.lastText(), QStringLiteral("删除所有信息吗？"));
    // Only route 4 is emptied, and only when confirmed; routes 1 and 6 keep their entry either
    // way.
    QCOMPARE(list()->topLevelItemCount(), confirm ? 0 : 2);
    QCOMPARE(m_window->store().countOf(4), confirm ? 0 : 2);
    QCOMPARE(m_window->store().countOf(1), 1);
    QCOMPARE(m_window->store().countOf(6), 1);
}

void TestFrmmain::saveButtonWritesTheSchedule()
{
    makeWindow();
    // Added through the store, bypassing the editor.
    QCOMPARE(m_window->store().add(daily(2, 8, 30, 0, true)),
             zerlin::ScheduleStore::AddResult::Added);
    click(QStringLiteral("CmdSave"));
    QCOMPARE(m_prompter.lastText(), QStringLiteral("保存成功！"));
    QFile file(notePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must hold key 0201, route 2's first entry, with the entry's record.
    QVERIFY(file.readAll().contains("0201=11000000000200000000083000"));
    // A successful save clears the modified flag.
    QVERIFY(!m_window->store().isModified());
}

void TestFrmmain::closingWithUnsavedChangesAsks_data()
{
    QTest::addColumn<Prompter::Answer>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Yes saves and closes") << Prompter::Answer::Yes << true << true;
    QTest::newRow("No discards and closes") << Prompter::Answer::No << true << false;
    QTest::newRow("Cancel stays open") << Prompter::Answer::Cancel << false << false;
}

void TestFrmmain::closingWithUnsavedChangesAsks()
{
    QFETCH(Prompter::Answer, answer);
    QFETCH(bool, closes);
    QFETCH(bool, saved);
    makeWindow();
    QCOMPARE(m_window->store().add(daily(1, 8, 0, 0, true)),
             zerlin::ScheduleStore::AddResult::Added);
    // The answer given to the unsaved-changes question on close.
    m_prompter.questionAnswer = answer;

    // close() returns false when the close is refused, which only Cancel does here.
    QCOMPARE(m_window->close(), closes);
    QCOMPARE(m_window->isVisible(), !closes);
    QCOMPARE(m_prompter.shown.first().title, QStringLiteral("提示"));
    // No file existed before, so Note.ini exists only if Yes saved it.
    QCOMPARE(QFile::exists(notePath()), saved);
}

void TestFrmmain::closingStaysOpenWhenTheSaveFails()
{
    // A Note.ini whose folder is a plain file cannot be written.
    QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path runs through the plain file as though it were a folder.
    makeWindow(nullptr, blocker.fileName() + QStringLiteral("/Note.ini"));
    QCOMPARE(m_window->store().add(daily(1, 8, 0, 0, true)),
             zerlin::ScheduleStore::AddResult::Added);
    // Yes asks for a save, which then fails.
    m_prompter.questionAnswer = Prompter::Answer::Yes;

    // A failed save keeps the window open even though the answer was Yes.
    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
    QVERIFY(m_prompter.lastText() != QStringLiteral("保存成功！"));
    // The change stays marked unsaved, so it is not lost.
    QVERIFY(m_window->store().isModified());
}

void TestFrmmain::closingWithNothingUnsavedAsksNothing()
{
    const QByteArray ini = noteIni({daily(1, 8, 0, 0, true)});
    // A loaded, unchanged schedule closes with no box at all.
    makeWindow(&ini);
    QVERIFY(m_window->close());
    QVERIFY(m_prompter.shown.isEmpty());
}

void TestFrmmain::keysInThePortBoxesChangeNothing_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("key");
    // Nine keys for each of the two combos, making 18 rows.
    for (const char *box : {"CmbCom", "CmbID"}) {
        const QList<std::pair<const char *, int>> keys = {
            {"digit", Qt::Key_3},       {"letter", Qt::Key_C},    {"down", Qt::Key_Down},
            {"up", Qt::Key_Up},         {"end", Qt::Key_End},     {"home", Qt::Key_Home},
            {"page", Qt::Key_PageDown}, {"space", Qt::Key_Space}, {"return", Qt::Key_Return}};
        for (const auto &[name, key] : keys)
            QTest::addRow("%s %s", box, name) << QString::fromLatin1(box) << key;
    }
}

void TestFrmmain::keysInThePortBoxesChangeNothing()
{
    QFETCH(QString, box);
    QFETCH(int, key);
    makeWindow();
    auto *combo = control<QComboBox>(box);
    // Index 1 leaves room to move both up and down, so any key that moved the selection would
    // show.
    combo->setCurrentIndex(1);
    const int comPort = m_window->port();
    const quint8 address = m_window->address();

    QTest::keyClick(combo, Qt::Key(key));
    // Typing "1" would also match items by keyboard search if the box took keys.
    QTest::keyClicks(combo, QStringLiteral("1"));

    QCOMPARE(combo->currentIndex(), 1);
    // Space, return and the arrows must not open the popup either.
    QVERIFY(!combo->view()->isVisible());
    // The window's port and address stay as they were.
    QCOMPARE(m_window->port(), comPort);
    QCOMPARE(m_window->address(), address);
}

void TestFrmmain::wheelOverAPortBoxChangesNothing()
{
    makeWindow();
    auto *combo = control<QComboBox>(QStringLiteral("CmbID"));
    combo->setCurrentIndex(3);
    const QPoint centre = combo->rect().center();
    // One notch downward (delta -120) delivered straight to the combo.
    QWheelEvent wheel(centre, combo->mapToGlobal(centre), {}, QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    QCOMPARE(combo->currentIndex(), 3);
}

void TestFrmmain::openButtonOpensThePortPickedAndLocksTheChoice()
{
    makeWindow();
    auto *com = control<QComboBox>(QStringLiteral("CmbCom"));
    auto *id = control<QComboBox>(QStringLiteral("CmbID"));
    auto *open = control<QPushButton>(QStringLiteral("CmdOpen"));
    // Index 2 is port 3, as deviceForPort(3) below shows, and index 4 is address 5.
    com->setCurrentIndex(2);
    id->setCurrentIndex(4);

    click(QStringLiteral("CmdOpen"));
    // The port is opened on the device for the chosen port number.
    QCOMPARE(m_port->openedDevice, relay::deviceForPort(3));
    // While open, the button shows its close caption and both combos are locked.
    QCOMPARE(open->text(), QStringLiteral("关闭"));
    QVERIFY(!com->isEnabled());
    QVERIFY(!id->isEnabled());
    QVERIFY(m_window->controller().isPolling());
    // One poll tick writes one frame, compared as hex text against a fixed byte sequence.
    m_window->controller().pollTick();
    QCOMPARE(testing::hex(m_port->written.last()), QByteArray("55 05 10 00 00 00 00 6A"));

    // A second click closes the port, unlocks the choice and stops polling.
    click(QStringLiteral("CmdOpen"));
    QCOMPARE(open->text(), QStringLiteral("打开"));
    QVERIFY(com->isEnabled());
    QVERIFY(id->isEnabled());
    QVERIFY(!m_window->controller().isPolling());
    QVERIFY(!m_port->isOpen());
    // After closing, the controller returns to adopting, as at start-up.
    QVERIFY(m_window->controller().isAdopting());
    // Opening and closing normally show no box.
    QVERIFY(m_prompter.shown.isEmpty());
}

void TestFrmmain::failedOpenStaysClosedAndNamesTheDevice()
{
    makeWindow();
    // The fake port's open fails with an error that starts with the device name.
    m_port->failOpen = true;
    m_port->error = relay::deviceForPort(1) + QStringLiteral(": Permission denied");

    click(QStringLiteral("CmdOpen"));
    // After a failed open the button keeps its open caption and the combos stay enabled.
    QCOMPARE(control<QPushButton>(QStringLiteral("CmdOpen"))->text(), QStringLiteral("打开"));
    QVERIFY(control<QComboBox>(QStringLiteral("CmbCom"))->isEnabled());
    QVERIFY(control<QComboBox>(QStringLiteral("CmbID"))->isEnabled());
    QVERIFY(!m_window->controller().isPolling());
    // One box names the device and the reason.
    QCOMPARE(m_prompter.shown.size(), 1);
    QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
    QVERIFY(m_prompter.lastText().contains(relay::deviceForPort(1)));
    QVERIFY(m_prompter.lastText().contains(QStringLiteral("Permission denied")));
    // Named once, and nothing goes on trying behind the operator's back.
    QCOMPARE(m_prompter.lastText().count(relay::deviceForPort(1)), 1);
    QVERIFY(!m_window->controller().channel()->isRetryingOpen());
}

void TestFrmmain::lampsShowTheBoardsReplyAndGreyWhenSilent()
{
    makeWindow();
    // The port must be open before a poll tick has anywhere to go.
    click(QStringLiteral("CmdOpen"));
    m_window->controller().pollTick();
    // Routes 1 and 9 energised.
    m_port->feed(reply(0x01, 0x01));
    for (int k = 0; k < 16; ++k) {
        // Routes 1 and 9 are k = 0 and k = 8, shown green; the other routes are red.
        const QColor expected = (k == 0 || k == 8) ? QColor(0, 255, 0) : QColor(255, 0, 0);
        QCOMPARE(control<LampWidget>(QStringLiteral("Shape1_%1").arg(k))->color(), expected);
    }
    // The sixth tick without a reply shows the silence.
    for (int tick = 0; tick < 6; ++tick)
        m_window->controller().pollTick();
    for (int k = 0; k < 16; ++k)
        QCOMPARE(control<LampWidget>(QStringLiteral("Shape1_%1").arg(k))->color(),
                 QColor(192, 192, 192));
}

void TestFrmmain::manualButtonsActOnTheRouteShown()
{
    makeWindow();
    // Tab 4 is route 5; the manual buttons act on that route only.
    showTab(4);
    click(QStringLiteral("CmdIn"));
    QCOMPARE(m_window->controller().wanted(5), zerlin::RouteState::Energised);
    // Route 1 was never asked for, so it stays Unknown.
    QCOMPARE(m_window->controller().wanted(1), zerlin::RouteState::Unknown);
    click(QStringLiteral("CmdOut"));
    QCOMPARE(m_window->controller().wanted(5), zerlin::RouteState::Released);
    // The all-routes buttons ignore the tab and set all sixteen routes.
    click(QStringLiteral("CmdOpenAll"));
    for (int route = 1; route <= 16; ++route)
        QCOMPARE(m_window->controller().wanted(route), zerlin::RouteState::Energised);
    click(QStringLiteral("CmdCloseAll"));
    for (int route = 1; route <= 16; ++route)
        QCOMPARE(m_window->controller().wanted(route), zerlin::RouteState::Released);
}

void TestFrmmain::manualButtonsAreAnnouncedAsTheWindowsSwitches()
{
    makeWindow();
    // wantedChanged carries route, energise, cause and source, checked in that order below.
    QSignalSpy wanted(&m_window->controller(), &zerlin::RouteController::wantedChanged);
    // Tab 2 is route 3.
    showTab(2);
    click(QStringLiteral("CmdIn"));
    click(QStringLiteral("CmdIn")); // no change, no announcement
    QCOMPARE(wanted.count(), 1);
    QCOMPARE(wanted.first().at(0).toInt(), 3);
    QCOMPARE(wanted.first().at(1).toBool(), true);
    QCOMPARE(wanted.first().at(2).value<zerlin::SwitchCause>(), zerlin::SwitchCause::Manual);
    QCOMPARE(wanted.first().at(3).toString(), QStringLiteral("window"));
    // Before this, route 3 is Energised and the rest Unknown; all sixteen change to Released,
    // giving sixteen more announcements.
    click(QStringLiteral("CmdCloseAll"));
    QCOMPARE(wanted.count(), 1 + 16);
}

void TestFrmmain::saveFailureNamesTheFileAndTheReason()
{
    // The file's place is taken by a folder: nothing can be written there.
    QVERIFY(QDir().mkpath(notePath()));
    makeWindow();
    // Clears anything shown at start-up, so lastText below is the save's box.
    m_prompter.shown.clear();
    // Yes lets any question the save asks before writing go on to the write, which then fails.
    m_prompter.questionAnswer = Prompter::Answer::Yes;
    QCOMPARE(m_window->store().add(daily(1, 8, 0, 0, true)),
             zerlin::ScheduleStore::AddResult::Added);
    click(QStringLiteral("CmdSave"));
    QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
    const QString text = m_prompter.lastText();
    QVERIFY2(text.startsWith(QStringLiteral("保存失败！\n")), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(notePath())), qPrintable(text));
    // The reason is the system's text for EISDIR.
    QVERIFY2(text.contains(qt_error_string(EISDIR)), qPrintable(text));
    // The folder is left in place.
    QVERIFY(QFileInfo(notePath()).isDir());
}

void TestFrmmain::unreadableScheduleIsToldAtStartUp_data()
{
    QTest::addColumn<QString>("kind");
    // A folder cannot be read as a file even by root.
    QTest::newRow("folder") << "folder";
    QTest::newRow("named pipe") << "fifo";
}

void TestFrmmain::unreadableScheduleIsToldAtStartUp()
{
    QFETCH(QString, kind);
    // A folder, or a FIFO made by mkfifo with mode 0600, which returns 0 on success.
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(notePath()));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(notePath()).constData(), 0600), 0);
    makeWindow();
    // Exactly one box names the native path and the store's own read-error text.
    QCOMPARE(m_prompter.shown.size(), 1);
    QCOMPARE(m_prompter.lastTitle(), QStringLiteral("提示"));
    const QString text = m_prompter.lastText();
    QVERIFY2(text.contains(QDir::toNativeSeparators(notePath())), qPrintable(text));
    QVERIFY2(text.contains(m_window->store().noteFile().readError()), qPrintable(text));
    // Nothing is taken in, so the list is empty and automatic mode stays off.
    QVERIFY(m_window->store().isEmpty());
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(!control<QCheckBox>(QStringLiteral("ChkAuto"))->isChecked());
}

void TestFrmmain::firstSaveAsksBeforeReplacingAnUnreadFile_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("yes") << int(Prompter::Answer::Yes) << true;
    QTest::newRow("no") << int(Prompter::Answer::No) << false;
    QTest::newRow("cancel") << int(Prompter::Answer::Cancel) << false;
}

void TestFrmmain::firstSaveAsksBeforeReplacingAnUnreadFile()
{
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    // Too large to be a schedule: it is not read, but it is a plain file a
    // save can set aside.
    const QByteArray big = "[Note]\r\n" + QByteArray(zerlin::NoteFile::kMaxFileSize, ';');
    makeWindow(&big);
    // The single start-up box tells the operator the file was not read.
    QCOMPARE(m_prompter.shown.size(), 1);
    QVERIFY(m_window->store().isEmpty());
    QCOMPARE(m_window->store().add(daily(1, 8, 0, 0, true)),
             zerlin::ScheduleStore::AddResult::Added);
    // Cleared so that shown.first() is the save's question.
    m_prompter.shown.clear();
    m_prompter.questionAnswer = Prompter::Answer(answer);
    click(QStringLiteral("CmdSave"));
    // The question names the file that would be replaced.
    QVERIFY(m_prompter.shown.first().text.contains(QDir::toNativeSeparators(notePath())));
    QFile file(notePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The new schedule is far shorter than big, so an unchanged size means the old file was kept.
    QCOMPARE(file.size() == big.size(), !replaced);
    // No and Cancel show only the question and leave the change unsaved.
    if (!replaced) {
        QCOMPARE(m_prompter.shown.size(), 1);
        QVERIFY(m_window->store().isModified());
        return;
    }
    // Yes brings the question and then the success box.
    QCOMPARE(m_prompter.shown.size(), 2);
    QCOMPARE(m_prompter.lastText(), QStringLiteral("保存成功！"));
    // Asked once: the next save writes without a question.
    m_prompter.shown.clear();
    click(QStringLiteral("CmdSave"));
    QCOMPARE(m_prompter.shown.size(), 1);
    QCOMPARE(m_prompter.lastText(), QStringLiteral("保存成功！"));
}

void TestFrmmain::linesNotTakenInAreListedAndTheFirstSaveAsks_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("ok saves") << true;
    QTest::newRow("cancel keeps the old file") << false;
}

void TestFrmmain::linesNotTakenInAreListedAndTheFirstSaveAsks()
{
    QFETCH(bool, confirm);
    // Seven bad lines after one good entry: the box lists the first five.
    QByteArray ini = noteIni({daily(1, 8, 0, 0, true)});
    for (int number = 2; number <= 8; ++number)
        ini += "01" + QByteArray::number(number).rightJustified(2, '0') + "=1100\r\n";
    makeWindow(&ini);
    // Only the one good entry is taken in.
    QCOMPARE(m_window->store().entries().size(), 1);
    QCOMPARE(m_prompter.shown.size(), 1);
    const QString told = m_prompter.lastText();
    QVERIFY2(
        told.startsWith(QDir::toNativeSeparators(notePath()) +
                        QStringLiteral(" 中有 7 条记录未能载入：\n0102（第3行）：记录格式不对\n")),
        qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("0106（第7行）")), qPrintable(told));
    QVERIFY2(!told.contains(QStringLiteral("0107")), qPrintable(told));
    // The trailing ellipsis stands for the two lines not listed.
    QVERIFY2(told.endsWith(QStringLiteral("……")), qPrintable(told));

    m_prompter.shown.clear();
    // The answer to the save's confirm question.
    m_prompter.confirmAnswer = confirm;
    click(QStringLiteral("CmdSave"));
    // The first box after clearing is the confirm question.
    QVERIFY2(m_prompter.shown.first().text.contains(QStringLiteral("确定保存吗？")),
             qPrintable(m_prompter.shown.first().text));
    QFile file(notePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray now = file.readAll();
    if (!confirm) {
        QCOMPARE(m_prompter.shown.size(), 1);
        // Cancel leaves the file byte for byte as written.
        QCOMPARE(now, ini);
        return;
    }
    QCOMPARE(m_prompter.lastText(), QStringLiteral("保存成功！"));
    // OK rewrites the file with only the good entry, dropping the seven lines not taken in.
    QCOMPARE(now, noteIni({daily(1, 8, 0, 0, true)}));
    // Asked once: the file now holds only what was taken in.
    m_prompter.shown.clear();
    click(QStringLiteral("CmdSave"));
    // Only the success box appears, with no question.
    QCOMPARE(m_prompter.shown.size(), 1);
}

void TestFrmmain::twoWindowsOnOneFileNeverLoseAnEntryUnasked_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("yes") << int(Prompter::Answer::Yes) << true;
    QTest::newRow("no") << int(Prompter::Answer::No) << false;
    QTest::newRow("cancel") << int(Prompter::Answer::Cancel) << false;
}

void TestFrmmain::twoWindowsOnOneFileNeverLoseAnEntryUnasked()
{
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    makeWindow();
    // A second window with its own prompter and port, on the same Note.ini. Both windows loaded
    // while no file existed, and this one is destroyed at the end of the test.
    ScriptedPrompter otherPrompter;
    Frmmain other(new FakeSerialPort, notePath(), &otherPrompter);
    other.show();

    const ScheduleEntry first = daily(1, 8, 0, 0, true);
    // The first window's first save writes without a question.
    QCOMPARE(m_window->store().add(first), zerlin::ScheduleStore::AddResult::Added);
    click(QStringLiteral("CmdSave"));
    QCOMPARE(m_prompter.lastText(), QStringLiteral("保存成功！"));
    QCOMPARE(m_prompter.shown.size(), 1);

    // The other window loaded before the first saved; its save would drop
    // the first window's entry.
    QCOMPARE(other.store().add(daily(2, 9, 0, 0, false)), zerlin::ScheduleStore::AddResult::Added);
    // The answer to the question the other window's save asks.
    otherPrompter.questionAnswer = Prompter::Answer(answer);
    // Clicked directly, because clickAtWindowPoint works only on m_window.
    other.findChild<QPushButton *>(QStringLiteral("CmdSave"))->click();
    QCOMPARE(otherPrompter.shown.first().title, QStringLiteral("提示"));
    QVERIFY2(otherPrompter.shown.first().text.contains(QDir::toNativeSeparators(notePath())),
             qPrintable(otherPrompter.shown.first().text));
    // Yes brings the question and then the success box; No and Cancel bring only the question.
    QCOMPARE(otherPrompter.shown.size(), replaced ? 2 : 1);

    // A fresh store reads back what is now on disk.
    zerlin::ScheduleStore onDisk(notePath());
    onDisk.load();
    // Yes leaves only the other window's route 2 entry; otherwise the first window's route 1 entry
    // survives.
    QCOMPARE(onDisk.countOf(1), replaced ? 0 : 1);
    QCOMPARE(onDisk.countOf(2), replaced ? 1 : 0);

    // Once it has saved, the file is its own again: the next save asks
    // nothing; the first window is now the one that is asked.
    if (replaced) {
        otherPrompter.shown.clear();
        other.findChild<QPushButton *>(QStringLiteral("CmdSave"))->click();
        QCOMPARE(otherPrompter.shown.size(), 1);
        m_prompter.shown.clear();
        // No, so the first window's save does not overwrite the other's file.
        m_prompter.questionAnswer = Prompter::Answer::No;
        click(QStringLiteral("CmdSave"));
        // Only the question appears, and it is not a success.
        QCOMPARE(m_prompter.shown.size(), 1);
        QVERIFY(m_prompter.lastText() != QStringLiteral("保存成功！"));
    }
}

// Creates the application that the widgets need and runs every private slot; the moc include
// follows because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestFrmmain)
#include "tst_frmmain.moc"
