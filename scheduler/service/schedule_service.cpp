#include "schedule_service.h"

#include "note_file.h"
#include "route_controller.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"
#include "service_log.h"
#include "status_reply.h"

#include <QCoreApplication>
#include <QMetaEnum>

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
{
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
    tryOpen();
}

void ScheduleService::stop()
{
    m_openRetry.stop();
    m_clockCheck.stop();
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
    if (const std::optional<int> number = routeNumber(numberOrName))
        return *number;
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

void ScheduleService::setAllRoutes(bool energised, const QString &who)
{
    for (int route = 1; route <= kRouteCount; ++route)
        setRoute(route, energised, who);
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
