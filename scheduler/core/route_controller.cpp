#include "route_controller.h"

#include "serial_channel.h"
#include "serial_port.h"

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
    m_channel->setAddressSource([this] { return m_bytAddr; });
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
    if (!m_channel->OpenPort(bytComPort))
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
    m_channel->ClosePort();
    m_timer2->stop();
    // Only the operator's close makes the next opening adopt the board's
    // states; a device that is lost and comes back is driven to the wanted
    // states that were kept.
    m_routes.setNeedSync(true);
    emit portStateChanged(false);
}

bool RouteController::PortOpen() const
{
    return m_channel->PortOpen();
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
        m_channel->tx_frame(relay::CMD_QUERY, 0, 0);
        return;
    }
    quint8 data1 = 0; // routes 9 to 16
    quint8 data2 = 0; // routes 1 to 8
    for (int route = 1; route <= 8; ++route) {
        if (m_routes.bytRouteState(route) == ROUTE_ON)
            data2 |= quint8(1u << (route - 1));
        if (m_routes.bytRouteState(route + 8) == ROUTE_ON)
            data1 |= quint8(1u << (route - 1));
    }
    m_channel->tx_frame(relay::CMD_SET_ALL, data1, data2);
}

void RouteController::handleReply()
{
    if (m_routes.bNeedSync()) {
        m_routes.setNeedSync(false);
        SyncFromStatus();
    } else {
        ShowStatus();
    }
}

void RouteController::SyncFromStatus()
{
    paintFromReply(true);
}

void RouteController::ShowStatus()
{
    paintFromReply(false);
}

void RouteController::paintFromReply(bool adopt)
{
    const relay::RxTable &rx = m_channel->lngRx();
    const auto high = static_cast<quint8>(rx[5]); // routes 9 to 16
    const auto low = static_cast<quint8>(rx[6]);  // routes 1 to 8
    bool changed = false;
    for (int k = 0; k < 8; ++k) {
        const bool highOn = relay::GetBit(high, k) == 1;
        const bool lowOn = relay::GetBit(low, k) == 1;
        setLamp(k + 8, highOn ? Lamp::Green : Lamp::Red, &changed);
        setLamp(k, lowOn ? Lamp::Green : Lamp::Red, &changed);
        if (adopt) {
            m_routes.setRouteState(k + 9, highOn ? ROUTE_ON : ROUTE_OFF);
            m_routes.setRouteState(k + 1, lowOn ? ROUTE_ON : ROUTE_OFF);
        }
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
