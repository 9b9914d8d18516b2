/*
 * Maps indicator states and the panel state to the captions, fills and button text the window
 * shows. These are pure functions with no state of their own.
 */
#include "indicator_look.h"

namespace panel {

QString indicatorCaption(IndicatorState state)
{
    switch (state) {
    case IndicatorState::PortClosed:
    case IndicatorState::Unknown:
        // Closed and unknown share one caption; only the fill below tells them apart.
        return QStringLiteral("状态未知");
    case IndicatorState::Energised:
        return QStringLiteral("  吸合");
    case IndicatorState::Connected:
        return QStringLiteral("  连接");
    case IndicatorState::Released:
        return QStringLiteral("  断开");
    }
    // Reached only for a value outside the enum, which gives an empty caption.
    return {};
}

QColor indicatorFill(IndicatorState state, const QColor &closedColour)
{
    switch (state) {
    case IndicatorState::PortClosed:
        // The closed fill comes from the caller, so it follows the system palette that the window
        // read.
        return closedColour;
    case IndicatorState::Unknown:
        return QColor(kYellow);
    case IndicatorState::Energised:
    case IndicatorState::Connected:
        return QColor(kGreen);
    case IndicatorState::Released:
        return QColor(kRed);
    }
    // Reached only for a value outside the enum; the result is an invalid colour.
    return {};
}

QString openCommCaption(LinkLoop::PanelState state)
{
    return state == LinkLoop::PanelState::Open ? QStringLiteral("关闭串口")
                                               : QStringLiteral("打开串口");
}

} // namespace panel
