/*
 * Measures the gap between successive check() calls on a millisecond clock that can be injected,
 * and reports gaps over the threshold.
 */
#include "stall_detector.h"

namespace zerlin {

StallDetector::StallDetector(std::chrono::milliseconds threshold, MonotonicClock monotonic)
    : m_threshold(threshold)
    , m_monotonic(monotonic ? std::move(monotonic) : MonotonicClock([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }))
    , m_last(m_monotonic())
{}

std::optional<std::chrono::milliseconds> StallDetector::check()
{
    const std::chrono::milliseconds now = m_monotonic();
    const std::chrono::milliseconds gap = now - m_last;
    // m_last moves on every call, stall or not. With a 1000 ms threshold, checks at 0, 3000 and
    // 3500 ms report 3000 ms and then nothing.
    m_last = now;
    if (gap > m_threshold)
        return gap;
    return std::nullopt;
}

} // namespace zerlin
