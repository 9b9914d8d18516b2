/*
 * Lays out checkable tab buttons in an exclusive QButtonGroup as rows of kTabsPerRow, each
 * button's group id being its tab index. The first tab is checked before the signal is connected,
 * so construction emits nothing; afterwards tabChanged fires only for the newly checked tab.
 * placeTabs runs on construction and on every resize, sharing the strip's size out evenly through
 * tabRect.
 */
#include "route_tab_strip.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>

namespace zerlin {

namespace {

// A checkable button that draws itself as a tab of a tab bar.
class TabButton : public QAbstractButton
{
public:
    TabButton(const QString &text, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(text);
        setCheckable(true);
        // With TabFocus the button is reached by the Tab key, and clicking it does not take the
        // focus.
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override { return {68, 25}; }

    void setPosition(QStyleOptionTab::TabPosition position) { m_position = position; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionTab option;
        option.initFrom(this);
        option.shape = QTabBar::RoundedNorth;
        option.text = text();
        option.position = m_position;
        option.rect = rect();
        // Checked draws as the selected tab and pressed as sunken, in whatever style is current.
        if (isChecked())
            option.state |= QStyle::State_Selected;
        if (isDown())
            option.state |= QStyle::State_Sunken;
        painter.drawControl(QStyle::CE_TabBarTab, option);
    }

private:
    QStyleOptionTab::TabPosition m_position = QStyleOptionTab::Middle;
};

} // namespace

RouteTabStrip::RouteTabStrip(QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    m_group->setExclusive(true);
    for (int tab = 0; tab < kTabCount; ++tab) {
        auto *button = new TabButton(caption(tab), this);
        const int column = tab % kTabsPerRow;
        // The first column draws as a row's beginning and the last as its end, so each row looks
        // like a tab bar of its own.
        button->setPosition(column == 0                 ? QStyleOptionTab::Beginning
                            : column == kTabsPerRow - 1 ? QStyleOptionTab::End
                                                        : QStyleOptionTab::Middle);
        m_group->addButton(button, tab);
        m_tabs.append(button);
    }
    m_tabs.first()->setChecked(true);
    connect(m_group, &QButtonGroup::idToggled, this, [this](int tab, bool checked) {
        if (checked)
            emit tabChanged(tab);
    });
    placeTabs();
}

int RouteTabStrip::tab() const
{
    // Returns -1 only while no tab is checked.
    return m_group->checkedId();
}

void RouteTabStrip::setTab(int tab)
{
    // An index out of range is ignored. Checking the tab already checked emits nothing.
    if (tab >= 0 && tab < kTabCount)
        m_tabs[tab]->setChecked(true);
}

QAbstractButton *RouteTabStrip::tabButton(int tab) const
{
    // QList::value gives nullptr for an index out of range.
    return m_tabs.value(tab);
}

QString RouteTabStrip::caption(int tab)
{
    static const char *const kNumbers[] = {"一",   "二",   "三",   "四",  "五",   "六",
                                           "七",   "八",   "九",   "十",  "十一", "十二",
                                           "十三", "十四", "十五", "十六"};
    // Out of range gives an empty string; for example, tab 10 gives "第十一路".
    if (tab < 0 || tab >= kTabCount)
        return {};
    return QStringLiteral("第%1路").arg(QString::fromUtf8(kNumbers[tab]));
}

QRect RouteTabStrip::tabRect(int tab) const
{
    const int row = tab / kTabsPerRow;
    const int column = tab % kTabsPerRow;
    const int rows = kTabCount / kTabsPerRow;
    // Spread the width and height over the tabs so the strip is filled to
    // its last pixel whatever its size.
    const int left = width() * column / kTabsPerRow;
    const int right = width() * (column + 1) / kTabsPerRow;
    const int top = height() * row / rows;
    const int bottom = height() * (row + 1) / rows;
    return QRect(left, top, right - left, bottom - top);
}

void RouteTabStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTabs();
}

void RouteTabStrip::placeTabs()
{
    for (int tab = 0; tab < kTabCount; ++tab)
        m_tabs[tab]->setGeometry(tabRect(tab));
}

} // namespace zerlin
