#pragma once

#include "command.h"
#include "status_reply.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <variant>

class QTimer;

namespace relay {

class SerialPort;

// The serial channel under the frames: opens and keeps open the device,
// sends a command frame to the board at its address, reads a status reply
// once it has arrived whole, knows while the board is due to answer (the
// line is half-duplex: nothing may go out meanwhile), and keeps the liveness
// countdown that tells a program the board has gone quiet.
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
    // How long the board may take to answer a frame. At 9600 baud 8N1 a
    // frame of 8 bytes takes 8.3 ms each way; the board turns around within
    // a few milliseconds, and a USB adapter may hold received bytes for up
    // to 16 ms (an FTDI's latency timer) before the program sees them. 50 ms
    // covers all of that with room to spare and still leaves the line free
    // three times between two 200 ms ticks.
    static constexpr std::chrono::milliseconds kReplyTime{50};

    // What to open: a device path, or a port number mapped by deviceForPort.
    using Target = std::variant<int, QString>;

    // Takes ownership of the port.
    explicit SerialChannel(SerialPort *port, QObject *parent = nullptr);
    ~SerialChannel() override;

    // Opens the device, or the device behind a port number. On failure the
    // channel stays closed, lastError() names the device and the reason, and
    // openFailed() says it when the reason is new; with keepTrying on, the
    // same device is tried again about once a second until it opens or
    // close() is called.
    bool open(const Target &target);
    bool open(const QString &device) { return open(Target(device)); }
    bool openPort(int portNumber) { return open(Target(portNumber)); }
    // Closes the device and stops any reconnecting or retrying.
    void close();
    // Off (the default) for a window, whose operator sees a failed opening
    // at once; on for a service that must get its device whenever it comes.
    void setKeepTrying(bool on) { m_keepTrying = on; }
    bool keepsTrying() const { return m_keepTrying; }
    // A failed first opening is being tried again.
    bool isRetryingOpen() const;
    // True while the operator has the port open, also while the device is
    // lost and being reopened.
    bool isOpen() const { return m_state != State::Closed; }
    State state() const { return m_state; }
    QString device() const { return m_device; }
    QString lastError() const { return m_lastError; }

    // The board address that goes into every frame from now on.
    void setAddress(quint8 address) { m_address = address; }
    quint8 address() const { return m_address; }

    // Builds the frame for the command at the current address (the
    // command's own address is not used) and, when the device is open,
    // discards all waiting input and writes the frame. True when the frame
    // was handed to the device; a failed write is also announced by
    // serialError(). Writes whether or not a reply is due: a sender that
    // must not talk over the board asks isReplyDue() first.
    bool send(const Command &command);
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

    // A frame went out and its reply has neither arrived whole nor run out
    // of time.
    bool isReplyDue() const { return m_replyDue; }
    // The reply's time has passed; the reply timer calls it, tests call it
    // directly.
    void replyTimeUp();

    // One reconnect attempt while the device is lost, or one more opening
    // attempt while keepTrying retries; the retry timer calls it, tests call
    // it directly.
    void retryReconnect();

signals:
    // A valid reply arrived. Emitted before the countdown is re-armed.
    void replyReceived(const relay::StatusReply &reply);
    void stateChanged(relay::SerialChannel::State state);
    // A write failed or the device reported an error; names the device.
    void serialError(const QString &message);
    // An opening failed for a reason other than the last failed attempt's;
    // names the device.
    void openFailed(const QString &reason);
    // The reply that was due arrived or its time passed: a frame may go out.
    void lineFree();

private:
    void readReply();
    void reportError(const QString &message);
    void handleDeviceLost();
    void setState(State state);
    bool tryOpen(const QString &device);
    void failOpen(const QString &reason);
    void endReplyWait();

    SerialPort *m_port;
    QTimer *m_reconnectTimer;
    QTimer *m_replyTimer;
    quint8 m_address = 1;
    State m_state = State::Closed;
    QString m_device;
    int m_livenessCountdown = 0;
    QByteArray m_lastFrame;
    QString m_lastError;
    QString m_lastOpenFailure;
    bool m_keepTrying = false;
    bool m_replyDue = false;
};

} // namespace relay
