#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>

#include <optional>

class QTimeZone;

namespace zerlin {

inline constexpr qint64 kSecondsPerDay = 86400;

// The entries name seconds of the local wall clock, so the schedule counts
// in wall seconds: the Julian day times 86,400 plus the second of the day.
// Where the zone has daylight saving, the wall clock skips an hour in spring
// and shows an hour twice in autumn; UTC does neither, and telling the two
// apart is what the classes below are for.
qint64 wallSecond(const QDateTime &when);
inline qint64 wallSecond(const QDate &date, int secondOfDay)
{
    return date.toJulianDay() * kSecondsPerDay + secondOfDay;
}
inline QDate dateOfWallSecond(qint64 wall)
{
    return QDate::fromJulianDay(wall / kSecondsPerDay);
}
inline int secondOfDayOf(qint64 wall)
{
    return int(wall % kSecondsPerDay);
}

// A run of wall seconds, first to last; empty when first > last.
struct WallSeconds
{
    qint64 first = 0;
    qint64 last = -1;
};

// Turns successive readings of the clock into the wall seconds that fall
// due, each once and in order:
// - a reading up to kMaxCatchUpSeconds + 1 s of UTC after the previous one
//   makes due every wall second after the latest one already due, up to its
//   own: a late tick catches up, a second the spring change skips is due at
//   the first second after the gap (as cron runs a job of 02:30 at 03:00 on
//   that night), and a second the autumn change shows again is not due the
//   second time;
// - a second reading within the same UTC second makes its second due again;
// - any other step of UTC is a clock set by hand, or the first reading: only
//   the reading's own second is due, so a jump forward loses the seconds
//   between and a clock set back repeats the period.
// Zones without daylight saving see only the first and last rule.
class WallClockSteps
{
public:
    static constexpr int kMaxCatchUpSeconds = 5;

    WallSeconds step(const QDateTime &now);
    // Forgets the previous reading: the next one starts afresh.
    void reset() { m_last.reset(); }

private:
    struct Reading
    {
        qint64 utc;
        qint64 latestDue; // the latest wall second made due so far
    };
    std::optional<Reading> m_last;
};

// The wall clock of one zone over a span of UTC: where each wall second
// falls, including the ones a spring change skips and the ones an autumn
// change shows twice. Exact for the UTC seconds of the span it was made for
// and the wall seconds they show; outside it the offsets at its ends are
// taken to go on.
class LocalTimeline
{
public:
    LocalTimeline(const QTimeZone &zone, qint64 fromUtc, qint64 toUtc);
    // A timeline for the two days either side of wall second `wall`.
    static LocalTimeline around(const QTimeZone &zone, qint64 wall);

    qint64 wallAt(qint64 utc) const;
    // The latest wall second shown at or before `utc`: the one shown then,
    // or within the hour an autumn change repeats, the last one before the
    // change.
    qint64 latestShownBy(qint64 utc) const;
    // When a clock running without a gap makes `wall` due: the first time it
    // shows it, or for a second the spring change skips, the first second
    // after the gap.
    qint64 dueAt(qint64 wall) const;

private:
    // m_offsets[i] holds from m_changes[i - 1] (UTC) up to m_changes[i].
    QList<int> m_offsets;
    QList<qint64> m_changes;
};

// `utc` as a date-time in the same zone or Qt::TimeSpec as `like`.
QDateTime instantLike(const QDateTime &like, qint64 utc);

} // namespace zerlin
