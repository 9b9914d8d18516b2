#include "route_controller.h"

#include "command.h"
#include "serial_port.h"
#include "status_reply.h"

#include <QTimer>

namespace zerlin {

RouteController::RouteController(relay::SerialPort *port, QObject *parent)
    : QObject(parent)
    , m_channel(new relay::SerialChannel(port, this))
    , m_pollTimer(new QTimer(this))
{
    connect(m_channel, &relay::SerialChannel::replyReceived, this, &RouteController::handleReply);
    connect(m_channel, &relay::SerialChannel::stateChanged, this,
            &RouteController::linkStateChanged);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(kPollInterval);
    connect(m_pollTimer, &QTimer::timeout, this, &RouteController::pollTick);
}

RouteController::~RouteController() = default;

bool RouteController::open(int port, quint8 address)
{
    return openWith([this, port] { return m_channel->openPort(port); }, address);
}

bool RouteController::open(const QString &device, quint8 address)
{
    return openWith([this, &device] { return m_channel->open(device); }, address);
}

bool RouteController::openWith(const std::function<bool()> &openChannel, quint8 address)
{
    if (isOpen())
        return true;
    m_address = address;
    m_channel->setAddress(address);
    if (!openChannel())
        return false;
    // Adopting is already set, from the start or from the last close.
    m_pollTimer->start();
    emit openChanged(true);
    return true;
}

void RouteController::close()
{
    if (!isOpen())
        return;
    m_channel->close();
    m_pollTimer->stop();
    // Only the operator's close makes the next opening adopt the board's
    // states; a device that is lost and comes back is driven to the wanted
    // states that were kept.
    m_routes.setAdopting(true);
    emit openChanged(false);
}

bool RouteController::isOpen() const
{
    return m_channel->isOpen();
}

relay::SerialChannel::State RouteController::linkState() const
{
    return m_channel->state();
}

QString RouteController::lastError() const
{
    return m_channel->lastError();
}

bool RouteController::isPolling() const
{
    return m_pollTimer->isActive();
}

RouteState RouteController::reported(int route) const
{
    return isRoute(route) ? m_reported[route - 1] : RouteState::Unknown;
}

void RouteController::pollTick()
{
    if (m_channel->livenessStep()) {
        bool changed = false;
        for (RouteState &state : m_reported) {
            changed = changed || state != RouteState::Unknown;
            state = RouteState::Unknown;
        }
        setBoardAnswering(false);
        if (changed)
            emit reportedChanged();
    }
    if (m_routes.isAdopting()) {
        m_channel->send(relay::CommandCode::Query);
        return;
    }
    quint16 outputs = 0; // route r is output r, at bit r-1
    for (int route = 1; route <= kRouteCount; ++route) {
        if (m_routes.state(route) == RouteState::Energised)
            outputs |= quint16(1u << (route - 1));
    }
    const auto frame = relay::Command::setAll(m_address, outputs);
    m_channel->send(frame.command, frame.data1, frame.data2);
}

void RouteController::handleReply(const relay::StatusReply &reply)
{
    // Route r is output r of the board.
    bool changed = false;
    for (int route = 1; route <= kRouteCount; ++route) {
        const RouteState state = routeState(reply.output(route));
        changed = changed || m_reported[route - 1] != state;
        m_reported[route - 1] = state;
    }
    setBoardAnswering(true);
    if (changed)
        emit reportedChanged();
    if (!m_routes.isAdopting())
        return;
    m_routes.setAdopting(false);
    for (int route = 1; route <= kRouteCount; ++route)
        setRoute(route, reply.output(route), SwitchCause::Adopt);
    emit adopted();
}

void RouteController::setBoardAnswering(bool answering)
{
    if (m_boardAnswering == answering)
        return;
    m_boardAnswering = answering;
    emit boardAnsweringChanged(answering);
}

void RouteController::setRoute(int route, bool energised, SwitchCause cause, const QString &detail)
{
    if (m_routes.setState(route, routeState(energised)))
        emit wantedChanged(route, energised, cause, detail);
}

void RouteController::setAllRoutes(bool energised, SwitchCause cause, const QString &detail)
{
    for (int route = 1; route <= kRouteCount; ++route)
        setRoute(route, energised, cause, detail);
}

} // namespace zerlin
