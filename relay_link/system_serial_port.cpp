#include "system_serial_port.h"

#include "port_mapping.h"

#include <QSerialPort>

namespace relay {

SystemSerialPort::SystemSerialPort(QObject *parent)
    : SerialPort(parent)
    , m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &SystemSerialPort::readData);
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { handleError(error); });
}

SystemSerialPort::~SystemSerialPort() = default;

QString SystemSerialPort::deviceName(int portNumber) const
{
    return deviceForPort(portNumber);
}

bool SystemSerialPort::open(int portNumber)
{
    if (m_port->isOpen())
        m_port->close();
    const QString device = deviceForPort(portNumber);
    if (device.isEmpty()) {
        m_error = tr("Port %1 has no serial device").arg(portNumber);
        return false;
    }
    m_port->setPortName(device);
    m_port->setBaudRate(QSerialPort::Baud9600);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_error = QStringLiteral("%1: %2").arg(device, m_port->errorString());
        return false;
    }
    m_port->clear(QSerialPort::AllDirections);
    m_error.clear();
    return true;
}

void SystemSerialPort::close()
{
    if (m_port->isOpen())
        m_port->close();
}

bool SystemSerialPort::isOpen() const
{
    return m_port->isOpen();
}

void SystemSerialPort::setReceiveThreshold(int bytes)
{
    m_threshold = qMax(1, bytes);
}

void SystemSerialPort::discardInput()
{
    if (!m_port->isOpen())
        return;
    // clear() empties both Qt's buffer and the driver's.
    m_port->clear(QSerialPort::Input);
}

void SystemSerialPort::write(const Frame &frame)
{
    if (!m_port->isOpen())
        return;
    m_port->write(reinterpret_cast<const char *>(frame.data()), qint64(frame.size()));
}

qint64 SystemSerialPort::bytesWaiting() const
{
    return m_port->isOpen() ? m_port->bytesAvailable() : 0;
}

quint8 SystemSerialPort::readByte()
{
    char byte = 0;
    if (m_port->read(&byte, 1) != 1)
        return 0;
    return static_cast<quint8>(byte);
}

QString SystemSerialPort::errorString() const
{
    return m_error;
}

void SystemSerialPort::readData()
{
    if (m_port->bytesAvailable() >= m_threshold)
        emit commEvent(CommEventReceive);
}

void SystemSerialPort::handleError(int error)
{
    // A resource error on an open port means the device is gone (adapter
    // unplugged, simulator stopped). QSerialPort stops reading but stays
    // "open"; the channel decides what to do about it.
    // On Linux a hung-up tty (USB adapter pulled, pseudo-terminal closed)
    // reads as end of file, which Qt 6.4 reports as a read error, again on
    // every notification while the port stays open; it is the same loss.
    const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    if (gone && m_port->isOpen()) {
        m_error = QStringLiteral("%1: %2").arg(m_port->portName(), m_port->errorString());
        emit deviceLost();
    }
}

} // namespace relay
