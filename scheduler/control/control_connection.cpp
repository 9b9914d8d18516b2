/*
 * Serves one client of the control socket: bytes from the socket go through the LineFramer into
 * lines, each non-blank line is parsed and dispatched to the handler, and the handler's answer
 * goes back as one line. Only one request is with the handler at a time: m_waiting stops
 * readRequests until answer clears it and queues another read. A single-shot idle timer restarts
 * on each read and each answer and is stopped while a request waits. A disconnect, an idle close
 * and a flood close all end in finish, which emits closed once.
 */
#include "control_connection.h"

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#endif

// Declared again in control_server.cpp; with QtInfoMsg as the default, the debug notes below stay
// off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcControl, "zerlin.control", QtInfoMsg)

namespace zerlin::control {

namespace {

// The most readRequests takes from the socket in one read before it hands the framer's events out
// again.
constexpr qint64 kReadChunk = 16 * 1024;

// The peer's user id from SO_PEERCRED on Linux; elsewhere, or when getsockopt fails or fills a
// short struct, nullopt, so manualDetail falls back to plain "ctl".
std::optional<uint> peerUid(QLocalSocket *socket)
{
#ifdef Q_OS_LINUX
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) == 0 &&
        length == sizeof credentials)
        return uint(credentials.uid);
#else
    Q_UNUSED(socket);
#endif
    return std::nullopt;
}

bool isBlank(const QByteArray &line)
{
    return line.trimmed().isEmpty();
}

} // namespace

ControlConnection::ControlConnection(QLocalSocket *socket, ControlHandler *handler,
                                     std::chrono::milliseconds idleTimeout, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(handler)
    , m_peer{peerUid(socket)}
{
    // The connection owns the socket from here, so deleting the connection also deletes the
    // socket.
    m_socket->setParent(this);
    // Bounds what one pass of the event loop takes from this client, and
    // lets a client that writes faster than it is answered block.
    m_socket->setReadBufferSize(kMaxLineLength);
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeout);
    connect(&m_idle, &QTimer::timeout, this, &ControlConnection::closeIdle);
    connect(m_socket, &QLocalSocket::readyRead, this, &ControlConnection::readRequests);
    connect(m_socket, &QLocalSocket::disconnected, this, &ControlConnection::finish);
    // Started at once so a client that connects and never writes is closed after idleTimeout.
    m_idle.start();
    qCDebug(lcControl) << "client connected:" << m_peer.manualDetail();
    // Later, so that whoever made this connection hears of a client that
    // came and went at once.
    QMetaObject::invokeMethod(this, &ControlConnection::readRequests, Qt::QueuedConnection);
}

// Hands out framed events first and reads more only when the framer has none, so no bytes leave
// the socket while a request waits; returns when the socket is empty and runs again on the next
// readyRead.
void ControlConnection::readRequests()
{
    // Covers the queued call from the constructor for a client already gone, so closed is still
    // emitted.
    if (m_socket->state() != QLocalSocket::ConnectedState) {
        finish();
        return;
    }
    // While m_waiting is set the loop does not run, and the client's further lines stay in the
    // socket.
    while (!m_waiting && m_socket->state() == QLocalSocket::ConnectedState) {
        if (const std::optional<LineFramer::Event> event = m_framer.next()) {
            take(*event);
            continue;
        }
        // skipped counts the bytes dropped of the current over-long line; past kFloodLimit (1 MiB)
        // the client is closed rather than read on forever.
        if (m_framer.skipped() > kFloodLimit) {
            closeFlooding("an endless line");
            return;
        }
        if (m_socket->bytesAvailable() == 0)
            return;
        m_framer.append(m_socket->read(kReadChunk));
        m_idle.start();
    }
}

void ControlConnection::take(const LineFramer::Event &event)
{
    if (event.kind == LineFramer::Kind::OverLong) {
        answer(errorAnswer(QStringLiteral("request longer than %1 bytes; the line is skipped")
                               .arg(kMaxLineLength)));
        return;
    }
    if (isBlank(event.line))
        return;
    ParsedRequest parsed = parseRequest(event.line);
    if (!parsed.request) {
        answer(errorAnswer(parsed.error));
        return;
    }
    // Reading stops until answer runs; the idle timer is stopped so a handler that waits long, as
    // set with wait does, does not close the client.
    m_waiting = true;
    m_idle.stop();
    // The reply can outlive this connection; through the QPointer a late answer does nothing once
    // the connection is deleted.
    QPointer<ControlConnection> self(this);
    dispatch(*m_handler, *parsed.request, m_peer, ControlReply([self](const QByteArray &answer) {
        if (self)
            self->answer(answer);
    }));
}

void ControlConnection::answer(const QJsonObject &answer)
{
    this->answer(encodeAnswer(answer));
}

void ControlConnection::answer(const QByteArray &answer)
{
    if (m_socket->state() != QLocalSocket::ConnectedState)
        return;
    m_socket->write(answer);
    m_socket->write("\n", 1);
    // bytesToWrite grows while the client does not read its answers; over kFloodLimit the client
    // is closed.
    if (m_socket->bytesToWrite() > kFloodLimit) {
        closeFlooding("unread answers");
        return;
    }
    m_idle.start();
    if (m_waiting) {
        m_waiting = false;
        // Later, so that a handler answering at once does not recurse here.
        QMetaObject::invokeMethod(this, &ControlConnection::readRequests, Qt::QueuedConnection);
    }
}

void ControlConnection::closeIdle()
{
    qCDebug(lcControl) << "client silent for" << m_idle.interval() << "ms, closed";
    // disconnectFromServer first writes what is pending; finish then follows from the disconnected
    // signal.
    m_socket->disconnectFromServer();
}

void ControlConnection::closeFlooding(const char *why)
{
    qCInfo(lcControl) << "control client" << m_peer.manualDetail() << "closed:" << why;
    m_socket->abort();
    // Called directly; the m_finished guard keeps a disconnected signal from the abort from
    // emitting closed a second time.
    finish();
}

void ControlConnection::finish()
{
    // The server counts clients by closed, so a second emission would take one client off twice.
    if (m_finished)
        return;
    m_finished = true;
    m_idle.stop();
    emit closed();
}

} // namespace zerlin::control
