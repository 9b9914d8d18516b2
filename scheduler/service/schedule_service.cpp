#include "schedule_service.h"

#include "note_file.h"
#include "route_controller.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"
#include "service_log.h"
#include "status_reply.h"

#include <QCoreApplication>
#include <QMetaEnum>

#include <algorithm>

namespace zerlin {

namespace {

SwitchReason reasonFor(SwitchCause cause)
{
    switch (cause) {
    case SwitchCause::Adopt:
        return SwitchReason::Adopt;
    case SwitchCause::Schedule:
        return SwitchReason::Schedule;
    case SwitchCause::Restore:
        return SwitchReason::Restore;
    case SwitchCause::Interlock:
        return SwitchReason::Interlock;
    case SwitchCause::MaxOn:
        return SwitchReason::MaxOn;
    case SwitchCause::Manual:
        break;
    }
    return SwitchReason::Manual;
}

QString stateWord(bool energised)
{
    return energised ? QStringLiteral("on") : QStringLiteral("off");
}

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
    : QObject(parent)
    , m_config(std::move(config))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_controller(new RouteController(port, this))
    , m_model(std::make_unique<ScheduleModel>(QList<ScheduleEntry>{}))
    , m_maxOn(m_config.safety.maxOn)
{
    m_controller->setInterlockGroups(m_config.safety.groups);
    if (!m_config.historyPath.isEmpty())
        m_history = std::make_unique<SwitchHistoryWriter>(m_config.historyPath,
                                                          [this] { return m_clock(); });
    connect(m_controller, &RouteController::wantedChanged, this,
            &ScheduleService::handleWantedChanged);
    connect(m_controller, &RouteController::adopted, this, &ScheduleService::handleAdopted);
    connect(m_controller, &RouteController::reportedChanged, this,
            &ScheduleService::reportedChanged);
    connect(m_controller, &RouteController::boardAnsweringChanged, this,
            &ScheduleService::handleBoardAnswering);
    connect(m_controller, &RouteController::linkStateChanged, this,
            &ScheduleService::handleLinkState);
    connect(m_controller->channel(), &relay::SerialChannel::replyReceived, this,
            &ScheduleService::handleReply);

    m_openRetry.setInterval(kOpenRetryInterval);
    connect(&m_openRetry, &QTimer::timeout, this, &ScheduleService::retryOpen);
    m_clockCheck.setInterval(kClockCheckInterval);
    connect(&m_clockCheck, &QTimer::timeout, this, &ScheduleService::checkClock);
    m_maxOnCheck.setInterval(kMaxOnCheckInterval);
    connect(&m_maxOnCheck, &QTimer::timeout, this, &ScheduleService::checkMaxOn);
    connect(m_controller, &RouteController::pendingChanged, this, &ScheduleService::statusChanged);
}

ScheduleService::~ScheduleService() = default;

void ScheduleService::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_clockJumps = ClockJumpDetector({}, m_clock);
}

void ScheduleService::setMonotonicClock(
    std::function<std::chrono::steady_clock::time_point()> clock)
{
    m_controller->setMonotonicClock(std::move(clock));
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
    for (const InterlockGroup &group : std::as_const(m_config.safety.groups)) {
        QStringList routes;
        for (const int route : group.routes)
            routes.append(QString::number(route));
        qCInfo(lcService).noquote() << QStringLiteral("interlock %1: routes %2, dead time %3 ms")
                                           .arg(group.name, routes.join(QStringLiteral(", ")))
                                           .arg(group.deadTime.count());
    }
    readOnTimesFromHistory();
    // Automatic mode is always on; nothing fires until the board's states
    // are adopted.
    m_evaluator->setEnabled(true);
    m_clockJumps = ClockJumpDetector({}, m_clock);
    m_clockCheck.start();
    m_maxOnCheck.start();
    tryOpen();
}

void ScheduleService::stop()
{
    m_openRetry.stop();
    m_clockCheck.stop();
    m_maxOnCheck.stop();
    if (m_evaluator)
        m_evaluator->setEnabled(false);
    for (QTimer *&pulse : m_pulses) {
        delete pulse;
        pulse = nullptr;
    }
    m_controller->close();
    qCInfo(lcService) << "stop: the relays keep their states";
}

void ScheduleService::tryOpen()
{
    const bool opened = m_controller->open(m_config.device, quint8(m_config.address));
    if (opened) {
        m_openRetry.stop();
        qCInfo(lcService).noquote() << "port open:" << m_config.device;
        m_openError.clear();
        m_wasOpened = true;
        emit statusChanged();
        return;
    }
    const QString error = m_controller->lastError();
    // Said once, and again only when the reason changes.
    if (error != m_openError)
        qCWarning(lcService).noquote() << "port not open:" << error << "- retrying every second";
    m_openError = error;
    m_openRetry.start();
    emit statusChanged();
}

void ScheduleService::retryOpen()
{
    if (!m_controller->isOpen())
        tryOpen();
    else
        m_openRetry.stop();
}

bool ScheduleService::isPortOpen() const
{
    return m_controller->linkState() == relay::SerialChannel::State::Open;
}

relay::SerialChannel::State ScheduleService::linkState() const
{
    return m_controller->linkState();
}

bool ScheduleService::isBoardAnswering() const
{
    return m_controller->isBoardAnswering();
}

QString ScheduleService::scheduleFile() const
{
    return m_config.schedulePath;
}

int ScheduleService::entryCount() const
{
    return m_store ? int(m_store->entries().size()) : 0;
}

int ScheduleService::findRoute(const QString &numberOrName) const
{
    bool isNumber = false;
    const int number = numberOrName.toInt(&isNumber);
    if (isNumber)
        return isRoute(number) ? number : 0;
    for (int route = 1; route <= kRouteCount; ++route) {
        const QString name = m_config.routeNames[route - 1];
        if (!name.isEmpty() && name.compare(numberOrName, Qt::CaseInsensitive) == 0)
            return route;
    }
    return 0;
}

void ScheduleService::setRoute(int route, bool energised, const QString &who)
{
    if (!isRoute(route))
        return;
    endPulse(route);
    m_controller->setRoute(route, energised, SwitchCause::Manual, who);
}

void ScheduleService::toggleRoute(int route, const QString &who)
{
    if (!isRoute(route))
        return;
    setRoute(route, m_controller->wanted(route) != RouteState::Energised, who);
}

QString ScheduleService::setAllRoutes(bool energised, const QString &who)
{
    QStringList kept;
    for (const InterlockGroup &group : std::as_const(m_config.safety.groups)) {
        QStringList routes;
        for (const int route : group.routes)
            routes.append(QString::number(route));
        kept.append(QStringLiteral("%1 (%2)").arg(group.name, routes.join(QStringLiteral(", "))));
    }
    for (int route = 1; route <= kRouteCount; ++route)
        setRoute(route, energised && !m_config.safety.groupOf(route), who);
    if (!energised || kept.isEmpty())
        return {};
    const QString note =
        QStringLiteral("interlocked routes stay off: %1").arg(kept.join(QStringLiteral(", ")));
    qCInfo(lcService).noquote() << "all on:" << note;
    return note;
}

QString ScheduleService::interlockConflict(const QList<int> &routes) const
{
    for (qsizetype i = 0; i < routes.size(); ++i) {
        const InterlockGroup *group = m_config.safety.groupOf(routes[i]);
        for (qsizetype j = i + 1; group && j < routes.size(); ++j) {
            if (routes[j] != routes[i] && group->routes.contains(routes[j]))
                return QStringLiteral("routes %1 and %2 are in interlock group %3: only one of "
                                      "them may be on")
                    .arg(std::min(routes[i], routes[j]))
                    .arg(std::max(routes[i], routes[j]))
                    .arg(group->name);
        }
    }
    return {};
}

bool ScheduleService::isPending(int route) const
{
    return m_controller->isPending(route);
}

void ScheduleService::pulseRoute(int route, int seconds, const QString &who)
{
    if (!isRoute(route) || seconds <= 0)
        return;
    setRoute(route, true, who);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(std::chrono::seconds(seconds));
    timer->setProperty("who", who);
    connect(timer, &QTimer::timeout, this, [this, route] { expirePulse(route); });
    m_pulses[route] = timer;
    timer->start();
}

bool ScheduleService::isPulsing(int route) const
{
    return isRoute(route) && m_pulses[route] != nullptr;
}

void ScheduleService::expirePulse(int route)
{
    QTimer *timer = isRoute(route) ? m_pulses[route] : nullptr;
    if (!timer)
        return;
    const QString who = timer->property("who").toString();
    endPulse(route);
    m_controller->setRoute(route, false, SwitchCause::Manual, who);
}

void ScheduleService::endPulse(int route)
{
    if (QTimer *timer = m_pulses[route]) {
        m_pulses[route] = nullptr;
        timer->stop();
        timer->deleteLater();
    }
}

ScheduleService::ReloadResult ScheduleService::reload()
{
    ReloadResult result;
    result.entriesBefore = entryCount();
    auto fresh = std::make_unique<ScheduleStore>(m_config.schedulePath);
    const ScheduleStore::LoadReport report = fresh->load();
    const QStringList notTaken = linesNotTakenIn(report);
    if (report.status != NoteFile::ReadStatus::Read) {
        result.error = report.status == NoteFile::ReadStatus::Missing
                           ? QStringLiteral("%1: no such file").arg(m_config.schedulePath)
                           : fresh->noteFile().readError();
    } else if (!notTaken.isEmpty()) {
        result.error = QStringLiteral("%1: %2 lines cannot be taken in: %3")
                           .arg(m_config.schedulePath)
                           .arg(notTaken.size())
                           .arg(notTaken.mid(0, 5).join(QStringLiteral("; ")));
    }
    if (!result.error.isEmpty()) {
        result.entriesAfter = result.entriesBefore;
        qCWarning(lcService).noquote()
            << "reload refused, the schedule in force stays:" << result.error;
        return result;
    }
    // The evaluator is bound to its store; both are replaced together. The
    // new one starts at the current second, which the old one has done.
    m_evaluator.reset();
    m_store = std::move(fresh);
    m_evaluator = std::make_unique<ScheduleEvaluator>(m_store.get(), m_controller);
    m_evaluator->setClock(m_clock);
    m_evaluator->setEnabled(true);
    rebuildModel();
    result.reloaded = true;
    result.entriesAfter = entryCount();
    qCInfo(lcService).noquote() << QStringLiteral("reload: %1 entries before, %2 after")
                                       .arg(result.entriesBefore)
                                       .arg(result.entriesAfter);
    emit statusChanged();
    return result;
}

void ScheduleService::rebuildModel()
{
    m_model =
        std::make_unique<ScheduleModel>(m_store ? m_store->entries() : QList<ScheduleEntry>{});
    emit nextChanged();
}

std::optional<ScheduleModel::Switch> ScheduleService::nextSwitchOf(int route) const
{
    return m_model->nextSwitchOf(route, m_clock());
}

QList<ScheduleModel::Switch> ScheduleService::nextSwitches(int count) const
{
    return m_model->nextSwitches(m_clock(), count);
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
    emit nextChanged();
}

void ScheduleService::handleAdopted()
{
    qCInfo(lcService) << "adopted the board's states";
    applyStartStates();
    m_started = true;
    m_onSinceAtStart = {};
    emit statusChanged();
}

// Each route as its start state says, [schedule] restore for those without
// one. Routes switched on here go on in route order, so of an interlock
// group the last one asked on wins.
void ScheduleService::applyStartStates()
{
    const ScheduleModel::RouteStates states = m_model->stateAt(m_clock());
    const StartState fallback =
        m_config.restore == RestorePolicy::Schedule ? StartState::Schedule : StartState::Adopt;
    bool restored = false;
    for (int route = 1; route <= kRouteCount; ++route) {
        switch (m_config.safety.start[size_t(route - 1)].value_or(fallback)) {
        case StartState::Schedule:
            if (const auto &setting = states[route])
                m_controller->setRoute(route, setting->energised, SwitchCause::Restore,
                                       setting->entry.fileKey());
            restored = true;
            break;
        case StartState::Adopt:
            break;
        case StartState::Off:
        case StartState::On: {
            const bool on = m_config.safety.start[size_t(route - 1)] == StartState::On;
            m_controller->setRoute(route, on, SwitchCause::Restore,
                                   on ? QStringLiteral("start on") : QStringLiteral("start off"));
            break;
        }
        }
    }
    if (restored)
        qCInfo(lcService).noquote() << "routes put into the schedule's state: start";
}

void ScheduleService::readOnTimesFromHistory()
{
    m_onSinceAtStart = {};
    if (m_config.historyPath.isEmpty() || !m_maxOn.hasLimits())
        return;
    std::array<std::optional<SwitchRecord>, kRouteCount + 1> last;
    for (const SwitchRecord &record : SwitchHistoryReader(m_config.historyPath).all()) {
        if (isRoute(record.route))
            last[size_t(record.route)] = record;
    }
    for (int route = 1; route <= kRouteCount; ++route) {
        const std::optional<SwitchRecord> &record = last[size_t(route)];
        if (record && record->on && m_maxOn.limit(route))
            m_onSinceAtStart[size_t(route)] = record->time;
    }
}

void ScheduleService::tickSchedule()
{
    if (m_evaluator)
        m_evaluator->tick();
}

void ScheduleService::checkMaxOn()
{
    if (m_controller->isAdopting())
        return;
    for (const int route : m_maxOn.overdue(m_clock())) {
        const QString limit = formatDuration(*m_maxOn.limit(route));
        qCWarning(lcService).noquote()
            << QStringLiteral("route %1 on for longer than its longest on-time (%2): switched off")
                   .arg(route)
                   .arg(limit);
        m_maxOn.switchedOff(route);
        m_controller->setRoute(route, false, SwitchCause::MaxOn, limit);
    }
}

// Two routes of a group energised at the board (a hand at the board, a
// board that ignored a frame, or so adopted at the start): both are
// released, once per occurrence.
void ScheduleService::checkDoubleEnergised(const relay::StatusReply &reply)
{
    for (const InterlockGroup &group : std::as_const(m_config.safety.groups)) {
        QList<int> on;
        for (const int route : group.routes) {
            if (reply.output(route))
                on.append(route);
        }
        if (on.size() < 2) {
            m_doubleNoted.remove(group.name);
            continue;
        }
        if (m_doubleNoted.contains(group.name))
            continue;
        m_doubleNoted.insert(group.name);
        QStringList numbers;
        for (const int route : std::as_const(on))
            numbers.append(QString::number(route));
        const QString detail =
            QStringLiteral("board reported %1 on").arg(numbers.join(QStringLiteral(" and ")));
        qCCritical(lcService).noquote()
            << QStringLiteral("interlock %1: the board reports routes %2 energised together; "
                              "releasing them")
                   .arg(group.name, numbers.join(QStringLiteral(", ")));
        for (const int route : std::as_const(on)) {
            if (m_controller->wanted(route) == RouteState::Energised)
                m_controller->setRoute(route, false, SwitchCause::Interlock, detail);
            else
                recordSwitch(route, false, SwitchReason::Interlock, detail);
        }
    }
}

// Two entries of one group due in one second: the later in schedule order
// has released the earlier one; said once.
void ScheduleService::noteScheduleConflict(int route)
{
    const QDateTime second = m_clock().addMSecs(-m_clock().time().msec());
    const InterlockGroup *group = m_config.safety.groupOf(route);
    m_scheduledOnAt[size_t(route)] = second;
    if (!group)
        return;
    for (const int other : group->routes) {
        if (other == route || m_scheduledOnAt[size_t(other)] != second)
            continue;
        if (m_conflictNoted.value(group->name) == second)
            return;
        m_conflictNoted.insert(group->name, second);
        qCWarning(lcService).noquote()
            << QStringLiteral("interlock %1: entries switch routes %2 and %3 on at %4; route %3, "
                              "later in the schedule, wins")
                   .arg(group->name)
                   .arg(other)
                   .arg(route)
                   .arg(second.toString(Qt::ISODate));
        return;
    }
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
    if (energised) {
        const std::optional<QDateTime> &before = m_onSinceAtStart[size_t(route)];
        m_maxOn.switchedOn(route, !m_started && before ? *before : m_clock());
        if (cause == SwitchCause::Schedule)
            noteScheduleConflict(route);
    } else {
        m_maxOn.switchedOff(route);
    }
    recordSwitch(route, energised, reasonFor(cause), detail);
    emit nextChanged();
}

void ScheduleService::recordSwitch(int route, bool energised, SwitchReason reason,
                                   const QString &detail)
{
    SwitchRecord record;
    record.time = m_clock();
    record.route = route;
    record.name = routeName(route);
    record.on = energised;
    record.reason = reason;
    record.detail = detail;
    const QString name =
        record.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(record.name);
    qCInfo(lcService).noquote() << QStringLiteral("route %1%2 %3: %4%5")
                                       .arg(route)
                                       .arg(name, stateWord(energised), reasonName(reason),
                                            detail.isEmpty() ? QString()
                                                             : QStringLiteral(" ") + detail);
    if (m_history && !m_history->append(record))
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
    checkDoubleEnergised(reply);
    for (int route = 1; route <= kRouteCount; ++route) {
        const bool justSwitched = m_repliesToSkip[route] > 0;
        if (justSwitched)
            --m_repliesToSkip[route];
        const RouteState wanted = m_controller->wanted(route);
        // A route held back by its interlock group is not on the board yet
        // by design.
        if (wanted == RouteState::Unknown || m_controller->isPending(route))
            continue;
        const bool wantedOn = wanted == RouteState::Energised;
        if (reply.output(route) == wantedOn) {
            m_correctedNoted[route] = false;
            continue;
        }
        if (m_correctedNoted[route] || justSwitched)
            continue;
        m_correctedNoted[route] = true;
        recordSwitch(route, wantedOn, SwitchReason::Corrected,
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
        break;
    case relay::SerialChannel::State::Closed:
        break;
    }
    emit statusChanged();
}

void ScheduleService::handleBoardAnswering(bool answering)
{
    if (answering)
        qCInfo(lcService) << "board answering";
    else
        qCWarning(lcService) << "board silent";
    emit boardAnsweringChanged(answering);
    emit statusChanged();
}

QString ScheduleService::statusSummary() const
{
    QString port;
    switch (linkState()) {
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
    QString text =
        QStringLiteral("%1 %2, board %3, %4 entries")
            .arg(port, m_config.device,
                 isBoardAnswering() ? QStringLiteral("answering") : QStringLiteral("silent"))
            .arg(entryCount());
    if (m_lastSwitch)
        text += QStringLiteral(", last switch %1 route %2 %3 (%4)")
                    .arg(m_lastSwitch->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                    .arg(m_lastSwitch->route)
                    .arg(stateWord(m_lastSwitch->on), reasonName(m_lastSwitch->reason));
    return text;
}

} // namespace zerlin
