#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace relay {

// A serial port as a byte stream: open a device, write bytes, read what has
// arrived. The real one sits on QSerialPort; tests use a fake; end-to-end
// tests run the real one against the board simulator on a pseudo-terminal.
class SerialPort : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SerialPort() override = default;

    // Opens the device (a path such as /dev/ttyUSB0, or COM3). On failure
    // returns false and errorString() says which device and why.
    virtual bool open(const QString &device) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Writes the bytes unchanged and in order; false when they could not be
    // handed to the device, and errorString() says why.
    virtual bool write(const QByteArray &bytes) = 0;
    virtual qint64 bytesAvailable() const = 0;
    // Removes and returns up to maxSize of the oldest waiting bytes.
    virtual QByteArray read(qint64 maxSize) = 0;
    // Throws away every byte waiting to be read.
    virtual void clearInput() = 0;

    virtual QString errorString() const = 0;

signals:
    // Bytes arrived. Raised on the owner's thread, never inside another handler.
    void readyRead();
    // The device reported an error while open; the message names the device.
    void errorOccurred(const QString &message);
    // The device went away under an open port (a USB adapter pulled out).
    void deviceLost();
};

} // namespace relay
