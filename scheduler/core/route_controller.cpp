#include "route_controller.h"

#include "command.h"
#include "serial_channel.h"
#include "serial_port.h"
#include "status_reply.h"

#include <QTimer>

namespace zerlin {

quint32 lampRgb(Lamp lamp)
{
    switch (lamp) {
    case Lamp::Green:
        return 0xFF00FF00u;
    case Lamp::Red:
        return 0xFFFF0000u;
    case Lamp::Grey:
        break;
    }
    return 0xFFC0C0C0u;
}

RouteController::RouteController(relay::SerialPort *port, QObject *parent)
    : QObject(parent)
    , m_channel(new relay::SerialChannel(port, this))
    , m_timer2(new QTimer(this))
{
    m_lamps.fill(Lamp::Grey);
    connect(m_channel, &relay::SerialChannel::replyReceived, this, &RouteController::handleReply);
    m_timer2->setTimerType(Qt::PreciseTimer);
    m_timer2->setInterval(kPollInterval);
    connect(m_timer2, &QTimer::timeout, this, &RouteController::pollTick);
}

RouteController::~RouteController() = default;

bool RouteController::openPort(int bytComPort, quint8 bytAddr)
{
    if (PortOpen())
        return true;
    m_bytAddr = bytAddr;
    m_channel->setAddress(bytAddr);
    if (!m_channel->openPort(bytComPort))
        return false;
    // bNeedSync is already set, from the start or from the last close.
    m_timer2->start();
    emit portStateChanged(true);
    return true;
}

void RouteController::closePort()
{
    if (!PortOpen())
        return;
    m_channel->close();
    m_timer2->stop();
    // Only the operator's close makes the next opening adopt the board's
    // states; a device that is lost and comes back is driven to the wanted
    // states that were kept.
    m_routes.setNeedSync(true);
    emit portStateChanged(false);
}

bool RouteController::PortOpen() const
{
    return m_channel->isOpen();
}

QString RouteController::lastError() const
{
    return m_channel->lastError();
}

RouteController::OpenResult RouteController::CmdOpen(int bytComPort, quint8 bytAddr)
{
    if (PortOpen()) {
        closePort();
        return OpenResult::Closed;
    }
    return openPort(bytComPort, bytAddr) ? OpenResult::Opened : OpenResult::OpenFailed;
}

QString RouteController::openCaption() const
{
    return PortOpen() ? QStringLiteral("关闭") : QStringLiteral("打开");
}

bool RouteController::isPolling() const
{
    return m_timer2->isActive();
}

void RouteController::pollTick()
{
    if (m_channel->livenessStep()) {
        bool changed = false;
        for (int k = 0; k < kRouteCount; ++k)
            setLamp(k, Lamp::Grey, &changed);
        if (changed)
            emit lampsChanged();
    }
    if (m_routes.bNeedSync()) {
        m_channel->send(relay::CommandCode::Query);
        return;
    }
    quint16 outputs = 0; // route r is output r, at bit r-1
    for (int route = 1; route <= kRouteCount; ++route) {
        if (m_routes.bytRouteState(route) == ROUTE_ON)
            outputs |= quint16(1u << (route - 1));
    }
    const auto frame = relay::Command::setAll(m_bytAddr, outputs);
    m_channel->send(frame.command, frame.data1, frame.data2);
}

void RouteController::handleReply(const relay::StatusReply &reply)
{
    if (m_routes.bNeedSync()) {
        m_routes.setNeedSync(false);
        SyncFromStatus(reply);
    } else {
        ShowStatus(reply);
    }
}

void RouteController::SyncFromStatus(const relay::StatusReply &reply)
{
    paintFromReply(reply, true);
}

void RouteController::ShowStatus(const relay::StatusReply &reply)
{
    paintFromReply(reply, false);
}

void RouteController::paintFromReply(const relay::StatusReply &reply, bool adopt)
{
    // Route r is output r of the board; lamp r-1 shows it.
    bool changed = false;
    for (int route = 1; route <= kRouteCount; ++route) {
        const bool on = reply.output(route);
        setLamp(route - 1, on ? Lamp::Green : Lamp::Red, &changed);
        if (adopt)
            m_routes.setRouteState(route, on ? ROUTE_ON : ROUTE_OFF);
    }
    if (changed)
        emit lampsChanged();
}

void RouteController::setLamp(int index, Lamp lamp, bool *changed)
{
    if (m_lamps[index] == lamp)
        return;
    m_lamps[index] = lamp;
    *changed = true;
}

Lamp RouteController::lamp(int index) const
{
    return index >= 0 && index < kRouteCount ? m_lamps[index] : Lamp::Grey;
}

void RouteController::CmdIn(int nPage)
{
    m_routes.setRouteState(nPage, ROUTE_ON);
}

void RouteController::CmdOut(int nPage)
{
    m_routes.setRouteState(nPage, ROUTE_OFF);
}

void RouteController::CmdOpenAll()
{
    m_routes.setAll(ROUTE_ON);
}

void RouteController::CmdCloseAll()
{
    m_routes.setAll(ROUTE_OFF);
}

} // namespace zerlin
