/*
 * Tests that ServiceControl turns each control Request into calls on a fake service and turns the
 * service's outcomes and refusals into JSON answers. init builds a fresh WorkerShapingService and
 * a ServiceControl over it for every test. ask dispatches a request as peer 1000 and stores both
 * the raw reply bytes and the parsed object, so an empty m_answer means no reply has arrived yet.
 * Tests that need a held confirmation reset the fake's confirm, then finish its recorded waits by
 * hand to release the answer. History requests go through WorkerShapingService, which runs the
 * shaping callback on a second thread and keeps the bytes it made.
 */
#include "fake_service_operations.h"
#include "service_control.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

using namespace zerlin;
using namespace zerlin::control;

Q_DECLARE_METATYPE(zerlin::control::Request)
Q_DECLARE_METATYPE(QList<zerlin::SwitchRecord>)

namespace {

// Yields an empty string when the answer has no "error" key, so a comparison against a real reason
// fails instead of throwing.
QString errorOf(const QJsonObject &answer)
{
    return answer.value(QLatin1String("error")).toString();
}

// Shapes history answers on a thread of its own, as the service does on its
// worker, and keeps what the shape made.
class WorkerShapingService : public FakeServiceOperations
{
public:
    // When historyRefusal is set it defers to the base fake, so the refusal path is the fake's
    // own. Otherwise it records the query, runs `shape` over `history` on a newly created QThread,
    // waits for that thread, and only then calls `done` with the bytes, on the caller's thread.
    // The lambda captures by reference, which holds only because wait() returns after the worker
    // has finished.
    void queryHistoryShaped(const HistoryQuery &query, HistoryShape shape,
                            std::function<void(const ShapedHistoryResult &)> done) override
    {
        if (historyRefusal) {
            FakeServiceOperations::queryHistoryShaped(query, std::move(shape), std::move(done));
            return;
        }
        historyQueries.append(query);
        // Taken before the worker starts, so the worker can compare its own thread against the one
        // that asked.
        QThread *const caller = QThread::currentThread();
        std::unique_ptr<QThread> worker(QThread::create([&] {
            shaped = shape(history);
            shapedOffTheCallersThread = QThread::currentThread() != caller;
        }));
        worker->start();
        // Waiting here means `shaped` and the thread flag are written before `done` reads them,
        // and `done` still runs on the caller's thread.
        worker->wait();
        done(shaped);
    }

    // The exact bytes the shape callback produced; the encoding test compares them against the
    // wire bytes.
    QByteArray shaped;
    bool shapedOffTheCallersThread = false;
};

} // namespace

// The control socket's commands translated into the service's operations
// on a fake service: what is asked of it, by whom, and how its outcomes and
// refusals come back as answers.
class TestServiceControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusalsOfTheServiceAreTheAnswersError_data();
    void refusalsOfTheServiceAreTheAnswersError();
    void unknownRouteNameSwitchesNothing();
    void switchAnswersOnceConfirmedWithTheRoutesAsTheyStandThen();
    void switchWithoutWaitAsksForTheStateAtOnce();
    void allWaitsForTheBoard();
    void pulseAnswersWhenItEnds();
    void historyAsksForTheLinesTheRequestMeans_data();
    void historyAsksForTheLinesTheRequestMeans();
    void historyLinesCarryTheCauseWord();
    void historyAnswerIsEncodedWhereTheRecordsWereRead_data();
    void historyAnswerIsEncodedWhereTheRecordsWereRead();
    void reloadAnswersTheFileAndItsEntries();
    void statusSaysUnknownForWhatTheBoardDoesNotReport();
    void aRouteHeldByItsInterlockIsAnsweredPending();
    void allPassesTheServicesNoteOn();
    void holdsReachTheServiceAndComeBackWithTheRoute();
    void nextNamesTheRoutesHeldBack();

private:
    // Hands `request` to the control; the answer lands in m_answer.
    void ask(const Request &request);

    // Destroyed after m_control in cleanup, because the control keeps the raw pointer it was given
    // in init.
    std::unique_ptr<WorkerShapingService> m_service;
    std::unique_ptr<ServiceControl> m_control;
    // Empty until the reply callback runs; a deferred switch leaves it empty until a wait is
    // finished.
    std::optional<QJsonObject> m_answer;
    QByteArray m_encoded; // m_answer as it goes on the wire
};

void TestServiceControl::init()
{
    m_service = std::make_unique<WorkerShapingService>();
    // A new control per test, so calls and waits recorded by one test never reach the next.
    m_control = std::make_unique<ServiceControl>(m_service.get());
    m_answer.reset();
}

void TestServiceControl::cleanup()
{
    // The control goes first so it never outlives the service it points at.
    m_control.reset();
    m_service.reset();
}

void TestServiceControl::ask(const Request &request)
{
    // Cleared before every dispatch, so a later check can tell "no reply yet" from a reply left
    // over by an earlier ask.
    m_answer.reset();
    m_encoded.clear();
    // Peer 1000 is what appears as "ctl:1000" in the `who` of every recorded call. The reply
    // callback keeps the bytes untouched for wire comparisons and also parses them.
    dispatch(*m_control, request, ControlPeer{1000}, ControlReply([this](const QByteArray &answer) {
        m_encoded = answer;
        m_answer = QJsonDocument::fromJson(answer).object();
    }));
}

// Each row gives a request, the call name the fake records for it, and the reason text the fake
// refuses with.
void TestServiceControl::refusalsOfTheServiceAreTheAnswersError_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("reason");
    // Shared by the rows whose refusal is the board not having reported yet.
    const QString beforeAdoption =
        QStringLiteral("the board has not reported its states yet; "
                       "nothing was switched (try again once it answers)");
    QTest::newRow("on") << Request(SetRequest{{3}, SwitchState::On, true}) << "on"
                        << beforeAdoption;
    QTest::newRow("toggle by name")
        << Request(SetRequest{{QStringLiteral("pump")}, SwitchState::Toggle, false}) << "toggle"
        << beforeAdoption;
    QTest::newRow("all on") << Request(AllRequest{true}) << "all on" << beforeAdoption;
    QTest::newRow("pulse") << Request(PulseRequest{3, 10}) << "pulse" << beforeAdoption;
    // The reason text is the fake's canned refusal, whatever the date; the control must pass it
    // through unchanged.
    QTest::newRow("pause") << Request(HoldRequest{HoldRequest::Action::Pause, 3,
                                                  QDateTime(QDate(2026, 1, 1), QTime(0, 0))})
                           << "pause"
                           << QStringLiteral("2026-01-01 00:00 has passed: a pause ends in the "
                                             "future");
    QTest::newRow("skip by name")
        << Request(HoldRequest{HoldRequest::Action::Skip, QStringLiteral("pump"), std::nullopt})
        << "skip" << QStringLiteral("route 3 is paused until 2026-12-18 08:00; resume it first");
    QTest::newRow("resume")
        << Request(HoldRequest{HoldRequest::Action::Resume, 3, std::nullopt}) << "resume"
        << QStringLiteral("route 3 is neither paused nor skipping a switch; nothing to resume");
    // Two routes in one request still count as a single call, refused as a whole.
    QTest::newRow("on for two of an interlock group")
        << Request(SetRequest{{3, 4}, SwitchState::On, true}) << "on"
        << QStringLiteral("routes 3 and 4 are in interlock group motor: only one of them may be "
                          "on; nothing was switched");
}

void TestServiceControl::refusalsOfTheServiceAreTheAnswersError()
{
    QFETCH(Request, request);
    QFETCH(QString, call);
    QFETCH(QString, reason);
    // Every operation of the fake refuses with this text, so the answer must be ok false with
    // exactly this error.
    m_service->refusal = reason;
    ask(request);
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("ok")), QJsonValue(false));
    QCOMPARE(errorOf(*m_answer), reason);
    QCOMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls[0].what, call);
    QCOMPARE(m_service->calls[0].who, QStringLiteral("ctl:1000"));
    // A refused request answers at once and never registers a wait on the board.
    QVERIFY(m_service->waits.isEmpty());
}

void TestServiceControl::unknownRouteNameSwitchesNothing()
{
    // "heater" fails to resolve, so route 4 beside it is not switched either: the whole request is
    // rejected before any call reaches the service.
    ask(SetRequest{{4, QStringLiteral("heater")}, SwitchState::On, true});
    QVERIFY(m_answer);
    QCOMPARE(errorOf(*m_answer), QStringLiteral("no route is named 'heater'"));
    // Pulse resolves names the same way and fails with the same text.
    ask(PulseRequest{QStringLiteral("heater"), 5});
    QCOMPARE(errorOf(*m_answer), QStringLiteral("no route is named 'heater'"));
    QVERIFY(m_service->calls.isEmpty());
}

void TestServiceControl::switchAnswersOnceConfirmedWithTheRoutesAsTheyStandThen()
{
    // Holds confirmation back, so the answer waits for the test to call the recorded wait's done.
    m_service->confirm.reset();
    ask(SetRequest{{QStringLiteral("pump"), 4}, SwitchState::On, true});
    // Nothing has been answered yet, although the call was already made.
    QVERIFY(!m_answer);
    QCOMPARE(m_service->calls.size(), 1);
    // "pump" resolved to route 3 and stands in the call next to route 4, in request order.
    QCOMPARE(m_service->calls[0], (FakeServiceOperations::Call{"on", {3, 4}, 0, "ctl:1000"}));
    QCOMPARE(m_service->waits.size(), 1);
    QCOMPARE(m_service->waits[0].routes, QList<int>({3, 4}));
    // The request asked to wait, so the wait runs for the control's full confirmation timeout.
    QCOMPARE(m_service->waits[0].timeout, ServiceControl::kConfirmTimeout);

    // States are set after the call but before done, so the answer shows the routes as they stand
    // at confirmation, not when asked.
    m_service->reported[3] = RouteState::Energised;
    m_service->reported[4] = RouteState::Energised;
    m_service->waits[0].done(true);
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("confirmed")), QJsonValue(true));
    const QJsonArray routes = m_answer->value(QLatin1String("routes")).toArray();
    QCOMPARE(routes.size(), 2);
    // The answer carries the route's own name "Pump" although the request named it "pump".
    QCOMPARE(routes[0].toObject().value(QLatin1String("name")).toString(), QStringLiteral("Pump"));
    QCOMPARE(routes[0].toObject().value(QLatin1String("wanted")).toString(), QStringLiteral("on"));
    QCOMPARE(routes[1].toObject().value(QLatin1String("reported")).toString(),
             QStringLiteral("on"));
}

void TestServiceControl::switchWithoutWaitAsksForTheStateAtOnce()
{
    m_service->confirm.reset();
    // Without wait the control still registers a wait, with a zero timeout, so the answer goes
    // through the same path.
    ask(SetRequest{{5}, SwitchState::Off, false});
    QCOMPARE(m_service->waits.size(), 1);
    QCOMPARE(m_service->waits[0].timeout, std::chrono::milliseconds::zero());
    m_service->waits[0].done(false);
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("confirmed")), QJsonValue(false));
}

void TestServiceControl::allWaitsForTheBoard()
{
    m_service->confirm.reset();
    // "all off" waits on every route, and the answer lists all kRouteCount of them even when
    // unconfirmed.
    ask(AllRequest{false});
    QCOMPARE(m_service->calls[0].what, QStringLiteral("all off"));
    QCOMPARE(m_service->waits.size(), 1);
    QCOMPARE(m_service->waits[0].routes.size(), kRouteCount);
    QCOMPARE(m_service->waits[0].timeout, ServiceControl::kConfirmTimeout);
    m_service->waits[0].done(false);
    QCOMPARE(m_answer->value(QLatin1String("confirmed")), QJsonValue(false));
    QCOMPARE(m_answer->value(QLatin1String("routes")).toArray().size(), kRouteCount);
}

void TestServiceControl::pulseAnswersWhenItEnds()
{
    // "Valve" resolves to route 1. off_at is the fake's now plus the duration: 08:00:00 + 90 s
    // gives 08:01:30 at +01:00.
    ask(PulseRequest{QStringLiteral("Valve"), 90});
    QVERIFY(m_answer);
    QCOMPARE(m_service->calls[0], (FakeServiceOperations::Call{"pulse", {1}, 90, "ctl:1000"}));
    QCOMPARE(m_answer->value(QLatin1String("off_at")).toString(),
             QStringLiteral("2026-12-17T08:01:30+01:00"));
}

void TestServiceControl::holdsReachTheServiceAndComeBackWithTheRoute()
{
    // A fixed +01:00 offset, so paused_until comes back as the same ISO text with that offset.
    const QDateTime until(QDate(2027, 1, 5), QTime(8, 0), QTimeZone(3600));
    ask(HoldRequest{HoldRequest::Action::Pause, QStringLiteral("Valve"), until});
    QVERIFY(m_answer);
    QCOMPARE(m_service->calls.last(),
             (FakeServiceOperations::Call{"pause", {1}, 0, "ctl:1000", until}));
    QJsonObject route = m_answer->value(QLatin1String("routes")).toArray().at(0).toObject();
    QCOMPARE(route.value(QLatin1String("route")).toInt(), 1);
    QCOMPARE(route.value(QLatin1String("paused_until")).toString(),
             QStringLiteral("2027-01-05T08:00:00+01:00"));
    // A paused route that is not skipping answers skipped as null, not as an object.
    QVERIFY(route.value(QLatin1String("skipped")).isNull());

    // Route 3's next switch is 600 s after now, at 08:10:00; the skip answer reports that switch's
    // time, state and entry.
    m_service->next[3] = ScheduleModel::Switch{m_service->now.addSecs(600), 3, true, "0301"};
    ask(HoldRequest{HoldRequest::Action::Skip, 3, std::nullopt});
    QCOMPARE(m_service->calls.last(), (FakeServiceOperations::Call{"skip", {3}, 0, "ctl:1000"}));
    route = m_answer->value(QLatin1String("routes")).toArray().at(0).toObject();
    const QJsonObject skipped = route.value(QLatin1String("skipped")).toObject();
    QCOMPARE(skipped.value(QLatin1String("time")).toString(),
             QStringLiteral("2026-12-17T08:10:00+01:00"));
    QCOMPARE(skipped.value(QLatin1String("state")).toString(), QStringLiteral("on"));
    QCOMPARE(skipped.value(QLatin1String("entry")).toString(), QStringLiteral("0301"));

    ask(HoldRequest{HoldRequest::Action::Resume, 3, std::nullopt});
    QCOMPARE(m_service->calls.last(), (FakeServiceOperations::Call{"resume", {3}, 0, "ctl:1000"}));
    QCOMPARE(m_answer->value(QLatin1String("ok")), QJsonValue(true));
    // Resume reaches the fake, which clears route 3's skip.
    QVERIFY(!m_service->skipped[3]);
}

void TestServiceControl::nextNamesTheRoutesHeldBack()
{
    // Route 1 paused for one day from 2026-12-17 08:00, so held names it until 2026-12-18 08:00;
    // other routes have no pause and are not held.
    m_service->pausedUntil[1] = m_service->now.addDays(1);
    ask(NextRequest{5});
    QVERIFY(m_answer);
    const QJsonArray held = m_answer->value(QLatin1String("held")).toArray();
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.at(0).toObject().value(QLatin1String("route")).toInt(), 1);
    QCOMPARE(held.at(0).toObject().value(QLatin1String("paused_until")).toString(),
             QStringLiteral("2026-12-18T08:00:00+01:00"));
}

void TestServiceControl::historyAsksForTheLinesTheRequestMeans_data()
{
    // Rows map request fields to the query: neither field gives the last kDefaultHistoryLast
    // lines, since alone leaves no limit, and both pass through as given.
    const QDateTime since(QDate(2026, 12, 16), QTime(0, 0), QTimeZone(3600));
    QTest::addColumn<Request>("request");
    QTest::addColumn<std::optional<QDateTime>>("from");
    QTest::addColumn<std::optional<int>>("limit");
    QTest::newRow("nothing: the last few")
        << Request(HistoryRequest{}) << std::optional<QDateTime>()
        << std::optional<int>(kDefaultHistoryLast);
    QTest::newRow("last") << Request(HistoryRequest{5, {}}) << std::optional<QDateTime>()
                          << std::optional<int>(5);
    QTest::newRow("since: all of them") << Request(HistoryRequest{{}, since})
                                        << std::optional<QDateTime>(since) << std::optional<int>();
    QTest::newRow("since and last") << Request(HistoryRequest{3, since})
                                    << std::optional<QDateTime>(since) << std::optional<int>(3);
}

void TestServiceControl::historyAsksForTheLinesTheRequestMeans()
{
    QFETCH(Request, request);
    QFETCH(std::optional<QDateTime>, from);
    QFETCH(std::optional<int>, limit);
    ask(request);
    QCOMPARE(m_service->historyQueries.size(), 1);
    const HistoryQuery &query = m_service->historyQueries[0];
    QCOMPARE(query.from, from);
    QCOMPARE(query.limit, limit);
    // The control sets only from and limit; route, reason and to stay unset.
    QVERIFY(!query.route && !query.reason && !query.to);
}

void TestServiceControl::historyLinesCarryTheCauseWord()
{
    // A Corrected record must show the cause word "corrected"; its time is the fake's now, written
    // with its +01:00 offset.
    m_service->history = {SwitchRecord{m_service->now, 3, QStringLiteral("Pump"), true,
                                       SwitchCause::Corrected,
                                       QStringLiteral("board reported off")}};
    ask(HistoryRequest{});
    const QJsonArray lines = m_answer->value(QLatin1String("lines")).toArray();
    QCOMPARE(lines.size(), 1);
    const QJsonObject line = lines[0].toObject();
    QCOMPARE(line.value(QLatin1String("reason")).toString(), QStringLiteral("corrected"));
    QCOMPARE(line.value(QLatin1String("state")).toString(), QStringLiteral("on"));
    QCOMPARE(line.value(QLatin1String("time")).toString(),
             QStringLiteral("2026-12-17T08:00:00+01:00"));

    // With a refusal set, the worker path is skipped and the refusal text becomes the error.
    m_service->historyRefusal = QStringLiteral("the service keeps no history (history file: none)");
    ask(HistoryRequest{});
    QCOMPARE(errorOf(*m_answer), *m_service->historyRefusal);
}

void TestServiceControl::historyAnswerIsEncodedWhereTheRecordsWereRead_data()
{
    // Winter at +01:00 and summer at +02:00, so each line keeps its own offset rather than one
    // shared zone.
    const QDateTime winter(QDate(2026, 12, 17), QTime(8, 0, 5), QTimeZone(3600));
    const QDateTime summer(QDate(2026, 7, 1), QTime(23, 59, 59), QTimeZone(7200));
    QTest::addColumn<QList<SwitchRecord>>("records");
    QTest::addColumn<QByteArray>("wire");
    // An empty history still answers an empty lines array with ok true; the expected bytes list
    // keys alphabetically, so the worker's encoding must keep the same order.
    QTest::newRow("none") << QList<SwitchRecord>() << QByteArray(R"({"lines":[],"ok":true})");
    // Records keep their given order, summer before winter; an empty name and an empty detail come
    // out as "" rather than being dropped.
    QTest::newRow("one of each cause word, oldest first")
        << QList<SwitchRecord>{{summer, 16, QString(), false, SwitchCause::Adopt, QString()},
                               {winter, 3, QStringLiteral("Pump"), true, SwitchCause::Schedule,
                                QStringLiteral("0301")}}
        << QByteArray(R"({"lines":[{"detail":"","name":"","reason":"adopt","route":16,)"
                      R"("state":"off","time":"2026-07-01T23:59:59+02:00"},)"
                      R"({"detail":"0301","name":"Pump","reason":"schedule","route":3,)"
                      R"("state":"on","time":"2026-12-17T08:00:05+01:00"}],"ok":true})");
    // Quote, backslash, tab and newline are escaped, while characters outside ASCII go on the wire
    // unescaped as their UTF-8 bytes.
    QTest::newRow("names that JSON escapes, and others it leaves")
        << QList<SwitchRecord>{{winter, 12, QStringLiteral("前门 \"north\"\\\t"), true,
                                SwitchCause::Manual, QStringLiteral("web:al\nice")}}
        << QByteArray(R"({"lines":[{"detail":"web:al\nice","name":")"
                      "\xe5\x89\x8d\xe9\x97\xa8"
                      R"( \"north\"\\\t","reason":"manual","route":12,"state":"on",)"
                      R"("time":"2026-12-17T08:00:05+01:00"}],"ok":true})");
}

// The lines are made into JSON off the event loop, and are the same bytes
// as an answer made on it.
void TestServiceControl::historyAnswerIsEncodedWhereTheRecordsWereRead()
{
    QFETCH(QList<SwitchRecord>, records);
    QFETCH(QByteArray, wire);
    m_service->history = records;
    ask(HistoryRequest{});
    QVERIFY(m_answer);
    // The bytes on the wire are the worker's bytes, passed on unchanged.
    QCOMPARE(m_encoded, wire);
    QCOMPARE(m_service->shaped, wire);
    // Proves the shaping really ran on the worker thread and not on the caller's.
    QVERIFY(m_service->shapedOffTheCallersThread);
}

void TestServiceControl::reloadAnswersTheFileAndItsEntries()
{
    // The fake's default reload result gives the schedule file path and its three entries.
    ask(ReloadRequest{});
    QCOMPARE(m_answer->value(QLatin1String("file")).toString(), QStringLiteral("/srv/Note.ini"));
    QCOMPARE(m_answer->value(QLatin1String("entries")).toInt(), 3);
    // A refused reload answers its reason as the error.
    m_service->reloadResult = Refusal{QStringLiteral("/srv/Note.ini: no such file")};
    ask(ReloadRequest{});
    QCOMPARE(errorOf(*m_answer), QStringLiteral("/srv/Note.ini: no such file"));
}

void TestServiceControl::statusSaysUnknownForWhatTheBoardDoesNotReport()
{
    // Only route 1 has a reported state; routes[0] is route 1, and routes the board has not
    // reported answer "unknown".
    m_service->reported[1] = RouteState::Energised;
    m_service->wanted[1] = RouteState::Energised;
    ask(StatusRequest{});
    QJsonArray routes = m_answer->value(QLatin1String("routes")).toArray();
    QCOMPARE(routes.size(), kRouteCount);
    QCOMPARE(routes[0].toObject().value(QLatin1String("reported")).toString(),
             QStringLiteral("on"));
    QCOMPARE(routes[1].toObject().value(QLatin1String("reported")).toString(),
             QStringLiteral("unknown"));
    QCOMPARE(m_answer->value(QLatin1String("port")).toString(), QStringLiteral("open"));

    // Once the board is silent even route 1's reported state answers "unknown", and the port's
    // lost link shows as "lost".
    m_service->boardAnswering = false;
    m_service->link = relay::SerialChannel::State::Lost;
    ask(StatusRequest{});
    routes = m_answer->value(QLatin1String("routes")).toArray();
    QCOMPARE(routes[0].toObject().value(QLatin1String("reported")).toString(),
             QStringLiteral("unknown"));
    QCOMPARE(m_answer->value(QLatin1String("board")).toString(), QStringLiteral("silent"));
    QCOMPARE(m_answer->value(QLatin1String("port")).toString(), QStringLiteral("lost"));
}

void TestServiceControl::aRouteHeldByItsInterlockIsAnsweredPending()
{
    // Route 4 is held by its interlock: the switch answers ok at once, with wanted on and pending
    // true.
    m_service->interlocked = {4};
    ask(SetRequest{{4}, SwitchState::On, false});
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("ok")), QJsonValue(true));
    const QJsonObject route = m_answer->value(QLatin1String("routes")).toArray().at(0).toObject();
    QCOMPARE(route.value(QLatin1String("wanted")), QJsonValue(QStringLiteral("on")));
    QCOMPARE(route.value(QLatin1String("pending")), QJsonValue(true));
    ask(StatusRequest{});
    const QJsonArray routes = m_answer->value(QLatin1String("routes")).toArray();
    // In the status list index 3 is route 4, pending, and index 2 is route 3, not pending.
    QCOMPARE(routes.at(3).toObject().value(QLatin1String("pending")), QJsonValue(true));
    QCOMPARE(routes.at(2).toObject().value(QLatin1String("pending")), QJsonValue(false));
}

void TestServiceControl::allPassesTheServicesNoteOn()
{
    // A non-empty note from the service is passed into the answer as given.
    m_service->allNote = QStringLiteral("interlocked routes stay off: motor (3, 4)");
    ask(AllRequest{true});
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("confirmed")), QJsonValue(true));
    QCOMPARE(m_answer->value(QLatin1String("note")), QJsonValue(m_service->allNote));
    m_service->allNote.clear();
    ask(AllRequest{false});
    // An empty note leaves the key out entirely instead of sending an empty string.
    QVERIFY(!m_answer->contains(QLatin1String("note")));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestServiceControl)
#include "tst_service_control.moc"
