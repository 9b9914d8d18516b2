// The service's pauses and skips of the routes' schedules: the operations of
// the door, their history lines, their timer and their file.

#include "route_controller.h"
#include "schedule_holds.h"
#include "schedule_service.h"
#include "service_log.h"
#include "switch_history.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zerlin {

// Puts the file beside the schedule file: a schedule at conf/schedule.json gives conf/pauses.json.
QString ScheduleService::holdFilePath() const
{
    return QFileInfo(m_config.schedulePath).dir().filePath(QStringLiteral("pauses.json"));
}

QString ScheduleService::momentText(const QDateTime &time) const
{
    // On the service's clock, as its schedule reads.
    return onClockOf(m_clock(), time).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Turns each refusal from ScheduleHolds into a message for the caller. NoSuchRoute breaks out of
// the switch and gets the closing "no route" message, as does any value the switch does not name.
// The Paused case dereferences the route's pausedUntil, so it relies on that refusal coming only
// for a route that has one.
Refusal ScheduleService::holdRefusal(HoldRefusal refusal, int route, const QDateTime &until) const
{
    const QDateTime now = m_clock();
    switch (refusal) {
    case HoldRefusal::NoSuchRoute:
        break;
    case HoldRefusal::NotAMoment:
        return Refusal{QStringLiteral("a pause ends at a date and time, e.g. %1")
                           .arg(now.addDays(1).toString(QStringLiteral("yyyy-MM-ddTHH:mm")))};
    case HoldRefusal::InThePast:
        return Refusal{
            QStringLiteral("%1 has passed: a pause ends in the future").arg(momentText(until))};
    case HoldRefusal::TooFarAhead:
        return Refusal{
            QStringLiteral("a pause ends within a year (before %1); a longer one is a change of "
                           "the schedule")
                .arg(momentText(
                    now.addSecs(std::chrono::seconds(ScheduleHolds::kLongestPause).count())))};
    case HoldRefusal::Paused:
        return Refusal{QStringLiteral("route %1 is paused until %2; resume it first")
                           .arg(route)
                           .arg(momentText(*m_holds->hold(route).pausedUntil))};
    case HoldRefusal::NothingAhead:
        return Refusal{
            QStringLiteral("route %1 has no scheduled switch in the next %2 days to skip")
                .arg(route)
                .arg(ScheduleModel::kLookAheadDays)};
    }
    return Refusal{QStringLiteral("there is no route %1").arg(route)};
}

// ScheduleHolds checks and stores the pause first. The history line quotes the end as stored, read
// back from the holds rather than taken from the argument. holdsChanged then saves, rearms the
// timer and signals. The route snapshot comes back through this->route because the parameter hides
// the member function.
HoldResult ScheduleService::pause(int route, const QDateTime &until, const QString &who)
{
    if (const std::optional<HoldRefusal> refusal = m_holds->pause(route, until))
        return holdRefusal(*refusal, route, until);
    recordHold(
        route, SwitchCause::Pause,
        QStringLiteral("until %1 by %2").arg(isoSeconds(*m_holds->hold(route).pausedUntil), who));
    holdsChanged({route});
    return this->route(route);
}

HoldResult ScheduleService::skipNext(int route, const QString &who)
{
    // The skip already held is taken before asking for a new one, so the two can be compared. It
    // is read only for a valid route; an invalid number goes straight to ScheduleHolds, which
    // refuses it.
    const std::optional<ScheduleModel::Switch> before =
        isRoute(route) ? m_holds->hold(route).skipped : std::nullopt;
    if (const std::optional<HoldRefusal> refusal = m_holds->skipNext(route, *m_model))
        return holdRefusal(*refusal, route, {});
    const ScheduleModel::Switch &skipped = *m_holds->hold(route).skipped;
    // Asked twice, the same switch is skipped once.
    if (before != skipped) {
        recordHold(
            route, SwitchCause::Skip,
            QStringLiteral("%1 %2 at %3 by %4")
                .arg(skipped.entryKey, stateWord(skipped.energised), isoSeconds(skipped.at), who));
        holdsChanged({route});
    }
    return this->route(route);
}

// The route is checked here because the holds' resume answers only true or false.
HoldResult ScheduleService::resume(int route, const QString &who)
{
    if (!isRoute(route))
        return Refusal{QStringLiteral("there is no route %1").arg(route)};
    // Taken before resume clears the pause. A paused route goes back to the schedule's state; a
    // route that was only skipping a switch just gets its history line.
    const bool wasPaused = m_holds->isPaused(route);
    if (!m_holds->resume(route))
        return Refusal{QStringLiteral("route %1 is neither paused nor skipping a switch; nothing "
                                      "to resume")
                           .arg(route)};
    if (wasPaused)
        resumeSchedule(route, who);
    else
        recordHold(route, SwitchCause::Resume, who);
    holdsChanged({route});
    return this->route(route);
}

void ScheduleService::resumeSchedule(int route, const QString &detail)
{
    // Before the board has reported, its start rule puts it in place.
    const std::optional<ScheduleModel::RouteSetting> setting =
        m_controller->isAdopting() ? std::nullopt : m_model->stateAt(m_clock())[size_t(route)];
    // setRoute records its own line when the wanted state changes. Comparing the wanted state
    // before and after shows whether it did, so each resume leaves exactly one line.
    const RouteState before = m_controller->wanted(route);
    if (setting)
        m_controller->setRoute(route, setting->energised, SwitchCause::Resume, detail);
    // A route already in the schedule's state gets its line all the same.
    if (m_controller->wanted(route) == before)
        recordHold(route, SwitchCause::Resume, detail);
}

// The record's on flag is the wanted state at the moment of writing, not a reported one.
void ScheduleService::recordHold(int route, SwitchCause cause, const QString &detail)
{
    SwitchRecord record;
    record.time = m_clock();
    record.route = route;
    record.name = m_config.routeName(route);
    record.on = m_controller->wanted(route) == RouteState::Energised;
    record.reason = cause;
    record.detail = detail;
    qCInfo(lcService).noquote()
        << QStringLiteral("route %1: %2 %3").arg(route).arg(causeName(cause), detail);
    // A failed append is warned about only when its error is new, so a history file that keeps
    // failing does not fill the log.
    if (m_history && !m_history->append(record) && m_history->lastErrorIsNew())
        qCWarning(lcService).noquote() << "history not written:" << m_history->lastError();
}

// Ended pauses return to the schedule; passed skips need no switching and are only logged.
void ScheduleService::expireHolds()
{
    const ScheduleHolds::Expired expired = m_holds->expire();
    for (const int route : expired.pausesEnded)
        resumeSchedule(route, QStringLiteral("pause ended"));
    for (const int route : expired.skipsPassed)
        qCInfo(lcService).noquote()
            << QStringLiteral("route %1: skipped switch passed; the schedule goes on").arg(route);
    // A route can appear in both lists, so they are sorted and made unique before signalling.
    QList<int> routes = expired.pausesEnded + expired.skipsPassed;
    std::sort(routes.begin(), routes.end());
    routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
    // Nothing expired, for example when the timer was capped short of the real expiry, so only the
    // timer is rearmed.
    if (routes.isEmpty())
        armHoldTimer();
    else
        holdsChanged(routes);
}

void ScheduleService::loadHolds()
{
    // Expiry here applies no schedule state: the route's start rule decides it when the board
    // reports.
    m_holds->restore(m_holdFile.load());
    // Over while the service was down: the route's start rule takes it.
    const ScheduleHolds::Expired expired = m_holds->expire();
    m_holds->forgetPassedSkips();
    for (const int route : expired.pausesEnded)
        qCInfo(lcService).noquote()
            << QStringLiteral("route %1: its pause ended while the service was down").arg(route);
    for (int route = 1; route <= kRouteCount; ++route) {
        const RouteHold &hold = m_holds->hold(route);
        if (hold.pausedUntil)
            qCInfo(lcService).noquote() << QStringLiteral("route %1: paused until %2")
                                               .arg(route)
                                               .arg(isoSeconds(*hold.pausedUntil));
        else if (hold.skipped)
            qCInfo(lcService).noquote()
                << QStringLiteral("route %1: skips %2 %3 at %4")
                       .arg(route)
                       .arg(hold.skipped->entryKey, stateWord(hold.skipped->energised),
                            isoSeconds(hold.skipped->at));
    }
    // The file is rewritten only when something expired, so that it matches the holds in memory.
    if (!expired.isEmpty()) {
        if (const QString error = m_holdFile.save(m_holds->holds(), historyFileMode());
            !error.isEmpty())
            qCWarning(lcService).noquote() << "pauses and skips not written:" << error;
    }
    armHoldTimer();
}

void ScheduleService::holdsChanged(const QList<int> &routes)
{
    if (const QString error = m_holdFile.save(m_holds->holds(), historyFileMode());
        !error.isEmpty())
        qCWarning(lcService).noquote() << "pauses and skips not written:" << error;
    armHoldTimer();
    for (const int route : routes)
        emit holdChanged(route);
    // A pause or skip changes which switch comes next, so the next switches are announced again.
    announceNext();
}

void ScheduleService::armHoldTimer()
{
    const std::optional<QDateTime> next = m_holds->nextExpiry();
    if (!next) {
        m_holdTimer.stop();
        return;
    }
    // A past expiry waits 0 ms and fires at once. A far one is capped at kLongestHoldWait; the
    // early firing finds nothing expired and rearms.
    const auto wait = std::chrono::milliseconds(std::max<qint64>(0, m_clock().msecsTo(*next)));
    m_holdTimer.start(std::min<std::chrono::milliseconds>(wait, kLongestHoldWait));
}

} // namespace zerlin
