/*
 * Makes the windows' fonts from one family list tried in order: 宋体, then SimSun, then the Noto CJK
 * faces. Each named font sets only the point size and boldness.
 */
#include "window_fonts.h"

#include <QStringList>

namespace zerlin {

QFont songtiFont(qreal pointSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont defaultWindowFont()
{
    return songtiFont(9);
}

QFont labelFont()
{
    return songtiFont(12, true);
}

QFont buttonFont()
{
    return songtiFont(14.25, true);
}

} // namespace zerlin
