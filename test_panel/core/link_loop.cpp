#include "link_loop.h"

#include "serial_channel.h"
#include "serial_port.h"
#include "status_reply.h"

#include <QTimer>

namespace panel {

LinkLoop::LinkLoop(relay::SerialPort *port, QObject *parent)
    : QObject(parent)
    , m_channel(new relay::SerialChannel(port, this))
    , m_timer(new QTimer(this))
{
    // A coarse timer may stretch 50 ms by several milliseconds; the module
    // test wants the polls evenly spaced.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(kTickInterval);
    connect(m_timer, &QTimer::timeout, this, &LinkLoop::tick);
    connect(m_channel, &relay::SerialChannel::replyReceived, this, &LinkLoop::ShowIO);
}

LinkLoop::~LinkLoop() = default;

void LinkLoop::setAddress(quint8 address)
{
    m_channel->setAddress(address);
}

void LinkLoop::QueueCommand(relay::CommandCode command, quint8 data1, quint8 data2)
{
    m_pending = {0, command, data1, data2};
    m_bHavePending = 1;
}

void LinkLoop::tick()
{
    if (m_channel->livenessStep())
        m_indicators.paintAll(IndicatorState::Unknown);
    PollOnce();
}

void LinkLoop::PollOnce()
{
    if (m_bHavePending != 0) {
        m_bHavePending = 0;
        m_channel->send(m_pending.command, m_pending.data1, m_pending.data2);
    } else {
        m_channel->send(relay::CommandCode::Query);
    }
}

void LinkLoop::ShowIO(const relay::StatusReply &reply)
{
    for (int n = 1; n <= kOutputCount; ++n) {
        m_indicators.paint(n,
                           reply.output(n) ? IndicatorState::Energised : IndicatorState::Released);
        m_indicators.paint(n + kOutputCount,
                           reply.input(n) ? IndicatorState::Connected : IndicatorState::Released);
    }
}

void LinkLoop::toggleOutput(int indicator)
{
    if (indicator < 1 || indicator > kOutputCount)
        return;
    // The indicator is the only record of the output's state: the command
    // follows what it shows, and the click leaves it as it is until the
    // module's next reply.
    const auto output = static_cast<quint8>(indicator);
    switch (m_indicators.state(indicator)) {
    case IndicatorState::Energised:
        QueueCommand(relay::CommandCode::OutputOff, 0, output);
        break;
    case IndicatorState::Released:
        QueueCommand(relay::CommandCode::OutputOn, 0, output);
        break;
    case IndicatorState::PortClosed:
    case IndicatorState::Unknown:
    case IndicatorState::Connected:
        break;
    }
}

void LinkLoop::switchAllOutputs(bool energise)
{
    const quint8 bits = energise ? 0xFF : 0x00;
    QueueCommand(relay::CommandCode::SetAll, bits, bits);
}

void LinkLoop::openOrClose(int portNumber)
{
    switch (m_panelState) {
    case PanelState::Closed:
        if (m_channel->isOpen())
            return;
        if (!m_channel->openPort(portNumber)) {
            emit openFailed(m_channel->lastError());
            return;
        }
        ShowPortOpen();
        break;
    case PanelState::Open:
        if (!m_channel->isOpen())
            return;
        m_channel->close();
        ShowPortClosed();
        break;
    }
}

void LinkLoop::ShowPortClosed()
{
    m_indicators.paintAll(IndicatorState::PortClosed);
    m_timer->stop();
    setPanelState(PanelState::Closed);
}

void LinkLoop::ShowPortOpen()
{
    m_indicators.paintAll(IndicatorState::Unknown);
    m_timer->start();
    setPanelState(PanelState::Open);
}

LinkLoop::PortControls LinkLoop::portControls(PanelState state)
{
    switch (state) {
    case PanelState::Closed:
        return {QStringLiteral("打开串口"), false, true};
    case PanelState::Open:
        return {QStringLiteral("关闭串口"), true, false};
    }
    return {};
}

void LinkLoop::setPanelState(PanelState state)
{
    m_panelState = state;
    // Announced also when unchanged: the window's load paints the closed
    // state from this.
    emit panelStateChanged(state);
}

} // namespace panel
