/*
 * Answers the page's HTTP requests and checks its WebSockets, acting on the scheduler through the
 * door. handleRequest caps the body and wraps the reply so every answer gets addSecurityHeaders,
 * then calls route. Paths outside /api go to serveFile and /api/login to login. Every other /api
 * path needs a session cookie, a type, Origin and token check for changes, and a JSON-object body;
 * it is then dispatched by its path segments and the session's role. Some handlers answer later
 * from the door's callbacks. Sessions, the login throttle and the idle sweep share one clock;
 * /api/live sockets go to the LiveHub.
 */
#include "web_api.h"

#include "companion_entry_json.h"
#include "password_hash.h"
#include "schedule_entries_json.h"
#include "web_json.h"
#include "web_log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace zerlin::web {

namespace {

// The header in which a change carries the session's csrf token; refuseChange compares it in
// constant time.
constexpr char kCsrfHeader[] = "x-csrf-token";
// Any non-empty value marks a request the page made by itself, which sessionOf does not count as
// activity.
constexpr char kUnattendedHeader[] = "x-unattended";
// Caps every history answer: the day view's records, the CSV default and any limit asked for.
constexpr int kMaxHistoryLines = 5000;
// The most switches /api/next returns, whatever count is asked.
constexpr int kMaxNextSwitches = 100;

HttpResponse jsonAnswer(int status, const QJsonObject &object)
{
    return HttpResponse::json(status, compact(object));
}

// Every failure answer is a JSON object {"error": message} with the given status.
HttpResponse error(int status, const QString &message)
{
    return jsonAnswer(status, {{"error", message}});
}

// Methods that change something and so pass through refuseChange; on /api the only other method
// let through is GET.
bool isChange(const QByteArray &method)
{
    return method == "POST" || method == "PUT" || method == "DELETE";
}

// The origin this request was sent to, as a browser writes it.
QByteArray ownOrigin(const HttpRequest &request)
{
    return (request.secure ? "https://" : "http://") + request.header("host");
}

// Chosen from the suffix alone; only names on serveFile's list reach here, and other suffixes are
// sent as plain bytes.
QString contentTypeOf(const QString &path)
{
    if (path.endsWith(QLatin1String(".html")))
        return QStringLiteral("text/html; charset=utf-8");
    if (path.endsWith(QLatin1String(".js")))
        return QStringLiteral("text/javascript; charset=utf-8");
    if (path.endsWith(QLatin1String(".css")))
        return QStringLiteral("text/css; charset=utf-8");
    if (path.endsWith(QLatin1String(".svg")))
        return QStringLiteral("image/svg+xml");
    return QStringLiteral("application/octet-stream");
}

// An empty name means no filter (nullopt, ok true), and a known name filters by that cause. An
// unknown name gives nullopt with ok false, so callers must read ok to tell the first and last
// apart.
std::optional<SwitchCause> causeFilter(const QString &name, bool *ok)
{
    *ok = true;
    if (name.isEmpty())
        return std::nullopt;
    const std::optional<SwitchCause> cause = causeFromName(name);
    *ok = cause.has_value();
    return cause;
}

std::optional<QDateTime> timeFilter(const QString &text, bool endOfDay, bool *ok)
{
    *ok = true;
    if (text.isEmpty())
        return std::nullopt;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // Only a bare YYYY-MM-DD of exactly ten characters counts as a day. As the end of a range it
    // becomes the start of the next day, so a `to` date covers the whole day. Longer text is
    // parsed as an ISO date-time, and text that does not parse sets ok to false.
    if (date.isValid() && text.size() == 10)
        return endOfDay ? date.addDays(1).startOfDay() : date.startOfDay();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    *ok = time.isValid();
    return time;
}

} // namespace

// setHeader replaces headers of the same name, so these values override a handler's. Cache-Control
// is the exception: it is left alone when set, so serveFile's no-cache survives. The policy lets
// the page load scripts, styles, images and connections only from its own origin and forbids
// framing.
void addSecurityHeaders(HttpResponse &response)
{
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                       "connect-src 'self'; base-uri 'none'; form-action 'self'; "
                       "frame-ancestors 'none'");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Cross-Origin-Resource-Policy", "same-origin");
    if (response.headerValue("Cache-Control").isEmpty())
        response.setHeader("Cache-Control", "no-store");
}

// Without a clock, the current UTC time is used. Sessions and the throttle get the same clock, so
// a test clock drives their expiry. The hub starts with the default client cap.
WebApi::WebApi(ServiceOperations *door, WebUsers users, std::chrono::seconds sessionIdle,
               Clock clock, QObject *parent)
    : QObject(parent)
    , m_door(door)
    , m_users(std::move(users))
    , m_clock(clock ? clock : [] { return QDateTime::currentDateTimeUtc(); })
    , m_sessions(sessionIdle, m_clock)
    , m_throttle(m_clock)
    , m_hub(new LiveHub(door, LiveHub::kDefaultMaxClients, this))
{
    // Only requests keep a session alive, never its live pages: a page left
    // open on a wall is no one acting, and a session forgotten on a shared
    // screen ends after its idle time like any other.
    m_sessions.setEndedHandler([this](const QByteArray &id) { m_hub->closeSession(id); });
    // closeIdleSessions runs every kSessionSweep; a very coarse timer, which Qt may fire to the
    // nearest second, is enough for that.
    m_sweep.setTimerType(Qt::VeryCoarseTimer);
    m_sweep.setInterval(kSessionSweep);
    connect(&m_sweep, &QTimer::timeout, this, &WebApi::closeIdleSessions);
    m_sweep.start();
}

void WebApi::setUsers(WebUsers users)
{
    // A user's sessions survive only if the new list has the same name with the same role and
    // hash. A removed user, a new role or a new password ends all of that user's sessions; users
    // found only in the new list need nothing.
    for (const WebUser &before : m_users.users()) {
        const WebUser *after = users.find(before.name);
        if (after && after->role == before.role && after->hash == before.hash)
            continue;
        if (const int ended = m_sessions.closeUser(before.name))
            qCInfo(lcWeb).noquote()
                << QStringLiteral("%1 session(s) of '%2' ended: the user was removed or changed")
                       .arg(ended)
                       .arg(before.name);
    }
    m_users = std::move(users);
}

void WebApi::setMaxLiveClients(int count)
{
    // The new hub starts with no clients; only sockets added after this count against `count`.
    delete m_hub;
    m_hub = new LiveHub(m_door, count, this);
}

void WebApi::handleRequest(const HttpRequest &request, HttpReply reply)
{
    // Every answer given through route gets the security headers here, including answers sent
    // later from callbacks, since they call this copy.
    auto secured = [reply](const HttpResponse &response) {
        HttpResponse answer = response;
        addSecurityHeaders(answer);
        reply(answer);
    };
    // A body over kMaxBodyBytes is refused before any routing or session lookup.
    if (request.body.size() > HttpLimits::kMaxBodyBytes) {
        secured(error(413, QStringLiteral("the request body is larger than %1 bytes")
                               .arg(HttpLimits::kMaxBodyBytes)));
        return;
    }
    route(request, secured);
}

std::optional<Session> WebApi::sessionOf(const HttpRequest &request)
{
    // Without the session cookie there is no session. Otherwise m_sessions.use decides, told
    // whether this request counts as someone acting.
    const std::optional<QByteArray> id = request.cookie(kSessionCookie);
    if (!id)
        return std::nullopt;
    // The live feed's upgrade and what the page fetches by itself (marked
    // so) are not someone acting: they do not keep the session alive.
    const bool acting =
        request.path != QLatin1String("/api/live") && request.header(kUnattendedHeader).isEmpty();
    return m_sessions.use(*id, acting);
}

std::optional<HttpResponse> WebApi::refuseChange(const HttpRequest &request,
                                                 const Session *session) const
{
    // Only the lower-cased media type before any ';' counts, so "Application/JSON; charset=utf-8"
    // passes. Only a DELETE with an empty body may leave the type out.
    const QByteArray type = request.header("content-type").split(';').first().trimmed().toLower();
    if (!request.body.isEmpty() || request.method != "DELETE") {
        if (type != "application/json")
            return error(415, QStringLiteral("a change is sent as application/json"));
    }
    // An absent Origin reads as empty and never equals ownOrigin, so such a change is refused.
    if (request.header("origin") != ownOrigin(request))
        return error(403, QStringLiteral("the request does not come from this page"));
    // With no session, as at login, the token is not checked. Otherwise an absent header fails,
    // since sameToken never matches an empty token.
    if (session && !PasswordHash::sameToken(request.header(kCsrfHeader), session->csrf))
        return error(403, QStringLiteral("the request lacks the page's token"));
    return std::nullopt;
}

void WebApi::route(const HttpRequest &request, const HttpReply &reply)
{
    const QString path = request.path;
    // Anything outside /api/ is a file request and needs no session.
    if (!path.startsWith(QLatin1String("/api/"))) {
        serveFile(request, reply);
        return;
    }
    if (path == QLatin1String("/api/login")) {
        if (request.method != "POST") {
            reply(error(405, QStringLiteral("log in with POST")));
            return;
        }
        login(request, reply);
        return;
    }
    // Every /api path except the login needs a live session, looked up before the method is
    // checked.
    std::optional<Session> session = sessionOf(request);
    if (!session) {
        reply(error(401, QStringLiteral("log in first")));
        return;
    }
    // Changes are checked before the body is parsed. Any method other than POST, PUT, DELETE and
    // GET is refused here.
    if (isChange(request.method)) {
        if (auto refusal = refuseChange(request, &*session)) {
            reply(*refusal);
            return;
        }
    } else if (request.method != "GET") {
        reply(error(405, QStringLiteral("method not allowed")));
        return;
    }
    QJsonObject body;
    // An empty body stays an empty object. A non-empty one, on GET too, must be a JSON object, so
    // an array or malformed text gets 400.
    if (!request.body.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        if (!document.isObject()) {
            reply(error(400, QStringLiteral("the body is not a JSON object")));
            return;
        }
        body = document.object();
    }
    Call call{request, *session, reply};
    // mid(5) drops "/api/", so "/api/schedule/entries/x1" splits into "schedule", "entries" and
    // "x1". A trailing slash leaves an empty last part, which fails the size checks.
    const QStringList parts = path.mid(5).split(QLatin1Char('/'));
    const QString &first = parts.first();
    const Role role = session->role;
    // Answers 403 itself and returns false, so a branch runs its handler only when allowed. It
    // relies on Role's ordering: a higher role may do whatever a lower one may.
    auto needs = [&](Role least) {
        if (role >= least)
            return true;
        reply(error(403, QStringLiteral("your role (%1) may not do this").arg(roleName(role))));
        return false;
    };
    const bool get = request.method == "GET";
    // Logout also clears the browser's cookie with an empty value and Max-Age=0.
    if (first == QLatin1String("logout") && request.method == "POST") {
        m_sessions.close(session->id);
        HttpResponse answer = jsonAnswer(200, {{"ok", true}});
        answer.setHeader("Set-Cookie", QByteArray(kSessionCookie) +
                                           "=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");
        reply(answer);
    } else if (first == QLatin1String("status") && get && parts.size() == 1) {
        status(call);
    } else if (first == QLatin1String("routes") && parts.size() == 2 && request.method == "POST") {
        if (needs(Role::Operator))
            switchRoute(call, parts[1], body);
    } else if (first == QLatin1String("schedule") && parts.size() == 1 && get) {
        schedule(call);
    } else if (first == QLatin1String("schedule") && parts.size() >= 2 &&
               parts[1] == QLatin1String("entries") && parts.size() <= 3 && !get) {
        if (needs(Role::Editor))
            editSchedule(call, parts.value(2), body);
    } else if (first == QLatin1String("reload") && parts.size() == 1 && request.method == "POST") {
        if (!needs(Role::Editor))
            return;
        // The door answers later, so reply is copied into the callback; route's reference to it is
        // gone by then.
        m_door->reload([reply](const ReloadResult &result) {
            if (const auto *refusal = std::get_if<Refusal>(&result))
                reply(error(409, refusal->reason));
            else
                reply(jsonAnswer(200, {{"ok", true},
                                       {"file", std::get<ReloadOutcome>(result).file},
                                       {"entries", std::get<ReloadOutcome>(result).entriesAfter}}));
        });
    } else if (first == QLatin1String("day") && get && parts.size() == 1) {
        day(call);
    } else if (first == QLatin1String("next") && get && parts.size() == 1) {
        next(call);
    } else if ((first == QLatin1String("history") || first == QLatin1String("history.csv")) &&
               get && parts.size() == 1) {
        history(call, first == QLatin1String("history.csv"));
    } else if (first == QLatin1String("me") && get && parts.size() == 1) {
        reply(jsonAnswer(200, {{"user", session->user},
                               {"role", roleName(session->role)},
                               {"csrf", QString::fromLatin1(session->csrf)}}));
    } else {
        reply(error(404, QStringLiteral("no such request")));
    }
}

void WebApi::login(const HttpRequest &request, const HttpReply &reply)
{
    // Applies the same type and Origin checks as any change, but no token check, since none exists
    // before login.
    if (auto refusal = refuseChange(request, nullptr)) {
        reply(*refusal);
        return;
    }
    // Failed logins are counted per peer address. While the throttle asks for a wait, the password
    // is not checked at all, and Retry-After gives the seconds.
    const std::chrono::seconds wait = m_throttle.waitFor(request.peer);
    if (wait.count() > 0) {
        HttpResponse answer = error(
            429, QStringLiteral("too many failed logins; try again in %1 s").arg(wait.count()));
        answer.setHeader("Retry-After", QByteArray::number(qint64(wait.count())));
        reply(answer);
        return;
    }
    // A body that is not a JSON object yields an empty name and password, which fail like any
    // wrong login.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString name = body.value(QLatin1String("user")).toString();
    const QString password = body.value(QLatin1String("password")).toString();
    const WebUser *user = m_users.find(name);
    // A missing user costs a hash check too: the time does not tell names.
    const bool matches = PasswordHash::verify(user ? user->hash : PasswordHash::decoy(), password);
    // An unknown name and a wrong password get the same 401 and both count against the peer. The
    // logged name is cut to 40 characters.
    if (!user || !matches) {
        m_throttle.failed(request.peer);
        qCWarning(lcWeb).noquote() << QStringLiteral("failed login as '%1' from %2")
                                          .arg(name.left(40), request.peer.toString());
        reply(error(401, QStringLiteral("wrong user or password")));
        return;
    }
    m_throttle.succeeded(request.peer);
    // The session id goes into the cookie and the csrf token into the answer; the page sends that
    // token back with every change.
    const Session session = m_sessions.open(user->name, user->role);
    qCInfo(lcWeb).noquote() << QStringLiteral("%1 logged in (%2) from %3")
                                   .arg(user->name, roleName(user->role), request.peer.toString());
    HttpResponse answer = jsonAnswer(200, {{"user", user->name},
                                           {"role", roleName(user->role)},
                                           {"csrf", QString::fromLatin1(session.csrf)}});
    QByteArray cookie =
        QByteArray(kSessionCookie) + '=' + session.id + "; Path=/; HttpOnly; SameSite=Strict";
    // The cookie is marked Secure only when the request came over TLS, so logins over plain HTTP
    // still work.
    if (request.secure)
        cookie += "; Secure";
    answer.setHeader("Set-Cookie", cookie);
    reply(answer);
}

void WebApi::serveFile(const HttpRequest &request, const HttpReply &reply)
{
    if (request.method != "GET" && request.method != "HEAD") {
        reply(error(405, QStringLiteral("method not allowed")));
        return;
    }
    QString name = request.path;
    // "/" serves index.html.
    if (name == QLatin1String("/"))
        name = QStringLiteral("/index.html");
    static const QStringList kFiles{QStringLiteral("/index.html"),  QStringLiteral("/app.js"),
                                    QStringLiteral("/i18n.js"),     QStringLiteral("/day.js"),
                                    QStringLiteral("/schedule.js"), QStringLiteral("/style.css"),
                                    QStringLiteral("/hold.js")};
    // Only these names are served, so no path can reach any other file or resource.
    if (!kFiles.contains(name)) {
        reply(HttpResponse::text(404, QStringLiteral("not found\n")));
        return;
    }
    // Files come from the Qt resource folder :/web; a listed name missing there also gets 404.
    QFile file(QStringLiteral(":/web") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        reply(HttpResponse::text(404, QStringLiteral("not found\n")));
        return;
    }
    // HEAD gets the same type with an empty body, so its Content-Length is 0.
    HttpResponse answer{200,
                        contentTypeOf(name).toLatin1(),
                        request.method == "HEAD" ? QByteArray() : file.readAll(),
                        {}};
    // no-cache makes the browser revalidate on every load; addSecurityHeaders leaves it in place.
    answer.setHeader("Cache-Control", "no-cache");
    reply(answer);
}

void WebApi::status(Call &call)
{
    call.reply(jsonAnswer(200, statusJson(m_door->snapshot())));
}

void WebApi::switchRoute(Call &call, const QString &which, const QJsonObject &body)
{
    // Actions are recorded as done by "web:" followed by the session's user name.
    const QString who = QStringLiteral("web:%1").arg(call.session.user);
    // Captures call by reference; it is only called before switchRoute returns.
    auto answerSwitch = [&](const SwitchResult &result) {
        if (const auto *refusal = std::get_if<Refusal>(&result)) {
            call.reply(error(409, refusal->reason));
            return;
        }
        QJsonArray routes;
        for (const RouteSnapshot &route : std::get<SwitchOutcome>(result).routes)
            routes.append(routeJson(route));
        call.reply(jsonAnswer(200, {{"ok", true}, {"routes", routes}}));
    };
    const QString state = body.value(QLatin1String("state")).toString();
    // "all" takes only on or off; toggle is refused for it.
    if (which == QLatin1String("all")) {
        if (state != QLatin1String("on") && state != QLatin1String("off")) {
            call.reply(error(400, QStringLiteral("state must be \"on\" or \"off\"")));
            return;
        }
        answerSwitch(m_door->switchAll(state == QLatin1String("on"), who));
        return;
    }
    bool isNumber = false;
    const int route = which.toInt(&isNumber);
    // A non-number such as "x", or a number isRoute rejects, gets 404.
    if (!isNumber || !isRoute(route)) {
        call.reply(error(404, QStringLiteral("routes are 1 to %1").arg(kRouteCount)));
        return;
    }
    // Any of pause, skip or resume hands the request to holdRoute, ahead of pulse and state.
    if (body.contains(QLatin1String("pause")) || body.contains(QLatin1String("skip")) ||
        body.contains(QLatin1String("resume"))) {
        holdRoute(call, route, body);
        return;
    }
    if (body.contains(QLatin1String("pulse"))) {
        // toInt(0) turns a missing or non-numeric pulse into 0, which the range check refuses;
        // 86400 seconds is one day.
        const int seconds = body.value(QLatin1String("pulse")).toInt(0);
        if (seconds < 1 || seconds > 86400) {
            call.reply(error(400, QStringLiteral("pulse is 1 to 86400 seconds")));
            return;
        }
        const PulseResult result = m_door->pulse(route, seconds, who);
        if (const auto *refusal = std::get_if<Refusal>(&result)) {
            call.reply(error(409, refusal->reason));
            return;
        }
        const PulseOutcome &outcome = std::get<PulseOutcome>(result);
        QJsonObject answer{{"ok", true}, {"routes", QJsonArray{routeJson(outcome.route)}}};
        // off_at is when the pulse ends, written by isoSeconds.
        answer.insert(QLatin1String("off_at"), isoSeconds(outcome.offAt));
        call.reply(jsonAnswer(200, answer));
        return;
    }
    // A missing state reads as "" and is refused rather than taken as toggle.
    SwitchAction action = SwitchAction::Toggle;
    if (state == QLatin1String("on"))
        action = SwitchAction::On;
    else if (state == QLatin1String("off"))
        action = SwitchAction::Off;
    else if (state != QLatin1String("toggle")) {
        call.reply(error(400, QStringLiteral("state must be \"on\", \"off\" or \"toggle\"")));
        return;
    }
    answerSwitch(m_door->switchRoutes({route}, action, who));
}

void WebApi::schedule(Call &call)
{
    const ScheduleEntries schedule = m_door->scheduleEntries();
    HttpResponse answer = jsonAnswer(200, scheduleEntriesJson(schedule));
    // The ETag is the schedule's version in quotes, which editSchedule expects back in If-Match.
    answer.setHeader("ETag", '"' + schedule.version.toLatin1() + '"');
    call.reply(answer);
}

void WebApi::editSchedule(Call &call, const QString &id, const QJsonObject &body)
{
    QByteArray version = call.request.header("if-match");
    // One pair of surrounding quotes is stripped, so "\"abc\"" becomes abc; an unquoted value is
    // used as it is.
    if (version.startsWith('"') && version.endsWith('"') && version.size() >= 2)
        version = version.mid(1, version.size() - 2);
    if (version.isEmpty()) {
        call.reply(error(428, QStringLiteral("send the schedule's version in If-Match")));
        return;
    }
    const QByteArray &method = call.request.method;
    // POST must come without an id, and PUT and DELETE with one. A POST to .../entries/x1 or a PUT
    // to .../entries gets 405.
    if ((method == "POST") != id.isEmpty()) {
        call.reply(error(405, QStringLiteral("add with POST to /api/schedule/entries, change "
                                             "with PUT or DELETE to /api/schedule/entries/ID")));
        return;
    }
    std::optional<CompanionEntry> entry;
    // DELETE ignores any body; POST and PUT need a valid entry, else 400 with the parser's reason.
    if (method != "DELETE") {
        auto parsed = companionEntryFromJson(body);
        if (const auto *fault = std::get_if<QString>(&parsed)) {
            call.reply(error(400, *fault));
            return;
        }
        entry = std::get<CompanionEntry>(parsed);
    }
    const QString from = QString::fromLatin1(version);
    // Each edit passes the door the version the client last saw, as `from`.
    const EditResult result = method == "POST"  ? m_door->addEntry(*entry, from)
                              : method == "PUT" ? m_door->replaceEntry(id, *entry, from)
                                                : m_door->removeEntry(id, from);
    if (const auto *refusal = std::get_if<EditRefusal>(&result)) {
        int status = 400;
        // Conflict maps to 409, with "conflict": true added for the page; NotFound to 404, Failed
        // to 500, and Invalid stays 400.
        switch (refusal->kind) {
        case EditRefusal::Kind::Conflict:
            status = 409;
            break;
        case EditRefusal::Kind::NotFound:
            status = 404;
            break;
        case EditRefusal::Kind::Failed:
            status = 500;
            break;
        case EditRefusal::Kind::Invalid:
            break;
        }
        QJsonObject answer{{"error", refusal->reason}};
        if (refusal->kind == EditRefusal::Kind::Conflict)
            answer.insert(QLatin1String("conflict"), true);
        call.reply(jsonAnswer(status, answer));
        return;
    }
    qCInfo(lcWeb).noquote() << QStringLiteral("%1 changed the schedule (%2 %3)")
                                   .arg(call.session.user, QString::fromLatin1(method),
                                        id.isEmpty() ? QStringLiteral("new entry") : id);
    // Success answers the whole new schedule with its new ETag, ready for the next edit.
    const ScheduleEntries &schedule = std::get<ScheduleEntries>(result);
    HttpResponse answer = jsonAnswer(200, scheduleEntriesJson(schedule));
    answer.setHeader("ETag", '"' + schedule.version.toLatin1() + '"');
    call.reply(answer);
}

void WebApi::day(Call &call)
{
    const QString text = call.request.query.queryItemValue(QStringLiteral("date"));
    // Without a date, today's local date is used; otherwise only an ISO date parses.
    const QDate date = text.isEmpty() ? QDate::currentDate() : QDate::fromString(text, Qt::ISODate);
    if (!date.isValid()) {
        call.reply(error(400, QStringLiteral("date must be YYYY-MM-DD")));
        return;
    }
    const DayPlan plan = m_door->dayPlan(date);
    HistoryQuery query;
    query.from = plan.start;
    query.to = plan.end;
    query.limit = kMaxHistoryLines;
    HttpReply reply = call.reply;
    // A failed history read still answers 200, with the day's plan and no records.
    m_door->queryHistory(query, [reply, plan](const HistoryResult &result) {
        const auto *records = std::get_if<QList<SwitchRecord>>(&result);
        reply(jsonAnswer(200, dayJson(plan, records ? *records : QList<SwitchRecord>{})));
    });
}

void WebApi::next(Call &call)
{
    // An absent or non-numeric count reads as 0 and becomes 1; anything over 100 becomes 100.
    const int count = std::clamp(call.request.query.queryItemValue(QStringLiteral("count")).toInt(),
                                 1, kMaxNextSwitches);
    QJsonArray switches;
    for (const ScheduleModel::Switch &item : m_door->nextSwitches(count))
        switches.append(switchJson(item, m_door->route(item.route).name));
    call.reply(jsonAnswer(200, {{"switches", switches}}));
}

void WebApi::history(Call &call, bool csv)
{
    const QUrlQuery &params = call.request.query;
    HistoryQuery query;
    bool ok = true;
    const QString route = params.queryItemValue(QStringLiteral("route"));
    // An empty route means all routes.
    if (!route.isEmpty()) {
        query.route = route.toInt(&ok);
        if (!ok || !isRoute(*query.route)) {
            call.reply(error(400, QStringLiteral("route is 1 to %1").arg(kRouteCount)));
            return;
        }
    }
    query.reason = causeFilter(params.queryItemValue(QStringLiteral("reason")), &ok);
    if (!ok) {
        call.reply(error(400, QStringLiteral("reason is adopt, restore, schedule, manual or "
                                             "corrected")));
        return;
    }
    bool fromOk = true;
    bool toOk = true;
    query.from = timeFilter(params.queryItemValue(QStringLiteral("from")), false, &fromOk);
    query.to = timeFilter(params.queryItemValue(QStringLiteral("to")), true, &toOk);
    if (!fromOk || !toOk) {
        call.reply(error(400, QStringLiteral("from and to are YYYY-MM-DD or ISO times")));
        return;
    }
    const QString limit = params.queryItemValue(QStringLiteral("limit"));
    // Without a limit, JSON gets 100 lines and CSV kMaxHistoryLines. A given limit is clamped to 1
    // to 5000, so a non-number becomes 1.
    query.limit = limit.isEmpty() ? (csv ? kMaxHistoryLines : 100)
                                  : std::clamp(limit.toInt(), 1, kMaxHistoryLines);
    HttpReply reply = call.reply;
    // A long answer is made where the history was read, off the event loop.
    HistoryShape shape = [csv](const QList<SwitchRecord> &oldestFirst) {
        QList<SwitchRecord> records = oldestFirst;
        // The door gives records oldest first; both forms answer newest first.
        std::reverse(records.begin(), records.end()); // newest first
        if (csv)
            return historyCsv(records);
        QJsonArray lines;
        for (const SwitchRecord &record : std::as_const(records))
            lines.append(historyLineJson(record));
        return compact({{"lines", lines}});
    };
    m_door->queryHistoryShaped(
        query, std::move(shape), [reply, csv](const ShapedHistoryResult &result) {
            // A refused read answers 404 with the door's reason.
            if (const auto *refusal = std::get_if<Refusal>(&result)) {
                reply(error(404, refusal->reason));
                return;
            }
            const QByteArray &body = std::get<QByteArray>(result);
            if (!csv) {
                reply(HttpResponse::json(200, body));
                return;
            }
            // CSV is sent as a download named history.csv.
            HttpResponse answer{200, "text/csv; charset=utf-8", body, {}};
            answer.setHeader("Content-Disposition", "attachment; filename=\"history.csv\"");
            reply(answer);
        });
}

std::optional<HttpResponse> WebApi::refuseLiveSocket(const HttpRequest &handshake)
{
    std::optional<HttpResponse> refusal;
    // Checked in the order path, Origin, session, so a wrong path gets 404 even without a login.
    if (handshake.path != QLatin1String("/api/live")) {
        refusal = error(404, QStringLiteral("no such live feed"));
    } else if (handshake.header("origin") != ownOrigin(handshake)) {
        qCWarning(lcWeb).noquote()
            << "live page from another origin refused:" << handshake.peer.toString();
        refusal = error(403, QStringLiteral("the live feed is for this page only"));
    } else if (!sessionOf(handshake)) {
        refusal = error(401, QStringLiteral("log in first"));
    }
    // These answers bypass handleRequest's wrapper, so the security headers are added here.
    if (refusal)
        addSecurityHeaders(*refusal);
    return refusal;
}

void WebApi::handleLiveSocket(LiveSocket *socket)
{
    // The endpoint asked refuseLiveSocket() before the upgrade; a session
    // may still have ended in between. 1008: policy violation.
    if (refuseLiveSocket(socket->handshake())) {
        // 1008 is the WebSocket close code for a policy violation.
        socket->close(1008, QStringLiteral("refused"));
        return;
    }
    // The cookie is known to exist, since refuseLiveSocket just found a session through it; the
    // hub may still refuse the socket when full.
    m_hub->add(socket, *socket->handshake().cookie(kSessionCookie));
}

} // namespace zerlin::web
