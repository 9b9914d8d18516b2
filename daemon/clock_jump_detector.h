#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <optional>

namespace zerlin {

// Notices when the local clock the schedule follows jumps: someone set the
// clock, or the machine resumed from sleep. A change of the zone's offset
// (daylight saving time) is no jump: the time itself went on.
// Between two checks the wall clock should move as far as the monotonic
// clock; when they part by more than kThreshold, that is a jump. The
// monotonic clock stands still while the machine sleeps, so a resume shows as
// a jump forward.
class ClockJumpDetector
{
public:
    static constexpr std::chrono::seconds kThreshold{5};

    using MonotonicClock = std::function<std::chrono::milliseconds()>;
    using WallClock = std::function<QDateTime()>;

    struct Jump
    {
        QDateTime from;               // where the wall clock should be now
        QDateTime to;                 // where it is
        std::chrono::milliseconds by; // forward when positive
    };

    // Without clocks: std::chrono::steady_clock and the local time.
    explicit ClockJumpDetector(MonotonicClock monotonic = {}, WallClock wall = {});

    // Compares both clocks with the last check (or construction) and starts
    // the next interval from now.
    std::optional<Jump> check();

private:
    MonotonicClock m_monotonic;
    WallClock m_wall;
    std::chrono::milliseconds m_lastMonotonic;
    QDateTime m_lastWall;
};

} // namespace zerlin
