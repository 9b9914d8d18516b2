/*
 * Implements ServiceOperations in memory for the web page's tests. Routes live in arrays indexed 1
 * to kRouteCount, the schedule in a list with a version counter, and logs record what was asked.
 * Switch operations refuse while adopting; otherwise they log a SwitchCall and change only wanted.
 * reported changes only through report and reads as Unknown while answering is false. Schedule
 * edits compare the caller's version with "v" plus m_version and bump the counter on each change,
 * so a stale version gets a Conflict.
 */
#include "fake_door.h"

namespace zerlin::test {

FakeDoor::FakeDoor()
{
    // Index 0 is never read: routes are numbered from 1, and the arrays are kRouteCount + 1 long.
    wanted.fill(RouteState::Released);
    reported.fill(RouteState::Released);
}

std::variant<int, Refusal> FakeDoor::findRoute(const QString &numberOrName) const
{
    bool ok = false;
    // Only numeric text is accepted, and isRoute decides its range. The names array is never
    // searched, so a route name always gets a Refusal.
    const int number = numberOrName.toInt(&ok);
    if (ok && isRoute(number))
        return number;
    return Refusal{QStringLiteral("no route is named '%1'").arg(numberOrName)};
}

ServiceSnapshot FakeDoor::snapshot() const
{
    ServiceSnapshot snapshot;
    // Fixed values; only answering, adopting and the entry count vary with the fake's state.
    snapshot.device = QStringLiteral("/dev/ttyUSB0");
    snapshot.address = 1;
    snapshot.link = relay::SerialChannel::State::Open;
    snapshot.boardAnswering = answering;
    snapshot.adopting = adopting;
    snapshot.scheduleFile = QStringLiteral("Note.ini");
    snapshot.scheduleEntries = int(entries.size());
    for (int number = 1; number <= kRouteCount; ++number)
        snapshot.routes.append(route(number));
    return snapshot;
}

RouteSnapshot FakeDoor::route(int route) const
{
    RouteSnapshot snapshot;
    snapshot.route = route;
    snapshot.name = names[size_t(route)];
    snapshot.wanted = wanted[size_t(route)];
    // While the board is not answering, wanted is still shown but reported reads as Unknown.
    snapshot.reported = answering ? reported[size_t(route)] : RouteState::Unknown;
    return snapshot;
}

QList<ScheduleModel::Switch> FakeDoor::nextSwitches(int count) const
{
    // mid returns fewer items when fewer are queued: with 3 upcoming and count 5, the result has
    // 3.
    return upcoming.mid(0, count);
}

SwitchResult FakeDoor::switchRoutes(const QList<int> &routes, SwitchAction action,
                                    const QString &who)
{
    // The refusal comes before the log, so a refused call leaves no SwitchCall behind.
    if (adopting)
        return Refusal{QStringLiteral("the board has not reported its states yet; nothing was "
                                      "switched")};
    const QString name = action == SwitchAction::On    ? QStringLiteral("on")
                         : action == SwitchAction::Off ? QStringLiteral("off")
                                                       : QStringLiteral("toggle");
    switchCalls.append({routes, name, who});
    SwitchOutcome outcome;
    for (const int number : routes) {
        RouteState &state = wanted[size_t(number)];
        if (action == SwitchAction::Toggle)
            state = state == RouteState::Energised ? RouteState::Released : RouteState::Energised;
        else
            state = routeState(action == SwitchAction::On);
        // A snapshot is taken after each step, so duplicates show each step: route 3 released,
        // toggled as [3, 3], lists Energised and then Released.
        outcome.routes.append(route(number));
    }
    return outcome;
}

SwitchResult FakeDoor::switchAll(bool energised, const QString &who)
{
    if (adopting)
        return Refusal{QStringLiteral("the board has not reported its states yet")};
    QList<int> all;
    for (int number = 1; number <= kRouteCount; ++number) {
        all.append(number);
        wanted[size_t(number)] = routeState(energised);
    }
    switchCalls.append(
        {all, energised ? QStringLiteral("all-on") : QStringLiteral("all-off"), who});
    // Every route is listed; the snapshot is built after all wanted states were set.
    return SwitchOutcome{snapshot().routes, {}};
}

PulseResult FakeDoor::pulse(int route, int seconds, const QString &who)
{
    if (adopting)
        return Refusal{QStringLiteral("the board has not reported its states yet")};
    switchCalls.append({{route}, QStringLiteral("pulse:%1").arg(seconds), who});
    // Only wanted is set on; nothing here turns it off again. The returned time puts the seconds
    // into the seconds field: pulse 5 gives 08:00:05.
    wanted[size_t(route)] = RouteState::Energised;
    return PulseOutcome{this->route(route), QDateTime(QDate(2026, 3, 1), QTime(8, 0, seconds))};
}

void FakeDoor::whenConfirmed(const QList<int> &, std::chrono::milliseconds,
                             std::function<void(bool)> done)
{
    // Confirms at once and synchronously, whatever the routes and timeout.
    done(true);
}

void FakeDoor::queryHistory(const HistoryQuery &query,
                            std::function<void(const HistoryResult &)> done)
{
    lastHistoryQuery = query;
    // The query is kept for inspection, and the preset history is handed back synchronously.
    done(history);
}

ReloadResult FakeDoor::reload()
{
    ++reloads;
    // Nothing is re-read; the entry count is reported for both counts, and only reloads is
    // counted.
    return ReloadOutcome{QStringLiteral("Note.ini"), int(entries.size()), int(entries.size())};
}

ScheduleEntries FakeDoor::scheduleEntries() const
{
    // The version text follows the counter: m_version 3 gives "v3".
    return {entries, version()};
}

std::optional<EditRefusal> FakeDoor::checkVersion(const QString &version) const
{
    // An exact string match; any other text, touchScheduleFile having moved the counter included,
    // is a Conflict.
    if (version == this->version())
        return std::nullopt;
    return EditRefusal{EditRefusal::Kind::Conflict,
                       QStringLiteral("the schedule file was changed by someone else")};
}

EditResult FakeDoor::addEntry(const ScheduleEntry &entry, const QString &version)
{
    if (auto refusal = checkVersion(version))
        return *refusal;
    ScheduleEntry added = entry;
    // The number is one more than the count of entries already on that route: two entries on route
    // 7 give the new one 3.
    added.number =
        int(std::count_if(entries.cbegin(), entries.cend(),
                          [&](const ScheduleEntry &e) { return e.route == entry.route; })) +
        1;
    entries.append(added);
    // The version moves only when an edit succeeds; a refusal leaves it as it was.
    ++m_version;
    return scheduleEntries();
}

EditResult FakeDoor::replaceEntry(const QString &key, const ScheduleEntry &entry,
                                  const QString &version)
{
    if (auto refusal = checkVersion(version))
        return *refusal;
    for (ScheduleEntry &kept : entries) {
        if (kept.fileKey() == key) {
            // The replacement takes every field from entry except number, which stays that of the
            // entry found.
            const int number = kept.number;
            kept = entry;
            kept.number = number;
            ++m_version;
            return scheduleEntries();
        }
    }
    return EditRefusal{EditRefusal::Kind::NotFound, QStringLiteral("no entry %1").arg(key)};
}

EditResult FakeDoor::removeEntry(const QString &key, const QString &version)
{
    if (auto refusal = checkVersion(version))
        return *refusal;
    // removeIf returns how many entries it removed, so every entry with the key goes. Zero removed
    // means NotFound, and the version is left unchanged.
    if (entries.removeIf([&](const ScheduleEntry &e) { return e.fileKey() == key; }) == 0)
        return EditRefusal{EditRefusal::Kind::NotFound, QStringLiteral("no entry %1").arg(key)};
    ++m_version;
    return scheduleEntries();
}

DayPlan FakeDoor::dayPlan(const QDate &date) const
{
    // lastDayAsked is mutable so that the const dayPlan can record the date.
    lastDayAsked = date;
    return plan;
}

void FakeDoor::report(int route, RouteState state)
{
    // The signal is emitted even when the state does not change.
    reported[size_t(route)] = state;
    emit reportedChanged(route, state);
}

} // namespace zerlin::test
