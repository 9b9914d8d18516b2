/*
 * Stands between the schedule evaluator and the routes: it drops scheduled firings of a paused
 * route or of a skipped switch and answers questions about coming switches with those left out.
 * m_holds keeps one RouteHold per route. m_passedSkips remembers a skip whose window has gone
 * until the route fires by schedule again, so answers keep the state the skip left. beginSecond
 * names the second whose firings follow, and expire, due at nextExpiry, ends holds.
 */
#include "schedule_holds.h"

#include "schedule_log.h"

#include <algorithm>

namespace zerlin {

// The same instant shown on like's clock, e.g. a pause end read as 08:00+01:00 becomes that
// instant in like's time zone; a spec not listed leaves t as it is.
QDateTime onClockOf(const QDateTime &like, const QDateTime &t)
{
    switch (like.timeSpec()) {
    case Qt::TimeZone:
        return t.toTimeZone(like.timeZone());
    case Qt::OffsetFromUTC:
        return t.toOffsetFromUtc(like.offsetFromUtc());
    case Qt::UTC:
    case Qt::LocalTime:
        return t.toTimeSpec(like.timeSpec());
    }
    return t;
}

ScheduleHolds::ScheduleHolds(RouteSwitch *routes, Clock clock)
    : m_routes(routes)
    , m_clock(std::move(clock))
{}

bool ScheduleHolds::isAdopting() const
{
    return m_routes->isAdopting();
}

void ScheduleHolds::setRoute(int route, bool energised, SwitchCause cause, const QString &detail)
{
    // Only scheduled firings are held back; manual switches, restores and adoption always pass.
    if (cause == SwitchCause::Schedule && isRoute(route) && holdsBackFiring(route)) {
        qCInfo(lcSchedule, "entry %s held back: route %d is %s", qPrintable(detail), route,
               m_holds[size_t(route)].pausedUntil ? "paused" : "skipping a switch");
        return;
    }
    // Set by its schedule again, the route is in the model's state.
    if (cause == SwitchCause::Schedule && isRoute(route) && !m_holds[size_t(route)].skipped)
        m_passedSkips[size_t(route)].reset();
    m_routes->setRoute(route, energised, cause, detail);
}

void ScheduleHolds::beginSecond(qint64 wall)
{
    // Kept until the next call, so each firing of a tick is matched against the second the
    // evaluator named, not the clock's second when it runs.
    m_firingSecond = wall;
}

std::optional<HoldRefusal> ScheduleHolds::pause(int route, const QDateTime &until)
{
    if (!isRoute(route))
        return HoldRefusal::NoSuchRoute;
    if (!until.isValid())
        return HoldRefusal::NotAMoment;
    const QDateTime now = m_clock();
    if (until <= now)
        return HoldRefusal::InThePast;
    // kLongestPause is 366 days, 31,622,400 seconds; a pause ending exactly that far ahead is
    // taken.
    if (now.secsTo(until) > std::chrono::seconds(kLongestPause).count())
        return HoldRefusal::TooFarAhead;
    // A pause replaces any skip of the route, and its end is moved onto now's clock.
    m_holds[size_t(route)] = RouteHold{onClockOf(now, until), std::nullopt};
    m_passedSkips[size_t(route)].reset();
    return std::nullopt;
}

std::optional<HoldRefusal> ScheduleHolds::skipNext(int route, const ScheduleModel &model)
{
    if (!isRoute(route))
        return HoldRefusal::NoSuchRoute;
    if (isPaused(route))
        return HoldRefusal::Paused;
    // The next switch as shown: after a skip that has passed, from the state
    // the route kept (a skip asked again keeps the switch it skips).
    ScheduleModel::LeftOut passed;
    // Only this route's passed skip goes in, not its current skip, so while the skipped switch is
    // ahead the model shows that same switch and asking again stores it unchanged.
    passed[size_t(route)] = m_passedSkips[size_t(route)];
    const std::optional<ScheduleModel::Switch> next = model.nextSwitchOf(route, m_clock(), passed);
    if (!next)
        return HoldRefusal::NothingAhead;
    m_holds[size_t(route)] = RouteHold{std::nullopt, next};
    return std::nullopt;
}

bool ScheduleHolds::resume(int route)
{
    if (!isRoute(route) || !m_holds[size_t(route)].isHeld())
        return false;
    m_holds[size_t(route)] = {};
    return true;
}

void ScheduleHolds::restore(const RouteHolds &holds)
{
    const QDateTime now = m_clock();
    m_holds = holds;
    m_holds[0] = {};
    // Passed skips are not in the file, so after a restore the model's state stands.
    m_passedSkips = {};
    for (RouteHold &hold : m_holds) {
        if (hold.pausedUntil)
            hold.pausedUntil = onClockOf(now, *hold.pausedUntil);
        if (hold.skipped)
            hold.skipped->at = onClockOf(now, hold.skipped->at);
    }
}

bool ScheduleHolds::isPaused(int route) const
{
    const RouteHold &hold = m_holds[size_t(route)];
    // True only while the pause is in force; a pause whose moment has come but that expire() has
    // not yet ended counts as not paused.
    return isRoute(route) && hold.pausedUntil && m_clock() < *hold.pausedUntil;
}

ScheduleHolds::Expired ScheduleHolds::expire()
{
    const QDateTime now = m_clock();
    Expired expired;
    for (int route = 1; route <= kRouteCount; ++route) {
        RouteHold &hold = m_holds[size_t(route)];
        if (hold.pausedUntil && now >= *hold.pausedUntil) {
            hold.pausedUntil.reset();
            expired.pausesEnded.append(route);
        }
        // A skip stays kSkipWindowSeconds past its moment, since a late tick may still fire its
        // second. Its moment then moves to m_passedSkips, so answers keep the state the route
        // kept.
        if (hold.skipped && now >= skipWindowEnd(route)) {
            m_passedSkips[size_t(route)] = hold.skipped->at.toSecsSinceEpoch();
            hold.skipped.reset();
            expired.skipsPassed.append(route);
        }
    }
    return expired;
}

std::optional<QDateTime> ScheduleHolds::nextExpiry() const
{
    std::optional<QDateTime> first;
    for (int route = 1; route <= kRouteCount; ++route) {
        const RouteHold &hold = m_holds[size_t(route)];
        std::optional<QDateTime> end = hold.pausedUntil;
        // For a skip the end of its window counts, not the skip's own moment.
        if (hold.skipped)
            end = skipWindowEnd(route);
        if (end && (!first || *end < *first))
            first = end;
    }
    return first;
}

bool ScheduleHolds::holdsBackFiring(int route) const
{
    const RouteHold &hold = m_holds[size_t(route)];
    const QDateTime now = m_clock();
    if (hold.pausedUntil && now < *hold.pausedUntil)
        return true;
    if (!hold.skipped)
        return false;
    // The skipped switch is at the moment its second falls due: for a second
    // the spring change skips, the first second after the gap.
    const qint64 wall = m_firingSecond.value_or(wallSecond(now));
    // dueAt gives the instant a wall second fires, so a late tick firing the skipped second still
    // matches it, while later seconds of the same route pass.
    return LocalTimeline::around(now.timeZone(), wall).dueAt(wall) ==
           hold.skipped->at.toSecsSinceEpoch();
}

bool ScheduleHolds::pauseHoldsBack(int route, const QDateTime &at) const
{
    const std::optional<QDateTime> &until = m_holds[size_t(route)].pausedUntil;
    // A switch exactly at the pause's end is outside the pause and passes.
    return until && at < *until;
}

QDateTime ScheduleHolds::skipWindowEnd(int route) const
{
    return m_holds[size_t(route)].skipped->at.addSecs(kSkipWindowSeconds);
}

QList<ScheduleModel::Switch> ScheduleHolds::nextSwitches(const ScheduleModel &model,
                                                         const QDateTime &from, int count) const
{
    // A pause may hold back many switches: the model is asked for more until
    // enough are left or it has no more to give. A skipped switch the model
    // leaves out itself.
    QList<ScheduleModel::Switch> left;
    const ScheduleModel::LeftOut skipped = skippedSwitches();
    // Each round walks from the start again with twice as many, e.g. count 5 with three held back
    // gives 2 left, so 10 are asked next; fewer than asked means the model has no more.
    for (int asked = std::max(count, 1);; asked *= 2) {
        const QList<ScheduleModel::Switch> all = model.nextSwitches(from, asked, skipped);
        left.clear();
        for (const ScheduleModel::Switch &change : all) {
            if (!pauseHoldsBack(change.route, change.at))
                left.append(change);
            if (left.size() == count)
                return left;
        }
        if (all.size() < asked)
            return left;
    }
}

std::optional<ScheduleModel::Switch>
ScheduleHolds::nextSwitchOf(const ScheduleModel &model, int route, const QDateTime &from) const
{
    if (!isRoute(route))
        return std::nullopt;
    QDateTime after = from;
    const RouteHold &hold = m_holds[size_t(route)];
    // Switches at the pause's end are the schedule's again.
    if (hold.pausedUntil && after < hold.pausedUntil->addSecs(-1))
        after = onClockOf(from, hold.pausedUntil->addSecs(-1));
    // A skip holds back one switch: the route's next one comes after it,
    // from the state the route kept.
    return model.nextSwitchOf(route, after, skippedSwitches());
}

ScheduleModel::LeftOut ScheduleHolds::skippedSwitches() const
{
    ScheduleModel::LeftOut skipped;
    for (int route = 1; route <= kRouteCount; ++route) {
        // An active skip's moment wins; otherwise the passed skip's, so the model keeps the state
        // that skip left.
        if (const std::optional<ScheduleModel::Switch> &hold = m_holds[size_t(route)].skipped)
            skipped[size_t(route)] = hold->at.toSecsSinceEpoch();
        else
            skipped[size_t(route)] = m_passedSkips[size_t(route)];
    }
    return skipped;
}

ScheduleModel::RouteSwitches ScheduleHolds::nextSwitchOfEachRoute(const ScheduleModel &model,
                                                                  const QDateTime &from) const
{
    ScheduleModel::RouteSwitches next = model.nextSwitchOfEachRoute(from);
    for (int route = 1; route <= kRouteCount; ++route) {
        // Only held routes are walked again, one walk each; the rest keep the one walk over all
        // routes.
        if (m_holds[size_t(route)].isHeld())
            next[size_t(route)] = nextSwitchOf(model, route, from);
    }
    return next;
}

} // namespace zerlin
