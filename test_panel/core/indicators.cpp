/*
 * Keeps the eight indicator states, numbered 1 to 8 for callers and stored from index 0, and
 * announces each paint through changed() so the window can redraw that one indicator.
 */
#include "indicators.h"

namespace panel {

namespace {

bool inRange(int indicator)
{
    return indicator >= 1 && indicator <= kIndicatorCount;
}

} // namespace

IndicatorState Indicators::state(int indicator) const
{
    // Reading checks the number only by assertion; painting below skips a bad number without a
    // word.
    Q_ASSERT(inRange(indicator));
    return m_states[indicator - 1];
}

void Indicators::paint(int indicator, IndicatorState state)
{
    if (!inRange(indicator))
        return;
    m_states[indicator - 1] = state;
    emit changed(indicator);
}

void Indicators::paintAll(IndicatorState state)
{
    for (int i = 1; i <= kIndicatorCount; ++i)
        paint(i, state);
}

} // namespace panel
