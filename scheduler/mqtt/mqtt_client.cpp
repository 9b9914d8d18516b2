/*
 * Runs libmosquitto from the Qt event loop of its own thread. Socket notifiers follow the
 * library's socket and call its read and write loops, and a timer calls its misc loop for the
 * keep-alive. The library's callbacks only queue Events. After each call into the library,
 * afterLibraryCall syncs the notifiers and dispatches the queue as signals. The state moves from
 * Stopped through Connecting to Connected, and any loss or failed attempt leads to
 * WaitingToReconnect. From there the reconnect timer, fed by the backoff, calls attempt() again
 * until stop().
 */
#include "mqtt_client.h"

#include "mqtt_error.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace zerlin {

namespace {

void initLibrary()
{
    // Any number of clients share one process-wide library init; call_once makes the first
    // construction do it and the rest skip it.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString libraryError(int code, int savedErrno)
{
    return describeMqttError(code, savedErrno);
}

} // namespace

MqttClient::MqttClient(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_miscTimer(new QTimer(this))
    , m_reconnectTimer(new QTimer(this))
{
    m_miscTimer->setInterval(kMiscInterval);
    connect(m_miscTimer, &QTimer::timeout, this, &MqttClient::miscTick);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &MqttClient::reconnectNow);
    initLibrary();
    // Clean session is on, and the client itself is the user data, which is how the static
    // callbacks find their object again.
    m_mosq = mosquitto_new(options.clientId.toUtf8().constData(), true, this);
    if (!m_mosq)
        return; // out of memory; start() says so
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
    configure();
}

MqttClient::~MqttClient()
{
    dropNotifiers();
    if (!m_mosq)
        return;
    // The callbacks are unset before destroy so that nothing the library does while tearing down
    // can append to a client that is being destroyed.
    mosquitto_connect_callback_set(m_mosq, nullptr);
    mosquitto_disconnect_callback_set(m_mosq, nullptr);
    mosquitto_message_callback_set(m_mosq, nullptr);
    mosquitto_destroy(m_mosq);
}

void MqttClient::configure()
{
    // Will, credentials and TLS are set once per construction; every later attempt reuses them
    // because the options never change.
    if (!m_options.willTopic.isEmpty()) {
        const QByteArray topic = m_options.willTopic.toUtf8();
        mosquitto_will_set(m_mosq, topic.constData(), int(m_options.willPayload.size()),
                           m_options.willPayload.constData(), m_options.willQos,
                           m_options.willRetained);
    }
    if (!m_options.username.isEmpty()) {
        // An empty password is passed as null, so the library sends the username alone.
        mosquitto_username_pw_set(m_mosq, m_options.username.toUtf8().constData(),
                                  m_options.password.isEmpty() ? nullptr
                                                               : m_options.password.constData());
    }
    if (m_options.tls) {
        const QByteArray cafile = m_options.cafile.toLocal8Bit();
        // With no cafile the library is pointed at the system certificate directory as a CA path
        // instead of a single file.
        mosquitto_tls_set(m_mosq, cafile.isEmpty() ? nullptr : cafile.constData(),
                          cafile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    }
}

QString MqttClient::brokerName() const
{
    return m_options.host + QLatin1Char(':') + QString::number(m_options.port);
}

void MqttClient::start()
{
    // A second start() while connecting, connected or waiting is ignored; only a stopped client
    // begins again, with a fresh backoff.
    if (m_state != State::Stopped)
        return;
    if (!m_mosq) {
        emit connectFailed(QStringLiteral("the MQTT client could not be created"));
        return;
    }
    m_stopping = false;
    m_backoff.reset();
    attempt();
}

void MqttClient::stop()
{
    m_reconnectTimer->stop();
    m_pendingDelay = std::chrono::seconds{0};
    // Stopped is set before DISCONNECT goes out, so a late Connack or loss from the old connection
    // is ignored by the handlers.
    const bool open = m_socket >= 0;
    m_state = State::Stopped;
    if (!open)
        return;
    // m_stopping makes handleDisconnect swallow exactly one disconnect, the one this stop causes,
    // and then clears itself.
    m_stopping = true;
    // Sends DISCONNECT; the library closes the socket once it is out.
    if (mosquitto_disconnect(m_mosq) != MOSQ_ERR_SUCCESS) {
        // If DISCONNECT cannot be queued, no callback will clear m_stopping, so it is cleared here
        // along with the notifiers.
        dropNotifiers();
        m_stopping = false;
    }
    afterLibraryCall();
}

void MqttClient::dropConnection()
{
    // shutdown without close leaves the descriptor to the library; its next read fails and the
    // loss takes the usual reconnect path.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void MqttClient::attempt()
{
    // Any notifiers from an earlier socket go first, because the library may hand out the same
    // descriptor number again.
    dropNotifiers();
    m_refusal.clear();
    m_state = State::Connecting;
    // The version is set on every attempt because handleConnack may have lowered m_protocol to 4
    // after a refusal.
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION,
                         m_protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    const QByteArray host = m_options.host.toUtf8();
    const int code = mosquitto_connect_async(m_mosq, host.constData(), m_options.port,
                                             int(m_options.keepAlive.count()));
    // errno is saved at once, before any Qt call can overwrite it, for MOSQ_ERR_ERRNO and
    // MOSQ_ERR_EAI descriptions.
    const int savedErrno = errno;
    if (code != MOSQ_ERR_SUCCESS) {
        failAttempt(libraryError(code, savedErrno));
        return;
    }
    afterLibraryCall();
}

void MqttClient::reconnectNow()
{
    m_reconnectTimer->stop();
    m_pendingDelay = std::chrono::seconds{0};
    // Outside WaitingToReconnect this only clears the pending delay, so a test calling it early
    // does no harm.
    if (m_state != State::WaitingToReconnect)
        return;
    attempt();
}

bool MqttClient::publish(const QString &topic, const QByteArray &payload, bool retained, int qos)
{
    if (!isConnected())
        return false;
    const int code = mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(),
                                       int(payload.size()), payload.constData(), qos, retained);
    // afterLibraryCall turns on the write notifier, since the message is only queued until the
    // socket is writable.
    afterLibraryCall();
    return code == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const QString &filter, int qos)
{
    if (!isConnected())
        return false;
    const QByteArray bytes = filter.toUtf8();
    // Under MQTT 3.1.1 the broker clears the retain flag on messages forwarded live, so a retained
    // command would look fresh; under 5 the flag arrives as published.
    const int code = m_protocol == 5
                         ? mosquitto_subscribe_v5(m_mosq, nullptr, bytes.constData(), qos,
                                                  MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr)
                         : mosquitto_subscribe(m_mosq, nullptr, bytes.constData(), qos);
    afterLibraryCall();
    return code == MOSQ_ERR_SUCCESS;
}

void MqttClient::readSocket()
{
    if (m_socket < 0)
        return;
    // One packet per wake-up; the notifier fires again while more data waits, and errno is kept
    // for an ERRNO result.
    const int code = mosquitto_loop_read(m_mosq, 1);
    afterLibraryCall(code, errno);
}

void MqttClient::writeSocket()
{
    if (m_socket < 0)
        return;
    const int code = mosquitto_loop_write(m_mosq, 1);
    afterLibraryCall(code, errno);
}

void MqttClient::miscTick()
{
    if (m_socket < 0)
        return;
    const int code = mosquitto_loop_misc(m_mosq);
    afterLibraryCall(code, errno);
}

void MqttClient::afterLibraryCall(int code, int savedErrno)
{
    // Callbacks ran inside the library call, so the socket may have changed; notifiers are synced
    // before any signal lets a slot call in again.
    syncNotifiers();
    dispatchEvents();
    // Some failures close the socket without a disconnect callback (a TLS
    // handshake the library drives from mosquitto_loop_read, for one): a
    // connection without a socket is lost all the same.
    const bool lossPending = std::any_of(m_events.cbegin(), m_events.cend(), [](const Event &e) {
        return e.kind == Event::Kind::Disconnect;
    });
    if (m_socket < 0 && (m_state == State::Connecting || m_state == State::Connected) &&
        !m_stopping && !lossPending) {
        // A success code with the socket gone still means a loss, so it is reported as
        // MOSQ_ERR_CONN_LOST.
        const int cause = code != MOSQ_ERR_SUCCESS ? code : MOSQ_ERR_CONN_LOST;
        handleDisconnect(cause, libraryError(cause, savedErrno));
    }
}

void MqttClient::syncNotifiers()
{
    const int socket = mosquitto_socket(m_mosq);
    // A new descriptor number means a new socket, and notifiers on the old number must not
    // survive.
    if (socket != m_socket)
        dropNotifiers();
    if (socket < 0)
        return;
    // Notifiers and the misc timer exist only while there is a socket; dropNotifiers stops the
    // timer again.
    if (!m_readNotifier) {
        m_socket = socket;
        m_readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &MqttClient::readSocket);
        m_writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &MqttClient::writeSocket);
        m_miscTimer->start();
    }
    // Only while something waits to go out, or the event loop would spin on
    // a socket that is always writable.
    m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

// The library has closed (or is about to reuse) the socket: the notifiers
// must not watch its number any longer.
void MqttClient::dropNotifiers()
{
    // deleteLater rather than delete, since this can run from inside a notifier's own activated
    // signal, as readSocket to afterLibraryCall to syncNotifiers.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_socket = -1;
    m_miscTimer->stop();
}

// The library's callbacks run inside its calls; they only note what
// happened, and the signals go out once the call has returned, so that a
// slot may call into the client (or delete it) safely.
void MqttClient::onConnect(mosquitto *, void *self, int code)
{
    static_cast<MqttClient *>(self)->m_events.append({Event::Kind::Connack, code, {}, {}, false});
}

void MqttClient::onDisconnect(mosquitto *, void *self, int code)
{
    // errno is read here, inside the library call, because it is gone once the call returns.
    const QString reason = libraryError(code, errno);
    static_cast<MqttClient *>(self)->m_events.append(
        {Event::Kind::Disconnect, code, reason, {}, false});
}

// A payload past kMaxPayloadBytes is cut to one byte more than that: no
// message of ours is that long, so the receiver still sees it is too long
// without a second copy of a publisher's hundreds of megabytes.
void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    // With kMaxPayloadBytes at 4096, a 10 MB publish is copied as 4097 bytes, and a 20-byte
    // command as all 20.
    const int length = int(std::min<qsizetype>(message->payloadlen, kMaxPayloadBytes + 1));
    static_cast<MqttClient *>(self)->m_events.append(
        {Event::Kind::Message, 0, QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char *>(message->payload), length), message->retain});
}

void MqttClient::dispatchEvents()
{
    // A slot that calls back into the client lands here again; the outer loop keeps draining, so
    // events stay in order and none is handled twice.
    if (m_dispatching)
        return;
    m_dispatching = true;
    // A slot may delete the client; the QPointer ends the loop and keeps this function from
    // touching the freed members.
    const QPointer<MqttClient> self(this);
    while (self && !m_events.isEmpty()) {
        // Events are taken one by one, so those a slot's own library calls add are dispatched by
        // this same loop.
        const Event event = m_events.takeFirst();
        switch (event.kind) {
        case Event::Kind::Connack:
            handleConnack(event.code);
            break;
        case Event::Kind::Disconnect:
            handleDisconnect(event.code, event.topic);
            if (self && m_state == State::WaitingToReconnect)
                m_events.clear(); // nothing after a loss belongs to a connection
            break;
        case Event::Kind::Message:
            // Messages that arrive before the Connack is handled, or after a loss, are dropped
            // rather than handed on.
            if (m_state == State::Connected)
                emit messageReceived(event.topic, event.payload, event.retained);
            break;
        }
    }
    if (self)
        m_dispatching = false;
}

void MqttClient::handleConnack(int code)
{
    // A Connack that arrives after stop() or after the attempt was abandoned is ignored.
    if (m_stopping || m_state != State::Connecting)
        return;
    if (code == 0) {
        m_state = State::Connected;
        m_backoff.reset();
        emit connected();
        return;
    }
    // Only the refusal text is kept; handleDisconnect reports it in place of the library's reason
    // when the attempt ends.
    m_refusal = QString::fromUtf8(m_protocol == 5 ? mosquitto_reason_string(code)
                                                  : mosquitto_connack_string(code));
    // A broker that rejects MQTT 5 leaves m_protocol at 4, and nothing shown here raises it again,
    // so later attempts use 3.1.1.
    if (m_protocol == 5 &&
        (code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || code == CONNACK_REFUSED_PROTOCOL_VERSION))
        m_protocol = 4;
}

void MqttClient::handleDisconnect(int code, const QString &libraryReason)
{
    // This is the disconnect that stop() asked for: no signal and no reconnect.
    if (m_stopping) {
        m_stopping = false;
        return;
    }
    // A second loss report for the same connection, from afterLibraryCall and a callback, finds
    // the client already waiting and is dropped.
    if (m_state == State::Stopped || m_state == State::WaitingToReconnect)
        return;
    const bool wasConnected = m_state == State::Connected;
    // A refusal wins over a clean close, which wins over the library's text; code 0 with no
    // refusal reads as the broker closing.
    const QString reason = !m_refusal.isEmpty() ? m_refusal
                           : code == MOSQ_ERR_SUCCESS
                               ? QStringLiteral("the broker closed the connection")
                               : libraryReason;
    // A drop before Connected is reported as connectFailed, not disconnected, so listeners see one
    // signal per outcome.
    if (!wasConnected) {
        failAttempt(reason);
        return;
    }
    m_state = State::WaitingToReconnect;
    emit disconnected(reason);
    scheduleReconnect();
}

void MqttClient::failAttempt(const QString &reason)
{
    // The state is set before the signal, so a slot that calls stop() wins, and scheduleReconnect
    // then finds Stopped and does nothing.
    m_state = State::WaitingToReconnect;
    emit connectFailed(reason);
    scheduleReconnect();
}

void MqttClient::scheduleReconnect()
{
    if (m_state != State::WaitingToReconnect)
        return;
    // Each scheduled retry takes the backoff's next delay; handleConnack resets the backoff only
    // on a successful connect.
    m_pendingDelay = m_backoff.next();
    m_reconnectTimer->start(m_pendingDelay);
    emit reconnectScheduled(int(m_pendingDelay.count()));
}

} // namespace zerlin
