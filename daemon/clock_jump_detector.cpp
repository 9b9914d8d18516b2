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

std::optional<ClockJumpDetector::Jump> ClockJumpDetector::check()
{
    const std::chrono::milliseconds monotonic = m_monotonic();
    const QDateTime wall = m_wall();
    const std::chrono::milliseconds elapsed = monotonic - m_lastMonotonic;
    // Compared in UTC: a change of the offset (daylight saving time) moves the
    // local clock without a jump of the time; the evaluator steps through it.
    const std::chrono::milliseconds moved{wall.toMSecsSinceEpoch() -
                                          m_lastWall.toMSecsSinceEpoch()};
    const QDateTime expected = m_lastWall.addMSecs(elapsed.count());
    m_lastMonotonic = monotonic;
    m_lastWall = wall;

    const std::chrono::milliseconds by = moved - elapsed;
    if (by > kThreshold || by < -kThreshold)
        return Jump{expected, wall, by};
    return std::nullopt;
}

} // namespace zerlin
