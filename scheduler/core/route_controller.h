#pragma once

#include "route_table.h"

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

namespace zerlin {

// What a route lamp shows.
enum class Lamp {
    Grey,  // the board is silent (and at start)
    Green, // the board reports the route's relay energised
    Red,   // the board reports it released
};

// The lamp's colour as 0xAARRGGBB (a QRgb): green (0,255,0), red (255,0,0),
// light grey (192,192,192).
quint32 lampRgb(Lamp lamp);

// Keeps the board in the wanted route states. After every operator opening
// of the port it queries the board and adopts the reported relay states;
// from then on it sends all 16 wanted states every 200 ms, whether or not
// anything changed, so a relay switched by other means is put back within
// one tick. The lamps show what the board reports, never what is wanted.
class RouteController : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{200};

    // Takes ownership of the port.
    explicit RouteController(relay::SerialPort *port, QObject *parent = nullptr);
    ~RouteController() override;

    relay::SerialChannel *channel() const { return m_channel; }
    RouteTable &routes() { return m_routes; }
    const RouteTable &routes() const { return m_routes; }
    quint8 bytRouteState(int route) const { return m_routes.bytRouteState(route); }
    bool bNeedSync() const { return m_routes.bNeedSync(); }

    // Port and address of the open/close button. Port 1..4 ("Com1".."Com4"),
    // address 1..16; both are fixed while the port is open.
    bool openPort(int bytComPort, quint8 bytAddr);
    // Closes the port and stops the poll; the next opening adopts the
    // board's states again. The lamps keep their colours.
    void closePort();
    // True while the operator has the port open, also while a lost device
    // is being reopened.
    bool PortOpen() const;
    quint8 bytAddr() const { return m_bytAddr; }
    // Why the last opening failed, naming the device.
    QString lastError() const;

    // The open/close button: a click opens when closed and closes when
    // open. Its caption is "打开" while closed, "关闭" while open; the port
    // and address boxes are enabled exactly while closed.
    enum class OpenResult {
        Opened,
        OpenFailed,
        Closed
    };
    OpenResult CmdOpen(int bytComPort, quint8 bytAddr);
    QString openCaption() const;
    bool portChoiceEnabled() const { return !PortOpen(); }

    // One tick of Timer2; the timer runs it, tests call it directly.
    void pollTick();
    bool isPolling() const;

    // The reply handler, run for every valid reply: adopts the reported
    // states while waiting, otherwise only paints.
    void handleReply(const relay::StatusReply &reply);
    void SyncFromStatus(const relay::StatusReply &reply);
    void ShowStatus(const relay::StatusReply &reply);

    // Lamp k (0..15) shows route k + 1.
    Lamp lamp(int index) const;
    const std::array<Lamp, kRouteCount> &lamps() const { return m_lamps; }

    // The manual buttons: they only write wanted states, also while the port
    // is closed; the next tick carries them to the board.
    void CmdIn(int nPage);
    void CmdOut(int nPage);
    void CmdOpenAll();
    void CmdCloseAll();

signals:
    void lampsChanged();
    // The port was opened or closed by the operator: caption and boxes change.
    void portStateChanged(bool open);

private:
    void paintFromReply(const relay::StatusReply &reply, bool adopt);
    void setLamp(int index, Lamp lamp, bool *changed);

    relay::SerialChannel *m_channel;
    QTimer *m_timer2;
    RouteTable m_routes;
    std::array<Lamp, kRouteCount> m_lamps{};
    quint8 m_bytAddr = 1;
};

} // namespace zerlin
