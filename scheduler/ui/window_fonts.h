#pragma once

#include <QFont>

namespace zerlin {

// "宋体" at the given size, falling back to a CJK face the system has.
QFont songtiFont(qreal pointSize, bool bold = false);

// The windows' default font, "宋体" 9 pt.
QFont defaultWindowFont();
// Labels: 12 pt bold.
QFont labelFont();
// Buttons: 14.25 pt bold.
QFont buttonFont();

} // namespace zerlin
