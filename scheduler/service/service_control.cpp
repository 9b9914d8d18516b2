/*
 * Serves the control socket's commands by calling the service's operations and turning their
 * outcomes into the socket's answers. Each handler resolves any route reference to a number first,
 * and refuses the whole request at the first one that fails. It then calls one operation and
 * either answers or refuses through the reply it was given. Switches made by set and all go
 * through answerWhenConfirmed, which holds the answer until the board confirms or the wait runs
 * out. History and reload answer from callbacks that the service may call later, after the handler
 * has returned.
 */
#include "service_control.h"

#include "companion_entry_json.h"
#include "schedule_entries_json.h"

#include <QLoggingCategory>
#include <QSet>

// Used only by edit, to log who changed the schedule and how.
Q_DECLARE_LOGGING_CATEGORY(lcControl)

namespace zerlin {

using namespace control;

namespace {

// Unknown gives no value, so a silent board shows as no report rather than as off.
std::optional<bool> energised(RouteState state)
{
    if (state == RouteState::Unknown)
        return std::nullopt;
    return state == RouteState::Energised;
}

// Wanted is true only for Energised, so an Unknown wanted state shows as off, while reported keeps
// Unknown as an empty value.
RouteStatus routeStatus(const RouteSnapshot &route)
{
    RouteStatus status;
    status.route = route.route;
    status.name = route.name;
    status.wanted = route.wanted == RouteState::Energised;
    status.reported = energised(route.reported);
    status.pending = route.pending;
    // Next and skipped are copied into NextSwitch only when present; otherwise they stay unset in
    // the answer.
    if (route.next)
        status.next = NextSwitch{route.next->at, route.next->energised, route.next->entryKey};
    status.pausedUntil = route.pausedUntil;
    if (route.skipped)
        status.skipped =
            NextSwitch{route.skipped->at, route.skipped->energised, route.skipped->entryKey};
    return status;
}

// The keys of both files' entries.
QSet<QString> entryKeys(const ScheduleEntries &schedule)
{
    // Note.ini entries count by fileKey and companion entries by id, in one set, so a key used by
    // both kinds counts once.
    QSet<QString> keys;
    for (const ScheduleEntry &entry : schedule.entries)
        keys.insert(entry.fileKey());
    for (const CompanionEntry &entry : schedule.companion)
        keys.insert(entry.id);
    return keys;
}

// The entry of `after` that `before` did not have, as "schedule" shows it.
QJsonObject addedEntry(const ScheduleEntries &before, const ScheduleEntries &after)
{
    // Note.ini entries are checked before companion ones, and the first key that before lacks
    // wins; the result is an empty object when every key of after was already known.
    const QSet<QString> known = entryKeys(before);
    for (const ScheduleEntry &entry : after.entries) {
        if (!known.contains(entry.fileKey()))
            return noteEntryJson(entry, after.noteHolidays);
    }
    for (const CompanionEntry &entry : after.companion) {
        if (!known.contains(entry.id))
            return companionEntryJson(entry);
    }
    return {};
}

// Closed, and any value outside the three named ones, falls through to PortState::Closed.
PortState portState(relay::SerialChannel::State link)
{
    switch (link) {
    case relay::SerialChannel::State::Open:
        return PortState::Open;
    case relay::SerialChannel::State::Lost:
        return PortState::Lost;
    case relay::SerialChannel::State::Closed:
        break;
    }
    return PortState::Closed;
}

// Toggle, like any unnamed value, falls through to SwitchAction::Toggle.
SwitchAction switchAction(SwitchState state)
{
    switch (state) {
    case SwitchState::On:
        return SwitchAction::On;
    case SwitchState::Off:
        return SwitchAction::Off;
    case SwitchState::Toggle:
        break;
    }
    return SwitchAction::Toggle;
}

} // namespace

ServiceControl::ServiceControl(ServiceOperations *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{}

// A number is returned as it stands, with no range check here; only a name goes to findRoute,
// which may refuse it.
std::variant<int, Refusal> ServiceControl::resolve(const RouteRef &route) const
{
    if (const int *number = std::get_if<int>(&route))
        return *number;
    return m_service->findRoute(std::get<QString>(route));
}

void ServiceControl::status(const ControlPeer &, ControlReply reply)
{
    // One snapshot backs the whole answer, so that all its fields describe the same moment.
    const ServiceSnapshot snapshot = m_service->snapshot();
    StatusAnswer answer;
    answer.device = snapshot.device;
    answer.address = snapshot.address;
    answer.port = portState(snapshot.link);
    answer.boardAnswering = snapshot.boardAnswering;
    answer.scheduleFile = snapshot.scheduleFile;
    answer.scheduleEntries = snapshot.scheduleEntries;
    for (const RouteSnapshot &route : snapshot.routes)
        answer.routes.append(routeStatus(route));
    reply.answer(answer);
}

void ServiceControl::set(const SetRequest &request, const ControlPeer &peer, ControlReply reply)
{
    QList<int> routes;
    // Every reference is resolved before anything is switched, so one unknown name refuses the
    // request and leaves every route as it was.
    for (const RouteRef &ref : request.routes) {
        const std::variant<int, Refusal> route = resolve(ref);
        if (const Refusal *refusal = std::get_if<Refusal>(&route)) {
            reply.refuse(refusal->reason);
            return;
        }
        routes.append(std::get<int>(route));
    }
    // The peer's manualDetail becomes the history detail of this manual switch.
    answerWhenConfirmed(
        m_service->switchRoutes(routes, switchAction(request.state), peer.manualDetail()),
        request.wait, std::move(reply));
}

void ServiceControl::all(const AllRequest &request, const ControlPeer &peer, ControlReply reply)
{
    // All always waits for confirmation, unlike set, whose client chooses through request.wait.
    answerWhenConfirmed(m_service->switchAll(request.on, peer.manualDetail()), true,
                        std::move(reply));
}

void ServiceControl::answerWhenConfirmed(const SwitchResult &result, bool wait, ControlReply reply)
{
    // A refused switch is answered at once; nothing is waited for.
    if (const Refusal *refusal = std::get_if<Refusal>(&result)) {
        reply.refuse(refusal->reason);
        return;
    }
    const SwitchOutcome &outcome = std::get<SwitchOutcome>(result);
    QList<int> routes;
    // Only the route numbers are kept from the outcome.
    for (const RouteSnapshot &route : outcome.routes)
        routes.append(route.route);
    // The routes are answered as they stand when the wait is over.
    m_service->whenConfirmed(
        routes, wait ? m_confirmTimeout : std::chrono::milliseconds::zero(),
        [service = m_service, routes, note = outcome.note, reply](bool confirmed) {
            // The callback owns copies of the routes, the note and the reply, so it can run after
            // this method has returned; with a zero timeout it may run even before whenConfirmed
            // returns.
            SwitchAnswer answer;
            for (const int route : routes)
                answer.routes.append(routeStatus(service->route(route)));
            // False means the wait ran out before every route was reported in its wanted state;
            // the answer still goes out, with the states as they are.
            answer.confirmed = confirmed;
            answer.note = note;
            reply.answer(answer);
        });
}

void ServiceControl::pulse(const PulseRequest &request, const ControlPeer &peer, ControlReply reply)
{
    // The request can be refused at two points, first for an unknown route and then by the
    // service's pulse rules, and each answers with its reason.
    const std::variant<int, Refusal> route = resolve(request.route);
    if (const Refusal *refusal = std::get_if<Refusal>(&route)) {
        reply.refuse(refusal->reason);
        return;
    }
    const PulseResult result =
        m_service->pulse(std::get<int>(route), request.seconds, peer.manualDetail());
    if (const Refusal *refusal = std::get_if<Refusal>(&result)) {
        reply.refuse(refusal->reason);
        return;
    }
    const PulseOutcome &outcome = std::get<PulseOutcome>(result);
    // Answered at once with the service's offAt; unlike a switch, a pulse does not wait for the
    // board to confirm.
    reply.answer(PulseAnswer{routeStatus(outcome.route), outcome.offAt});
}

void ServiceControl::next(const NextRequest &request, const ControlPeer &, ControlReply reply)
{
    NextAnswer next;
    // NextSwitches already leaves out the switches that a pause or skip holds back; the held
    // routes are listed separately below.
    for (const ScheduleModel::Switch &item : m_service->nextSwitches(request.count)) {
        // Only companion-file keys give an entry; a Note.ini key gives nothing, and the switch
        // then carries an empty object.
        const std::optional<CompanionEntry> companion = m_service->companionEntry(item.entryKey);
        next.switches.append({item.at, item.route, m_service->route(item.route).name,
                              item.energised, item.entryKey,
                              companion ? companionEntryJson(*companion) : QJsonObject()});
    }
    // A route counts as held when it has a pause, a pending skip, or both.
    for (const RouteSnapshot &route : m_service->snapshot().routes) {
        if (route.pausedUntil || route.skipped)
            next.held.append(routeStatus(route));
    }
    reply.answer(next);
}

void ServiceControl::history(const HistoryRequest &request, const ControlPeer &, ControlReply reply)
{
    HistoryQuery query;
    query.from = request.since;
    // Without a count: everything since the time asked, or the last few.
    query.limit = request.last;
    // For example, a since with a last of 20 gives the newest 20 lines at or after since, and
    // neither of them gives the last kDefaultHistoryLast lines.
    if (!query.limit && !request.since)
        query.limit = kDefaultHistoryLast;
    // Made into its JSON where it was read: a thousand lines of it would
    // hold the poll ticks up.
    const HistoryShape encode = [](const QList<SwitchRecord> &records) {
        // Reads nothing but the records it is given, because it may run on another thread.
        QList<HistoryLine> lines;
        lines.reserve(records.size());
        for (const SwitchRecord &record : records)
            lines.append({record.time, record.route, record.name, record.on,
                          causeName(record.reason), record.detail});
        return encodeHistoryAnswer(lines);
    };
    // The reply is captured by copy because the callback may run after this method returns; a
    // refusal is passed on, and otherwise the bytes are sent as they are.
    m_service->queryHistoryShaped(query, encode, [reply](const ShapedHistoryResult &result) {
        if (const Refusal *refusal = std::get_if<Refusal>(&result))
            reply.refuse(refusal->reason);
        else
            reply.answerEncoded(std::get<QByteArray>(result));
    });
}

void ServiceControl::reload(const ControlPeer &, ControlReply reply)
{
    // Requests that come during a queued or running reload join it, so several replies may be
    // answered from one outcome.
    m_service->reload([reply](const ReloadResult &result) {
        if (const Refusal *refusal = std::get_if<Refusal>(&result)) {
            reply.refuse(refusal->reason);
            return;
        }
        const ReloadOutcome &outcome = std::get<ReloadOutcome>(result);
        reply.answer(ReloadAnswer{outcome.file, outcome.entriesAfter});
    });
}

void ServiceControl::hold(const HoldRequest &request, const ControlPeer &peer, ControlReply reply)
{
    const std::variant<int, Refusal> route = resolve(request.route);
    if (const Refusal *refusal = std::get_if<Refusal>(&route)) {
        reply.refuse(refusal->reason);
        return;
    }
    const int number = std::get<int>(route);
    const QString who = peer.manualDetail();
    HoldResult result;
    // A pause without an until passes a null QDateTime, and pause itself judges whether to accept
    // it.
    switch (request.action) {
    case HoldRequest::Action::Pause:
        result = m_service->pause(number, request.until.value_or(QDateTime()), who);
        break;
    case HoldRequest::Action::Skip:
        result = m_service->skipNext(number, who);
        break;
    case HoldRequest::Action::Resume:
        result = m_service->resume(number, who);
        break;
    }
    if (const Refusal *refusal = std::get_if<Refusal>(&result)) {
        reply.refuse(refusal->reason);
        return;
    }
    // The answer shows the route after the hold, with its pausedUntil and skipped set or cleared.
    reply.answer(HoldAnswer{routeStatus(std::get<RouteSnapshot>(result))});
}

void ServiceControl::schedule(const ControlPeer &, ControlReply reply)
{
    reply.answer(ScheduleAnswer{scheduleEntriesJson(m_service->scheduleEntries())});
}

void ServiceControl::edit(const EditRequest &request, const ControlPeer &peer, ControlReply reply)
{
    // Before is read first because it supplies the default version and, for an add, the keys that
    // show which entry is new.
    const ScheduleEntries before = m_service->scheduleEntries();
    // Without a version the edit is made to the schedule as it stands.
    const QString version = request.version.value_or(before.version);
    EditResult result;
    if (request.action == EditRequest::Action::Add) {
        // The file's reader checks the text; without a name the service
        // gives one.
        const auto parsed = request.id.isEmpty()
                                ? CompanionEntry::fromText(request.entry)
                                : CompanionEntry::fromText(request.id, request.entry);
        // A text that does not parse is refused with the reader's own message before the service
        // is asked.
        if (const QString *fault = std::get_if<QString>(&parsed)) {
            reply.refuse(*fault);
            return;
        }
        // Any action other than Add is a removal of request.key.
        result = m_service->addEntry(std::get<CompanionEntry>(parsed), version);
    } else {
        result = m_service->removeEntry(request.key, version);
    }
    // Every kind of EditRefusal is answered alike, by its reason alone.
    if (const EditRefusal *refusal = std::get_if<EditRefusal>(&result)) {
        reply.refuse(refusal->reason);
        return;
    }
    const ScheduleEntries &after = std::get<ScheduleEntries>(result);
    EditAnswer answer;
    answer.version = after.version;
    // AddEntry returns the whole schedule, so the new entry is found by comparing keys; when none
    // is new, added stays empty and the log shows an empty key.
    if (request.action == EditRequest::Action::Add)
        answer.added = addedEntry(before, after);
    else
        answer.removed = request.key;
    const QString what = request.action == EditRequest::Action::Add
                             ? QStringLiteral("add %1").arg(answer.added.value("key").toString())
                             : QStringLiteral("remove %1").arg(request.key);
    // The log line names the peer and the change, for example "add porch-on".
    qCInfo(lcControl).noquote()
        << QStringLiteral("%1 changed the schedule (%2)").arg(peer.manualDetail(), what);
    reply.answer(answer);
}

} // namespace zerlin
