/*
 * Sends one request line over the local control socket and reads back one JSON line, with a single
 * deadline covering both connecting and waiting; exchangeProblem turns any outcome but Answered
 * into the line for standard error.
 */
#include "ctl_client.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QLocalSocket>

namespace zerlin::ctl {

Exchange exchange(const QString &socketPath, const QByteArray &requestLine,
                  std::chrono::milliseconds timeout)
{
    Exchange result;
    // Started before connecting, so the time a slow connection takes comes out of the time left
    // for the answer.
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // A refused access means the socket is there but not ours; any other failure to connect counts
    // as no service.
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        result.outcome = socket.error() == QLocalSocket::SocketAccessError
                             ? Exchange::Outcome::NoPermission
                             : Exchange::Outcome::NoService;
        result.detail = socket.errorString();
        return result;
    }
    socket.write(requestLine + '\n');
    // Set before reading, so every later return without an answer (timeout, closed connection, or
    // a line that is not a JSON object) reports NoAnswer.
    result.outcome = Exchange::Outcome::NoAnswer;
    // Data may come in pieces; this waits for one whole line, and anything sent after it is never
    // read.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            // The wait fails on a timeout and on a closed connection alike; the socket's state
            // tells the two apart.
            result.detail = socket.state() == QLocalSocket::ConnectedState
                                ? QStringLiteral("no answer in time")
                                : QStringLiteral("the service closed the connection");
            return result;
        }
    }
    const QJsonDocument document = QJsonDocument::fromJson(socket.readLine());
    if (!document.isObject()) {
        result.detail = QStringLiteral("the answer is not a JSON object");
        return result;
    }
    result.outcome = Exchange::Outcome::Answered;
    result.answer = document.object();
    return result;
}

QString exchangeProblem(const Exchange &exchange, const QString &socketPath)
{
    switch (exchange.outcome) {
    case Exchange::Outcome::Answered:
        return {};
    case Exchange::Outcome::NoService:
        return QStringLiteral(
                   "no service at %1 (is zerlind running? try: systemctl status zerlind)")
            .arg(socketPath);
    case Exchange::Outcome::NoPermission:
        return QStringLiteral("no permission to use %1 (it is for the service's user and group; "
                              "try: systemctl status zerlind)")
            .arg(socketPath);
    case Exchange::Outcome::NoAnswer:
        return QStringLiteral(
                   "no answer from the service at %1: %2 (try: systemctl status zerlind)")
            .arg(socketPath, exchange.detail);
    }
    return {};
}

} // namespace zerlin::ctl
