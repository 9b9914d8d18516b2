#pragma once

#include "serial_port.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A serial port in memory: records what is written, lets a test put bytes on
// the line and raise notifications by hand. Nothing is asynchronous.
class FakeSerialPort : public relay::SerialPort
{
    Q_OBJECT

public:
    using relay::SerialPort::SerialPort;

    bool open(const QString &device) override;
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool write(const QByteArray &bytes) override;
    qint64 bytesAvailable() const override { return input.size(); }
    QByteArray read(qint64 maxSize) override;
    void clearInput() override;
    QString errorString() const override { return error; }

    // Appends bytes to the input buffer and announces them, as the real port
    // does.
    void feed(const QByteArray &bytes);
    // The device reports an error while open.
    void fail(const QString &message) { emit errorOccurred(message); }
    // The device disappears under the open port.
    void unplug() { emit deviceLost(); }

    // Set by tests.
    bool failOpen = false;
    bool failWrite = false;
    QString error;
    // Seen by tests.
    QList<QByteArray> written;
    QByteArray input;
    QString openedDevice;
    int openCount = 0;
    int discardCount = 0;

private:
    bool m_open = false;
};
