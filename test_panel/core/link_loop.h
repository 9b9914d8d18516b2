#pragma once

#include "command.h"
#include "indicators.h"
#include "serial_channel.h"

#include <QObject>
#include <QString>

#include <chrono>

class QTimer;

namespace relay {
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

    // Takes ownership of the port.
    explicit LinkLoop(relay::SerialPort *port, QObject *parent = nullptr);
    ~LinkLoop() override;

    // The module address; the next frame carries it, also while open.
    void setAddress(quint8 address);
    quint8 address() const;

    // Opens the device, or the device behind port number n, for the module
    // at the address, and puts the panel into its open state. A failed
    // opening leaves the panel closed and announces the reason through
    // openFailed().
    bool open(const relay::SerialChannel::Target &target, quint8 address);
    bool open(const QString &device, quint8 address)
    {
        return open(relay::SerialChannel::Target(device), address);
    }
    bool openPort(int portNumber, quint8 address)
    {
        return open(relay::SerialChannel::Target(portNumber), address);
    }
    // Closes the port and puts the panel into its closed state.
    void close();
    // The open/close button: opens port n at the current address while the
    // panel is closed, closes the port while it is open. When the panel's
    // state and the port disagree, nothing happens.
    void openOrClose(int portNumber);

    // Puts one command into the slot, replacing an unsent one. Sends nothing.
    void queue(relay::CommandCode command, quint8 data1 = 0, quint8 data2 = 0);
    bool hasPending() const { return m_hasPending; }
    // The queued command. Its address is not used: the frame takes the
    // address current when it is sent.
    const relay::Command &pending() const { return m_pending; }

    // Queues switching output n (1 to 4) on or off.
    void setOutput(int output, bool energised);
    // Queues switching all outputs on or off.
    void setAllOutputs(bool energised);
    // A click on indicator i or on its caption: an energised output is
    // switched off, a released one on; inputs, unknown and closed indicators
    // do nothing. The indicator is the only record of the output's state.
    void toggleOutput(int indicator);

    // One poll tick: the liveness step, then one frame. The poll timer calls
    // it every 50 ms while the panel is open; tests call it directly.
    void tick();
    // Sends the queued command, or a status query when none waits.
    void pollOnce();
    // Paints outputs 1 to 4 and inputs 1 to 4 from a valid reply.
    void showReply(const relay::StatusReply &reply);

    // The panel's two states: every indicator closed or unknown, the poll
    // timer stopped or running. The window enters the closed state on load.
    void enterClosedState();
    void enterOpenState();

    PanelState panelState() const { return m_panelState; }
    // A valid reply came within the last five ticks.
    bool isBoardAnswering() const { return m_boardAnswering; }

    Indicators &indicators() { return m_indicators; }
    const Indicators &indicators() const { return m_indicators; }
    relay::SerialChannel &channel() { return *m_channel; }
    const relay::SerialChannel &channel() const { return *m_channel; }
    const QTimer &pollTimer() const { return *m_timer; }

signals:
    void panelStateChanged(panel::LinkLoop::PanelState state);
    // Names the device and the system's reason.
    void openFailed(const QString &reason);
    // The module started or stopped answering.
    void boardAnsweringChanged(bool answering);

private:
    void setPanelState(PanelState state);
    void setBoardAnswering(bool answering);

    Indicators m_indicators;
    relay::SerialChannel *m_channel;
    QTimer *m_timer;
    PanelState m_panelState = PanelState::Closed;
    relay::Command m_pending;
    bool m_hasPending = false;
    bool m_boardAnswering = false;
};

} // namespace panel
