#pragma once

#include <QRect>

// The window layouts are drawn in twips, 1/1440 inch: 15 twips are one
// device-independent pixel at 96 dpi. Qt's own high-DPI scaling takes the
// pixels on to the screen.
constexpr int twipsToPixels(int twips)
{
    return (twips + 7) / 15;
}

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width),
                 twipsToPixels(height));
}
