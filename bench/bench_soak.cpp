// zerlind soaked, measured from outside: the program itself with a full
// history (five files of about a megabyte), the board simulator on a
// pseudo-terminal with its frame log, and a Mosquitto broker of the
// benchmark's own on loopback. For SECONDS, all at once:
//
// - a schedule that switches a route every 3 s (routes 1 to 8 in turn, each
//   on and off);
// - 50 clients of the control socket, each asking in turn for the last
//   1000 history lines and for the status, 250 ms after each answer;
// - 1000 MQTT messages a second that are not commands (random bytes, words
//   and numbers out of range) on the set topics of all 16 routes;
// - a reload storm: SIGHUP and a control "reload" in turn, every 125 to
//   375 ms (250 ms on average), so that they fall at every phase of the
//   second.
//
//     build/bench/bench_soak [--seconds SECONDS] [--without clients|mqtt|reloads]...
//
// SECONDS is 60 by default, 10 to 1800; --without leaves one load out, to
// tell which of them costs the service its cadence.
//
// Figures: the error of the poll interval against its 200 ms (p50, p99, max;
// from the simulator's log of the re-assert frames, which records whole
// milliseconds), the scheduled switches lost (due in the run against those
// seen on the wire within 2 s), the scheduled second to its frame, the
// service's peak RSS, and how much the clients got through. Prints a
// readable report and one line per figure,
//     RESULT <tab> program <tab> metric <tab> measured <tab> target <tab> PASS|FAIL
// for scripts/bench to gather, and exits non-zero when a figure misses its
// target.
#include "bench_support.h"
#include "board_sim_process.h"
#include "command.h"
#include "mosquitto_broker.h"
#include "mqtt_client.h"
#include "note_file.h"
#include "schedule_entry.h"
#include "zerlind_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>

using bench::percentile;

namespace {

using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 60;
constexpr int kMinimumSeconds = 10;
constexpr int kMaximumSeconds = 1800;
constexpr std::chrono::milliseconds kTick{200};
constexpr std::chrono::milliseconds kTimeout{20000};
constexpr int kClients = 50;
constexpr std::chrono::milliseconds kClientPause{250};
constexpr int kGarbagePerSecond = 1000;
constexpr std::chrono::milliseconds kReloadEvery{250};
constexpr std::chrono::seconds kSwitchEvery{3};
constexpr int kScheduledRoutes = 8;
// A switch not on the wire this long after its second counts as lost.
constexpr qint64 kLostAfterMs = 2000;
constexpr qint64 kIntervalTargetMs = 10;
constexpr qint64 kRssTargetKb = 40 * 1024;
const QString kBase = QStringLiteral("bench/soak");

struct Row
{
    QString metric;
    QString measured;
    QString target;
    bool pass = false;
};

struct ScheduledSwitch
{
    qint64 dueMs = 0;
    int route = 0;
    bool on = false;
};

bool fail(const QString &what)
{
    std::fprintf(stderr, "bench_soak: %s\n", qPrintable(what));
    return false;
}

// One switch every kSwitchEvery from `firstMs` to `lastMs`, routes 1 to
// kScheduledRoutes in turn, each on, then off the next time round; daily
// entries at those seconds of the service's day (it runs in UTC).
std::optional<QList<ScheduledSwitch>> writeSchedule(const QString &path, qint64 firstMs,
                                                    qint64 lastMs)
{
    QList<ScheduledSwitch> switches;
    QList<zerlin::NoteFile::Record> records;
    std::array<int, kScheduledRoutes + 1> numbers{};
    for (qint64 due = firstMs - firstMs % 1000; due <= lastMs;
         due += std::chrono::milliseconds(kSwitchEvery).count()) {
        const int index = int(switches.size());
        const int route = 1 + index % kScheduledRoutes;
        const bool on = (index / kScheduledRoutes) % 2 == 0;
        const QTime at = QDateTime::fromMSecsSinceEpoch(due, QTimeZone::utc()).time();
        zerlin::ScheduleEntry entry;
        entry.route = route;
        entry.number = ++numbers[size_t(route)];
        entry.energise = on;
        entry.setDayRule(zerlin::DayRule::Daily);
        entry.hour = at.hour();
        entry.minute = at.minute();
        entry.second = at.second();
        if (entry.number > 99)
            return std::nullopt;
        records.append({entry.fileKey(), entry.record()});
        switches.append({due, route, on});
    }
    zerlin::NoteFile note(path);
    if (!note.save(records)) {
        fail(note.lastError());
        return std::nullopt;
    }
    return switches;
}

// A client of the control socket that asks, waits for the answer, pauses
// and asks again, history and status in turn.
class ControlClient : public QObject
{
public:
    explicit ControlClient(const QString &socketPath)
    {
        m_pause.setSingleShot(true);
        m_pause.setInterval(kClientPause);
        QObject::connect(&m_pause, &QTimer::timeout, this, [this] { ask(); });
        QObject::connect(&m_socket, &QLocalSocket::readyRead, this, [this] { read(); });
        m_socket.connectToServer(socketPath);
    }

    bool isConnected() const { return m_socket.state() == QLocalSocket::ConnectedState; }
    void begin() { ask(); }
    void end() { m_pause.stop(); }

    int refused = 0;
    QList<qint64> historyMs; // ask to answer
    QList<qint64> statusMs;

private:
    void ask()
    {
        m_askingHistory = !m_askingHistory;
        m_socket.write(m_askingHistory ? R"({"cmd":"history","last":1000})"
                                         "\n"
                                       : R"({"cmd":"status"})"
                                         "\n");
        m_asked.start();
    }

    void read()
    {
        while (m_socket.canReadLine()) {
            const QByteArray line = m_socket.readLine();
            (m_askingHistory ? historyMs : statusMs).append(m_asked.elapsed());
            if (!isOk(line))
                ++refused;
            m_pause.start();
        }
    }

    // A history answer is read whole but only its end looked at ("ok" is
    // its last key): parsing its thousand lines, 90 times a second on this
    // one thread, took the benchmark about a seventh of a core, at times a
    // third, on the two cores the service and the simulator's
    // pseudo-terminal share.
    bool isOk(const QByteArray &line) const
    {
        if (m_askingHistory)
            return line.startsWith(R"({"lines":[)") && line.endsWith(R"(],"ok":true})"
                                                                     "\n");
        return QJsonDocument::fromJson(line).object().value(QLatin1String("ok")).toBool();
    }

    QLocalSocket m_socket;
    QTimer m_pause;
    QElapsedTimer m_asked;
    bool m_askingHistory = false;
};

// Never ON, OFF, TOGGLE or 1 to 86400 seconds.
QByteArray garbage(QRandomGenerator &random)
{
    switch (random.bounded(4)) {
    case 0: {
        QByteArray bytes(random.bounded(1, 64), '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        return "x" + bytes;
    }
    case 1:
        return "OPEN";
    case 2:
        return QByteArray::number(86401 + random.bounded(1000000));
    default:
        return "-" + QByteArray::number(random.bounded(100));
    }
}

struct Loads
{
    bool clients = true;
    bool mqtt = true;
    bool reloads = true;
};

class Soak
{
public:
    Soak(int seconds, Loads loads)
        : m_seconds(seconds)
        , m_loads(loads)
    {}

    bool run(QList<Row> &rows);

private:
    bool start();
    void drive(qint64 untilMs);
    void report(QList<Row> &rows, qint64 fromLogMs, qint64 fromMs, qint64 toMs);

    int m_seconds;
    Loads m_loads;
    MosquittoBroker m_broker;
    BoardSimProcess m_board;
    ZerlindProcess m_service;
    std::unique_ptr<zerlin::MqttClient> m_mqtt;
    qint64 m_logEpochMs = 0;
    QList<ScheduledSwitch> m_switches;
    std::vector<std::unique_ptr<ControlClient>> m_clients;
    qint64 m_garbageSent = 0;
    int m_sighups = 0;
    int m_controlReloads = 0;
    int m_reloadsRefused = 0;
};

bool Soak::start()
{
    if (!m_broker.start() || !m_board.start())
        return fail(QStringLiteral("the broker or the simulator did not start: ") +
                    m_broker.output() + m_board.output());
    const std::optional<qint64> epoch = bench::simulatorLogEpoch(m_board.output());
    if (!epoch)
        return fail(QStringLiteral("the simulator did not say its clock: ") + m_board.output());
    m_logEpochMs = *epoch;
    if (!m_service.writeFullHistory())
        return fail(QStringLiteral("the history could not be written"));
    // The first switch well after the setup, the last a little before the
    // end, so that each has its 2 s to reach the wire.
    const qint64 now = bench::nowMs();
    const auto switches = writeSchedule(m_service.schedulePath(), now + 10000,
                                        now + 8000 + qint64(m_seconds) * 1000 - kLostAfterMs);
    if (!switches)
        return fail(QStringLiteral("the schedule could not be written"));
    m_switches = *switches;
    const QByteArray mqtt =
        "[mqtt]\nhost = 127.0.0.1\nport = " + QByteArray::number(m_broker.port()) +
        "\nbase_topic = " + kBase.toUtf8() + "\n";
    if (!m_service.start(m_board.linkPath(), QString::fromUtf8(mqtt),
                         {QStringLiteral("--restore"), QStringLiteral("adopt")}) ||
        !m_service.waitUntilAnswering())
        return fail(QStringLiteral("the service did not start:\n") + m_service.log());

    zerlin::MqttClient::Options options;
    options.host = m_broker.host();
    options.port = m_broker.port();
    options.clientId = QStringLiteral("bench-soak");
    m_mqtt = std::make_unique<zerlin::MqttClient>(options);
    m_mqtt->start();
    for (int i = 0; m_loads.clients && i < kClients; ++i)
        m_clients.push_back(std::make_unique<ControlClient>(m_service.socketPath()));
    if (!bench::waitFor(
            [&] {
                return m_mqtt->isConnected() &&
                       std::all_of(m_clients.cbegin(), m_clients.cend(),
                                   [](const auto &client) { return client->isConnected(); });
            },
            kTimeout))
        return fail(QStringLiteral("the broker or the control socket did not take the clients"));
    return true;
}

// Everything at once until `untilMs`: the clients on their own timers, the
// garbage and the reloads from here, in steps of a few milliseconds.
void Soak::drive(qint64 untilMs)
{
    QLocalSocket control;
    control.connectToServer(m_service.socketPath());
    QObject::connect(&control, &QLocalSocket::readyRead, &control, [&] {
        while (control.canReadLine()) {
            if (!QJsonDocument::fromJson(control.readLine()).object().value("ok").toBool())
                ++m_reloadsRefused;
        }
    });
    for (auto &client : m_clients)
        client->begin();
    QRandomGenerator random(20261217);
    const qint64 beganMs = bench::nowMs();
    qint64 nextReloadMs = beganMs;
    bool signal = true;
    while (bench::nowMs() < untilMs) {
        const qint64 now = bench::nowMs();
        const qint64 owed = (now - beganMs) * kGarbagePerSecond / 1000;
        for (; m_loads.mqtt && m_garbageSent < owed; ++m_garbageSent) {
            const int route = 1 + random.bounded(16);
            m_mqtt->publish(QStringLiteral("%1/route/%2/set").arg(kBase).arg(route),
                            garbage(random), false, 0);
        }
        if (m_loads.reloads && now >= nextReloadMs) {
            if (signal) {
                ::kill(pid_t(m_service.processId()), SIGHUP);
                ++m_sighups;
            } else {
                control.write(R"({"cmd":"reload"})"
                              "\n");
                ++m_controlReloads;
            }
            signal = !signal;
            // At every phase of the second, not at one only.
            nextReloadMs += random.bounded(int(kReloadEvery.count()) / 2,
                                           int(kReloadEvery.count()) * 3 / 2 + 1);
        }
        bench::runFor(5ms);
    }
    for (auto &client : m_clients)
        client->end();
}

bool Soak::run(QList<Row> &rows)
{
    if (!start())
        return false;
    bench::runFor(1s);
    const QList<BoardSimProcess::LoggedFrame> before = m_board.frames();
    const qint64 fromLogMs = before.isEmpty() ? 0 : before.constLast().ms;
    const qint64 fromMs = bench::nowMs();
    std::printf("soaking for %d s: %d control clients, %d MQTT messages/s, a reload every %lld "
                "ms on average, %lld scheduled switches\n",
                m_seconds, m_loads.clients ? kClients : 0, m_loads.mqtt ? kGarbagePerSecond : 0,
                m_loads.reloads ? qint64(kReloadEvery.count()) : qint64(0),
                qint64(m_switches.size()));
    std::fflush(stdout);
    drive(fromMs + qint64(m_seconds) * 1000);
    const qint64 toMs = bench::nowMs();
    // The last answers and frames come in.
    bench::runFor(1s);
    if (!m_service.isRunning())
        return fail(QStringLiteral("the service ended:\n") + m_service.log());
    report(rows, fromLogMs, fromMs, toMs);
    return true;
}

void Soak::report(QList<Row> &rows, qint64 fromLogMs, qint64 fromMs, qint64 toMs)
{
    const QList<BoardSimProcess::LoggedFrame> frames = m_board.frames();

    // A change of a wanted state goes out at once, between the ticks: the
    // first frame with new states is such a frame; the cadence is that of
    // the others, the re-assert ticks.
    QList<qint64> errors;
    qint64 previousTick = -1;
    int ticks = 0;
    for (qsizetype i = 1; i < frames.size(); ++i) {
        if (frames[i].ms <= fromLogMs || m_logEpochMs + frames[i].ms > toMs)
            continue;
        if (frames[i].frame != frames[i - 1].frame)
            continue;
        ++ticks;
        if (previousTick >= 0)
            errors.append(std::abs(frames[i].ms - previousTick - kTick.count()));
        previousTick = frames[i].ms;
    }
    std::sort(errors.begin(), errors.end());

    // Each scheduled switch: the first frame from its second on that carries
    // the route in its new state.
    int due = 0;
    int seen = 0;
    QList<qint64> late;
    for (const ScheduledSwitch &s : m_switches) {
        if (s.dueMs < fromMs || s.dueMs + kLostAfterMs > toMs + 1000)
            continue;
        ++due;
        const int seenBefore = seen;
        for (const BoardSimProcess::LoggedFrame &frame : frames) {
            const qint64 at = m_logEpochMs + frame.ms;
            if (at < s.dueMs)
                continue;
            if (at > s.dueMs + kLostAfterMs)
                break;
            const auto command = relay::Command::decode(frame.frame);
            if (command && command->command == relay::CommandCode::SetAll &&
                bool(command->outputs() & (1u << (s.route - 1))) == s.on) {
                ++seen;
                late.append(at - s.dueMs);
                break;
            }
        }
        if (seen == seenBefore)
            std::printf("lost: route %d %s due at %s\n", s.route, s.on ? "on" : "off",
                        qPrintable(QDateTime::fromMSecsSinceEpoch(s.dueMs, QTimeZone::utc())
                                       .toString(Qt::ISODateWithMs)));
    }
    std::sort(late.begin(), late.end());
    if (seen < due) {
        // What the service said beyond the reloads, to tell why.
        for (const QString &line : m_service.log().split(QLatin1Char('\n'))) {
            if (!line.isEmpty() && !line.contains(QLatin1String("load: ")) &&
                !line.contains(QLatin1String("SIGHUP")))
                std::printf("zerlind: %s\n", qPrintable(line));
        }
    }

    QList<qint64> history;
    QList<qint64> status;
    int refused = 0;
    for (const auto &client : m_clients) {
        history += client->historyMs;
        status += client->statusMs;
        refused += client->refused;
    }
    std::sort(history.begin(), history.end());
    std::sort(status.begin(), status.end());
    const std::optional<qint64> peakKb = bench::peakRssKb(m_service.processId());
    const qint64 span = std::max<qint64>(1, (toMs - fromMs) / 1000);

    std::printf("re-assert frames: %d (%lld expected), interval error p50 %lld, p99 %lld, max "
                "%lld ms\n",
                ticks, (toMs - fromMs) / kTick.count(), percentile(errors, 50),
                percentile(errors, 99), errors.isEmpty() ? -1 : errors.last());
    std::printf("scheduled switches: %d due, %d seen on the wire; second to frame p50 %lld, max "
                "%lld ms\n",
                due, seen, percentile(late, 50), late.isEmpty() ? -1 : late.last());
    std::printf("control clients: %lld history answers (p50 %lld, p99 %lld ms), %lld status "
                "answers (p50 %lld, p99 %lld ms), %d refused\n",
                qint64(history.size()), percentile(history, 50), percentile(history, 99),
                qint64(status.size()), percentile(status, 50), percentile(status, 99), refused);
    std::printf("MQTT: %lld messages that are not commands (%lld a second); reloads: %d SIGHUP, "
                "%d over the socket (%d refused)\n",
                m_garbageSent, m_garbageSent / span, m_sighups, m_controlReloads, m_reloadsRefused);
    std::printf("peak RSS (VmHWM): %.1f MiB\n", peakKb ? double(*peakKb) / 1024.0 : -1.0);

    rows.append({QStringLiteral("soak: poll interval error p50 / p99 / max (%1 s)").arg(span),
                 QStringLiteral("%1 / %2 / %3 ms")
                     .arg(percentile(errors, 50))
                     .arg(percentile(errors, 99))
                     .arg(errors.isEmpty() ? -1 : errors.last()),
                 QStringLiteral("p99 <= %1 ms").arg(kIntervalTargetMs),
                 !errors.isEmpty() && percentile(errors, 99) <= kIntervalTargetMs});
    rows.append({QStringLiteral("soak: scheduled switches lost (seen of due)"),
                 QStringLiteral("%1 (%2 of %3)").arg(due - seen).arg(seen).arg(due),
                 QStringLiteral("0"), due > 0 && seen == due});
    rows.append({QStringLiteral("soak: scheduled second to its frame p50 / max"),
                 QStringLiteral("%1 / %2 ms")
                     .arg(percentile(late, 50))
                     .arg(late.isEmpty() ? -1 : late.last()),
                 QStringLiteral("-"), true});
    rows.append({QStringLiteral("soak: peak RSS (VmHWM)"),
                 peakKb ? QStringLiteral("%1 MiB").arg(double(*peakKb) / 1024.0, 0, 'f', 1)
                        : QStringLiteral("?"),
                 QStringLiteral("< %1 MiB").arg(kRssTargetKb / 1024),
                 peakKb && *peakKb < kRssTargetKb});
    rows.append({QStringLiteral("soak: control answers (history / status), p99"),
                 QStringLiteral("%1 / %2, %3 / %4 ms, %5 refused")
                     .arg(history.size())
                     .arg(status.size())
                     .arg(percentile(history, 99))
                     .arg(percentile(status, 99))
                     .arg(refused),
                 QStringLiteral("none refused"),
                 (!history.isEmpty() || !m_loads.clients) && refused == 0});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = kDefaultSeconds;
    Loads loads;
    const QStringList args = app.arguments().mid(1);
    bool usage = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == QLatin1String("--seconds") && !value.isEmpty())
            seconds = value.toInt();
        else if (args[i] == QLatin1String("--without") && value == QLatin1String("clients"))
            loads.clients = false;
        else if (args[i] == QLatin1String("--without") && value == QLatin1String("mqtt"))
            loads.mqtt = false;
        else if (args[i] == QLatin1String("--without") && value == QLatin1String("reloads"))
            loads.reloads = false;
        else
            usage = true;
        ++i;
    }
    if (usage || seconds < kMinimumSeconds || seconds > kMaximumSeconds) {
        std::fprintf(stderr,
                     "usage: bench_soak [--seconds SECONDS, %d to %d; default %d] "
                     "[--without clients|mqtt|reloads]...\n",
                     kMinimumSeconds, kMaximumSeconds, kDefaultSeconds);
        return 2;
    }
    if (!MosquittoBroker::isInstalled()) {
        std::fprintf(stderr, "bench_soak: mosquitto is not installed\n");
        return 1;
    }
    QList<Row> rows;
    Soak soak(seconds, loads);
    const bool ok = soak.run(rows);
    bool allPass = ok;
    for (const Row &row : rows) {
        allPass = allPass && row.pass;
        std::printf("RESULT\tzerlind\t%s\t%s\t%s\t%s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "PASS" : "FAIL");
    }
    return allPass ? 0 : 1;
}
