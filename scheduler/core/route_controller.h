#pragma once

#include "route_switch.h"
#include "route_table.h"
#include "serial_channel.h"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>

class QTimer;

namespace relay {
class SerialPort;
struct StatusReply;
} // namespace relay

namespace zerlin {

// Keeps the board in the wanted route states. After every operator opening
// of the port it queries the board and adopts the reported relay states as
// the wanted ones; from then on it sends all 16 wanted states every 200 ms,
// whether or not anything changed, so a relay switched by other means is put
// back within one tick. A change of a wanted state does not wait for the
// tick: the frame goes out as soon as the line is free, one frame for all
// the changes of one pass of the event loop. What the board reports is kept
// apart from what is wanted.
class RouteController : public QObject, public RouteSwitch
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{200};

    // Takes ownership of the port.
    explicit RouteController(relay::SerialPort *port, QObject *parent = nullptr);
    ~RouteController() override;

    relay::SerialChannel *channel() const { return m_channel; }

    // Opens port number `port` (see relay::deviceForPort) or the device, for
    // the board at `address`; both are fixed while the port is open. On
    // failure the port stays closed and lastError() names the device and the
    // reason. Opening an open port changes nothing. With the channel's
    // keepTrying on, a failed opening goes on in the channel, and the poll
    // starts (openChanged) once the device opens.
    bool open(const relay::SerialChannel::Target &target, quint8 address);
    bool open(int port, quint8 address)
    {
        return open(relay::SerialChannel::Target(port), address);
    }
    bool open(const QString &device, quint8 address)
    {
        return open(relay::SerialChannel::Target(device), address);
    }
    // Closes the port and stops the poll; the next opening adopts the
    // board's states again. What was reported stays as it was.
    void close();
    // True while the operator has the port open, also while a lost device
    // is being reopened.
    bool isOpen() const;
    relay::SerialChannel::State linkState() const;
    quint8 address() const { return m_address; }
    QString lastError() const;

    // One poll tick; the timer runs it, tests call it directly. While a
    // reply is due the tick's frame waits for the line, and the cadence of
    // the ticks stays as it is.
    void pollTick();
    bool isPolling() const;
    // Sends the wanted states now when the line is free, else as soon as it
    // is. A change of a wanted state has it run once the present pass of
    // the event loop is done; tests call it directly.
    void sendWantedNow();
    // A frame waits for the board to answer the one before it.
    bool isFrameWaiting() const { return m_frameWaiting; }

    // The state the board is driven to. Unknown until the first adoption.
    RouteState wanted(int route) const { return m_routes.state(route); }
    // What the board last reported for the route; Unknown before the first
    // reply and while the board is silent.
    RouteState reported(int route) const;
    // A valid reply came within the last five ticks.
    bool isBoardAnswering() const { return m_boardAnswering; }
    // Waiting for the reply whose states become the wanted ones; nothing is
    // driven (and the schedule fires nothing) meanwhile.
    bool isAdopting() const override { return m_routes.isAdopting(); }

    // Change wanted states, also while the port is closed; the next tick
    // carries them to the board. Setting a route to the state it has is no
    // change and is not announced.
    void setRoute(int route, bool energised, SwitchCause cause = SwitchCause::Manual,
                  const QString &detail = {}) override;
    void setAllRoutes(bool energised, SwitchCause cause = SwitchCause::Manual,
                      const QString &detail = {});

signals:
    void wantedChanged(int route, bool energised, zerlin::SwitchCause cause, const QString &detail);
    // One or more reported states changed.
    void reportedChanged();
    void boardAnsweringChanged(bool answering);
    // The board's states were adopted as the wanted ones.
    void adopted();
    // The operator opened or closed the port.
    void openChanged(bool open);
    void linkStateChanged(relay::SerialChannel::State state);

private:
    void startPolling();
    void requestFrame();
    void sendFrame();
    void sendWhenFree();
    void handleLineFree();
    void handleLinkState(relay::SerialChannel::State state);
    void handleReply(const relay::StatusReply &reply);
    void setBoardAnswering(bool answering);

    relay::SerialChannel *m_channel;
    QTimer *m_pollTimer;
    RouteTable m_routes;
    std::array<RouteState, kRouteCount> m_reported{}; // route r at r-1
    bool m_boardAnswering = false;
    bool m_frameWaiting = false;
    bool m_frameRequested = false;
    quint8 m_address = 1;
};

} // namespace zerlin
