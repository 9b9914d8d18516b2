#pragma once

#include <QTreeWidget>

namespace zerlin {

// The entry list: one column "内容", one row per entry of the route shown,
// each row keyed "key" + the entry's number. Several rows can be selected.
//
// A double-click anywhere in the list acts on the selected row, also away
// from the rows, so a click on empty space leaves the selection alone.
class EntryList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit EntryList(QWidget *parent = nullptr);

    // Appends a row with its key and its text.
    void addRow(const QString &key, const QString &text);
    static QString rowKey(const QTreeWidgetItem *row);
    // The entry number a row's key carries, from its fourth character on.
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
