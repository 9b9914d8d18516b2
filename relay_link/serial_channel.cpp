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
    , m_replyTimer(new QTimer(this))
{
    m_port->setParent(this);
    connect(m_port, &SerialPort::readyRead, this, &SerialChannel::readReply);
    connect(m_port, &SerialPort::errorOccurred, this, &SerialChannel::reportError);
    connect(m_port, &SerialPort::deviceLost, this, &SerialChannel::handleDeviceLost);
    m_reconnectTimer->setInterval(kReconnectInterval);
    connect(m_reconnectTimer, &QTimer::timeout, this, &SerialChannel::retryReconnect);
    m_replyTimer->setTimerType(Qt::PreciseTimer);
    m_replyTimer->setSingleShot(true);
    m_replyTimer->setInterval(kReplyTime);
    connect(m_replyTimer, &QTimer::timeout, this, &SerialChannel::replyTimeUp);
}

SerialChannel::~SerialChannel() = default;

bool SerialChannel::open(const Target &target)
{
    m_reconnectTimer->stop();
    m_lastOpenFailure.clear();
    if (const int *portNumber = std::get_if<int>(&target)) {
        const QString device = deviceForPort(*portNumber);
        if (device.isEmpty()) {
            // Nothing to try again: the number names no device.
            m_device.clear();
            failOpen(tr("Port %1 has no serial device").arg(*portNumber));
            return false;
        }
        m_device = device;
    } else {
        m_device = std::get<QString>(target);
    }
    if (tryOpen(m_device))
        return true;
    if (m_keepTrying)
        m_reconnectTimer->start();
    return false;
}

bool SerialChannel::tryOpen(const QString &device)
{
    if (!m_port->open(device)) {
        QString reason = m_port->errorString();
        if (!reason.contains(device))
            reason = QStringLiteral("%1: %2").arg(device, reason);
        failOpen(reason);
        return false;
    }
    m_lastError.clear();
    m_lastOpenFailure.clear();
    setState(State::Open);
    return true;
}

void SerialChannel::failOpen(const QString &reason)
{
    m_lastError = reason;
    if (reason == m_lastOpenFailure)
        return;
    m_lastOpenFailure = reason;
    qCWarning(lcLink).noquote() << "cannot open" << reason;
    emit openFailed(reason);
}

bool SerialChannel::isRetryingOpen() const
{
    return m_state == State::Closed && m_reconnectTimer->isActive();
}

void SerialChannel::close()
{
    m_reconnectTimer->stop();
    m_port->close();
    endReplyWait();
    m_lastOpenFailure.clear();
    setState(State::Closed);
}

bool SerialChannel::send(const Command &command)
{
    Command frame = command;
    frame.address = m_address;
    m_lastFrame = frame.encode();
    if (m_state != State::Open || !m_port->isOpen())
        return false;
    // Whatever is still waiting (a late reply, the rest of a broken one, line
    // noise) goes, so the next reply is read from its first byte.
    m_port->clearInput();
    if (!m_port->write(m_lastFrame)) {
        reportError(m_port->errorString());
        return false;
    }
    // The write may have found the device gone, and the channel has said so.
    if (m_state != State::Open)
        return false;
    qCDebug(lcLink).noquote() << "frame out" << m_lastFrame.toHex(' ').toUpper();
    m_replyDue = true;
    m_replyTimer->start();
    return true;
}

void SerialChannel::replyTimeUp()
{
    if (!m_replyDue)
        return;
    endReplyWait();
    emit lineFree();
}

void SerialChannel::endReplyWait()
{
    m_replyDue = false;
    m_replyTimer->stop();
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
    // Eight bytes back, valid or not, mean the board has done talking.
    const bool wasDue = m_replyDue;
    endReplyWait();
    if (reply) {
        emit replyReceived(*reply);
        m_livenessCountdown = kLinkAliveTicks;
    }
    if (wasDue)
        emit lineFree();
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
    endReplyWait();
    setState(State::Lost);
    m_reconnectTimer->start();
}

void SerialChannel::retryReconnect()
{
    if (isRetryingOpen()) {
        if (tryOpen(m_device))
            m_reconnectTimer->stop();
        return;
    }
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
