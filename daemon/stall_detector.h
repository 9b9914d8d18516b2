#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace zerlin {

// Notices when the program did not run for a while: stopped (SIGSTOP, a
// debugger), starved of the processor, or busy with one long piece of work.
// It is checked from a timer; the monotonic clock tells how long it really
// was since the last check, whatever the wall clock did meanwhile (a clock
// set by hand is ClockJumpDetector's). The monotonic clock stands still
// while the machine sleeps, so a resume is no stall.
class StallDetector
{
public:
    using MonotonicClock = std::function<std::chrono::milliseconds()>;

    // A gap between two checks longer than `threshold` is a stall. Without a
    // clock: std::chrono::steady_clock.
    explicit StallDetector(std::chrono::milliseconds threshold, MonotonicClock monotonic = {});

    // The time since the last check (or construction) when it is longer than
    // the threshold; starts the next interval from now.
    std::optional<std::chrono::milliseconds> check();

    std::chrono::milliseconds threshold() const { return m_threshold; }

private:
    std::chrono::milliseconds m_threshold;
    MonotonicClock m_monotonic;
    std::chrono::milliseconds m_last;
};

} // namespace zerlin
