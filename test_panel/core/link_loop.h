#pragma once

#include "indicators.h"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>

class QTimer;

namespace relay {
class SerialChannel;
class SerialPort;
} // namespace relay

namespace panel {

// The working core of the test panel: while the port is open it sends one
// frame to the module every tick, the queued command if there is one or else
// a status query, and paints every valid reply into the eight indicators.
// It also owns the panel's two states, port closed and port open, and turns
// the window's clicks into queued commands.
//
// Everything runs on the window's thread: ticks, clicks and replies never
// interleave, so the command slot needs no lock.
class LinkLoop : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTickInterval{50};

    // The panel's state as the open/close button shows it. A lost device
    // keeps the panel Open: ticks go on and paint the unknown state while
    // the channel reopens the device by itself.
    enum class PanelState {
        Closed,
        Open
    };
    Q_ENUM(PanelState)

    // What the window's controls show in a panel state.
    struct PortControls
    {
        QString openCommCaption;
        bool switchAllEnabled = false;
        bool portBoxEnabled = true;
    };

    // Takes ownership of the port.
    explicit LinkLoop(relay::SerialPort *port, QObject *parent = nullptr);
    ~LinkLoop() override;

    // Where the module address of each frame comes from; read at every send.
    void setAddressSource(std::function<quint8()> source);

    // Puts one command into the slot, replacing an unsent one. Sends nothing.
    void QueueCommand(quint8 leixing, quint8 data1, quint8 data2);
    bool bHavePending() const { return m_bHavePending != 0; }
    const std::array<quint8, 3> &bytPending() const { return m_bytPending; }

    // One poll tick: the liveness step, then one frame. Timer1 calls it every
    // 50 ms while the panel is open; tests call it directly.
    void tick();
    // Sends the queued command, or a status query when none waits.
    void PollOnce();
    // Paints outputs 1 to 4 and inputs 1 to 4 from the last valid reply.
    void ShowIO();

    // A click on indicator i or on its caption: a green output is switched
    // off, a red one on; inputs, unknown and closed indicators do nothing.
    void toggleOutput(int indicator);
    // The all-on and all-off buttons.
    void switchAllOutputs(bool energise);
    // The open/close button: opens port `portNumber` while the panel is
    // closed, closes the port while it is open. A failed opening leaves the
    // panel closed and announces the reason through openFailed().
    void openOrClose(int portNumber);

    void ShowPortClosed();
    void ShowPortOpen();

    PanelState panelState() const { return m_panelState; }
    static PortControls portControls(PanelState state);

    Indicators &indicators() { return m_indicators; }
    const Indicators &indicators() const { return m_indicators; }
    relay::SerialChannel &channel() { return *m_channel; }
    const QTimer &Timer1() const { return *m_timer; }

signals:
    void panelStateChanged(panel::LinkLoop::PanelState state);
    // Names the device and the system's reason.
    void openFailed(const QString &reason);

private:
    void setPanelState(PanelState state);

    Indicators m_indicators;
    relay::SerialChannel *m_channel;
    QTimer *m_timer;
    PanelState m_panelState = PanelState::Closed;
    std::array<quint8, 3> m_bytPending{};
    quint8 m_bHavePending = 0;
};

} // namespace panel
