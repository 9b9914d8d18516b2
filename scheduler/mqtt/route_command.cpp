/*
 * Turns one MQTT message on a route's set, pause/set or skip/set topic into a RouteCommandParse.
 * parseRouteCommand chooses the topic's kind from its suffix, cuts out the route number between
 * the prefix and that suffix and checks it with routeNumber, and turns retained messages away. It
 * then reads the payload itself for plain set topics, or hands it to parseHold for pause and skip.
 * Each rejection is built by invalid and carries a reason made with printableExcerpt, so bytes
 * from the broker reach a log only as printable ASCII.
 */
#include "route_command.h"

#include "routes.h"

namespace zerlin {

namespace {

// A longer payload is not read as a word at all, and parseHold refuses a pause time of this
// untrimmed length or more.
constexpr qsizetype kMaxPayload = 32;

// Starts from a default parse, so command.route stays 0 until a caller that has found the route
// sets it again.
RouteCommandParse invalid(const QString &reason)
{
    RouteCommandParse parse;
    parse.outcome = RouteCommandParse::Outcome::Invalid;
    parse.reason = reason;
    return parse;
}

// Empty text is refused, so an empty route number or pulse payload never counts as zero.
bool allDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "1".."16" without leading zeros; 0 for anything else.
int routeNumber(const QByteArray &text)
{
    // The size and leading-zero tests turn away "016" or "007" and keep toInt to two digits: "12"
    // passes and gives 12, and isRoute then decides whether 12 is a route.
    if (!allDigits(text) || text.size() > 2 || text.startsWith('0'))
        return 0;
    const int route = text.toInt();
    return isRoute(route) ? route : 0;
}

// A pause or skip topic's payload, read once the topic named a route.
RouteCommandParse parseHold(RouteCommandParse parse, RouteCommand::Action kind,
                            const QByteArray &word, const QByteArray &payload)
{
    // Kept because the invalid parses below start afresh and must be given the route again.
    const int route = parse.command.route;
    parse.outcome = RouteCommandParse::Outcome::Command;
    // OFF resumes on both pause and skip topics, so it is tested before the kind.
    if (word == "OFF") {
        parse.command.action = RouteCommand::Action::Resume;
        return parse;
    }
    if (kind == RouteCommand::Action::Skip) {
        if (word == "PRESS" || word == "ON") {
            parse.command.action = RouteCommand::Action::Skip;
            return parse;
        }
        RouteCommandParse bad =
            invalid(QStringLiteral("skip command \"%1\" for route %2 is not PRESS, ON or OFF")
                        .arg(printableExcerpt(payload))
                        .arg(route));
        bad.command.route = route;
        return bad;
    }
    // Parsed from the trimmed payload rather than the upper-cased word, so the time and any offset
    // are read as sent.
    const QDateTime until =
        QDateTime::fromString(QString::fromLatin1(payload.trimmed()), Qt::ISODateWithMs);
    // A payload over the bound is refused even when its time would parse.
    if (payload.size() > kMaxPayload || !until.isValid()) {
        RouteCommandParse bad =
            invalid(QStringLiteral("pause command \"%1\" for route %2 is not a time such as "
                                   "2027-01-05T08:00 or OFF")
                        .arg(printableExcerpt(payload))
                        .arg(route));
        bad.command.route = route;
        return bad;
    }
    parse.command.action = RouteCommand::Action::Pause;
    parse.command.until = until;
    return parse;
}

} // namespace

QString printableExcerpt(const QByteArray &bytes, qsizetype limit)
{
    QString text;
    // The limit counts output characters, and an escaped byte takes four of them: with limit 40,
    // ten bytes that are not printable fill it.
    for (qsizetype i = 0; i < bytes.size() && text.size() < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped as well, so that input text such as "\x41" cannot be taken for
        // an escape.
        if (c >= 0x20 && c < 0x7f && c != '\\')
            text += QLatin1Char(char(c));
        else
            text += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    // Reaching the limit is taken to mean that bytes were left out.
    if (text.size() >= limit && bytes.size() > 0)
        text += QStringLiteral("...");
    return text;
}

RouteCommandParse parseRouteCommand(const QString &baseTopic, const QByteArray &topic,
                                    const QByteArray &payload, bool retained)
{
    const QByteArray prefix = baseTopic.toUtf8() + "/route/";
    QByteArray suffix = "/set";
    RouteCommand::Action kind = RouteCommand::Action::On;
    // At most one of the hold suffixes can end a topic. Any other topic keeps "/set", and On as
    // its kind, which here only means "not a hold topic".
    for (const auto &[holdSuffix, action] :
         {std::pair<QByteArray, RouteCommand::Action>{"/pause/set", RouteCommand::Action::Pause},
          std::pair<QByteArray, RouteCommand::Action>{"/skip/set", RouteCommand::Action::Skip}}) {
        if (topic.endsWith(holdSuffix)) {
            suffix = holdSuffix;
            kind = action;
        }
    }
    // The size test demands at least one byte between prefix and suffix: "base/route//set" is
    // turned away here rather than reaching routeNumber.
    if (!topic.startsWith(prefix) || !topic.endsWith(suffix) ||
        topic.size() <= prefix.size() + suffix.size())
        return invalid(QStringLiteral("topic %1 is not a route's set topic")
                           .arg(printableExcerpt(topic, 200)));
    const QByteArray number =
        topic.mid(prefix.size(), topic.size() - prefix.size() - suffix.size());
    const int route = routeNumber(number);
    if (route == 0)
        return invalid(QStringLiteral("topic %1 names no route from 1 to %2")
                           .arg(printableExcerpt(topic, 200))
                           .arg(kRouteCount));

    RouteCommandParse parse;
    parse.command.route = route;
    // Tested once the route is known, so the Ignored outcome still names it; the payload is never
    // read as a command.
    if (retained) {
        parse.outcome = RouteCommandParse::Outcome::Ignored;
        parse.reason = QStringLiteral("retained command \"%1\" for route %2 ignored; clear it "
                                      "with an empty retained message")
                           .arg(printableExcerpt(payload))
                           .arg(route);
        return parse;
    }

    // An oversized payload becomes an empty word, which matches no keyword and fails allDigits, so
    // it falls through to the invalid branch.
    const QByteArray word = payload.size() <= kMaxPayload ? payload.trimmed().toUpper() : "";
    if (kind != RouteCommand::Action::On)
        return parseHold(parse, kind, word, payload);
    if (word == "ON") {
        parse.command.action = RouteCommand::Action::On;
    } else if (word == "OFF") {
        parse.command.action = RouteCommand::Action::Off;
    } else if (word == "TOGGLE") {
        parse.command.action = RouteCommand::Action::Toggle;
    } else if (allDigits(word) && word.size() <= 6 && word.toInt() >= 1 &&
               word.toInt() <= RouteCommand::kMaxPulseSeconds) {
        parse.command.action = RouteCommand::Action::Pulse;
        parse.command.seconds = word.toInt();
    } else {
        RouteCommandParse bad =
            invalid(QStringLiteral("command \"%1\" for route %2 is not ON, OFF, TOGGLE or a "
                                   "number of seconds from 1 to %3")
                        .arg(printableExcerpt(payload))
                        .arg(route)
                        .arg(RouteCommand::kMaxPulseSeconds));
        bad.command.route = route;
        return bad;
    }
    parse.outcome = RouteCommandParse::Outcome::Command;
    return parse;
}

} // namespace zerlin
