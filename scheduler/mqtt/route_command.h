#pragma once

#include <QByteArray>
#include <QString>

namespace zerlin {

// One command from <base>/route/<n>/set.
struct RouteCommand
{
    enum class Action {
        On,
        Off,
        Toggle,
        Pulse, // energise for `seconds`, then release
    };
    static constexpr int kMaxPulseSeconds = 86400;

    int route = 0; // 1..16
    Action action = Action::Off;
    int seconds = 0; // Pulse only, 1..kMaxPulseSeconds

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
// seconds from 1 to 86400 for a pulse. A retained message is never a
// command: the broker would hand it over again at every reconnect and
// switch the relay each time.
RouteCommandParse parseRouteCommand(const QString &baseTopic, const QByteArray &topic,
                                    const QByteArray &payload, bool retained);

// `bytes` as one printable line for a log: at most `limit` characters,
// anything outside printable ASCII as \xNN.
QString printableExcerpt(const QByteArray &bytes, qsizetype limit = 40);

} // namespace zerlin
