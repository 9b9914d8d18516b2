// Arbitrary MQTT messages through the route command parser. The first byte
// holds flags (bit 0: retained; bit 1: the topic is under the base's route
// folder, which reaches past the topic check more often: "3/set",
// "3/pause/set", "3/skip/set"); the rest is the
// topic up to the first newline, then the payload, also padded to more than
// the client hands on. Nothing may crash, and every property below holds.
#include "route_command.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

using zerlin::RouteCommand;
using zerlin::RouteCommandParse;

namespace {

const QString kBase = QStringLiteral("zerlin/fz-1");

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// A reason goes into one log line: printable ASCII, bounded whatever came in.
void checkReason(const QString &reason)
{
    check(!reason.isEmpty());
    check(reason.size() < 700);
    for (QChar c : reason)
        check(c.unicode() >= 0x20 && c.unicode() < 0x7f);
}

QByteArray payloadOf(const RouteCommand &command)
{
    switch (command.action) {
    case RouteCommand::Action::On:
        return "ON";
    case RouteCommand::Action::Off:
        return "OFF";
    case RouteCommand::Action::Toggle:
        return "TOGGLE";
    case RouteCommand::Action::Pulse:
        return QByteArray::number(command.seconds);
    case RouteCommand::Action::Pause:
        return command.until.toString(Qt::ISODateWithMs).toLatin1();
    case RouteCommand::Action::Skip:
        return "PRESS";
    case RouteCommand::Action::Resume:
        return "OFF";
    }
    return {};
}

// The topic under the route's folder a command of the action comes on: its
// set topic, or the pause or skip one; a resume comes on either of those.
bool isTopicOf(const QByteArray &topic, const RouteCommand &command)
{
    const QByteArray route = kBase.toUtf8() + "/route/" + QByteArray::number(command.route);
    switch (command.action) {
    case RouteCommand::Action::Pause:
        return topic == route + "/pause/set";
    case RouteCommand::Action::Skip:
        return topic == route + "/skip/set";
    case RouteCommand::Action::Resume:
        return topic == route + "/pause/set" || topic == route + "/skip/set";
    case RouteCommand::Action::On:
    case RouteCommand::Action::Off:
    case RouteCommand::Action::Toggle:
    case RouteCommand::Action::Pulse:
        return topic == route + "/set";
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool retained = data[0] & 1;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype newline = rest.indexOf('\n');
    QByteArray topic = newline < 0 ? rest : rest.left(newline);
    const QByteArray payload = newline < 0 ? QByteArray() : rest.mid(newline + 1);
    if (data[0] & 2)
        topic = kBase.toUtf8() + "/route/" + topic;

    const RouteCommandParse parse = zerlin::parseRouteCommand(kBase, topic, payload, retained);
    switch (parse.outcome) {
    case RouteCommandParse::Outcome::Command: {
        check(!retained);
        const RouteCommand &command = parse.command;
        check(command.route >= 1 && command.route <= 16);
        check(isTopicOf(topic, command));
        if (command.action == RouteCommand::Action::Pulse)
            check(command.seconds >= 1 && command.seconds <= RouteCommand::kMaxPulseSeconds);
        else
            check(command.seconds == 0);
        check(command.until.isValid() == (command.action == RouteCommand::Action::Pause));
        // The command written back the way a user would is read as itself.
        const RouteCommandParse again =
            zerlin::parseRouteCommand(kBase, topic, payloadOf(command), false);
        check(again.outcome == RouteCommandParse::Outcome::Command);
        check(again.command == command);
        break;
    }
    case RouteCommandParse::Outcome::Ignored:
        check(retained);
        check(parse.command.route >= 1 && parse.command.route <= 16);
        checkReason(parse.reason);
        break;
    case RouteCommandParse::Outcome::Invalid:
        checkReason(parse.reason);
        // A topic that is not a route's set topic is invalid whether or not
        // the message is retained; the same payload as a retained message
        // is never a command.
        check(zerlin::parseRouteCommand(kBase, topic, payload, true).outcome !=
              RouteCommandParse::Outcome::Command);
        break;
    }

    // The payload padded with blanks past what the client hands on (it cuts
    // a larger one there): never a command, and the reason stays one line.
    const QByteArray large = payload + QByteArray(4097 - payload.size() % 4097, ' ');
    const RouteCommandParse big = zerlin::parseRouteCommand(kBase, topic, large, retained);
    check(big.outcome != RouteCommandParse::Outcome::Command);
    checkReason(big.reason);

    const QString excerpt = zerlin::printableExcerpt(payload);
    for (QChar c : excerpt)
        check(c.unicode() >= 0x20 && c.unicode() < 0x7f);
    return 0;
}
