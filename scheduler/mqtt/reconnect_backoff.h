#pragma once

#include <algorithm>
#include <chrono>

namespace zerlin {

// How long to wait before the next attempt to reach the broker: 1 s after
// the first failure, doubling up to 60 s, and 1 s again once a connection
// has been made. A broker that restarts is back within a second or two; one
// that stays away costs one attempt a minute.
class ReconnectBackoff
{
public:
    static constexpr std::chrono::seconds kFirst{1};
    static constexpr std::chrono::seconds kMax{60};

    // The delay before the next attempt; each call doubles the following one.
    std::chrono::seconds next()
    {
        const std::chrono::seconds delay = m_next;
        m_next = std::min(m_next * 2, kMax);
        return delay;
    }
    void reset() { m_next = kFirst; }

private:
    std::chrono::seconds m_next = kFirst;
};

} // namespace zerlin
