/*
 * Declares the adapter from a ScheduleService to the ServiceOperations interface used by the web
 * page. Besides the forwarding overrides, it keeps the last reported state of each route and the
 * last link state it emitted. These let its slots signal only real changes.
 */
#pragma once

#include "service_operations.h"

#include <array>

namespace zerlin {

class ScheduleService;

// ServiceOperations over a ScheduleService, for the web page, until the
// service offers the operations itself: each call forwards to the service,
// each of its signals becomes the door's.
class ScheduleServiceOperations : public ServiceOperations
{
    Q_OBJECT

public:
    explicit ScheduleServiceOperations(ScheduleService *service, QObject *parent = nullptr);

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

private:
    // Gives a refusal while the board's states are still being adopted, and nothing otherwise.
    std::optional<Refusal> refuseBeforeAdoption() const;
    void emitReportedChanges();
    void emitLinkChange();

    // Dereferenced by every call and never checked for null, so the service must outlive this
    // object.
    ScheduleService *m_service;
    // Indexed by route number, so it has kRouteCount + 1 slots and slot 0 is unused.
    std::array<RouteState, kRouteCount + 1> m_reported{};
    // Starts Closed, so the first status change is emitted only if the link is no longer closed.
    relay::SerialChannel::State m_link = relay::SerialChannel::State::Closed;
};

} // namespace zerlin
