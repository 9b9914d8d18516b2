#pragma once

#include "interlock_guard.h"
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
//
// With interlock groups (the service's, never the window's) every frame's
// word passes the InterlockGuard: a route whose group partner is not yet
// reported released for the dead time is wanted but pending, and goes out
// as soon as the dead time ends and the line is free.
class RouteController : public QObject, public RouteSwitch
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{200};
    using MonotonicClock = std::function<InterlockGuard::Time()>;

    // Takes ownership of the port.
    explicit RouteController(relay::SerialPort *port, QObject *parent = nullptr);
    ~RouteController() override;

    relay::SerialChannel *channel() const { return m_channel; }

    // Routes that must never be energised together; none by default.
    void setInterlockGroups(QList<InterlockGroup> groups);
    const InterlockGuard &interlock() const { return m_guard; }
    // steady_clock by default; tests inject their own.
    void setMonotonicClock(MonotonicClock clock);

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
    // A route of an interlock group wanted on that the last frame did not
    // energise: it goes on once its group's dead time has passed.
    bool isPending(int route) const;
    // A pending route its group holds back now: another route of the group
    // not yet reported released, or the dead time since that report still
    // running. One switched on a moment ago that goes out with the next
    // frame, or that only waits for the line, is not.
    bool isHeldBack(int route) const;
    // The word of the last all-states frame; route r at bit r-1.
    quint16 lastSentOutputs() const { return m_lastSent; }
    // Sends the states, as sendWantedNow() does, when the guard lets through
    // another word than the last frame carried; every reply and the end of a
    // dead time run it, tests call it.
    void recheckInterlocks();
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
    // change and is not announced. Switching a route of an interlock group
    // on first releases the others of its group; all on leaves every route
    // of a group off.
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
    // The routes held back by their interlock groups changed.
    void pendingChanged();

private:
    void startPolling();
    void requestFrame();
    void sendFrame();
    void sendWhenFree();
    void handleLineFree();
    void handleLinkState(relay::SerialChannel::State state);
    void handleReply(const relay::StatusReply &reply);
    void setBoardAnswering(bool answering);
    bool isDriving() const;
    quint16 wantedOutputs() const;
    void setPending(const InterlockGuard::Decision &decision);

    relay::SerialChannel *m_channel;
    QTimer *m_pollTimer;
    QTimer *m_deadTimeTimer;
    InterlockGuard m_guard;
    MonotonicClock m_monotonic;
    quint16 m_lastSent = 0;
    quint16 m_pending = 0;
    RouteTable m_routes;
    std::array<RouteState, kRouteCount> m_reported{}; // route r at r-1
    bool m_boardAnswering = false;
    bool m_frameWaiting = false;
    bool m_frameRequested = false;
    quint8 m_address = 1;
};

} // namespace zerlin
