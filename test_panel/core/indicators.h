#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <array>

namespace panel {

// What an indicator can show. Each state has one fill colour and one caption.
enum class IndicatorState {
    PortClosed, // the port is closed: greyed fill, "状态未知"
    Unknown,    // open, but no valid reply lately: yellow, "状态未知"
    Energised,  // an output's relay is on: green, "  吸合"
    Connected,  // an input is active: green, "  连接"
    Released,   // an output's relay is off or an input is inactive: red, "  断开"
};

inline constexpr int kIndicatorCount = 8;
// Indicators 1 to 4 show outputs 1 to 4, indicators 5 to 8 inputs 1 to 4.
inline constexpr int kOutputCount = 4;

inline constexpr QRgb kGreen = qRgb(0, 255, 0);
inline constexpr QRgb kRed = qRgb(255, 0, 0);
inline constexpr QRgb kYellow = qRgb(255, 255, 0);

// The eight indicators of the panel, numbered 1 to 8 as on the window. The
// link loop paints them; the window only shows what they hold.
class Indicators : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    static QString captionOf(IndicatorState state);

    IndicatorState state(int indicator) const;
    QColor colour(int indicator) const;
    QString caption(int indicator) const;

    // Every paint is announced, also when nothing changed: a reply repaints
    // all eight.
    void paint(int indicator, IndicatorState state);
    void paintAll(IndicatorState state);

    // The greyed-text colour of the system, given by the window.
    void setClosedColour(const QColor &colour);
    QColor closedColour() const { return m_closedColour; }

signals:
    void changed(int indicator);

private:
    std::array<IndicatorState, kIndicatorCount> m_states{
        IndicatorState::PortClosed, IndicatorState::PortClosed, IndicatorState::PortClosed,
        IndicatorState::PortClosed, IndicatorState::PortClosed, IndicatorState::PortClosed,
        IndicatorState::PortClosed, IndicatorState::PortClosed};
    QColor m_closedColour{128, 128, 128};
};

} // namespace panel
