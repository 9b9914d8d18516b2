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
    connect(m_channel, &relay::SerialChannel::lineFree, this, &RouteController::handleLineFree);
    connect(m_channel, &relay::SerialChannel::stateChanged, this,
            &RouteController::handleLinkState);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(kPollInterval);
    connect(m_pollTimer, &QTimer::timeout, this, &RouteController::pollTick);
}

RouteController::~RouteController() = default;

bool RouteController::open(const relay::SerialChannel::Target &target, quint8 address)
{
    if (isOpen())
        return true;
    m_address = address;
    m_channel->setAddress(address);
    // The channel's turn to Open starts the poll, now or, when the channel
    // keeps trying, once the device comes.
    return m_channel->open(target);
}

void RouteController::startPolling()
{
    // Adopting is already set, from the start or from the last close.
    m_frameWaiting = false;
    m_pollTimer->start();
    emit openChanged(true);
}

void RouteController::handleLinkState(relay::SerialChannel::State state)
{
    if (state == relay::SerialChannel::State::Open && !m_pollTimer->isActive())
        startPolling();
    emit linkStateChanged(state);
}

void RouteController::close()
{
    const bool wasOpen = isOpen();
    // Also ends the channel's retrying of a first opening.
    m_channel->close();
    if (!wasOpen)
        return;
    m_pollTimer->stop();
    m_frameWaiting = false;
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
    sendWhenFree();
}

void RouteController::requestFrame()
{
    // Every change of this pass (all on: 16 routes) goes out in one frame.
    if (m_frameRequested)
        return;
    m_frameRequested = true;
    QMetaObject::invokeMethod(this, &RouteController::sendWantedNow, Qt::QueuedConnection);
}

void RouteController::sendWantedNow()
{
    m_frameRequested = false;
    // Nothing is driven before the board's states are adopted; the ticks ask
    // for them.
    if (m_routes.isAdopting() || linkState() != relay::SerialChannel::State::Open)
        return;
    sendWhenFree();
}

void RouteController::sendWhenFree()
{
    // RS-485 is half-duplex: a frame sent while the board answers the one
    // before would garble both.
    if (m_channel->isReplyDue()) {
        m_frameWaiting = true;
        return;
    }
    sendFrame();
}

void RouteController::handleLineFree()
{
    if (!m_frameWaiting)
        return;
    m_frameWaiting = false;
    sendFrame();
}

void RouteController::sendFrame()
{
    m_frameWaiting = false;
    if (m_routes.isAdopting()) {
        m_channel->send(relay::Command::query(m_address));
        return;
    }
    quint16 outputs = 0; // route r is output r, at bit r-1
    for (int route = 1; route <= kRouteCount; ++route) {
        if (m_routes.state(route) == RouteState::Energised)
            outputs |= quint16(1u << (route - 1));
    }
    m_channel->send(relay::Command::setAll(m_address, outputs));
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
    if (!m_routes.setState(route, routeState(energised)))
        return;
    requestFrame();
    emit wantedChanged(route, energised, cause, detail);
}

void RouteController::setAllRoutes(bool energised, SwitchCause cause, const QString &detail)
{
    for (int route = 1; route <= kRouteCount; ++route)
        setRoute(route, energised, cause, detail);
}

} // namespace zerlin
