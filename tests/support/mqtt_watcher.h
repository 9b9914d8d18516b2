#pragma once

#include "mqtt_client.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class MosquittoBroker;

// A client of the test's own on the broker that records everything
// published under the base topic and the discovery prefix "homeassistant",
// and publishes commands as an operator's client would.
class MqttWatcher
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    // `clientId` empty: one of its own, "watcher-<n>".
    MqttWatcher(const MosquittoBroker &broker, QString baseTopic, std::chrono::milliseconds wait,
                const QString &clientId = {});

    // Connects and subscribes; true once the broker has handed over what it
    // retains.
    bool watch();
    // Publishes a marker of its own under the base topic and waits for it:
    // what this client published before has then reached every subscriber.
    bool roundTrip();

    std::optional<Message> last(const QString &topic) const;
    int count(const QString &topic, const std::optional<QByteArray> &payload = {}) const;
    // The last message on `topic` carries `payload`.
    bool has(const QString &topic, const QByteArray &payload) const;
    bool hasRetained(const QString &topic, const QByteArray &payload) const;
    bool waitFor(const QString &topic, const QByteArray &payload);
    // The last message on `topic` as a JSON object; empty when none.
    QJsonObject json(const QString &topic) const;
    // Every message on `topic` as a JSON object, oldest first.
    QList<QJsonObject> jsonMessages(const QString &topic) const;

    void publish(const QString &topic, const QByteArray &payload, bool retained = false);

    std::unique_ptr<zerlin::MqttClient> client;
    QList<Message> messages;

private:
    QString m_base;
    std::chrono::milliseconds m_wait;
    int m_marks = 0;
};
