#pragma once

#include <QHash>

#include <chrono>

namespace zerlin {

// At most one switch per route within kInterval from the broker: a
// publisher that floods a route's command topic otherwise switches the
// relay thousands of times a second and writes a history line for each,
// which rotates the whole history away within seconds.
class CommandRateLimiter
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kInterval{100};

    explicit CommandRateLimiter(std::chrono::milliseconds interval = kInterval)
        : m_interval(interval)
    {}

    // True when a command for `route` at `now` may switch it; the routes are
    // counted apart.
    bool allow(int route, TimePoint now)
    {
        const auto last = m_lastAllowed.constFind(route);
        if (last != m_lastAllowed.cend() && now - *last < m_interval)
            return false;
        m_lastAllowed.insert(route, now);
        return true;
    }

private:
    std::chrono::milliseconds m_interval;
    QHash<int, TimePoint> m_lastAllowed;
};

} // namespace zerlin
