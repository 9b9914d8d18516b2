#include "serial_channel.h"

#include "serial_port.h"

#include <QTimer>

namespace relay {

SerialChannel::SerialChannel(SerialPort *port, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_reconnectTimer(new QTimer(this))
{
    m_port->setParent(this);
    connect(m_port, &SerialPort::commEvent, this, &SerialChannel::ReadReply);
    connect(m_port, &SerialPort::deviceLost, this, &SerialChannel::handleDeviceLost);
    m_reconnectTimer->setInterval(kReconnectInterval);
    connect(m_reconnectTimer, &QTimer::timeout, this, &SerialChannel::retryReconnect);
}

SerialChannel::~SerialChannel() = default;

void SerialChannel::setAddressSource(std::function<quint8()> source)
{
    m_address = std::move(source);
}

QString SerialChannel::deviceName(int port) const
{
    return m_port->deviceName(port);
}

bool SerialChannel::OpenPort(int port)
{
    if (!m_port->open(port)) {
        m_lastError = m_port->errorString();
        return false;
    }
    m_port->setReceiveThreshold(kReceiveThreshold);
    m_portNumber = port;
    m_lastError.clear();
    setState(State::Open);
    return true;
}

void SerialChannel::ClosePort()
{
    m_reconnectTimer->stop();
    m_port->close();
    setState(State::Closed);
}

void SerialChannel::tx_frame(quint8 leixing, quint8 data1, quint8 data2)
{
    m_bytTx = buildFrame(m_address(), leixing, data1, data2);
    if (m_state != State::Open || !m_port->isOpen())
        return;
    // Whatever is still waiting (a late reply, the rest of a broken one, line
    // noise) goes, so the next reply is read from its first byte.
    m_port->discardInput();
    m_port->write(m_bytTx);
}

void SerialChannel::ReadReply(int commEvent)
{
    if (commEvent != SerialPort::CommEventReceive)
        return;
    // The notification promises 8 bytes; if fewer can be read, the bytes stay
    // for the next notification or the next send, never a partial reply.
    if (m_port->bytesWaiting() < kFrameSize)
        return;
    for (int i = 0; i < kFrameSize; ++i)
        m_lngRx[i] = m_port->readByte();
    if (!isValidReply(m_lngRx))
        return;
    emit replyReceived();
    m_nLinkAlive = kLinkAliveTicks;
}

bool SerialChannel::livenessStep()
{
    if (m_nLinkAlive <= 0)
        return true;
    --m_nLinkAlive;
    return false;
}

void SerialChannel::handleDeviceLost()
{
    if (m_state != State::Open)
        return;
    // The device is gone but the operator still wants the port open: close
    // our end so the device can come back under the same name, keep the
    // program in its open state (its ticks show silence), and try to reopen
    // about once a second until it succeeds or the operator closes.
    m_lastError = m_port->errorString();
    m_port->close();
    setState(State::Lost);
    m_reconnectTimer->start();
}

void SerialChannel::retryReconnect()
{
    if (m_state != State::Lost)
        return;
    if (!m_port->open(m_portNumber)) {
        m_lastError = m_port->errorString();
        return;
    }
    m_port->setReceiveThreshold(kReceiveThreshold);
    m_reconnectTimer->stop();
    m_lastError.clear();
    setState(State::Open);
}

void SerialChannel::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

} // namespace relay
