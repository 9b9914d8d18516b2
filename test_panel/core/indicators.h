#pragma once

#include <QObject>

#include <array>

namespace panel {

// What an indicator can show. The window gives each state its fill and
// caption.
enum class IndicatorState {
    PortClosed, // the port is closed
    Unknown,    // open, but no valid reply lately
    Energised,  // an output's relay is on
    Connected,  // an input is active
    Released,   // an output's relay is off or an input is inactive
};

inline constexpr int kIndicatorCount = 8;
// Indicators 1 to 4 show outputs 1 to 4, indicators 5 to 8 inputs 1 to 4.
inline constexpr int kOutputCount = 4;

// The eight indicators of the panel, numbered 1 to 8 as on the window. The
// link loop paints them; the window only shows what they hold.
class Indicators : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    IndicatorState state(int indicator) const;

    // Every paint is announced, also when nothing changed: a reply repaints
    // all eight.
    void paint(int indicator, IndicatorState state);
    void paintAll(IndicatorState state);

signals:
    void changed(int indicator);

private:
    std::array<IndicatorState, kIndicatorCount> m_states{
        IndicatorState::PortClosed, IndicatorState::PortClosed, IndicatorState::PortClosed,
        IndicatorState::PortClosed, IndicatorState::PortClosed, IndicatorState::PortClosed,
        IndicatorState::PortClosed, IndicatorState::PortClosed};
};

} // namespace panel
