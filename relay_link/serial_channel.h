#pragma once

#include "command.h"
#include "status_reply.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class QTimer;

namespace relay {

class SerialPort;

// The serial channel under the frames: opens and closes the device, sends a
// command frame to the board at its address, reads a status reply once it
// has arrived whole, and keeps the liveness countdown that tells a program
// the board has gone quiet.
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

    // Ticks without a valid reply before the board counts as silent.
    static constexpr int kLinkAliveTicks = 5;
    static constexpr std::chrono::milliseconds kReconnectInterval{1000};

    // Takes ownership of the port.
    explicit SerialChannel(SerialPort *port, QObject *parent = nullptr);
    ~SerialChannel() override;

    // Opens the device. On failure the channel stays closed and lastError()
    // names the device and the reason.
    bool open(const QString &device);
    // Opens the device behind port number n (see deviceForPort).
    bool openPort(int portNumber);
    // Closes the device and stops any reconnecting.
    void close();
    // True while the operator has the port open, also while the device is
    // lost and being reopened.
    bool isOpen() const { return m_state != State::Closed; }
    State state() const { return m_state; }
    QString device() const { return m_device; }
    QString lastError() const { return m_lastError; }

    // The board address that goes into every frame from now on.
    void setAddress(quint8 address) { m_address = address; }
    quint8 address() const { return m_address; }

    // Builds the frame for the current address and, when the device is open,
    // discards all waiting input and writes the frame. True when the frame
    // was handed to the device; a failed write is also announced by
    // serialError().
    bool send(CommandCode command, quint8 data1 = 0, quint8 data2 = 0);
    // The last frame built, also when it could not be sent.
    QByteArray lastFrame() const { return m_lastFrame; }

    // Start of every poll tick: true when no valid reply came lately and the
    // no-reply display is due; otherwise counts down by one.
    bool livenessStep();
    // A valid reply came within the last five ticks.
    bool isAnswering() const { return m_livenessCountdown > 0; }
    // Set to 5 by every valid reply, lowered by every tick; kept across
    // closing and reopening.
    int livenessCountdown() const { return m_livenessCountdown; }

    // One reconnect attempt while the device is lost; the retry timer calls
    // it, tests call it directly.
    void retryReconnect();

signals:
    // A valid reply arrived. Emitted before the countdown is re-armed.
    void replyReceived(const relay::StatusReply &reply);
    void stateChanged(relay::SerialChannel::State state);
    // A write failed or the device reported an error; names the device.
    void serialError(const QString &message);

private:
    void readReply();
    void reportError(const QString &message);
    void handleDeviceLost();
    void setState(State state);

    SerialPort *m_port;
    QTimer *m_reconnectTimer;
    quint8 m_address = 1;
    State m_state = State::Closed;
    QString m_device;
    int m_livenessCountdown = 0;
    QByteArray m_lastFrame;
    QString m_lastError;
};

} // namespace relay
