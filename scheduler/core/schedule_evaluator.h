#pragma once

#include "local_clock.h"

#include <QDate>
#include <QDateTime>
#include <QObject>

#include <QTimeZone>
#include <chrono>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace zerlin {

class CompanionSchedule;
class RouteSwitch;
class ScheduleStore;

// The schedule timer's handler: once a second it compares the local clock
// with every entry in store order and sets the wanted state of each entry
// whose second and day rule match, through the routes' switch. The last
// matching entry of a route wins. Before the entries of a second it names
// that second to the routes' switch, since a late tick fires several seconds
// at one moment.
//
// The timer is re-armed every tick to fire just after the next second
// boundary, so it does not drift. A tick that comes late by up to five
// seconds also evaluates the seconds it skipped, each once; a clock set
// forward by hand further than that loses them, and a clock set back repeats
// the period. Where the zone has daylight saving, the seconds the spring
// change skips are evaluated at the first second after the gap and the hour
// the autumn change repeats is evaluated only the first time (WallClockSteps
// tells these from a clock set by hand by UTC). While the routes wait to
// adopt the board or the evaluator is off nothing fires, and
// nothing from that time is caught up later.
class ScheduleEvaluator : public QObject
{
    Q_OBJECT

public:
    // The clock's readings carry their zone (the local zone by default).
    using Clock = std::function<QDateTime()>;

    static constexpr int kMaxCatchUpSeconds = WallClockSteps::kMaxCatchUpSeconds;
    // How long after a second boundary the timer aims to fire.
    static constexpr std::chrono::milliseconds kBoundaryMargin{5};

    // Neither is owned; both must outlive the evaluator.
    ScheduleEvaluator(const ScheduleStore *store, RouteSwitch *routes, QObject *parent = nullptr);
    ~ScheduleEvaluator() override;

    // The local clock by default; tests inject their own.
    void setClock(Clock clock);
    // The companion file's entries fire after Note.ini's of the same second,
    // at the second the companion schedule gives them on each day; it also
    // says on which holidays Note.ini's entries rest.
    void setCompanion(std::shared_ptr<const CompanionSchedule> companion);

    // The automatic-mode box drives this: on starts the timer, off stops it.
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    bool isTimerActive() const;
    // The delay the timer was last armed with.
    std::chrono::milliseconds timerDelay() const;

    // Takes over where `previous` (of the schedule this one replaces) left
    // off: the seconds since its last tick are this one's to evaluate, so a
    // schedule replaced between a second's start and its tick loses nothing.
    // Call after setEnabled(true).
    void continueFrom(const ScheduleEvaluator &previous);

    // One tick, as the timer runs it; tests call it directly.
    void tick();

    // Time from `now` until just after the next second boundary.
    static std::chrono::milliseconds delayToNextTick(const QTime &now);

    // Evaluates one second of the local clock against the store and the
    // companion schedule (its days in the zone of the clock's last reading).
    void evaluateSecond(const QDate &date, int hour, int minute, int second);

private:
    void armTimer(const QTime &now);

    const ScheduleStore *m_store;
    RouteSwitch *m_routes;
    QTimer *m_timer;
    Clock m_clock;
    std::shared_ptr<const CompanionSchedule> m_companion;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    bool m_enabled = false;
    WallClockSteps m_steps;
};

} // namespace zerlin
