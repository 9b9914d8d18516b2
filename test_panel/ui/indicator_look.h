#pragma once

#include "indicators.h"
#include "link_loop.h"

#include <QColor>
#include <QString>

namespace panel {

inline constexpr QRgb kGreen = qRgb(0, 255, 0);
inline constexpr QRgb kRed = qRgb(255, 0, 0);
inline constexpr QRgb kYellow = qRgb(255, 255, 0);

// How the window shows an indicator state: "状态未知" while closed or
// unknown, "  吸合", "  连接" and "  断开" (two leading spaces) for what
// the module reports.
QString indicatorCaption(IndicatorState state);
// Green energised or connected, red released, yellow unknown, and the
// system's greyed-text colour while the port is closed.
QColor indicatorFill(IndicatorState state, const QColor &closedColour);

// The open/close button's caption: "打开串口" while closed, "关闭串口" while open.
QString openCommCaption(LinkLoop::PanelState state);

} // namespace panel
