#include "serial_channel.h"

#include "checksum.h"
#include "port_mapping.h"
#include "relay_log.h"
#include "serial_port.h"

#include <QTimer>

namespace relay {

SerialChannel::SerialChannel(SerialPort *port, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_reconnectTimer(new QTimer(this))
{
    m_port->setParent(this);
    connect(m_port, &SerialPort::readyRead, this, &SerialChannel::readReply);
    connect(m_port, &SerialPort::errorOccurred, this, &SerialChannel::reportError);
    connect(m_port, &SerialPort::deviceLost, this, &SerialChannel::handleDeviceLost);
    m_reconnectTimer->setInterval(kReconnectInterval);
    connect(m_reconnectTimer, &QTimer::timeout, this, &SerialChannel::retryReconnect);
}

SerialChannel::~SerialChannel() = default;

bool SerialChannel::open(const QString &device)
{
    if (!m_port->open(device)) {
        m_lastError = m_port->errorString();
        if (!m_lastError.contains(device))
            m_lastError = QStringLiteral("%1: %2").arg(device, m_lastError);
        qCWarning(lcLink).noquote() << "cannot open" << m_lastError;
        return false;
    }
    m_device = device;
    m_lastError.clear();
    setState(State::Open);
    return true;
}

bool SerialChannel::openPort(int portNumber)
{
    const QString device = deviceForPort(portNumber);
    if (device.isEmpty()) {
        m_lastError = tr("Port %1 has no serial device").arg(portNumber);
        qCWarning(lcLink).noquote() << "cannot open" << m_lastError;
        return false;
    }
    return open(device);
}

void SerialChannel::close()
{
    m_reconnectTimer->stop();
    m_port->close();
    setState(State::Closed);
}

bool SerialChannel::send(CommandCode command, quint8 data1, quint8 data2)
{
    m_lastFrame = Command{m_address, command, data1, data2}.encode();
    if (m_state != State::Open || !m_port->isOpen())
        return false;
    // Whatever is still waiting (a late reply, the rest of a broken one, line
    // noise) goes, so the next reply is read from its first byte.
    m_port->clearInput();
    if (!m_port->write(m_lastFrame)) {
        reportError(m_port->errorString());
        return false;
    }
    qCDebug(lcLink).noquote() << "frame out" << m_lastFrame.toHex(' ').toUpper();
    return true;
}

void SerialChannel::readReply()
{
    // One reply per notification, and only once eight bytes wait: a reply
    // that arrives in pieces is read when whole, and bytes left over (a
    // stray byte shifts the reply) wait for the next send to discard them.
    if (m_port->bytesAvailable() < kFrameSize)
        return;
    const QByteArray bytes = m_port->read(kFrameSize);
    const auto reply = StatusReply::parse(bytes);
    qCDebug(lcLink).noquote() << (reply ? "reply in" : "invalid reply")
                              << bytes.toHex(' ').toUpper();
    if (!reply)
        return;
    emit replyReceived(*reply);
    m_livenessCountdown = kLinkAliveTicks;
}

bool SerialChannel::livenessStep()
{
    if (m_livenessCountdown <= 0)
        return true;
    --m_livenessCountdown;
    return false;
}

void SerialChannel::reportError(const QString &message)
{
    qCWarning(lcLink).noquote() << "serial error" << message;
    emit serialError(message);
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
    qCWarning(lcLink).noquote() << "device lost" << m_lastError;
    m_port->close();
    setState(State::Lost);
    m_reconnectTimer->start();
}

void SerialChannel::retryReconnect()
{
    if (m_state != State::Lost)
        return;
    if (!m_port->open(m_device)) {
        m_lastError = m_port->errorString();
        return;
    }
    m_reconnectTimer->stop();
    m_lastError.clear();
    qCInfo(lcLink).noquote() << "device back" << m_device;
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
