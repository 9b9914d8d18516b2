#pragma once

#include "service_operations.h"

#include <QList>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <optional>

// The service's door in miniature, for the adapters' tests: routes whose
// wanted and reported states the test sets, a few named, and a record of
// every operation asked for and by whom. Operations take effect on the
// wanted states unless `refusal` is set; the schedule's edits take effect on
// `entries` when they name the current version. The change signals are
// emitted by the test (they are public).
class FakeServiceOperations : public zerlin::ServiceOperations
{
    Q_OBJECT

public:
    struct Call
    {
        QString what; // "on", "off", "toggle", "all on", "all off", "pulse", "pause",
                      // "skip", "resume"
        QList<int> routes;
        int seconds = 0; // a pulse's
        QString who;
        QDateTime until = {}; // a pause's
        bool operator==(const Call &) const = default;
    };

    FakeServiceOperations();

    std::variant<int, zerlin::Refusal> findRoute(const QString &numberOrName) const override;
    zerlin::ServiceSnapshot snapshot() const override;
    zerlin::RouteSnapshot route(int route) const override;
    QList<zerlin::ScheduleModel::Switch> nextSwitches(int count) const override;
    std::optional<zerlin::CompanionEntry> companionEntry(const QString &key) const override;
    zerlin::SwitchResult switchRoutes(const QList<int> &routes, zerlin::SwitchAction action,
                                      const QString &who) override;
    zerlin::SwitchResult switchAll(bool energised, const QString &who) override;
    zerlin::PulseResult pulse(int route, int seconds, const QString &who) override;
    // A pause or skip is kept in `pausedUntil` or `skipped` (a skip takes
    // the route's `next`); a resume clears both.
    zerlin::HoldResult pause(int route, const QDateTime &until, const QString &who) override;
    zerlin::HoldResult skipNext(int route, const QString &who) override;
    zerlin::HoldResult resume(int route, const QString &who) override;
    void whenConfirmed(const QList<int> &routes, std::chrono::milliseconds timeout,
                       std::function<void(bool confirmed)> done) override;
    void queryHistory(const zerlin::HistoryQuery &query,
                      std::function<void(const zerlin::HistoryResult &)> done) override;
    void reload(std::function<void(const zerlin::ReloadResult &)> done) override;
    zerlin::ScheduleEntries scheduleEntries() const override;
    // A key of `entries` or of `companion`.
    zerlin::EditResult removeEntry(const QString &key, const QString &version) override;
    // Kept in `entries` when Note.ini can hold the entry, else in
    // `companion` (a new one without a name is named "new" and a number);
    // refused with `editRefusal` when it is set.
    zerlin::EditResult addEntry(const zerlin::CompanionEntry &entry,
                                const QString &version) override;
    zerlin::EditResult replaceEntry(const QString &key, const zerlin::CompanionEntry &entry,
                                    const QString &version) override;
    zerlin::DayPlan dayPlan(const QDate &date) const override;

    // Another program wrote the schedule file: the version moves on.
    void touchScheduleFile() { ++scheduleVersion; }

    // Set by tests.
    int routeCount = zerlin::kRouteCount;
    std::array<QString, zerlin::kRouteCount + 1> names;
    std::array<zerlin::RouteState, zerlin::kRouteCount + 1> wanted{};
    std::array<zerlin::RouteState, zerlin::kRouteCount + 1> reported{};
    std::array<bool, zerlin::kRouteCount + 1> pending{};
    // An on for one of these leaves it pending, as its interlock group's
    // dead time would, and says so with pendingChanged.
    QList<int> interlocked;
    std::array<std::optional<zerlin::ScheduleModel::Switch>, zerlin::kRouteCount + 1> next;
    std::array<std::optional<QDateTime>, zerlin::kRouteCount + 1> pausedUntil;
    std::array<std::optional<zerlin::ScheduleModel::Switch>, zerlin::kRouteCount + 1> skipped;
    // The companion file's entries: companionEntry() finds them, the
    // schedule lists them.
    QList<zerlin::CompanionEntry> companion;
    bool boardAnswering = true;
    relay::SerialChannel::State link = relay::SerialChannel::State::Open;
    // Every switch, pulse, pause, skip and resume is refused with it.
    std::optional<QString> refusal;
    // The note of an accepted all on or off.
    QString allNote;
    // Given to a wait for confirmation at once; empty: the test answers the
    // waits in `waits` itself.
    std::optional<bool> confirm = true;
    QList<zerlin::SwitchRecord> history;
    std::optional<QString> historyRefusal;
    zerlin::ReloadResult reloadResult =
        zerlin::ReloadOutcome{QStringLiteral("/srv/Note.ini"), 2, 3};
    // The schedule in store order; its version is "v" and this number, which
    // every accepted edit moves on.
    QList<zerlin::ScheduleEntry> entries;
    int scheduleVersion = 1;
    std::optional<zerlin::EditRefusal> editRefusal;
    zerlin::DayPlan plan;
    // A fixed "now", so that answers do not depend on the clock.
    QDateTime now{QDate(2026, 12, 17), QTime(8, 0), QTimeZone(3600)};

    // Seen by tests.
    QList<Call> calls;
    struct Wait
    {
        QList<int> routes;
        std::chrono::milliseconds timeout{};
        std::function<void(bool)> done;
    };
    QList<Wait> waits;
    QList<zerlin::HistoryQuery> historyQueries;
    mutable std::optional<QDate> lastDayAsked;

private:
    void updatePending(int route);
    std::optional<zerlin::EditRefusal> checkVersion(const QString &version) const;
    zerlin::EditResult addNoteEntry(const zerlin::ScheduleEntry &entry, const QString &version);
    zerlin::EditResult replaceNoteEntry(const QString &key, const zerlin::ScheduleEntry &entry,
                                        const QString &version);
};
