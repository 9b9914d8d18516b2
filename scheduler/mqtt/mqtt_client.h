#pragma once

#include "reconnect_backoff.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mosquitto_message;

namespace zerlin {

// An MQTT client on libmosquitto, run by the Qt event loop of the thread it
// lives in: no thread of its own and no blocking call, except that a host
// name is resolved synchronously by mosquitto_connect_async (use an address
// where that matters; the tests do). Socket notifiers call
// mosquitto_loop_read/write (the write notifier is on only while the library
// has something to send) and a timer calls mosquitto_loop_misc for the
// keep-alive. A lost connection or a failed attempt is retried after
// ReconnectBackoff's delay until stop().
//
// It speaks MQTT 5 so that a subscription can ask for the retain flag as
// published ("retain as published"): a retained command is then recognised
// also while connected. A broker that refuses MQTT 5 gets MQTT 3.1.1 on the
// next attempt.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString host;
        int port = 1883;
        bool tls = false;
        QString cafile; // empty with tls: the system's certificates
        QString username;
        QByteArray password;
        QString clientId;
        std::chrono::seconds keepAlive{30};
        QString willTopic; // empty: no last will
        QByteArray willPayload;
        int willQos = 1;
        bool willRetained = true;
    };

    enum class State {
        Stopped,
        Connecting,
        Connected,
        WaitingToReconnect,
    };

    static constexpr std::chrono::milliseconds kMiscInterval{1000};
    // Commands and Home Assistant's status are a few bytes; a message is
    // handed on with at most this much of its payload (and one byte more
    // when it was longer). libmosquitto 2.0 takes no limit for incoming
    // packets with an asynchronous connect (the Maximum Packet Size of
    // MQTT 5 goes only with the blocking mosquitto_connect_bind_v5), so the
    // broker's max_packet_size is what keeps a huge publish out.
    static constexpr qsizetype kMaxPayloadBytes = 4096;

    explicit MqttClient(const Options &options, QObject *parent = nullptr);
    ~MqttClient() override;
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Starts connecting; from then on the client reconnects by itself.
    void start();
    // Disconnects cleanly (the broker drops the will) and stops reconnecting.
    void stop();
    // Closes the connection without a DISCONNECT, as a crash or a pulled
    // cable would, so the broker publishes the will; then reconnects as
    // after any loss.
    void dropConnection();

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    QString brokerName() const;
    int protocolVersion() const { return m_protocol; }

    // Queue a message or a subscription; false (and nothing queued) while
    // not connected or when the library refuses it.
    bool publish(const QString &topic, const QByteArray &payload, bool retained, int qos);
    bool subscribe(const QString &filter, int qos);

    // The delay of the reconnect now waiting (0 when none is), and the timer
    // handler that makes it: tests call it directly instead of waiting.
    std::chrono::seconds pendingReconnectDelay() const { return m_pendingDelay; }
    void reconnectNow();

signals:
    void connected();
    // A connection that was up is gone.
    void disconnected(const QString &reason);
    // An attempt did not get as far as a connection.
    void connectFailed(const QString &reason);
    void reconnectScheduled(int seconds);
    void messageReceived(const QString &topic, const QByteArray &payload, bool retained);

private:
    struct Event
    {
        enum class Kind {
            Connack,
            Disconnect,
            Message,
        };
        Kind kind;
        int code = 0;
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    static void onConnect(mosquitto *, void *self, int code);
    static void onDisconnect(mosquitto *, void *self, int code);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    void attempt();
    void configure();
    void readSocket();
    void writeSocket();
    void miscTick();
    // After every call into the library: follow its socket with the
    // notifiers, then hand on what its callbacks reported.
    void afterLibraryCall(int code = 0, int savedErrno = 0);
    void syncNotifiers();
    void dropNotifiers();
    void dispatchEvents();
    void handleConnack(int code);
    void handleDisconnect(int code, const QString &libraryReason);
    void failAttempt(const QString &reason);
    void scheduleReconnect();

    Options m_options;
    mosquitto *m_mosq = nullptr;
    int m_protocol = 5;
    State m_state = State::Stopped;
    bool m_stopping = false;
    QString m_refusal;
    QList<Event> m_events;
    bool m_dispatching = false;
    int m_socket = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_miscTimer;
    QTimer *m_reconnectTimer;
    ReconnectBackoff m_backoff;
    std::chrono::seconds m_pendingDelay{0};
};

} // namespace zerlin
