// zerlinctl against the running service, measured from outside: zerlind
// drives the board simulator on a pseudo-terminal and zerlinctl is started
// as a process, as a person or a script would.
//
//     build/bench/bench_zerlinctl [RUNS]
//
// RUNS (default 100, at least 10) of `zerlinctl on 3` and `zerlinctl off 3`
// in turn: from starting the tool to the first frame the simulator logs
// with the new state of route 3 (the log's clock is tied to the epoch by the
// line the simulator prints at start). The service sends a change as soon as
// the line is free, so the figure is mostly the start of the tool. Each run
// starts after a random pause of up to one tick, as a person's command
// would. The same switch as a request written straight to the control
// socket gives the service's own share. Then RUNS of `zerlinctl status`,
// start to exit, and 20 pulses of one second through the socket: the time
// from the frame that switches the route on to the one that switches it
// off, against the second.
//
// Prints a readable report and one line per figure,
//     RESULT <tab> program <tab> metric <tab> measured <tab> target <tab> PASS|FAIL
// for scripts/bench to gather, and exits non-zero when a figure misses its
// target.
#include "board_sim_process.h"
#include "command.h"
#include "zerlind_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

constexpr int kDefaultRuns = 100;
constexpr int kMinimumRuns = 10;
constexpr int kRoute = 3;
constexpr double kFrameTargetMs = 30;
constexpr double kStatusTargetMs = 50;
constexpr double kPulseTargetMs = 30;
constexpr int kPulses = 20;

struct Row
{
    QString metric;
    QString measured;
    QString target;
    bool pass = false;
};

// Nearest rank: the smallest value with at least `p` of them at or below it.
double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto rank = qsizetype(std::ceil(p * double(values.size())));
    return values[std::clamp<qsizetype>(rank - 1, 0, values.size() - 1)];
}

std::optional<qint64> logEpochMs(const BoardSimProcess &board)
{
    static const QRegularExpression clockLine(QStringLiteral("clock: (\\d+) ms since the epoch"));
    const auto match = clockLine.match(board.output());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

// The log time of the first SetAll frame from frame `from` on that has
// route kRoute in state `on`.
std::optional<qint64> firstFrameWith(const BoardSimProcess &board, qsizetype from, bool on)
{
    const QList<BoardSimProcess::LoggedFrame> frames = board.frames();
    for (qsizetype i = from; i < frames.size(); ++i) {
        const std::optional<relay::Command> command = relay::Command::decode(frames[i].frame);
        if (command && command->command == relay::CommandCode::SetAll &&
            ((command->outputs() >> (kRoute - 1) & 1) != 0) == on)
            return frames[i].ms;
    }
    return std::nullopt;
}

QString figures(const QList<double> &values)
{
    return QStringLiteral("%1 / %2 ms")
        .arg(percentile(values, 0.5), 0, 'f', 0)
        .arg(percentile(values, 0.99), 0, 'f', 0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool runsOk = true;
    const int runs = args.size() > 1 ? args[1].toInt(&runsOk) : kDefaultRuns;
    if (!runsOk || runs < kMinimumRuns || args.size() > 2) {
        std::fprintf(stderr, "usage: %s [RUNS, at least %d; default %d]\n",
                     qPrintable(QFileInfo(args.value(0)).fileName()), kMinimumRuns, kDefaultRuns);
        return 2;
    }

    BoardSimProcess board;
    if (!board.start({QStringLiteral("--kind"), QStringLiteral("relay16"),
                      QStringLiteral("--address"), QStringLiteral("1")})) {
        std::fprintf(stderr, "the board simulator did not start: %s\n", qPrintable(board.output()));
        return 2;
    }
    const std::optional<qint64> epoch = logEpochMs(board);
    if (!epoch) {
        std::fprintf(stderr, "the board simulator does not say when its log clock started\n");
        return 2;
    }
    ZerlindProcess service;
    if (!service.start(board.linkPath(), {},
                       {QStringLiteral("--restore"), QStringLiteral("adopt")}) ||
        !service.waitUntilAnswering()) {
        std::fprintf(stderr, "zerlind did not start on the simulator:\n%s\n",
                     qPrintable(service.log()));
        return 2;
    }
    if (service.ctl({QStringLiteral("off"), QString::number(kRoute)}).exitStatus != 0) {
        std::fprintf(stderr, "zerlinctl off %d failed\n", kRoute);
        return 2;
    }

    std::printf("zerlinctl: %d runs of on/off %d and of status against zerlind on the board "
                "simulator...\n",
                runs, kRoute);
    std::fflush(stdout);

    QList<double> frameMs;
    for (int run = 0; run < runs; ++run) {
        QThread::msleep(QRandomGenerator::global()->bounded(200));
        const bool on = run % 2 == 0;
        const qsizetype before = board.frames().size();
        const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
        const ZerlindProcess::CtlRun ctl = service.ctl(
            {on ? QStringLiteral("on") : QStringLiteral("off"), QString::number(kRoute)});
        // Confirmed: the board has had the frame by now.
        const std::optional<qint64> frame = firstFrameWith(board, before, on);
        if (ctl.exitStatus != 0 || !frame) {
            std::fprintf(stderr, "run %d: zerlinctl exit %d, frame %s: %s\n", run + 1,
                         ctl.exitStatus, frame ? "seen" : "not seen", qPrintable(ctl.err));
            return 2;
        }
        frameMs.append(double(*epoch + *frame - startedMs));
    }

    QList<double> requestMs;
    for (int run = 0; run < runs; ++run) {
        QThread::msleep(QRandomGenerator::global()->bounded(200));
        const bool on = run % 2 == 0;
        const qsizetype before = board.frames().size();
        const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
        const QJsonObject answer =
            service.ask(QStringLiteral("{\"cmd\":\"set\",\"routes\":[%1],\"state\":\"%2\","
                                       "\"wait\":false}")
                            .arg(kRoute)
                            .arg(on ? QStringLiteral("on") : QStringLiteral("off"))
                            .toUtf8());
        std::optional<qint64> frame;
        for (int wait = 0; wait < 100 && !frame; ++wait) {
            frame = firstFrameWith(board, before, on);
            if (!frame)
                QThread::msleep(10);
        }
        if (!answer.value(QStringLiteral("ok")).toBool() || !frame) {
            std::fprintf(stderr, "request %d: no frame\n", run + 1);
            return 2;
        }
        requestMs.append(double(*epoch + *frame - startedMs));
    }

    QList<double> pulseErrorMs;
    for (int run = 0; run < kPulses; ++run) {
        QThread::msleep(QRandomGenerator::global()->bounded(200));
        const qsizetype before = board.frames().size();
        const QJsonObject answer = service.ask(
            QStringLiteral("{\"cmd\":\"pulse\",\"route\":%1,\"seconds\":1}").arg(kRoute).toUtf8());
        if (!answer.value(QStringLiteral("ok")).toBool()) {
            std::fprintf(stderr, "pulse %d refused\n", run + 1);
            return 2;
        }
        QThread::msleep(1300);
        const std::optional<qint64> on = firstFrameWith(board, before, true);
        const QList<BoardSimProcess::LoggedFrame> frames = board.frames();
        qsizetype onIndex = before;
        while (on && onIndex < frames.size() && frames[onIndex].ms != *on)
            ++onIndex;
        const std::optional<qint64> off = firstFrameWith(board, onIndex, false);
        if (!on || !off) {
            std::fprintf(stderr, "pulse %d: no frames\n", run + 1);
            return 2;
        }
        pulseErrorMs.append(std::abs(double(*off - *on - 1000)));
    }

    QList<double> statusMs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const ZerlindProcess::CtlRun ctl = service.ctl({QStringLiteral("status")});
        statusMs.append(double(clock.nsecsElapsed()) / 1e6);
        if (ctl.exitStatus != 0) {
            std::fprintf(stderr, "zerlinctl status: exit %d: %s\n", ctl.exitStatus,
                         qPrintable(ctl.err));
            return 2;
        }
    }

    const QList<Row> rows{
        {QStringLiteral("on/off %1: tool started to the frame, p50 / p99 (%2 runs)")
             .arg(kRoute)
             .arg(runs),
         figures(frameMs), QStringLiteral("p99 <= %1 ms").arg(kFrameTargetMs),
         percentile(frameMs, 0.99) <= kFrameTargetMs},
        {QStringLiteral("on/off %1: request on the socket to the frame, p50 / p99 (%2 runs)")
             .arg(kRoute)
             .arg(runs),
         figures(requestMs), QStringLiteral("p99 <= %1 ms").arg(kFrameTargetMs),
         percentile(requestMs, 0.99) <= kFrameTargetMs},
        {QStringLiteral("pulse of 1 s: length error on the wire, p50 / p99 (%1 pulses)")
             .arg(kPulses),
         figures(pulseErrorMs), QStringLiteral("p99 <= %1 ms").arg(kPulseTargetMs),
         percentile(pulseErrorMs, 0.99) <= kPulseTargetMs},
        {QStringLiteral("status: wall time, p50 / p99 (%1 runs)").arg(runs), figures(statusMs),
         QStringLiteral("p99 < %1 ms").arg(kStatusTargetMs),
         percentile(statusMs, 0.99) < kStatusTargetMs},
    };
    bool allPass = true;
    for (const Row &row : rows) {
        std::printf("  %-58s %-14s target %-14s %s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "pass" : "FAIL");
        allPass = allPass && row.pass;
    }
    std::printf("  on/off %d: min %.0f ms, max %.0f ms; status: min %.1f ms, max %.1f ms\n", kRoute,
                *std::min_element(frameMs.begin(), frameMs.end()),
                *std::max_element(frameMs.begin(), frameMs.end()),
                *std::min_element(statusMs.begin(), statusMs.end()),
                *std::max_element(statusMs.begin(), statusMs.end()));
    for (const Row &row : rows)
        std::printf("RESULT\tzerlinctl\t%s\t%s\t%s\t%s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "PASS" : "FAIL");
    return allPass ? 0 : 1;
}
