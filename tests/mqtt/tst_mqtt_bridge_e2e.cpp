// The bridge against a real Mosquitto on loopback, with a fake service
// behind it and a second client of ours watching the broker.
#include "fake_service_operations.h"
#include "mosquitto_broker.h"
#include "mqtt_bridge.h"
#include "mqtt_client.h"
#include "mqtt_settings.h"
#include "mqtt_watcher.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using zerlin::MqttBridge;
using zerlin::MqttClient;
using zerlin::MqttSettings;
using zerlin::RouteState;
using Call = FakeServiceOperations::Call;

namespace {

// Milliseconds to wait for anything that goes through the broker: the observer's waits, the
// bridge's connection and reconnection after a broker restart.
constexpr int kLongWait = 10000;
// The bridge's base topic; the discovery node id derived from it is zerlin_test-1.
const QString kBase = QStringLiteral("zerlin/test-1");

// A watcher on the base topic, with the wait of this test.
class Observer : public MqttWatcher
{
public:
    // Each watcher needs its own client id; a second watcher in a case passes another one, since
    // the broker takes the session from a client when another connects with the same id.
    explicit Observer(const MosquittoBroker &broker, const QString &id = "observer")
        : MqttWatcher(broker, kBase, std::chrono::milliseconds(kLongWait), id)
    {}
};

} // namespace

// init() gives each case a freshly started broker, fake service and connected bridge, and
// cleanup() tears them down. The service starts with route 1 energised, route 2 released and a
// scheduled switch under next[1].
class TestMqttBridgeE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectPublishesEverythingRetained();
    void discoveryPayloadsDescribeEveryRoute();
    void changesArePublishedOnceEach();
    void switchEventsAreNotRetained();
    void commandsReachTheService_data();
    void commandsReachTheService();
    void holdCommandsReachTheService_data();
    void holdCommandsReachTheService();
    void pausesAndSkipsArePublishedRetainedOnceEach();
    void refusedCommandIsLogged();
    void pendingIsPublishedRetainedWithItsAttributes();
    void everyCommandForARouteGetsAResult_data();
    void everyCommandForARouteGetsAResult();
    void retainedCommandIsIgnoredAndLogged();
    void garbageIsIgnoredWithOneLogLineForTheFlood();
    void floodOfCommandsSwitchesARouteAtMostOncePerInterval();
    void birthMessageBringsDiscoveryAgain();
    void droppedConnectionLeavesTheWillAndComesBack();
    void cleanStopSaysOffline();
    void brokerRestartReconnectsAndRepublishes();
    void routesThatDisappearAreRemovedFromDiscovery();

private:
    bool startBridge();
    // The command topic of a route, e.g. zerlin/test-1/route/7/set.
    QString setTopic(int route) const
    {
        return QStringLiteral("%1/route/%2/set").arg(kBase).arg(route);
    }

    // The three are set up broker, service, bridge and torn down in the reverse order.
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<FakeServiceOperations> m_service;
    std::unique_ptr<MqttBridge> m_bridge;
};

void TestMqttBridgeE2e::init()
{
    // Cases that need the broker are skipped, not failed, when mosquitto is absent.
    if (!MosquittoBroker::isInstalled())
        QSKIP("mosquitto is not installed (scripts/install-deps)");
    m_broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->output()));
    m_service = std::make_unique<FakeServiceOperations>();
    // Only routes 1 and 2 are reported, so connecting publishes state for those two alone; next[1]
    // holds one switch at 08:30 UTC whose JSON later cases expect on "next" and on a route's
    // "skipped" topic.
    m_service->reported[1] = RouteState::Energised;
    m_service->reported[2] = RouteState::Released;
    m_service->next[1] = zerlin::ScheduleModel::Switch{
        QDateTime(QDate(2026, 12, 17), QTime(8, 30), QTimeZone::utc()), 1, true,
        QStringLiteral("0101")};
    QVERIFY(startBridge());
}

void TestMqttBridgeE2e::cleanup()
{
    // The bridge goes first because it was given a pointer to the service; the broker goes last.
    m_bridge.reset();
    m_service.reset();
    m_broker.reset();
}

bool TestMqttBridgeE2e::startBridge()
{
    zerlin::MqttSection section;
    // Only host, port and base topic are set in the section.
    section.values = {{"host", m_broker->host()},
                      {"port", QString::number(m_broker->port())},
                      {"base_topic", kBase}};
    // A section that does not parse gives no settings, and startBridge then returns false, which
    // fails init's QVERIFY.
    const auto parsed = zerlin::parseMqttSettings(section, "test", 1);
    if (!parsed.settings)
        return false;
    m_bridge = std::make_unique<MqttBridge>(*parsed.settings, m_service.get());
    // A zero discovery delay sends the discovery configs as soon as the bridge connects, so no
    // case waits on a timer.
    m_bridge->setDiscoveryDelay([] { return 0ms; });
    // The spy is made before start, so a connection made before wait() starts is still counted.
    QSignalSpy connected(m_bridge->client(), &MqttClient::connected);
    m_bridge->start();
    // False when the bridge has not connected within kLongWait.
    return connected.wait(kLongWait);
}

void TestMqttBridgeE2e::connectPublishesEverythingRetained()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QTRY_VERIFY(observer.hasRetained(kBase + "/status", "online"));
    QTRY_VERIFY(observer.hasRetained(kBase + "/board", "online"));
    QTRY_VERIFY(observer.hasRetained(kBase + "/route/1/state", "ON"));
    QTRY_VERIFY(observer.hasRetained(kBase + "/route/2/state", "OFF"));
    // The next switches go out last of all.
    QTRY_VERIFY(observer.last(kBase + "/next"));
    const auto next = observer.last(kBase + "/next");
    QVERIFY(next->retained);
    // A route the board has not reported has no state yet.
    QCOMPARE(observer.count(kBase + "/route/3/state"), 0);
    const QJsonObject routes = QJsonDocument::fromJson(next->payload).object();
    // "next" holds a key for each of the 16 routes, null where nothing is scheduled; route 1's
    // switch at 08:30 UTC is written with offset +00:00, state on and its entry.
    QCOMPARE(routes.size(), 16);
    QCOMPARE(
        routes["1"].toObject(),
        (QJsonObject{{"time", "2026-12-17T08:30:00+00:00"}, {"state", "on"}, {"entry", "0101"}}));
    QVERIFY(routes["2"].isNull());
    // The last route's switch config and the board link config together show that discovery went
    // out.
    QTRY_VERIFY(observer.last("homeassistant/switch/zerlin_test-1/route16/config"));
    QTRY_VERIFY(observer.last("homeassistant/binary_sensor/zerlin_test-1/board/config"));
}

void TestMqttBridgeE2e::discoveryPayloadsDescribeEveryRoute()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    // Once the board config is there, the switch configs before it are taken to have arrived too.
    QTRY_VERIFY(observer.last("homeassistant/binary_sensor/zerlin_test-1/board/config"));
    for (int route = 1; route <= 16; ++route) {
        const QString topic =
            QStringLiteral("homeassistant/switch/zerlin_test-1/route%1/config").arg(route);
        const auto message = observer.last(topic);
        QVERIFY2(message && message->retained, qPrintable(topic));
        const QJsonObject config = QJsonDocument::fromJson(message->payload).object();
        const QString base = QStringLiteral("%1/route/%2/").arg(kBase).arg(route);
        // Routes 1 and 3 take names from the fake service; every other route falls back to "Route"
        // and its number.
        const QString name = route == 1   ? QStringLiteral("Valve")
                             : route == 3 ? QStringLiteral("Pump")
                                          : QStringLiteral("Route %1").arg(route);
        QCOMPARE(config["name"].toString(), name);
        QCOMPARE(config["unique_id"].toString(),
                 QStringLiteral("zerlin_test-1_route%1").arg(route));
        QCOMPARE(config["command_topic"].toString(), base + "set");
        QCOMPARE(config["state_topic"].toString(), base + "state");
        QCOMPARE(config["json_attributes_topic"].toString(), base + "attributes");
        QCOMPARE(config["availability_mode"].toString(), "all");
        const QJsonArray availability = config["availability"].toArray();
        QCOMPARE(availability.size(), 2);
        QCOMPARE(availability[0].toObject()["topic"].toString(), kBase + "/status");
        QCOMPARE(availability[1].toObject()["topic"].toString(), kBase + "/board");
        const QJsonObject device = config["device"].toObject();
        QCOMPARE(device["identifiers"].toArray(), QJsonArray{"zerlin_test-1"});
        QCOMPARE(device["name"].toString(), "zerlin test-1");
        QCOMPARE(device["model"].toString(), "16-route relay board");
        // RELAY_VERSION is the build's version, passed to the bridge through the compile
        // definitions.
        QCOMPARE(device["sw_version"].toString(), QStringLiteral(RELAY_VERSION));
        QCOMPARE(config["origin"].toObject()["name"].toString(), "zerlind");
    }
    // The board is a connectivity sensor whose state is the board topic, and the command results
    // are an event entity on the result topic.
    const QJsonObject board =
        observer.json("homeassistant/binary_sensor/zerlin_test-1/board/config");
    QCOMPARE(board["device_class"].toString(), "connectivity");
    QCOMPARE(board["state_topic"].toString(), kBase + "/board");
    const QJsonObject commands = observer.json("homeassistant/event/zerlin_test-1/commands/config");
    QCOMPARE(commands["state_topic"].toString(), kBase + "/result");
    QCOMPARE(commands["event_types"].toArray(), (QJsonArray{"accepted", "pending", "refused"}));
}

void TestMqttBridgeE2e::changesArePublishedOnceEach()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QTRY_VERIFY(observer.last(kBase + "/next")); // the last on connect
    // Duplicates and unchanged values must not publish again: route 3 twice gives one message,
    // route 1 was already ON at connect and gives none.
    emit m_service->reportedChanged(3, RouteState::Energised);
    emit m_service->reportedChanged(3, RouteState::Energised);
    emit m_service->reportedChanged(1, RouteState::Energised); // unchanged since connect
    emit m_service->reportedChanged(6, RouteState::Unknown);   // the board fell silent
    // Board offline twice gives one message.
    emit m_service->boardAnsweringChanged(false);
    emit m_service->boardAnsweringChanged(false);
    // An empty RouteSwitches turns every one of the 16 keys to null.
    emit m_service->nextChanged(zerlin::ScheduleModel::RouteSwitches{});
    emit m_service->reportedChanged(4, RouteState::Released);

    // The bridge's messages arrive in the order it sent them.
    QTRY_VERIFY(observer.last(kBase + "/route/4/state"));
    // Route 4 was sent last, so once it has arrived the checks on earlier changes see their final
    // counts.
    QVERIFY(observer.hasRetained(kBase + "/route/3/state", "ON"));
    QCOMPARE(observer.count(kBase + "/route/3/state"), 1);
    QCOMPARE(observer.count(kBase + "/route/1/state"), 1); // the one on connect
    QVERIFY(observer.hasRetained(kBase + "/board", "offline"));
    QCOMPARE(observer.count(kBase + "/board", "offline"), 1);
    // A route going to Unknown publishes no state, so route 6 has none.
    QCOMPARE(observer.count(kBase + "/route/6/state"), 0);
    QVERIFY(observer.last(kBase + "/next")->retained);
    const QJsonObject next = observer.json(kBase + "/next");
    QCOMPARE(next.size(), 16);
    for (const QJsonValue &route : next)
        QVERIFY(route.isNull());
}

void TestMqttBridgeE2e::switchEventsAreNotRetained()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    // A fixed offset of 3600 s, so the event time must come out as +01:00, in the offset the
    // record carries.
    const zerlin::SwitchRecord record{QDateTime(QDate(2026, 12, 17), QTime(8, 30), QTimeZone(3600)),
                                      3,
                                      "Pump",
                                      true,
                                      zerlin::SwitchCause::Manual,
                                      "mqtt"};
    emit m_service->switched(record);
    QTRY_VERIFY(observer.last(kBase + "/event"));
    // Events are not retained: the later observer, subscribing after it went out, gets none.
    QVERIFY(!observer.last(kBase + "/event")->retained);
    const QJsonObject event{{"time", "2026-12-17T08:30:00+01:00"},
                            {"route", 3},
                            {"name", "Pump"},
                            {"state", "on"},
                            {"reason", "manual"},
                            {"detail", "mqtt"}};
    QCOMPARE(observer.json(kBase + "/event"), event);

    Observer late(*m_broker, "late");
    QVERIFY(late.watch());
    QCOMPARE(late.count(kBase + "/event"), 0);
}

void TestMqttBridgeE2e::commandsReachTheService_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("seconds");
    // Words map to service calls and a plain number is a pulse of that many seconds; every call
    // carries the route list and the source "mqtt".
    QTest::newRow("on") << QByteArray("ON") << "on" << 0;
    QTest::newRow("off") << QByteArray("OFF") << "off" << 0;
    QTest::newRow("toggle") << QByteArray("TOGGLE") << "toggle" << 0;
    QTest::newRow("pulse") << QByteArray("30") << "pulse" << 30;
}

void TestMqttBridgeE2e::commandsReachTheService()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, what);
    QFETCH(int, seconds);
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    observer.publish(setTopic(7), payload);
    QTRY_COMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls[0], (Call{what, {7}, seconds, "mqtt"}));
}

void TestMqttBridgeE2e::holdCommandsReachTheService_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QDateTime>("until");
    // pause/set takes a time with its offset, "off" on either hold topic is a resume, and PRESS is
    // the payload Home Assistant's button sends on skip.
    QTest::newRow("pause until a time")
        << "pause/set" << QByteArray("2027-01-05T08:00:00+01:00") << "pause"
        << QDateTime(QDate(2027, 1, 5), QTime(8, 0), QTimeZone(3600));
    QTest::newRow("pause off") << "pause/set" << QByteArray("off") << "resume" << QDateTime();
    QTest::newRow("skip, as Home Assistant's button")
        << "skip/set" << QByteArray("PRESS") << "skip" << QDateTime();
    QTest::newRow("skip off") << "skip/set" << QByteArray("OFF") << "resume" << QDateTime();
}

void TestMqttBridgeE2e::holdCommandsReachTheService()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, what);
    QFETCH(QDateTime, until);
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    observer.publish(QStringLiteral("%1/route/5/%2").arg(kBase, topic), payload);
    QTRY_COMPARE(m_service->calls.size(), 1);
    // until is an invalid QDateTime for every call but a pause.
    QCOMPARE(m_service->calls[0], (Call{what, {5}, 0, "mqtt", until}));
}

void TestMqttBridgeE2e::pausesAndSkipsArePublishedRetainedOnceEach()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QTRY_VERIFY(observer.last(kBase + "/next"));
    // At connect route 3 has no hold and both of its hold topics are retained as "off".
    QVERIFY(observer.hasRetained(kBase + "/route/3/pause", "off"));
    QVERIFY(observer.hasRetained(kBase + "/route/3/skipped", "off"));
    QTRY_VERIFY(observer.last("homeassistant/sensor/zerlin_test-1/route3_paused_until/config"));
    QVERIFY(observer.last("homeassistant/button/zerlin_test-1/route3_skip/config")->retained);

    m_service->pausedUntil[3] = QDateTime(QDate(2027, 1, 5), QTime(8, 0), QTimeZone(3600));
    emit m_service->holdChanged(3);
    emit m_service->holdChanged(3);
    // The pause is cleared right after the two emits, yet the time must still be published once,
    // so the bridge reads the hold at the moment holdChanged is emitted.
    m_service->pausedUntil[3].reset();
    // Route 4 skips route 1's next switch; its skipped topic must carry that switch's JSON.
    m_service->skipped[4] = m_service->next[1];
    emit m_service->holdChanged(4);
    QTRY_VERIFY(observer.last(kBase + "/route/4/skipped") &&
                observer.last(kBase + "/route/4/skipped")->payload != "off");
    QVERIFY(observer.hasRetained(kBase + "/route/3/pause", "2027-01-05T08:00:00+01:00"));
    QCOMPARE(observer.count(kBase + "/route/3/pause", "2027-01-05T08:00:00+01:00"), 1);
    QCOMPARE(observer.count(kBase + "/route/3/skipped"), 1); // the one on connect
    QCOMPARE(
        observer.json(kBase + "/route/4/skipped"),
        (QJsonObject{{"time", "2026-12-17T08:30:00+00:00"}, {"state", "on"}, {"entry", "0101"}}));
    QVERIFY(observer.last(kBase + "/route/4/skipped")->retained);
}

void TestMqttBridgeE2e::refusedCommandIsLogged()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    // With a refusal set the fake service turns the command down; the bridge's warning must match
    // this text exactly.
    m_service->refusal = QStringLiteral("the board has not reported its states yet");
    QTest::ignoreMessage(QtWarningMsg, "MQTT command for route 7 ignored: the board has not "
                                       "reported its states yet");
    observer.publish(setTopic(7), "ON");
    QTRY_COMPARE(m_service->calls.size(), 1);
    // The call is still recorded, but route 7's wanted state stays Unknown.
    QCOMPARE(m_service->wanted[7], RouteState::Unknown);
}

void TestMqttBridgeE2e::pendingIsPublishedRetainedWithItsAttributes()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QTRY_VERIFY(observer.last(kBase + "/next")); // the last on connect
    // At connect every route is published not pending, both on its own topic and in its attributes
    // JSON.
    for (int route = 1; route <= 16; ++route) {
        QVERIFY(
            observer.hasRetained(kBase + QStringLiteral("/route/%1/pending").arg(route), "false"));
        QCOMPARE(observer.json(kBase + QStringLiteral("/route/%1/attributes").arg(route)),
                 (QJsonObject{{"pending", false}}));
    }
    // Cleared so the counts below see only the changes that follow.
    observer.messages.clear();

    // Two equal changes for route 4 give one message; route 3 was already false at connect and
    // gives none.
    emit m_service->pendingChanged(4, true);
    emit m_service->pendingChanged(4, true);
    emit m_service->pendingChanged(3, false); // unchanged since connect
    QTRY_VERIFY(observer.last(kBase + "/route/4/attributes"));
    QVERIFY(observer.hasRetained(kBase + "/route/4/pending", "true"));
    QCOMPARE(observer.count(kBase + "/route/4/pending"), 1);
    QVERIFY(observer.last(kBase + "/route/4/attributes")->retained);
    QCOMPARE(observer.json(kBase + "/route/4/attributes"), (QJsonObject{{"pending", true}}));
    QVERIFY(observer.roundTrip());
    QCOMPARE(observer.count(kBase + "/route/3/pending"), 0);

    // One that subscribes later learns it from the broker.
    Observer late(*m_broker, "late");
    QVERIFY(late.watch());
    // A client that subscribes after the change still gets the pending state, from the broker's
    // retained copy.
    QVERIFY(late.hasRetained(kBase + "/route/4/pending", "true"));

    // Off the board no more: on the wire, or switched off meanwhile.
    emit m_service->pendingChanged(4, false);
    QTRY_VERIFY(observer.hasRetained(kBase + "/route/4/pending", "false"));
    QTRY_COMPARE(observer.json(kBase + "/route/4/attributes"), (QJsonObject{{"pending", false}}));
}

void TestMqttBridgeE2e::everyCommandForARouteGetsAResult_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<bool>("interlocked");
    QTest::addColumn<QString>("refusal"); // the service's, if any
    QTest::addColumn<QString>("warning"); // the log line it gives, if any
    QTest::addColumn<QString>("eventType");
    QTest::addColumn<QString>("reason"); // a part of it; empty: none

    // Case and surrounding spaces do not matter: "on" and " 30 " are accepted, and the result
    // echoes the trimmed payload.
    QTest::newRow("switched") << QByteArray("on") << false << false << ""
                              << ""
                              << "accepted"
                              << "";
    QTest::newRow("pulse") << QByteArray(" 30 ") << false << false << ""
                           << ""
                           << "accepted"
                           << "";
    // With route 7 in an interlock, ON and a pulse are held as pending, each with its own reason;
    // OFF is accepted anyway.
    QTest::newRow("held by its interlock")
        << QByteArray("ON") << false << true << ""
        << ""
        << "pending"
        << "on once the other routes of its interlock group are reported released";
    QTest::newRow("pulse held by its interlock") << QByteArray("5") << false << true << ""
                                                 << ""
                                                 << "pending"
                                                 << "dead time";
    QTest::newRow("off of an interlocked route") << QByteArray("OFF") << false << true << ""
                                                 << ""
                                                 << "accepted"
                                                 << "";
    QTest::newRow("refused by the service")
        << QByteArray("ON") << false << false << "the board has not reported its states yet"
        << "MQTT command for route 7 ignored"
        << "refused"
        << "the board has not reported its states yet";
    // A word that is no command is refused by the bridge itself and logged.
    QTest::newRow("not a command") << QByteArray("OPEN") << false << false << ""
                                   << "is not ON, OFF"
                                   << "refused"
                                   << "\"OPEN\" for route 7 is not ON, OFF, TOGGLE";
    // A retained command is refused whatever its payload.
    QTest::newRow("retained") << QByteArray("ON") << true << false << ""
                              << "retained command"
                              << "refused"
                              << "retained command \"ON\" for route 7 ignored";
}

// The caller learns what became of its command on <base>/result, as an
// event Home Assistant reads, whether the service took it, held it back or
// refused it.
void TestMqttBridgeE2e::everyCommandForARouteGetsAResult()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(bool, interlocked);
    QFETCH(QString, refusal);
    QFETCH(QString, warning);
    QFETCH(QString, eventType);
    QFETCH(QString, reason);

    // Route 7 is put in the fake service's interlocked set, so it holds switching on.
    if (interlocked)
        m_service->interlocked = {7};
    if (!refusal.isEmpty())
        m_service->refusal = refusal;
    // The warning is escaped, so its text matches literally anywhere in the logged line.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    observer.publish(setTopic(7), payload, retained);
    QTRY_VERIFY(observer.last(kBase + "/result"));
    QVERIFY(!observer.last(kBase + "/result")->retained);
    const QJsonObject result = observer.json(kBase + "/result");
    QCOMPARE(result["event_type"].toString(), eventType);
    QCOMPARE(result["route"].toInt(), 7);
    // The result echoes the payload trimmed: " 30 " becomes "30".
    QCOMPARE(result["command"].toString(), QString::fromLatin1(payload.trimmed()));
    if (reason.isEmpty())
        QVERIFY(!result.contains("reason"));
    else
        QVERIFY2(result["reason"].toString().contains(reason),
                 qPrintable(result["reason"].toString()));
    // The service marks route 7 pending only when the command was held.
    QCOMPARE(m_service->pending[7], eventType == "pending");
    QVERIFY(observer.roundTrip());
    // Exactly one result per command, even when the command is refused.
    QCOMPARE(observer.count(kBase + "/result"), 1);
}

void TestMqttBridgeE2e::retainedCommandIsIgnoredAndLogged()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^retained command \"ON\" for route 4"));
    observer.publish(setTopic(4), "ON", true);
    // The live OFF comes after the retained ON, so once it has been called the retained command
    // has been handled and turned down.
    observer.publish(setTopic(5), "OFF"); // a live one behind it, as a marker
    QTRY_COMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls[0], (Call{"off", {5}, 0, "mqtt"}));

    // The broker keeps it; a reconnecting bridge gets it again and again
    // ignores it.
    m_bridge.reset();
    m_service->calls.clear();
    observer.messages.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^retained command \"ON\" for route 4"));
    QVERIFY(startBridge());
    // The bridge subscribes before it publishes "next"; a command sent
    // before its subscription holds would be lost.
    QTRY_VERIFY_WITH_TIMEOUT(observer.last(kBase + "/next"), kLongWait);
    observer.publish(setTopic(6), "OFF");
    QTRY_COMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls[0], (Call{"off", {6}, 0, "mqtt"}));
}

void TestMqttBridgeE2e::garbageIsIgnoredWithOneLogLineForTheFlood()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    // An empty payload, unknown words, 0, a negative number, 86401 (a day and a second), raw
    // bytes, a 100000-byte payload, route 17 and a route that is no number must all be ignored.
    const QList<std::pair<QString, QByteArray>> garbage = {
        {setTopic(2), ""},
        {setTopic(2), "OPEN"},
        {setTopic(2), "0"},
        {setTopic(2), "-3"},
        {setTopic(2), "86401"},
        {setTopic(2), QByteArray("\x00\xff\n", 3)},
        {setTopic(2), QByteArray(100000, 'x')},
        {kBase + "/route/17/set", "ON"},
        {kBase + "/route/abc/set", "ON"},
    };
    // The first is said; the rest are counted for the summary at the end
    // of the interval.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not ON, OFF"));
    // Only the first of these warnings may appear; any further one fails, and so does the summary,
    // since its interval does not end within the case.
    QTest::failOnWarning(QRegularExpression("is not ON, OFF|names no route|more like it"));
    for (const auto &[topic, payload] : garbage)
        observer.publish(topic, payload);
    // The TOGGLE on route 8 marks the end: as the only call it shows all the garbage was dropped,
    // and the client stays connected after the 100 kB payload.
    observer.publish(setTopic(8), "TOGGLE");
    QTRY_COMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls[0], (Call{"toggle", {8}, 0, "mqtt"}));
    QVERIFY(m_bridge->client()->isConnected());
}

void TestMqttBridgeE2e::floodOfCommandsSwitchesARouteAtMostOncePerInterval()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("route 4 TOGGLE from MQTT dropped"));
    // The 200 toggles arrive within a short time, so the per-route rate limit lets only a few
    // through and logs the drops.
    for (int i = 0; i < 200; ++i)
        observer.publish(setTopic(4), "TOGGLE");
    // The ON on route 9 marks the end of the flood; once it has been called the toggles before it
    // have been handled.
    observer.publish(setTopic(9), "ON");
    QTRY_VERIFY(m_service->calls.contains(Call{"on", {9}, 0, "mqtt"}));
    const auto toggles = std::count(m_service->calls.cbegin(), m_service->calls.cend(),
                                    Call{"toggle", {4}, 0, "mqtt"});
    QVERIFY(toggles >= 1);
    QVERIFY2(toggles < 20, qPrintable(QString::number(toggles)));
    // Each switch is answered; the dropped ones get a refusal now and then,
    // not one each: a flood is not echoed back to the broker.
    QTRY_COMPARE(observer.json(kBase + "/result")["route"].toInt(), 9);
    int accepted = 0;
    int refused = 0;
    // Each result for route 4 must be either accepted or a refusal that starts with the rate-limit
    // reason.
    for (const QJsonObject &result : observer.jsonMessages(kBase + "/result")) {
        if (result["route"].toInt() != 4)
            continue;
        if (result["event_type"] == "accepted")
            ++accepted;
        else if (result["event_type"] == "refused" &&
                 result["reason"].toString().startsWith("dropped: at most one switch"))
            ++refused;
        else
            QFAIL(qPrintable(QJsonDocument(result).toJson()));
    }
    // Every toggle that reached the service was answered as accepted.
    QCOMPARE(accepted, toggles);
    QVERIFY(refused >= 1);
    // Refusals number at least one and at most one more than the passes, about one per interval,
    // not one per dropped command.
    QVERIFY2(refused <= toggles + 1, qPrintable(QString::number(refused)));
}

void TestMqttBridgeE2e::birthMessageBringsDiscoveryAgain()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    const QString topic = "homeassistant/switch/zerlin_test-1/route5/config";
    // Waiting for exactly one board config shows the first round of discovery is complete.
    QTRY_COMPARE(observer.count("homeassistant/binary_sensor/zerlin_test-1/board/config"), 1);
    QCOMPARE(observer.count(topic), 1);
    // "online" on homeassistant/status is Home Assistant's birth message; the bridge answers it
    // with the whole discovery again, so each count goes to 2.
    observer.publish("homeassistant/status", "online");
    QTRY_COMPARE(observer.count(topic), 2);
    QTRY_COMPARE(observer.count("homeassistant/binary_sensor/zerlin_test-1/board/config"), 2);
}

void TestMqttBridgeE2e::droppedConnectionLeavesTheWillAndComesBack()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QSignalSpy lost(m_bridge->client(), &MqttClient::disconnected);
    QSignalSpy connected(m_bridge->client(), &MqttClient::connected);
    // The broker publishes the bridge's will, a retained offline status.
    m_bridge->client()->dropConnection();
    QTRY_VERIFY(observer.hasRetained(kBase + "/status", "offline"));
    QTRY_COMPARE(lost.size(), 1);
    // The first reconnect waits one second; reconnectNow skips that wait.
    QCOMPARE(m_bridge->client()->pendingReconnectDelay(), 1s);
    m_bridge->client()->reconnectNow();
    QTRY_COMPARE(connected.size(), 1);
    QTRY_VERIFY(observer.hasRetained(kBase + "/status", "online"));
    // Reconnecting makes no call to the service.
    QVERIFY(m_service->calls.isEmpty());
}

void TestMqttBridgeE2e::cleanStopSaysOffline()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    // A clean stop publishes offline itself, once, and leaves the client in the Stopped state.
    m_bridge->stop();
    QTRY_VERIFY(observer.hasRetained(kBase + "/status", "offline"));
    QCOMPARE(m_bridge->client()->state(), MqttClient::State::Stopped);
    QCOMPARE(observer.count(kBase + "/status", "offline"), 1);
}

// The broker keeps nothing across a restart here; the bridge reconnects on
// its own timer and publishes every retained topic again, including a state
// that changed while the broker was away. Nothing is switched.
void TestMqttBridgeE2e::brokerRestartReconnectsAndRepublishes()
{
    QSignalSpy lost(m_bridge->client(), &MqttClient::disconnected);
    QSignalSpy connected(m_bridge->client(), &MqttClient::connected);
    // The broker keeps nothing across the restart, so everything the observer sees afterwards was
    // published again by the bridge.
    m_broker->stop();
    QTRY_COMPARE(lost.size(), 1);
    // Route 5 changes while the broker is down; after reconnecting its new state must be
    // published.
    m_service->reported[5] = RouteState::Energised;
    emit m_service->reportedChanged(5, RouteState::Energised);
    QVERIFY2(m_broker->start(), qPrintable(m_broker->output()));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kLongWait);

    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QTRY_VERIFY(observer.hasRetained(kBase + "/status", "online"));
    QTRY_VERIFY(observer.hasRetained(kBase + "/board", "online"));
    QTRY_VERIFY(observer.hasRetained(kBase + "/route/1/state", "ON"));
    QTRY_VERIFY(observer.hasRetained(kBase + "/route/5/state", "ON"));
    QTRY_VERIFY(observer.last("homeassistant/switch/zerlin_test-1/route1/config"));
    QVERIFY(m_service->calls.isEmpty());

    // Commands work on the new connection.
    observer.publish(setTopic(1), "OFF");
    QTRY_COMPARE(m_service->calls.size(), 1);
}

void TestMqttBridgeE2e::routesThatDisappearAreRemovedFromDiscovery()
{
    Observer observer(*m_broker);
    QVERIFY(observer.watch());
    QTRY_VERIFY(observer.last("homeassistant/binary_sensor/zerlin_test-1/board/config"));
    // With 14 routes, routesChanged sends empty configs for routes 15 and 16 and none for route
    // 14.
    m_service->routeCount = 14;
    m_bridge->routesChanged();
    const QString gone = "homeassistant/switch/zerlin_test-1/route16/config";
    // Passing an empty QByteArray counts only the empty payloads on the topic.
    QTRY_COMPARE(observer.count(gone, QByteArray()), 1);
    QCOMPARE(observer.count("homeassistant/switch/zerlin_test-1/route15/config", QByteArray()), 1);
    QCOMPARE(observer.count("homeassistant/switch/zerlin_test-1/route14/config", QByteArray()), 0);

    // A later subscriber still gets route 14 but not route 16, because the empty retained payload
    // cleared it at the broker.
    Observer late(*m_broker, "late");
    QVERIFY(late.watch());
    QTRY_VERIFY(late.last("homeassistant/binary_sensor/zerlin_test-1/board/config"));
    QVERIFY(late.last("homeassistant/switch/zerlin_test-1/route14/config"));
    QCOMPARE(late.count(gone), 0);
}

QTEST_GUILESS_MAIN(TestMqttBridgeE2e)
#include "tst_mqtt_bridge_e2e.moc"
