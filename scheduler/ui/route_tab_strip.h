#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace zerlin {

// The route tabs: sixteen tabs in two rows of eight, exactly one selected.
// Qt's tab bar has no multi-row mode, so each tab is a checkable button of
// one exclusive group, painted as a tab.
class RouteTabStrip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTabCount = 16;
    static constexpr int kTabsPerRow = 8;

    explicit RouteTabStrip(QWidget *parent = nullptr);

    // The selected tab, 0-based.
    int tab() const;
    void setTab(int tab);
    // Where tab `tab` sits within the strip.
    QRect tabRect(int tab) const;
    QAbstractButton *tabButton(int tab) const;

    static QString caption(int tab);

signals:
    // Raised whenever the selected tab changes, by a click or by setTab().
    void tabChanged(int tab);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeTabs();

    QButtonGroup *m_group;
    QList<QAbstractButton *> m_tabs;
};

} // namespace zerlin
