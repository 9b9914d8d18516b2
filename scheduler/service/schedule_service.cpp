/*
 * Joins the schedule files, the evaluator, the holds and the route controller into the service
 * that clients and timers drive. start() reads the note file and the companion file, binds a
 * ScheduleEvaluator to the store and holds, builds the ScheduleModel used for look-ahead, reads
 * on-times from the history and opens the controller; the store, evaluator, companion and model
 * are always replaced together, by takeSchedule. The controller's signals come back through the
 * handle* slots, which record switches, keep the longest on-time, interlocks, pending states and
 * correction notes per route. Manual switches, pulses, history queries, reloads and file edits are
 * the client calls. An edit checks a version digest of both files, changes fresh copies in memory,
 * writes them in an order that never loses an entry, and then reloads.
 */
#include "schedule_service.h"

#include "companion_loader.h"
#include "gap_restore.h"
#include "note_file.h"
#include "random_offset.h"
#include "route_controller.h"
#include "schedule_evaluator.h"
#include "schedule_holds.h"
#include "schedule_store.h"
#include "service_log.h"
#include "status_reply.h"
#include "switch_history_query.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMetaEnum>
#include <QMetaMethod>

#include <algorithm>
#include <memory>
#include <utility>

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

// Shared by both history queries; it is answered before any query object is touched, since that
// object exists only when a history path is set.
Refusal noHistory()
{
    return {QStringLiteral("the service keeps no history (history file: none)")};
}

} // namespace

// The model starts empty so that route(), snapshot() and nextSwitches() can run before start().
// The holds, the stall detector and the reload caller get lambdas that capture this and read
// m_clock or m_monotonic at each call, so they follow later calls to setClock and
// setMonotonicClock; none of them may outlive the service.
ScheduleService::ScheduleService(ServiceConfig config, relay::SerialPort *port, QObject *parent)
    : ServiceOperations(parent)
    , m_config(std::move(config))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_controller(new RouteController(port, this))
    , m_model(std::make_unique<ScheduleModel>(QList<ScheduleEntry>{}))
    , m_holds(std::make_unique<ScheduleHolds>(m_controller, [this] { return m_clock(); }))
    , m_holdFile(holdFilePath())
    , m_monotonic([] { return std::chrono::steady_clock::now(); })
    , m_stalls(kStallThreshold, monotonicMillis())
    , m_reloads(
          [this](CoalescedCall<ReloadResult>::Finish finish) { runReload(std::move(finish)); },
          kReloadSpacing, monotonicMillis())
    , m_maxOn(m_config.safety.maxOn)
{
    // The controller learns the groups before it opens, so its guard already knows them for the
    // first frame.
    m_controller->setInterlockGroups(m_config.safety.groups);
    // Writer and query exist only together and only with a history path; queryHistory and
    // queryHistoryShaped test the path, not the pointer, before they use m_historyQuery.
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
    // Every status reply goes to handleReply, which spots double-energised groups and relays
    // switched by hand at the board.
    connect(m_controller->channel(), &relay::SerialChannel::replyReceived, this,
            &ScheduleService::handleReply);
    // Unattended, a device that is missing or held by another program is
    // waited for.
    m_controller->channel()->setKeepTrying(true);
    connect(m_controller->channel(), &relay::SerialChannel::openFailed, this,
            &ScheduleService::handleOpenFailed);
    // Repeating: each tick compares the wall clock with the monotonic clock in checkClock.
    m_clockCheck.setInterval(kClockCheckInterval);
    connect(&m_clockCheck, &QTimer::timeout, this, &ScheduleService::checkClock);
    // Single-shot: started only by runReload when an empty file would replace a schedule that has
    // entries.
    m_emptyFileSettle.setSingleShot(true);
    m_emptyFileSettle.setInterval(kEmptyFileSettle);
    connect(&m_emptyFileSettle, &QTimer::timeout, this, &ScheduleService::recheckEmptyFile);
    // Repeating: each tick switches off the routes that have been on longer than their limit.
    m_maxOnCheck.setInterval(kMaxOnCheckInterval);
    connect(&m_maxOnCheck, &QTimer::timeout, this, &ScheduleService::checkMaxOn);
    connect(m_controller, &RouteController::pendingChanged, this,
            &ScheduleService::handlePendingChanged);
    // Single-shot and precise, so a hold ends close to its due time.
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_holdTimer, &QTimer::timeout, this, &ScheduleService::expireHolds);
}

ScheduleService::~ScheduleService() = default;

// The jump detector is rebuilt so the new clock's first reading is its baseline; otherwise the
// step between the old clock and the new one would look like a jump and trigger a restore.
void ScheduleService::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_clockJumps = ClockJumpDetector(monotonicMillis(), m_clock);
}

// A copy is kept for monotonicMillis() and the original handed to the controller. Both detectors
// get fresh baselines, since the old ones were read from the other clock and would show a stall or
// a jump.
void ScheduleService::setMonotonicClock(
    std::function<std::chrono::steady_clock::time_point()> clock)
{
    m_monotonic = clock;
    m_controller->setMonotonicClock(std::move(clock));
    m_clockJumps = ClockJumpDetector(monotonicMillis(), m_clock);
    m_stalls = StallDetector(kStallThreshold, monotonicMillis());
}

// Milliseconds since the steady clock's epoch, read through m_monotonic at each call rather than
// when the lambda is made.
StallDetector::MonotonicClock ScheduleService::monotonicMillis() const
{
    return [this] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            m_monotonic().time_since_epoch());
    };
}

// The steps run in an order: the store exists before the evaluator is bound to it, holds are
// loaded before the model is built, on-times are read from the history before the controller opens
// (adoption may switch routes at once), and the detectors get their baselines just before the
// timers start, so the time spent loading is not taken for a stall.
void ScheduleService::start()
{
    m_store = std::make_unique<ScheduleStore>(m_config.schedulePath);
    const ScheduleStore::LoadReport report = m_store->load();
    // A missing file is only noted and an unreadable one only warned about: the service starts
    // with no entries either way, unlike a reload, which refuses both.
    if (report.status == NoteFile::ReadStatus::Unreadable ||
        report.status == NoteFile::ReadStatus::TooLarge)
        qCWarning(lcService).noquote() << "schedule not read:" << m_store->noteFile().readError();
    else if (report.status == NoteFile::ReadStatus::Missing)
        qCInfo(lcService).noquote()
            << "schedule file" << m_config.schedulePath << "does not exist yet; no entries";
    const QStringList notTaken = linesNotTakenIn(report);
    // At most five lines are listed: eight faulty lines give "8 lines of <path> were not taken
    // in:" and the first five joined by "; ".
    if (!notTaken.isEmpty())
        qCWarning(lcService).noquote()
            << QStringLiteral("%1 lines of %2 were not taken in: %3")
                   .arg(notTaken.size())
                   .arg(m_config.schedulePath, notTaken.mid(0, 5).join(QStringLiteral("; ")));
    QString seedError;
    // A failed load leaves an empty seed; seedError is set only by the loader, so an empty seed
    // path gives no warning.
    if (!m_config.randomSeedPath.isEmpty())
        m_seed = loadOrCreateRandomSeed(m_config.randomSeedPath, &seedError).value_or(QByteArray());
    if (!seedError.isEmpty())
        qCWarning(lcService).noquote()
            << "random windows without a kept seed (they repeat after a restart):" << seedError;
    const CompanionLoad companion = loadCompanionSchedule(m_config, m_seed);
    if (!companion.schedule)
        qCWarning(lcService).noquote() << "companion file not taken in:" << companion.error;
    if (!companion.notTakenIn.isEmpty())
        qCWarning(lcService).noquote()
            << QStringLiteral("%1 lines of %2 were not taken in: %3")
                   .arg(companion.notTakenIn.size())
                   .arg(m_config.companionPath,
                        companion.notTakenIn.mid(0, 5).join(QStringLiteral("; ")));
    // A companion that failed to load is replaced by an empty one that still carries the note
    // holiday setting, so m_companion is never null after start.
    m_companion = companion.schedule ? companion.schedule : emptyCompanion();
    m_evaluator = std::make_unique<ScheduleEvaluator>(m_store.get(), m_holds.get());
    m_evaluator->setClock(m_clock);
    m_evaluator->setCompanion(m_companion);
    loadHolds();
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
    if (!m_companion->entries().isEmpty())
        qCInfo(lcService).noquote() << QStringLiteral("companion file %1: %2 entries")
                                           .arg(m_config.companionPath)
                                           .arg(m_companion->entries().size());
    // One line per interlock group, for example "interlock heat: routes 2, 4, dead time 500 ms".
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
    // Baselines taken again here: loading the files and reading the history took wall and
    // monotonic time alike.
    m_clockJumps = ClockJumpDetector(monotonicMillis(), m_clock);
    m_stalls = StallDetector(kStallThreshold, monotonicMillis());
    m_clockCheck.start();
    m_maxOnCheck.start();
    // The configured address is cast to a byte; the controller adopts the board's states before
    // anything the schedule asks is applied.
    m_controller->open(m_config.device, quint8(m_config.address));
    emit statusChanged();
}

// Timers stop first so no tick, hold or settle fires while the port is closing; the evaluator is
// null when start() never ran.
void ScheduleService::stop()
{
    m_clockCheck.stop();
    m_maxOnCheck.stop();
    m_emptyFileSettle.stop();
    m_holdTimer.stop();
    if (m_evaluator)
        m_evaluator->setEnabled(false);
    // Each pulse timer is deleted outright and its slot cleared, so no expirePulse runs afterwards
    // and the pulsed relay stays on.
    for (Pulse &pulse : m_pulses) {
        delete pulse.timer;
        pulse = {};
    }
    m_controller->close();
    qCInfo(lcService) << "stop: the relays keep their states";
}

// The service goes on running; only the status is told again.
void ScheduleService::handleOpenFailed(const QString &reason)
{
    // The channel says each reason once, and again only when it changes.
    qCWarning(lcService).noquote() << "port not open:" << reason << "- retrying every second";
    emit statusChanged();
}

// A lost port counts as not open, just as a closed one does.
bool ScheduleService::isPortOpen() const
{
    return m_controller->linkState() == relay::SerialChannel::State::Open;
}

// Zero before start() has made the store.
int ScheduleService::entryCount() const
{
    return m_store ? int(m_store->entries().size()) : 0;
}

// The route number is tried first, then the name: an all-digit text that is no route is refused,
// not looked up as a name.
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
    // Names compare without case, in route order: when two routes share a name the lower number
    // wins, and routes without a name never match.
    for (int route = 1; route <= kRouteCount; ++route) {
        const QString name = m_config.routeName(route);
        if (!name.isEmpty() && name.compare(numberOrName, Qt::CaseInsensitive) == 0)
            return route;
    }
    return Refusal{QStringLiteral("no route is named '%1'").arg(numberOrName)};
}

// An unknown route gives a default snapshot with no route set.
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
    // Not yet on the wire is not pending: the frame asked for by a switch
    // leaves on the next pass of the event loop.
    snapshot.pending = m_controller->isHeldBack(route);
    // m_pulses is indexed by route number; a slot with a timer is a running pulse.
    const Pulse &pulse = m_pulses[route];
    snapshot.pulsing = pulse.timer != nullptr;
    if (snapshot.pulsing)
        snapshot.pulseEndsAt = pulse.endsAt;
    // The next switch, the pause and the skip all come from the holds, so a paused route shows no
    // switch until its pause ends.
    snapshot.next = m_holds->nextSwitchOf(*m_model, route, m_clock());
    snapshot.pausedUntil = m_holds->hold(route).pausedUntil;
    snapshot.skipped = m_holds->hold(route).skipped;
    return snapshot;
}

// Before start() the companion count is zero; the routes are listed 1 to kRouteCount in order.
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
    snapshot.companionFile = m_config.companionPath;
    snapshot.companionEntries = m_companion ? int(m_companion->entries().size()) : 0;
    for (int number = 1; number <= kRouteCount; ++number)
        snapshot.routes.append(route(number));
    return snapshot;
}

QList<ScheduleModel::Switch> ScheduleService::nextSwitches(int count) const
{
    return m_holds->nextSwitches(*m_model, m_clock(), count);
}

// A linear search by id; the first entry with that id is returned.
std::optional<CompanionEntry> ScheduleService::companionEntry(const QString &key) const
{
    if (!m_companion)
        return std::nullopt;
    for (const CompanionEntry &entry : m_companion->entries()) {
        if (entry.id == key)
            return entry;
    }
    return std::nullopt;
}

// While the controller adopts, the states it would switch from are not known yet; the text tells a
// closed port apart from a board that has not answered.
std::optional<Refusal> ScheduleService::refusalBeforeAdoption() const
{
    if (!m_controller->isAdopting())
        return std::nullopt;
    return Refusal{isPortOpen()
                       ? QStringLiteral("the board has not reported its states yet; "
                                        "nothing was switched (try again once it answers)")
                       : QStringLiteral("the board's port is not open; nothing was switched")};
}

// All-or-nothing: an unknown route, an adoption still running or an interlock conflict refuses the
// whole request before any route is switched.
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
    // The routes that go on are worked out from the wanted states before any switch, and a toggle
    // of a route that is not energised (unknown included) counts as going on. With 3 on and 5 off,
    // a toggle of [3, 3, 5] gives asked [3, 5] and goingOn [5].
    QList<int> goingOn;
    for (const int route : std::as_const(asked)) {
        if (action == SwitchAction::On || (action == SwitchAction::Toggle &&
                                           m_controller->wanted(route) != RouteState::Energised))
            goingOn.append(route);
    }
    if (const std::optional<Refusal> refusal = interlockConflict(goingOn))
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
    // Snapshots are taken after every switch, so each shows the states left by the whole request.
    for (const int route : std::as_const(asked))
        outcome.routes.append(this->route(route));
    return outcome;
}

// Switching all on asks each interlocked route to go off, whatever its state was, so no group can
// end with two routes on; all off switches every route off.
SwitchResult ScheduleService::switchAll(bool energised, const QString &who)
{
    if (const std::optional<Refusal> refusal = refusalBeforeAdoption())
        return *refusal;
    QStringList kept;
    for (const InterlockGroup &group : std::as_const(m_config.safety.groups)) {
        QStringList routes;
        for (const int route : group.routes)
            routes.append(QString::number(route));
        kept.append(QStringLiteral("%1 (%2)").arg(group.name, routes.join(QStringLiteral(", "))));
    }
    // setRoute ends any pulse first, so no pulse timer switches a route off again later.
    for (int route = 1; route <= kRouteCount; ++route)
        setRoute(route, energised && !m_config.safety.groupOf(route), who);
    SwitchOutcome outcome;
    for (int route = 1; route <= kRouteCount; ++route)
        outcome.routes.append(this->route(route));
    // The note names each group with its routes, for example "interlocked routes stay off: heat
    // (2, 4)".
    if (energised && !kept.isEmpty()) {
        outcome.note =
            QStringLiteral("interlocked routes stay off: %1").arg(kept.join(QStringLiteral(", ")));
        qCInfo(lcService).noquote() << "all on:" << outcome.note;
    }
    return outcome;
}

// Every pair is compared and the first pair in list order that shares a group is told, the smaller
// number first: with group heat of {2, 4} and goingOn [4, 1, 2], the answer names routes 2 and 4.
// A route paired with itself is no conflict.
std::optional<Refusal> ScheduleService::interlockConflict(const QList<int> &goingOn) const
{
    for (qsizetype i = 0; i < goingOn.size(); ++i) {
        const InterlockGroup *group = m_config.safety.groupOf(goingOn[i]);
        for (qsizetype j = i + 1; group && j < goingOn.size(); ++j) {
            if (goingOn[j] != goingOn[i] && group->routes.contains(goingOn[j]))
                return Refusal{QStringLiteral("routes %1 and %2 are in interlock group %3: only "
                                              "one of them may be on; nothing was switched")
                                   .arg(std::min(goingOn[i], goingOn[j]))
                                   .arg(std::max(goingOn[i], goingOn[j]))
                                   .arg(group->name)};
        }
    }
    return std::nullopt;
}

// A pulse switches the route on as a manual switch, then switches it off after the given seconds,
// again under the same name.
PulseResult ScheduleService::pulse(int route, int seconds, const QString &who)
{
    if (!isRoute(route))
        return Refusal{QStringLiteral("there is no route %1").arg(route)};
    if (seconds <= 0)
        return Refusal{QStringLiteral("a pulse lasts at least one second")};
    if (const std::optional<Refusal> refusal = refusalBeforeAdoption())
        return *refusal;
    // setRoute ends an earlier pulse on this route, so a second pulse restarts the time rather
    // than running two timers.
    setRoute(route, true, who);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may end a one-second pulse 50 ms late.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::chrono::seconds(seconds));
    connect(timer, &QTimer::timeout, this, [this, route] { expirePulse(route); });
    // The end time shown to clients comes from the wall clock, while the timer counts elapsed
    // time.
    const QDateTime offAt = m_clock().addSecs(seconds);
    // The timer is stored only after the route was switched on: the wanted change that switch
    // causes ends any pulse in its slot, and would otherwise end this one.
    m_pulses[route] = Pulse{timer, who, offAt};
    timer->start();
    return PulseOutcome{this->route(route), offAt};
}

// Each manual switch ends the route's pulse first, so its timer cannot switch the route off later.
void ScheduleService::setRoute(int route, bool energised, const QString &who)
{
    endPulse(route);
    m_controller->setRoute(route, energised, SwitchCause::Manual, who);
}

// The slot is empty when the pulse already ended through stop() or another switch, and the timeout
// is then ignored.
void ScheduleService::expirePulse(int route)
{
    if (!isRoute(route) || !m_pulses[route].timer)
        return;
    // The end of a pulse is the same person's switch as its start.
    const QString who = m_pulses[route].who;
    endPulse(route);
    m_controller->setRoute(route, false, SwitchCause::Manual, who);
}

// The slot is cleared before the timer is stopped, and the timer is freed with deleteLater because
// this may run inside that timer's own timeout.
void ScheduleService::endPulse(int route)
{
    if (QTimer *timer = m_pulses[route].timer) {
        m_pulses[route] = {};
        timer->stop();
        timer->deleteLater();
    }
}

// A silent board confirms nothing. Each route must be both wanted and reported in the state asked;
// routes and asked have the same length because whenConfirmed builds asked from routes.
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

// The states to confirm are the wanted states at the moment of the call, so a later switch of one
// of these routes keeps it unconfirmed until the timeout. done may be called before this method
// returns.
void ScheduleService::whenConfirmed(const QList<int> &routes, std::chrono::milliseconds timeout,
                                    std::function<void(bool confirmed)> done)
{
    QList<RouteState> asked;
    for (const int route : routes)
        asked.append(m_controller->wanted(route));
    // A zero or negative timeout answers once from the present states, without a timer.
    if (timeout <= std::chrono::milliseconds::zero()) {
        done(isConfirmed(routes, asked));
        return;
    }
    // Replies come every poll tick; each one that changes a reported state
    // may be the one that confirms.
    auto *wait = new QTimer(this);
    wait->setSingleShot(true);
    // The timeout, a reported change and the check after start can all end the wait; the shared
    // flag lets only the first of them call done.
    auto finished = std::make_shared<bool>(false);
    auto finish = [wait, finished, done = std::move(done)](bool confirmed) {
        if (*finished)
            return;
        *finished = true;
        wait->deleteLater();
        done(confirmed);
    };
    connect(wait, &QTimer::timeout, wait, [finish] { finish(false); });
    // Both connections use wait as their context, so they are dropped when the timer is deleted
    // after the answer.
    connect(m_controller, &RouteController::reportedChanged, wait, [this, finish, routes, asked] {
        if (isConfirmed(routes, asked))
            finish(true);
    });
    wait->start(timeout);
    // Checked after the timer starts, so states that already match answer at once.
    if (isConfirmed(routes, asked))
        finish(true);
}

void ScheduleService::queryHistory(const HistoryQuery &query,
                                   std::function<void(const HistoryResult &)> done)
{
    // Without a history path the answer comes synchronously, before the call returns.
    if (m_config.historyPath.isEmpty()) {
        done(noHistory());
        return;
    }
    // Read on a worker and bounded: a full history parsed here would hold up
    // the poll ticks, and many clients asking at once would hold them up for
    // good.
    m_historyQuery->query(
        query, [done = std::move(done)](const QList<SwitchRecord> &records) { done(records); });
}

void ScheduleService::queryHistoryShaped(const HistoryQuery &query, HistoryShape shape,
                                         std::function<void(const ShapedHistoryResult &)> done)
{
    if (m_config.historyPath.isEmpty()) {
        done(noHistory());
        return;
    }
    // Same bounded worker as queryHistory; the answer comes back already shaped as bytes.
    m_historyQuery->query(query, std::move(shape),
                          [done = std::move(done)](const QByteArray &answer) { done(answer); });
}

// The request goes to m_reloads, which runs runReload with a finish that answers it; requests may
// be spaced by kReloadSpacing.
void ScheduleService::reload(std::function<void(const ReloadResult &)> done)
{
    m_reloads.request(std::move(done));
}

void ScheduleService::runQueuedReload()
{
    m_reloads.runQueued();
}

// The files are read into a fresh store, and the one in force is not touched. The first fault
// found is the reason: the note file not read (a missing one too, unlike at start), then its lines
// not taken in, then a companion that could not be loaded, then its lines. Only when there is none
// are both returned.
std::variant<ScheduleService::ScheduleFiles, Refusal> ScheduleService::readScheduleFiles() const
{
    QString error; // why the file was not taken, naming it
    auto fresh = std::make_unique<ScheduleStore>(m_config.schedulePath);
    const ScheduleStore::LoadReport report = fresh->load();
    const QStringList notTaken = linesNotTakenIn(report);
    if (report.status != NoteFile::ReadStatus::Read) {
        error = report.status == NoteFile::ReadStatus::Missing
                    ? QStringLiteral("%1: no such file").arg(m_config.schedulePath)
                    : fresh->noteFile().readError();
    } else if (!notTaken.isEmpty()) {
        // At most five lines are named, as at start, for example "<path>: 8 lines cannot be taken
        // in: " and the first five.
        error = QStringLiteral("%1: %2 lines cannot be taken in: %3")
                    .arg(m_config.schedulePath)
                    .arg(notTaken.size())
                    .arg(notTaken.mid(0, 5).join(QStringLiteral("; ")));
    }
    const CompanionLoad companion = loadCompanionSchedule(m_config, m_seed);
    if (error.isEmpty() && !companion.schedule) {
        error = companion.error;
    } else if (error.isEmpty() && !companion.notTakenIn.isEmpty()) {
        error = QStringLiteral("%1: %2 lines cannot be taken in: %3")
                    .arg(m_config.companionPath)
                    .arg(companion.notTakenIn.size())
                    .arg(companion.notTakenIn.mid(0, 5).join(QStringLiteral("; ")));
    }
    if (!error.isEmpty()) {
        qCWarning(lcService).noquote() << "reload refused, the schedule in force stays:" << error;
        return Refusal{error};
    }
    return ScheduleFiles{std::move(fresh), companion.schedule};
}

// entriesBefore is read before the swap, so the outcome reports the count in force before and
// after.
ReloadOutcome ScheduleService::takeSchedule(ScheduleFiles fresh)
{
    const int entriesBefore = entryCount();
    // The evaluator is bound to its store; both are replaced together. The
    // new one goes on from the old one's last tick: the seconds since then,
    // this one included when its tick has not come yet, are the new
    // schedule's.
    auto evaluator = std::make_unique<ScheduleEvaluator>(fresh.store.get(), m_holds.get());
    evaluator->setClock(m_clock);
    evaluator->setCompanion(fresh.companion);
    evaluator->setEnabled(true);
    if (m_evaluator)
        evaluator->continueFrom(*m_evaluator);
    // The evaluator is swapped before the store: the old evaluator is destroyed while the store it
    // is bound to still exists, and only then is the old store released.
    m_evaluator = std::move(evaluator);
    m_store = std::move(fresh.store);
    m_companion = std::move(fresh.companion);
    // The model is rebuilt only after both the store and the companion were replaced, since it is
    // made from both.
    rebuildModel();
    const ReloadOutcome outcome{m_config.schedulePath, entriesBefore, entryCount()};
    qCInfo(lcService).noquote() << QStringLiteral("reload: %1 entries before, %2 after")
                                       .arg(outcome.entriesBefore)
                                       .arg(outcome.entriesAfter);
    emit statusChanged();
    return outcome;
}

// Synchronous, and without the empty-file settle or the reload spacing: an edit that empties the
// file on purpose is taken at once.
ReloadResult ScheduleService::reloadNow()
{
    std::variant<ScheduleFiles, Refusal> read = readScheduleFiles();
    if (Refusal *refusal = std::get_if<Refusal>(&read))
        return *refusal;
    return takeSchedule(std::move(std::get<ScheduleFiles>(read)));
}

// The worker of m_reloads: finish answers the reload requests.
void ScheduleService::runReload(CoalescedCall<ReloadResult>::Finish finish)
{
    std::variant<ScheduleFiles, Refusal> read = readScheduleFiles();
    if (Refusal *refusal = std::get_if<Refusal>(&read)) {
        finish(*refusal);
        return;
    }
    ScheduleFiles fresh = std::move(std::get<ScheduleFiles>(read));
    // An editor that truncates the file before it writes it would leave no
    // schedule in force, and the half-written file after it is refused:
    // the file is given time to settle, and requests meanwhile join this
    // reload.
    if (fresh.store->entries().isEmpty() && entryCount() > 0) {
        qCInfo(lcService).noquote()
            << QStringLiteral("the schedule file is empty; the %1 entries in force stay while it "
                              "settles (%2 s)")
                   .arg(entryCount())
                   .arg(std::chrono::duration<double>(kEmptyFileSettle).count());
        // finish is kept until recheckEmptyFile reads the file again after kEmptyFileSettle.
        m_heldReload = std::move(finish);
        m_emptyFileSettle.start();
        return;
    }
    finish(takeSchedule(std::move(fresh)));
}

// Nothing to do when no reload is held, for example when the settle timer fires after the held
// finish was already answered.
void ScheduleService::recheckEmptyFile()
{
    if (!m_heldReload)
        return;
    m_emptyFileSettle.stop();
    // The held finish is cleared before it is called, so a reload that the answer starts is not
    // taken for the one still held.
    const CoalescedCall<ReloadResult>::Finish finish = std::exchange(m_heldReload, {});
    // The file is read once more: filled in the meantime, it is taken as usual; unreadable or
    // faulty, it is refused and the schedule in force stays; still empty, it is taken with a
    // warning.
    std::variant<ScheduleFiles, Refusal> read = readScheduleFiles();
    if (Refusal *refusal = std::get_if<Refusal>(&read)) {
        finish(*refusal);
        return;
    }
    ScheduleFiles fresh = std::move(std::get<ScheduleFiles>(read));
    if (fresh.store->entries().isEmpty() && entryCount() > 0)
        qCWarning(lcService).noquote()
            << QStringLiteral("the schedule file stayed empty for %1 s: taken, no entries in force")
                   .arg(std::chrono::duration<double>(kEmptyFileSettle).count());
    finish(takeSchedule(std::move(fresh)));
}

// Before start() the model is built from an empty list; the look-ahead is told again after each
// rebuild.
void ScheduleService::rebuildModel()
{
    m_model = std::make_unique<ScheduleModel>(m_store ? m_store->entries() : QList<ScheduleEntry>{},
                                              m_companion);
    announceNext();
}

// Used at start when the companion file could not be loaded, so the model and evaluator always
// have a companion.
std::shared_ptr<const CompanionSchedule> ScheduleService::emptyCompanion() const
{
    CompanionSchedule::Settings settings;
    settings.noteEntriesSkipHolidays = m_config.noteEntriesSkipHolidays;
    return std::make_shared<const CompanionSchedule>(QList<CompanionEntry>{}, settings);
}

void ScheduleService::announceNext()
{
    // Looking ahead costs a walk over the schedule; nobody may be listening.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&ServiceOperations::nextChanged);
    if (isSignalConnected(signal))
        emit nextChanged(m_holds->nextSwitchOfEachRoute(*m_model, m_clock()));
}

// Both detectors are read at each tick, so each keeps its baseline current even when the other
// reports.
void ScheduleService::checkClock()
{
    // A stall moves both clocks alike and is no jump; a jump while stalled
    // is told as the jump, and both want one restore.
    const std::optional<ClockJumpDetector::Jump> jump = m_clockJumps.check();
    const std::optional<std::chrono::milliseconds> stall = m_stalls.check();
    if (jump) {
        // The jump is shown in seconds with one decimal, for example a jump of 3600000 ms as
        // 3600.0.
        restoreAfterGap(QStringLiteral("clock jump: from %1 to %2 (%3 s)")
                            .arg(jump->from.toString(Qt::ISODate), jump->to.toString(Qt::ISODate))
                            .arg(double(jump->by.count()) / 1000.0, 0, 'f', 1),
                        QStringLiteral("clock jump"));
    } else if (stall) {
        // Rounded to the nearest second: 2499 ms gives 2 s, 2500 ms gives 3 s.
        const qint64 seconds = (stall->count() + 500) / 1000;
        restoreAfterGap(QStringLiteral("the service was stalled for %1 s").arg(seconds),
                        QStringLiteral("stalled %1 s").arg(seconds));
    } else {
        return;
    }
    // Only after a gap: holds that fell due during it end now, and the look-ahead is told again.
    expireHolds();
    announceNext();
}

// Called once the controller has adopted the board's states.
void ScheduleService::handleAdopted()
{
    qCInfo(lcService) << "adopted the board's states";
    // m_started is set only after the start states are applied: until then handleWantedChanged
    // takes a route's on-time from the history read at start, not from now. The history times are
    // cleared afterwards, so later switches count from the clock.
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
    // The schedule's states at this moment are worked out once for all routes.
    const ScheduleModel::RouteStates states = m_model->stateAt(m_clock());
    const StartState fallback =
        m_config.restore == RestorePolicy::Schedule ? StartState::Schedule : StartState::Adopt;
    bool restored = false;
    for (int route = 1; route <= kRouteCount; ++route) {
        // A route's own start state wins; without one the [schedule] restore policy decides,
        // Schedule or Adopt.
        switch (m_config.safety.start[size_t(route - 1)].value_or(fallback)) {
        case StartState::Schedule:
            // Only a route that the schedule has a state for and that is not paused is switched.
            // The log line is written when any route uses Schedule, even if nothing needed
            // switching.
            if (const auto &setting = states[route]; setting && !m_holds->isPaused(route))
                m_controller->setRoute(route, setting->energised, SwitchCause::Restore,
                                       setting->entryKey);
            restored = true;
            break;
        // The route keeps the state the board reported.
        case StartState::Adopt:
            break;
        case StartState::Off:
        case StartState::On: {
            // Off and On share one branch: the route goes on only when its start state is On.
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

// Finds, for each route that has a longest on-time, since when it has been on according to the
// history, so that a restart does not reset its on-time. It reads the whole history file here, at
// start.
void ScheduleService::readOnTimesFromHistory()
{
    m_onSinceAtStart = {};
    // Nothing to find without a history or without any limit.
    if (m_config.historyPath.isEmpty() || !m_maxOn.hasLimits())
        return;
    std::array<std::optional<SwitchRecord>, kRouteCount + 1> last;
    for (const SwitchRecord &record : SwitchHistoryReader(m_config.historyPath).all()) {
        // A line that changed nothing (a pause, a skip) does not restart the
        // on-time.
        if (isRoute(record.route) &&
            (!last[size_t(record.route)] || last[size_t(record.route)]->on != record.on))
            last[size_t(record.route)] = record;
    }
    for (int route = 1; route <= kRouteCount; ++route) {
        const std::optional<SwitchRecord> &record = last[size_t(route)];
        // Routes that were last off, or that have no limit, keep no time.
        if (record && record->on && m_maxOn.limit(route))
            m_onSinceAtStart[size_t(route)] = record->time;
    }
}

// Does nothing before start() has made the evaluator.
void ScheduleService::tickSchedule()
{
    if (m_evaluator)
        m_evaluator->tick();
}

// Skipped during an adoption: the wanted states are not known yet, and the adoption puts the
// routes into their start states.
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
        // The limit is told first, so the route is not found overdue again at the next check.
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
        // With fewer than two routes on, the group's note is cleared, so a later recurrence is
        // said again.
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
        // A route still wanted on is switched off; one already wanted off needs no switch, and
        // only a history line records the release.
        for (const int route : std::as_const(on)) {
            if (m_controller->wanted(route) == RouteState::Energised)
                m_controller->setRoute(route, false, SwitchCause::Interlock, detail);
            else
                recordSwitch(route, false, SwitchCause::Interlock, detail);
        }
    }
}

// Two entries of one group due in one second: the later in schedule order
// has released the earlier one; said once.
void ScheduleService::noteScheduleConflict(int route)
{
    // The time cut to its whole second: 08:00:00.730 gives 08:00:00, so two entries due in one
    // second meet here.
    const QDateTime second = m_clock().addMSecs(-m_clock().time().msec());
    const InterlockGroup *group = m_config.safety.groupOf(route);
    // Kept for every route, grouped or not, so later routes of a group can compare against it.
    m_scheduledOnAt[size_t(route)] = second;
    if (!group)
        return;
    for (const int other : group->routes) {
        if (other == route || m_scheduledOnAt[size_t(other)] != second)
            continue;
        // Each group's conflict is said once per second, however many routes meet in it.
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

// Puts the routes into the schedule's present state after a clock jump or a stall, as the safety
// settings and the restore policy plan it.
void ScheduleService::restoreAfterGap(const QString &what, const QString &cause)
{
    // The adoption ahead puts the routes into their start states anyway.
    if (m_controller->isAdopting()) {
        qCInfo(lcService).noquote() << what;
        return;
    }
    const GapRestore restore =
        planGapRestore(m_model->stateAt(m_clock()), m_config.safety, m_config.restore);
    qCInfo(lcService).noquote() << what + (restore.following > 0
                                               ? QStringLiteral(
                                                     "; routes put into the schedule's state")
                                               : QStringLiteral("; the routes keep their states"));
    for (const GapRestoreStep &step : restore.steps) {
        // A paused route stays as it is until its pause ends.
        if (m_holds->isPaused(step.route))
            continue;
        // The detail joins the entry and the cause, for example "0301, clock jump".
        m_controller->setRoute(step.route, step.energised, SwitchCause::Restore,
                               QStringLiteral("%1, %2").arg(step.entryKey, cause));
    }
}

// Runs for each change of a wanted state, whatever its cause, and keeps the per-route bookkeeping
// in step with it.
void ScheduleService::handleWantedChanged(int route, bool energised, SwitchCause cause,
                                          const QString &detail)
{
    // A pulse ends its timer before it switches off, and starts it after it
    // switched on; any change seen here while it runs is somebody else's.
    endPulse(route);
    // A new wanted state ends the old correction note, and the next reply is not held against the
    // board, since it may have been made before the frame went out.
    m_correctedNoted[route] = false;
    m_repliesToSkip[route] = 1;
    if (energised) {
        const std::optional<QDateTime> &before = m_onSinceAtStart[size_t(route)];
        // Before adoption has finished, a route found on in the history keeps its earlier on-time;
        // afterwards the on-time starts now.
        m_maxOn.switchedOn(route, !m_started && before ? *before : m_clock());
        // Only schedule switches are checked for two entries of one group due in the same second.
        if (cause == SwitchCause::Schedule)
            noteScheduleConflict(route);
    } else {
        m_maxOn.switchedOff(route);
    }
    recordSwitch(route, energised, cause, detail);
    tellPending();
    announceNext();
}

// Each switch is logged, written to the history, kept as the last switch and emitted, in that
// order.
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
    // An unnamed route shows no brackets: "route 3 ..." rather than "route 3 (Pump) ...".
    const QString name =
        record.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(record.name);
    qCInfo(lcService).noquote() << QStringLiteral("route %1%2 %3: %4%5")
                                       .arg(route)
                                       .arg(name, stateWord(energised), causeName(cause),
                                            detail.isEmpty() ? QString()
                                                             : QStringLiteral(" ") + detail);
    // A failed write is warned about only when its error differs from the last one, so a full disk
    // is not logged at every switch.
    if (m_history && !m_history->append(record) && m_history->lastErrorIsNew())
        qCWarning(lcService).noquote() << "history not written:" << m_history->lastError();
    // Kept for statusSummary.
    m_lastSwitch = record;
    emit switched(record);
    emit statusChanged();
}

void ScheduleService::handlePendingChanged()
{
    // A route that leaves pending goes on the wire now, possibly in answer
    // to the very reply about to be checked, which was made before the frame:
    // like a switch, it is not held against the board.
    for (int route = 1; route <= kRouteCount; ++route) {
        const bool pending = m_controller->isPending(route);
        // Only a change of the pending state counts; routes whose state did not change are
        // skipped.
        if (m_wasPending[route] == pending)
            continue;
        if (!pending)
            m_repliesToSkip[route] = 1;
        m_wasPending[route] = pending;
    }
    tellPending();
    emit statusChanged();
}

// Sends pendingChanged only for routes whose held-back state differs from what clients were last
// told.
void ScheduleService::tellPending()
{
    // Pending, as clients see it, is a route the guard holds back: read
    // from the wanted states, the word on the wire and the dead time, which
    // change at a switch, a frame and the guard's decision; each of them
    // asks, and a route is told when its answer changed.
    for (int route = 1; route <= kRouteCount; ++route) {
        const bool pending = m_controller->isHeldBack(route);
        if (m_toldPending[route] == pending)
            continue;
        m_toldPending[route] = pending;
        emit pendingChanged(route, pending);
    }
}

void ScheduleService::handleReply(const relay::StatusReply &reply)
{
    // Someone switched a relay at the board: it reports another state than
    // the one it was told while the link is healthy. Said once per change.
    tellPending();
    if (m_controller->isAdopting() || !isPortOpen())
        return;
    // Interlocks are checked before the per-route checks: a release here changes the wanted states
    // that those checks read.
    checkDoubleEnergised(reply);
    for (int route = 1; route <= kRouteCount; ++route) {
        // The countdown is used up by the next reply whatever it shows: a switch followed by a
        // reply still showing the old state is passed over, and a second reply that still differs
        // is recorded as corrected.
        const bool justSwitched = m_repliesToSkip[route] > 0;
        if (justSwitched)
            --m_repliesToSkip[route];
        const RouteState wanted = m_controller->wanted(route);
        // A route held back by its interlock group is not on the board yet
        // by design.
        if (wanted == RouteState::Unknown || m_controller->isPending(route))
            continue;
        const bool wantedOn = wanted == RouteState::Energised;
        // A reply that agrees clears the note, so a later difference is recorded again.
        if (reply.output(route) == wantedOn) {
            m_correctedNoted[route] = false;
            continue;
        }
        if (m_correctedNoted[route] || justSwitched)
            continue;
        // Recorded once with the wanted state, and the board's state in the detail, until the
        // board agrees again or the route is switched.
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
        // m_wasOpened tells the first open from a reopen after the port was lost.
        if (m_wasOpened)
            qCInfo(lcService).noquote() << "port back:" << m_config.device;
        else
            qCInfo(lcService).noquote() << "port open:" << m_config.device;
        m_wasOpened = true;
        break;
    // A close asked for by stop() needs no message.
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
    // Published again so that, while the board is silent, clients see every reported state as
    // unknown.
    publishReported();
    emit statusChanged();
}

// Emits reportedChanged only for routes whose published state differs; a silent board publishes
// each route as unknown.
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
    // For example "port open <device>, board answering, 12 entries", followed by the last switch
    // when there is one, with its time as yyyy-MM-dd HH:mm:ss.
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

namespace zerlin {

namespace {

// A file's bytes; nothing when there is no file to read.
std::optional<QByteArray> fileBytes(const QString &path)
{
    QFile file(path);
    // An empty path gives nothing without trying to open a file, so a service without a companion
    // file hashes it as none.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The version of the schedule a client edits from: a digest of both files'
// bytes, so any write by anyone to either changes it.
QString schedulesVersion(const QString &notePath, const QString &companionPath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each file's own digest, or the word none when it cannot be read, goes into the outer digest
    // in a fixed order: a missing file and an empty one give different versions.
    for (const QString &path : {notePath, companionPath}) {
        const std::optional<QByteArray> bytes = fileBytes(path);
        hash.addData(bytes ? QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256)
                           : QByteArrayLiteral("none"));
    }
    // The first 20 hex digits, 80 bits of the digest, are the version.
    return QString::fromLatin1(hash.result().toHex().left(20));
}

// Why an entry cannot be in the schedule; empty when it can.
QString entryFault(const ScheduleEntry &entry)
{
    if (!isRoute(entry.route))
        return QStringLiteral("the route must be 1 to %1").arg(kRouteCount);
    if (entry.hour < 0 || entry.hour > 23 || entry.minute < 0 || entry.minute > 59 ||
        entry.second < 0 || entry.second > 59)
        return QStringLiteral("the time must be 00:00:00 to 23:59:59");
    switch (entry.dayRule()) {
    case DayRule::Daily:
        break;
    case DayRule::Weekly:
        // Weekdays are a 7-character text in which at least one character is '1'.
        if (entry.weekdays.size() != 7 || !entry.weekdays.contains(QLatin1Char('1')))
            return QStringLiteral("a weekly entry needs at least one weekday");
        break;
    case DayRule::FixedDate:
        // The date must exist and its year lie from 2000 to the model's last year.
        if (!entry.fixedDate().isValid() || entry.year < 2000 ||
            entry.year > ScheduleModel::kLastYear)
            return QStringLiteral("the date must be a day of 2000 to %1")
                .arg(ScheduleModel::kLastYear);
        break;
    }
    return {};
}

// Route and number of a file key ("0301"); route 0 when it is none.
std::pair<int, int> parseKey(const QString &key)
{
    bool routeOk = false;
    bool numberOk = false;
    // The first two characters are the route and the rest the number: "0301" gives route 3, number
    // 1. Any key that is not 4 characters long, or has number 0, gives route 0, which callers take
    // as "not a note key".
    const int route = key.left(2).toInt(&routeOk);
    const int number = key.mid(2).toInt(&numberOk);
    if (key.size() != 4 || !routeOk || !numberOk || !isRoute(route) || number < 1)
        return {0, 0};
    return {route, number};
}

EditRefusal routeFull(int route)
{
    return {EditRefusal::Kind::Invalid, QStringLiteral("route %1 holds %2 entries already")
                                            .arg(route)
                                            .arg(ScheduleStore::kMaxRouteEntries)};
}

qsizetype indexOfName(const CompanionFile::Contents &contents, const QString &name)
{
    for (qsizetype i = 0; i < contents.entries.size(); ++i) {
        if (contents.entries.at(i).id == name)
            return i;
    }
    return -1;
}

// A name no entry of the file has: "route3-1", "route3-2", ...
QString freeName(const CompanionFile::Contents &contents, int route)
{
    // Counts up from 1 until the name is unused; with route3-1 and route3-2 taken, route3-3 comes
    // back. It ends because the file holds finitely many entries.
    for (int number = 1;; ++number) {
        const QString name = QStringLiteral("route%1-%2").arg(route).arg(number);
        if (indexOfName(contents, name) < 0)
            return name;
    }
}

EditRefusal nameTaken(const QString &name)
{
    return {EditRefusal::Kind::Invalid,
            QStringLiteral("the companion file has an entry named '%1' already").arg(name)};
}

// Puts `entry` into the companion file at `at` (appended when -1), under its
// own name or a free one.
std::optional<EditRefusal> putCompanionEntry(CompanionFile::Contents &contents,
                                             CompanionEntry entry, qsizetype at)
{
    // An entry without a name gets a free one for its route.
    if (entry.id.isEmpty())
        entry.id = freeName(contents, entry.route);
    const qsizetype named = indexOfName(contents, entry.id);
    // A name may only be shared with the entry at the place being replaced.
    if (named >= 0 && named != at)
        return nameTaken(entry.id);
    if (at < 0) {
        contents.entries.append(entry);
        // entryLines is kept the same length as entries for an appended entry.
        contents.entryLines.append(0);
    } else {
        contents.entries[at] = entry;
    }
    return std::nullopt;
}

void dropCompanionEntry(CompanionFile::Contents &contents, qsizetype at)
{
    contents.entries.removeAt(at);
    // entryLines may be shorter than entries, and is trimmed only when it holds that index.
    if (at < contents.entryLines.size())
        contents.entryLines.removeAt(at);
}

} // namespace

HolidayPolicy ScheduleService::noteHolidays() const
{
    return m_config.noteEntriesSkipHolidays ? HolidayPolicy::Skip : HolidayPolicy::Run;
}

ScheduleEntries ScheduleService::scheduleEntries() const
{
    // The version is worked out from the files on disk at this call, so clients edit from exactly
    // the bytes they were shown.
    return {m_store ? m_store->entries() : QList<ScheduleEntry>{},
            schedulesVersion(m_config.schedulePath, m_config.companionPath),
            m_companion ? m_companion->entries() : QList<CompanionEntry>{}, noteHolidays()};
}

// The version check refuses an edit made from an old read. The note file is then read again from
// disk, not taken from the store in force, and the edit is applied to that copy and to the
// companion contents in memory; nothing is written unless the edit succeeds.
EditResult ScheduleService::editSchedule(const QString &version, const ScheduleEdit &edit)
{
    const EditRefusal conflict{EditRefusal::Kind::Conflict,
                               QStringLiteral("the schedule file was changed by someone else "
                                              "since it was read; reload it and make the change "
                                              "again")};
    if (version != schedulesVersion(m_config.schedulePath, m_config.companionPath))
        return conflict;
    const std::optional<QByteArray> noteBefore = fileBytes(m_config.schedulePath);
    ScheduleStore store(m_config.schedulePath);
    const ScheduleStore::LoadReport report = store.load();
    // A missing note file is no refusal: the edit starts from an empty store, and saving it makes
    // the file.
    if (report.status == NoteFile::ReadStatus::Unreadable)
        return EditRefusal{EditRefusal::Kind::Failed, store.noteFile().readError()};
    if (!linesNotTakenIn(report).isEmpty())
        return EditRefusal{EditRefusal::Kind::Failed,
                           QStringLiteral("%1 holds lines that cannot be taken in; mend it in "
                                          "the window first")
                               .arg(m_config.schedulePath)};
    const bool hasCompanion = !m_config.companionPath.isEmpty();
    const std::optional<QByteArray> companionBefore = fileBytes(m_config.companionPath);
    CompanionFile companionFile(m_config.companionPath);
    CompanionFile::Contents companion;
    // A companion file that cannot be read refuses only the edits that
    // would change it.
    std::optional<EditRefusal> companionFault;
    if (hasCompanion) {
        const CompanionFile::LoadReport read = companionFile.load();
        if (read.status == SafeFileStore::ReadStatus::Unreadable ||
            read.status == SafeFileStore::ReadStatus::TooLarge)
            companionFault = EditRefusal{EditRefusal::Kind::Failed, read.error};
        else if (!read.notTakenIn.isEmpty())
            companionFault = EditRefusal{EditRefusal::Kind::Failed,
                                         QStringLiteral("%1 holds lines that cannot be taken in; "
                                                        "mend it first")
                                             .arg(m_config.companionPath)};
        else
            companion = read.contents;
    }
    const QList<ScheduleEntry> noteEntries = store.entries();
    const qsizetype companionCount = companion.entries.size();
    const CompanionFile::Contents companionContents = companion;
    FileEdit files{store, companion};
    // An entry not found may lie in the companion file that could not be read, so that file's
    // fault is the answer then.
    if (const std::optional<EditRefusal> refusal = edit(files))
        return companionFault && refusal->kind == EditRefusal::Kind::NotFound ? *companionFault
                                                                              : *refusal;
    const bool noteChanged = store.entries() != noteEntries;
    const bool companionChanged = companion != companionContents;
    // An unreadable companion refuses only when this edit would change it.
    if (companionFault && companionChanged)
        return *companionFault;
    // Checked again after the edit: a write by anyone since the files were read here refuses the
    // edit before anything is written.
    if (store.fileChangedOnDisk() || (hasCompanion && companionFile.changedOnDisk()))
        return conflict;

    // A file to write: whether the edit changed it, its bytes before the edit to put back, and how
    // it is saved.
    struct Write
    {
        bool changed;
        QString path;
        std::optional<QByteArray> before;
        std::function<std::optional<QString>()> write;
    };
    const Write note{noteChanged, m_config.schedulePath, noteBefore,
                     [&]() -> std::optional<QString> {
                         const ScheduleStore::SaveResult saved = store.save();
                         return saved.saved ? std::nullopt : std::optional(saved.error);
                     }};
    const Write extra{
        companionChanged, m_config.companionPath, companionBefore, [&]() -> std::optional<QString> {
            return companionFile.save(companion) ? std::nullopt
                                                 : std::optional(companionFile.lastError());
        }};
    // An entry that moves is written into its new file first: a failure
    // after that finds it in both files, never in neither.
    const bool companionFirst = companion.entries.size() > companionCount;
    const Write &first = companionFirst ? extra : note;
    const Write &second = companionFirst ? note : extra;
    if (first.changed) {
        if (const std::optional<QString> error = first.write())
            return EditRefusal{EditRefusal::Kind::Failed,
                               QStringLiteral("%1; nothing was changed").arg(*error)};
    }
    if (second.changed) {
        if (const std::optional<QString> error = second.write()) {
            // With only one file changed, its failure leaves both files as they were.
            if (!first.changed)
                return EditRefusal{EditRefusal::Kind::Failed,
                                   QStringLiteral("%1; nothing was changed").arg(*error)};
            // The first file is put back as it was: its earlier bytes written again, or the file
            // removed when there was none before.
            SafeFileStore back(first.path, CompanionFile::kMaxFileSize);
            if (first.before ? back.write(*first.before) : back.remove())
                return EditRefusal{EditRefusal::Kind::Failed,
                                   QStringLiteral("%1; %2 was put back as it was: nothing was "
                                                  "changed")
                                       .arg(*error, first.path)};
            qCWarning(lcService).noquote()
                << QStringLiteral("an edit was written to %1 but not to %2 (%3), and %1 could not "
                                  "be put back (%4)")
                       .arg(first.path, second.path, *error, back.lastError());
            // Reloaded so the schedule in force matches the files as they are now on disk, the
            // entry in both.
            reloadNow();
            return EditRefusal{EditRefusal::Kind::Failed,
                               QStringLiteral("%1; and %2 could not be put back (%3): the entry "
                                              "is in both files now")
                                   .arg(*error, first.path, back.lastError())};
        }
    }
    // The edit is in force when its answer goes out.
    const ReloadResult taken = reloadNow();
    if (const Refusal *refusal = std::get_if<Refusal>(&taken))
        return EditRefusal{EditRefusal::Kind::Failed,
                           QStringLiteral("the change was saved, but the schedule in force "
                                          "stays: %1")
                               .arg(refusal->reason)};
    // The answer carries the new entries and the new version, so the client can edit again without
    // reading.
    return scheduleEntries();
}

// The entry's own fault is checked first. An entry that can be written as a note entry must also
// pass the note file's checks; any other entry needs a companion file, and a sun entry also needs
// a configured location.
std::optional<EditRefusal> ScheduleService::entryRefusal(const CompanionEntry &entry) const
{
    if (const std::optional<QString> fault = entry.fault())
        return EditRefusal{EditRefusal::Kind::Invalid, *fault};
    if (const std::optional<ScheduleEntry> note = noteEntryOf(entry, noteHolidays())) {
        if (const QString fault = entryFault(*note); !fault.isEmpty())
            return EditRefusal{EditRefusal::Kind::Invalid, fault};
        return std::nullopt;
    }
    if (m_config.companionPath.isEmpty())
        return EditRefusal{EditRefusal::Kind::Invalid,
                           QStringLiteral("the service keeps no companion file; only clock "
                                          "entries without options can be added")};
    if (entry.kind == CompanionEntry::Kind::Sun && !m_config.location)
        return EditRefusal{EditRefusal::Kind::Invalid,
                           QStringLiteral("the entry follows the sun, and the service has no "
                                          "location: set [location] latitude and longitude in "
                                          "%1 first")
                               .arg(m_config.configPath.isEmpty() ? QStringLiteral("zerlind.conf")
                                                                  : m_config.configPath)};
    return std::nullopt;
}

EditResult ScheduleService::removeEntry(const QString &key, const QString &version)
{
    // A key that is not a note key gives route 0, and only the companion names are searched.
    const auto [route, number] = parseKey(key);
    return editSchedule(version, [&](FileEdit &files) -> std::optional<EditRefusal> {
        // The note file is tried first; the callback runs inside editSchedule, so capturing by
        // reference is enough.
        if (route != 0 && files.note.remove(route, {number}) > 0)
            return std::nullopt;
        if (const qsizetype at = indexOfName(files.companion, key); at >= 0) {
            dropCompanionEntry(files.companion, at);
            return std::nullopt;
        }
        return EditRefusal{EditRefusal::Kind::NotFound,
                           QStringLiteral("no entry %1 in the schedule").arg(key)};
    });
}

// The entry is checked before any file is read; an entry that fits the note file goes there, any
// other to the end of the companion file.
EditResult ScheduleService::addEntry(const CompanionEntry &entry, const QString &version)
{
    if (const std::optional<EditRefusal> refusal = entryRefusal(entry))
        return *refusal;
    const std::optional<ScheduleEntry> note = noteEntryOf(entry, noteHolidays());
    return editSchedule(version, [&](FileEdit &files) -> std::optional<EditRefusal> {
        if (!note)
            return putCompanionEntry(files.companion, entry, -1);
        if (files.note.add(*note) == ScheduleStore::AddResult::RouteFull)
            return routeFull(note->route);
        return std::nullopt;
    });
}

// The old entry may be in either file and the new one may belong in either, so an entry can move
// between the two files here.
EditResult ScheduleService::replaceEntry(const QString &key, const CompanionEntry &entry,
                                         const QString &version)
{
    if (const std::optional<EditRefusal> refusal = entryRefusal(entry))
        return *refusal;
    const std::optional<ScheduleEntry> note = noteEntryOf(entry, noteHolidays());
    const auto [route, number] = parseKey(key);
    return editSchedule(version, [&](FileEdit &files) -> std::optional<EditRefusal> {
        const qsizetype at = indexOfName(files.companion, key);
        // The key names a note entry: replaced in place when the new entry fits the note file,
        // otherwise removed from it and appended to the companion.
        if (route != 0 && files.note.find(route, number)) {
            if (!note) {
                files.note.remove(route, {number});
                return putCompanionEntry(files.companion, entry, -1);
            }
            if (files.note.replace(route, number, *note) == ScheduleStore::AddResult::RouteFull)
                return routeFull(note->route);
            return std::nullopt;
        }
        // Neither file holds the key.
        if (at < 0)
            return EditRefusal{EditRefusal::Kind::NotFound,
                               QStringLiteral("no entry %1 in the schedule").arg(key)};
        // A companion entry stays in place and keeps the key as its name when the new entry has
        // none.
        if (!note) {
            CompanionEntry changed = entry;
            if (changed.id.isEmpty())
                changed.id = key;
            return putCompanionEntry(files.companion, changed, at);
        }
        // A companion entry that now fits the note file moves there.
        dropCompanionEntry(files.companion, at);
        if (files.note.add(*note) == ScheduleStore::AddResult::RouteFull)
            return routeFull(note->route);
        return std::nullopt;
    });
}

// Gives each route's on periods within the day, its remaining pause and the day's companion notes.
DayPlan ScheduleService::dayPlan(const QDate &date) const
{
    // Every entry fires at most once a day: this many switches cover a day.
    const int mostSwitchesADay = kRouteCount * ScheduleStore::kMaxRouteEntries +
                                 (m_companion ? int(m_companion->entries().size()) : 0);
    const QDateTime now = m_clock();
    DayPlan plan;
    // The day's bounds use the time zone, or the time spec and offset, of the present clock, so a
    // day with a daylight saving change runs 23 or 25 hours.
    if (now.timeSpec() == Qt::TimeZone) {
        plan.start = date.startOfDay(now.timeZone());
        plan.end = date.addDays(1).startOfDay(now.timeZone());
    } else {
        plan.start = date.startOfDay(now.timeSpec(), now.offsetFromUtc());
        plan.end = date.addDays(1).startOfDay(now.timeSpec(), now.offsetFromUtc());
    }
    // A route already on at the start of the day opens its first period at midnight.
    const ScheduleModel::RouteStates states = m_model->stateAt(plan.start);
    std::array<std::optional<QDateTime>, kRouteCount + 1> onSince;
    for (int route = 1; route <= kRouteCount; ++route) {
        if (states[size_t(route)] && states[size_t(route)]->energised)
            onSince[size_t(route)] = plan.start;
    }
    for (const ScheduleModel::Switch &change :
         m_model->nextSwitches(plan.start, mostSwitchesADay)) {
        if (change.at >= plan.end)
            break;
        std::optional<QDateTime> &since = onSince[size_t(change.route)];
        // Only changes of state count: an on while on and an off while off are passed over. Route
        // 2 on at midnight, off 06:00 and on 18:00 gives the periods midnight to 06:00 and 18:00
        // to the next midnight.
        if (change.energised && !since) {
            since = change.at;
        } else if (!change.energised && since) {
            plan.routes[size_t(change.route)].append({*since, change.at});
            since.reset();
        }
    }
    for (int route = 1; route <= kRouteCount; ++route) {
        // A period still open at the end of the day is closed there.
        if (onSince[size_t(route)])
            plan.routes[size_t(route)].append({*onSince[size_t(route)], plan.end});
        const std::optional<QDateTime> &until = m_holds->hold(route).pausedUntil;
        // A pause is shown from now or from the day's start, whichever is later, up to its end or
        // the day's end: at 10:00 with a pause until 14:00, the plan for today shows 10:00 to
        // 14:00, and a past day shows none.
        const QDateTime from = std::max(now, plan.start);
        if (until && from<plan.end && * until> from)
            plan.paused[size_t(route)] = OnPeriod{from, std::min(*until, plan.end)};
    }
    if (m_companion) {
        // The notes are asked for in the day's own time zone.
        for (const auto &[entry, text] : m_companion->notesOn(date, plan.start.timeZone()))
            plan.notes.append({entry, text});
    }
    return plan;
}

} // namespace zerlin
