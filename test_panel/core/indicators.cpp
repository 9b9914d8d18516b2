#include "indicators.h"

namespace panel {

namespace {

bool inRange(int indicator)
{
    return indicator >= 1 && indicator <= kIndicatorCount;
}

} // namespace

QString Indicators::captionOf(IndicatorState state)
{
    switch (state) {
    case IndicatorState::PortClosed:
    case IndicatorState::Unknown:
        return QStringLiteral("状态未知");
    case IndicatorState::Energised:
        return QStringLiteral("  吸合");
    case IndicatorState::Connected:
        return QStringLiteral("  连接");
    case IndicatorState::Released:
        return QStringLiteral("  断开");
    }
    return {};
}

IndicatorState Indicators::state(int indicator) const
{
    Q_ASSERT(inRange(indicator));
    return m_states[indicator - 1];
}

QColor Indicators::colour(int indicator) const
{
    switch (state(indicator)) {
    case IndicatorState::PortClosed:
        return m_closedColour;
    case IndicatorState::Unknown:
        return QColor(kYellow);
    case IndicatorState::Energised:
    case IndicatorState::Connected:
        return QColor(kGreen);
    case IndicatorState::Released:
        return QColor(kRed);
    }
    return {};
}

QString Indicators::caption(int indicator) const
{
    return captionOf(state(indicator));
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

void Indicators::setClosedColour(const QColor &colour)
{
    m_closedColour = colour;
    for (int i = 1; i <= kIndicatorCount; ++i) {
        if (state(i) == IndicatorState::PortClosed)
            emit changed(i);
    }
}

} // namespace panel
