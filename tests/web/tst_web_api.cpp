// The web page's API over a fake door: logins, sessions, roles, the checks
// every change passes, the headers every answer carries, and each request's
// translation to the door.
#include "fake_service_operations.h"
#include "password_hash.h"
#include "web_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace zerlin;
using namespace zerlin::web;

namespace {

// kHost and kOrigin must name the same host and port. Changing requests are expected to pass the
// origin check only when Origin matches Host, and a row below expects an Origin with another port
// to be refused.
constexpr char kHost[] = "10.0.0.5:8480";
constexpr char kOrigin[] = "http://10.0.0.5:8480";

// Filled by captureLog while that function is the installed Qt message handler. The slowdown test
// clears this list first and searches it after putting the previous handler back.
QStringList g_log;

void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log.append(message);
}

// Lets a test drive the live hub without a network. sendText parses each frame back into a JSON
// object and appends it to sent, pending pretends unread bytes are queued, and closedWith records
// the close code.
class FakeLiveSocket : public LiveSocket
{
public:
    explicit FakeLiveSocket(HttpRequest handshake)
        : m_handshake(std::move(handshake))
    {}
    const HttpRequest &handshake() const override { return m_handshake; }
    void sendText(const QByteArray &utf8) override
    {
        // A frame that is not a JSON object is stored as an empty object, so checks on "type" read
        // an empty string instead of failing to parse.
        sent.append(QJsonDocument::fromJson(utf8).object());
    }
    qint64 pendingBytes() const override { return pending; }
    void close(quint16 code, const QString &) override
    {
        // A second close is ignored, so closed() is emitted at most once and closedWith keeps the
        // first code given, such as 1008.
        if (closedWith)
            return;
        closedWith = code;
        emit closed();
    }

    QList<QJsonObject> sent;
    // Raised above LiveHub::kMaxPendingBytes to make the hub treat this client as one that has
    // stopped reading.
    qint64 pending = 0;
    std::optional<quint16> closedWith;

private:
    HttpRequest m_handshake;
};

} // namespace

// Runs WebApi through handleRequest and the live-socket calls with no HTTP server. init() gives
// each test a new fake door, a new API and a clock moved by hand, while the three users made in
// initTestCase are shared by all tests.
class TestWebApi : public QObject
{
    Q_OBJECT

private:
    // The two values a logged-in page sends back: the session id cut out of Set-Cookie, and the
    // CSRF token from the login answer's JSON.
    struct Login
    {
        QByteArray cookie;
        QByteArray csrf;
    };

    // Builds the request a same-origin page would send. It splits the target into path and query,
    // always sets host, adds origin and a JSON content type to any method but GET, and adds cookie
    // and token when login is given. Each extra entry then overrides a header, or removes it when
    // its value is a null QByteArray.
    HttpResponse request(const QByteArray &method, const QString &target,
                         const QByteArray &body = {}, const Login *login = nullptr,
                         QMap<QByteArray, QByteArray> extra = {})
    {
        HttpRequest request;
        request.method = method;
        const QUrl url(target);
        request.path = url.path();
        request.query = QUrlQuery(url);
        request.body = body;
        request.peer = QHostAddress(QStringLiteral("192.168.1.20"));
        request.headers.insert("host", kHost);
        if (method != "GET") {
            request.headers.insert("origin", kOrigin);
            request.headers.insert("content-type", "application/json");
        }
        if (login) {
            // Another cookie comes first, so the API has to find zerlin_session inside a cookie
            // list instead of reading the whole header as the id.
            request.headers.insert("cookie", "theme=dark; zerlin_session=" + login->cookie);
            request.headers.insert("x-csrf-token", login->csrf);
        }
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            if (it.value().isNull())
                request.headers.remove(it.key());
            else
                request.headers.insert(it.key(), it.value());
        }
        // The callback must run before handleRequest returns. If it does not, the run stops with
        // qFatal rather than returning an empty optional.
        std::optional<HttpResponse> answer;
        m_api->handleRequest(request, [&](const HttpResponse &response) { answer = response; });
        if (!answer)
            qFatal("no answer");
        return *answer;
    }

    static QJsonObject json(const HttpResponse &response)
    {
        return QJsonDocument::fromJson(response.body).object();
    }

    // Uses the password rule from initTestCase ("secret-" plus the name). It stops the run on
    // anything but 200, so no test goes on with an empty cookie or token.
    Login logIn(const QString &user)
    {
        const HttpResponse answer = request("POST", QStringLiteral("/api/login"),
                                            compactLogin(user, QStringLiteral("secret-") + user));
        if (answer.status != 200)
            qFatal("login failed");
        const QByteArray cookie = answer.headerValue("Set-Cookie");
        // The first ';' part is "zerlin_session=<id>". Its last '=' part is the bare id, and
        // request() later puts the cookie name back in front of it.
        const QByteArray id = cookie.split(';').first().split('=').last();
        return {id, json(answer).value(QLatin1String("csrf")).toString().toLatin1()};
    }

    static QByteArray compactLogin(const QString &user, const QString &password)
    {
        return QJsonDocument(QJsonObject{{"user", user}, {"password", password}})
            .toJson(QJsonDocument::Compact);
    }

    // The GET that opens the live feed: matching host and origin, and only the session cookie,
    // with no CSRF token header.
    static HttpRequest liveHandshake(const Login &login)
    {
        HttpRequest request;
        request.method = "GET";
        request.path = QStringLiteral("/api/live");
        request.headers = {
            {"host", kHost}, {"origin", kOrigin}, {"cookie", "zerlin_session=" + login.cookie}};
        return request;
    }

    // The board reports `state` for `route`, as the service signals it.
    void report(int route, RouteState state)
    {
        // The door's arrays are indexed by the route number itself. The value is stored before the
        // signal, so whatever the signal reaches reads the new state from the door.
        m_door->reported[size_t(route)] = state;
        emit m_door->reportedChanged(route, state);
    }

    // Recreated in init(), so recorded calls, entries, companion entries and the schedule version
    // start empty for every test. m_api is given m_door.get().
    std::unique_ptr<FakeServiceOperations> m_door;
    std::unique_ptr<WebApi> m_api;
    // Filled once in initTestCase and never reset. Tests that need changed users copy it and pass
    // the copy to setUsers.
    WebUsers m_users;
    // The API's only clock: init() gives WebApi a lambda that returns this value. Tests move
    // session idle time and login slowdowns by adding seconds here.
    QDateTime m_now;

private slots:
    void initTestCase()
    {
        // Makes one user per role. Each password is "secret-" plus the name, hashed at
        // PasswordHash::Cost::Least, and logIn depends on that rule.
        for (const auto &[name, role] :
             {std::pair{"viewer", Role::Viewer}, std::pair{"operator", Role::Operator},
              std::pair{"editor", Role::Editor}}) {
            const QString user = QString::fromLatin1(name);
            m_users.put(
                {user, role,
                 PasswordHash::hash(QStringLiteral("secret-") + user, PasswordHash::Cost::Least)});
        }
    }

    void init()
    {
        // A fixed UTC start instant, so every idle and slowdown trace starts from the same point
        // in time.
        m_now = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        m_door = std::make_unique<FakeServiceOperations>();
        // Every route starts released both as wanted and as reported. Refusal tests can then check
        // that a route state was left untouched.
        m_door->wanted.fill(RouteState::Released);
        m_door->reported.fill(RouteState::Released);
        // Sessions are given a 12-hour idle limit. The traces below move the clock 11 h (still
        // valid), another 11 h (still valid, since each use restarts the count), then 12 h (gone).
        m_api = std::make_unique<WebApi>(m_door.get(), m_users, std::chrono::hours(12),
                                         [this] { return m_now; });
    }

    // The rows cover reads, switches, schedule edits and a path that matches nothing. The session
    // check must therefore refuse before any route matching or body parsing.
    void everyApiRequestWithoutASessionIs401_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::newRow("status") << QByteArray("GET") << "/api/status";
        QTest::newRow("switch") << QByteArray("POST") << "/api/routes/1";
        QTest::newRow("all") << QByteArray("POST") << "/api/routes/all";
        QTest::newRow("schedule") << QByteArray("GET") << "/api/schedule";
        QTest::newRow("add entry") << QByteArray("POST") << "/api/schedule/entries";
        QTest::newRow("day") << QByteArray("GET") << "/api/day?date=2026-03-29";
        QTest::newRow("next") << QByteArray("GET") << "/api/next?count=3";
        QTest::newRow("history") << QByteArray("GET") << "/api/history";
        QTest::newRow("csv") << QByteArray("GET") << "/api/history.csv";
        QTest::newRow("unknown") << QByteArray("GET") << "/api/nothing";
    }
    void everyApiRequestWithoutASessionIs401()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        // The cookie has the right name but no session behind it, and must fail exactly like
        // having no cookie at all.
        const Login forged{"0123456789abcdef", "x"};
        // Every row sends the same JSON body, even GET rows, so a missing session is the only
        // reason left for the 401.
        QCOMPARE(request(method, target, "{\"state\":\"on\"}").status, 401);
        QCOMPARE(request(method, target, "{\"state\":\"on\"}", &forged).status, 401);
        // Neither attempt may reach the door.
        QVERIFY(m_door->calls.isEmpty());
    }

    void loginSetsAStrictHttpOnlyCookieAndGivesTheRoleAndToken()
    {
        const HttpResponse answer =
            request("POST", QStringLiteral("/api/login"),
                    compactLogin(QStringLiteral("operator"), QStringLiteral("secret-operator")));
        QCOMPARE(answer.status, 200);
        const QByteArray cookie = answer.headerValue("Set-Cookie");
        QVERIFY(cookie.startsWith("zerlin_session="));
        QVERIFY(cookie.contains("HttpOnly"));
        QVERIFY(cookie.contains("SameSite=Strict"));
        QVERIFY(!cookie.contains("Secure")); // plain HTTP here
        // The cookie's first part is the name plus a 64-character id. The CSRF token in the JSON
        // is 32 characters long.
        QCOMPARE(cookie.split(';').first().size(), qsizetype(strlen("zerlin_session=")) + 64);
        QCOMPARE(json(answer).value(QLatin1String("role")).toString(), QStringLiteral("operator"));
        QCOMPARE(json(answer).value(QLatin1String("csrf")).toString().size(), 32);
    }

    // Only HttpRequest::secure marks the connection as HTTPS here. The origin uses https with the
    // same host, so the origin check still passes.
    void loginOverHttpsMarksTheCookieSecure()
    {
        HttpRequest login;
        login.method = "POST";
        login.path = QStringLiteral("/api/login");
        login.secure = true;
        login.headers = {{"host", kHost},
                         {"origin", QByteArray("https://") + kHost},
                         {"content-type", "application/json"}};
        login.body = compactLogin(QStringLiteral("viewer"), QStringLiteral("secret-viewer"));
        std::optional<HttpResponse> answer;
        m_api->handleRequest(login, [&](const HttpResponse &r) { answer = r; });
        QCOMPARE(answer->status, 200);
        // With secure set, the cookie gets the Secure attribute that the plain-HTTP login above
        // must not carry.
        QVERIFY(answer->headerValue("Set-Cookie").contains("; Secure"));
    }

    void failedLoginsSlowTheirAddressDownDoublingAndAreLoggedWithoutThePassword()
    {
        g_log.clear();
        // The previous handler is kept so it can be put back before the log is searched.
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        const QByteArray wrong =
            compactLogin(QStringLiteral("editor"), QStringLiteral("hunter2-guess"));
        QCOMPARE(request("POST", QStringLiteral("/api/login"), wrong).status, 401);
        // Within the first second even the right password is not looked at.
        const QByteArray right =
            compactLogin(QStringLiteral("editor"), QStringLiteral("secret-editor"));
        const HttpResponse slowed = request("POST", QStringLiteral("/api/login"), right);
        QCOMPARE(slowed.status, 429);
        QCOMPARE(slowed.headerValue("Retry-After"), QByteArray("1"));
        m_now = m_now.addSecs(1);
        // The slowdown in steps: a wrong password at t=0 closes the address for 1 s, so the right
        // one at t=0 gets 429 with Retry-After 1. A wrong password at t=1 doubles the wait to 2 s,
        // so the right one at t=2 still gets 429 and succeeds only at t=3.
        QCOMPARE(request("POST", QStringLiteral("/api/login"), wrong).status, 401);
        m_now = m_now.addSecs(1);
        QCOMPARE(request("POST", QStringLiteral("/api/login"), right).status, 429); // 2 s now
        m_now = m_now.addSecs(1);
        QCOMPARE(request("POST", QStringLiteral("/api/login"), right).status, 200);
        qInstallMessageHandler(previous);
        const QString log = g_log.join(QLatin1Char('\n'));
        // The log must name the peer address set by request() and the words "failed login", but
        // must not contain the wrong password or the right one.
        QVERIFY(log.contains(QStringLiteral("192.168.1.20")));
        QVERIFY(log.contains(QStringLiteral("failed login")));
        QVERIFY(!log.contains(QStringLiteral("hunter2")));
        QVERIFY(!log.contains(QStringLiteral("secret-editor")));
    }

    void anUnknownUserIsRefusedLikeAWrongPassword()
    {
        const HttpResponse answer =
            request("POST", QStringLiteral("/api/login"),
                    compactLogin(QStringLiteral("nobody"), QStringLiteral("secret-nobody")));
        // An unknown name gets the same answer as a wrong password: 401 and no Set-Cookie.
        QCOMPARE(answer.status, 401);
        QVERIFY(answer.headerValue("Set-Cookie").isEmpty());
    }

    // The rows encode these ranks: viewers only read; operators may also switch, pulse, pause and
    // resume; editors may also add clock or sun entries and reload.
    void rolesDecideWhatASessionMayDo_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray toggle = "{\"state\":\"toggle\"}";
        // A clock entry for route 3 at 06:30 every day, used to show that only editors may add
        // entries.
        const QByteArray entry = "{\"route\":3,\"state\":\"on\",\"kind\":\"clock\",\"time\":\"06:"
                                 "30:00\",\"days\":\"daily\"}";
        QTest::newRow("viewer sees")
            << "viewer" << QByteArray("GET") << "/api/status" << QByteArray() << 200;
        QTest::newRow("viewer may not switch")
            << "viewer" << QByteArray("POST") << "/api/routes/3" << toggle << 403;
        QTest::newRow("viewer may not pulse") << "viewer" << QByteArray("POST") << "/api/routes/3"
                                              << QByteArray("{\"pulse\":5}") << 403;
        QTest::newRow("viewer may not switch all")
            << "viewer" << QByteArray("POST") << "/api/routes/all"
            << QByteArray("{\"state\":\"off\"}") << 403;
        QTest::newRow("operator switches")
            << "operator" << QByteArray("POST") << "/api/routes/3" << toggle << 200;
        QTest::newRow("operator pulses") << "operator" << QByteArray("POST") << "/api/routes/3"
                                         << QByteArray("{\"pulse\":5}") << 200;
        QTest::newRow("operator may not edit")
            << "operator" << QByteArray("POST") << "/api/schedule/entries" << entry << 403;
        QTest::newRow("operator may not reload")
            << "operator" << QByteArray("POST") << "/api/reload" << QByteArray("{}") << 403;
        QTest::newRow("editor edits")
            << "editor" << QByteArray("POST") << "/api/schedule/entries" << entry << 200;
        // A sun entry 15 minutes after sunset. It is refused for viewers and operators just like a
        // clock entry.
        const QByteArray sun = R"({"route":3,"state":"on","kind":"sun","event":"sunset",)"
                               R"("offset":15,"days":"daily"})";
        QTest::newRow("viewer may not add a sun entry")
            << "viewer" << QByteArray("POST") << "/api/schedule/entries" << sun << 403;
        QTest::newRow("operator may not add a sun entry")
            << "operator" << QByteArray("POST") << "/api/schedule/entries" << sun << 403;
        QTest::newRow("editor adds a sun entry")
            << "editor" << QByteArray("POST") << "/api/schedule/entries" << sun << 200;
        QTest::newRow("editor reloads")
            << "editor" << QByteArray("POST") << "/api/reload" << QByteArray("{}") << 200;
        QTest::newRow("editor switches") << "editor" << QByteArray("POST") << "/api/routes/all"
                                         << QByteArray("{\"state\":\"on\"}") << 200;
        QTest::newRow("viewer may not pause")
            << "viewer" << QByteArray("POST") << "/api/routes/3"
            << QByteArray("{\"pause\":\"2027-01-05T08:00:00+01:00\"}") << 403;
        QTest::newRow("viewer may not resume") << "viewer" << QByteArray("POST") << "/api/routes/3"
                                               << QByteArray("{\"resume\":true}") << 403;
        QTest::newRow("operator pauses")
            << "operator" << QByteArray("POST") << "/api/routes/3"
            << QByteArray("{\"pause\":\"2027-01-05T08:00:00+01:00\"}") << 200;
        QTest::newRow("operator resumes") << "operator" << QByteArray("POST") << "/api/routes/3"
                                          << QByteArray("{\"resume\":true}") << 200;
    }
    void rolesDecideWhatASessionMayDo()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Login login = logIn(user);
        QMap<QByteArray, QByteArray> extra;
        // Every row carries If-Match "v1", so schedule edits are never stopped by a missing or
        // stale version, and the role alone decides between 403 and 200.
        extra.insert("if-match", "\"v1\"");
        QCOMPARE(request(method, target, body, &login, extra).status, status);
        // A refused row may leave no trace anywhere: no switch or reload call, no clock entry and
        // no companion entry.
        if (status == 403) {
            QVERIFY(m_door->calls.isEmpty()); // no switch, no reload
            QVERIFY(m_door->entries.isEmpty());
            QVERIFY(m_door->companion.isEmpty());
        }
    }

    void aChangeWithoutSameOriginTokenOrJsonIsRefusedAndDoesNothing_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value"); // null: header left out
        QTest::addColumn<int>("status");
        // Missing or wrong CSRF tokens, and missing, foreign or other-port origins, give 403. Form
        // and plain-text bodies give 415 whatever they contain.
        QTest::newRow("no token") << QByteArray("x-csrf-token") << QByteArray() << 403;
        QTest::newRow("wrong token") << QByteArray("x-csrf-token") << QByteArray("0000") << 403;
        QTest::newRow("no origin") << QByteArray("origin") << QByteArray() << 403;
        QTest::newRow("foreign origin")
            << QByteArray("origin") << QByteArray("http://evil.example") << 403;
        QTest::newRow("origin of another port")
            << QByteArray("origin") << QByteArray("http://10.0.0.5:8481") << 403;
        QTest::newRow("form post")
            << QByteArray("content-type") << QByteArray("application/x-www-form-urlencoded") << 415;
        QTest::newRow("text post") << QByteArray("content-type") << QByteArray("text/plain") << 415;
    }
    void aChangeWithoutSameOriginTokenOrJsonIsRefusedAndDoesNothing()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        // Made as an editor, so the role can never be the reason for a refusal.
        const Login login = logIn(QStringLiteral("editor"));
        QMap<QByteArray, QByteArray> extra;
        extra.insert(header, value);
        QCOMPARE(
            request("POST", QStringLiteral("/api/routes/2"), "{\"state\":\"on\"}", &login, extra)
                .status,
            status);
        QVERIFY(m_door->calls.isEmpty());
        // The same request with untouched headers then succeeds. The refusal came from that one
        // header, and the session still works afterwards.
        QCOMPARE(
            request("POST", QStringLiteral("/api/routes/2"), "{\"state\":\"on\"}", &login).status,
            200);
    }

    void aLoginFromAnotherOriginIsRefused()
    {
        QMap<QByteArray, QByteArray> extra;
        extra.insert("origin", "http://evil.example");
        const HttpResponse answer =
            request("POST", QStringLiteral("/api/login"),
                    compactLogin(QStringLiteral("editor"), QStringLiteral("secret-editor")),
                    nullptr, extra);
        // A login from a foreign origin gets 403 and no cookie, even with the right name and
        // password.
        QCOMPARE(answer.status, 403);
        QVERIFY(answer.headerValue("Set-Cookie").isEmpty());
    }

    void aBodyOver64KiBIsRefused()
    {
        const Login login = logIn(QStringLiteral("editor"));
        // 64 KiB of padding plus the JSON around it puts the body just over 65,536 bytes. The test
        // expects 413 with no switch made.
        const QByteArray big = "{\"state\":\"on\",\"pad\":\"" + QByteArray(64 * 1024, 'x') + "\"}";
        QCOMPARE(request("POST", QStringLiteral("/api/routes/2"), big, &login).status, 413);
        QVERIFY(m_door->calls.isEmpty());
    }

    void everyAnswerCarriesTheSecurityHeadersAndNoCors_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("loggedIn");
        // The rows cover the page, a script, a missing file, an API call refused for lack of a
        // session, and a successful one. Each answer must carry the same headers.
        QTest::newRow("page") << "/" << false;
        QTest::newRow("script") << "/app.js" << false;
        QTest::newRow("missing file") << "/secret.txt" << false;
        QTest::newRow("api without session") << "/api/status" << false;
        QTest::newRow("api") << "/api/status" << true;
    }
    void everyAnswerCarriesTheSecurityHeadersAndNoCors()
    {
        QFETCH(QString, target);
        QFETCH(bool, loggedIn);
        const Login login = logIn(QStringLiteral("viewer"));
        QMap<QByteArray, QByteArray> extra;
        // Every row sends a foreign Origin, and even then no Access-Control-Allow-Origin may come
        // back.
        extra.insert("origin", "http://evil.example");
        const HttpResponse answer = request("GET", target, {}, loggedIn ? &login : nullptr, extra);
        const QByteArray policy = answer.headerValue("Content-Security-Policy");
        // Scripts may come only from the page's own origin, with no inline allowance, and no other
        // site may frame the page.
        QVERIFY(policy.contains("script-src 'self'"));
        QVERIFY(!policy.contains("unsafe-inline"));
        QVERIFY(policy.contains("frame-ancestors 'none'"));
        QCOMPARE(answer.headerValue("X-Content-Type-Options"), QByteArray("nosniff"));
        QCOMPARE(answer.headerValue("Referrer-Policy"), QByteArray("no-referrer"));
        QVERIFY(answer.headerValue("Access-Control-Allow-Origin").isEmpty());
    }

    void thePageHasNoInlineScript()
    {
        const HttpResponse page = request("GET", QStringLiteral("/"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.contentType.startsWith("text/html"));
        const QString html = QString::fromUtf8(page.body);
        // The page must hold at least one script tag, so the loop below always checks something.
        QVERIFY(html.contains(QStringLiteral("<script")));
        // Walks every occurrence of "<script". Each must carry a src attribute, and the text right
        // after its '>' must be the closing tag, so no script body is inline.
        for (qsizetype at = html.indexOf(QStringLiteral("<script")); at >= 0;
             at = html.indexOf(QStringLiteral("<script"), at + 1)) {
            // Takes the text from "<script" up to but not including the next '>': the opening tag
            // without its bracket.
            const QString tag = html.mid(at, html.indexOf(QLatin1Char('>'), at) - at);
            QVERIFY2(tag.contains(QStringLiteral("src=")), qPrintable(tag));
            QVERIFY(html.mid(html.indexOf(QLatin1Char('>'), at) + 1)
                        .startsWith(QStringLiteral("</script>")));
        }
        // Whitespace, then "on", then lowercase letters and '=' matches inline handler attributes
        // such as onclick=. The policy checked above would block these, so none may appear.
        static const QRegularExpression handler(QStringLiteral("\\son[a-z]+\\s*="));
        QVERIFY(!handler.match(html).hasMatch());
    }

    void aSessionEndsAfterItsIdleTimeAndAtLogout()
    {
        const Login login = logIn(QStringLiteral("viewer"));
        m_now = m_now.addSecs(11 * 3600);
        // 11 h after login the session is still valid, and this request restarts its idle time.
        QCOMPARE(request("GET", QStringLiteral("/api/status"), {}, &login).status, 200);
        m_now = m_now.addSecs(11 * 3600); // idle time starts again at each use
        QCOMPARE(request("GET", QStringLiteral("/api/status"), {}, &login).status, 200);
        // 22 h after login but only 12 h since the last use: reaching the 12-hour idle limit is
        // enough to end the session.
        m_now = m_now.addSecs(12 * 3600);
        QCOMPARE(request("GET", QStringLiteral("/api/status"), {}, &login).status, 401);

        const Login other = logIn(QStringLiteral("operator"));
        // Logout is a changing request, so it goes through with the usual origin, token and JSON
        // body, and it ends that session at once.
        QCOMPARE(request("POST", QStringLiteral("/api/logout"), "{}", &other).status, 200);
        QCOMPARE(request("GET", QStringLiteral("/api/status"), {}, &other).status, 401);
    }

    void statusUsesTheToolsFieldNames()
    {
        // Markup in a route name must come back verbatim as text in the JSON.
        m_door->names[3] = QStringLiteral("<b>Pump</b>");
        m_door->wanted[3] = RouteState::Energised;
        m_door->reported[3] = RouteState::Released;
        m_door->pending[3] = true;
        const Login login = logIn(QStringLiteral("viewer"));
        const QJsonObject status = json(request("GET", QStringLiteral("/api/status"), {}, &login));
        QCOMPARE(status.value(QLatin1String("port")).toString(), QStringLiteral("open"));
        QCOMPARE(status.value(QLatin1String("board")).toString(), QStringLiteral("answering"));
        // The JSON routes list starts with route 1 at position 0, so at(2) is route 3, the route
        // set through door index 3.
        const QJsonObject route = status.value(QLatin1String("routes")).toArray().at(2).toObject();
        QCOMPARE(route.value(QLatin1String("route")).toInt(), 3);
        QCOMPARE(route.value(QLatin1String("name")).toString(), QStringLiteral("<b>Pump</b>"));
        // A wanted state of Energised reads as "on" and a reported state of Released as "off".
        // Route 3's pending flag is true, while route 4, left alone, shows false.
        QCOMPARE(route.value(QLatin1String("wanted")).toString(), QStringLiteral("on"));
        QCOMPARE(route.value(QLatin1String("reported")).toString(), QStringLiteral("off"));
        QCOMPARE(route.value(QLatin1String("pending")), QJsonValue(true));
        const QJsonObject other = status.value(QLatin1String("routes")).toArray().at(3).toObject();
        QCOMPARE(other.value(QLatin1String("pending")), QJsonValue(false));
        // "next" and "pulsing" must be present even though this test sets neither.
        QVERIFY(route.contains(QLatin1String("next")));
        QVERIFY(route.contains(QLatin1String("pulsing")));
    }

    void switchesReachTheDoorWithTheUsersName_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("action");
        // Each row names the action string the fake door must record for that body. "all on" is
        // the /api/routes/all form.
        QTest::newRow("on") << "/api/routes/4" << QByteArray("{\"state\":\"on\"}") << "on";
        QTest::newRow("off") << "/api/routes/4" << QByteArray("{\"state\":\"off\"}") << "off";
        QTest::newRow("toggle") << "/api/routes/4" << QByteArray("{\"state\":\"toggle\"}")
                                << "toggle";
        QTest::newRow("pulse") << "/api/routes/4" << QByteArray("{\"pulse\":30}") << "pulse";
        QTest::newRow("all on") << "/api/routes/all" << QByteArray("{\"state\":\"on\"}")
                                << "all on";
    }
    void switchesReachTheDoorWithTheUsersName()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(QString, action);
        const Login login = logIn(QStringLiteral("operator"));
        const HttpResponse answer = request("POST", target, body, &login);
        QCOMPARE(answer.status, 200);
        QCOMPARE(m_door->calls.size(), 1);
        QCOMPARE(m_door->calls.first().what, action);
        // The door is told who acted as "web:" plus the login name.
        QCOMPARE(m_door->calls.first().who, QStringLiteral("web:operator"));
        // A successful switch answers with route status, not an empty body.
        QVERIFY(!json(answer).value(QLatin1String("routes")).toArray().isEmpty());
    }

    void badSwitchRequestsAreRefusedAndRefusalsOfTheDoorAreTold_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("adopting");
        QTest::addColumn<int>("status");
        // Routes 0 and 17 give 404. A missing state, toggle on all routes, a zero pulse and a
        // non-JSON body give 400 before the door is called. The last row sets a refusal text so
        // the door itself refuses, which the API turns into 409.
        QTest::newRow("route 0") << "/api/routes/0" << QByteArray("{\"state\":\"on\"}") << false
                                 << 404;
        QTest::newRow("route 17") << "/api/routes/17" << QByteArray("{\"state\":\"on\"}") << false
                                  << 404;
        QTest::newRow("no state") << "/api/routes/2" << QByteArray("{}") << false << 400;
        QTest::newRow("all toggle")
            << "/api/routes/all" << QByteArray("{\"state\":\"toggle\"}") << false << 400;
        QTest::newRow("pulse 0") << "/api/routes/2" << QByteArray("{\"pulse\":0}") << false << 400;
        QTest::newRow("not json") << "/api/routes/2" << QByteArray("on") << false << 400;
        QTest::newRow("before adoption")
            << "/api/routes/2" << QByteArray("{\"state\":\"on\"}") << true << 409;
    }
    void badSwitchRequestsAreRefusedAndRefusalsOfTheDoorAreTold()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(bool, adopting);
        QFETCH(int, status);
        if (adopting)
            m_door->refusal = QStringLiteral("the board has not reported its states yet");
        const Login login = logIn(QStringLiteral("operator"));
        const HttpResponse answer = request("POST", target, body, &login);
        QCOMPARE(answer.status, status);
        // Every refusal, whether from the API or the door, carries a non-empty "error" text.
        QVERIFY(!json(answer).value(QLatin1String("error")).toString().isEmpty());
        // A bad request never reaches the door; the door's refusal switches nothing.
        QCOMPARE(m_door->calls.size(), adopting ? 1 : 0);
        // Index 2 is route 2, the target of every row, so its wanted state must stay released.
        QCOMPARE(m_door->wanted[2], RouteState::Released);
    }

    void companionEntriesAreListedWithTheirRules()
    {
        // std::get throws if fromText returns anything but an entry, so these texts must stay
        // valid companion syntax.
        const auto parse = [](const char *id, const char *text) {
            return std::get<zerlin::CompanionEntry>(zerlin::CompanionEntry::fromText(
                QString::fromLatin1(id), QString::fromLatin1(text)));
        };
        // Both entries are on route 3, so they show up under routes.at(2), in the order given.
        m_door->companion = {
            parse("porch", "route 3 on sunset +15 not-before 17:00 not-after 22:30 weekdays 1,5 "
                           "random 10 season 11-01..02-28 holidays skip"),
            parse("wake", "route 3 off 06:30:00 date 2027-01-02"),
        };
        const Login login = logIn(QStringLiteral("operator"));
        const HttpResponse schedule = request("GET", QStringLiteral("/api/schedule"), {}, &login);
        QCOMPARE(schedule.status, 200);
        const QJsonArray entries = json(schedule)
                                       .value(QLatin1String("routes"))
                                       .toArray()
                                       .at(2)
                                       .toObject()
                                       .value(QLatin1String("entries"))
                                       .toArray();
        QCOMPARE(entries.size(), 2);
        // The whole mapping: "+15" becomes offset 15, "weekdays 1,5" a list, the season two
        // month-day strings, and both id and key take the companion id, with source "companion".
        const QJsonObject expected{
            {"id", "porch"},        {"key", "porch"},
            {"route", 3},           {"state", "on"},
            {"kind", "sun"},        {"event", "sunset"},
            {"offset", 15},         {"not_before", "17:00"},
            {"not_after", "22:30"}, {"days", QJsonObject{{"weekdays", QJsonArray{1, 5}}}},
            {"random", 10},         {"season", QJsonObject{{"from", "11-01"}, {"to", "02-28"}}},
            {"holidays", "skip"},   {"source", "companion"}};
        QCOMPARE(entries.at(0).toObject(), expected);
        const QJsonObject wake = entries.at(1).toObject();
        QCOMPARE(wake.value(QLatin1String("kind")), QJsonValue("clock"));
        QCOMPARE(wake.value(QLatin1String("time")), QJsonValue("06:30:00"));
        QCOMPARE(wake.value(QLatin1String("days")).toObject().value(QLatin1String("date")),
                 QJsonValue("2027-01-02"));
        // Options not written in the text are left out of the JSON. The exception is holidays,
        // which reads "run" when not given.
        QVERIFY(!wake.contains(QLatin1String("random")));
        QVERIFY(!wake.contains(QLatin1String("season")));
        QCOMPARE(wake.value(QLatin1String("holidays")), QJsonValue("run"));

        // The plan's notes are keyed by entry id and come back on the day answer as {entry, note}
        // objects.
        m_door->plan.notes = {{QStringLiteral("porch"), QStringLiteral("no sunset on this day")}};
        const HttpResponse day =
            request("GET", QStringLiteral("/api/day?date=2027-06-21"), {}, &login);
        QCOMPARE(day.status, 200);
        QCOMPARE(json(day).value(QLatin1String("notes")).toArray(),
                 (QJsonArray{QJsonObject{{"entry", "porch"}, {"note", "no sunset on this day"}}}));
    }

    void scheduleEditsNameTheirVersionAndAConflictIsTold()
    {
        const Login login = logIn(QStringLiteral("editor"));
        const HttpResponse schedule = request("GET", QStringLiteral("/api/schedule"), {}, &login);
        // The version appears quoted as the ETag and unquoted as "version". The routes list holds
        // all kRouteCount routes even while none has an entry.
        QCOMPARE(schedule.headerValue("ETag"), QByteArray("\"v1\""));
        QCOMPARE(json(schedule).value(QLatin1String("version")).toString(), QStringLiteral("v1"));
        QCOMPARE(json(schedule).value(QLatin1String("routes")).toArray().size(), kRouteCount);

        const QByteArray entry = "{\"route\":3,\"state\":\"on\",\"kind\":\"clock\","
                                 "\"time\":\"06:30:15\",\"days\":{\"weekdays\":[1,3,7]}}";
        // Without If-Match an edit gets 428 and nothing is stored.
        QCOMPARE(request("POST", QStringLiteral("/api/schedule/entries"), entry, &login).status,
                 428);
        QMap<QByteArray, QByteArray> ifMatch;
        ifMatch.insert("if-match", "\"v1\"");
        const HttpResponse added =
            request("POST", QStringLiteral("/api/schedule/entries"), entry, &login, ifMatch);
        QCOMPARE(added.status, 200);
        QCOMPARE(m_door->entries.size(), 1);
        const ScheduleEntry &kept = m_door->entries.first();
        // The weekday list becomes a seven-character mask with day n at character n: [1,3,7] sets
        // the first, third and seventh characters, giving "1010001".
        QCOMPARE(kept.weekdays, QStringLiteral("1010001"));
        // 06:30:15 is 6·3600 + 30·60 + 15 = 23,415 seconds into the day.
        QCOMPARE(kept.secondOfDay(), 6 * 3600 + 30 * 60 + 15);
        const QJsonObject shown = json(added)
                                      .value(QLatin1String("routes"))
                                      .toArray()
                                      .at(2)
                                      .toObject()
                                      .value(QLatin1String("entries"))
                                      .toArray()
                                      .at(0)
                                      .toObject();
        QCOMPARE(shown.value(QLatin1String("id")).toString(), QStringLiteral("0301"));
        QCOMPARE(shown.value(QLatin1String("days"))
                     .toObject()
                     .value(QLatin1String("weekdays"))
                     .toArray(),
                 (QJsonArray{1, 3, 7}));

        // Another program saved meanwhile: the page's version is old.
        m_door->touchScheduleFile();
        // Versions go v1, then v2 after the add, then v3 after the touch. A page still holding v2
        // gets 409 with conflict true and an error mentioning "changed", and the entry stays.
        ifMatch.insert("if-match", "\"v2\"");
        const HttpResponse conflict =
            request("DELETE", QStringLiteral("/api/schedule/entries/0301"), {}, &login, ifMatch);
        QCOMPARE(conflict.status, 409);
        QVERIFY(json(conflict).value(QLatin1String("conflict")).toBool());
        QVERIFY(json(conflict)
                    .value(QLatin1String("error"))
                    .toString()
                    .contains(QStringLiteral("changed")));
        QCOMPARE(m_door->entries.size(), 1);

        ifMatch.insert("if-match", "\"v3\"");
        // This body names no kind. The change is still accepted with If-Match v3, and the day rule
        // becomes a fixed date.
        const QByteArray changed = "{\"route\":3,\"state\":\"off\",\"time\":\"07:00:00\","
                                   "\"days\":{\"date\":\"2026-03-29\"}}";
        QCOMPARE(
            request("PUT", QStringLiteral("/api/schedule/entries/0301"), changed, &login, ifMatch)
                .status,
            200);
        QCOMPARE(m_door->entries.first().dayRule(), DayRule::FixedDate);
        QCOMPARE(m_door->entries.first().fixedDate(), QDate(2026, 3, 29));
        // The successful change moved the version on to v4, which the delete must name.
        ifMatch.insert("if-match", "\"v4\"");
        QCOMPARE(
            request("DELETE", QStringLiteral("/api/schedule/entries/0301"), {}, &login, ifMatch)
                .status,
            200);
        QVERIFY(m_door->entries.isEmpty());
    }

    void anEntryThePageCannotMeanIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each body breaks one rule: hour 25, an unknown state, weekday 8, a day the month lacks,
        // no days, a sun entry with a time but no event, an offset above 360, an unknown key, a
        // season day no year has, or a form-encoded body.
        QTest::newRow("bad time") << QByteArray(
            "{\"route\":1,\"state\":\"on\",\"time\":\"25:00:00\",\"days\":\"daily\"}");
        QTest::newRow("bad state") << QByteArray(
            "{\"route\":1,\"state\":\"half\",\"time\":\"10:00:00\",\"days\":\"daily\"}");
        QTest::newRow("weekday 8") << QByteArray(
            "{\"route\":1,\"state\":\"on\",\"time\":\"10:00:00\",\"days\":{\"weekdays\":[8]}}");
        QTest::newRow("no such date") << QByteArray("{\"route\":1,\"state\":\"on\",\"time\":\"10:"
                                                    "00:00\",\"days\":{\"date\":\"2026-02-30\"}}");
        QTest::newRow("no days") << QByteArray(
            "{\"route\":1,\"state\":\"on\",\"time\":\"10:00:00\"}");
        QTest::newRow("other kind") << QByteArray("{\"route\":1,\"state\":\"on\",\"kind\":\"sun\","
                                                  "\"time\":\"10:00:00\",\"days\":\"daily\"}");
        QTest::newRow("offset past 360")
            << QByteArray(R"({"route":1,"state":"on","kind":"sun","event":"dusk","offset":400,)"
                          R"("days":"daily"})");
        // A misspelt option is refused rather than ignored, so a typo cannot quietly drop a
        // setting.
        QTest::newRow("misspelt option")
            << QByteArray(R"({"route":1,"state":"on","time":"10:00:00","days":"daily",)"
                          R"("randum":5})");
        QTest::newRow("season of a day no year has")
            << QByteArray(R"({"route":1,"state":"on","time":"10:00:00","days":"daily",)"
                          R"("season":{"from":"04-31","to":"05-10"}})");
        QTest::newRow("not JSON") << QByteArray("route=1&state=on");
    }
    void anEntryThePageCannotMeanIsRefused()
    {
        QFETCH(QByteArray, body);
        const Login login = logIn(QStringLiteral("editor"));
        QMap<QByteArray, QByteArray> ifMatch;
        // The version is right, so only the body can cause the 400.
        ifMatch.insert("if-match", "\"v1\"");
        QCOMPARE(
            request("POST", QStringLiteral("/api/schedule/entries"), body, &login, ifMatch).status,
            400);
        // A refused body may add nothing to either store.
        QVERIFY(m_door->entries.isEmpty());
        QVERIFY(m_door->companion.isEmpty());
    }

    void companionEntriesAreAddedChangedAndRemovedWithTheVersion()
    {
        const Login login = logIn(QStringLiteral("editor"));
        // A sun entry with its own id and the companion-only options (not-before, random, season,
        // holidays). The test expects it in the door's companion list, not in the clock entries.
        const QByteArray sun = R"({"id":"porch","route":3,"state":"on","kind":"sun",)"
                               R"("event":"sunset","offset":15,"not_before":"17:00",)"
                               R"("days":{"weekdays":[1,5]},"random":10,)"
                               R"("season":{"from":"11-01","to":"02-28"},"holidays":"skip"})";
        QMap<QByteArray, QByteArray> ifMatch;
        // The same If-Match rules apply to companion entries: none gives 428, and the stale "v0"
        // gives 409 with conflict true and stores nothing.
        QCOMPARE(request("POST", QStringLiteral("/api/schedule/entries"), sun, &login).status, 428);
        ifMatch.insert("if-match", "\"v0\"");
        const HttpResponse stale =
            request("POST", QStringLiteral("/api/schedule/entries"), sun, &login, ifMatch);
        QCOMPARE(stale.status, 409);
        QVERIFY(json(stale).value(QLatin1String("conflict")).toBool());
        QVERIFY(m_door->companion.isEmpty());

        ifMatch.insert("if-match", "\"v1\"");
        const HttpResponse added =
            request("POST", QStringLiteral("/api/schedule/entries"), sun, &login, ifMatch);
        QCOMPARE(added.status, 200);
        // A successful add answers with the new version, v2, as ETag.
        QCOMPARE(added.headerValue("ETag"), QByteArray("\"v2\""));
        QCOMPARE(m_door->companion.size(), 1);
        // The stored text lists the options in a fixed order, and omits not-after because the body
        // did not give it.
        QCOMPARE(m_door->companion.first().text(),
                 QStringLiteral("route 3 on sunset +15 not-before 17:00 weekdays 1,5 random 10 "
                                "season 11-01..02-28 holidays skip"));
        QVERIFY(m_door->entries.isEmpty());
        const QJsonObject shown = json(added)
                                      .value(QLatin1String("routes"))
                                      .toArray()
                                      .at(2)
                                      .toObject()
                                      .value(QLatin1String("entries"))
                                      .toArray()
                                      .at(0)
                                      .toObject();
        QCOMPARE(shown.value(QLatin1String("source")).toString(), QStringLiteral("companion"));
        QCOMPARE(shown.value(QLatin1String("id")).toString(), QStringLiteral("porch"));
        // What the service gave is what the page sends back.
        QJsonObject changed = shown;
        // Only the offset changes. The rest of the object the API sent is sent back unchanged, and
        // the id stays porch.
        changed.insert(QLatin1String("offset"), -30);
        ifMatch.insert("if-match", "\"v2\"");
        QCOMPARE(request("PUT", QStringLiteral("/api/schedule/entries/porch"),
                         QJsonDocument(changed).toJson(), &login, ifMatch)
                     .status,
                 200);
        QCOMPARE(m_door->companion.first().offsetMinutes, -30);
        QCOMPARE(m_door->companion.first().id, QStringLiteral("porch"));
        ifMatch.insert("if-match", "\"v3\"");
        QCOMPARE(
            request("DELETE", QStringLiteral("/api/schedule/entries/porch"), {}, &login, ifMatch)
                .status,
            200);
        QVERIFY(m_door->companion.isEmpty());
    }

    void theDoorsRefusalOfAnEntryIsToldWithItsReason_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        // A door refusal maps to a status by kind: Invalid gives 400, NotFound 404 and Failed 500.
        QTest::newRow("invalid") << int(EditRefusal::Kind::Invalid) << 400;
        QTest::newRow("not found") << int(EditRefusal::Kind::NotFound) << 404;
        QTest::newRow("write failed") << int(EditRefusal::Kind::Failed) << 500;
    }
    void theDoorsRefusalOfAnEntryIsToldWithItsReason()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        const QString reason = QStringLiteral("the entry follows the sun, and the service has no "
                                              "location: set [location] latitude and longitude "
                                              "in /etc/zerlin/zerlind.conf first");
        // The reason must reach the page word for word, and since it is not a version clash, the
        // answer has no "conflict" key.
        m_door->editRefusal = EditRefusal{EditRefusal::Kind(kind), reason};
        const Login login = logIn(QStringLiteral("editor"));
        QMap<QByteArray, QByteArray> ifMatch;
        ifMatch.insert("if-match", "\"v1\"");
        const HttpResponse answer =
            request("PUT", QStringLiteral("/api/schedule/entries/porch"),
                    R"({"route":3,"state":"on","kind":"sun","event":"dusk","days":"daily"})",
                    &login, ifMatch);
        QCOMPARE(answer.status, status);
        QCOMPARE(json(answer).value(QLatin1String("error")).toString(), reason);
        QVERIFY(!json(answer).contains(QLatin1String("conflict")));
    }

    void theDayAnswersWithTheModelsPeriodsAndTheHistoryMarks()
    {
        // In this zone the chosen day has only 23 hours, because the clock jumps from 02:00 to
        // 03:00. Plan start and end are the two midnights of that day.
        const QTimeZone berlin("Europe/Berlin");
        m_door->plan.start = QDateTime(QDate(2026, 3, 29), QTime(0, 0), berlin);
        m_door->plan.end = QDateTime(QDate(2026, 3, 30), QTime(0, 0), berlin);
        m_door->plan.routes[2] = {{QDateTime(QDate(2026, 3, 29), QTime(1, 30), berlin),
                                   QDateTime(QDate(2026, 3, 29), QTime(3, 30), berlin)}};
        m_door->history = {{QDateTime(QDate(2026, 3, 29), QTime(1, 30), berlin),
                            2,
                            {},
                            true,
                            SwitchCause::Schedule,
                            QStringLiteral("0201")}};
        const Login login = logIn(QStringLiteral("viewer"));
        const QJsonObject day =
            json(request("GET", QStringLiteral("/api/day?date=2026-03-29"), {}, &login));
        QCOMPARE(m_door->lastDayAsked, QDate(2026, 3, 29));
        // Hours are counted in real time from plan start to end, giving 23, with one tick per real
        // hour. The third tick therefore shows hour 3, as 02:00 never occurs.
        QCOMPARE(day.value(QLatin1String("hours")).toDouble(), 23.0);
        const QJsonArray ticks = day.value(QLatin1String("ticks")).toArray();
        QCOMPARE(ticks.size(), 23);
        QCOMPARE(ticks.at(1).toObject().value(QLatin1String("hour")).toInt(), 1);
        QCOMPARE(ticks.at(2).toObject().value(QLatin1String("hour")).toInt(), 3); // 02:00 skipped
        // plan.routes[2] is route 2, which sits at position 1 of the JSON list, in its "on"
        // periods.
        const QJsonObject period = day.value(QLatin1String("routes"))
                                       .toArray()
                                       .at(1)
                                       .toObject()
                                       .value(QLatin1String("on"))
                                       .toArray()
                                       .at(0)
                                       .toObject();
        // 01:30 at +01:00 to 03:30 at +02:00 is one real hour, though the wall clock moves two.
        // Each end keeps its own offset.
        QCOMPARE(period.value(QLatin1String("from")).toString(),
                 QStringLiteral("2026-03-29T01:30:00+01:00"));
        QCOMPARE(period.value(QLatin1String("to")).toString(),
                 QStringLiteral("2026-03-29T03:30:00+02:00"));
        QCOMPARE(day.value(QLatin1String("history")).toArray().size(), 1);
        QCOMPARE(m_door->historyQueries.size(), 1);
        // History for the day is asked for with exactly the plan's bounds, not a 24-hour span.
        QCOMPARE(m_door->historyQueries.last().from, m_door->plan.start);
        QCOMPARE(m_door->historyQueries.last().to, m_door->plan.end);
        // Only the ISO year-month-day form is accepted; a dotted day-first date gives 400.
        QCOMPARE(request("GET", QStringLiteral("/api/day?date=29.03.2026"), {}, &login).status,
                 400);
    }

    void historyFiltersReachTheDoorAndComeBackNewestFirst()
    {
        const QDateTime at(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        // Two lines a minute apart on route 1. The later one has a name starting with '=' and is
        // listed first.
        m_door->history = {
            {at, 1, QStringLiteral("Pump"), true, SwitchCause::Manual, QStringLiteral("web:ann")},
            {at.addSecs(60), 1, QStringLiteral("=cmd|' /C calc'!A0"), false, SwitchCause::Corrected,
             QStringLiteral("board reported on")}};
        const Login login = logIn(QStringLiteral("viewer"));
        // Route, reason, limit, from and to each reach the door's history query.
        const QJsonObject answer = json(request(
            "GET",
            QStringLiteral(
                "/api/history?route=1&reason=corrected&from=2026-03-01&to=2026-03-01&limit=7"),
            {}, &login));
        QCOMPARE(m_door->historyQueries.size(), 1);
        QCOMPARE(m_door->historyQueries.last().route, 1);
        QCOMPARE(m_door->historyQueries.last().reason, SwitchCause::Corrected);
        QCOMPARE(m_door->historyQueries.last().limit, 7);
        QCOMPARE(m_door->historyQueries.last().from->date(), QDate(2026, 3, 1));
        QCOMPARE(m_door->historyQueries.last().to->date(), QDate(2026, 3, 2)); // the whole day
        // Newest first: the corrected line from a minute later is at 0, and the manual line at 1
        // has the acting user as its detail.
        const QJsonArray lines = answer.value(QLatin1String("lines")).toArray();
        QCOMPARE(lines.at(0).toObject().value(QLatin1String("reason")).toString(),
                 QStringLiteral("corrected"));
        QCOMPARE(lines.at(1).toObject().value(QLatin1String("detail")).toString(),
                 QStringLiteral("web:ann"));

        const HttpResponse csv = request("GET", QStringLiteral("/api/history.csv"), {}, &login);
        QVERIFY(csv.contentType.startsWith("text/csv"));
        // The export is a CSV download sent as an attachment.
        QVERIFY(csv.headerValue("Content-Disposition").contains("attachment"));
        // A name a spreadsheet would run as a formula is written as text.
        QVERIFY(csv.body.contains(",'=cmd|' /C calc'!A0,"));
        // An unknown reason and a route out of range each give 400.
        QCOMPARE(request("GET", QStringLiteral("/api/history?reason=bogus"), {}, &login).status,
                 400);
        QCOMPARE(request("GET", QStringLiteral("/api/history?route=99"), {}, &login).status, 400);
    }

    void theLiveFeedChecksOriginAndSessionAndPushesChanges()
    {
        const Login login = logIn(QStringLiteral("viewer"));
        auto handshake = [&](const QByteArray &origin, const QByteArray &cookie) {
            HttpRequest request;
            request.method = "GET";
            request.path = QStringLiteral("/api/live");
            request.headers = {{"host", kHost}, {"origin", origin}, {"cookie", cookie}};
            return request;
        };
        const QByteArray cookie = "zerlin_session=" + login.cookie;
        // Refused before the upgrade ...
        QCOMPARE(m_api->refuseLiveSocket(handshake("http://evil.example", cookie))->status, 403);
        // refuseLiveSocket answers before the upgrade: 403 for a foreign origin, 401 for an
        // unknown session, and no answer for a good handshake.
        QCOMPARE(m_api->refuseLiveSocket(handshake(kOrigin, "zerlin_session=forged"))->status, 401);
        QVERIFY(!m_api->refuseLiveSocket(handshake(kOrigin, cookie)));
        // ... and closed after it, should one come through.
        FakeLiveSocket foreign(handshake("http://evil.example", cookie));
        m_api->handleLiveSocket(&foreign);
        // 1008 is the WebSocket policy-violation close code. Neither refused socket receives any
        // message.
        QCOMPARE(foreign.closedWith, quint16(1008));
        FakeLiveSocket anonymous(handshake(kOrigin, "zerlin_session=forged"));
        m_api->handleLiveSocket(&anonymous);
        QCOMPARE(anonymous.closedWith, quint16(1008));
        QVERIFY(foreign.sent.isEmpty() && anonymous.sent.isEmpty());

        FakeLiveSocket live(handshake(kOrigin, cookie));
        m_api->handleLiveSocket(&live);
        QVERIFY(!live.closedWith);
        // A newly accepted client first gets a full status message.
        QCOMPARE(live.sent.first().value(QLatin1String("type")).toString(),
                 QStringLiteral("status"));
        live.sent.clear();
        report(5, RouteState::Energised);
        // One reported change gives exactly one route message, naming route 5 as "on".
        QCOMPARE(live.sent.size(), 1);
        QCOMPARE(live.sent.first().value(QLatin1String("route")).toInt(), 5);
        QCOMPARE(live.sent.first().value(QLatin1String("reported")).toString(),
                 QStringLiteral("on"));

        // A client that does not read is dropped, not buffered for.
        live.pending = LiveHub::kMaxPendingBytes + 1;
        // On the next push the hub sees more pending bytes than its limit, closes with 1008 and
        // drops the client, leaving no clients.
        report(5, RouteState::Released);
        QCOMPARE(live.closedWith, quint16(1008));
        QCOMPARE(m_api->liveHub().clientCount(), 0);
    }

    void aLivePageClosesWhenItsSessionEnds_data()
    {
        QTest::addColumn<QString>("ending");
        // Five ways the operator's session can end. The viewer's socket is the bystander that must
        // stay open each time.
        QTest::newRow("idle time") << "idle";
        QTest::newRow("logout") << "logout";
        QTest::newRow("user removed") << "removed";
        QTest::newRow("role changed") << "role";
        QTest::newRow("password changed") << "password";
    }
    void aLivePageClosesWhenItsSessionEnds()
    {
        QFETCH(QString, ending);
        const Login login = logIn(QStringLiteral("operator"));
        const Login other = logIn(QStringLiteral("viewer"));
        FakeLiveSocket live(liveHandshake(login)), bystander(liveHandshake(other));
        m_api->handleLiveSocket(&live);
        m_api->handleLiveSocket(&bystander);
        QCOMPARE(m_api->liveHub().clientCount(), 2);

        // Watching is not acting: messages on the feed, a new upgrade and
        // what the page fetches by itself leave the idle time running.
        m_now = m_now.addSecs(11 * 3600);
        report(5, RouteState::Energised);
        QVERIFY(!m_api->refuseLiveSocket(liveHandshake(login)));
        // The x-unattended header marks a fetch the page makes by itself. It is answered with 200
        // but does not restart the idle time.
        QCOMPARE(request("GET", QStringLiteral("/api/day?date=2026-03-01"), {}, &login,
                         {{"x-unattended", "1"}})
                     .status,
                 200);
        // The bystander does act at 11 h, so its idle count restarts and it is only 1 h idle at
        // the 12 h mark.
        request("GET", QStringLiteral("/api/status"), {}, &other); // the bystander acts
        // At 11 h no session has reached the limit yet, so the operator's socket stays open.
        m_api->closeIdleSessions();
        QVERIFY(!live.closedWith);

        if (ending == QLatin1String("idle")) {
            // One more hour makes 12 h without action for the operator, which reaches the limit.
            m_now = m_now.addSecs(3600);
            m_api->closeIdleSessions();
        } else if (ending == QLatin1String("logout")) {
            QCOMPARE(request("POST", QStringLiteral("/api/logout"), "{}", &login).status, 200);
        } else {
            // Works on a copy of the users changed in one way per row: the user removed, the role
            // lowered with the same hash, or a new password hash. The test expects each change to
            // end the operator's sessions when passed to setUsers.
            WebUsers users = m_users;
            if (ending == QLatin1String("removed"))
                users.remove(QStringLiteral("operator"));
            else if (ending == QLatin1String("role"))
                users.put({QStringLiteral("operator"), Role::Viewer,
                           users.find(QStringLiteral("operator"))->hash});
            else
                users.put({QStringLiteral("operator"), Role::Operator,
                           PasswordHash::hash(QStringLiteral("another-secret"),
                                              PasswordHash::Cost::Least)});
            m_api->setUsers(users);
        }
        // The socket closes with the hub's session-ended code and the cookie no longer works,
        // while the viewer's socket stays open, leaving one client.
        QCOMPARE(live.closedWith, LiveHub::kCloseSessionEnded);
        QCOMPARE(request("GET", QStringLiteral("/api/status"), {}, &login).status, 401);
        QVERIFY(!bystander.closedWith);
        QCOMPARE(m_api->liveHub().clientCount(), 1);
    }

    void anUnchangedUsersFileKeepsTheSessions()
    {
        const Login login = logIn(QStringLiteral("editor"));
        FakeLiveSocket live(liveHandshake(login));
        m_api->handleLiveSocket(&live);
        // Passing the same users again must end nothing: the socket stays open and the session
        // still answers 200.
        m_api->setUsers(m_users);
        QVERIFY(!live.closedWith);
        QCOMPARE(request("GET", QStringLiteral("/api/status"), {}, &login).status, 200);
    }

    void theLiveFeedTellsWhenARouteWaitsForItsInterlock()
    {
        const Login login = logIn(QStringLiteral("viewer"));
        FakeLiveSocket live(liveHandshake(login));
        m_api->handleLiveSocket(&live);
        // Both values are tried, so pending must appear on the feed whether it turns true or
        // false.
        for (const bool pending : {true, false}) {
            live.sent.clear();
            m_door->wanted[4] = RouteState::Energised;
            m_door->pending[4] = pending;
            // A pendingChanged signal alone, with no report, must yield exactly one route message
            // carrying the flag.
            emit m_door->pendingChanged(4, pending);
            QCOMPARE(live.sent.size(), 1);
            QCOMPARE(live.sent.first().value(QLatin1String("type")).toString(),
                     QStringLiteral("route"));
            QCOMPARE(live.sent.first().value(QLatin1String("route")).toInt(), 4);
            QCOMPARE(live.sent.first().value(QLatin1String("pending")), QJsonValue(pending));
        }
    }

    void pauseSkipAndResumeReachTheDoorWithTheUsersName_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QDateTime>("until");
        // A pause with an offset keeps that offset. A pause without one is read in the service's
        // local time, and skip and resume carry an invalid QDateTime.
        QTest::newRow("pause with an offset")
            << QByteArray("{\"pause\":\"2027-01-05T08:00:00+01:00\"}") << "pause"
            << QDateTime(QDate(2027, 1, 5), QTime(8, 0), QTimeZone(3600));
        QTest::newRow("pause in the service's local time")
            << QByteArray("{\"pause\":\"2027-01-05T08:00\"}") << "pause"
            << QDateTime(QDate(2027, 1, 5), QTime(8, 0));
        QTest::newRow("skip") << QByteArray("{\"skip\":true}") << "skip" << QDateTime();
        QTest::newRow("resume") << QByteArray("{\"resume\":true}") << "resume" << QDateTime();
    }
    void pauseSkipAndResumeReachTheDoorWithTheUsersName()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, action);
        QFETCH(QDateTime, until);
        // An upcoming switch on route 4 ten minutes after the door's now, as entry "0401", so that
        // skip has something to skip.
        m_door->next[4] = zerlin::ScheduleModel::Switch{m_door->now.addSecs(600), 4, true,
                                                        QStringLiteral("0401")};
        const Login login = logIn(QStringLiteral("operator"));
        const HttpResponse answer = request("POST", QStringLiteral("/api/routes/4"), body, &login);
        QCOMPARE(answer.status, 200);
        QCOMPARE(m_door->calls.size(), 1);
        // The recorded call must match field by field: the action, the route list {4}, a zero
        // third field, the user and the until time.
        QCOMPARE(m_door->calls.first(),
                 (FakeServiceOperations::Call{action, {4}, 0, "web:operator", until}));
        // A hold answer lists only the changed route, which is why route 4 is at position 0.
        const QJsonObject route =
            json(answer).value(QLatin1String("routes")).toArray().at(0).toObject();
        QCOMPARE(route.value(QLatin1String("route")).toInt(), 4);
        // paused_until reads back as the given time only after a pause and is null otherwise.
        // skipped names entry 0401 only after a skip.
        if (action == QLatin1String("pause"))
            QCOMPARE(QDateTime::fromString(route.value(QLatin1String("paused_until")).toString(),
                                           Qt::ISODate),
                     until);
        else
            QVERIFY(route.value(QLatin1String("paused_until")).isNull());
        if (action == QLatin1String("skip"))
            QCOMPARE(route.value(QLatin1String("skipped")).toObject().value("entry").toString(),
                     QStringLiteral("0401"));
        else
            QVERIFY(route.value(QLatin1String("skipped")).isNull());
    }

    void badHoldRequestsAreRefusedAndRefusalsOfTheDoorAreTold_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Malformed bodies give 400 without a call: a pause that is not a time or is a number,
        // skip false, resume as text, two holds at once, or a hold mixed with a state.
        QTest::newRow("pause until no time") << QByteArray("{\"pause\":\"soon\"}") << 400;
        QTest::newRow("pause as a number") << QByteArray("{\"pause\":3600}") << 400;
        QTest::newRow("skip false") << QByteArray("{\"skip\":false}") << 400;
        QTest::newRow("resume as text") << QByteArray("{\"resume\":\"yes\"}") << 400;
        QTest::newRow("two at once") << QByteArray("{\"skip\":true,\"resume\":true}") << 400;
        QTest::newRow("pause with a state")
            << QByteArray("{\"pause\":\"2027-01-05T08:00\",\"state\":\"on\"}") << 400;
        // This fresh door has no upcoming switch on route 2, so the door refuses the skip. The
        // answer is 409 and one call is recorded.
        QTest::newRow("refused by the door: nothing to skip")
            << QByteArray("{\"skip\":true}") << 409;
    }
    void badHoldRequestsAreRefusedAndRefusalsOfTheDoorAreTold()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Login login = logIn(QStringLiteral("operator"));
        const HttpResponse answer = request("POST", QStringLiteral("/api/routes/2"), body, &login);
        QCOMPARE(answer.status, status);
        QVERIFY(!json(answer).value(QLatin1String("error")).toString().isEmpty());
        QCOMPARE(m_door->calls.size(), status == 409 ? 1 : 0);
        // No row may leave route 2 paused or skipped.
        QVERIFY(!m_door->pausedUntil[2] && !m_door->skipped[2]);
    }

    void theDayShowsThePausedSpanAndTheLiveFeedTheHold()
    {
        // A fixed +01:00 zone with no clock change, so the day is 24 hours and every time is
        // written with +01:00.
        const QTimeZone zone(3600);
        m_door->plan.start = QDateTime(QDate(2026, 12, 17), QTime(0, 0), zone);
        m_door->plan.end = QDateTime(QDate(2026, 12, 18), QTime(0, 0), zone);
        // Route 3 is paused from 08:00 until the plan's end.
        m_door->plan.paused[3] =
            zerlin::OnPeriod{QDateTime(QDate(2026, 12, 17), QTime(8, 0), zone), m_door->plan.end};
        const Login login = logIn(QStringLiteral("viewer"));
        const QJsonArray routes =
            json(request("GET", QStringLiteral("/api/day?date=2026-12-17"), {}, &login))
                .value(QLatin1String("routes"))
                .toArray();
        // The span comes back as ISO times with offsets under route 3. Route 2 has no "paused" key
        // at all.
        QCOMPARE(routes.at(2).toObject().value(QLatin1String("paused")).toObject(),
                 (QJsonObject{{"from", "2026-12-17T08:00:00+01:00"},
                              {"to", "2026-12-18T00:00:00+01:00"}}));
        QVERIFY(!routes.at(1).toObject().contains(QLatin1String("paused")));

        HttpRequest handshake;
        handshake.method = "GET";
        handshake.path = QStringLiteral("/api/live");
        handshake.headers = {
            {"host", kHost}, {"origin", kOrigin}, {"cookie", "zerlin_session=" + login.cookie}};
        FakeLiveSocket live(handshake);
        m_api->handleLiveSocket(&live);
        live.sent.clear();
        m_door->pausedUntil[3] = QDateTime(QDate(2027, 1, 5), QTime(8, 0), zone);
        // holdChanged alone must yield one route message with the new paused_until.
        emit m_door->holdChanged(3);
        QCOMPARE(live.sent.size(), 1);
        QCOMPARE(live.sent.first().value(QLatin1String("type")).toString(),
                 QStringLiteral("route"));
        QCOMPARE(live.sent.first().value(QLatin1String("paused_until")).toString(),
                 QStringLiteral("2027-01-05T08:00:00+01:00"));
    }

    void theLiveFeedIsCapped()
    {
        // The cap is 2. All three sockets share one session, so the count is per socket, not per
        // session.
        m_api->setMaxLiveClients(2);
        const Login login = logIn(QStringLiteral("viewer"));
        HttpRequest handshake;
        handshake.method = "GET";
        handshake.path = QStringLiteral("/api/live");
        handshake.headers = {
            {"host", kHost}, {"origin", kOrigin}, {"cookie", "zerlin_session=" + login.cookie}};
        FakeLiveSocket first(handshake), second(handshake), third(handshake);
        m_api->handleLiveSocket(&first);
        m_api->handleLiveSocket(&second);
        m_api->handleLiveSocket(&third);
        QVERIFY(!first.closedWith && !second.closedWith);
        // The third socket is closed with 1013, the WebSocket close code for trying again later,
        // while the first two stay open.
        QCOMPARE(third.closedWith, quint16(1013));
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestWebApi)
#include "tst_web_api.moc"
