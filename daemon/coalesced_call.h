#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zerlin {

// One piece of work that many may ask for at once and that gives all of them
// the same answer (read a file again): a request that comes while a run is
// queued or running joins it and gets its result. A run starts on a later
// pass of the event loop, never in the request itself, and never sooner than
// `spacing` after the start of the one before, so a storm of requests costs
// one run per `spacing` however many there are.
//
// The work may finish later than it starts (it may wait for something);
// requests meanwhile join it.
template <typename Result> class CoalescedCall
{
public:
    using Done = std::function<void(const Result &)>;
    using Finish = std::function<void(const Result &)>;
    // Does the work and calls `finish` once with its result, at once or later.
    using Work = std::function<void(Finish finish)>;
    using MonotonicClock = std::function<std::chrono::milliseconds()>;

    // Without a clock: std::chrono::steady_clock.
    CoalescedCall(Work work, std::chrono::milliseconds spacing, MonotonicClock monotonic = {})
        : m_work(std::move(work))
        , m_spacing(spacing)
        , m_monotonic(monotonic ? std::move(monotonic) : MonotonicClock([] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        }))
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { runQueued(); });
    }
    CoalescedCall(const CoalescedCall &) = delete;
    CoalescedCall &operator=(const CoalescedCall &) = delete;

    void setMonotonicClock(MonotonicClock monotonic) { m_monotonic = std::move(monotonic); }

    void request(Done done)
    {
        m_waiting.push_back(std::move(done));
        if (m_queued || m_running)
            return;
        m_queued = true;
        std::chrono::milliseconds delay{0};
        if (m_lastStart)
            delay =
                std::max(std::chrono::milliseconds{0}, *m_lastStart + m_spacing - m_monotonic());
        m_timer.start(delay);
    }

    // The queued run; the timer starts it, tests call it directly.
    void runQueued()
    {
        if (!m_queued)
            return;
        m_timer.stop();
        m_queued = false;
        m_running = true;
        m_lastStart = m_monotonic();
        const quint64 run = ++m_runs;
        m_work([this, run](const Result &result) { finish(run, result); });
    }

    bool isQueued() const { return m_queued; }
    bool isRunning() const { return m_running; }
    // How long after it was queued the queued run starts.
    std::chrono::milliseconds queuedDelay() const { return m_timer.intervalAsDuration(); }
    // Runs started so far.
    quint64 runs() const { return m_runs; }

private:
    void finish(quint64 run, const Result &result)
    {
        if (!m_running || run != m_runs)
            return;
        m_running = false;
        // Whoever asks again from a callback is queued for the next run.
        std::vector<Done> waiting;
        waiting.swap(m_waiting);
        for (const Done &done : waiting) {
            if (done)
                done(result);
        }
    }

    Work m_work;
    std::chrono::milliseconds m_spacing;
    MonotonicClock m_monotonic;
    QTimer m_timer;
    std::vector<Done> m_waiting;
    bool m_queued = false;
    bool m_running = false;
    std::optional<std::chrono::milliseconds> m_lastStart;
    quint64 m_runs = 0;
};

} // namespace zerlin
