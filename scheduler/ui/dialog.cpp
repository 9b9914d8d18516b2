/*
 * Builds a fixed-size dialog with three day-rule options, seven weekday boxes, a date picker,
 * hour, minute and second lists and an action list, and fills them from a blank start or from an
 * existing entry. composedEntry reads the controls back into a ScheduleEntry for the dialog's
 * route, and submit hands that entry to the add callback. The dialog closes only when the callback
 * takes the entry. The option rule, applied on every option click or selectOption, decides which
 * of the weekday boxes and the picker can be edited.
 */
#include "dialog.h"

#include "key_discard_filter.h"
#include "twips.h"
#include "window_fonts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace zerlin {

namespace {

QComboBox *numberList(int count, QWidget *parent)
{
    // Each item's index equals its number, so currentIndex() is the value itself: with count 24
    // the items run "00" to "23", and index 7 reads "07". composedEntry and setPosition rely on
    // this.
    auto *combo = new QComboBox(parent);
    for (int n = 0; n < count; ++n)
        combo->addItem(QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')));
    return combo;
}

QLabel *label(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(labelFont());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    // The text is set to black in the label's own palette, whatever the window's palette gives.
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

// A list position from an entry's field: positions that exist only, so an
// entry from an altered file leaves the list where it was.
void setPosition(QComboBox *combo, int position)
{
    if (position >= 0 && position < combo->count())
        combo->setCurrentIndex(position);
}

} // namespace

Dialog::Dialog(int route, AddEntry addEntry, QWidget *parent)
    : QDialog(parent)
    , m_route(route)
    , m_addEntry(std::move(addEntry))
{
    setWindowTitle(QStringLiteral("添加动作"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(defaultWindowFont());
    // The size must be fixed before placeOnScreen, which clamps the position with width() and
    // height().
    setFixedSize(twipsToPixels(6405), twipsToPixels(2895));
    buildControls();
    placeOnScreen();
}

void Dialog::buildControls()
{
    static const char *const kOptionCaptions[] = {"每天", "每星期", "固定日期"};
    static constexpr QRect kOptionPlaces[] = {twipsRect(525, 210, 960, 330),
                                              twipsRect(525, 630, 1170, 330),
                                              twipsRect(525, 1050, 1380, 330)};
    m_options = new QButtonGroup(this);
    for (int k = 0; k < 3; ++k) {
        auto *option = new QRadioButton(QString::fromUtf8(kOptionCaptions[k]), this);
        option->setObjectName(QStringLiteral("Option1_%1").arg(k));
        option->setFont(labelFont());
        option->setGeometry(kOptionPlaces[k]);
        // Each button's id is its index, which matches the Option values, so checkedId() yields
        // EveryDay, Weekly or FixedDate, or -1 while none is checked.
        m_options->addButton(option, k);
        Option1[k] = option;
    }
    // A click on an option applies its rule, also on the option already
    // selected: every application clears the weekday ticks.
    connect(m_options, &QButtonGroup::idClicked, this, &Dialog::applyOptionRule);

    static const char *const kDayCaptions[] = {"1", "2", "3", "4", "5", "6", "日"};
    static constexpr int kDayLefts[] = {1890, 2520, 3150, 3780, 4410, 5040, 5565};
    // Box i stands for weekday i + 1, Monday first, with "日" (Sunday) last; openEntry and
    // composedEntry both walk Check1 in this order.
    for (int i = 0; i < 7; ++i) {
        auto *day = new QCheckBox(QString::fromUtf8(kDayCaptions[i]), this);
        day->setObjectName(QStringLiteral("Check1_%1").arg(i));
        day->setGeometry(twipsRect(kDayLefts[i], 630, 435, 225));
        // The boxes are only 29 px wide: keep the caption close to the
        // indicator so that "日" is not cut off.
        day->setStyleSheet(QStringLiteral("QCheckBox { spacing: 1px; }"));
        Check1[i] = day;
    }

    DT = new QDateEdit(initialDate(), this);
    DT->setObjectName(QStringLiteral("DT"));
    DT->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    DT->setCalendarPopup(true);
    // The initial date lies inside this range; openBlank replaces it with today.
    DT->setDateRange(minimumDate(), maximumDate());
    DT->setDate(initialDate());
    DT->setGeometry(twipsRect(2040, 1080, 3135, 375));

    Combo1 = numberList(24, this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(twipsRect(525, 1680, 615, 315));
    label(QStringLiteral("Label4"), QStringLiteral("时"), this)
        ->setGeometry(twipsRect(1200, 1680, 360, 375));
    Combo2 = numberList(60, this);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    Combo2->setGeometry(twipsRect(1680, 1680, 615, 315));
    label(QStringLiteral("Label5"), QStringLiteral("分"), this)
        ->setGeometry(twipsRect(2415, 1680, 360, 375));
    Combo3 = numberList(60, this);
    Combo3->setObjectName(QStringLiteral("Combo3"));
    Combo3->setGeometry(twipsRect(3045, 1680, 615, 315));
    label(QStringLiteral("Label6"), QStringLiteral("秒"), this)
        ->setGeometry(twipsRect(3675, 1680, 360, 375));
    CmbStatus = new QComboBox(this);
    CmbStatus->setObjectName(QStringLiteral("CmbStatus"));
    // Index 0 means energise: composedEntry and openEntry both map 吸合 to true and 断开 to false.
    CmbStatus->addItems({QStringLiteral("吸合"), QStringLiteral("断开")});
    CmbStatus->setGeometry(twipsRect(4560, 1680, 735, 315));
    for (QComboBox *combo : {Combo1, Combo2, Combo3, CmbStatus})
        KeyDiscardFilter::install(combo);

    OKButton = new QPushButton(QStringLiteral("确定"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setFont(labelFont());
    OKButton->setGeometry(twipsRect(1260, 2280, 1215, 375));
    connect(OKButton, &QPushButton::clicked, this, &Dialog::submit);
    CancelButton = new QPushButton(QStringLiteral("取消"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setFont(labelFont());
    CancelButton->setGeometry(twipsRect(3960, 2280, 1215, 375));
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void Dialog::placeOnScreen()
{
    // The parent's screen comes first, then the primary screen; with neither, the dialog keeps the
    // position Qt gives it.
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QPoint place = screen->geometry().topLeft() + QPoint(twipsToPixels(2760), twipsToPixels(3750));
    // On a small screen the dialog moves up and left so it stays whole.
    place.setX(qMax(area.left(), qMin(place.x(), area.right() + 1 - width())));
    place.setY(qMax(area.top(), qMin(place.y(), area.bottom() + 1 - height())));
    move(place);
}

void Dialog::openBlank(const QDate &today)
{
    // Selecting EveryDay also clears and disables the weekday boxes and disables the picker.
    selectOption(EveryDay);
    // A date outside the range is pulled to its nearest end, so a today of 2100-01-05 shows as
    // 2099-12-31.
    DT->setDate(qBound(minimumDate(), today, maximumDate()));
    Combo1->setCurrentIndex(0);
    Combo2->setCurrentIndex(0);
    Combo3->setCurrentIndex(0);
    CmbStatus->setCurrentIndex(0);
}

void Dialog::openEntry(const ScheduleEntry &entry)
{
    switch (entry.dayRule()) {
    case DayRule::Daily:
        // Each option is selected before its controls are set, because applying the rule clears
        // every weekday tick.
        selectOption(EveryDay);
        break;
    case DayRule::Weekly:
        selectOption(Weekly);
        for (int i = 0; i < 7; ++i)
            Check1[i]->setChecked(entry.isOnWeekday(i + 1));
        break;
    case DayRule::FixedDate: {
        selectOption(FixedDate);
        const QDate date = entry.fixedDate();
        // An invalid or out-of-range date leaves the picker at the date it already shows.
        if (date.isValid() && date >= minimumDate() && date <= maximumDate())
            DT->setDate(date);
        break;
    }
    }
    setPosition(Combo1, entry.hour);
    setPosition(Combo2, entry.minute);
    setPosition(Combo3, entry.second);
    // The entry's route is not read here: composedEntry always takes the route the dialog was
    // built with, so OK adds a copy for that route.
    CmbStatus->setCurrentIndex(entry.energise ? 0 : 1);
}

void Dialog::selectOption(int k)
{
    // Ids outside the three options are ignored.
    if (k < 0 || k >= int(Option1.size()))
        return;
    // setChecked does not emit idClicked, so the rule is applied directly, as a click would apply
    // it.
    Option1[k]->setChecked(true);
    applyOptionRule(k);
}

int Dialog::selectedOption() const
{
    return m_options->checkedId();
}

void Dialog::applyOptionRule(int k)
{
    for (QCheckBox *day : Check1) {
        day->setChecked(false);
        // The boxes are cleared as well as disabled, so composedEntry never sees ticks left from
        // an earlier weekly choice.
        day->setEnabled(k == Weekly);
    }
    // The picker keeps its date while it is disabled.
    DT->setEnabled(k == FixedDate);
}

ScheduleEntry Dialog::composedEntry() const
{
    ScheduleEntry entry;
    // The list positions are the values, as numberList builds them.
    entry.hour = Combo1->currentIndex();
    entry.minute = Combo2->currentIndex();
    entry.second = Combo3->currentIndex();
    entry.route = m_route;
    entry.energise = CmbStatus->currentIndex() == 0;
    switch (selectedOption()) {
    case EveryDay:
        entry.setDayRule(DayRule::Daily);
        break;
    case Weekly: {
        entry.setDayRule(DayRule::Weekly);
        QString week;
        // One character per box, Monday first: Monday and Sunday ticked give "1000001".
        for (const QCheckBox *day : Check1)
            week += day->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        entry.weekdays = week;
        break;
    }
    case FixedDate: {
        const QDate date = DT->date();
        entry.year = date.year();
        entry.month = date.month();
        entry.day = date.day();
        break;
    }
    // With no option checked, the day rule stays as a default-constructed entry has it.
    default:
        break;
    }
    return entry;
}

void Dialog::submit()
{
    const ScheduleEntry entry = composedEntry();
    // A full route is refused with the store's own message; the dialog then
    // stays as it is, and Cancel is the way out.
    if (m_addEntry && !m_addEntry(entry))
        return;
    accept();
}

} // namespace zerlin
