/*
 * Turns one line of JSON into a typed Request, and a Request back into a line. parseRequest checks
 * the JSON syntax, that it is an object and that no key repeats, then parseObject picks a parser
 * by "cmd". Each parser first rejects keys its command does not take, then reads each argument
 * through integer, route or a string check; a failed check throws BadRequest, caught once in
 * parseRequest and turned into the error text. Encoder writes each field under the key its parser
 * reads it from, and the helpers at the end give the words for states and holds to both sides.
 */
#include "control_request.h"

#include "json_duplicate_keys.h"
#include "switch_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace zerlin::control {

namespace {

// Thrown only inside this file, so that each check below reads as one line.
struct BadRequest
{
    // The text the client gets as the error answer.
    QString message;
};

// Never returns, so callers such as parseObject need no value after it.
[[noreturn]] void fail(const QString &message)
{
    throw BadRequest{message};
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Each command names the arguments it takes; any other key is an error, so
// that a misspelt argument is never silently ignored.
void checkKeys(const QJsonObject &object, const QString &command, const QStringList &allowed)
{
    // "cmd" is always allowed, as parseObject read it already; {"cmd":"next","cnt":5} fails with
    // unknown argument "cnt" for "next".
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("cmd") && !allowed.contains(it.key()))
            fail(QStringLiteral("unknown argument %1 for %2")
                     .arg(quoted(it.key()), quoted(command)));
    }
}

int integer(const QJsonObject &object, const QString &key, int low, int high)
{
    // A missing key gives an undefined value, which is not a double, so a missing argument and a
    // wrong type get the same message.
    const QJsonValue value = object.value(key);
    const double number = value.toDouble();
    // JSON numbers arrive as doubles: 2.5 fails the floor check, and with a range of 1 to 86400 a
    // "seconds" of 0 or 90000 fails the range.
    if (!value.isDouble() || std::floor(number) != number || number < low || number > high)
        fail(QStringLiteral("%1 must be a whole number from %2 to %3")
                 .arg(quoted(key))
                 .arg(low)
                 .arg(high));
    // The range check above keeps the value within int.
    return int(number);
}

std::optional<int> optionalInteger(const QJsonObject &object, const QString &key, int low, int high)
{
    // Only an absent key is optional; a key present with null or a string still goes through
    // integer and fails.
    if (!object.contains(key))
        return std::nullopt;
    return integer(object, key, low, high);
}

RouteRef route(const QJsonValue &value, const QString &key)
{
    // A string is taken as a name whatever it holds, so "4" stays a name and is not route 4; the
    // service resolves names.
    if (value.isString()) {
        const QString name = value.toString();
        // Broken UTF-16 (a lone surrogate from "\ud800") names nothing and
        // would not survive the way back to UTF-8.
        // Names are configured without blanks around them; " 4 " is neither
        // a name nor route 4.
        if (name.isEmpty() || name.size() > kMaxRouteNameLength || !name.isValidUtf16() ||
            name.trimmed() != name)
            fail(QStringLiteral("%1: a route name has 1 to %2 characters, no blanks around them")
                     .arg(quoted(key))
                     .arg(kMaxRouteNameLength));
        return name;
    }
    // true, null, arrays and objects are not doubles and fail here with the number-or-name
    // message.
    const double number = value.toDouble();
    if (!value.isDouble() || std::floor(number) != number || number < kFirstRoute ||
        number > kLastRoute)
        fail(QStringLiteral("%1: a route is a number from %2 to %3 or a name")
                 .arg(quoted(key))
                 .arg(kFirstRoute)
                 .arg(kLastRoute));
    return int(number);
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Also fails for a missing key, whose value is undefined.
    if (!value.isString())
        fail(QStringLiteral("%1 is missing or not a string").arg(quoted(key)));
    return value.toString();
}

SetRequest parseSet(const QJsonObject &object)
{
    checkKeys(object, QStringLiteral("set"), {"routes", "state", "wait"});
    SetRequest request;
    const QJsonValue routes = object.value(QLatin1String("routes"));
    // Between 1 and kLastRoute entries, as many as there are routes; each is then checked by route
    // with "routes" named in its message.
    if (!routes.isArray() || routes.toArray().isEmpty() || routes.toArray().size() > kLastRoute)
        fail(QStringLiteral("\"routes\" must be a list of 1 to %1 routes").arg(kLastRoute));
    for (const QJsonValue &value : routes.toArray())
        request.routes.append(route(value, QStringLiteral("routes")));

    const QString state = requiredString(object, QStringLiteral("state"));
    // Only set takes "toggle"; all takes on or off alone.
    if (state == QLatin1String("on"))
        request.state = SwitchState::On;
    else if (state == QLatin1String("off"))
        request.state = SwitchState::Off;
    else if (state == QLatin1String("toggle"))
        request.state = SwitchState::Toggle;
    else
        fail(QStringLiteral("\"state\" must be \"on\", \"off\" or \"toggle\""));

    // Left out, wait keeps SetRequest's default of true.
    if (object.contains(QLatin1String("wait"))) {
        const QJsonValue wait = object.value(QLatin1String("wait"));
        if (!wait.isBool())
            fail(QStringLiteral("\"wait\" must be true or false"));
        request.wait = wait.toBool();
    }
    return request;
}

AllRequest parseAll(const QJsonObject &object)
{
    checkKeys(object, QStringLiteral("all"), {"state"});
    const QString state = requiredString(object, QStringLiteral("state"));
    // stateWord gives the same words switchStateName uses for On and Off, so set and all spell the
    // two states alike.
    if (state != stateWord(true) && state != stateWord(false))
        fail(QStringLiteral("\"state\" must be \"on\" or \"off\""));
    return AllRequest{state == stateWord(true)};
}

PulseRequest parsePulse(const QJsonObject &object)
{
    checkKeys(object, QStringLiteral("pulse"), {"route", "seconds"});
    // Checked apart so a missing route says "is missing" rather than the number-or-name message.
    if (!object.contains(QLatin1String("route")))
        fail(QStringLiteral("\"route\" is missing"));
    PulseRequest request;
    request.route = route(object.value(QLatin1String("route")), QStringLiteral("route"));
    // Required: integer fails on a missing key.
    request.seconds = integer(object, QStringLiteral("seconds"), 1, kMaxPulseSeconds);
    return request;
}

NextRequest parseNext(const QJsonObject &object)
{
    checkKeys(object, QStringLiteral("next"), {"count"});
    // No "count" gives kDefaultNextCount, 10.
    return NextRequest{optionalInteger(object, QStringLiteral("count"), 1, kMaxNextCount)
                           .value_or(kDefaultNextCount)};
}

HistoryRequest parseHistory(const QJsonObject &object)
{
    checkKeys(object, QStringLiteral("history"), {"last", "since"});
    HistoryRequest request;
    request.last = optionalInteger(object, QStringLiteral("last"), 1, kMaxHistoryLast);
    if (object.contains(QLatin1String("since"))) {
        const QDateTime since = parseTime(requiredString(object, QStringLiteral("since")));
        if (!since.isValid())
            fail(QStringLiteral("\"since\" must be an ISO 8601 time, e.g. 2024-03-19T18:00:00"));
        request.since = since;
    }
    // With neither key the request becomes the last 20 lines; "since" alone leaves last empty.
    if (!request.last && !request.since)
        request.last = kDefaultHistoryLast;
    return request;
}

HoldRequest parseHold(const QJsonObject &object, HoldRequest::Action action)
{
    const QString command = holdCommand(action);
    // Only pause takes "until"; for skip and resume it is an unknown argument.
    checkKeys(object, command,
              action == HoldRequest::Action::Pause ? QStringList{"route", "until"}
                                                   : QStringList{"route"});
    if (!object.contains(QLatin1String("route")))
        fail(QStringLiteral("\"route\" is missing"));
    HoldRequest request;
    request.action = action;
    request.route = route(object.value(QLatin1String("route")), QStringLiteral("route"));
    if (action == HoldRequest::Action::Pause) {
        // Required for a pause: requiredString fails when "until" is missing.
        const QDateTime until = parseTime(requiredString(object, QStringLiteral("until")));
        if (!until.isValid())
            fail(QStringLiteral("\"until\" must be an ISO 8601 time, e.g. 2027-01-05T08:00:00"));
        request.until = until;
    }
    return request;
}

// A string of 1 to kMaxEntryTextLength characters, whole UTF-16.
QString entryString(const QJsonObject &object, const QString &key)
{
    const QString text = requiredString(object, key);
    // Blank-only text fails, but blanks around real text are kept, unlike route names.
    if (text.trimmed().isEmpty() || text.size() > kMaxEntryTextLength || !text.isValidUtf16())
        fail(QStringLiteral("%1 must have 1 to %2 characters")
                 .arg(quoted(key))
                 .arg(kMaxEntryTextLength));
    return text;
}

EditRequest parseEdit(const QJsonObject &object, EditRequest::Action action)
{
    EditRequest request;
    request.action = action;
    if (action == EditRequest::Action::Add) {
        // "id" is optional, but when given it must pass entryString, so an empty id only ever
        // means the service names the entry.
        checkKeys(object, QStringLiteral("add"), {"entry", "id", "version"});
        request.entry = entryString(object, QStringLiteral("entry"));
        if (object.contains(QLatin1String("id")))
            request.id = entryString(object, QStringLiteral("id"));
    } else {
        checkKeys(object, QStringLiteral("remove"), {"key", "version"});
        request.key = entryString(object, QStringLiteral("key"));
    }
    // Both actions may carry a version.
    if (object.contains(QLatin1String("version")))
        request.version = entryString(object, QStringLiteral("version"));
    return request;
}

Request parseObject(const QJsonObject &object)
{
    // A missing or non-string "cmd" fails here before any command is looked at.
    const QString command = requiredString(object, QStringLiteral("cmd"));
    if (command == QLatin1String("status")) {
        // Commands without arguments accept no key but "cmd".
        checkKeys(object, command, {});
        return StatusRequest{};
    }
    if (command == QLatin1String("set"))
        return parseSet(object);
    if (command == QLatin1String("all"))
        return parseAll(object);
    if (command == QLatin1String("pulse"))
        return parsePulse(object);
    if (command == QLatin1String("next"))
        return parseNext(object);
    if (command == QLatin1String("history"))
        return parseHistory(object);
    if (command == QLatin1String("reload")) {
        checkKeys(object, command, {});
        return ReloadRequest{};
    }
    // Hold commands are matched through holdCommand, the same words the Encoder writes.
    for (const HoldRequest::Action action :
         {HoldRequest::Action::Pause, HoldRequest::Action::Skip, HoldRequest::Action::Resume}) {
        if (command == holdCommand(action))
            return parseHold(object, action);
    }
    if (command == QLatin1String("schedule")) {
        checkKeys(object, command, {});
        return ScheduleRequest{};
    }
    if (command == QLatin1String("add"))
        return parseEdit(object, EditRequest::Action::Add);
    if (command == QLatin1String("remove"))
        return parseEdit(object, EditRequest::Action::Remove);
    // fail throws, so nothing needs to be returned after it.
    fail(QStringLiteral("unknown command %1").arg(quoted(command)));
}

QJsonValue routeJson(const RouteRef &route)
{
    // A number stays a JSON number and a name a string, so route 4 and the name "4" stay apart on
    // the way back.
    if (const int *number = std::get_if<int>(&route))
        return *number;
    return std::get<QString>(route);
}

struct Encoder
{
    QJsonObject operator()(const StatusRequest &) const { return {{"cmd", "status"}}; }
    QJsonObject operator()(const SetRequest &request) const
    {
        QJsonArray routes;
        for (const RouteRef &route : request.routes)
            routes.append(routeJson(route));
        // wait is written even when true, so the line states it outright.
        return {{"cmd", "set"},
                {"routes", routes},
                {"state", switchStateName(request.state)},
                {"wait", request.wait}};
    }
    QJsonObject operator()(const AllRequest &request) const
    {
        return {{"cmd", "all"}, {"state", stateWord(request.on)}};
    }
    QJsonObject operator()(const PulseRequest &request) const
    {
        return {
            {"cmd", "pulse"}, {"route", routeJson(request.route)}, {"seconds", request.seconds}};
    }
    QJsonObject operator()(const NextRequest &request) const
    {
        return {{"cmd", "next"}, {"count", request.count}};
    }
    QJsonObject operator()(const HistoryRequest &request) const
    {
        QJsonObject object{{"cmd", "history"}};
        if (request.last)
            object.insert(QLatin1String("last"), *request.last);
        // Written with milliseconds, the form parseTime reads back.
        if (request.since)
            object.insert(QLatin1String("since"), request.since->toString(Qt::ISODateWithMs));
        return object;
    }
    QJsonObject operator()(const ReloadRequest &) const { return {{"cmd", "reload"}}; }
    QJsonObject operator()(const HoldRequest &request) const
    {
        QJsonObject object{{"cmd", holdCommand(request.action)},
                           {"route", routeJson(request.route)}};
        // With its offset: the time the caller meant, wherever the service runs.
        if (request.until)
            object.insert(QLatin1String("until"), isoSeconds(*request.until));
        return object;
    }
    QJsonObject operator()(const ScheduleRequest &) const { return {{"cmd", "schedule"}}; }
    QJsonObject operator()(const EditRequest &request) const
    {
        QJsonObject object;
        if (request.action == EditRequest::Action::Add) {
            object = {{"cmd", "add"}, {"entry", request.entry}};
            // An empty id is left out and parses back as empty.
            if (!request.id.isEmpty())
                object.insert(QLatin1String("id"), request.id);
        } else {
            object = {{"cmd", "remove"}, {"key", request.key}};
        }
        if (request.version)
            object.insert(QLatin1String("version"), *request.version);
        return object;
    }
};

} // namespace

// Order of checks: JSON syntax, object, repeated keys, then the command's own rules.
ParsedRequest parseRequest(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        return {
            std::nullopt,
            QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset)};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("a request is a JSON object")};
    // A QJsonObject keeps one value per key, so a repeat such as {"cmd":"set","cmd":"status"} can
    // only be found in the raw line.
    if (const std::optional<QString> key = duplicateKey(line))
        return {std::nullopt, QStringLiteral("key %1 appears twice").arg(quoted(*key))};
    // Only parseObject throws BadRequest, so the try covers only it.
    try {
        return {parseObject(document.object()), QString()};
    } catch (const BadRequest &bad) {
        return {std::nullopt, bad.message};
    }
}

QByteArray encodeRequest(const Request &request)
{
    // Compact output keeps the whole request on one line.
    return QJsonDocument(std::visit(Encoder{}, request)).toJson(QJsonDocument::Compact);
}

QDateTime parseTime(const QString &text)
{
    // Surrounding blanks are trimmed, so " 2024-03-19T18:00:00 " is accepted; with or without
    // milliseconds both parse.
    return QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
}

QString routeRefText(const RouteRef &route)
{
    if (const int *number = std::get_if<int>(&route))
        return QString::number(*number);
    return std::get<QString>(route);
}

QString switchStateName(SwitchState state)
{
    switch (state) {
    case SwitchState::On:
        return stateWord(true);
    case SwitchState::Off:
        return stateWord(false);
    case SwitchState::Toggle:
        return QStringLiteral("toggle");
    }
    // Reached only for a value outside the enum.
    return {};
}

QString holdCommand(HoldRequest::Action action)
{
    switch (action) {
    case HoldRequest::Action::Pause:
        return QStringLiteral("pause");
    case HoldRequest::Action::Skip:
        return QStringLiteral("skip");
    case HoldRequest::Action::Resume:
        return QStringLiteral("resume");
    }
    return {};
}

} // namespace zerlin::control
