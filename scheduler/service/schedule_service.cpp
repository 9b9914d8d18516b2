#include "schedule_service.h"

#include "note_file.h"
#include "route_controller.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"
#include "service_log.h"
#include "status_reply.h"
#include "switch_history_query.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QMetaMethod>

#include <algorithm>
#include <memory>

namespace zerlin {

namespace {

// The lines of the file that should have been entries and were not: an
// empty record only ends its route.
QStringList linesNotTakenIn(const ScheduleStore::LoadReport &report)
{
    QStringList lines;
    for (const ScheduleStore::NotTakenIn &line : report.notTakenIn) {
        if (line.reason == ScheduleStore::NotTakenInReason::EmptyRecord)
            continue;
        lines.append(QStringLiteral("line %1 (%2): %3")
                         .arg(line.line)
                         .arg(line.key,
                              QString::fromLatin1(
                                  QMetaEnum::fromType<ScheduleStore::NotTakenInReason>().valueToKey(
                                      int(line.reason)))));
    }
    return lines;
}

} // namespace

ScheduleService::ScheduleService(ServiceConfig config, relay::SerialPort *port, QObject *parent)
    : ServiceOperations(parent)
    , m_config(std::move(config))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_controller(new RouteController(port, this))
    , m_model(std::make_unique<ScheduleModel>(QList<ScheduleEntry>{}))
{
    if (!m_config.historyPath.isEmpty()) {
        m_history = std::make_unique<SwitchHistoryWriter>(m_config.historyPath,
                                                          [this] { return m_clock(); });
        m_historyQuery = new SwitchHistoryQuery(m_config.historyPath, this);
    }
    connect(m_controller, &RouteController::wantedChanged, this,
            &ScheduleService::handleWantedChanged);
    connect(m_controller, &RouteController::adopted, this, &ScheduleService::handleAdopted);
    connect(m_controller, &RouteController::reportedChanged, this,
            &ScheduleService::publishReported);
    connect(m_controller, &RouteController::boardAnsweringChanged, this,
            &ScheduleService::handleBoardAnswering);
    connect(m_controller, &RouteController::linkStateChanged, this,
            &ScheduleService::handleLinkState);
    connect(m_controller->channel(), &relay::SerialChannel::replyReceived, this,
            &ScheduleService::handleReply);
    // Unattended, a device that is missing or held by another program is
    // waited for.
    m_controller->channel()->setKeepTrying(true);
    connect(m_controller->channel(), &relay::SerialChannel::openFailed, this,
            &ScheduleService::handleOpenFailed);
    m_clockCheck.setInterval(kClockCheckInterval);
    connect(&m_clockCheck, &QTimer::timeout, this, &ScheduleService::checkClock);
}

ScheduleService::~ScheduleService() = default;

void ScheduleService::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_clockJumps = ClockJumpDetector({}, m_clock);
}

void ScheduleService::start()
{
    m_store = std::make_unique<ScheduleStore>(m_config.schedulePath);
    const ScheduleStore::LoadReport report = m_store->load();
    if (report.status == NoteFile::ReadStatus::Unreadable ||
        report.status == NoteFile::ReadStatus::TooLarge)
        qCWarning(lcService).noquote() << "schedule not read:" << m_store->noteFile().readError();
    else if (report.status == NoteFile::ReadStatus::Missing)
        qCInfo(lcService).noquote()
            << "schedule file" << m_config.schedulePath << "does not exist yet; no entries";
    const QStringList notTaken = linesNotTakenIn(report);
    if (!notTaken.isEmpty())
        qCWarning(lcService).noquote()
            << QStringLiteral("%1 lines of %2 were not taken in: %3")
                   .arg(notTaken.size())
                   .arg(m_config.schedulePath, notTaken.mid(0, 5).join(QStringLiteral("; ")));
    m_evaluator = std::make_unique<ScheduleEvaluator>(m_store.get(), m_controller);
    m_evaluator->setClock(m_clock);
    rebuildModel();

    qCInfo(lcService).noquote()
        << QStringLiteral("start: zerlind %1, device %2, address %3, schedule %4 (%5 entries), "
                          "restore %6, history %7")
               .arg(QCoreApplication::applicationVersion(), m_config.device)
               .arg(m_config.address)
               .arg(m_config.schedulePath)
               .arg(m_store->entries().size())
               .arg(m_config.restore == RestorePolicy::Schedule ? QStringLiteral("schedule")
                                                                : QStringLiteral("adopt"),
                    m_config.historyPath.isEmpty() ? QStringLiteral("none") : m_config.historyPath);
    // Automatic mode is always on; nothing fires until the board's states
    // are adopted.
    m_evaluator->setEnabled(true);
    m_clockJumps = ClockJumpDetector({}, m_clock);
    m_clockCheck.start();
    m_controller->open(m_config.device, quint8(m_config.address));
    emit statusChanged();
}

void ScheduleService::stop()
{
    m_clockCheck.stop();
    if (m_evaluator)
        m_evaluator->setEnabled(false);
    for (Pulse &pulse : m_pulses) {
        delete pulse.timer;
        pulse = {};
    }
    m_controller->close();
    qCInfo(lcService) << "stop: the relays keep their states";
}

void ScheduleService::handleOpenFailed(const QString &reason)
{
    // The channel says each reason once, and again only when it changes.
    qCWarning(lcService).noquote() << "port not open:" << reason << "- retrying every second";
    emit statusChanged();
}

bool ScheduleService::isPortOpen() const
{
    return m_controller->linkState() == relay::SerialChannel::State::Open;
}

int ScheduleService::entryCount() const
{
    return m_store ? int(m_store->entries().size()) : 0;
}

std::variant<int, Refusal> ScheduleService::findRoute(const QString &numberOrName) const
{
    if (const std::optional<int> number = routeNumber(numberOrName))
        return *number;
    // Digits only but not a route (a sign, a blank or a third digit is a
    // name, and is looked up as one).
    if (!numberOrName.isEmpty() &&
        std::all_of(numberOrName.cbegin(), numberOrName.cend(),
                    [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return Refusal{QStringLiteral("there is no route %1").arg(numberOrName)};
    for (int route = 1; route <= kRouteCount; ++route) {
        const QString name = m_config.routeName(route);
        if (!name.isEmpty() && name.compare(numberOrName, Qt::CaseInsensitive) == 0)
            return route;
    }
    return Refusal{QStringLiteral("no route is named '%1'").arg(numberOrName)};
}

RouteSnapshot ScheduleService::route(int route) const
{
    RouteSnapshot snapshot;
    if (!isRoute(route))
        return snapshot;
    snapshot.route = route;
    snapshot.name = m_config.routeName(route);
    snapshot.wanted = m_controller->wanted(route);
    // A silent board's last report may no longer hold.
    if (m_controller->isBoardAnswering())
        snapshot.reported = m_controller->reported(route);
    const Pulse &pulse = m_pulses[route];
    snapshot.pulsing = pulse.timer != nullptr;
    if (snapshot.pulsing)
        snapshot.pulseEndsAt = pulse.endsAt;
    snapshot.next = m_model->nextSwitchOf(route, m_clock());
    return snapshot;
}

ServiceSnapshot ScheduleService::snapshot() const
{
    ServiceSnapshot snapshot;
    snapshot.device = m_config.device;
    snapshot.address = m_config.address;
    snapshot.link = m_controller->linkState();
    snapshot.boardAnswering = m_controller->isBoardAnswering();
    snapshot.adopting = m_controller->isAdopting();
    snapshot.scheduleFile = m_config.schedulePath;
    snapshot.scheduleEntries = entryCount();
    for (int number = 1; number <= kRouteCount; ++number)
        snapshot.routes.append(route(number));
    return snapshot;
}

QList<ScheduleModel::Switch> ScheduleService::nextSwitches(int count) const
{
    return m_model->nextSwitches(m_clock(), count);
}

std::optional<Refusal> ScheduleService::refusalBeforeAdoption() const
{
    if (!m_controller->isAdopting())
        return std::nullopt;
    return Refusal{isPortOpen()
                       ? QStringLiteral("the board has not reported its states yet; "
                                        "nothing was switched (try again once it answers)")
                       : QStringLiteral("the board's port is not open; nothing was switched")};
}

SwitchResult ScheduleService::switchRoutes(const QList<int> &routes, SwitchAction action,
                                           const QString &who)
{
    QList<int> asked;
    for (const int route : routes) {
        if (!isRoute(route))
            return Refusal{QStringLiteral("there is no route %1").arg(route)};
        // A route named twice is switched once: a toggle would undo itself.
        if (!asked.contains(route))
            asked.append(route);
    }
    if (const std::optional<Refusal> refusal = refusalBeforeAdoption())
        return *refusal;
    SwitchOutcome outcome;
    for (const int route : std::as_const(asked)) {
        switch (action) {
        case SwitchAction::On:
            setRoute(route, true, who);
            break;
        case SwitchAction::Off:
            setRoute(route, false, who);
            break;
        case SwitchAction::Toggle:
            setRoute(route, m_controller->wanted(route) != RouteState::Energised, who);
            break;
        }
    }
    for (const int route : std::as_const(asked))
        outcome.routes.append(this->route(route));
    return outcome;
}

SwitchResult ScheduleService::switchAll(bool energised, const QString &who)
{
    QList<int> routes;
    for (int route = 1; route <= kRouteCount; ++route)
        routes.append(route);
    return switchRoutes(routes, energised ? SwitchAction::On : SwitchAction::Off, who);
}

PulseResult ScheduleService::pulse(int route, int seconds, const QString &who)
{
    if (!isRoute(route))
        return Refusal{QStringLiteral("there is no route %1").arg(route)};
    if (seconds <= 0)
        return Refusal{QStringLiteral("a pulse lasts at least one second")};
    if (const std::optional<Refusal> refusal = refusalBeforeAdoption())
        return *refusal;
    setRoute(route, true, who);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may end a one-second pulse 50 ms late.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::chrono::seconds(seconds));
    connect(timer, &QTimer::timeout, this, [this, route] { expirePulse(route); });
    const QDateTime offAt = m_clock().addSecs(seconds);
    m_pulses[route] = Pulse{timer, who, offAt};
    timer->start();
    return PulseOutcome{this->route(route), offAt};
}

void ScheduleService::setRoute(int route, bool energised, const QString &who)
{
    endPulse(route);
    m_controller->setRoute(route, energised, SwitchCause::Manual, who);
}

void ScheduleService::expirePulse(int route)
{
    if (!isRoute(route) || !m_pulses[route].timer)
        return;
    // The end of a pulse is the same person's switch as its start.
    const QString who = m_pulses[route].who;
    endPulse(route);
    m_controller->setRoute(route, false, SwitchCause::Manual, who);
}

void ScheduleService::endPulse(int route)
{
    if (QTimer *timer = m_pulses[route].timer) {
        m_pulses[route] = {};
        timer->stop();
        timer->deleteLater();
    }
}

bool ScheduleService::isConfirmed(const QList<int> &routes, const QList<RouteState> &asked) const
{
    if (!m_controller->isBoardAnswering())
        return false;
    for (qsizetype i = 0; i < routes.size(); ++i) {
        if (m_controller->wanted(routes[i]) != asked[i] ||
            m_controller->reported(routes[i]) != asked[i])
            return false;
    }
    return true;
}

void ScheduleService::whenConfirmed(const QList<int> &routes, std::chrono::milliseconds timeout,
                                    std::function<void(bool confirmed)> done)
{
    QList<RouteState> asked;
    for (const int route : routes)
        asked.append(m_controller->wanted(route));
    if (timeout <= std::chrono::milliseconds::zero()) {
        done(isConfirmed(routes, asked));
        return;
    }
    // Replies come every poll tick; each one that changes a reported state
    // may be the one that confirms.
    auto *wait = new QTimer(this);
    wait->setSingleShot(true);
    auto finished = std::make_shared<bool>(false);
    auto finish = [wait, finished, done = std::move(done)](bool confirmed) {
        if (*finished)
            return;
        *finished = true;
        wait->deleteLater();
        done(confirmed);
    };
    connect(wait, &QTimer::timeout, wait, [finish] { finish(false); });
    connect(m_controller, &RouteController::reportedChanged, wait, [this, finish, routes, asked] {
        if (isConfirmed(routes, asked))
            finish(true);
    });
    wait->start(timeout);
    if (isConfirmed(routes, asked))
        finish(true);
}

void ScheduleService::queryHistory(const HistoryQuery &query,
                                   std::function<void(const HistoryResult &)> done)
{
    if (m_config.historyPath.isEmpty()) {
        done(Refusal{QStringLiteral("the service keeps no history (history file: none)")});
        return;
    }
    // Read on a worker and bounded: a full history parsed here would hold up
    // the poll ticks, and many clients asking at once would hold them up for
    // good.
    m_historyQuery->query(
        query, [done = std::move(done)](const QList<SwitchRecord> &records) { done(records); });
}

ReloadResult ScheduleService::reload()
{
    const int entriesBefore = entryCount();
    QString error; // why the file was not taken, naming it
    auto fresh = std::make_unique<ScheduleStore>(m_config.schedulePath);
    const ScheduleStore::LoadReport report = fresh->load();
    const QStringList notTaken = linesNotTakenIn(report);
    if (report.status != NoteFile::ReadStatus::Read) {
        error = report.status == NoteFile::ReadStatus::Missing
                    ? QStringLiteral("%1: no such file").arg(m_config.schedulePath)
                    : fresh->noteFile().readError();
    } else if (!notTaken.isEmpty()) {
        error = QStringLiteral("%1: %2 lines cannot be taken in: %3")
                    .arg(m_config.schedulePath)
                    .arg(notTaken.size())
                    .arg(notTaken.mid(0, 5).join(QStringLiteral("; ")));
    }
    if (!error.isEmpty()) {
        qCWarning(lcService).noquote() << "reload refused, the schedule in force stays:" << error;
        return Refusal{error};
    }
    // The evaluator is bound to its store; both are replaced together. The
    // new one starts at the current second, which the old one has done.
    m_evaluator.reset();
    m_store = std::move(fresh);
    m_evaluator = std::make_unique<ScheduleEvaluator>(m_store.get(), m_controller);
    m_evaluator->setClock(m_clock);
    m_evaluator->setEnabled(true);
    rebuildModel();
    const ReloadOutcome outcome{m_config.schedulePath, entriesBefore, entryCount()};
    qCInfo(lcService).noquote() << QStringLiteral("reload: %1 entries before, %2 after")
                                       .arg(outcome.entriesBefore)
                                       .arg(outcome.entriesAfter);
    emit statusChanged();
    return outcome;
}

void ScheduleService::rebuildModel()
{
    m_model =
        std::make_unique<ScheduleModel>(m_store ? m_store->entries() : QList<ScheduleEntry>{});
    announceNext();
}

void ScheduleService::announceNext()
{
    // Looking ahead costs a walk over the schedule; nobody may be listening.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&ServiceOperations::nextChanged);
    if (isSignalConnected(signal))
        emit nextChanged(m_model->nextSwitchOfEachRoute(m_clock()));
}

void ScheduleService::checkClock()
{
    const std::optional<ClockJumpDetector::Jump> jump = m_clockJumps.check();
    if (!jump)
        return;
    qCInfo(lcService).noquote() << QStringLiteral("clock jump: from %1 to %2 (%3 s)")
                                       .arg(jump->from.toString(Qt::ISODate),
                                            jump->to.toString(Qt::ISODate))
                                       .arg(double(jump->by.count()) / 1000.0, 0, 'f', 1);
    if (m_config.restore == RestorePolicy::Schedule && !m_controller->isAdopting())
        restoreScheduleState(QStringLiteral("clock jump"));
    announceNext();
}

void ScheduleService::handleAdopted()
{
    qCInfo(lcService) << "adopted the board's states";
    if (m_config.restore == RestorePolicy::Schedule)
        restoreScheduleState(QStringLiteral("start"));
    emit statusChanged();
}

void ScheduleService::restoreScheduleState(const QString &why)
{
    const ScheduleModel::RouteStates states = m_model->stateAt(m_clock());
    for (int route = 1; route <= kRouteCount; ++route) {
        if (const auto &setting = states[route])
            m_controller->setRoute(route, setting->energised, SwitchCause::Restore,
                                   setting->entry.fileKey());
    }
    qCInfo(lcService).noquote() << "routes put into the schedule's state:" << why;
}

void ScheduleService::handleWantedChanged(int route, bool energised, SwitchCause cause,
                                          const QString &detail)
{
    // A pulse ends its timer before it switches off, and starts it after it
    // switched on; any change seen here while it runs is somebody else's.
    endPulse(route);
    m_correctedNoted[route] = false;
    m_repliesToSkip[route] = 1;
    recordSwitch(route, energised, cause, detail);
    announceNext();
}

void ScheduleService::recordSwitch(int route, bool energised, SwitchCause cause,
                                   const QString &detail)
{
    SwitchRecord record;
    record.time = m_clock();
    record.route = route;
    record.name = m_config.routeName(route);
    record.on = energised;
    record.reason = cause;
    record.detail = detail;
    const QString name =
        record.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(record.name);
    qCInfo(lcService).noquote() << QStringLiteral("route %1%2 %3: %4%5")
                                       .arg(route)
                                       .arg(name, stateWord(energised), causeName(cause),
                                            detail.isEmpty() ? QString()
                                                             : QStringLiteral(" ") + detail);
    if (m_history && !m_history->append(record) && m_history->lastErrorIsNew())
        qCWarning(lcService).noquote() << "history not written:" << m_history->lastError();
    m_lastSwitch = record;
    emit switched(record);
    emit statusChanged();
}

void ScheduleService::handleReply(const relay::StatusReply &reply)
{
    // Someone switched a relay at the board: it reports another state than
    // the one it was told while the link is healthy. Said once per change.
    if (m_controller->isAdopting() || !isPortOpen())
        return;
    for (int route = 1; route <= kRouteCount; ++route) {
        const bool justSwitched = m_repliesToSkip[route] > 0;
        if (justSwitched)
            --m_repliesToSkip[route];
        const RouteState wanted = m_controller->wanted(route);
        if (wanted == RouteState::Unknown)
            continue;
        const bool wantedOn = wanted == RouteState::Energised;
        if (reply.output(route) == wantedOn) {
            m_correctedNoted[route] = false;
            continue;
        }
        if (m_correctedNoted[route] || justSwitched)
            continue;
        m_correctedNoted[route] = true;
        recordSwitch(route, wantedOn, SwitchCause::Corrected,
                     QStringLiteral("board reported %1").arg(stateWord(!wantedOn)));
    }
}

void ScheduleService::handleLinkState(relay::SerialChannel::State state)
{
    switch (state) {
    case relay::SerialChannel::State::Lost:
        qCWarning(lcService).noquote()
            << "port lost:" << m_controller->lastError() << "- reopening every second";
        break;
    case relay::SerialChannel::State::Open:
        if (m_wasOpened)
            qCInfo(lcService).noquote() << "port back:" << m_config.device;
        else
            qCInfo(lcService).noquote() << "port open:" << m_config.device;
        m_wasOpened = true;
        break;
    case relay::SerialChannel::State::Closed:
        break;
    }
    emit linkChanged(state);
    emit statusChanged();
}

void ScheduleService::handleBoardAnswering(bool answering)
{
    if (answering)
        qCInfo(lcService) << "board answering";
    else
        qCWarning(lcService) << "board silent";
    emit boardAnsweringChanged(answering);
    publishReported();
    emit statusChanged();
}

void ScheduleService::publishReported()
{
    for (int route = 1; route <= kRouteCount; ++route) {
        const RouteState reported =
            m_controller->isBoardAnswering() ? m_controller->reported(route) : RouteState::Unknown;
        if (reported == m_publishedReported[route])
            continue;
        m_publishedReported[route] = reported;
        emit reportedChanged(route, reported);
    }
}

QString ScheduleService::statusSummary() const
{
    QString port;
    switch (m_controller->linkState()) {
    case relay::SerialChannel::State::Open:
        port = QStringLiteral("port open");
        break;
    case relay::SerialChannel::State::Lost:
        port = QStringLiteral("port lost");
        break;
    case relay::SerialChannel::State::Closed:
        port = QStringLiteral("port closed");
        break;
    }
    QString text = QStringLiteral("%1 %2, board %3, %4 entries")
                       .arg(port, m_config.device,
                            m_controller->isBoardAnswering() ? QStringLiteral("answering")
                                                             : QStringLiteral("silent"))
                       .arg(entryCount());
    if (m_lastSwitch)
        text += QStringLiteral(", last switch %1 route %2 %3 (%4)")
                    .arg(m_lastSwitch->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                    .arg(m_lastSwitch->route)
                    .arg(stateWord(m_lastSwitch->on), causeName(m_lastSwitch->reason));
    return text;
}

} // namespace zerlin
