#pragma once

#include "serial_port.h"

class QSerialPort;

namespace relay {

// The operating system's serial port through QSerialPort, fixed at 9600 baud,
// 8 data bits, no parity, 1 stop bit, no flow control, raw bytes.
class SystemSerialPort : public SerialPort
{
    Q_OBJECT

public:
    explicit SystemSerialPort(QObject *parent = nullptr);
    ~SystemSerialPort() override;

    bool open(int portNumber) override;
    void close() override;
    bool isOpen() const override;
    void setReceiveThreshold(int bytes) override;
    void discardInput() override;
    void write(const Frame &frame) override;
    qint64 bytesWaiting() const override;
    quint8 readByte() override;
    QString deviceName(int portNumber) const override;
    QString errorString() const override;

private:
    void readData();
    void handleError(int error);

    QSerialPort *m_port = nullptr;
    int m_threshold = 1;
    QString m_error;
};

} // namespace relay
