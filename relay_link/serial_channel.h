#pragma once

#include "frame.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QTimer;

namespace relay {

class SerialPort;

// The serial channel under the frames: opens and closes the port, sends a
// command frame, reads a status reply once it has arrived whole, and keeps
// the liveness countdown that tells a program the board has gone quiet.
//
// Everything runs on the owner's thread; ticks, clicks and receive
// notifications never interleave, so nothing here is locked.
class SerialChannel : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Closed, // the operator has not opened the port, or closed it
        Open,   // the device is open and frames go out
        Lost,   // opened by the operator, but the device went away; reopening
    };
    Q_ENUM(State)

    static constexpr int kLinkAliveTicks = 5;
    static constexpr int kReceiveThreshold = 8;
    static constexpr std::chrono::milliseconds kReconnectInterval{1000};

    // Takes ownership of the port.
    explicit SerialChannel(SerialPort *port, QObject *parent = nullptr);
    ~SerialChannel() override;

    // Where byte 1 of every frame comes from; read afresh at every send.
    void setAddressSource(std::function<quint8()> source);

    // Opens port `port` and sets the receive threshold. On failure the
    // channel stays closed and lastError() names the device and the reason.
    bool OpenPort(int port);
    // Closes the port and stops any reconnecting.
    void ClosePort();
    // True while the operator has the port open, also while the device is
    // lost and being reopened.
    bool PortOpen() const { return m_state != State::Closed; }
    State state() const { return m_state; }
    QString lastError() const { return m_lastError; }
    QString deviceName(int port) const;

    // Builds a frame into bytTx and, when the device is open, discards all
    // waiting input and writes the frame.
    void tx_frame(quint8 leixing, quint8 data1, quint8 data2);

    // Receive notification: reads one reply once 8 bytes wait, and for a
    // valid one emits replyReceived() and re-arms the countdown.
    void ReadReply(int commEvent);

    // Start of every poll tick: true when no valid reply came lately and the
    // no-reply display is due; otherwise counts down by one.
    bool livenessStep();

    int nLinkAlive() const { return m_nLinkAlive; }
    const RxTable &lngRx() const { return m_lngRx; }
    const Frame &bytTx() const { return m_bytTx; }

    // One reconnect attempt while the device is lost; the retry timer calls
    // it, tests call it directly.
    void retryReconnect();

signals:
    // A valid reply is in lngRx(). Emitted before the countdown is re-armed.
    void replyReceived();
    void stateChanged(relay::SerialChannel::State state);

private:
    void handleDeviceLost();
    void setState(State state);

    SerialPort *m_port;
    QTimer *m_reconnectTimer;
    std::function<quint8()> m_address = [] { return quint8(1); };
    State m_state = State::Closed;
    int m_portNumber = 0;
    int m_nLinkAlive = 0;
    RxTable m_lngRx{};
    Frame m_bytTx{};
    QString m_lastError;
};

} // namespace relay
