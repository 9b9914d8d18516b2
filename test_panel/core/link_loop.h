#pragma once

#include "command.h"
#include "indicators.h"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>

class QTimer;

namespace relay {
class SerialChannel;
class SerialPort;
struct StatusReply;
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

    // The module address; the next frame carries it.
    void setAddress(quint8 address);

    // Puts one command into the slot, replacing an unsent one. Sends nothing.
    void QueueCommand(relay::CommandCode command, quint8 data1, quint8 data2);
    bool bHavePending() const { return m_bHavePending != 0; }
    // The queued command. Its address is not used: the frame takes the
    // address current when it is sent.
    const relay::Command &pending() const { return m_pending; }

    // One poll tick: the liveness step, then one frame. Timer1 calls it every
    // 50 ms while the panel is open; tests call it directly.
    void tick();
    // Sends the queued command, or a status query when none waits.
    void PollOnce();
    // Paints outputs 1 to 4 and inputs 1 to 4 from a valid reply.
    void ShowIO(const relay::StatusReply &reply);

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
    relay::Command m_pending;
    quint8 m_bHavePending = 0;
};

} // namespace panel
