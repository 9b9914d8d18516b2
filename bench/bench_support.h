#pragma once

#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

// What the benchmark programs share: a wall clock in milliseconds and ways to
// let the event loop run (timers, ports and child processes go on meanwhile).
namespace bench {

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
