#include "local_clock.h"

#include <QTimeZone>

#include <algorithm>

namespace zerlin {

namespace {

// The wall second of 1970-01-01 00:00:00: UTC seconds plus the offset plus
// this are wall seconds.
constexpr qint64 kEpochWall = 2440588 * kSecondsPerDay;

} // namespace

qint64 wallSecond(const QDateTime &when)
{
    return wallSecond(when.date(), when.time().msecsSinceStartOfDay() / 1000);
}

WallSeconds WallClockSteps::step(const QDateTime &now)
{
    const qint64 utc = now.toSecsSinceEpoch();
    const qint64 wall = wallSecond(now);
    WallSeconds due{wall, wall};
    qint64 latest = wall;
    if (m_last) {
        // UTC tells a zone change (UTC moves on as usual) from a clock set by
        // hand (UTC jumps with the wall clock).
        const qint64 elapsed = utc - m_last->utc;
        const bool sameSecond = elapsed == 0 && wall == m_last->latestDue;
        if (!sameSecond && elapsed >= 0 && elapsed <= kMaxCatchUpSeconds + 1) {
            due.first = m_last->latestDue + 1;
            latest = std::max(m_last->latestDue, wall);
        }
    }
    m_last = Reading{utc, latest};
    return due;
}

LocalTimeline::LocalTimeline(const QTimeZone &zone, qint64 fromUtc, qint64 toUtc)
{
    const QDateTime from = QDateTime::fromSecsSinceEpoch(fromUtc, QTimeZone::utc());
    m_offsets.append(zone.offsetFromUtc(from));
    if (!zone.hasTransitions())
        return;
    const QDateTime to = QDateTime::fromSecsSinceEpoch(toUtc, QTimeZone::utc());
    for (const QTimeZone::OffsetData &change : zone.transitions(from, to)) {
        // A change of the zone's name or of its daylight flag alone leaves
        // the wall clock where it is.
        if (change.offsetFromUtc == m_offsets.last())
            continue;
        m_changes.append(change.atUtc.toSecsSinceEpoch());
        m_offsets.append(change.offsetFromUtc);
    }
}

LocalTimeline LocalTimeline::around(const QTimeZone &zone, qint64 wall)
{
    // No zone is more than a day off UTC.
    const qint64 utc = wall - kEpochWall;
    return LocalTimeline(zone, utc - 2 * kSecondsPerDay, utc + 2 * kSecondsPerDay);
}

qint64 LocalTimeline::wallAt(qint64 utc) const
{
    const auto piece = std::upper_bound(m_changes.cbegin(), m_changes.cend(), utc);
    return kEpochWall + utc + m_offsets.at(piece - m_changes.cbegin());
}

qint64 LocalTimeline::latestShownBy(qint64 utc) const
{
    qint64 latest = wallAt(utc);
    for (int i = 0; i < m_changes.size() && m_changes.at(i) <= utc; ++i)
        latest = std::max(latest, kEpochWall + m_changes.at(i) - 1 + m_offsets.at(i));
    return latest;
}

qint64 LocalTimeline::dueAt(qint64 wall) const
{
    wall -= kEpochWall;
    for (int i = 0; i < m_offsets.size(); ++i) {
        const qint64 offset = m_offsets.at(i);
        // Piece i shows the wall seconds from its first UTC second plus its
        // offset up to its last; a wall second below its start that the
        // previous piece did not show lies in a gap.
        if (i > 0 && wall < m_changes.at(i - 1) + offset)
            return m_changes.at(i - 1);
        if (i == m_changes.size() || wall < m_changes.at(i) + offset)
            return wall - offset;
    }
    return wall - m_offsets.last();
}

QDateTime instantLike(const QDateTime &like, qint64 utc)
{
    switch (like.timeSpec()) {
    case Qt::TimeZone:
        return QDateTime::fromSecsSinceEpoch(utc, like.timeZone());
    case Qt::OffsetFromUTC:
        return QDateTime::fromSecsSinceEpoch(utc, Qt::OffsetFromUTC, like.offsetFromUtc());
    case Qt::LocalTime:
    case Qt::UTC:
        break;
    }
    return QDateTime::fromSecsSinceEpoch(utc, like.timeSpec());
}

} // namespace zerlin
