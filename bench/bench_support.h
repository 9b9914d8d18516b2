#pragma once

#include <QDateTime>
#include <QEventLoop>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

// What the benchmark programs share: a wall clock in milliseconds and ways to
// let the event loop run (timers, ports and child processes go on meanwhile).
namespace bench {

// Nearest-rank percentile of sorted values; -1 for none.
inline qint64 percentile(const QList<qint64> &sorted, double p)
{
    if (sorted.isEmpty())
        return -1;
    const qsizetype rank = qsizetype(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted.at(std::clamp<qsizetype>(rank - 1, 0, sorted.size() - 1));
}

inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

inline void runFor(std::chrono::milliseconds span)
{
    if (span.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

inline void runUntil(qint64 epochMs)
{
    runFor(std::chrono::milliseconds(epochMs - nowMs()));
}

// Runs the event loop until `done` holds; false when `timeout` passed first.
inline bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const qint64 deadline = nowMs() + timeout.count();
    while (!done()) {
        if (nowMs() > deadline)
            return false;
        runFor(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace bench
