// zerlind end to end with MQTT: the program as it runs under systemd, the
// board simulator on a pseudo-terminal and a Mosquitto broker of the test's
// own on loopback; a client of ours watches the broker and sends commands.
#include "board_sim_process.h"
#include "command.h"
#include "mosquitto_broker.h"
#include "mqtt_client.h"
#include "mqtt_watcher.h"
#include "zerlind_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using zerlin::MqttClient;

namespace {

// The limit in milliseconds for each wait on the broker, the board or the service; only the
// reconnect after a broker restart waits longer.
constexpr int kLongWait = 15000;
// The service gets this base topic through its config. Every topic the tests use is built from it,
// and the discovery node id comes from it with '/' replaced by '_', giving "zt_board1".
const QString kBase = QStringLiteral("zt/board1");

// A watcher on the base topic, with the wait of this test.
class Watcher : public MqttWatcher
{
public:
    // Builds an MqttWatcher on the test broker, limited to kBase and using kLongWait as its wait.
    explicit Watcher(const MosquittoBroker &broker)
        : MqttWatcher(broker, kBase, std::chrono::milliseconds(kLongWait))
    {}

    // The JSON messages seen on <base>/event; the tests take last() as the most recent event.
    QList<QJsonObject> events() const { return jsonMessages(kBase + QStringLiteral("/event")); }
};

QString topic(const QString &suffix)
{
    // For example, topic("status") gives "zt/board1/status".
    return kBase + QLatin1Char('/') + suffix;
}

QString setTopic(int route)
{
    // setTopic(3) gives "zt/board1/route/3/set".
    return topic(QStringLiteral("route/%1/set").arg(route));
}

QString stateTopic(int route)
{
    return topic(QStringLiteral("route/%1/state").arg(route));
}

// The outputs of the last SetAll frame the board received, if any.
std::optional<quint16> lastOutputsOnWire(const BoardSimProcess &board)
{
    // The scan runs from the newest frame back, so the first SetAll it finds is the latest one.
    // Frames that do not decode, or that carry another command, are skipped.
    const QList<BoardSimProcess::LoggedFrame> frames = board.frames();
    for (qsizetype i = frames.size() - 1; i >= 0; --i) {
        const auto command = relay::Command::decode(frames[i].frame);
        if (command && command->command == relay::CommandCode::SetAll)
            return command->outputs();
    }
    // Returns no value when the board has not yet received any SetAll frame.
    return std::nullopt;
}

// Polls until the latest SetAll shows the route in the wanted state, and returns false if
// kLongWait runs out.
bool routeOnWire(const BoardSimProcess &board, int route, bool on)
{
    return QTest::qWaitFor(
        [&] {
            const auto outputs = lastOutputsOnWire(board);
            // Route N is bit N-1: route 3 tests the mask 0x0004 and route 9 tests 0x0100.
            return outputs && bool(*outputs & (1u << (route - 1))) == on;
        },
        kLongWait);
}

// Waits until the service has logged `text` `occurrences` times in all.
bool waitForLog(const ZerlindProcess &service, const QString &text, int occurrences = 1,
                int timeout = kLongWait)
{
    // The text is counted instead of just searched for, so a second "connected to broker" after a
    // reconnect can be waited for.
    return QTest::qWaitFor([&] { return service.log().count(text) >= occurrences; }, timeout);
}

QList<QByteArray> historyLines(const ZerlindProcess &service)
{
    // Returns an empty list when the history file cannot be opened.
    QFile file(service.historyPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    // A final newline leaves an empty last element after the split; removing it makes last() the
    // final record.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Each test gets a new broker, board simulator, service and watcher from init, and cleanup
// destroys them. Each test starts the service itself through startService, so it can first force
// board outputs or leave retained messages on the broker.
class TestZerlindMqttE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void discoveryAndRetainedStatesAtStart();
    void commandsReachTheWireAndTheHistory_data();
    void commandsReachTheWireAndTheHistory();
    void pulseSwitchesOnThenOff();
    void retainedCommandIsIgnored();
    void garbageIsIgnored_data();
    void garbageIsIgnored();
    void boardSilenceMakesTheBoardOffline();
    void reloadedScheduleGivesANewNext();
    void killedServiceLeavesItsWill();
    void stoppedServiceSaysOffline();
    void brokerRestartBringsEverythingBack();
    void passwordFileReadableByOthersStopsTheService();

private:
    QString config(const QByteArray &mqttExtra = {}) const;
    bool startService(const QByteArray &mqttExtra = {});
    int manualMqttLines() const;

    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<BoardSimProcess> m_board;
    std::unique_ptr<ZerlindProcess> m_service;
    std::unique_ptr<Watcher> m_watcher;
};

void TestZerlindMqttE2e::init()
{
    // Without the broker binary the whole test slot is skipped, not failed.
    if (!MosquittoBroker::isInstalled())
        QSKIP("mosquitto is not installed (scripts/install-deps)");
    m_broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->output()));
    m_board = std::make_unique<BoardSimProcess>();
    QVERIFY2(m_board->start({QStringLiteral("--address"), QStringLiteral("1")}),
             qPrintable(m_board->output()));
    m_service = std::make_unique<ZerlindProcess>();
    // The watcher subscribes before the service starts, so it sees everything the service
    // publishes.
    m_watcher = std::make_unique<Watcher>(*m_broker);
    QVERIFY(m_watcher->watch());
}

void TestZerlindMqttE2e::cleanup()
{
    // When a test fails, the config and the service's log are printed to help find out why.
    if (QTest::currentTestFailed() && m_service) {
        QFile configFile(m_service->dir() + QStringLiteral("/zerlind.conf"));
        configFile.open(QIODevice::ReadOnly);
        qWarning().noquote() << "zerlind.conf:\n"
                             << configFile.readAll() << "zerlind said:\n"
                             << m_service->log();
    }
    // Objects go in reverse order of creation: the clients are removed before the board and the
    // broker they are connected to.
    m_watcher.reset();
    m_service.reset();
    m_board.reset();
    m_broker.reset();
}

QString TestZerlindMqttE2e::config(const QByteArray &mqttExtra) const
{
    // Only routes 1 and 3 get names; the others fall back to "Route N" in discovery. mqttExtra is
    // appended last, so its keys land in the [mqtt] section.
    return QStringLiteral("[routes]\n1 = Pump\n3 = Garden valve\n[mqtt]\nhost = %1\nport = %2\n"
                          "base_topic = %3\n")
               .arg(m_broker->host())
               .arg(m_broker->port())
               .arg(kBase) +
           QString::fromUtf8(mqttExtra);
}

// Started once the board's states are adopted and the broker has them.
bool TestZerlindMqttE2e::startService(const QByteArray &mqttExtra)
{
    // Route 3 on every day at 08:30:00 and off at 18:00:00 gives <base>/next
    // something to say.
    QFile note(m_service->schedulePath());
    if (!note.open(QIODevice::WriteOnly))
        return false;
    note.write("[Note]\r\n0301=11000000000300000000083000\r\n"
               "0302=01000000000300000000180000\r\n");
    note.close();
    return m_service->start(m_board->linkPath(), config(mqttExtra),
                            {QStringLiteral("--restore"), QStringLiteral("adopt")}) &&
           waitForLog(*m_service, QStringLiteral("connected to broker")) &&
           waitForLog(*m_service, QStringLiteral("adopted the board's states")) &&
           m_watcher->waitFor(stateTopic(16), "OFF");
}

int TestZerlindMqttE2e::manualMqttLines() const
{
    // Counts the history records that come from manual MQTT commands; each command that switches a
    // route adds one record.
    int count = 0;
    for (const QByteArray &line : historyLines(*m_service))
        count += line.endsWith(",manual,mqtt") ? 1 : 0;
    return count;
}

void TestZerlindMqttE2e::discoveryAndRetainedStatesAtStart()
{
    // 0x0002 sets route 2 on the board before the start, so the adopted state published for route
    // 2 is ON.
    QVERIFY(m_board->command(QStringLiteral("force 0x0002")));
    QVERIFY(startService());
    QVERIFY(m_watcher->waitFor(stateTopic(2), "ON"));

    // A client that comes later gets everything from the broker's memory.
    Watcher late(*m_broker);
    QVERIFY(late.watch());
    QVERIFY(late.waitFor(topic(QStringLiteral("next")), m_watcher->last(topic("next"))->payload));
    QVERIFY(late.waitFor(stateTopic(16), "OFF"));
    // node becomes "zt_board1".
    const QString node = QString(kBase).replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString linkTopic =
        QStringLiteral("homeassistant/binary_sensor/%1/board/config").arg(node);
    // Retained messages come in the broker's order, not in the order of
    // publication: wait for all seventeen configurations.
    QVERIFY(QTest::qWaitFor(
        [&] {
            int found = late.last(linkTopic).has_value() ? 1 : 0;
            for (int route = 1; route <= 16; ++route) {
                found += late.last(QStringLiteral("homeassistant/switch/%1/route%2/config")
                                       .arg(node)
                                       .arg(route))
                             .has_value();
            }
            // There are 16 switch configurations plus the board link sensor.
            return found == 17;
        },
        kLongWait));
    // These topics must be retained, or a client that connects later would never get them.
    for (const QString &t :
         {topic("status"), topic("board"), stateTopic(1), stateTopic(2), topic("next")}) {
        const auto message = late.last(t);
        QVERIFY2(message && message->retained, qPrintable(t));
    }
    QCOMPARE(late.last(topic("status"))->payload, QByteArray("online"));
    QCOMPARE(late.last(topic("board"))->payload, QByteArray("online"));
    QCOMPARE(late.last(stateTopic(1))->payload, QByteArray("OFF"));
    QCOMPARE(late.last(stateTopic(2))->payload, QByteArray("ON"));

    for (int route = 1; route <= 16; ++route) {
        const auto message = late.last(
            QStringLiteral("homeassistant/switch/%1/route%2/config").arg(node).arg(route));
        QVERIFY2(message && message->retained, qPrintable(QString::number(route)));
        const QJsonObject config = QJsonDocument::fromJson(message->payload).object();
        const QString name = route == 1   ? QStringLiteral("Pump")
                             : route == 3 ? QStringLiteral("Garden valve")
                                          : QStringLiteral("Route %1").arg(route);
        QCOMPARE(config["name"].toString(), name);
        QCOMPARE(config["unique_id"].toString(), QStringLiteral("%1_route%2").arg(node).arg(route));
        QCOMPARE(config["command_topic"].toString(), setTopic(route));
        QCOMPARE(config["state_topic"].toString(), stateTopic(route));
        QCOMPARE(config["payload_on"].toString(), QStringLiteral("ON"));
        QCOMPARE(config["payload_off"].toString(), QStringLiteral("OFF"));
        // With "all", a route counts as available only while both the service status and the board
        // link are online.
        QCOMPARE(config["availability_mode"].toString(), QStringLiteral("all"));
        const QJsonArray availability = config["availability"].toArray();
        QCOMPARE(availability.size(), 2);
        QCOMPARE(availability[0].toObject()["topic"].toString(), topic("status"));
        QCOMPARE(availability[1].toObject()["topic"].toString(), topic("board"));
        QCOMPARE(config["device"].toObject()["identifiers"].toArray(), QJsonArray{node});
    }
    const auto link = late.last(linkTopic);
    QVERIFY(link && link->retained);
    const QJsonObject linkConfig = QJsonDocument::fromJson(link->payload).object();
    QCOMPARE(linkConfig["state_topic"].toString(), topic("board"));
    QCOMPARE(linkConfig["device_class"].toString(), QStringLiteral("connectivity"));

    // Route 3's next switch is its next daily entry; the others have none.
    const QJsonObject next = QJsonDocument::fromJson(late.last(topic("next"))->payload).object();
    // There is one key per route; a route with no scheduled entry has the value null.
    QCOMPARE(next.size(), 16);
    const QJsonObject route3 = next["3"].toObject();
    const QDateTime at = QDateTime::fromString(route3["time"].toString(), Qt::ISODate);
    QVERIFY2(at.isValid() && at > QDateTime::currentDateTime() &&
                 at <= QDateTime::currentDateTime().addDays(1),
             qPrintable(route3["time"].toString()));
    // Which entry comes next depends on the time the test runs, so either entry is accepted as
    // long as the state, the entry name and the time agree.
    const bool on = route3["state"].toString() == QStringLiteral("on");
    QCOMPARE(route3["entry"].toString(), on ? QStringLiteral("0301") : QStringLiteral("0302"));
    QCOMPARE(at.time(), on ? QTime(8, 30) : QTime(18, 0));
    QVERIFY(next["1"].isNull());
}

void TestZerlindMqttE2e::commandsReachTheWireAndTheHistory_data()
{
    QTest::addColumn<bool>("startOn");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("endOn");

    // startOn forces route 3 on with mask 0x0004 before the service starts.
    QTest::newRow("ON") << false << QByteArray("ON") << true;
    QTest::newRow("OFF") << true << QByteArray("OFF") << false;
    QTest::newRow("TOGGLE from off") << false << QByteArray("TOGGLE") << true;
    QTest::newRow("TOGGLE from on") << true << QByteArray("TOGGLE") << false;
    QTest::newRow("lower case with blanks") << false << QByteArray(" on\n") << true;
}

void TestZerlindMqttE2e::commandsReachTheWireAndTheHistory()
{
    QFETCH(bool, startOn);
    QFETCH(QByteArray, payload);
    QFETCH(bool, endOn);

    if (startOn)
        QVERIFY(m_board->command(QStringLiteral("force 0x0004")));
    QVERIFY(startService());
    // The test waits for the starting state first, so any later change on the state topic comes
    // from the command.
    QVERIFY(m_watcher->waitFor(stateTopic(3), startOn ? "ON" : "OFF"));

    m_watcher->publish(setTopic(3), payload);
    QVERIFY(routeOnWire(*m_board, 3, endOn));
    QVERIFY(m_watcher->waitFor(stateTopic(3), endOn ? "ON" : "OFF"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<QJsonObject> events = m_watcher->events();
            // The test waits for a manual event, since the adoption at start may have published
            // events of its own.
            return !events.isEmpty() && events.last()["reason"] == QStringLiteral("manual");
        },
        kLongWait));
    const QJsonObject event = m_watcher->events().last();
    QCOMPARE(event["route"].toInt(), 3);
    QCOMPARE(event["name"].toString(), QStringLiteral("Garden valve"));
    QCOMPARE(event["state"].toString(), endOn ? QStringLiteral("on") : QStringLiteral("off"));
    QCOMPARE(event["detail"].toString(), QStringLiteral("mqtt"));
    QVERIFY(QDateTime::fromString(event["time"].toString(), Qt::ISODate).isValid());
    // Events are published without the retain flag, so a client that connects later does not
    // replay old ones.
    QVERIFY(!m_watcher->last(topic("event"))->retained);

    const QList<QByteArray> history = historyLines(*m_service);
    QVERIFY(!history.isEmpty());
    // The history record ends in comma-separated route, name, state, reason and detail.
    QVERIFY2(history.last().endsWith(QByteArray(",3,Garden valve,") + (endOn ? "on" : "off") +
                                     ",manual,mqtt"),
             history.last());
    QCOMPARE(manualMqttLines(), 1);
}

void TestZerlindMqttE2e::pulseSwitchesOnThenOff()
{
    QVERIFY(startService());
    // Payload "1" asks for a pulse of one second.
    m_watcher->publish(setTopic(5), "1");
    QVERIFY(routeOnWire(*m_board, 5, true));
    QVERIFY(m_watcher->waitFor(stateTopic(5), "ON"));
    QVERIFY(routeOnWire(*m_board, 5, false));
    QVERIFY(m_watcher->waitFor(stateTopic(5), "OFF"));
    // One pulse writes two records, on and then off.
    QVERIFY(QTest::qWaitFor([&] { return manualMqttLines() == 2; }, kLongWait));
    // The name field is empty because route 5 has no name in the config.
    QVERIFY(historyLines(*m_service).last().endsWith(",5,,off,manual,mqtt"));
}

void TestZerlindMqttE2e::retainedCommandIsIgnored()
{
    // Left on the broker before the service starts, and sent while it runs.
    m_watcher->publish(setTopic(4), "ON", true);
    QVERIFY(startService());
    QVERIFY(waitForLog(*m_service, QStringLiteral("retained command \"ON\" for route 4 ignored")));
    m_watcher->publish(setTopic(6), "ON", true);
    QVERIFY(waitForLog(*m_service, QStringLiteral("retained command \"ON\" for route 6 ignored")));

    // A live command afterwards goes through; the retained ones did not.
    m_watcher->publish(setTopic(7), "ON");
    QVERIFY(routeOnWire(*m_board, 7, true));
    const auto outputs = lastOutputsOnWire(*m_board);
    QVERIFY(outputs);
    // Only bit 6, route 7, is set, so neither retained command reached the board.
    QCOMPARE(*outputs, quint16(1u << 6));
    QCOMPARE(manualMqttLines(), 1);
    QVERIFY(m_watcher->has(stateTopic(4), "OFF"));
    QVERIFY(m_watcher->has(stateTopic(6), "OFF"));
}

void TestZerlindMqttE2e::garbageIsIgnored_data()
{
    QTest::addColumn<QString>("subtopic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("logged");

    // The logged text quotes the payload, and binary bytes appear escaped as \xff\x00.
    QTest::newRow("empty") << "route/2/set" << QByteArray() << QByteArray("command \"\"");
    QTest::newRow("word") << "route/2/set" << QByteArray("ONN") << QByteArray("\"ONN\"");
    QTest::newRow("zero seconds") << "route/2/set" << QByteArray("0") << QByteArray("\"0\"");
    QTest::newRow("too long a pulse")
        << "route/2/set" << QByteArray("86401") << QByteArray("\"86401\"");
    QTest::newRow("negative") << "route/2/set" << QByteArray("-5") << QByteArray("\"-5\"");
    QTest::newRow("binary") << "route/2/set" << QByteArray("\xff\x00ON", 4)
                            << QByteArray("\\xff\\x00ON");
    QTest::newRow("JSON") << "route/2/set" << QByteArray("{\"state\":\"ON\"}")
                          << QByteArray("{\"state\"");
    QTest::newRow("route 17") << "route/17/set" << QByteArray("ON")
                              << QByteArray("route/17/set names no route");
    QTest::newRow("route 02") << "route/02/set" << QByteArray("ON")
                              << QByteArray("route/02/set names no route");
    QTest::newRow("route 0") << "route/0/set" << QByteArray("ON")
                             << QByteArray("route/0/set names no route");
}

void TestZerlindMqttE2e::garbageIsIgnored()
{
    QFETCH(QString, subtopic);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, logged);

    QVERIFY(startService());
    m_watcher->publish(topic(subtopic), payload);
    QVERIFY2(waitForLog(*m_service, QString::fromUtf8(logged)),
             qPrintable(QString::fromUtf8(logged)));
    // Then a command of its own: everything before it has been handled.
    m_watcher->publish(setTopic(9), "ON");
    QVERIFY(routeOnWire(*m_board, 9, true));
    // Only route 9, bit 8, is set, so the garbage message switched nothing.
    QCOMPARE(*lastOutputsOnWire(*m_board), quint16(1u << 8));
    QCOMPARE(manualMqttLines(), 1);
    // Bad input must not stop the service.
    QVERIFY(m_service->isRunning());
}

void TestZerlindMqttE2e::boardSilenceMakesTheBoardOffline()
{
    QVERIFY(startService());
    QVERIFY(m_watcher->waitFor(topic("board"), "online"));
    // While the simulator stays silent, the service reports the board offline but keeps its own
    // status online.
    QVERIFY(m_board->command(QStringLiteral("silent on")));
    QVERIFY(m_watcher->waitFor(topic("board"), "offline"));
    QVERIFY(m_watcher->has(topic("status"), "online"));
    QVERIFY(m_board->command(QStringLiteral("silent off")));
    QVERIFY(m_watcher->waitFor(topic("board"), "online"));

    Watcher late(*m_broker);
    QVERIFY(late.watch());
    QVERIFY(late.waitFor(topic("board"), "online"));
    // The board topic is retained, so a client that connects later sees its present value.
    QVERIFY(late.last(topic("board"))->retained);
}

void TestZerlindMqttE2e::reloadedScheduleGivesANewNext()
{
    QVERIFY(startService());
    const QString nextTopic = topic(QStringLiteral("next"));
    QVERIFY(QTest::qWaitFor([&] { return m_watcher->last(nextTopic).has_value(); }, kLongWait));
    // Before the reload, route 5 has no scheduled entry.
    QVERIFY(QJsonDocument::fromJson(m_watcher->last(nextTopic)->payload).object()["5"].isNull());

    // Route 5 on every Monday at 06:00:00, off every Monday at 07:00:00.
    QFile note(m_service->schedulePath());
    // Truncate drops the old route 3 entries, so after the reload only route 5 has entries.
    QVERIFY(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
    note.write("[Note]\r\n0501=10110000000500000000060000\r\n"
               "0502=00110000000500000000070000\r\n");
    note.close();
    // The service picks up the rewritten file while it runs and logs the number of entries before
    // and after.
    QVERIFY(waitForLog(*m_service, QStringLiteral("reload: 2 entries before, 2 after")));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject next =
                QJsonDocument::fromJson(m_watcher->last(nextTopic)->payload).object();
            // The test waits until the published next has an entry for route 5 and none for route
            // 3.
            return next["5"].isObject() && next["3"].isNull();
        },
        kLongWait));
    const QJsonObject route5 =
        QJsonDocument::fromJson(m_watcher->last(nextTopic)->payload).object()["5"].toObject();
    const QDateTime at = QDateTime::fromString(route5["time"].toString(), Qt::ISODate);
    // In Qt, dayOfWeek() returns 1 for Monday.
    QCOMPARE(at.date().dayOfWeek(), 1);
    QVERIFY(m_watcher->last(nextTopic)->retained);
}

void TestZerlindMqttE2e::killedServiceLeavesItsWill()
{
    QVERIFY(startService());
    QVERIFY(m_watcher->waitFor(topic("status"), "online"));
    // A kill ends the process without a clean disconnect, so the offline value must come from the
    // broker.
    m_service->kill();
    QVERIFY(m_watcher->waitFor(topic("status"), "offline"));

    Watcher late(*m_broker);
    QVERIFY(late.watch());
    QVERIFY(late.waitFor(topic("status"), "offline"));
    QVERIFY(late.last(topic("status"))->retained);
}

void TestZerlindMqttE2e::stoppedServiceSaysOffline()
{
    QVERIFY(startService());
    // After a clean stop the status must still read offline, and the log must show the disconnect.
    m_service->stop();
    QVERIFY(!m_service->isRunning());
    QVERIFY(m_watcher->waitFor(topic("status"), "offline"));
    QVERIFY(m_service->log().contains("disconnected from broker"));
}

void TestZerlindMqttE2e::brokerRestartBringsEverythingBack()
{
    // 0x0100 is bit 8, so route 9 is on before the start.
    QVERIFY(m_board->command(QStringLiteral("force 0x0100")));
    QVERIFY(startService());
    QVERIFY(m_watcher->waitFor(stateTopic(9), "ON"));
    // The watcher is removed first so it does not lose its connection when the broker stops.
    m_watcher.reset();
    m_broker->stop();
    QVERIFY(waitForLog(*m_service, QStringLiteral("lost broker")));
    // The broker keeps nothing: what a client sees afterwards was published
    // again by the service.
    QVERIFY2(m_broker->start(), qPrintable(m_broker->output()));
    // The second "connected to broker" in the log is the reconnect; the longer wait allows for the
    // service's retry delay.
    QVERIFY(waitForLog(*m_service, QStringLiteral("connected to broker"), 2, 30000));

    Watcher late(*m_broker);
    QVERIFY(late.watch());
    QVERIFY(late.waitFor(stateTopic(16), "OFF"));
    QVERIFY(late.waitFor(stateTopic(9), "ON"));
    QVERIFY(late.has(topic("status"), "online"));
    QVERIFY(late.has(topic("board"), "online"));
    QVERIFY(QTest::qWaitFor([&] { return late.last(topic("next")).has_value(); }, kLongWait));
    const QString node = QString(kBase).replace(QLatin1Char('/'), QLatin1Char('_'));
    // The discovery subscription's retained messages may come after the
    // base topic's.
    const QString discoveryTopic =
        QStringLiteral("homeassistant/switch/%1/route9/config").arg(node);
    QVERIFY(QTest::qWaitFor([&] { return late.last(discoveryTopic).has_value(); }, kLongWait));
    QVERIFY(late.last(discoveryTopic)->retained);

    // Commands work on the new connection.
    late.publish(setTopic(9), "OFF");
    QVERIFY(routeOnWire(*m_board, 9, false));
    QVERIFY(late.waitFor(stateTopic(9), "OFF"));
}

void TestZerlindMqttE2e::passwordFileReadableByOthersStopsTheService()
{
    // The password file gets mode 0644, so group and others can read it. The service is expected
    // to refuse to start: it should exit with code 78 and write one stderr line naming the config
    // file, the key, the file path and a chmod 600 hint.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString passwordFile = dir.filePath(QStringLiteral("mqtt-password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("secret-word\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                QFile::ReadOther));
    const QString configPath = dir.filePath(QStringLiteral("zerlind.conf"));
    QFile configFile(configPath);
    QVERIFY(configFile.open(QIODevice::WriteOnly));
    // The board device goes in [board], followed by the usual config with the username and
    // password_file appended to [mqtt].
    configFile.write(
        "[board]\ndevice = " + m_board->linkPath().toUtf8() + "\n" +
        config("username = zerlin\npassword_file = " + passwordFile.toUtf8() + "\n").toUtf8());
    configFile.close();

    // The program is run directly through QProcess so the test can read its exit code and stderr.
    QProcess process;
    process.start(ZerlindProcess::programPath(), {QStringLiteral("--config"), configPath});
    QVERIFY(process.waitForFinished(kLongWait));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 78);
    const QByteArray log = process.readAllStandardError();
    QCOMPARE(log.count('\n'), 1);
    QVERIFY2(log.startsWith("zerlind: " + configPath.toUtf8() + ":"), log);
    QVERIFY2(log.contains("[mqtt] password_file") && log.contains(passwordFile.toUtf8()) &&
                 log.contains("chmod 600"),
             log);
    // The password itself must not appear in the message.
    QVERIFY(!log.contains("secret-word"));
}

QTEST_GUILESS_MAIN(TestZerlindMqttE2e)
#include "tst_zerlind_mqtt_e2e.moc"
