/*
 * Checks the Home Assistant discovery messages HaDiscovery builds from a discovery prefix, a base
 * topic, a device name and a version. Each config is turned into compact JSON, parsed back and
 * compared whole with an expected object, so any field that is added, missing or changed fails the
 * case. The node id is the base topic with its slash turned to an underscore, and every state and
 * command topic hangs under the base topic. Other cases check topic shapes against the
 * prefix/component/node/object/config pattern and the order and count of what messages() and
 * holdMessages() return. They also check that routes past the current names get empty payloads.
 */
#include "ha_discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using zerlin::HaDiscovery;

namespace {

// Text that is not JSON, or JSON that is not an object, gives an empty object, so a bad payload
// fails the comparison instead of the test stopping; an empty payload also parses to empty.
QJsonObject parse(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

// One entry of an availability list: the watched topic with online and offline as its payloads, as
// every expected config uses them.
QJsonObject availability(const QString &topic)
{
    return QJsonObject{
        {"topic", topic}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
}

} // namespace

class TestHaDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void switchConfigHasEveryField_data();
    void switchConfigHasEveryField();
    void boardLinkIsAConnectivitySensorAvailableWithTheService();
    void commandResultsAreAnEventEntityAvailableWithTheService();
    void topicsFollowTheDiscoveryPattern();
    void messagesCoverEveryRouteTheBoardAndTheCommands();
    void routesThatDisappearGetAnEmptyConfig();
    void eachRouteHasSkipResumeAndPausedUntilEntities();
};

// An empty route name falls back to "Route" and the number: route 16 unnamed becomes "Route 16".
void TestHaDiscovery::switchConfigHasEveryField_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("routeName");
    QTest::addColumn<QString>("name");
    QTest::newRow("named") << 3 << "Garden pump"
                           << "Garden pump";
    QTest::newRow("unnamed") << 16 << ""
                             << "Route 16";
}

void TestHaDiscovery::switchConfigHasEveryField()
{
    QFETCH(int, route);
    QFETCH(QString, routeName);
    QFETCH(QString, name);

    // Arguments are discovery prefix, base topic, device name and version; the version appears in
    // both device and origin.
    const HaDiscovery discovery("homeassistant", "zerlin/gw-1", "zerlin gw-1", "1.2.3");
    // The config goes through compact JSON and back, so it is compared as it would go on the wire.
    const QByteArray payload =
        QJsonDocument(discovery.switchConfig(route, routeName)).toJson(QJsonDocument::Compact);
    const QJsonObject config = parse(payload);
    const QString base = QStringLiteral("zerlin/gw-1/route/%1/").arg(route);

    // unique_id is the node id, "_route" and the number. Availability lists the service status and
    // board topics in mode all, so the switch is unavailable when either one is offline.
    const QJsonObject expected{
        {"name", name},
        {"unique_id", QStringLiteral("zerlin_gw-1_route%1").arg(route)},
        {"command_topic", base + "set"},
        {"state_topic", base + "state"},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"json_attributes_topic", base + "attributes"},
        {"availability",
         QJsonArray{availability("zerlin/gw-1/status"), availability("zerlin/gw-1/board")}},
        {"availability_mode", "all"},
        {"device", QJsonObject{{"identifiers", QJsonArray{"zerlin_gw-1"}},
                               {"name", "zerlin gw-1"},
                               {"model", "16-route relay board"},
                               {"sw_version", "1.2.3"}}},
        {"origin", QJsonObject{{"name", "zerlind"}, {"sw_version", "1.2.3"}}},
    };
    QCOMPARE(config, expected);
}

void TestHaDiscovery::boardLinkIsAConnectivitySensorAvailableWithTheService()
{
    const HaDiscovery discovery("ha", "site/relays", "zerlin gw-2", "1.0.0");
    const QJsonObject config =
        parse(QJsonDocument(discovery.boardLinkConfig()).toJson(QJsonDocument::Compact));
    // With base topic site/relays the node id becomes site_relays, and the board sensor's state is
    // the board topic itself, read as online or offline.
    const QJsonObject expected{
        {"name", "Board link"},
        {"unique_id", "site_relays_board"},
        {"state_topic", "site/relays/board"},
        {"payload_on", "online"},
        {"payload_off", "offline"},
        {"device_class", "connectivity"},
        // Not the board topic: a silent board shows as disconnected, not
        // as unavailable.
        {"availability", QJsonArray{availability("site/relays/status")}},
        {"device", QJsonObject{{"identifiers", QJsonArray{"site_relays"}},
                               {"name", "zerlin gw-2"},
                               {"model", "16-route relay board"},
                               {"sw_version", "1.0.0"}}},
        {"origin", QJsonObject{{"name", "zerlind"}, {"sw_version", "1.0.0"}}},
    };
    QCOMPARE(config, expected);
}

void TestHaDiscovery::commandResultsAreAnEventEntityAvailableWithTheService()
{
    const HaDiscovery discovery("ha", "site/relays", "zerlin gw-2", "1.0.0");
    const QJsonObject config =
        parse(QJsonDocument(discovery.commandResultConfig()).toJson(QJsonDocument::Compact));
    // The event types are the three outcomes a command can have.
    const QJsonObject expected{
        {"name", "MQTT commands"},
        {"unique_id", "site_relays_commands"},
        {"state_topic", "site/relays/result"},
        {"event_types", QJsonArray{"accepted", "pending", "refused"}},
        // A refusal while the board is silent is still news.
        {"availability", QJsonArray{availability("site/relays/status")}},
        {"device", QJsonObject{{"identifiers", QJsonArray{"site_relays"}},
                               {"name", "zerlin gw-2"},
                               {"model", "16-route relay board"},
                               {"sw_version", "1.0.0"}}},
        {"origin", QJsonObject{{"name", "zerlind"}, {"sw_version", "1.0.0"}}},
    };
    QCOMPARE(config, expected);
    // Under prefix "ha" an event entity's topic uses the event component and the object id
    // commands.
    QCOMPARE(discovery.commandResultTopic(), "ha/event/site_relays/commands/config");
}

void TestHaDiscovery::topicsFollowTheDiscoveryPattern()
{
    const HaDiscovery discovery("homeassistant", "zerlin/gw-1", "zerlin gw-1", "1.0.0");
    QCOMPARE(discovery.nodeId(), "zerlin_gw-1");
    QCOMPARE(discovery.switchTopic(7), "homeassistant/switch/zerlin_gw-1/route7/config");
    QCOMPARE(discovery.boardLinkTopic(), "homeassistant/binary_sensor/zerlin_gw-1/board/config");
    // <prefix>/<component>/<node_id>/<object_id>/config with ids of [a-zA-Z0-9_-].
    const QRegularExpression pattern(
        "^homeassistant/(switch|binary_sensor|event)/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/config$");
    // The call passes two empty names and a count of 0; every topic it returns, whatever their
    // number, must match the pattern.
    for (const auto &message : discovery.messages({"", ""}, 0))
        QVERIFY2(pattern.match(message.topic).hasMatch(), qPrintable(message.topic));
}

void TestHaDiscovery::messagesCoverEveryRouteTheBoardAndTheCommands()
{
    const HaDiscovery discovery("homeassistant", "zerlin/gw-1", "zerlin gw-1", "1.0.0");
    // Sixteen names with only the first set, so route 1 is "Valve" and the others fall back to
    // their numbers.
    QStringList names(16);
    names[0] = "Valve";
    const auto messages = discovery.messages(names, 16);
    // Switches for routes 1 to 16 come first, then the board link, then the command results: 18
    // messages in that order.
    QCOMPARE(messages.size(), 18);
    QSet<QString> uniqueIds;
    for (int route = 1; route <= 16; ++route) {
        QCOMPARE(messages[route - 1].topic, discovery.switchTopic(route));
        const QJsonObject config = parse(messages[route - 1].payload);
        QCOMPARE(config.value("command_topic").toString(),
                 QStringLiteral("zerlin/gw-1/route/%1/set").arg(route));
        uniqueIds.insert(config.value("unique_id").toString());
    }
    QCOMPARE(parse(messages[0].payload).value("name").toString(), "Valve");
    QCOMPARE(messages[16].topic, discovery.boardLinkTopic());
    uniqueIds.insert(parse(messages[16].payload).value("unique_id").toString());
    QCOMPARE(messages[17].topic, discovery.commandResultTopic());
    uniqueIds.insert(parse(messages[17].payload).value("unique_id").toString());
    // All 18 unique_id values must differ, because a repeated id would merge two entities.
    QCOMPARE(uniqueIds.size(), 18);
}

void TestHaDiscovery::routesThatDisappearGetAnEmptyConfig()
{
    const HaDiscovery discovery("homeassistant", "zerlin/gw-1", "zerlin gw-1", "1.0.0");
    // Four names but a second argument of 6: routes 5 and 6 still get their switch topics, with
    // empty payloads, which remove those entities; the board and command messages follow them.
    const auto messages = discovery.messages(QStringList(4), 6);
    QCOMPARE(messages.size(), 8);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!parse(messages[i].payload).isEmpty());
    QCOMPARE(messages[4].topic, discovery.switchTopic(5));
    QVERIFY(messages[4].payload.isEmpty());
    QCOMPARE(messages[5].topic, discovery.switchTopic(6));
    QVERIFY(messages[5].payload.isEmpty());
    QCOMPARE(messages[6].topic, discovery.boardLinkTopic());
    QCOMPARE(messages[7].topic, discovery.commandResultTopic());
}

void TestHaDiscovery::eachRouteHasSkipResumeAndPausedUntilEntities()
{
    const HaDiscovery discovery("homeassistant", "zerlin/gw-1", "zerlin gw-1", "1.0.0");
    QStringList names(2);
    names[1] = "Pump";
    // Two names and 3: skip, resume and paused-until for each route, routes 1 and 2 with configs
    // and route 3 with empty payloads, nine messages in all.
    const auto messages = discovery.holdMessages(names, 3);
    QCOMPARE(messages.size(), 9);
    QCOMPARE(messages[3].topic, "homeassistant/button/zerlin_gw-1/route2_skip/config");
    QCOMPARE(messages[4].topic, "homeassistant/button/zerlin_gw-1/route2_resume/config");
    QCOMPARE(messages[5].topic, "homeassistant/sensor/zerlin_gw-1/route2_paused_until/config");
    for (int i = 6; i < 9; ++i)
        QVERIFY(messages[i].payload.isEmpty());
    // The removals keep the same per-route order, so route 3's skip comes first.
    QCOMPARE(messages[6].topic, discovery.skipTopic(3));

    const QJsonObject device{{"identifiers", QJsonArray{"zerlin_gw-1"}},
                             {"name", "zerlin gw-1"},
                             {"model", "16-route relay board"},
                             {"sw_version", "1.0.0"}};
    const QJsonObject origin{{"name", "zerlind"}, {"sw_version", "1.0.0"}};
    // Skip and paused-until watch only the service status, unlike resume below.
    const QJsonArray service{availability("zerlin/gw-1/status")};
    QCOMPARE(parse(messages[3].payload),
             (QJsonObject{{"name", "Pump skip next"},
                          {"unique_id", "zerlin_gw-1_route2_skip"},
                          {"command_topic", "zerlin/gw-1/route/2/skip/set"},
                          {"payload_press", "PRESS"},
                          {"icon", "mdi:skip-next"},
                          {"availability", service},
                          {"availability_mode", "all"},
                          {"device", device},
                          {"origin", origin}}));
    // Resuming switches the route: it needs the board as the switch does.
    QCOMPARE(parse(messages[4].payload),
             (QJsonObject{{"name", "Pump resume schedule"},
                          {"unique_id", "zerlin_gw-1_route2_resume"},
                          {"command_topic", "zerlin/gw-1/route/2/pause/set"},
                          {"payload_press", "OFF"},
                          {"icon", "mdi:play-circle-outline"},
                          {"availability", QJsonArray{availability("zerlin/gw-1/status"),
                                                      availability("zerlin/gw-1/board")}},
                          {"availability_mode", "all"},
                          {"device", device},
                          {"origin", origin}}));
    // The template maps the payload "off" to None, so the timestamp sensor shows no time while no
    // pause is set.
    QCOMPARE(parse(messages[5].payload),
             (QJsonObject{{"name", "Pump paused until"},
                          {"unique_id", "zerlin_gw-1_route2_paused_until"},
                          {"state_topic", "zerlin/gw-1/route/2/pause"},
                          {"device_class", "timestamp"},
                          {"value_template", "{{ None if value == 'off' else value }}"},
                          {"icon", "mdi:pause-circle-outline"},
                          {"availability", service},
                          {"availability_mode", "all"},
                          {"device", device},
                          {"origin", origin}}));
    // Route 1's name is empty, so its entity names start with "Route 1".
    QCOMPARE(parse(messages[0].payload).value("name").toString(), "Route 1 skip next");
    // <prefix>/<component>/<node_id>/<object_id>/config with ids of [a-zA-Z0-9_-].
    const QRegularExpression pattern(
        "^homeassistant/(button|sensor)/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/config$");
    for (const auto &message : messages)
        QVERIFY2(pattern.match(message.topic).hasMatch(), qPrintable(message.topic));
}

QTEST_GUILESS_MAIN(TestHaDiscovery)
#include "tst_ha_discovery.moc"
