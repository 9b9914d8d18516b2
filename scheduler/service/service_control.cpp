#include "service_control.h"

#include "route_controller.h"
#include "schedule_service.h"
#include "switch_history.h"
#include "switch_history_query.h"

#include <QTimer>

#include <memory>

namespace zerlin {

using namespace control;

ServiceControl::ServiceControl(ScheduleService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{}

int ServiceControl::resolve(const RouteRef &route, QString *error) const
{
    if (const int *number = std::get_if<int>(&route))
        return *number;
    const QString name = std::get<QString>(route);
    const int found = m_service->findRoute(name);
    if (found == 0)
        *error = QStringLiteral("no route is named '%1'").arg(name);
    return found;
}

RouteStatus ServiceControl::routeStatus(int route) const
{
    const RouteController &routes = m_service->routes();
    RouteStatus status;
    status.route = route;
    status.name = m_service->routeName(route);
    status.wanted = routes.wanted(route) == RouteState::Energised;
    if (routes.isBoardAnswering() && routes.reported(route) != RouteState::Unknown)
        status.reported = routes.reported(route) == RouteState::Energised;
    if (const auto next = m_service->nextSwitchOf(route))
        status.next = NextSwitch{next->at, next->energised, next->entryKey};
    return status;
}

void ServiceControl::status(const ControlPeer &, ControlReply reply)
{
    StatusAnswer answer;
    answer.device = m_service->config().device;
    answer.address = m_service->config().address;
    switch (m_service->linkState()) {
    case relay::SerialChannel::State::Open:
        answer.port = PortState::Open;
        break;
    case relay::SerialChannel::State::Lost:
        answer.port = PortState::Lost;
        break;
    case relay::SerialChannel::State::Closed:
        answer.port = PortState::Closed;
        break;
    }
    answer.boardAnswering = m_service->isBoardAnswering();
    answer.scheduleFile = m_service->scheduleFile();
    answer.scheduleEntries = m_service->entryCount();
    for (int route = 1; route <= kRouteCount; ++route)
        answer.routes.append(routeStatus(route));
    reply.answer(answer);
}

bool ServiceControl::refuseBeforeAdoption(const ControlReply &reply) const
{
    if (!m_service->routes().isAdopting())
        return false;
    reply.refuse(m_service->isPortOpen()
                     ? QStringLiteral("the board has not reported its states yet; nothing was "
                                      "switched (try again once it answers)")
                     : QStringLiteral("the board's port is not open; nothing was switched"));
    return true;
}

void ServiceControl::set(const SetRequest &request, const ControlPeer &peer, ControlReply reply)
{
    QList<int> routes;
    for (const RouteRef &ref : request.routes) {
        QString error;
        const int route = resolve(ref, &error);
        if (route == 0) {
            reply.refuse(error);
            return;
        }
        if (!routes.contains(route))
            routes.append(route);
    }
    if (refuseBeforeAdoption(reply))
        return;
    const QString who = peer.manualDetail();
    for (const int route : std::as_const(routes)) {
        switch (request.state) {
        case SwitchState::On:
            m_service->setRoute(route, true, who);
            break;
        case SwitchState::Off:
            m_service->setRoute(route, false, who);
            break;
        case SwitchState::Toggle:
            m_service->toggleRoute(route, who);
            break;
        }
    }
    answerWhenConfirmed(routes, request.wait, std::move(reply));
}

void ServiceControl::all(const AllRequest &request, const ControlPeer &peer, ControlReply reply)
{
    if (refuseBeforeAdoption(reply))
        return;
    m_service->setAllRoutes(request.on, peer.manualDetail());
    QList<int> routes;
    for (int route = 1; route <= kRouteCount; ++route)
        routes.append(route);
    answerWhenConfirmed(routes, true, std::move(reply));
}

void ServiceControl::answerWhenConfirmed(const QList<int> &routes, bool wait, ControlReply reply)
{
    QList<RouteState> asked;
    for (const int route : routes)
        asked.append(m_service->routes().wanted(route));
    const auto confirmed = [this, routes, asked] {
        const RouteController &controller = m_service->routes();
        if (!controller.isBoardAnswering())
            return false;
        for (qsizetype i = 0; i < routes.size(); ++i) {
            if (controller.wanted(routes[i]) != asked[i] ||
                controller.reported(routes[i]) != asked[i])
                return false;
        }
        return true;
    };
    const auto answer = [this, routes](ControlReply reply, bool isConfirmed) {
        SwitchAnswer result;
        for (const int route : routes)
            result.routes.append(routeStatus(route));
        result.confirmed = isConfirmed;
        reply.answer(result);
    };
    if (!wait) {
        answer(reply, confirmed());
        return;
    }
    // The board has not had a frame with the new states yet, even when it
    // reports them already (they may have been on before): wait for a reply
    // that comes after the next send. Replies come every poll tick.
    auto *timeout = new QTimer(this);
    timeout->setSingleShot(true);
    auto done = std::make_shared<bool>(false);
    auto finish = [timeout, done, answer, reply](bool isConfirmed) {
        if (*done)
            return;
        *done = true;
        answer(reply, isConfirmed);
        timeout->deleteLater();
    };
    connect(timeout, &QTimer::timeout, this, [finish] { finish(false); });
    connect(m_service, &ScheduleService::reportedChanged, timeout, [finish, confirmed] {
        if (confirmed())
            finish(true);
    });
    timeout->start(m_confirmTimeout);
    if (confirmed())
        finish(true);
}

void ServiceControl::pulse(const PulseRequest &request, const ControlPeer &peer, ControlReply reply)
{
    QString error;
    const int route = resolve(request.route, &error);
    if (route == 0) {
        reply.refuse(error);
        return;
    }
    if (refuseBeforeAdoption(reply))
        return;
    m_service->pulseRoute(route, request.seconds, peer.manualDetail());
    PulseAnswer answer;
    answer.route = routeStatus(route);
    answer.offAt = m_service->now().addSecs(request.seconds);
    reply.answer(answer);
}

void ServiceControl::next(const NextRequest &request, const ControlPeer &, ControlReply reply)
{
    QList<ScheduledSwitch> next;
    for (const ScheduleModel::Switch &item : m_service->nextSwitches(request.count))
        next.append(
            {item.at, item.route, m_service->routeName(item.route), item.energised, item.entryKey});
    reply.answer(next);
}

void ServiceControl::history(const HistoryRequest &request, const ControlPeer &, ControlReply reply)
{
    const QString path = m_service->config().historyPath;
    if (path.isEmpty()) {
        reply.refuse(QStringLiteral("the service keeps no history (history file: none)"));
        return;
    }
    if (!m_historyQuery)
        m_historyQuery = new SwitchHistoryQuery(path, this);
    HistoryQuery query;
    query.from = request.since;
    query.limit =
        request.last.value_or(request.since ? SwitchHistoryQuery::kMaxLines : kDefaultHistoryLast);
    m_historyQuery->query(query, [reply](const QList<SwitchRecord> &records) {
        QList<HistoryLine> lines;
        for (const SwitchRecord &record : records)
            lines.append({record.time, record.route, record.name, record.on,
                          reasonName(record.reason), record.detail});
        reply.answer(lines);
    });
}

void ServiceControl::reload(const ControlPeer &, ControlReply reply)
{
    const ScheduleService::ReloadResult result = m_service->reload();
    if (!result.reloaded) {
        reply.refuse(result.error);
        return;
    }
    reply.answer(ReloadAnswer{m_service->scheduleFile(), result.entriesAfter});
}

} // namespace zerlin
