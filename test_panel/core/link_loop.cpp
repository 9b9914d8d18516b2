/*
 * LinkLoop drives the panel. open() and close() move it between its two states, each painting all
 * eight indicators, starting or stopping the poll timer and announcing the state. While open, each
 * timer tick runs the channel's liveness step and then sends exactly one frame. Every valid reply
 * the channel reports lands in showReply(), which paints the indicators. Clicks only write the
 * single pending slot through queue(), and pollOnce() empties it on the next tick, so at most one
 * command leaves per 50 ms.
 */
#include "link_loop.h"

#include "panel_log.h"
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
    // Replies reach the indicators only through this connection; the loop never reads the port
    // itself.
    connect(m_channel, &relay::SerialChannel::replyReceived, this, &LinkLoop::showReply);
}

LinkLoop::~LinkLoop() = default;

void LinkLoop::setAddress(quint8 address)
{
    m_channel->setAddress(address);
}

quint8 LinkLoop::address() const
{
    return m_channel->address();
}

bool LinkLoop::open(const relay::SerialChannel::Target &target, quint8 address)
{
    setAddress(address);
    if (!m_channel->open(target)) {
        qCWarning(lcPanel).noquote() << "open failed:" << m_channel->lastError();
        emit openFailed(m_channel->lastError());
        return false;
    }
    qCDebug(lcPanel).noquote() << "opened" << m_channel->device() << "address" << address;
    enterOpenState();
    return true;
}

void LinkLoop::close()
{
    m_channel->close();
    qCDebug(lcPanel) << "closed";
    enterClosedState();
}

void LinkLoop::openOrClose(int portNumber)
{
    switch (m_panelState) {
    case PanelState::Closed:
        // The port number comes from the window, and the address is whatever setAddress() last
        // stored, so an address changed while closed is used by the next opening.
        if (!m_channel->isOpen())
            openPort(portNumber, address());
        break;
    case PanelState::Open:
        if (m_channel->isOpen())
            close();
        break;
    }
}

void LinkLoop::queue(relay::CommandCode command, quint8 data1, quint8 data2)
{
    // A second click before the next tick overwrites the first: output 2 on and then off within
    // one 50 ms tick sends only the off.
    m_pending = {0, command, data1, data2};
    m_hasPending = true;
    qCDebug(lcPanel) << "queued" << Qt::hex << quint8(command) << data1 << data2;
}

void LinkLoop::setOutput(int output, bool energised)
{
    const auto n = static_cast<quint8>(output);
    // The output number goes into the second data byte; the first is zero.
    queue(energised ? relay::CommandCode::OutputOn : relay::CommandCode::OutputOff, 0, n);
}

void LinkLoop::setAllOutputs(bool energised)
{
    // The setAll frame's address is dropped here; only its command code and two data bytes are
    // kept in the slot.
    const auto command = relay::Command::setAll(0, energised ? 0xFFFF : 0x0000);
    queue(command.command, command.data1, command.data2);
}

void LinkLoop::toggleOutput(int indicator)
{
    // Indicators 5 to 8 are inputs and have no output to switch, so they are ignored together with
    // out-of-range numbers.
    if (indicator < 1 || indicator > kOutputCount)
        return;
    // The command follows what the indicator shows, and the click leaves it
    // as it is until the module's next reply.
    switch (m_indicators.state(indicator)) {
    case IndicatorState::Energised:
        setOutput(indicator, false);
        break;
    case IndicatorState::Released:
        setOutput(indicator, true);
        break;
    case IndicatorState::PortClosed:
    case IndicatorState::Unknown:
    case IndicatorState::Connected:
        break;
    }
}

void LinkLoop::tick()
{
    // When the liveness step reports the module as gone quiet, all eight indicators fall back to
    // unknown before this tick's frame is sent.
    if (m_channel->livenessStep()) {
        setBoardAnswering(false);
        m_indicators.paintAll(IndicatorState::Unknown);
    }
    pollOnce();
}

void LinkLoop::pollOnce()
{
    // The flag is cleared as the command goes out, so the following tick sends a status query
    // again unless another click has queued something.
    if (m_hasPending) {
        m_hasPending = false;
        m_channel->send(m_pending);
    } else {
        // The query is built on each tick with the current address, so an address change reaches
        // the next query.
        m_channel->send(relay::Command::query(m_channel->address()));
    }
}

void LinkLoop::showReply(const relay::StatusReply &reply)
{
    setBoardAnswering(true);
    // Output n paints indicator n and input n paints indicator n + 4: input 2 of the reply lands
    // on indicator 6.
    for (int n = 1; n <= kOutputCount; ++n) {
        m_indicators.paint(n,
                           reply.output(n) ? IndicatorState::Energised : IndicatorState::Released);
        m_indicators.paint(n + kOutputCount,
                           reply.input(n) ? IndicatorState::Connected : IndicatorState::Released);
    }
}

void LinkLoop::enterClosedState()
{
    // Every indicator is repainted first, then the timer stops, so no tick can paint over the
    // closed state before the state is announced.
    m_indicators.paintAll(IndicatorState::PortClosed);
    m_timer->stop();
    setPanelState(PanelState::Closed);
}

void LinkLoop::enterOpenState()
{
    m_indicators.paintAll(IndicatorState::Unknown);
    m_timer->start();
    setPanelState(PanelState::Open);
}

void LinkLoop::setPanelState(PanelState state)
{
    m_panelState = state;
    // Announced also when unchanged: the window's load paints the closed
    // state from this.
    emit panelStateChanged(state);
}

void LinkLoop::setBoardAnswering(bool answering)
{
    // Unlike the panel state, only a real change is logged and announced, so steady replies raise
    // no signal.
    if (m_boardAnswering == answering)
        return;
    m_boardAnswering = answering;
    qCDebug(lcPanel) << (answering ? "module answering" : "module silent");
    emit boardAnsweringChanged(answering);
}

} // namespace panel
