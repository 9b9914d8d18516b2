/*
 * Drives the add-action dialog as an operator would. Each test builds a Dialog for a route with a
 * callback in place of the store; the callback keeps the entries it accepts and returns whether it
 * accepts them. The tests then click at points worked out from twip layouts, set the combo boxes
 * and compare what the widgets show. Clicks go to the widget found at the centre of each place, so
 * every click also shows that nothing covers that point. The checks cover the fixed size and
 * position, the captions, lists and fonts, the date picker's range, how the option rule enables
 * the weekday boxes and the picker, the record sent on OK, refusal and cancel, and values outside
 * the lists' ranges.
 */
#include "dialog.h"
#include "schedule_entry.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include <memory>

using zerlin::Dialog;
using zerlin::ScheduleEntry;

namespace {

// Places are drawn in twips; 15 twips are one pixel.
QRect px(int left, int top, int width, int height)
{
    // Integer division truncates, so px(525, 210, 960, 330) gives QRect(35, 14, 64, 22).
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// Left edges in twips of the seven weekday boxes, Monday first and Sunday ("日") at index 6; all
// sit at top 630 with size 435 x 225 twips.
constexpr int kWeekdayLefts[] = {1890, 2520, 3150, 3780, 4410, 5040, 5565};

} // namespace

class TestDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogHasAFixedSizeItsCaptionAndItsPlace();
    void controlsSitAtTheirPlaces_data();
    void controlsSitAtTheirPlaces();
    void captionsListsAndFontsAreThoseOfTheLayout();
    void datePickerStartsAtItsInitialDateWithinItsRange();
    void blankOpeningShowsTodayWithinTheRange_data();
    void blankOpeningShowsTodayWithinTheRange();

    void optionRuleSetsWeekdaysAndDatePicker_data();
    void optionRuleSetsWeekdaysAndDatePicker();
    void switchingAwayFromWeeklyAndBackClearsTheTicks();

    void okHandsTheComposedEntryToTheStore_data();
    void okHandsTheComposedEntryToTheStore();
    void refusedEntryKeepsTheDialogOpen();
    void cancelAddsNothing();
    void openingAnEntryFromAnAlteredFileKeepsTheListsWhereTheyWere();

    void keysInTheTimeAndStatusBoxesChangeNothing_data();
    void keysInTheTimeAndStatusBoxesChangeNothing();

private:
    // By default the dialog is for route 1 and the callback accepts.
    void makeDialog(int route = 1, bool accept = true);
    template <class T> T *control(const QString &name) const
    {
        return m_dialog->findChild<T *>(name);
    }
    QComboBox *combo(const char *name) const
    {
        return control<QComboBox>(QString::fromLatin1(name));
    }
    QCheckBox *weekday(int i) const
    {
        return control<QCheckBox>(QStringLiteral("Check1_%1").arg(i));
    }
    QDateEdit *picker() const { return control<QDateEdit>(QStringLiteral("DT")); }
    QString ticks() const;
    // A click where an operator would click: the middle of the place.
    void clickAt(const QRect &place);
    void clickOption(int k);

    // Owned by the fixture and reset in cleanup, so each test function starts with a new dialog.
    std::unique_ptr<Dialog> m_dialog;
    // Entries the callback accepted, in the order OK handed them over.
    QList<ScheduleEntry> m_added;
    // What the callback returns; makeDialog sets it.
    bool m_accept = true;
};

// Runs before each test function and each data row, so m_added counts only the current run.
void TestDialog::init()
{
    m_added.clear();
}

void TestDialog::cleanup()
{
    m_dialog.reset();
}

// The callback reads m_accept when it is called. It appends only when accepting and returns the
// same flag, so a refusal leaves m_added empty.
void TestDialog::makeDialog(int route, bool accept)
{
    m_accept = accept;
    m_dialog = std::make_unique<Dialog>(route, [this](const ScheduleEntry &entry) {
        if (m_accept)
            m_added.append(entry);
        return m_accept;
    });
    // Shown so that clicks, childAt and the isVisible checks act on a visible window.
    m_dialog->show();
}

// One character per weekday box, Monday to Sunday, '1' when ticked; Tuesday and Sunday ticked give
// "0100001".
QString TestDialog::ticks() const
{
    QString text;
    for (int i = 0; i < 7; ++i)
        text += weekday(i)->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

// A failing QVERIFY here returns from this helper only. The test is still marked failed, but the
// caller goes on.
void TestDialog::clickAt(const QRect &place)
{
    QWidget *target = m_dialog->childAt(place.center());
    QVERIFY(target);
    // The centre is mapped from dialog coordinates into the target's own, so the click lands on
    // the same spot even when the hit is a nested child.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(m_dialog.get(), place.center()));
}

// Indexed 0 for every day, 1 for weekly and 2 for fixed date, the same order as Option1_0 to
// Option1_2; callers pass Dialog's option values as k.
void TestDialog::clickOption(int k)
{
    static const QRect places[] = {px(525, 210, 960, 330), px(525, 630, 1170, 330),
                                   px(525, 1050, 1380, 330)};
    clickAt(places[k]);
}

void TestDialog::dialogHasAFixedSizeItsCaptionAndItsPlace()
{
    makeDialog();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("添加动作"));
    // 6405 / 15 = 427 and 2895 / 15 = 193.
    QCOMPARE(m_dialog->size(), QSize(427, 193)); // 6405 x 2895 twips
    QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
    const Qt::WindowFlags flags = m_dialog->windowFlags();
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // 2760, 3750 twips from the screen's top left, as long as it fits.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // 2760 / 15 = 184 and 3750 / 15 = 250. qMin keeps the right and bottom edges inside the
    // available area: with an available width of 600 starting at 0, the expected x is 600 - 427 =
    // 173.
    const QPoint expected(qMin(184, screen.right() + 1 - 427),
                          qMin(250, screen.bottom() + 1 - 193));
    QCOMPARE(m_dialog->pos(), expected);
}

void TestDialog::controlsSitAtTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("Option1(0)") << "Option1_0" << px(525, 210, 960, 330);
    QTest::newRow("Option1(1)") << "Option1_1" << px(525, 630, 1170, 330);
    QTest::newRow("Option1(2)") << "Option1_2" << px(525, 1050, 1380, 330);
    for (int i = 0; i < 7; ++i)
        QTest::addRow("Check1(%d)", i)
            << QStringLiteral("Check1_%1").arg(i) << px(kWeekdayLefts[i], 630, 435, 225);
    QTest::newRow("DT") << "DT" << px(2040, 1080, 3135, 375);
    QTest::newRow("Combo1") << "Combo1" << px(525, 1680, 615, 315);
    QTest::newRow("Label4") << "Label4" << px(1200, 1680, 360, 375);
    QTest::newRow("Combo2") << "Combo2" << px(1680, 1680, 615, 315);
    QTest::newRow("Label5") << "Label5" << px(2415, 1680, 360, 375);
    QTest::newRow("Combo3") << "Combo3" << px(3045, 1680, 615, 315);
    QTest::newRow("Label6") << "Label6" << px(3675, 1680, 360, 375);
    QTest::newRow("CmbStatus") << "CmbStatus" << px(4560, 1680, 735, 315);
    QTest::newRow("OKButton") << "OKButton" << px(1260, 2280, 1215, 375);
    QTest::newRow("CancelButton") << "CancelButton" << px(3960, 2280, 1215, 375);
}

void TestDialog::controlsSitAtTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    makeDialog();
    auto *widget = control<QWidget>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), place);
    // The widget itself, or one of its children, must be what is found at its centre, so no other
    // control covers it; on failure the message names whatever was hit.
    QWidget *hit = m_dialog->childAt(place.center());
    QVERIFY(hit);
    QVERIFY2(hit == widget || widget->isAncestorOf(hit), qPrintable(hit->objectName()));
}

void TestDialog::captionsListsAndFontsAreThoseOfTheLayout()
{
    makeDialog();
    const QStringList options = {"每天", "每星期", "固定日期"};
    for (int k = 0; k < 3; ++k) {
        auto *option = control<QRadioButton>(QStringLiteral("Option1_%1").arg(k));
        QCOMPARE(option->text(), options[k]);
        // The three options use bold 12-point text, and so do the labels and buttons below.
        QCOMPARE(option->font().pointSizeF(), 12.0);
        QVERIFY(option->font().bold());
    }
    const QStringList days = {"1", "2", "3", "4", "5", "6", "日"};
    for (int i = 0; i < 7; ++i)
        QCOMPARE(weekday(i)->text(), days[i]);
    const QList<std::pair<const char *, const char *>> labels = {
        {"Label4", "时"}, {"Label5", "分"}, {"Label6", "秒"}};
    for (const auto &[name, text] : labels) {
        auto *label = control<QLabel>(QString::fromLatin1(name));
        QCOMPARE(label->text(), QString::fromUtf8(text));
        QCOMPARE(label->font().pointSizeF(), 12.0);
        QVERIFY(label->font().bold());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    for (const auto &[name, text] : QList<std::pair<const char *, const char *>>{
             {"OKButton", "确定"}, {"CancelButton", "取消"}}) {
        auto *button = control<QPushButton>(QString::fromLatin1(name));
        QCOMPARE(button->text(), QString::fromUtf8(text));
        QCOMPARE(button->font().pointSizeF(), 12.0);
        QVERIFY(button->font().bold());
    }
    // The hour list has 24 items and the minute and second lists 60, each item the two-digit form
    // of its index, so index i stands for value i.
    QCOMPARE(combo("Combo1")->count(), 24);
    QCOMPARE(combo("Combo1")->itemText(0), QStringLiteral("00"));
    QCOMPARE(combo("Combo1")->itemText(23), QStringLiteral("23"));
    for (const char *name : {"Combo2", "Combo3"}) {
        QCOMPARE(combo(name)->count(), 60);
        QCOMPARE(combo(name)->itemText(7), QStringLiteral("07"));
        QCOMPARE(combo(name)->itemText(59), QStringLiteral("59"));
        QCOMPARE(combo(name)->currentText(), QStringLiteral("00"));
    }
    // The status list has two items, and the first is selected by default.
    QCOMPARE(combo("CmbStatus")->count(), 2);
    QCOMPARE(combo("CmbStatus")->itemText(0), QStringLiteral("吸合"));
    QCOMPARE(combo("CmbStatus")->itemText(1), QStringLiteral("断开"));
    QCOMPARE(combo("CmbStatus")->currentText(), QStringLiteral("吸合"));
}

void TestDialog::datePickerStartsAtItsInitialDateWithinItsRange()
{
    makeDialog();
    // The picker's date before any opening; openBlank and openEntry may replace it.
    QCOMPARE(picker()->date(), QDate(2010, 12, 22));
    QCOMPARE(picker()->minimumDate(), QDate(2001, 1, 1));
    QCOMPARE(picker()->maximumDate(), QDate(2099, 12, 31));
    QCOMPARE(picker()->displayFormat(), QStringLiteral("yyyy-MM-dd"));
    QVERIFY(picker()->calendarPopup());
    QCOMPARE(picker()->text(), QStringLiteral("2010-12-22"));
}

void TestDialog::blankOpeningShowsTodayWithinTheRange_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("shown");
    QTest::newRow("within") << QDate(2024, 6, 15) << QDate(2024, 6, 15);
    QTest::newRow("first day") << QDate(2001, 1, 1) << QDate(2001, 1, 1);
    // A today outside the range is clamped: 1999-03-04 shows 2001-01-01 and 2100-01-01 shows
    // 2099-12-31.
    QTest::newRow("before the range") << QDate(1999, 3, 4) << QDate(2001, 1, 1);
    QTest::newRow("after the range") << QDate(2100, 1, 1) << QDate(2099, 12, 31);
}

void TestDialog::blankOpeningShowsTodayWithinTheRange()
{
    QFETCH(QDate, today);
    QFETCH(QDate, shown);
    makeDialog();
    m_dialog->openBlank(today);
    QCOMPARE(picker()->date(), shown);
    // Opening blank selects the every-day option, which disables the picker.
    QVERIFY(!picker()->isEnabled());
    QCOMPARE(m_dialog->selectedOption(), int(Dialog::EveryDay));
}

void TestDialog::optionRuleSetsWeekdaysAndDatePicker_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("weekdaysEnabled");
    QTest::addColumn<bool>("dateEnabled");
    // Per option, whether the weekday boxes and the date picker are enabled once the option is
    // clicked.
    QTest::newRow("每天") << 0 << false << false;
    QTest::newRow("每星期") << 1 << true << false;
    QTest::newRow("固定日期") << 2 << false << true;
}

void TestDialog::optionRuleSetsWeekdaysAndDatePicker()
{
    QFETCH(int, option);
    QFETCH(bool, weekdaysEnabled);
    QFETCH(bool, dateEnabled);
    makeDialog();
    m_dialog->openBlank(QDate(2024, 6, 15));
    // Two days are ticked under Weekly first, so that the clearing below can be seen; in the
    // weekly row the same option is clicked again.
    clickOption(Dialog::Weekly);
    clickAt(px(kWeekdayLefts[1], 630, 435, 225));
    clickAt(px(kWeekdayLefts[6], 630, 435, 225));
    QCOMPARE(ticks(), QStringLiteral("0100001"));

    clickOption(option);
    QCOMPARE(m_dialog->selectedOption(), option);
    // Every application of the rule clears the ticks, also on the option
    // already selected.
    QCOMPARE(ticks(), QStringLiteral("0000000"));
    for (int i = 0; i < 7; ++i)
        QCOMPARE(weekday(i)->isEnabled(), weekdaysEnabled);
    QCOMPARE(picker()->isEnabled(), dateEnabled);
    // A disabled picker keeps its date.
    QCOMPARE(picker()->date(), QDate(2024, 6, 15));
}

void TestDialog::switchingAwayFromWeeklyAndBackClearsTheTicks()
{
    makeDialog();
    // The entry is opened directly from fields, and its seven ticks show at once.
    ScheduleEntry entry;
    entry.route = 1;
    entry.setDayRule(zerlin::DayRule::Weekly);
    entry.weekdays = QStringLiteral("1111111");
    m_dialog->openEntry(entry);
    QCOMPARE(ticks(), QStringLiteral("1111111"));
    clickOption(Dialog::EveryDay);
    clickOption(Dialog::Weekly);
    QCOMPARE(ticks(), QStringLiteral("0000000"));
    QVERIFY(weekday(0)->isEnabled());
}

void TestDialog::okHandsTheComposedEntryToTheStore_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("record");

    // Record texts as the entry's own worked examples give them.
    QTest::newRow("daily") << 3 << 0 << "" << QDate() << QTime(8, 30, 0) << 0
                           << "11000000000300000000083000";
    // Days "15" tick Monday and Friday, giving weekday characters 1000100; status index 1 gives a
    // leading 0.
    QTest::newRow("weekly") << 12 << 1 << "15" << QDate() << QTime(7, 5, 9) << 1
                            << "00110001001200000000070509";
    QTest::newRow("fixed date") << 3 << 2 << "" << QDate(2011, 3, 19) << QTime(18, 0, 0) << 0
                                << "10000000000320110319180000";
    QTest::newRow("weekly Monday and Sunday")
        << 16 << 1 << "17" << QDate() << QTime(0, 0, 0) << 0 << "10110000011600000000000000";
    // Weekly with no day ticked is still accepted and keeps the weekly flag.
    QTest::newRow("weekly without days")
        << 1 << 1 << "" << QDate() << QTime(23, 59, 59) << 1 << "00100000000100000000235959";
}

void TestDialog::okHandsTheComposedEntryToTheStore()
{
    QFETCH(int, route);
    QFETCH(int, option);
    QFETCH(QString, days);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(int, status);
    QFETCH(QString, record);

    makeDialog(route);
    m_dialog->openBlank(QDate(2024, 6, 15));
    clickOption(option);
    // Each digit d in days ticks box d - 1, so "17" ticks Monday and Sunday.
    for (const QChar day : days)
        clickAt(px(kWeekdayLefts[day.digitValue() - 1], 630, 435, 225));
    if (date.isValid())
        picker()->setDate(date);
    // Since item i shows value i, the combo indexes can be set straight from the time's fields.
    combo("Combo1")->setCurrentIndex(time.hour());
    combo("Combo2")->setCurrentIndex(time.minute());
    combo("Combo3")->setCurrentIndex(time.second());
    combo("CmbStatus")->setCurrentIndex(status);

    // Clicks at the OK button's place.
    clickAt(px(1260, 2280, 1215, 375));
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].record(), record);
    QCOMPARE(m_added[0].route, int(route));
}

// The callback refuses: the dialog must stay open with the inputs as set, and Cancel must then
// close it as rejected with nothing added.
void TestDialog::refusedEntryKeepsTheDialogOpen()
{
    makeDialog(1, false);
    m_dialog->openBlank(QDate(2024, 6, 15));
    combo("Combo1")->setCurrentIndex(9);
    clickAt(px(1260, 2280, 1215, 375));
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(combo("Combo1")->currentText(), QStringLiteral("09"));
    QCOMPARE(m_dialog->selectedOption(), int(Dialog::EveryDay));

    clickAt(px(3960, 2280, 1215, 375));
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QVERIFY(m_added.isEmpty());
}

void TestDialog::cancelAddsNothing()
{
    makeDialog();
    m_dialog->openBlank(QDate(2024, 6, 15));
    clickAt(px(3960, 2280, 1215, 375));
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QVERIFY(m_added.isEmpty());
}

void TestDialog::openingAnEntryFromAnAlteredFileKeepsTheListsWhereTheyWere()
{
    makeDialog();
    // Both day flags: the daily rule wins, as when it fires.
    ScheduleEntry entry = ScheduleEntry::fromRecord(QStringLiteral("01100000000100000000000000"));
    entry.hour = 31;
    entry.minute = 12;
    entry.second = 75;
    m_dialog->openEntry(entry);
    QCOMPARE(m_dialog->selectedOption(), int(Dialog::EveryDay));
    // Values outside a list show its first item "00", while the in-range minute 12 shows as set.
    QCOMPARE(combo("Combo1")->currentText(), QStringLiteral("00"));
    QCOMPARE(combo("Combo2")->currentText(), QStringLiteral("12"));
    QCOMPARE(combo("Combo3")->currentText(), QStringLiteral("00"));

    // 2023-02-30 is not a real date; with no day flag set the fixed-date option is selected, and
    // the picker keeps its initial date.
    ScheduleEntry badDate;
    badDate.route = 1;
    badDate.year = 2023;
    badDate.month = 2;
    badDate.day = 30;
    m_dialog->openEntry(badDate);
    QCOMPARE(m_dialog->selectedOption(), int(Dialog::FixedDate));
    QCOMPARE(picker()->date(), QDate(2010, 12, 22));
}

void TestDialog::keysInTheTimeAndStatusBoxesChangeNothing_data()
{
    QTest::addColumn<QString>("box");
    for (const char *box : {"Combo1", "Combo2", "Combo3", "CmbStatus"})
        QTest::newRow(box) << QString::fromLatin1(box);
}

void TestDialog::keysInTheTimeAndStatusBoxesChangeNothing()
{
    QFETCH(QString, box);
    makeDialog();
    m_dialog->openBlank(QDate(2024, 6, 15));
    auto *target = control<QComboBox>(box);
    // Starting at index 1 means that a key moving to the first or the last item, or back by one,
    // would show as a change.
    target->setCurrentIndex(1);
    // Typed digits, arrows, Home, End, PageDown, Space and Backspace must neither change the
    // selection nor open the popup list.
    QTest::keyClicks(target, QStringLiteral("12"));
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Home, Qt::Key_PageDown,
                              Qt::Key_Space, Qt::Key_Backspace})
        QTest::keyClick(target, key);
    QCOMPARE(target->currentIndex(), 1);
    QVERIFY(!target->view()->isVisible());
}

QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
