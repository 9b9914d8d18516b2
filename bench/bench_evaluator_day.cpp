// A day of the schedule evaluator on a simulated clock whose ticks come late
// as on a loaded machine: mostly by up to 50 ms, now and then by up to 1.5 s,
// rarely by up to 5 s. Every second of the day has an entry due; the run
// counts the seconds whose entry fired and the seconds lost.
//
//     build/bench/bench_evaluator_day [SEED] [DAYS]
//
// Prints one result line per day and exits non-zero when a second was
// missed or an entry fired that was not due.
#include "jittered_clock_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimeZone>

#include <cstdio>

int main(int argc, char **argv)
{
    // The evaluator re-arms its timer on every tick; timers want an
    // application, though no event loop runs.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const quint32 seed = args.size() > 1 ? args.at(1).toUInt() : 1;
    const int days = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 1;

    bool clean = true;
    for (int day = 0; day < days; ++day) {
        // Noon to noon, across midnight, in UTC so no daylight-saving
        // change falls into the day.
        const QDateTime start(QDate(2024, 6, 12).addDays(day), QTime(12, 0), QTimeZone::utc());
        JitteredClockRun run(start, seed + quint32(day));
        QElapsedTimer cpu;
        cpu.start();
        const JitteredRunResult r = run.run(86400);
        const qint64 ms = cpu.elapsed();
        std::printf("day from %s UTC, seed %u: %lld ticks over %lld seconds, evaluated %lld, "
                    "missed seconds: %lld, caught up late: %lld (%lld ticks over 1 s late, worst "
                    "%lld ms), fired with nothing due: %lld; %lld ms to run\n",
                    qPrintable(start.toString(Qt::ISODate)), seed + quint32(day),
                    qlonglong(r.ticks), qlonglong(r.seconds), qlonglong(r.evaluated),
                    qlonglong(r.missed), qlonglong(r.caughtUpLate),
                    qlonglong(r.ticksLateOverOneSecond), qlonglong(r.worstLateness.count()),
                    qlonglong(r.spurious), qlonglong(ms));
        clean = clean && r.missed == 0 && r.spurious == 0;
    }
    return clean ? 0 : 1;
}
