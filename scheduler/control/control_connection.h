#pragma once

#include "control_handler.h"
#include "line_framer.h"

#include <QObject>
#include <QTimer>

#include <chrono>

class QLocalSocket;

namespace zerlin::control {

// One client of the control socket. Requests are taken one at a time, so
// answers come in the order of the requests; while one waits for its answer
// the next lines stay unread and the client's writes back up in the socket.
class ControlConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLineLength = 64 * 1024;
    // A client that goes on past this within one over-long line, or leaves
    // this much of its answers unread, is flooding and gets closed.
    static constexpr qsizetype kFloodLimit = 1024 * 1024;

    ControlConnection(QLocalSocket *socket, ControlHandler *handler,
                      std::chrono::milliseconds idleTimeout, QObject *parent = nullptr);

    const ControlPeer &peer() const { return m_peer; }

signals:
    // Once, when the client went away or was closed.
    void closed();

private:
    void readRequests();
    void take(const LineFramer::Event &event);
    void answer(const QJsonObject &answer);
    // An encoded answer (encodeAnswer), without its line end.
    void answer(const QByteArray &answer);
    void closeIdle();
    void closeFlooding(const char *why);
    void finish();

    QLocalSocket *m_socket;
    ControlHandler *m_handler;
    ControlPeer m_peer;
    LineFramer m_framer{kMaxLineLength};
    QTimer m_idle;
    bool m_waiting = false; // a request is with the handler
    bool m_finished = false;
};

} // namespace zerlin::control
