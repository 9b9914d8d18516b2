#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>

namespace zerlin::ctl {

// One request to the service and its answer, over the control socket.
struct Exchange
{
    enum class Outcome {
        Answered,
        NoService,    // nothing listens at the socket
        NoPermission, // the socket is there but not ours to use
        NoAnswer,     // connected, but no answer line in time
    };
    Outcome outcome = Outcome::NoService;
    QJsonObject answer;
    QString detail; // the system's reason when not answered
};

// A set with wait answers within about 2 s; the rest leaves room for a
// busy machine.
inline constexpr std::chrono::milliseconds kAnswerTimeout{10000};

Exchange exchange(const QString &socketPath, const QByteArray &requestLine,
                  std::chrono::milliseconds timeout = kAnswerTimeout);

// The line for standard error when the exchange failed.
QString exchangeProblem(const Exchange &exchange, const QString &socketPath);

} // namespace zerlin::ctl
