#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace zerlin {

// Keeps lines about input that was ignored to one per interval: the first
// line of an interval is said as it stands, the rest are counted and said
// as one summary when the interval is over. A peer sending garbage ten
// thousand times a second then gives a line now and one every interval, not
// ten thousand.
class LogSummary
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kInterval{10000};

    explicit LogSummary(std::chrono::milliseconds interval = kInterval, Clock clock = {});

    // The lines to log now for `line`: none while an interval counts, else
    // the summary of the interval before (if it held anything back) and the
    // line itself.
    QStringList add(const QString &line);
    // The summary of an interval that is over, once; for a timer to call so
    // that the count is said even when nothing more comes. Empty otherwise.
    QStringList flush();

private:
    QStringList takeSummary();

    std::chrono::milliseconds m_interval;
    Clock m_clock;
    bool m_counting = false;
    std::chrono::steady_clock::time_point m_start;
    int m_heldBack = 0;
    QString m_lastHeldBack;
};

} // namespace zerlin
