#pragma once

#include "service_operations.h"

#include <array>

namespace zerlin::test {

// A service door that keeps its routes, schedule and history in memory and
// remembers what it was asked, for the web page's tests.
class FakeDoor : public ServiceOperations
{
    Q_OBJECT

public:
    struct SwitchCall
    {
        QList<int> routes;
        QString action; // "on", "off", "toggle", "all-on", "all-off", "pulse:N"
        QString who;
    };

    FakeDoor();

    std::variant<int, Refusal> findRoute(const QString &numberOrName) const override;
    ServiceSnapshot snapshot() const override;
    RouteSnapshot route(int route) const override;
    QList<ScheduleModel::Switch> nextSwitches(int count) const override;
    SwitchResult switchRoutes(const QList<int> &routes, SwitchAction action,
                              const QString &who) override;
    SwitchResult switchAll(bool energised, const QString &who) override;
    PulseResult pulse(int route, int seconds, const QString &who) override;
    void whenConfirmed(const QList<int> &routes, std::chrono::milliseconds timeout,
                       std::function<void(bool confirmed)> done) override;
    void queryHistory(const HistoryQuery &query,
                      std::function<void(const HistoryResult &)> done) override;
    ReloadResult reload() override;
    ScheduleEntries scheduleEntries() const override;
    EditResult addEntry(const ScheduleEntry &entry, const QString &version) override;
    EditResult replaceEntry(const QString &key, const ScheduleEntry &entry,
                            const QString &version) override;
    EditResult removeEntry(const QString &key, const QString &version) override;
    DayPlan dayPlan(const QDate &date) const override;

    // Another program wrote the schedule file: the version moves on.
    void touchScheduleFile() { ++m_version; }
    // The board reports `state` for `route`, as the service would signal it.
    void report(int route, RouteState state);

    bool adopting = false;
    bool answering = true;
    std::array<RouteState, kRouteCount + 1> wanted{};
    std::array<RouteState, kRouteCount + 1> reported{};
    std::array<QString, kRouteCount + 1> names{};
    QList<SwitchCall> switchCalls;
    QList<ScheduleEntry> entries;
    QList<SwitchRecord> history;
    std::optional<HistoryQuery> lastHistoryQuery;
    DayPlan plan;
    mutable std::optional<QDate> lastDayAsked;
    QList<ScheduleModel::Switch> upcoming;
    int reloads = 0;

private:
    QString version() const { return QStringLiteral("v%1").arg(m_version); }
    std::optional<EditRefusal> checkVersion(const QString &version) const;
    int m_version = 1;
};

} // namespace zerlin::test
