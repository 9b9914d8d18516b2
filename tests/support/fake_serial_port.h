#pragma once

#include "serial_port.h"

#include <QByteArray>
#include <QList>

// A serial port in memory: records what is written, lets a test put bytes on
// the line and raise notifications by hand. Nothing is asynchronous.
class FakeSerialPort : public relay::SerialPort
{
    Q_OBJECT

public:
    using relay::SerialPort::SerialPort;

    bool open(int portNumber) override;
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    void setReceiveThreshold(int bytes) override { threshold = bytes; }
    void discardInput() override;
    void write(const relay::Frame &frame) override { written.append(frame); }
    qint64 bytesWaiting() const override { return input.size(); }
    quint8 readByte() override;
    QString deviceName(int portNumber) const override;
    QString errorString() const override { return error; }

    // Appends bytes to the input buffer; raises a receive notification once
    // the threshold is reached, as the real port does.
    void feed(const QByteArray &bytes);
    void feedReply(const relay::Frame &reply) { feed(toBytes(reply)); }
    // Raises a notification of the given kind without touching the buffer.
    void raise(int event) { emit commEvent(event); }
    // The device disappears under the open port.
    void unplug() { emit deviceLost(); }

    static QByteArray toBytes(const relay::Frame &frame);
    static relay::Frame fromHex(const char *hex);
    static QByteArray hex(const relay::Frame &frame);

    // Set by tests.
    bool failOpen = false;
    QString error;
    // Seen by tests.
    QList<relay::Frame> written;
    QByteArray input;
    int openedPort = 0;
    int openCount = 0;
    int discardCount = 0;
    int threshold = 0;

private:
    bool m_open = false;
};
