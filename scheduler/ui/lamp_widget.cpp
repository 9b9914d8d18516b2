/*
 * Paints one route lamp as an anti-aliased filled circle and maps a reported route state to its
 * colour.
 */
#include "lamp_widget.h"

#include <QPainter>

namespace zerlin {

LampWidget::LampWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QColor LampWidget::colorFor(RouteState reported)
{
    switch (reported) {
    case RouteState::Energised:
        return QColor(0, 255, 0);
    case RouteState::Released:
        return QColor(255, 0, 0);
    case RouteState::Unknown:
        break;
    }
    // Unknown, and any unlisted state, gives the same grey as a new lamp.
    return QColor(192, 192, 192);
}

void LampWidget::setColor(const QColor &color)
{
    // A repaint is scheduled only when the colour actually changes.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void LampWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(m_color);
    // The half-pixel inset keeps the 1-pixel border inside the widget. The translucent background
    // lets the parent show in the corners.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace zerlin
