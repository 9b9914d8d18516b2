#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace zerlin {

// One command from <base>/route/<n>/set, <base>/route/<n>/pause/set or
// <base>/route/<n>/skip/set.
struct RouteCommand
{
    enum class Action {
        On,
        Off,
        Toggle,
        Pulse,  // energise for `seconds`, then release
        Pause,  // the schedule leaves the route alone until `until`
        Skip,   // the route's next scheduled switch is left out
        Resume, // a pause ended or a skip cancelled
    };
    static constexpr int kMaxPulseSeconds = 86400;

    int route = 0; // 1..16
    Action action = Action::Off;
    int seconds = 0;      // Pulse only, 1..kMaxPulseSeconds
    QDateTime until = {}; // Pause only; local time of the service when it has no offset

    bool operator==(const RouteCommand &) const = default;
};

struct RouteCommandParse
{
    enum class Outcome {
        Command, // `command` holds what to do
        Ignored, // a retained message: `reason` says so
        Invalid, // not a command: `reason` says why, for one log line
    };
    Outcome outcome = Outcome::Invalid;
    // Whatever the outcome, `command.route` is the route the topic names, or
    // 0 when it names none.
    RouteCommand command;
    QString reason;
};

// Reads a message on <baseTopic>/route/<n>/set. The payload is ON, OFF,
// TOGGLE (in any case, blanks around it allowed) or a whole number of
// seconds from 1 to 86400 for a pulse. On <baseTopic>/route/<n>/pause/set
// it is an ISO 8601 moment (2027-01-05T08:00, or with its offset) or OFF to
// resume; on <baseTopic>/route/<n>/skip/set PRESS or ON to skip, OFF to
// resume. A retained message is never a command: the broker would hand it
// over again at every reconnect and switch the relay each time.
RouteCommandParse parseRouteCommand(const QString &baseTopic, const QByteArray &topic,
                                    const QByteArray &payload, bool retained);

// `bytes` as one printable line for a log: at most `limit` characters,
// anything outside printable ASCII as \xNN.
QString printableExcerpt(const QByteArray &bytes, qsizetype limit = 40);

} // namespace zerlin
