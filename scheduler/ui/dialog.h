#pragma once

#include "schedule_entry.h"

#include <QDate>
#include <QDialog>

#include <array>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QPushButton;
class QRadioButton;

namespace zerlin {

// "添加动作": composes one schedule entry for the route shown: its day rule,
// its second of the day and its action. OK hands the composed entry to the
// store's add; a refused add (a full route) keeps the dialog open. The dialog
// never changes an existing entry: opened from one, OK adds a copy.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    // The store's add: true when the entry was taken in.
    using AddEntry = std::function<bool(const ScheduleEntry &)>;

    // The day rules, in the order of the option buttons.
    enum Option {
        EveryDay = 0,
        Weekly = 1,
        FixedDate = 2
    };

    static QDate initialDate() { return {2010, 12, 22}; }
    static QDate minimumDate() { return {2001, 1, 1}; }
    static QDate maximumDate() { return {2099, 12, 31}; }

    // Built afresh for each showing; `route` is the route new entries get.
    Dialog(int route, AddEntry addEntry, QWidget *parent = nullptr);

    // Opening: blank, with the date picker at `today` (kept within its
    // range); or filled from an existing entry.
    void openBlank(const QDate &today);
    void openEntry(const ScheduleEntry &entry);

    // The entry the controls describe now, for the route shown.
    ScheduleEntry composedEntry() const;

    // Selects an option as a click on it does, applying the option rule.
    void selectOption(int k);
    int selectedOption() const;

private:
    void buildControls();
    void applyOptionRule(int k);
    void submit();
    void placeOnScreen();

    int m_route;
    AddEntry m_addEntry;

    QButtonGroup *m_options = nullptr;
    std::array<QRadioButton *, 3> Option1{};
    std::array<QCheckBox *, 7> Check1{};
    QDateEdit *DT = nullptr;
    QComboBox *Combo1 = nullptr;
    QComboBox *Combo2 = nullptr;
    QComboBox *Combo3 = nullptr;
    QComboBox *CmbStatus = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
};

} // namespace zerlin
