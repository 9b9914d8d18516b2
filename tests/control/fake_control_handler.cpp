/*
 * Carries out each control command on in-memory state, so tests can drive the control socket
 * without a board or schedule files. Every handler first passes through record, which logs the
 * request and the peer and can swallow one reply. Handlers then resolve route references, change
 * wanted, pausedUntil, skipped or entries, and answer with routeStatus snapshots built from that
 * state. Times come from the fixed now, so answers are the same on every run, and the schedule
 * version is just the count of successful edits.
 */
#include "fake_control_handler.h"

using namespace zerlin::control;

// Returns false just once after dropNextReply is set, clearing the flag; the caller then returns
// without answering its reply. The request is logged either way.
bool FakeControlHandler::record(const Request &request, const ControlPeer &peer)
{
    requests.append(request);
    peers.append(peer);
    if (!dropNextReply)
        return true;
    dropNextReply = false;
    return false;
}

// Numbers are taken as they are; a name is looked up in names. An index below 1 counts as unknown:
// -1 when the name is missing, and 0 because slot 0 stands for no route.
std::optional<int> FakeControlHandler::resolve(const RouteRef &route) const
{
    if (const int *number = std::get_if<int>(&route))
        return *number;
    const qsizetype index = names.indexOf(std::get<QString>(route));
    if (index < 1)
        return std::nullopt;
    return int(index);
}

// reported copies wanted unless the board is silent, so a silent board leaves it unset. Only route
// 3 gets scheduled switches: a skip shows the skipped 0301 at now+1800 and moves next to 0302 at
// now+3600, and a pause removes next.
RouteStatus FakeControlHandler::routeStatus(int route) const
{
    RouteStatus status;
    status.route = route;
    status.name = names[route];
    status.wanted = wanted[route];
    if (!boardSilent)
        status.reported = wanted[route];
    if (route == 3 && skipped[route])
        status.skipped = NextSwitch{now.addSecs(1800), false, QStringLiteral("0301")};
    if (route == 3 && !pausedUntil[route])
        status.next = NextSwitch{now.addSecs(skipped[route] ? 3600 : 1800), skipped[route],
                                 skipped[route] ? QStringLiteral("0302") : QStringLiteral("0301")};
    status.pausedUntil = pausedUntil[route];
    return status;
}

void FakeControlHandler::status(const ControlPeer &peer, ControlReply reply)
{
    if (!record(StatusRequest{}, peer))
        return;
    StatusAnswer answer;
    answer.device = QStringLiteral("/dev/ttyUSB0");
    answer.address = 1;
    // A silent board is shown as a lost port as well as a board that does not answer.
    answer.port = boardSilent ? PortState::Lost : PortState::Open;
    answer.boardAnswering = !boardSilent;
    answer.scheduleFile = QStringLiteral("/var/lib/zerlin/Note.ini");
    answer.scheduleEntries = 2;
    for (int route = 1; route <= 16; ++route)
        answer.routes.append(routeStatus(route));
    reply.answer(answer);
}

void FakeControlHandler::set(const SetRequest &request, const ControlPeer &peer, ControlReply reply)
{
    if (!record(request, peer))
        return;
    SwitchAnswer answer;
    // Routes are changed in request order. An unknown name refuses the reply at that point, and no
    // answer is given.
    for (const RouteRef &ref : request.routes) {
        const std::optional<int> route = resolve(ref);
        if (!route) {
            reply.refuse(QStringLiteral("no route named \"%1\"").arg(routeRefText(ref)));
            return;
        }
        // Toggle flips the wanted state; otherwise On gives true and Off false.
        wanted[*route] = request.state == SwitchState::Toggle ? !wanted[*route]
                                                              : request.state == SwitchState::On;
        answer.routes.append(routeStatus(*route));
    }
    // A switch counts as confirmed when the caller did not wait or the board reports. For example,
    // wait false with a silent board still gives true.
    answer.confirmed = !request.wait || !boardSilent;
    // The reply and its answer are kept for the test to give later; a second held set replaces the
    // first.
    if (holdSwitches) {
        held = reply;
        heldAnswer = answer;
        return;
    }
    reply.answer(answer);
}

void FakeControlHandler::all(const AllRequest &request, const ControlPeer &peer, ControlReply reply)
{
    if (!record(request, peer))
        return;
    SwitchAnswer answer;
    for (int route = 1; route <= 16; ++route) {
        wanted[route] = request.on;
        answer.routes.append(routeStatus(route));
    }
    // all has no wait flag, so only the board's silence decides confirmation.
    answer.confirmed = !boardSilent;
    reply.answer(answer);
}

void FakeControlHandler::pulse(const PulseRequest &request, const ControlPeer &peer,
                               ControlReply reply)
{
    if (!record(request, peer))
        return;
    const std::optional<int> route = resolve(request.route);
    if (!route) {
        reply.refuse(QStringLiteral("no route named \"%1\"").arg(routeRefText(request.route)));
        return;
    }
    // The pulse only sets wanted on; the off time is reported as now plus seconds, and nothing
    // switches the route back.
    wanted[*route] = true;
    reply.answer(PulseAnswer{routeStatus(*route), now.addSecs(request.seconds)});
}

void FakeControlHandler::next(const NextRequest &request, const ControlPeer &peer,
                              ControlReply reply)
{
    if (!record(request, peer))
        return;
    QList<ScheduledSwitch> switches;
    // Gives at most three switches, all on route 3, one day apart: 0301 at now+1800, 0302 at
    // now+88200 with the flag set, 0303 at now+174600; the flag follows odd i.
    for (int i = 0; i < request.count && i < 3; ++i) {
        switches.append({now.addSecs(1800 + 86400 * i),
                         3,
                         names[3],
                         i % 2 == 1,
                         QStringLiteral("030%1").arg(i + 1),
                         {}});
    }
    NextAnswer answer{switches, {}};
    for (int route = 1; route <= 16; ++route) {
        // Lists every route that is paused or skipped.
        if (pausedUntil[route] || skipped[route])
            answer.held.append(routeStatus(route));
    }
    reply.answer(answer);
}

void FakeControlHandler::history(const HistoryRequest &request, const ControlPeer &peer,
                                 ControlReply reply)
{
    if (!record(request, peer))
        return;
    // Two fixed lines, two hours and one hour before now, oldest first.
    const QList<HistoryLine> all{
        {now.addSecs(-7200), 3, names[3], true, QStringLiteral("schedule"), QStringLiteral("0301")},
        {now.addSecs(-3600), 12, names[12], false, QStringLiteral("manual"),
         QStringLiteral("ctl:1000")},
    };
    QList<HistoryLine> lines;
    for (const HistoryLine &line : all) {
        // since is inclusive: a line exactly at since is kept.
        if (!request.since || line.time >= *request.since)
            lines.append(line);
    }
    // Keeps the newest last lines from the end; last 1 leaves only the route 12 line.
    if (request.last && lines.size() > *request.last)
        lines = lines.mid(lines.size() - *request.last);
    reply.answer(lines);
}

void FakeControlHandler::reload(const ControlPeer &peer, ControlReply reply)
{
    if (!record(ReloadRequest{}, peer))
        return;
    reply.answer(ReloadAnswer{QStringLiteral("/var/lib/zerlin/Note.ini"), 2});
}

void FakeControlHandler::hold(const HoldRequest &request, const ControlPeer &peer,
                              ControlReply reply)
{
    if (!record(request, peer))
        return;
    const std::optional<int> route = resolve(request.route);
    if (!route) {
        reply.refuse(QStringLiteral("no route named \"%1\"").arg(routeRefText(request.route)));
        return;
    }
    switch (request.action) {
    case HoldRequest::Action::Pause:
        // A pause must end strictly after now; pausing clears any skip.
        if (*request.until <= now) {
            reply.refuse(QStringLiteral("the moment has passed: a pause ends in the future"));
            return;
        }
        pausedUntil[*route] = request.until;
        skipped[*route] = false;
        break;
    case HoldRequest::Action::Skip:
        // Only route 3 has a scheduled switch to skip.
        if (*route != 3) {
            reply.refuse(QStringLiteral("route %1 has no scheduled switch to skip").arg(*route));
            return;
        }
        skipped[*route] = true;
        break;
    case HoldRequest::Action::Resume:
        pausedUntil[*route].reset();
        skipped[*route] = false;
        break;
    }
    reply.answer(HoldAnswer{routeStatus(*route)});
}

void FakeControlHandler::schedule(const ControlPeer &peer, ControlReply reply)
{
    if (!record(ScheduleRequest{}, peer))
        return;
    QJsonArray routes;
    // Every route from 1 to 16 appears, with an empty entries array when it has none; entries
    // naming another route are left out.
    for (int route = 1; route <= 16; ++route) {
        QJsonArray ofRoute;
        for (const QJsonObject &entry : std::as_const(entries)) {
            if (entry.value(QLatin1String("route")).toInt() == route)
                ofRoute.append(entry);
        }
        routes.append(QJsonObject{{"route", route}, {"entries", ofRoute}});
    }
    reply.answer(ScheduleAnswer{QJsonObject{{"version", QStringLiteral("v%1").arg(edits)},
                                            {"note_holidays", "run"},
                                            {"routes", routes}}});
}

void FakeControlHandler::edit(const EditRequest &request, const ControlPeer &peer,
                              ControlReply reply)
{
    if (!record(request, peer))
        return;
    // The version is checked only when the request gives one. After two edits the current version
    // is v2, and a stale v1 is refused.
    if (request.version && *request.version != QStringLiteral("v%1").arg(edits)) {
        reply.refuse(QStringLiteral("the schedule was changed by someone else"));
        return;
    }
    // The entry is split on single spaces: word 1 becomes the route, word 2 the state, word 3 the
    // time, whatever they hold.
    const QStringList words = request.entry.split(QLatin1Char(' '));
    if (request.action == EditRequest::Action::Add) {
        if (words.size() < 4 || words[0] != QLatin1String("route")) {
            reply.refuse(
                QStringLiteral("the entry must begin with 'route' and the route's number"));
            return;
        }
        // Without an id the key is new-N, with N the edit count after this one; the first unnamed
        // add gives new-1 and version v1.
        const QString key =
            request.id.isEmpty() ? QStringLiteral("new-%1").arg(edits + 1) : request.id;
        const QJsonObject entry{
            {"id", key},         {"key", key},        {"route", words[1].toInt()},
            {"state", words[2]}, {"kind", "clock"},   {"time", words[3]},
            {"days", "daily"},   {"holidays", "run"}, {"source", "companion"}};
        entries.append(entry);
        ++edits;
        reply.answer(EditAnswer{entry, std::nullopt, QStringLiteral("v%1").arg(edits)});
        return;
    }
    // Anything that is not Add is handled as a remove by key. Every entry with that key is
    // removed, and the request is refused only when none matched.
    const qsizetype before = entries.size();
    entries.removeIf([&request](const QJsonObject &entry) {
        return entry.value(QLatin1String("key")).toString() == request.key;
    });
    if (entries.size() == before) {
        reply.refuse(QStringLiteral("no entry %1 in the schedule").arg(request.key));
        return;
    }
    ++edits;
    reply.answer(EditAnswer{{}, request.key, QStringLiteral("v%1").arg(edits)});
}
