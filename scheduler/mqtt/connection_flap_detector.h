#pragma once

#include <QList>

#include <chrono>

namespace zerlin {

// Tells when connections keep being dropped right after they were made:
// the sign of another client with the same client id, which the broker lets
// take over the session, after which our reconnect takes it back, and so on
// every second. Said once, until a connection stays up again.
class ConnectionFlapDetector
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // A loss this soon after connecting counts as a drop right after it.
    static constexpr std::chrono::seconds kShortLived{5};
    // This many such drops within kWindow are flapping.
    static constexpr int kDrops = 3;
    static constexpr std::chrono::seconds kWindow{60};

    void connected(TimePoint now) { m_connectedAt = now; }

    // True once for a run of drops right after connecting, when the one at
    // `now` makes it kDrops within kWindow.
    bool lost(TimePoint now)
    {
        if (now - m_connectedAt >= kShortLived) {
            // A connection that stayed up: whatever it was is over.
            m_drops.clear();
            m_said = false;
            return false;
        }
        m_drops.append(now);
        while (!m_drops.isEmpty() && now - m_drops.constFirst() > kWindow)
            m_drops.removeFirst();
        if (m_said || m_drops.size() < kDrops)
            return false;
        m_said = true;
        return true;
    }

private:
    TimePoint m_connectedAt{};
    QList<TimePoint> m_drops;
    bool m_said = false;
};

} // namespace zerlin
