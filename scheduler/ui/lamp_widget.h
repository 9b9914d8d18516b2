#pragma once

#include "route_table.h"

#include <QColor>
#include <QWidget>

namespace zerlin {

// One route lamp: a filled circle with a white border, in the colour of what
// the board last reported for its route.
class LampWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LampWidget(QWidget *parent = nullptr);

    // Green energised, red released, light grey while nothing is known.
    static QColor colorFor(RouteState reported);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color{192, 192, 192};
};

} // namespace zerlin
