#pragma once

#include <QString>

#include <optional>

namespace zerlin {

// The board has 16 relay routes, numbered 1 to 16; route r is output r.
inline constexpr int kRouteCount = 16;

constexpr bool isRoute(int route)
{
    return route >= 1 && route <= kRouteCount;
}

// A route written as its number: one or two ASCII digits ("3", "03", "16"),
// nothing else; no sign, no blanks, nothing after it. Empty otherwise.
inline std::optional<int> routeNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return isRoute(value) ? std::optional<int>(value) : std::nullopt;
}

// A number of 0 to 99 as two digits ("07"): routes, entry numbers, the parts
// of a time of day and of a date as the file and the list write them.
inline QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace zerlin
