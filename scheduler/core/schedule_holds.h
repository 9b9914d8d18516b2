#pragma once

#include "local_clock.h"
#include "route_switch.h"
#include "routes.h"
#include "schedule_model.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace zerlin {

// `t` on the clock of `like`: the schedule model walks the wall clock of the
// zone of the moment it is asked about, and a moment read with a bare offset
// has none.
QDateTime onClockOf(const QDateTime &like, const QDateTime &t);

// What holds a route's schedule back for a while: a pause until a moment, or
// the skip of its next scheduled switch. A route has at most one of them; a
// pause takes the place of a skip.
struct RouteHold
{
    std::optional<QDateTime> pausedUntil;
    std::optional<ScheduleModel::Switch> skipped;

    bool isHeld() const { return pausedUntil || skipped; }
    bool operator==(const RouteHold &) const = default;
};
using RouteHolds = std::array<RouteHold, kRouteCount + 1>; // slot 0 unused

// Why a pause or skip was not taken.
enum class HoldRefusal {
    NoSuchRoute,
    NotAMoment,  // the moment is not a valid time
    InThePast,   // the moment has come already
    TooFarAhead, // later than ScheduleHolds::kLongestPause from now
    Paused,      // a skip of a paused route: resume it first
    NothingAhead // no switch of the route within the model's look-ahead
};

// The schedule's switches as they reach the routes, with the pauses and
// skips taken out: it stands between the schedule evaluator and the routes,
// drops the scheduled firings of a held route and passes everything else on
// (manual switches, restores, the board's adoption) as it comes.
//
// A pause drops every scheduled firing of its route until its moment; when it
// ends (expire() tells) the owner puts the route into the schedule's state
// for that moment. A skip drops the firings of its route that belong to the
// skipped switch's second, as the schedule evaluator names it (beginSecond),
// whenever the tick that fires them comes; the route's firings of the
// seconds after it pass, even those a late tick fires at the same moment.
// Answers on `next` are those of the model with the held-back switches left
// out.
//
// Runtime state, not schedule: the owner keeps it in a file of its own
// (ScheduleHoldFile).
class ScheduleHolds : public RouteSwitch
{
public:
    using Clock = std::function<QDateTime()>;

    // A pause ends at most this far ahead: longer is a schedule change.
    static constexpr std::chrono::days kLongestPause{366};
    // How long a skip stays after its second: until then a late tick may
    // still bring that second's firings.
    static constexpr int kSkipWindowSeconds = WallClockSteps::kMaxCatchUpSeconds + 1;

    // `routes` is not owned and must outlive the holds.
    ScheduleHolds(RouteSwitch *routes, Clock clock);

    bool isAdopting() const override;
    void setRoute(int route, bool energised, SwitchCause cause, const QString &detail) override;
    void beginSecond(qint64 wall) override;

    // Empty when the hold was taken.
    std::optional<HoldRefusal> pause(int route, const QDateTime &until);
    // Skips the next switch the model shows for the route now; skipping
    // again while that switch is ahead changes nothing.
    std::optional<HoldRefusal> skipNext(int route, const ScheduleModel &model);
    // Ends a pause or cancels a skip; false when the route had neither.
    bool resume(int route);

    const RouteHold &hold(int route) const { return m_holds[size_t(route)]; }
    const RouteHolds &holds() const { return m_holds; }
    // Taken from the state file; holds already over are dropped by the next
    // expire().
    void restore(const RouteHolds &holds);
    bool isPaused(int route) const;

    struct Expired
    {
        QList<int> pausesEnded; // to be put into the schedule's state
        QList<int> skipsPassed;
        bool isEmpty() const { return pausesEnded.isEmpty() && skipsPassed.isEmpty(); }
    };
    // Ends the pauses whose moment has come and the skips whose second has
    // passed.
    Expired expire();
    // Forgets the skips that have passed: the routes are put anew, and the
    // model's state is theirs again.
    void forgetPassedSkips() { m_passedSkips = {}; }
    // When expire() has something to do next; empty while nothing is held.
    std::optional<QDateTime> nextExpiry() const;

    // The model's answers with the switches a pause or skip holds back left
    // out; after a skipped switch, the route's entries switch it or not from
    // the state it kept.
    QList<ScheduleModel::Switch> nextSwitches(const ScheduleModel &model, const QDateTime &from,
                                              int count) const;
    std::optional<ScheduleModel::Switch> nextSwitchOf(const ScheduleModel &model, int route,
                                                      const QDateTime &from) const;
    ScheduleModel::RouteSwitches nextSwitchOfEachRoute(const ScheduleModel &model,
                                                       const QDateTime &from) const;

private:
    // Whether the route's firing now, of the second last begun, is held back.
    bool holdsBackFiring(int route) const;
    // Whether the route's switch the model shows at `at` falls in its pause.
    bool pauseHoldsBack(int route, const QDateTime &at) const;
    QDateTime skipWindowEnd(int route) const;
    // The skipped switches, for the model to leave out.
    ScheduleModel::LeftOut skippedSwitches() const;

    RouteSwitch *m_routes;
    Clock m_clock;
    RouteHolds m_holds{};
    // Per route, the moment of the last skip that has passed: until the
    // route's next firing it stays in the state the skip kept, which the
    // model is told; forgotten at that firing. Not kept over a restart: from
    // there the schedule's state is the model's again.
    ScheduleModel::LeftOut m_passedSkips{};
    std::optional<qint64> m_firingSecond;
};

} // namespace zerlin
