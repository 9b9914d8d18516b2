/*
 * Keeps each route's state in arrays indexed by route number and answers the service interface
 * from them. Every switch, pulse, pause, skip and resume first appends a Call, then returns
 * `refusal` if set, else changes the arrays and returns route() snapshots. Schedule edits compare
 * the given version with "v" plus scheduleVersion, and each accepted edit increments it, so a
 * second edit sent with the same version is refused as a conflict.
 */
#include "fake_service_operations.h"

#include <algorithm>

using namespace zerlin;

FakeServiceOperations::FakeServiceOperations()
{
    names[1] = QStringLiteral("Valve");
    names[3] = QStringLiteral("Pump");
}

std::variant<int, Refusal> FakeServiceOperations::findRoute(const QString &numberOrName) const
{
    bool isNumber = false;
    // A number outside 1 to routeCount, such as "0" or "99", falls through to the name search;
    // "pump" finds route 3 case-insensitively, and unnamed routes never match.
    const int number = numberOrName.toInt(&isNumber);
    if (isNumber && number >= 1 && number <= routeCount)
        return number;
    for (int route = 1; route <= routeCount; ++route) {
        if (!names[route].isEmpty() && names[route].compare(numberOrName, Qt::CaseInsensitive) == 0)
            return route;
    }
    return Refusal{QStringLiteral("no route is named '%1'").arg(numberOrName)};
}

ServiceSnapshot FakeServiceOperations::snapshot() const
{
    ServiceSnapshot snapshot;
    snapshot.device = QStringLiteral("/dev/ttyUSB0");
    snapshot.address = 1;
    snapshot.link = link;
    snapshot.boardAnswering = boardAnswering;
    snapshot.adopting = false;
    snapshot.scheduleFile = QStringLiteral("/srv/Note.ini");
    snapshot.scheduleEntries = 2;
    for (int number = 1; number <= routeCount; ++number)
        snapshot.routes.append(route(number));
    return snapshot;
}

RouteSnapshot FakeServiceOperations::route(int route) const
{
    RouteSnapshot snapshot;
    // An out-of-range route gets a default snapshot rather than indexing past the arrays.
    if (route < 1 || route > routeCount)
        return snapshot;
    snapshot.route = route;
    snapshot.name = names[route];
    snapshot.wanted = wanted[route];
    // While the board is not answering, every reported state reads Unknown, whatever `reported`
    // holds.
    snapshot.reported = boardAnswering ? reported[route] : RouteState::Unknown;
    snapshot.pending = pending[route];
    snapshot.next = next[route];
    snapshot.pausedUntil = pausedUntil[route];
    snapshot.skipped = skipped[route];
    return snapshot;
}

std::optional<zerlin::CompanionEntry>
FakeServiceOperations::companionEntry(const QString &key) const
{
    for (const zerlin::CompanionEntry &entry : companion) {
        if (entry.id == key)
            return entry;
    }
    return std::nullopt;
}

QList<ScheduleModel::Switch> FakeServiceOperations::nextSwitches(int count) const
{
    QList<ScheduleModel::Switch> switches;
    // Walks `next` from index 0 in route order and keeps the first `count` set entries, without
    // sorting them by time.
    for (const auto &item : next) {
        if (item && switches.size() < count)
            switches.append(*item);
    }
    return switches;
}

SwitchResult FakeServiceOperations::switchRoutes(const QList<int> &routes, SwitchAction action,
                                                 const QString &who)
{
    // kWhat is indexed by the action's integer value, so its order must follow SwitchAction's.
    static const QString kWhat[] = {QStringLiteral("on"), QStringLiteral("off"),
                                    QStringLiteral("toggle")};
    calls.append({kWhat[int(action)], routes, 0, who});
    if (refusal)
        return Refusal{*refusal};
    SwitchOutcome outcome;
    for (const int number : routes) {
        RouteState &state = wanted[number];
        switch (action) {
        case SwitchAction::On:
            state = RouteState::Energised;
            break;
        case SwitchAction::Off:
            state = RouteState::Released;
            break;
        case SwitchAction::Toggle:
            // Any state other than Energised, including the zero-initialised default, is passed as
            // true.
            state = routeState(state != RouteState::Energised);
            break;
        }
        // Only switchRoutes and pulse call this, so an all-on through switchAll never makes an
        // interlocked route pending.
        updatePending(number);
        outcome.routes.append(route(number));
    }
    return outcome;
}

SwitchResult FakeServiceOperations::switchAll(bool energised, const QString &who)
{
    calls.append({energised ? QStringLiteral("all on") : QStringLiteral("all off"), {}, 0, who});
    if (refusal)
        return Refusal{*refusal};
    SwitchOutcome outcome;
    for (int number = 1; number <= routeCount; ++number) {
        wanted[number] = routeState(energised);
        outcome.routes.append(route(number));
    }
    outcome.note = allNote;
    return outcome;
}

void FakeServiceOperations::updatePending(int route)
{
    // The signal fires only on a change: a second on for an interlocked route that is already
    // pending emits nothing.
    const bool held = wanted[route] == RouteState::Energised && interlocked.contains(route);
    if (held == pending[route])
        return;
    pending[route] = held;
    emit pendingChanged(route, held);
}

PulseResult FakeServiceOperations::pulse(int route, int seconds, const QString &who)
{
    calls.append({QStringLiteral("pulse"), {route}, seconds, who});
    if (refusal)
        return Refusal{*refusal};
    wanted[route] = RouteState::Energised;
    updatePending(route);
    // The end is the fixed `now` plus the seconds: 30 seconds gives 08:00:30 on the test's date.
    return PulseOutcome{this->route(route), now.addSecs(seconds)};
}

HoldResult FakeServiceOperations::pause(int route, const QDateTime &until, const QString &who)
{
    calls.append({QStringLiteral("pause"), {route}, 0, who, until});
    if (refusal)
        return Refusal{*refusal};
    pausedUntil[route] = until;
    // A new pause drops any earlier skip, so the route carries only one hold at a time.
    skipped[route].reset();
    return this->route(route);
}

HoldResult FakeServiceOperations::skipNext(int route, const QString &who)
{
    calls.append({QStringLiteral("skip"), {route}, 0, who});
    if (refusal)
        return Refusal{*refusal};
    // The skip copies the route's next switch, so a route without one is refused, though `refusal`
    // was empty.
    if (!next[route])
        return Refusal{QStringLiteral("route %1 has no scheduled switch to skip").arg(route)};
    skipped[route] = next[route];
    return this->route(route);
}

HoldResult FakeServiceOperations::resume(int route, const QString &who)
{
    calls.append({QStringLiteral("resume"), {route}, 0, who});
    if (refusal)
        return Refusal{*refusal};
    pausedUntil[route].reset();
    skipped[route].reset();
    return this->route(route);
}

void FakeServiceOperations::whenConfirmed(const QList<int> &routes,
                                          std::chrono::milliseconds timeout,
                                          std::function<void(bool confirmed)> done)
{
    // With `confirm` set the callback runs before this returns; otherwise the test must call the
    // stored `done` itself.
    if (confirm) {
        done(*confirm);
        return;
    }
    waits.append({routes, timeout, std::move(done)});
}

void FakeServiceOperations::queryHistory(const HistoryQuery &query,
                                         std::function<void(const HistoryResult &)> done)
{
    // The query is recorded before the answer, and both answers arrive synchronously.
    historyQueries.append(query);
    if (historyRefusal)
        done(Refusal{*historyRefusal});
    else
        done(history);
}

void FakeServiceOperations::reload(std::function<void(const ReloadResult &)> done)
{
    // A reload records no user and ignores `refusal`; it always hands back `reloadResult`.
    calls.append({QStringLiteral("reload"), {}, 0, {}});
    done(reloadResult);
}

ScheduleEntries FakeServiceOperations::scheduleEntries() const
{
    return {entries, QStringLiteral("v%1").arg(scheduleVersion), companion};
}

std::optional<EditRefusal> FakeServiceOperations::checkVersion(const QString &version) const
{
    // A version moved on by touchScheduleFile() fails here just as one moved on by an edit.
    if (version == scheduleEntries().version)
        return std::nullopt;
    return EditRefusal{EditRefusal::Kind::Conflict,
                       QStringLiteral("the schedule file was changed by someone else")};
}

EditResult FakeServiceOperations::addNoteEntry(const ScheduleEntry &entry, const QString &version)
{
    if (auto refusal = checkVersion(version))
        return *refusal;
    ScheduleEntry added = entry;
    // The new entry's number is one more than the entries already on its route: with two on route
    // 3, it becomes 3.
    added.number =
        int(std::count_if(entries.cbegin(), entries.cend(),
                          [&](const ScheduleEntry &e) { return e.route == entry.route; })) +
        1;
    entries.append(added);
    ++scheduleVersion;
    return scheduleEntries();
}

EditResult FakeServiceOperations::replaceNoteEntry(const QString &key, const ScheduleEntry &entry,
                                                   const QString &version)
{
    if (auto refusal = checkVersion(version))
        return *refusal;
    for (ScheduleEntry &kept : entries) {
        if (kept.fileKey() == key) {
            const int number = kept.number;
            kept = entry;
            // The replaced entry keeps its old number whatever the caller's entry carries.
            kept.number = number;
            ++scheduleVersion;
            return scheduleEntries();
        }
    }
    return EditRefusal{EditRefusal::Kind::NotFound, QStringLiteral("no entry %1").arg(key)};
}

EditResult FakeServiceOperations::removeEntry(const QString &key, const QString &version)
{
    if (auto refusal = checkVersion(version))
        return *refusal;
    // The && short-circuits, so `companion` is searched only when `entries` had no match, and a
    // key found in both is removed only from `entries`.
    if (entries.removeIf([&](const ScheduleEntry &e) { return e.fileKey() == key; }) == 0 &&
        companion.removeIf([&](const CompanionEntry &e) { return e.id == key; }) == 0)
        return EditRefusal{EditRefusal::Kind::NotFound, QStringLiteral("no entry %1").arg(key)};
    ++scheduleVersion;
    return scheduleEntries();
}

EditResult FakeServiceOperations::addEntry(const CompanionEntry &entry, const QString &version)
{
    // editRefusal is checked before the version, so it wins even against a stale version.
    if (editRefusal)
        return *editRefusal;
    // Entries that noteEntryOf can express, with holidays run, go into `entries` and skip the
    // companion path.
    if (const std::optional<ScheduleEntry> note = noteEntryOf(entry, HolidayPolicy::Run))
        return addNoteEntry(*note, version);
    if (auto refusal = checkVersion(version))
        return *refusal;
    CompanionEntry added = entry;
    if (added.id.isEmpty())
        added.id = QStringLiteral("new%1").arg(companion.size() + 1);
    companion.append(added);
    ++scheduleVersion;
    return scheduleEntries();
}

EditResult FakeServiceOperations::replaceEntry(const QString &key, const CompanionEntry &entry,
                                               const QString &version)
{
    if (editRefusal)
        return *editRefusal;
    if (const std::optional<ScheduleEntry> note = noteEntryOf(entry, HolidayPolicy::Run))
        return replaceNoteEntry(key, *note, version);
    if (auto refusal = checkVersion(version))
        return *refusal;
    for (CompanionEntry &kept : companion) {
        if (kept.id == key) {
            kept = entry;
            // The replaced entry keeps `key` as its id, so a caller cannot rename it by sending a
            // different id.
            kept.id = key;
            ++scheduleVersion;
            return scheduleEntries();
        }
    }
    return EditRefusal{EditRefusal::Kind::NotFound, QStringLiteral("no entry %1").arg(key)};
}

DayPlan FakeServiceOperations::dayPlan(const QDate &date) const
{
    // lastDayAsked is mutable because this const override still records the date asked for.
    lastDayAsked = date;
    return plan;
}
