#include "spinner.h"

namespace panel {

Spinner::Spinner(int minimum, int maximum, QWidget *parent)
    : QScrollBar(Qt::Vertical, parent) {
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

void Spinner::invertStep(int action) {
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

} // namespace panel
