#pragma once

#include "serial_port.h"

class QSerialPort;

namespace relay {

// The operating system's serial port through QSerialPort, fixed at 9600 baud,
// 8 data bits, no parity, 1 stop bit, no flow control, raw bytes.
//
// The device is opened and locked under its canonical path, with symbolic
// links resolved: two programs that reach one board through two names of
// one device would otherwise both get it, and its relays would chatter
// between their two wanted states.
class SystemSerialPort : public SerialPort
{
    Q_OBJECT

public:
    explicit SystemSerialPort(QObject *parent = nullptr);
    ~SystemSerialPort() override;

    bool open(const QString &device) override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray &bytes) override;
    qint64 bytesAvailable() const override;
    QByteArray read(qint64 maxSize) override;
    void clearInput() override;
    QString errorString() const override;

    // The lock file QSerialPort takes for a device name, if one is there.
    static QString lockFilePath(const QString &systemLocation);
    // What the refusal adds about a lock file: its path and owner, and how
    // to clear it when the process it names is gone (`pid`, 0 when none is
    // named) or its owner may not open the device at `systemLocation`.
    static QString lockFileAdvice(const QString &lockPath, qint64 pid,
                                  const QString &systemLocation);

private:
    void handleError(int error);
    QString inUseMessage(const QString &device, const QString &systemLocation) const;

    QSerialPort *m_port = nullptr;
    QString m_device; // as the caller named it, for messages
    QString m_error;
};

} // namespace relay
