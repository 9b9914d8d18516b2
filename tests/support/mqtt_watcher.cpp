/*
 * Records, in arrival order, every message its MQTT client receives into `messages`; all queries
 * scan that list. watch() connects, subscribes with QoS 1 and confirms with a round trip. The
 * waits spin the event loop for up to m_wait, and that spinning is what lets the receive handler
 * append messages.
 */
#include "mqtt_watcher.h"

#include "mosquitto_broker.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using zerlin::MqttClient;

MqttWatcher::MqttWatcher(const MosquittoBroker &broker, QString baseTopic,
                         std::chrono::milliseconds wait, const QString &clientId)
    : m_base(std::move(baseTopic))
    , m_wait(wait)
{
    // The counter is shared by every watcher in the process, so generated ids differ: watcher-1,
    // watcher-2.
    static int clients = 0;
    MqttClient::Options options;
    options.host = broker.host();
    options.port = broker.port();
    options.clientId = clientId.isEmpty() ? QStringLiteral("watcher-%1").arg(++clients) : clientId;
    client = std::make_unique<MqttClient>(options);
    // Using the client as the context object ends the connection when the client is destroyed.
    QObject::connect(client.get(), &MqttClient::messageReceived, client.get(),
                     [this](const QString &topic, const QByteArray &payload, bool retained) {
                         messages.append({topic, payload, retained});
                     });
}

bool MqttWatcher::watch()
{
    // The spy exists before start(), so a connected signal sent during start() is not missed.
    QSignalSpy connected(client.get(), &MqttClient::connected);
    client->start();
    if (!connected.wait(int(m_wait.count())))
        return false;
    client->subscribe(m_base + QStringLiteral("/#"), 1);
    client->subscribe(QStringLiteral("homeassistant/#"), 1);
    // The marker topic lies under base/#, so this client receives its own publication.
    return roundTrip();
}

bool MqttWatcher::roundTrip()
{
    const QString topic = m_base + QStringLiteral("/marker");
    // Each round trip gets a new marker, "1" and then "2", so an earlier marker cannot satisfy
    // this wait.
    const QByteArray mark = QByteArray::number(++m_marks);
    client->publish(topic, mark, false, 1);
    return QTest::qWaitFor([&] { return count(topic, mark) > 0; }, int(m_wait.count()));
}

std::optional<MqttWatcher::Message> MqttWatcher::last(const QString &topic) const
{
    // Scans from the end, so the newest match wins.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].topic == topic)
            return messages[i];
    }
    return std::nullopt;
}

int MqttWatcher::count(const QString &topic, const std::optional<QByteArray> &payload) const
{
    int n = 0;
    for (const Message &m : messages)
        n += m.topic == topic && (!payload || m.payload == *payload) ? 1 : 0;
    return n;
}

bool MqttWatcher::has(const QString &topic, const QByteArray &payload) const
{
    const auto message = last(topic);
    return message && message->payload == payload;
}

bool MqttWatcher::hasRetained(const QString &topic, const QByteArray &payload) const
{
    const auto message = last(topic);
    return message && message->payload == payload && message->retained;
}

bool MqttWatcher::waitFor(const QString &topic, const QByteArray &payload)
{
    // Tests only the latest message, so a match followed by a different payload keeps waiting.
    return QTest::qWaitFor([&] { return has(topic, payload); }, int(m_wait.count()));
}

QJsonObject MqttWatcher::json(const QString &topic) const
{
    const auto message = last(topic);
    // An unparsable payload gives a null document, whose object() is empty.
    return message ? QJsonDocument::fromJson(message->payload).object() : QJsonObject();
}

QList<QJsonObject> MqttWatcher::jsonMessages(const QString &topic) const
{
    QList<QJsonObject> result;
    for (const Message &m : messages) {
        if (m.topic == topic)
            result.append(QJsonDocument::fromJson(m.payload).object());
    }
    return result;
}

void MqttWatcher::publish(const QString &topic, const QByteArray &payload, bool retained)
{
    client->publish(topic, payload, retained, 1);
}
