#pragma once

#include <QString>

namespace zerlin {

// The board has 16 relay routes, numbered 1 to 16; route r is output r.
inline constexpr int kRouteCount = 16;

constexpr bool isRoute(int route)
{
    return route >= 1 && route <= kRouteCount;
}

// A number of 0 to 99 as two digits ("07"): routes, entry numbers, the parts
// of a time of day and of a date as the file and the list write them.
inline QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace zerlin
