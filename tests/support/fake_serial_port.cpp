#include "fake_serial_port.h"

bool FakeSerialPort::open(int portNumber)
{
    ++openCount;
    if (failOpen || portNumber <= 0) {
        if (error.isEmpty())
            error = QStringLiteral("%1: No such file or directory").arg(deviceName(portNumber));
        return false;
    }
    openedPort = portNumber;
    m_open = true;
    return true;
}

void FakeSerialPort::discardInput()
{
    ++discardCount;
    input.clear();
}

quint8 FakeSerialPort::readByte()
{
    if (input.isEmpty())
        return 0;
    const auto byte = static_cast<quint8>(input.front());
    input.remove(0, 1);
    return byte;
}

QString FakeSerialPort::deviceName(int portNumber) const
{
    return QStringLiteral("/dev/fake%1").arg(portNumber);
}

void FakeSerialPort::feed(const QByteArray &bytes)
{
    input.append(bytes);
    if (m_open && input.size() >= qMax(1, threshold))
        emit commEvent(CommEventReceive);
}

QByteArray FakeSerialPort::toBytes(const relay::Frame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
}

relay::Frame FakeSerialPort::fromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray(hex));
    relay::Frame frame{};
    for (int i = 0; i < relay::kFrameSize && i < bytes.size(); ++i)
        frame[i] = static_cast<quint8>(bytes[i]);
    return frame;
}

QByteArray FakeSerialPort::hex(const relay::Frame &frame)
{
    return toBytes(frame).toHex(' ').toUpper();
}
