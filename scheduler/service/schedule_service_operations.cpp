/*
 * Serves the ServiceOperations interface from a ScheduleService, passing calls through and
 * re-emitting the service's signals. The service reports only that something changed, so the
 * reported states and the link state are cached here and a signal goes out per actual change.
 * Switch and pulse calls are refused while the controller is still adopting the board's states.
 * Route numbers are checked before anything is switched. whenConfirmed and queryHistory answer
 * through callbacks: the first waits on reportedChanged or a timeout, the second calls back before
 * it returns.
 */
#include "schedule_service_operations.h"

#include "route_controller.h"
#include "schedule_service.h"

#include <QTimer>

namespace zerlin {

ScheduleServiceOperations::ScheduleServiceOperations(ScheduleService *service, QObject *parent)
    : ServiceOperations(parent)
    , m_service(service)
{
    // Forwarded signal to signal, with the record unchanged.
    connect(service, &ScheduleService::switched, this, &ServiceOperations::switched);
    connect(service, &ScheduleService::reportedChanged, this,
            &ScheduleServiceOperations::emitReportedChanges);
    connect(service, &ScheduleService::boardAnsweringChanged, this, [this](bool answering) {
        // The board answering or not changes what route() reports, so the per-route states are
        // compared again first.
        emitReportedChanges();
        emit boardAnsweringChanged(answering);
    });
    connect(service, &ScheduleService::statusChanged, this,
            &ScheduleServiceOperations::emitLinkChange);
    connect(service, &ScheduleService::nextChanged, this, [this] {
        // Indexed by route number 1 to kRouteCount; slot 0 is left as it is.
        ScheduleModel::RouteSwitches next;
        for (int route = 1; route <= kRouteCount; ++route)
            next[size_t(route)] = m_service->nextSwitchOf(route);
        emit nextChanged(next);
    });
}

void ScheduleServiceOperations::emitReportedChanges()
{
    for (int route = 1; route <= kRouteCount; ++route) {
        // While the board is not answering, route() leaves reported at its default, so a board
        // going silent shows up as a change too.
        const RouteState reported = this->route(route).reported;
        if (reported != m_reported[size_t(route)]) {
            m_reported[size_t(route)] = reported;
            emit reportedChanged(route, reported);
        }
    }
}

void ScheduleServiceOperations::emitLinkChange()
{
    const relay::SerialChannel::State link = m_service->linkState();
    if (link != m_link) {
        m_link = link;
        emit linkChanged(link);
    }
}

std::variant<int, Refusal> ScheduleServiceOperations::findRoute(const QString &numberOrName) const
{
    // The service returns 0 for a match that fails, whether the text was a number or a name.
    if (const int route = m_service->findRoute(numberOrName))
        return route;
    return Refusal{QStringLiteral("no route is named '%1'").arg(numberOrName)};
}

ServiceSnapshot ScheduleServiceOperations::snapshot() const
{
    ServiceSnapshot snapshot;
    snapshot.device = m_service->config().device;
    snapshot.address = m_service->config().address;
    snapshot.link = m_service->linkState();
    snapshot.boardAnswering = m_service->isBoardAnswering();
    snapshot.adopting = m_service->routes().isAdopting();
    snapshot.scheduleFile = m_service->scheduleFile();
    snapshot.scheduleEntries = m_service->entryCount();
    for (int route = 1; route <= kRouteCount; ++route)
        snapshot.routes.append(this->route(route));
    return snapshot;
}

RouteSnapshot ScheduleServiceOperations::route(int route) const
{
    const RouteController &routes = m_service->routes();
    RouteSnapshot snapshot;
    snapshot.route = route;
    snapshot.name = m_service->routeName(route);
    snapshot.wanted = routes.wanted(route);
    if (routes.isBoardAnswering())
        snapshot.reported = routes.reported(route);
    snapshot.pulsing = m_service->isPulsing(route);
    snapshot.next = m_service->nextSwitchOf(route);
    return snapshot;
}

QList<ScheduleModel::Switch> ScheduleServiceOperations::nextSwitches(int count) const
{
    return m_service->nextSwitches(count);
}

std::optional<Refusal> ScheduleServiceOperations::refuseBeforeAdoption() const
{
    if (!m_service->routes().isAdopting())
        return std::nullopt;
    // The message says why adoption is still going on: the board not reporting yet, or its port
    // not open.
    return Refusal{m_service->isPortOpen()
                       ? QStringLiteral("the board has not reported its states yet; nothing was "
                                        "switched")
                       : QStringLiteral("the board's port is not open; nothing was switched")};
}

SwitchResult ScheduleServiceOperations::switchRoutes(const QList<int> &routes, SwitchAction action,
                                                     const QString &who)
{
    if (const auto refusal = refuseBeforeAdoption())
        return *refusal;
    SwitchOutcome outcome;
    // Every number is checked before any switch, so one bad route leaves all routes untouched.
    for (const int number : routes) {
        if (!isRoute(number))
            return Refusal{
                QStringLiteral("no route %1; routes are 1 to %2").arg(number).arg(kRouteCount)};
    }
    for (const int number : routes) {
        if (action == SwitchAction::Toggle)
            m_service->toggleRoute(number, who);
        else
            m_service->setRoute(number, action == SwitchAction::On, who);
        // Each snapshot is taken straight after its own switch.
        outcome.routes.append(route(number));
    }
    return outcome;
}

SwitchResult ScheduleServiceOperations::switchAll(bool energised, const QString &who)
{
    if (const auto refusal = refuseBeforeAdoption())
        return *refusal;
    m_service->setAllRoutes(energised, who);
    return SwitchOutcome{snapshot().routes};
}

PulseResult ScheduleServiceOperations::pulse(int route, int seconds, const QString &who)
{
    if (const auto refusal = refuseBeforeAdoption())
        return *refusal;
    if (!isRoute(route) || seconds <= 0)
        return Refusal{QStringLiteral("a pulse needs a route and a number of seconds")};
    m_service->pulseRoute(route, seconds, who);
    // The end time is the service's now plus the length: 30 seconds at 12:00:00 ends at 12:00:30.
    return PulseOutcome{this->route(route), m_service->now().addSecs(seconds)};
}

void ScheduleServiceOperations::whenConfirmed(const QList<int> &routes,
                                              std::chrono::milliseconds timeout,
                                              std::function<void(bool confirmed)> done)
{
    // A route counts as confirmed only when its reported state is known and equals the wanted one.
    // An empty list confirms at once.
    auto confirmed = [this, routes] {
        for (const int number : routes) {
            const RouteSnapshot now = route(number);
            if (now.reported == RouteState::Unknown || now.reported != now.wanted)
                return false;
        }
        return true;
    };
    if (confirmed()) {
        done(true);
        return;
    }
    // The timer is parented to this object. The reportedChanged connection uses the timer as its
    // context, so that connection ends when deleteLater removes the timer.
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    auto finish = [deadline, done](bool result) {
        deadline->disconnect();
        deadline->deleteLater();
        done(result);
    };
    connect(deadline, &QTimer::timeout, this, [finish] { finish(false); });
    connect(this, &ServiceOperations::reportedChanged, deadline, [confirmed, finish] {
        if (confirmed())
            finish(true);
    });
    deadline->start(timeout);
}

void ScheduleServiceOperations::queryHistory(const HistoryQuery &query,
                                             std::function<void(const HistoryResult &)> done)
{
    const QString path = m_service->config().historyPath;
    if (path.isEmpty()) {
        done(Refusal{QStringLiteral("the service keeps no history (history file: none)")});
        return;
    }
    const SwitchHistoryReader reader(path);
    // A from time narrows the read itself. Route, reason and an exclusive to time are then
    // filtered out in memory.
    QList<SwitchRecord> records = query.from ? reader.since(*query.from) : reader.all();
    records.removeIf([&](const SwitchRecord &record) {
        return (query.route && record.route != *query.route) ||
               (query.reason && record.reason != *query.reason) ||
               (query.to && record.time >= *query.to);
    });
    if (records.size() > query.limit)
        records = records.mid(records.size() - query.limit);
    done(records);
}

ReloadResult ScheduleServiceOperations::reload()
{
    const ScheduleService::ReloadResult result = m_service->reload();
    // The service's error text becomes the refusal. A success reports the entry counts before and
    // after.
    if (!result.reloaded)
        return Refusal{result.error};
    return ReloadOutcome{m_service->scheduleFile(), result.entriesBefore, result.entriesAfter};
}

ScheduleEntries ScheduleServiceOperations::scheduleEntries() const
{
    return m_service->scheduleEntries();
}

EditResult ScheduleServiceOperations::addEntry(const ScheduleEntry &entry, const QString &version)
{
    // The version string goes to the service unchanged; the other edit calls forward the same way.
    return m_service->addEntry(entry, version);
}

EditResult ScheduleServiceOperations::replaceEntry(const QString &key, const ScheduleEntry &entry,
                                                   const QString &version)
{
    return m_service->replaceEntry(key, entry, version);
}

EditResult ScheduleServiceOperations::removeEntry(const QString &key, const QString &version)
{
    return m_service->removeEntry(key, version);
}

DayPlan ScheduleServiceOperations::dayPlan(const QDate &date) const
{
    return m_service->dayPlan(date);
}

} // namespace zerlin
