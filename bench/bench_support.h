#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

#include <unistd.h>

// What the benchmark programs share: a wall clock in milliseconds, ways to
// let the event loop run (timers, ports and child processes go on meanwhile)
// and what they read about the processes they measure.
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

// Where the simulator's frame log time 0 lies on the wall clock, from what
// it says at start: "clock: <N> ms since the epoch at log time 0".
inline std::optional<qint64> simulatorLogEpoch(const QString &simulatorOutput)
{
    static const QRegularExpression clockLine(QStringLiteral("clock: (\\d+) ms since the epoch"));
    const QRegularExpressionMatch match = clockLine.match(simulatorOutput);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

// User plus system time of a process, from /proc/<pid>/stat.
inline std::optional<qint64> cpuMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold spaces; fields follow it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// The peak resident set of a process (VmHWM), in kB.
inline std::optional<qint64> peakRssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toLongLong();
    }
    return std::nullopt;
}

} // namespace bench
