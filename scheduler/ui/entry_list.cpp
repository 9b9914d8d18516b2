/*
 * A one-column tree used as a flat list with multiple selection, where each row keeps its entry
 * number in its user data beside the shown text. The selection helpers read those numbers back
 * through rowNumber. The mouse overrides keep a click off the rows from reaching the base class,
 * and a left double-click anywhere raises doubleClickedAnywhere.
 */
#include "entry_list.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace zerlin {

namespace {
// The number lives in column 0 under the first user role, apart from the display text, so the
// description can change without touching it.
constexpr int kNumberRole = Qt::UserRole;
}

EntryList::EntryList(QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderLabels({QStringLiteral("内容")});
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
}

void EntryList::addRow(int number, const QString &text)
{
    auto *row = new QTreeWidgetItem(this, {text});
    row->setData(0, kNumberRole, number);
}

int EntryList::rowNumber(const QTreeWidgetItem *row)
{
    // A null row gives 0, and so does a row with no number stored, because an empty QVariant
    // converts to 0.
    return row ? row->data(0, kNumberRole).toInt() : 0;
}

QTreeWidgetItem *EntryList::selectedRow() const
{
    // The current item counts only while it is selected; after a Ctrl-click has deselected it, the
    // first of selectedItems is used instead.
    if (currentItem() && currentItem()->isSelected())
        return currentItem();
    const QList<QTreeWidgetItem *> rows = selectedItems();
    return rows.isEmpty() ? nullptr : rows.first();
}

QList<int> EntryList::selectedNumbers() const
{
    QList<int> numbers;
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        if (topLevelItem(i)->isSelected())
            numbers.append(rowNumber(topLevelItem(i)));
    }
    return numbers;
}

void EntryList::mousePressEvent(QMouseEvent *event)
{
    // Only a press away from every row ends here: the list still takes the focus, but the press
    // goes no further.
    if (!indexAt(event->position().toPoint()).isValid()) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void EntryList::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    // The base handler runs first, so on a row the usual double-click handling happens before the
    // signal.
    if (event->button() == Qt::LeftButton)
        emit doubleClickedAnywhere();
}

} // namespace zerlin
