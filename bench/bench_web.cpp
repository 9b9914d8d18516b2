// zerlind's web page, measured from outside: the program with its page on
// loopback, the board simulator with its frame log, and WebSocket clients
// of the benchmark's own standing in for browsers.
//
//     build/bench/bench_web [SECONDS]
//
// 1. 100 switches of route 1 through POST /api/routes/1, each at a random
//    moment of the 200 ms tick: from the frame on the wire that carries it
//    (the simulator's log, on the clock the simulator names at start) to
//    the live page's message that the board reports it.
// 2. The poll interval with 50 live pages, every one of them getting a
//    message a second, against the service alone, SECONDS/2 (at least
//    10 s) each. The switch's own frame, which leaves at once between two
//    ticks, is not a poll.
// 3. The page's weight: every file a browser loads.
// 4. The service's CPU and peak RSS with 5 live pages over SECONDS/2.
//
// Prints a readable report and RESULT lines as bench_mqtt does.
#include "bench_support.h"
#include "board_sim_process.h"
#include "command.h"
#include "password_hash.h"
#include "web_users.h"
#include "zerlind_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

using bench::percentile;

namespace {

using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 60;
constexpr int kSwitches = 100;
constexpr int kManyPages = 50;
constexpr int kSomePages = 5;
constexpr std::chrono::milliseconds kTick{200};
constexpr std::chrono::milliseconds kTimeout{10000};
constexpr qint64 kEventTargetMs = 100;
constexpr qint64 kWeightTargetBytes = 150 * 1024;
constexpr qint64 kRssTargetKb = 25 * 1024;
const QByteArray kPassword = "bench-password";

struct Row
{
    QString metric;
    QString measured;
    QString target;
    bool pass = false;
};

bool fail(const QString &what)
{
    std::fprintf(stderr, "bench_web: %s\n", qPrintable(what));
    return false;
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The service with its page on `port` and a user "bench" who may switch.
bool startService(ZerlindProcess &service, const BoardSimProcess &board, int port)
{
    zerlin::web::WebUsers users;
    users.put({QStringLiteral("bench"), zerlin::web::Role::Operator,
               zerlin::web::PasswordHash::hash(QString::fromLatin1(kPassword))});
    if (!users.save(QDir(service.dir()).filePath(QStringLiteral("web-users"))))
        return false;
    const QString web = QStringLiteral("[web]\nlisten = 127.0.0.1:%1\nusers_file = %2\n")
                            .arg(port)
                            .arg(QDir(service.dir()).filePath(QStringLiteral("web-users")));
    return service.start(board.linkPath(), web,
                         {QStringLiteral("--restore"), QStringLiteral("adopt")}) &&
           service.waitUntilAnswering();
}

// One HTTP exchange on a fresh connection; the body of the answer, its
// status and headers in `head`.
QByteArray http(int port, const QByteArray &request, QByteArray *head = nullptr)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    QByteArray answer;
    socket.write(request);
    bench::waitFor(
        [&] {
            answer += socket.readAll();
            const qsizetype end = answer.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            const qsizetype at = answer.toLower().indexOf("content-length: ");
            const qint64 length =
                answer.mid(at + 16, answer.indexOf("\r\n", at) - at - 16).toLongLong();
            return answer.size() >= end + 4 + length;
        },
        kTimeout);
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (head)
        *head = answer.left(end);
    return answer.mid(end + 4);
}

struct Login
{
    QByteArray cookie;
    QByteArray csrf;
};

std::optional<Login> logIn(int port)
{
    const QByteArray body = "{\"user\":\"bench\",\"password\":\"" + kPassword + "\"}";
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port);
    QByteArray head;
    const QByteArray answer =
        http(port,
             "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nOrigin: " + origin +
                 "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body,
             &head);
    const qsizetype at = head.indexOf("zerlin_session=");
    if (at < 0)
        return std::nullopt;
    return Login{head.mid(at + 15, head.indexOf(';', at) - at - 15),
                 QJsonDocument::fromJson(answer)
                     .object()
                     .value(QLatin1String("csrf"))
                     .toString()
                     .toLatin1()};
}

void switchRoute(int port, const Login &login, int route, bool on)
{
    const QByteArray body = on ? "{\"state\":\"on\"}" : "{\"state\":\"off\"}";
    http(port,
         "POST /api/routes/" + QByteArray::number(route) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
             QByteArray::number(port) + "\r\nOrigin: http://127.0.0.1:" + QByteArray::number(port) +
             "\r\nCookie: zerlin_session=" + login.cookie + "\r\nX-CSRF-Token: " + login.csrf +
             "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
             QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

std::unique_ptr<QWebSocket> livePage(int port, const Login &login)
{
    auto socket = std::make_unique<QWebSocket>(QStringLiteral("http://127.0.0.1:%1").arg(port));
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
    request.setRawHeader("Cookie", "zerlin_session=" + login.cookie);
    socket->open(request);
    return socket;
}

// The first frame after `afterMs` (log time) that carries route 1 as `on`.
std::optional<qint64> frameWith(const BoardSimProcess &board, qint64 afterMs, bool on)
{
    for (const BoardSimProcess::LoggedFrame &logged : board.frames()) {
        if (logged.ms < afterMs)
            continue;
        const auto command = relay::Command::decode(logged.frame);
        if (command && command->command == relay::CommandCode::SetAll &&
            bool(command->outputs() & 1u) == on)
            return logged.ms;
    }
    return std::nullopt;
}

bool measureEvents(QList<Row> &rows)
{
    BoardSimProcess board;
    ZerlindProcess service;
    const int port = freePort();
    if (!board.start() || !startService(service, board, port))
        return fail(QStringLiteral("the service did not start:\n") + service.log());
    const auto zero = bench::simulatorLogEpoch(board.output());
    const auto login = logIn(port);
    if (!zero || !login)
        return fail(QStringLiteral("no clock or no login:\n") + service.log());
    const auto page = livePage(port, *login);
    std::optional<bool> reported;
    qint64 reportedAt = 0;
    QObject::connect(
        page.get(), &QWebSocket::textMessageReceived, page.get(), [&](const QString &text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QLatin1String("type")) == QLatin1String("route") &&
                message.value(QLatin1String("route")).toInt() == 1 &&
                message.value(QLatin1String("reported")) != QLatin1String("unknown")) {
                reported = message.value(QLatin1String("reported")) == QLatin1String("on");
                reportedAt = bench::nowMs();
            }
        });
    if (!bench::waitFor([&] { return page->state() == QAbstractSocket::ConnectedState; }, kTimeout))
        return fail(QStringLiteral("the live page did not connect"));
    QList<qint64> latencies;
    bool on = false;
    for (int i = 0; i < kSwitches; ++i) {
        bench::runFor(
            std::chrono::milliseconds(QRandomGenerator::global()->bounded(int(kTick.count()))));
        on = !on;
        const qint64 sentLog = bench::nowMs() - *zero;
        switchRoute(port, *login, 1, on);
        if (!bench::waitFor([&] { return reported == on; }, kTimeout))
            return fail(QStringLiteral("switch %1 was not reported live").arg(i));
        const auto frame = frameWith(board, sentLog, on);
        if (!frame)
            return fail(QStringLiteral("switch %1 not in the frame log").arg(i));
        latencies.append(std::max<qint64>(0, reportedAt - (*zero + *frame)));
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "frame on the wire to the live page's message: min %lld, p50 %lld, p99 %lld, max %lld ms\n",
        latencies.first(), percentile(latencies, 50), percentile(latencies, 99), latencies.last());
    rows.append(
        {QStringLiteral("board change (frame and reply) to live page event p50 / p99 (%1)")
             .arg(kSwitches),
         QStringLiteral("%1 / %2 ms").arg(percentile(latencies, 50)).arg(percentile(latencies, 99)),
         QStringLiteral("p99 <= %1 ms").arg(kEventTargetMs),
         percentile(latencies, 99) <= kEventTargetMs});

    qint64 weight = 0;
    for (const char *file : {"/", "/app.js", "/i18n.js", "/day.js", "/schedule.js", "/style.css"})
        weight += http(port, QByteArray("GET ") + file +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                      .size();
    std::printf("page weight: %lld bytes\n", weight);
    rows.append({QStringLiteral("page weight (HTML, CSS, scripts)"),
                 QStringLiteral("%1 KB").arg(double(weight) / 1024.0, 0, 'f', 1),
                 QStringLiteral("<= 150 KB"), weight <= kWeightTargetBytes});
    return true;
}

struct Run
{
    qint64 p99 = -1;
    int frames = 0;
    qint64 cpuMs = -1;
    qint64 rssKb = -1;
    qint64 rssBeforeLoginKb = -1; // VmHWM of the service started, before the login
    qint64 rssAfterLoginKb = -1;  // and right after it: the password hash's share
};

// The service for `span` with `pages` live pages, route 2 switched every
// second so that each page gets messages; the poll interval errors from the
// frame log, the CPU and peak RSS from /proc.
std::optional<Run> measureRun(int pages, std::chrono::milliseconds span)
{
    BoardSimProcess board;
    ZerlindProcess service;
    const int port = freePort();
    if (!board.start() || !startService(service, board, port)) {
        fail(QStringLiteral("the service did not start:\n") + service.log());
        return std::nullopt;
    }
    Run run;
    run.rssBeforeLoginKb = bench::peakRssKb(service.processId()).value_or(-1);
    const auto login = logIn(port);
    if (!login) {
        fail(QStringLiteral("no login:\n") + service.log());
        return std::nullopt;
    }
    run.rssAfterLoginKb = bench::peakRssKb(service.processId()).value_or(-1);
    std::vector<std::unique_ptr<QWebSocket>> clients;
    for (int i = 0; i < pages; ++i)
        clients.push_back(livePage(port, *login));
    bench::waitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &c) {
                return c->state() == QAbstractSocket::ConnectedState;
            });
        },
        kTimeout);
    bench::runFor(2s);
    const qint64 pid = service.processId();
    const auto cpuBefore = bench::cpuMsOf(pid);
    const qint64 from = board.frames().isEmpty() ? 0 : board.frames().last().ms;
    const qint64 end = bench::nowMs() + span.count();
    bool on = false;
    while (bench::nowMs() < end) {
        if (pages > 0)
            switchRoute(port, *login, 2, on = !on);
        bench::runFor(1s);
    }
    if (const auto cpuAfter = bench::cpuMsOf(pid); cpuBefore && cpuAfter)
        run.cpuMs = *cpuAfter - *cpuBefore;
    run.rssKb = bench::peakRssKb(pid).value_or(-1);
    // A switch leaves at once, between two ticks, and the ticks keep their
    // grid: the poll interval is taken between the frames that repeat the
    // word before them. A change frame may also be a tick's own, so across
    // one the interval may span whole ticks.
    QList<qint64> errors;
    qint64 previous = -1;
    QByteArray previousFrame;
    bool changedBetween = false;
    for (const BoardSimProcess::LoggedFrame &frame : board.frames()) {
        if (frame.ms <= from)
            continue;
        ++run.frames;
        const bool change = !previousFrame.isEmpty() && frame.frame != previousFrame;
        previousFrame = frame.frame;
        if (change) {
            changedBetween = true;
            continue;
        }
        if (previous >= 0) {
            const qint64 interval = frame.ms - previous;
            const qint64 ticks =
                changedBetween ? std::max<qint64>(1, std::llround(double(interval) / kTick.count()))
                               : 1;
            errors.append(std::abs(interval - ticks * kTick.count()));
        }
        previous = frame.ms;
        changedBetween = false;
    }
    std::sort(errors.begin(), errors.end());
    run.p99 = percentile(errors, 99);
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(20, QByteArray(argv[1]).toInt()) : kDefaultSeconds;
    const std::chrono::milliseconds span(std::max(10, seconds / 2) * 1000);
    QList<Row> rows;
    bool ok = measureEvents(rows);
    const auto alone = measureRun(0, span);
    const auto many = measureRun(kManyPages, span);
    const auto some = measureRun(kSomePages, span);
    if (alone && many) {
        std::printf("poll interval error p99: %lld ms alone, %lld ms with %d live pages\n",
                    alone->p99, many->p99, kManyPages);
        rows.append(
            {QStringLiteral("poll interval error p99 with %1 live pages (no page)").arg(kManyPages),
             QStringLiteral("%1 ms (%2 ms)").arg(many->p99).arg(alone->p99),
             QStringLiteral("<= alone + 2 ms"), many->p99 <= alone->p99 + 2});
    } else {
        ok = false;
    }
    if (some) {
        const double percent = 100.0 * double(some->cpuMs) / double(span.count());
        std::printf("%d live pages: CPU %lld ms in %lld s (%.2f %%), peak RSS %lld kB "
                    "(%lld kB started, %lld kB after the login)\n",
                    kSomePages, some->cpuMs, qint64(span.count() / 1000), percent, some->rssKb,
                    some->rssBeforeLoginKb, some->rssAfterLoginKb);
        rows.append({QStringLiteral("CPU with %1 live pages").arg(kSomePages),
                     QStringLiteral("%1 % of one core").arg(percent, 0, 'f', 2),
                     QStringLiteral("reported"), true});
        rows.append({QStringLiteral("peak RSS (VmHWM) with %1 live pages").arg(kSomePages),
                     QStringLiteral("%1 MiB").arg(double(some->rssKb) / 1024.0, 0, 'f', 1),
                     QStringLiteral("< 25 MiB"), some->rssKb > 0 && some->rssKb < kRssTargetKb});
    } else {
        ok = false;
    }
    for (const Row &row : rows) {
        std::printf("RESULT\tzerlind\t%s\t%s\t%s\t%s\n", qPrintable(row.metric),
                    qPrintable(row.measured), qPrintable(row.target), row.pass ? "PASS" : "FAIL");
        ok = ok && row.pass;
    }
    return ok ? 0 : 1;
}
