#include "indicator_box.h"

#include <QMouseEvent>

namespace panel {

namespace {

// A click is a left press and release over the same widget.
bool isClickRelease(const QWidget *widget, const QMouseEvent *event)
{
    return event->button() == Qt::LeftButton &&
           widget->rect().contains(event->position().toPoint());
}

} // namespace

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (isClickRelease(this, event))
        emit clicked();
}

IndicatorBox::IndicatorBox(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAutoFillBackground(true);
}

void IndicatorBox::setFill(const QColor &colour)
{
    // Every reply paints all eight boxes; a palette change repaints the box
    // and its caption, so leave an unchanged box alone.
    if (fill() == colour)
        return;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    setPalette(pal);
}

QColor IndicatorBox::fill() const
{
    return palette().color(QPalette::Window);
}

void IndicatorBox::mousePressEvent(QMouseEvent *event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

void IndicatorBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (isClickRelease(this, event))
        emit clicked();
}

} // namespace panel
