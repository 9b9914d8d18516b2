#pragma once

#include "route_safety.h"
#include "routes.h"

#include <QList>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <optional>

namespace zerlin {

// Decides which wanted routes may go on the wire now so that at most one
// route of an interlock group is ever energised at the board. A route of a
// group goes on only once the board has reported every other route of its
// group released, and that report is at least the group's dead time old;
// until then it stays pending (wanted on, sent off). A route already on the
// wire stays on unless the board reports another route of its group
// energised. Two routes of a group wanted on at once both stay off.
//
// Words hold route r at bit r-1, as the all-states frame does. Times are
// monotonic and come from the caller; nothing here reads a clock.
class InterlockGuard
{
public:
    using Time = std::chrono::steady_clock::time_point;

    struct Decision
    {
        quint16 outputs = 0; // what may go on the wire now
        quint16 pending = 0; // wanted on, held back
        // When a held route may go on without anything else happening (a
        // dead time ends); none when it waits for the board.
        std::optional<Time> recheckAt;
    };

    explicit InterlockGuard(QList<InterlockGroup> groups = {});

    bool isEmpty() const { return m_groups.isEmpty(); }
    const QList<InterlockGroup> &groups() const { return m_groups; }
    // Every route of every group.
    quint16 interlockedRoutes() const { return m_members; }

    // The word for the next frame. Without groups it is `wanted`.
    Decision decide(quint16 wanted, Time now) const;
    // A frame carrying `outputs` was written at `now`.
    void sent(quint16 outputs, Time now);
    // The board reported `outputs` at `now`.
    void reported(quint16 outputs, Time now);
    // The board went silent: nothing is known of its relays any more.
    void forgetReports();

private:
    static constexpr quint16 bit(int route) { return quint16(1u << (route - 1)); }
    bool mayEnergise(const InterlockGroup &group, int route, Time now,
                     std::optional<Time> *readyAt) const;

    QList<InterlockGroup> m_groups;
    quint16 m_members = 0;
    quint16 m_lastSent = 0;
    quint16 m_reportedOn = 0;
    // Since when the board has reported the route released, counted from
    // the first such report after the last frame that energised it.
    std::array<std::optional<Time>, kRouteCount + 1> m_releasedSince{};
};

} // namespace zerlin
