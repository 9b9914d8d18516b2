/*
 * Backs the fake port with plain members: open and write fail on demand, setting `error` only when
 * a test left it empty, and read drains `input` from the front.
 */
#include "fake_serial_port.h"

bool FakeSerialPort::open(const QString &device)
{
    ++openCount;
    if (failOpen || device.isEmpty()) {
        if (error.isEmpty())
            error = QStringLiteral("%1: No such file or directory").arg(device);
        return false;
    }
    openedDevice = device;
    m_open = true;
    return true;
}

bool FakeSerialPort::write(const QByteArray &bytes)
{
    if (failWrite) {
        if (error.isEmpty())
            error = QStringLiteral("%1: Input/output error").arg(openedDevice);
        return false;
    }
    written.append(bytes);
    return true;
}

QByteArray FakeSerialPort::read(qint64 maxSize)
{
    // left() caps at the buffer's size; with input "ABCDE", read(3) returns "ABC" and leaves "DE".
    const QByteArray bytes = input.left(maxSize);
    input.remove(0, bytes.size());
    return bytes;
}

void FakeSerialPort::clearInput()
{
    ++discardCount;
    input.clear();
}

void FakeSerialPort::feed(const QByteArray &bytes)
{
    input.append(bytes);
    if (m_open)
        emit readyRead();
}
