#pragma once

#include <QTreeWidget>

namespace zerlin {

// The entry list: one column "内容", one row per entry of the route shown,
// each carrying its entry's number. Several rows can be selected.
//
// A double-click anywhere in the list acts on the selected row, also away
// from the rows, so a click on empty space leaves the selection alone.
class EntryList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit EntryList(QWidget *parent = nullptr);

    // Appends a row for entry `number` with its text.
    void addRow(int number, const QString &text);
    // The entry number a row carries; 0 for none.
    static int rowNumber(const QTreeWidgetItem *row);

    // The selected row that has the focus, else the first selected row, or
    // none.
    QTreeWidgetItem *selectedRow() const;
    // The entry numbers of the selected rows, from the last row up.
    QList<int> selectedNumbers() const;

signals:
    void doubleClickedAnywhere();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

} // namespace zerlin
