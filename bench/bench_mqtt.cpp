// zerlind with MQTT, measured from outside: the program itself, the board
// simulator on a pseudo-terminal with its frame log, and a Mosquitto broker
// of the benchmark's own on loopback with a client of ours on it.
//
//     build/bench/bench_mqtt [SECONDS]
//
// 1. 100 commands ON/OFF for route 1, each at a random moment of the
//    service's 200 ms tick: from the publish to the first frame on the wire
//    that carries it (the simulator's log, read as it grows, on the clock
//    the simulator names at start), and from that frame to the state the
//    service publishes (the board's reply to it included; on a
//    pseudo-terminal it takes no time, at 9600 baud it takes about 9 ms).
// 2. The service's poll interval while its broker cannot be reached (a
//    port with no listener), SECONDS/2 (at least 10 s) long, against the
//    service without MQTT for as long.
//
// Prints a readable report and one line per figure,
//     RESULT <tab> program <tab> metric <tab> measured <tab> target <tab> PASS|FAIL
// for scripts/bench to gather, and exits non-zero when a figure misses its
// target.
#include "bench_support.h"
#include "board_sim_process.h"
#include "checksum.h"
#include "command.h"
#include "mosquitto_broker.h"
#include "mqtt_client.h"
#include "zerlind_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <unistd.h>

using bench::percentile;

namespace {

using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 60;
constexpr int kCommands = 100;
constexpr std::chrono::milliseconds kTick{200};
constexpr std::chrono::milliseconds kTimeout{10000};
constexpr qint64 kCommandTargetMs = 40;
constexpr qint64 kStateTargetMs = 100;
constexpr qint64 kIntervalTargetMs = 5;
const QString kBase = QStringLiteral("bench/board1");

struct Row
{
    QString metric;
    QString measured;
    QString target;
    bool pass = false;
};

// Runs the event loop (1 ms steps) until `done` holds or the time is up.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = kTimeout)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer step;
    step.setTimerType(Qt::PreciseTimer);
    step.setInterval(1);
    QObject::connect(&step, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    step.start();
    loop.exec();
    return done();
}

void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The simulator's frame log, read as it grows.
class FrameLogTail
{
public:
    struct SetAll
    {
        qint64 ms = 0; // the simulator's log time
        quint16 outputs = 0;
    };

    explicit FrameLogTail(const QString &path)
        : m_file(path)
    {}

    // The SetAll frames written since the last call.
    QList<SetAll> next()
    {
        QList<SetAll> frames;
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
            return frames;
        m_pending += m_file.readAll();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> fields = m_pending.left(end).simplified().split(' ');
            m_pending.remove(0, end + 1);
            if (fields.size() != 1 + relay::kFrameSize)
                continue;
            QByteArray frame;
            for (int b = 1; b < fields.size(); ++b)
                frame.append(char(fields[b].toUInt(nullptr, 16)));
            const auto command = relay::Command::decode(frame);
            if (command && command->command == relay::CommandCode::SetAll)
                frames.append({fields[0].toLongLong(), command->outputs()});
        }
        return frames;
    }

private:
    QFile m_file;
    QByteArray m_pending;
};

// The service on the simulator, keeping the board's states at start.
bool startService(ZerlindProcess &service, const BoardSimProcess &board, const QByteArray &mqtt)
{
    return service.start(board.linkPath(), QString::fromUtf8(mqtt),
                         {QStringLiteral("--restore"), QStringLiteral("adopt")});
}

QByteArray mqttSection(int port)
{
    return "[mqtt]\nhost = 127.0.0.1\nport = " + QByteArray::number(port) +
           "\nbase_topic = " + kBase.toUtf8() + "\n";
}

bool fail(const QString &what)
{
    std::fprintf(stderr, "bench_mqtt: %s\n", qPrintable(what));
    return false;
}

// Part 1: commands through the broker to the wire, and back as states.
bool measureCommands(QList<Row> &rows)
{
    MosquittoBroker broker;
    BoardSimProcess board;
    ZerlindProcess service;
    if (!broker.start() || !board.start()) {
        return fail(QStringLiteral("the broker or the simulator did not start: ") +
                    broker.output() + board.output());
    }
    zerlin::MqttClient::Options options;
    options.host = broker.host();
    options.port = broker.port();
    options.clientId = QStringLiteral("bench");
    zerlin::MqttClient client(options);
    const auto zero = bench::simulatorLogEpoch(board.output());
    if (!zero)
        return fail(QStringLiteral("the simulator did not say its clock: ") + board.output());
    const auto now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    QByteArray state;
    qint64 stateAt = 0;
    const QString stateTopic = kBase + QStringLiteral("/route/1/state");
    QObject::connect(&client, &zerlin::MqttClient::messageReceived, &client,
                     [&](const QString &topic, const QByteArray &payload, bool) {
                         if (topic == stateTopic) {
                             state = payload;
                             stateAt = now();
                         }
                     });
    client.start();
    if (!pollUntil([&] { return client.isConnected(); }))
        return fail(QStringLiteral("no connection to the broker"));
    client.subscribe(stateTopic, 1);
    if (!startService(service, board, mqttSection(broker.port())) ||
        !pollUntil([&] { return state == "OFF"; }))
        return fail(QStringLiteral("the service did not publish route 1:\n") + service.log());

    FrameLogTail tail(board.logPath());
    QList<qint64> toWire;
    QList<qint64> toState;
    bool on = false;
    for (int i = 0; i < kCommands; ++i) {
        runFor(std::chrono::milliseconds(QRandomGenerator::global()->bounded(int(kTick.count()))));
        tail.next();
        on = !on;
        const QByteArray wanted = on ? "ON" : "OFF";
        const qint64 sent = now();
        client.publish(kBase + QStringLiteral("/route/1/set"), wanted, false, 1);
        qint64 onWire = -1;
        if (!pollUntil([&] {
                for (const FrameLogTail::SetAll &frame : tail.next()) {
                    if (onWire < 0 && bool(frame.outputs & 1u) == on)
                        onWire = *zero + frame.ms;
                }
                return onWire >= 0 && state == wanted;
            }))
            return fail(QStringLiteral("command %1 (%2) did not come through")
                            .arg(i)
                            .arg(QString::fromLatin1(wanted)));
        toWire.append(onWire - sent);
        toState.append(std::max<qint64>(0, stateAt - onWire));
    }
    std::sort(toWire.begin(), toWire.end());
    std::sort(toState.begin(), toState.end());
    std::printf("command to frame: min %lld, p50 %lld, p99 %lld, max %lld ms\n", toWire.first(),
                percentile(toWire, 50), percentile(toWire, 99), toWire.last());
    std::printf("frame to published state: min %lld, p50 %lld, p99 %lld, max %lld ms\n",
                toState.first(), percentile(toState, 50), percentile(toState, 99), toState.last());
    rows.append(
        {QStringLiteral("MQTT command to frame on the wire p50 / p99 (%1 commands)").arg(kCommands),
         QStringLiteral("%1 / %2 ms").arg(percentile(toWire, 50)).arg(percentile(toWire, 99)),
         QStringLiteral("p99 <= %1 ms").arg(kCommandTargetMs),
         percentile(toWire, 99) <= kCommandTargetMs});
    rows.append(
        {QStringLiteral("board change (frame and reply) to published state p50 / p99"),
         QStringLiteral("%1 / %2 ms").arg(percentile(toState, 50)).arg(percentile(toState, 99)),
         QStringLiteral("p99 <= %1 ms").arg(kStateTargetMs),
         percentile(toState, 99) <= kStateTargetMs});
    return true;
}

struct Cadence
{
    int frames = 0;
    qint64 p50 = -1;
    qint64 p99 = -1;
    qint64 max = -1;
};

// The service's frames for `span` from the simulator's log: the error of
// each interval against the nominal tick.
std::optional<Cadence> measureCadence(const QByteArray &mqtt, std::chrono::milliseconds span,
                                      QByteArray *log)
{
    BoardSimProcess board;
    ZerlindProcess service;
    if (!board.start() || !startService(service, board, mqtt) || !service.waitUntilAnswering()) {
        fail(QStringLiteral("the service did not start:\n") + service.log() + board.output());
        return std::nullopt;
    }
    // Settled: the adoption and the first reconnect attempts are behind.
    runFor(2s);
    const qint64 from = board.frames().isEmpty() ? 0 : board.frames().last().ms;
    runFor(span);
    QList<qint64> errors;
    qint64 previous = -1;
    int frames = 0;
    for (const BoardSimProcess::LoggedFrame &frame : board.frames()) {
        if (frame.ms <= from)
            continue;
        ++frames;
        if (previous >= 0)
            errors.append(std::abs(frame.ms - previous - kTick.count()));
        previous = frame.ms;
    }
    if (log)
        *log = service.log().toUtf8();
    if (errors.isEmpty())
        return std::nullopt;
    std::sort(errors.begin(), errors.end());
    return Cadence{frames, percentile(errors, 50), percentile(errors, 99), errors.last()};
}

bool measureUnreachableBroker(QList<Row> &rows, std::chrono::milliseconds span)
{
    const int port = MosquittoBroker::freeLoopbackPort();
    QByteArray log;
    const auto alone = measureCadence({}, span, nullptr);
    const auto unreachable = measureCadence(mqttSection(port), span, &log);
    if (!alone || !unreachable)
        return fail(QStringLiteral("no frames measured"));
    if (!log.contains("cannot connect to broker"))
        return fail(QStringLiteral("the service did not try the broker:\n") + log);
    const auto text = [](const Cadence &c) {
        return QStringLiteral("%1 frames, interval error p50 %2, p99 %3, max %4 ms")
            .arg(c.frames)
            .arg(c.p50)
            .arg(c.p99)
            .arg(c.max);
    };
    std::printf("service alone, %lld s: %s\n", qint64(span.count() / 1000),
                qPrintable(text(*alone)));
    std::printf("broker unreachable, %lld s: %s\n", qint64(span.count() / 1000),
                qPrintable(text(*unreachable)));
    // The log records whole milliseconds: 1 ms either way is the same. On a
    // busy machine either run may catch a late tick, so the window's own
    // target counts as unchanged too.
    rows.append({QStringLiteral("poll interval error p50 / p99, broker unreachable (alone)"),
                 QStringLiteral("%1 / %2 ms (%3 / %4 ms)")
                     .arg(unreachable->p50)
                     .arg(unreachable->p99)
                     .arg(alone->p50)
                     .arg(alone->p99),
                 QStringLiteral("p99 < 5 ms or <= alone + 1 ms"),
                 unreachable->p99 < kIntervalTargetMs || unreachable->p99 <= alone->p99 + 1});
    const qint64 expected = span.count() / kTick.count();
    rows.append(
        {QStringLiteral("frames in %1 s, broker unreachable (alone)").arg(span.count() / 1000),
         QStringLiteral("%1 (%2)").arg(unreachable->frames).arg(alone->frames),
         QStringLiteral("%1 +- 1").arg(expected), std::abs(unreachable->frames - expected) <= 1});
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = kDefaultSeconds;
    if (argc > 1)
        seconds = QByteArray(argv[1]).toInt();
    if (argc > 2 || seconds < 20) {
        std::fprintf(stderr, "usage: bench_mqtt [SECONDS, at least 20; default 60]\n");
        return 2;
    }
    if (!MosquittoBroker::isInstalled()) {
        std::fprintf(stderr, "bench_mqtt: mosquitto is not installed\n");
        return 1;
    }
    QList<Row> rows;
    bool ok = measureCommands(rows);
    ok = measureUnreachableBroker(rows, std::chrono::seconds(std::max(10, seconds / 2))) && ok;
    bool allPass = ok;
    for (const Row &row : rows) {
        allPass = allPass && row.pass;
        std::printf("RESULT\tzerlind\t%s\t%s\t%s\t%s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "PASS" : "FAIL");
    }
    return allPass ? 0 : 1;
}
