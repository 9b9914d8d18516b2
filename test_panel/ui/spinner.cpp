#include "spinner.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>

namespace panel {

Spinner::Spinner(int minimum, int maximum, QWidget *parent)
    : QScrollBar(Qt::Vertical, parent)
{
    setRange(minimum, maximum);
    setSingleStep(1);
    setPageStep(1);
    // The handle sits at the top for the highest value, and the wheel turned
    // up raises the value, as the arrows do.
    setInvertedAppearance(true);
    setInvertedControls(true);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractSlider::actionTriggered, this, &Spinner::invertStep);
}

void Spinner::invertStep(int action)
{
    // The scroll bar has already moved the position the usual way; the value
    // is still the old one, so the step can be turned round before it lands.
    switch (action) {
    case SliderSingleStepAdd:
        setSliderPosition(qMax(minimum(), value() - singleStep()));
        break;
    case SliderSingleStepSub:
        setSliderPosition(qMin(maximum(), value() + singleStep()));
        break;
    case SliderPageStepAdd:
        setSliderPosition(qMax(minimum(), value() - pageStep()));
        break;
    case SliderPageStepSub:
        setSliderPosition(qMin(maximum(), value() + pageStep()));
        break;
    default:
        break;
    }
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionSlider slider;
    initStyleOption(&slider);
    const auto drawArrowButton = [&](QStyle::SubControl control, QStyle::PrimitiveElement arrow,
                                     const QRect &rect) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = rect;
        const bool pressed =
            (slider.activeSubControls & control) && (slider.state & QStyle::State_Sunken);
        button.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &button, &painter, this);
        QStyleOption glyph;
        glyph.initFrom(this);
        glyph.rect = rect.adjusted(2, 1, -2, -1);
        style()->drawPrimitive(arrow, &glyph, &painter, this);
    };
    const int half = height() / 2;
    drawArrowButton(QStyle::SC_ScrollBarSubLine, QStyle::PE_IndicatorArrowUp,
                    QRect(0, 0, width(), half));
    drawArrowButton(QStyle::SC_ScrollBarAddLine, QStyle::PE_IndicatorArrowDown,
                    QRect(0, half, width(), height() - half));
}

} // namespace panel
