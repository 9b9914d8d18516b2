#pragma once

#include "frame.h"

#include <QObject>
#include <QString>

namespace relay {

// The serial port under the channel: opened by port number, raw bytes in and
// out. The real one sits on QSerialPort; tests use a fake; end-to-end tests
// run the real one against the board simulator on a pseudo-terminal.
class SerialPort : public QObject
{
    Q_OBJECT

public:
    // Notification kinds, as the channel sees them. Only Receive carries data.
    enum CommEvent {
        CommEventSend = 1,
        CommEventReceive = 2
    };

    using QObject::QObject;
    ~SerialPort() override = default;

    // Opens port `portNumber` (1 = first serial port). On failure returns
    // false and errorString() says which device and why.
    virtual bool open(int portNumber) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Receive is notified once at least this many bytes wait.
    virtual void setReceiveThreshold(int bytes) = 0;
    // Throws away every byte waiting in the input buffer.
    virtual void discardInput() = 0;
    // Writes the 8 bytes unchanged and in order.
    virtual void write(const Frame &frame) = 0;
    virtual qint64 bytesWaiting() const = 0;
    // Removes and returns the oldest waiting byte; 0 when nothing waits.
    virtual quint8 readByte() = 0;

    // The device an open() of this port number would use, for messages.
    virtual QString deviceName(int portNumber) const = 0;
    virtual QString errorString() const = 0;

signals:
    // Raised on the owner's thread, never inside another handler.
    void commEvent(int event);
    // The device went away under an open port (a USB adapter pulled out).
    void deviceLost();
};

} // namespace relay
