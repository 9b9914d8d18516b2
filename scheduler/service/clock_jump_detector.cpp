#include "clock_jump_detector.h"

namespace zerlin {

ClockJumpDetector::ClockJumpDetector(MonotonicClock monotonic, WallClock wall)
    : m_monotonic(monotonic ? std::move(monotonic) : MonotonicClock([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }))
    , m_wall(wall ? std::move(wall) : WallClock([] { return QDateTime::currentDateTime(); }))
    , m_lastMonotonic(m_monotonic())
    , m_lastWall(m_wall())
{}

// The local time as a count of milliseconds, so that a change of the UTC
// offset (daylight saving time, a new time zone) counts as the jump of the
// local clock that it is for the schedule.
qint64 ClockJumpDetector::localMsecs(const QDateTime &time)
{
    return time.toMSecsSinceEpoch() + qint64(time.offsetFromUtc()) * 1000;
}

std::optional<ClockJumpDetector::Jump> ClockJumpDetector::check()
{
    const std::chrono::milliseconds monotonic = m_monotonic();
    const QDateTime wall = m_wall();
    const std::chrono::milliseconds elapsed = monotonic - m_lastMonotonic;
    const std::chrono::milliseconds moved{localMsecs(wall) - localMsecs(m_lastWall)};
    const QDateTime expected = m_lastWall.addMSecs(elapsed.count());
    m_lastMonotonic = monotonic;
    m_lastWall = wall;

    const std::chrono::milliseconds by = moved - elapsed;
    if (by > kThreshold || by < -kThreshold)
        return Jump{expected, wall, by};
    return std::nullopt;
}

} // namespace zerlin
