// What the interlock guard costs and how soon a held route goes on.
//
//     build/bench/bench_interlock [RUNS]
//
// 1. The guard's call for every frame, with a motor and a gate configured
//    and a switch of routes outside them: a million calls of decide() and
//    sent(), timed one by one with steady_clock; the mean and the 99.9th
//    percentile are the time a non-interlocked switch spends in the guard.
// 2. zerlind on the board simulator with a motor on routes 3 and 4 (dead
//    time 500 ms): RUNS (default 20, at least 5) turns of the motor with
//    `zerlinctl on 3` and `zerlinctl on 4` in turn. From the simulator's log:
//    the frame that released the old direction, the frame that energised the
//    new one, and the time between them less the dead time. The board's
//    report of the release comes a reply later than that frame, so the figure
//    is an upper bound of how late the on-frame left after the dead time.
// 3. What the groups add to a switch outside them on the wire: RUNS
//    switches of route 5 written to the control socket of that service, each
//    at a random moment of the 200 ms tick, to the first frame that carries
//    it (the simulator's log on the wall clock it names), against as many on
//    a service without groups.
//
// Prints a readable report and one line per figure,
//     RESULT <tab> program <tab> metric <tab> measured <tab> target <tab> PASS|FAIL
// for scripts/bench to gather, and exits non-zero when a figure misses its
// target.
#include "bench_support.h"
#include "board_sim_process.h"
#include "command.h"
#include "interlock_guard.h"
#include "zerlind_process.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

constexpr int kDefaultRuns = 20;
constexpr int kMinimumRuns = 5;
constexpr int kGuardCalls = 1000000;
constexpr qint64 kDeadTimeMs = 500;
constexpr double kGuardTargetUs = 1000;
constexpr double kLateTargetMs = 30;

struct Row
{
    QString metric;
    QString measured;
    QString target;
    bool pass = false;
};

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto rank = qsizetype(std::ceil(p * double(values.size())));
    return values[std::clamp<qsizetype>(rank - 1, 0, values.size() - 1)];
}

QList<double> guardCallsUs()
{
    using namespace std::chrono;
    zerlin::InterlockGuard guard(
        {{QStringLiteral("motor"), {3, 4}, 500ms}, {QStringLiteral("gate"), {7, 8}, 1000ms}});
    auto now = steady_clock::now();
    guard.sent(0, now);
    guard.reported(0, now);
    QList<double> us;
    us.reserve(kGuardCalls);
    quint16 sink = 0;
    for (int i = 0; i < kGuardCalls; ++i) {
        // Routes 1, 2, 5, 6 and 9 to 16 switching; the groups stay off.
        const quint16 wanted = quint16((i * 40503u) & 0xFF33u);
        now += 200ms;
        const auto start = steady_clock::now();
        const zerlin::InterlockGuard::Decision decision = guard.decide(wanted, now);
        guard.sent(decision.outputs, now);
        const auto end = steady_clock::now();
        sink ^= decision.outputs;
        us.append(double(duration_cast<nanoseconds>(end - start).count()) / 1000.0);
    }
    if (sink == 0xFFFF)
        std::printf("(%u)\n", unsigned(sink));
    return us;
}

struct SetAllFrame
{
    qint64 ms = 0;
    quint16 outputs = 0;
};

QList<SetAllFrame> setAllFrames(const BoardSimProcess &board)
{
    QList<SetAllFrame> result;
    for (const BoardSimProcess::LoggedFrame &frame : board.frames()) {
        const std::optional<relay::Command> command = relay::Command::decode(frame.frame);
        if (command && command->command == relay::CommandCode::SetAll)
            result.append({frame.ms, command->outputs()});
    }
    return result;
}

bool on(quint16 outputs, int route)
{
    return (outputs >> (route - 1) & 1) != 0;
}

// Route `route` switched on and off `runs` times through the service's
// control socket: from the request to the first frame that carries it, in
// ms. Empty when one did not come through.
QList<double> socketToFrameMs(const BoardSimProcess &board, const ZerlindProcess &service,
                              int route, int runs)
{
    using namespace std::chrono_literals;
    const std::optional<qint64> epoch = bench::simulatorLogEpoch(board.output());
    if (!epoch)
        return {};
    QList<double> ms;
    for (int run = 0; run < runs; ++run) {
        bench::runFor(std::chrono::milliseconds(QRandomGenerator::global()->bounded(200)));
        const bool energise = run % 2 == 0;
        const qsizetype from = setAllFrames(board).size();
        const qint64 asked = bench::nowMs();
        const QJsonObject answer =
            service.ask(QStringLiteral(R"({"cmd":"set","routes":[%1],"state":"%2","wait":false})")
                            .arg(route)
                            .arg(QLatin1String(energise ? "on" : "off"))
                            .toUtf8() +
                        '\n');
        if (!answer.value(QLatin1String("ok")).toBool())
            return {};
        std::optional<qint64> carried;
        bench::waitFor(
            [&] {
                const QList<SetAllFrame> frames = setAllFrames(board);
                for (qsizetype i = from; i < frames.size() && !carried; ++i) {
                    if (on(frames[i].outputs, route) == energise)
                        carried = *epoch + frames[i].ms;
                }
                return carried.has_value();
            },
            5s);
        if (!carried)
            return {};
        ms.append(double(std::max<qint64>(0, *carried - asked)));
    }
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = kDefaultRuns;
    if (argc > 1) {
        bool ok = false;
        runs = QString::fromLocal8Bit(argv[1]).toInt(&ok);
        if (!ok || runs < kMinimumRuns) {
            std::fprintf(stderr, "usage: bench_interlock [RUNS, at least %d]\n", kMinimumRuns);
            return 2;
        }
    }
    QList<Row> rows;

    const QList<double> guard = guardCallsUs();
    double sum = 0;
    for (const double us : guard)
        sum += us;
    const double mean = sum / double(guard.size());
    const double p999 = percentile(guard, 0.999);
    std::printf("guard: %d calls, mean %.3f us, 99.9th percentile %.3f us, max %.1f us\n",
                kGuardCalls, mean, p999, *std::max_element(guard.begin(), guard.end()));
    rows.append({QStringLiteral("guard call, non-interlocked switch (mean)"),
                 QStringLiteral("%1 us").arg(mean, 0, 'f', 3),
                 QStringLiteral("< %1 us").arg(kGuardTargetUs), mean < kGuardTargetUs});
    rows.append({QStringLiteral("guard call, non-interlocked switch (99.9th pct)"),
                 QStringLiteral("%1 us").arg(p999, 0, 'f', 3),
                 QStringLiteral("< %1 us").arg(kGuardTargetUs), p999 < kGuardTargetUs});

    BoardSimProcess board;
    if (!board.start({"--kind", "relay16", "--address", "1"})) {
        std::fprintf(stderr, "the simulator did not start:\n%s\n", qPrintable(board.output()));
        return 1;
    }
    ZerlindProcess service;
    if (!service.start(board.linkPath(),
                       QStringLiteral("[schedule]\nrestore = adopt\n[interlock]\nmotor = 3,4\n"
                                      "motor.dead_time = %1ms\n")
                           .arg(kDeadTimeMs)) ||
        !service.waitUntilAnswering()) {
        std::fprintf(stderr, "zerlind did not start:\n%s\n", qPrintable(service.log()));
        return 1;
    }
    QList<double> late;
    for (int run = 0; run < runs; ++run) {
        const int route = run % 2 == 0 ? 3 : 4;
        const int partner = 7 - route;
        const qsizetype from = setAllFrames(board).size();
        const ZerlindProcess::CtlRun ctl = service.ctl({"on", QString::number(route)});
        if (ctl.exitStatus != 0) {
            std::fprintf(stderr, "zerlinctl on %d: %s\n", route, qPrintable(ctl.err));
            return 1;
        }
        const QList<SetAllFrame> frames = setAllFrames(board);
        std::optional<qint64> released;
        std::optional<qint64> energised;
        for (qsizetype i = std::max<qsizetype>(from, 1); i < frames.size() && !energised; ++i) {
            if (!released && on(frames[i - 1].outputs, partner) && !on(frames[i].outputs, partner))
                released = frames[i].ms;
            if (on(frames[i].outputs, route))
                energised = frames[i].ms;
        }
        if (!energised)
            continue;
        if (released)
            late.append(double(*energised - *released - kDeadTimeMs));
    }
    if (late.isEmpty()) {
        std::fprintf(stderr, "no turn of the motor was seen in the simulator's log\n");
        return 1;
    }
    const double worst = *std::max_element(late.begin(), late.end());
    const double median = percentile(late, 0.5);
    const double earliest = *std::min_element(late.begin(), late.end());
    std::printf("motor turned %lld times: on-frame after the dead time, counted from the "
                "release frame: median %.0f ms, min %.0f ms, max %.0f ms\n",
                static_cast<long long>(late.size()), median, earliest, worst);
    rows.append({QStringLiteral("interlocked on-frame after the dead time median / max (%1)")
                     .arg(late.size()),
                 QStringLiteral("%1 / %2 ms").arg(median, 0, 'f', 0).arg(worst, 0, 'f', 0),
                 QStringLiteral("max < %1 ms").arg(kLateTargetMs),
                 worst < kLateTargetMs && earliest >= 0});

    // A switch outside the groups, with them and on a service without any.
    const QList<double> withGroups = socketToFrameMs(board, service, 5, runs);
    BoardSimProcess plainBoard;
    ZerlindProcess plain;
    if (!plainBoard.start({"--kind", "relay16", "--address", "1"}) ||
        !plain.start(plainBoard.linkPath(), QStringLiteral("[schedule]\nrestore = adopt\n")) ||
        !plain.waitUntilAnswering()) {
        std::fprintf(stderr, "the service without groups did not start:\n%s\n",
                     qPrintable(plain.log()));
        return 1;
    }
    const QList<double> withoutGroups = socketToFrameMs(plainBoard, plain, 5, runs);
    if (withGroups.isEmpty() || withoutGroups.isEmpty()) {
        std::fprintf(stderr, "a switch of route 5 did not reach the wire\n");
        return 1;
    }
    const auto summary = [](const QList<double> &values) {
        return QStringLiteral("%1 / %2 ms")
            .arg(percentile(values, 0.5), 0, 'f', 0)
            .arg(percentile(values, 0.99), 0, 'f', 0);
    };
    std::printf("route 5 (outside the groups), control socket to frame p50 / p99 of %d: %s with "
                "the motor's group, %s without groups\n",
                runs, qPrintable(summary(withGroups)), qPrintable(summary(withoutGroups)));
    rows.append({QStringLiteral("switch outside the groups, socket to frame p50 / p99 (no groups)"),
                 QStringLiteral("%1 (%2)").arg(summary(withGroups), summary(withoutGroups)),
                 QStringLiteral("p99 <= no groups + 2 ms"),
                 percentile(withGroups, 0.99) <= percentile(withoutGroups, 0.99) + 2});

    bool pass = true;
    for (const Row &row : std::as_const(rows)) {
        std::printf("RESULT\tzerlind\t%s\t%s\t%s\t%s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "PASS" : "FAIL");
        pass = pass && row.pass;
    }
    return pass ? 0 : 1;
}
