#include "link_loop.h"

#include "frame.h"
#include "serial_channel.h"
#include "serial_port.h"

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

void LinkLoop::setAddressSource(std::function<quint8()> source)
{
    m_channel->setAddressSource(std::move(source));
}

void LinkLoop::QueueCommand(quint8 leixing, quint8 data1, quint8 data2)
{
    m_bytPending = {leixing, data1, data2};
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
        m_channel->tx_frame(m_bytPending[0], m_bytPending[1], m_bytPending[2]);
    } else {
        m_channel->tx_frame(relay::CMD_QUERY, 0, 0);
    }
}

void LinkLoop::ShowIO()
{
    const auto &rx = m_channel->lngRx();
    const auto outputs = static_cast<quint8>(rx[6]);
    const auto inputs = static_cast<quint8>(rx[4]);
    for (int k = 0; k < kOutputCount; ++k) {
        m_indicators.paint(k + 1, relay::GetBit(outputs, k) ? IndicatorState::Energised
                                                            : IndicatorState::Released);
        m_indicators.paint(k + 1 + kOutputCount, relay::GetBit(inputs, k)
                                                     ? IndicatorState::Connected
                                                     : IndicatorState::Released);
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
        QueueCommand(relay::CMD_OUT_OFF, 0, output);
        break;
    case IndicatorState::Released:
        QueueCommand(relay::CMD_OUT_ON, 0, output);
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
    QueueCommand(relay::CMD_SET_ALL, bits, bits);
}

void LinkLoop::openOrClose(int portNumber)
{
    switch (m_panelState) {
    case PanelState::Closed:
        if (m_channel->PortOpen())
            return;
        if (!m_channel->OpenPort(portNumber)) {
            emit openFailed(m_channel->lastError());
            return;
        }
        ShowPortOpen();
        break;
    case PanelState::Open:
        if (!m_channel->PortOpen())
            return;
        m_channel->ClosePort();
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
