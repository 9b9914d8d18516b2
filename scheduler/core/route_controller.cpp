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
    , m_deadTimeTimer(new QTimer(this))
    , m_monotonic([] { return std::chrono::steady_clock::now(); })
{
    connect(m_channel, &relay::SerialChannel::replyReceived, this, &RouteController::handleReply);
    connect(m_channel, &relay::SerialChannel::lineFree, this, &RouteController::handleLineFree);
    connect(m_channel, &relay::SerialChannel::stateChanged, this,
            &RouteController::handleLinkState);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(kPollInterval);
    connect(m_pollTimer, &QTimer::timeout, this, &RouteController::pollTick);
    m_deadTimeTimer->setTimerType(Qt::PreciseTimer);
    m_deadTimeTimer->setSingleShot(true);
    connect(m_deadTimeTimer, &QTimer::timeout, this, &RouteController::recheckInterlocks);
}

void RouteController::setInterlockGroups(QList<InterlockGroup> groups)
{
    m_guard = InterlockGuard(std::move(groups));
}

void RouteController::setMonotonicClock(MonotonicClock clock)
{
    m_monotonic = std::move(clock);
}

bool RouteController::isPending(int route) const
{
    const quint16 bit = isRoute(route) ? quint16(1u << (route - 1)) : 0;
    return (m_guard.interlockedRoutes() & bit) && m_routes.state(route) == RouteState::Energised &&
           !(m_lastSent & bit);
}

bool RouteController::isHeldBack(int route) const
{
    return isPending(route) &&
           (m_guard.decide(wantedOutputs(), m_monotonic()).pending & (1u << (route - 1))) != 0;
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
        m_guard.forgetReports();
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
    if (isDriving())
        sendWhenFree();
}

bool RouteController::isDriving() const
{
    // Nothing is driven before the board's states are adopted; the ticks ask
    // for them.
    return !m_routes.isAdopting() && linkState() == relay::SerialChannel::State::Open;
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
    if (m_guard.isEmpty()) {
        m_lastSent = wantedOutputs();
        m_channel->send(relay::Command::setAll(m_address, m_lastSent));
        return;
    }
    const InterlockGuard::Time now = m_monotonic();
    const InterlockGuard::Decision decision = m_guard.decide(wantedOutputs(), now);
    m_guard.sent(decision.outputs, now);
    // isPending() reads the word on the wire; it is set before anyone hears
    // of the change.
    m_lastSent = decision.outputs;
    m_channel->send(relay::Command::setAll(m_address, m_lastSent));
    setPending(decision);
}

quint16 RouteController::wantedOutputs() const
{
    quint16 outputs = 0; // route r is output r, at bit r-1
    for (int route = 1; route <= kRouteCount; ++route) {
        if (m_routes.state(route) == RouteState::Energised)
            outputs |= quint16(1u << (route - 1));
    }
    return outputs;
}

void RouteController::recheckInterlocks()
{
    if (m_guard.isEmpty() || !isDriving())
        return;
    const InterlockGuard::Decision decision = m_guard.decide(wantedOutputs(), m_monotonic());
    // The changed word takes the path of every other change: out at once
    // when the line is free, else as soon as the board's answer is in.
    if (decision.outputs != m_lastSent)
        sendWhenFree();
    else
        setPending(decision);
}

void RouteController::setPending(const InterlockGuard::Decision &decision)
{
    if (decision.recheckAt) {
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(*decision.recheckAt - m_monotonic());
        m_deadTimeTimer->start(std::max(wait, std::chrono::milliseconds(0)));
    } else {
        m_deadTimeTimer->stop();
    }
    if (decision.pending == m_pending)
        return;
    m_pending = decision.pending;
    emit pendingChanged();
}

void RouteController::handleReply(const relay::StatusReply &reply)
{
    // Route r is output r of the board.
    if (!m_guard.isEmpty())
        m_guard.reported(reply.outputs, m_monotonic());
    bool changed = false;
    for (int route = 1; route <= kRouteCount; ++route) {
        const RouteState state = routeState(reply.output(route));
        changed = changed || m_reported[route - 1] != state;
        m_reported[route - 1] = state;
    }
    setBoardAnswering(true);
    if (changed)
        emit reportedChanged();
    if (!m_routes.isAdopting()) {
        recheckInterlocks();
        return;
    }
    m_routes.setAdopting(false);
    // What the board holds counts as on the wire already: a route of a group
    // found energised stays on, rather than going off for its group's dead
    // time as if it were being switched on (two of a group found energised
    // are still both released).
    if (!m_guard.isEmpty()) {
        m_guard.sent(reply.outputs, m_monotonic());
        m_lastSent = reply.outputs;
    }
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
    // Adoption takes the board as it is; two of a group energised there is
    // for the service to answer.
    if (energised && cause != SwitchCause::Adopt) {
        for (const InterlockGroup &group : m_guard.groups()) {
            if (!group.routes.contains(route))
                continue;
            for (const int other : group.routes) {
                if (other == route || m_routes.state(other) != RouteState::Energised ||
                    !m_routes.setState(other, RouteState::Released))
                    continue;
                requestFrame();
                emit wantedChanged(other, false, SwitchCause::Interlock,
                                   QStringLiteral("route %1 on").arg(route));
            }
        }
    }
    if (!m_routes.setState(route, routeState(energised)))
        return;
    requestFrame();
    emit wantedChanged(route, energised, cause, detail);
}

void RouteController::setAllRoutes(bool energised, SwitchCause cause, const QString &detail)
{
    const quint16 interlocked = m_guard.interlockedRoutes();
    for (int route = 1; route <= kRouteCount; ++route)
        setRoute(route, energised && !(interlocked & (1u << (route - 1))), cause, detail);
}

} // namespace zerlin
