/*
 * Rate-limits lines. add() passes the first line of an interval and counts the later ones in it.
 * The next add() after the interval, or flush() from a timer, says the count and the last
 * held-back line as one summary. takeSummary() resets the counters and ends the interval.
 */
#include "log_summary.h"

namespace zerlin {

LogSummary::LogSummary(std::chrono::milliseconds interval, Clock clock)
    : m_interval(interval)
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{}

QStringList LogSummary::takeSummary()
{
    QStringList lines;
    if (m_heldBack > 0)
        lines << QStringLiteral("%1 more like it in %2 s, the last: %3")
                     .arg(m_heldBack)
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(m_interval).count())
                     .arg(m_lastHeldBack);
    m_heldBack = 0;
    m_lastHeldBack.clear();
    m_counting = false;
    return lines;
}

QStringList LogSummary::add(const QString &line)
{
    const auto now = m_clock();
    // With a 10 s interval, lines at 0, 3 and 7 s log only the first. A line at 12 s logs "2 more
    // like it in 10 s, the last: …" and then itself.
    if (m_counting && now - m_start < m_interval) {
        ++m_heldBack;
        m_lastHeldBack = line;
        return {};
    }
    QStringList lines = takeSummary();
    lines << line;
    m_counting = true;
    m_start = now;
    return lines;
}

QStringList LogSummary::flush()
{
    if (!m_counting || m_clock() - m_start < m_interval)
        return {};
    return takeSummary();
}

} // namespace zerlin
