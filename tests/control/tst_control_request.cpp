// The wire protocol: request lines in, typed requests out; the line framing
// of the socket; the default socket paths.
#include "control_answer.h"
#include "control_request.h"
#include "control_socket_path.h"
#include "line_framer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace zerlin::control;

// Both types need a metatype to serve as test data columns.
Q_DECLARE_METATYPE(zerlin::control::Request)
Q_DECLARE_METATYPE(QList<zerlin::control::HistoryLine>)

class TestControlRequest : public QObject
{
    Q_OBJECT
private slots:
    void goodLinesGiveTheirRequest_data();
    void goodLinesGiveTheirRequest();
    void badLinesGiveAnError_data();
    void badLinesGiveAnError();
    void encodedRequestsParseBackToThemselves();
    void historySinceKeepsTheInstant();

    void framerCutsLinesAndDropsCarriageReturns();
    void framerReportsAnOverLongLineOnceAndKeepsTheNext();
    void framerCountsTheSkippedBytesOfAnEndlessLine();

    void socketPathFollowsTheRuntimeDirectories_data();
    void socketPathFollowsTheRuntimeDirectories();
    void clientPrefersTheUsersSocketWhenItExists();

    void answersCarryTimesWithTheirOffset();
    void historyAnswerIsWrittenAsItsJsonObjectsWouldBe_data();
    void historyAnswerIsWrittenAsItsJsonObjectsWouldBe();
};

// Each row pairs a request line with the typed request it must give; equality is the Request's own
// operator==.
void TestControlRequest::goodLinesGiveTheirRequest_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Request>("expected");

    SetRequest set;
    set.routes = {3, QStringLiteral("pump")};
    set.state = SwitchState::On;
    // The row after this one reuses set without "wait", so a missing wait must parse as true.
    set.wait = true;
    SetRequest toggle;
    toggle.routes = {16};
    toggle.state = SwitchState::Toggle;
    toggle.wait = false;
    HistoryRequest since;
    // The last-and-since row writes the same instant as 17:00:00Z; 17:00 UTC is 18:00 at +01:00,
    // so the comparison must hold across offsets.
    since.since = QDateTime(QDate(2024, 3, 19), QTime(18, 0), QTimeZone(3600));
    HistoryRequest lastAndSince = since;
    // The since-only row compares with a default HistoryRequest, so the parser's default for last
    // must equal that default.
    lastAndSince.last = 5;

    QTest::newRow("status") << QByteArray(R"({"cmd":"status"})") << Request(StatusRequest{});
    QTest::newRow("set on, number and name")
        << QByteArray(R"({"cmd":"set","routes":[3,"pump"],"state":"on","wait":true})")
        << Request(set);
    QTest::newRow("set waits unless told")
        << QByteArray(R"({"cmd":"set","routes":[3,"pump"],"state":"on"})") << Request(set);
    QTest::newRow("toggle without wait")
        << QByteArray(R"({"cmd":"set","routes":[16],"state":"toggle","wait":false})")
        << Request(toggle);
    // A whole number written as 3.0 is still a route number, and a pulse of 86400 seconds, one
    // day, is the longest allowed.
    QTest::newRow("route 3.0 is route 3")
        << QByteArray(R"({"cmd":"pulse","route":3.0,"seconds":86400})")
        << Request(PulseRequest{3, 86400});
    QTest::newRow("all off") << QByteArray(R"({"cmd":"all","state":"off"})")
                             << Request(AllRequest{false});
    // Key order does not matter, and route names may be any non-empty text, here not ASCII.
    QTest::newRow("pulse by name") << QByteArray(R"({"seconds":1,"route":"泵","cmd":"pulse"})")
                                   << Request(PulseRequest{QStringLiteral("泵"), 1});
    // Without a count, next asks for 10; 1000 is accepted.
    QTest::newRow("next default") << QByteArray(R"({"cmd":"next"})") << Request(NextRequest{10});
    QTest::newRow("next count") << QByteArray(R"({"cmd":"next","count":1000})")
                                << Request(NextRequest{1000});
    QTest::newRow("history default")
        << QByteArray(R"({"cmd":"history"})") << Request(HistoryRequest{20, std::nullopt});
    QTest::newRow("history since only")
        << QByteArray(R"({"cmd":"history","since":"2024-03-19T18:00:00+01:00"})") << Request(since);
    QTest::newRow("history last and since")
        << QByteArray(R"({"cmd":"history","last":5,"since":"2024-03-19T17:00:00Z"})")
        << Request(lastAndSince);
    SetRequest namedLikeKeys;
    namedLikeKeys.routes = {QStringLiteral("cmd"), QStringLiteral("state")};
    // Duplicate-key detection looks at keys only, so route names that spell key names are plain
    // names.
    QTest::newRow("route names equal to keys are not keys")
        << QByteArray(R"({"cmd":"set","routes":["cmd","state"],"state":"on"})")
        << Request(namedLikeKeys);
    // Blanks around the object and around colons are accepted.
    QTest::newRow("reload, spaces around")
        << QByteArray(" { \"cmd\" : \"reload\" } ") << Request(ReloadRequest{});
    QTest::newRow("pause until a time with its offset")
        << QByteArray(R"({"cmd":"pause","route":3,"until":"2027-01-05T08:00:00+01:00"})")
        << Request(HoldRequest{HoldRequest::Action::Pause, 3,
                               QDateTime(QDate(2027, 1, 5), QTime(8, 0), QTimeZone(3600))});
    // A time without offset or seconds gives a local QDateTime at 08:00:00.
    QTest::newRow("pause until a local time, to the minute")
        << QByteArray(R"({"cmd":"pause","route":"pump","until":"2027-01-05T08:00"})")
        << Request(HoldRequest{HoldRequest::Action::Pause, QStringLiteral("pump"),
                               QDateTime(QDate(2027, 1, 5), QTime(8, 0))});
    // The parser does not know the schedule: skip on route 16 parses, even though the fake handler
    // refuses it.
    QTest::newRow("skip") << QByteArray(R"({"cmd":"skip","route":16})")
                          << Request(HoldRequest{HoldRequest::Action::Skip, 16, std::nullopt});
    QTest::newRow("resume") << QByteArray(R"({"cmd":"resume","route":"pump"})")
                            << Request(HoldRequest{HoldRequest::Action::Resume,
                                                   QStringLiteral("pump"), std::nullopt});
    QTest::newRow("schedule") << QByteArray(R"({"cmd":"schedule"})") << Request(ScheduleRequest{});
    // The EditRequest fields run action, entry, id, key, version; an add carries an id and no key.
    QTest::newRow("add, named, from a version")
        << QByteArray(
               R"({"cmd":"add","entry":"route 3 on sunset -15 daily","id":"porch","version":"ab12"})")
        << Request(EditRequest{EditRequest::Action::Add,
                               QStringLiteral("route 3 on sunset -15 daily"),
                               QStringLiteral("porch"), QString(), QStringLiteral("ab12")});
    QTest::newRow("add, the service names it")
        << QByteArray(R"({"cmd":"add","entry":"route 16 off 23:00:00 daily"})")
        << Request(EditRequest{EditRequest::Action::Add,
                               QStringLiteral("route 16 off 23:00:00 daily"), QString(), QString(),
                               std::nullopt});
    QTest::newRow("remove") << QByteArray(R"({"cmd":"remove","key":"0301"})")
                            << Request(EditRequest{EditRequest::Action::Remove, QString(),
                                                   QString(), QStringLiteral("0301"),
                                                   std::nullopt});
}

// parseRequest gives either a request or an error text; on failure the error is printed.
void TestControlRequest::goodLinesGiveTheirRequest()
{
    QFETCH(QByteArray, line);
    QFETCH(Request, expected);
    const ParsedRequest parsed = parseRequest(line);
    QVERIFY2(parsed.request.has_value(), qPrintable(parsed.error));
    QVERIFY(*parsed.request == expected);
}

// errorPart need only appear somewhere in the error, so wording around it can change.
void TestControlRequest::badLinesGiveAnError_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("errorPart");

    // An empty line is reported as not JSON, like a truncated one.
    QTest::newRow("empty") << QByteArray() << "not JSON";
    QTest::newRow("truncated") << QByteArray(R"({"cmd":"status")") << "not JSON";
    QTest::newRow("array") << QByteArray(R"(["status"])") << "JSON object";
    QTest::newRow("no cmd") << QByteArray(R"({"routes":[1]})") << "\"cmd\"";
    QTest::newRow("cmd not a string") << QByteArray(R"({"cmd":7})") << "\"cmd\"";
    QTest::newRow("unknown command")
        << QByteArray(R"({"cmd":"reboot"})") << "unknown command \"reboot\"";
    QTest::newRow("status with an argument")
        << QByteArray(R"({"cmd":"status","verbose":true})") << "unknown argument \"verbose\"";
    QTest::newRow("set misspelt") << QByteArray(R"({"cmd":"set","route":[1],"state":"on"})")
                                  << "unknown argument \"route\"";
    QTest::newRow("set no routes") << QByteArray(R"({"cmd":"set","state":"on"})") << "\"routes\"";
    QTest::newRow("set empty routes")
        << QByteArray(R"({"cmd":"set","routes":[],"state":"on"})") << "\"routes\"";
    // Seventeen entries are refused though each is in range; the seventeenth repeats route 1.
    QTest::newRow("set 17 routes")
        << QByteArray(
               R"({"cmd":"set","routes":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,1],"state":"on"})")
        << "\"routes\"";
    QTest::newRow("route 0") << QByteArray(R"({"cmd":"set","routes":[0],"state":"on"})")
                             << "from 1 to 16";
    QTest::newRow("route 17") << QByteArray(R"({"cmd":"set","routes":[17],"state":"on"})")
                              << "from 1 to 16";
    // A fractional number and a boolean are both refused as out of range, unlike 3.0.
    QTest::newRow("route 2.5") << QByteArray(R"({"cmd":"set","routes":[2.5],"state":"on"})")
                               << "from 1 to 16";
    QTest::newRow("route true") << QByteArray(R"({"cmd":"set","routes":[true],"state":"on"})")
                                << "from 1 to 16";
    QTest::newRow("route empty name")
        << QByteArray(R"({"cmd":"set","routes":[""],"state":"on"})") << "route name";
    QTest::newRow("route a lone surrogate")
        << QByteArray("{\"cmd\":\"pulse\",\"route\":\"\\ud800\",\"seconds\":1}") << "route name";
    QTest::newRow("set bad state")
        << QByteArray(R"({"cmd":"set","routes":[1],"state":"up"})") << "\"state\"";
    QTest::newRow("set wait not bool")
        << QByteArray(R"({"cmd":"set","routes":[1],"state":"on","wait":1})") << "\"wait\"";
    QTest::newRow("all toggle") << QByteArray(R"({"cmd":"all","state":"toggle"})") << "\"state\"";
    QTest::newRow("pulse no route") << QByteArray(R"({"cmd":"pulse","seconds":3})") << "\"route\"";
    // Pulse seconds run from 1 to 86400: 0 and 86401 are refused, and so is a number sent as text.
    QTest::newRow("pulse 0 s") << QByteArray(R"({"cmd":"pulse","route":1,"seconds":0})")
                               << "\"seconds\"";
    QTest::newRow("pulse a day and a second")
        << QByteArray(R"({"cmd":"pulse","route":1,"seconds":86401})") << "\"seconds\"";
    QTest::newRow("pulse seconds as text")
        << QByteArray(R"({"cmd":"pulse","route":1,"seconds":"10"})") << "\"seconds\"";
    QTest::newRow("next 0") << QByteArray(R"({"cmd":"next","count":0})") << "\"count\"";
    // 1e300 is far past any int, and it must be refused rather than converted.
    QTest::newRow("next huge") << QByteArray(R"({"cmd":"next","count":1e300})") << "\"count\"";
    QTest::newRow("history bad since")
        << QByteArray(R"({"cmd":"history","since":"yesterday"})") << "\"since\"";
    QTest::newRow("history past the maximum")
        << QByteArray(R"({"cmd":"history","last":1001})") << "from 1 to 1000";
    // A repeated key is an error rather than last-wins, even when the repeats differ in meaning.
    QTest::newRow("cmd twice") << QByteArray(
                                      R"({"cmd":"status","cmd":"set","routes":[1],"state":"on"})")
                               << "key \"cmd\" appears twice";
    QTest::newRow("cmd twice, once escaped")
        << QByteArray(R"({"cmd":"status","\u0063md":"reload"})") << "key \"cmd\" appears twice";
    QTest::newRow("argument twice")
        << QByteArray(R"({"cmd":"set","routes":[1],"state":"on","state":"off"})")
        << "key \"state\" appears twice";
    // Route names are not trimmed: " 4 " is neither route 4 nor an allowed name.
    QTest::newRow("route name with blanks around")
        << QByteArray(R"({"cmd":"set","routes":[" 4 "],"state":"on"})") << "route name";
    QTest::newRow("history negative last")
        << QByteArray(R"({"cmd":"history","last":-1})") << "\"last\"";
    QTest::newRow("pause without an end")
        << QByteArray(R"({"cmd":"pause","route":3})") << "\"until\"";
    QTest::newRow("pause until no time")
        << QByteArray(R"({"cmd":"pause","route":3,"until":"tomorrow"})") << "\"until\"";
    QTest::newRow("pause without a route")
        << QByteArray(R"({"cmd":"pause","until":"2027-01-05T08:00"})") << "\"route\"";
    // Each command has its own allowed arguments, so until is unknown for skip though pause
    // accepts it.
    QTest::newRow("skip with an end")
        << QByteArray(R"({"cmd":"skip","route":3,"until":"2027-01-05T08:00"})")
        << "unknown argument \"until\" for \"skip\"";
    QTest::newRow("resume route 17") << QByteArray(R"({"cmd":"resume","route":17})") << "\"route\"";
    QTest::newRow("add without an entry") << QByteArray(R"({"cmd":"add"})") << "\"entry\"";
    // A blank entry counts as empty, and 1025 characters is one past the limit.
    QTest::newRow("add a blank entry")
        << QByteArray(R"({"cmd":"add","entry":"   "})") << "\"entry\" must have 1 to 1024";
    QTest::newRow("add an entry of 1025 characters")
        << QByteArray(R"({"cmd":"add","entry":")" + QByteArray(1025, 'x') + R"("})")
        << "\"entry\" must have 1 to 1024";
    QTest::newRow("add with a key") << QByteArray(R"({"cmd":"add","entry":"route 1 on","key":"a"})")
                                    << "unknown argument \"key\" for \"add\"";
    QTest::newRow("add an entry as an object")
        << QByteArray(R"({"cmd":"add","entry":{"route":1}})") << "\"entry\"";
    QTest::newRow("remove without a key") << QByteArray(R"({"cmd":"remove"})") << "\"key\"";
    QTest::newRow("remove a lone surrogate")
        << QByteArray(R"({"cmd":"remove","key":"\ud800"})") << "\"key\"";
    QTest::newRow("remove with a version that is no string")
        << QByteArray(R"({"cmd":"remove","key":"0301","version":7})") << "\"version\"";
    QTest::newRow("schedule with an argument")
        << QByteArray(R"({"cmd":"schedule","route":3})") << "unknown argument";
}

void TestControlRequest::badLinesGiveAnError()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, errorPart);
    const ParsedRequest parsed = parseRequest(line);
    QVERIFY(!parsed.request.has_value());
    QVERIFY2(parsed.error.contains(errorPart), qPrintable(parsed.error));
}

// Every kind of request is encoded and parsed back to an equal one, including UTC times with
// milliseconds, negative offsets and non-ASCII names.
void TestControlRequest::encodedRequestsParseBackToThemselves()
{
    SetRequest set;
    set.routes = {1, QStringLiteral("front gate"), 16};
    set.state = SwitchState::Off;
    set.wait = false;
    HistoryRequest history;
    history.last = 3;
    history.since = QDateTime(QDate(2026, 12, 17), QTime(4, 5, 6, 7), QTimeZone::utc());
    const QList<Request> requests{
        StatusRequest{},
        set,
        AllRequest{true},
        PulseRequest{QStringLiteral("pump"), 90},
        NextRequest{3},
        history,
        ReloadRequest{},
        HoldRequest{HoldRequest::Action::Pause, 3,
                    QDateTime(QDate(2027, 1, 5), QTime(8, 0), QTimeZone(-5 * 3600))},
        HoldRequest{HoldRequest::Action::Skip, QStringLiteral("pump"), std::nullopt},
        HoldRequest{HoldRequest::Action::Resume, 16, std::nullopt},
        ScheduleRequest{},
        EditRequest{EditRequest::Action::Add, QStringLiteral("route 3 on sunset +15 daily"),
                    QStringLiteral("porch"), QString(), QStringLiteral("v1")},
        EditRequest{EditRequest::Action::Add, QStringLiteral("route 3 off 22:00:00 daily"),
                    QString(), QString(), std::nullopt},
        EditRequest{EditRequest::Action::Remove, QString(), QString(), QStringLiteral("前门-1"),
                    std::nullopt}};
    for (const Request &request : requests) {
        const QByteArray line = encodeRequest(request);
        // An encoded request must be one line, since the socket splits requests at newlines.
        QVERIFY2(!line.contains('\n'), line.constData());
        const ParsedRequest parsed = parseRequest(line);
        QVERIFY2(parsed.request && *parsed.request == request, line.constData());
    }
}

// An offset time must keep its instant: 18:00 at +08:00 is 10:00 UTC.
void TestControlRequest::historySinceKeepsTheInstant()
{
    const ParsedRequest parsed =
        parseRequest(R"({"cmd":"history","since":"2024-03-19T18:00:00+08:00"})");
    QVERIFY(parsed.request);
    const auto &history = std::get<HistoryRequest>(*parsed.request);
    QCOMPARE(history.since->toUTC(), QDateTime(QDate(2024, 3, 19), QTime(10, 0), QTimeZone::utc()));
}

// The framer's limit here is 16 bytes. A CR before the LF is dropped, a partial line waits for its
// newline, and two newlines in a row give an empty line.
void TestControlRequest::framerCutsLinesAndDropsCarriageReturns()
{
    LineFramer framer(16);
    framer.append("one\r\ntw");
    QCOMPARE(framer.next()->line, QByteArray("one"));
    QVERIFY(!framer.next());
    framer.append("o\n\nthree");
    QCOMPARE(framer.next()->line, QByteArray("two"));
    // "three" has no newline yet, so it is held back.
    QCOMPARE(framer.next()->line, QByteArray());
    QVERIFY(!framer.next());
}

// With a limit of 8, the line's length is counted without its CR and LF.
void TestControlRequest::framerReportsAnOverLongLineOnceAndKeepsTheNext()
{
    LineFramer framer(8);
    // Exactly the limit, and the limit with a CRLF, are still lines.
    framer.append("12345678\n12345678\r\n");
    QCOMPARE(framer.next()->line, QByteArray("12345678"));
    QCOMPARE(framer.next()->line, QByteArray("12345678"));
    // One byte more is over-long, whether it arrives whole or in pieces.
    framer.append("12345");
    QVERIFY(!framer.next());
    framer.append("6789");
    // The ninth byte makes the line over-long as soon as it arrives, without waiting for its
    // newline, and this is reported once.
    QCOMPARE(framer.next()->kind, LineFramer::Kind::OverLong);
    QVERIFY(!framer.next());
    framer.append("more of the same line");
    QVERIFY(!framer.next());
    // Everything up to the newline belongs to the over-long line and is dropped; the line after it
    // is read normally.
    framer.append("end\nnext\n");
    const auto next = framer.next();
    QCOMPARE(next->kind, LineFramer::Kind::Line);
    QCOMPARE(next->line, QByteArray("next"));
    QVERIFY(!framer.next());
}

// While an over-long line is skipped, skipped counts its bytes: 6 + 100 = 106. Its newline gives
// no line and resets the count to 0.
void TestControlRequest::framerCountsTheSkippedBytesOfAnEndlessLine()
{
    LineFramer framer(4);
    framer.append("123456");
    QCOMPARE(framer.next()->kind, LineFramer::Kind::OverLong);
    QVERIFY(!framer.next());
    framer.append(QByteArray(100, 'x'));
    QVERIFY(!framer.next());
    QCOMPARE(framer.skipped(), 106);
    framer.append("\n");
    QVERIFY(!framer.next());
    QCOMPARE(framer.skipped(), 0);
}

// RUNTIME_DIRECTORY wins over XDG_RUNTIME_DIR, and only its first colon-separated entry is used.
// The XDG path gets zerlin/zerlind.sock appended, and with neither variable the path is empty.
void TestControlRequest::socketPathFollowsTheRuntimeDirectories_data()
{
    QTest::addColumn<QString>("runtimeDirectory");
    QTest::addColumn<QString>("xdgRuntimeDir");
    QTest::addColumn<QString>("expected");
    QTest::newRow("systemd") << "/run/zerlin"
                             << "/run/user/1000"
                             << "/run/zerlin/zerlind.sock";
    QTest::newRow("systemd, several") << "/run/zerlin:/run/other"
                                      << ""
                                      << "/run/zerlin/zerlind.sock";
    QTest::newRow("user") << ""
                          << "/run/user/1000"
                          << "/run/user/1000/zerlin/zerlind.sock";
    QTest::newRow("neither") << ""
                             << ""
                             << "";
}

void TestControlRequest::socketPathFollowsTheRuntimeDirectories()
{
    QFETCH(QString, runtimeDirectory);
    QFETCH(QString, xdgRuntimeDir);
    QFETCH(QString, expected);
    // Starts from an empty environment, so the real variables of the test run play no part.
    QProcessEnvironment environment;
    if (!runtimeDirectory.isEmpty())
        environment.insert(QStringLiteral("RUNTIME_DIRECTORY"), runtimeDirectory);
    if (!xdgRuntimeDir.isEmpty())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdgRuntimeDir);
    QCOMPARE(defaultSocketPath(environment), expected);
}

// With no socket under XDG_RUNTIME_DIR the client falls back to the system path; once
// zerlin/zerlind.sock exists there, even as a plain file, the client takes it.
void TestControlRequest::clientPrefersTheUsersSocketWhenItExists()
{
    QTemporaryDir runtime;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QCOMPARE(clientSocketPath(environment), QString::fromLatin1(kSystemSocketPath));

    const QString user = runtime.filePath(QStringLiteral("zerlin/zerlind.sock"));
    QVERIFY(QDir().mkpath(runtime.filePath(QStringLiteral("zerlin"))));
    QFile file(user);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(clientSocketPath(environment), user);
}

// Times are written with their own offset, and UTC is written as +00:00 rather than Z.
void TestControlRequest::answersCarryTimesWithTheirOffset()
{
    const QDateTime time(QDate(2026, 12, 17), QTime(8, 30), QTimeZone(8 * 3600));
    QCOMPARE(toJson(PulseAnswer{RouteStatus{}, time}).value(QLatin1String("off_at")).toString(),
             QStringLiteral("2026-12-17T08:30:00+08:00"));
    const QDateTime utc(QDate(2026, 12, 17), QTime(8, 30), QTimeZone::utc());
    QCOMPARE(toJson(PulseAnswer{RouteStatus{}, utc}).value(QLatin1String("off_at")).toString(),
             QStringLiteral("2026-12-17T08:30:00+00:00"));
    RouteStatus held;
    held.route = 3;
    held.pausedUntil = time;
    const QJsonObject route =
        toJson(HoldAnswer{held}).value(QLatin1String("routes")).toArray().at(0).toObject();
    QCOMPARE(route.value(QLatin1String("paused_until")).toString(),
             QStringLiteral("2026-12-17T08:30:00+08:00"));
    // A route without a skip writes skipped as null rather than leaving the key out.
    QVERIFY(route.value(QLatin1String("skipped")).isNull());
    ReloadAnswer reload{QStringLiteral("/var/lib/zerlin/Note.ini"), 12};
    // QJsonDocument writes keys sorted, which fixes the byte order compared here.
    QCOMPARE(QJsonDocument(toJson(reload)).toJson(QJsonDocument::Compact),
             QByteArray(R"({"entries":12,"file":"/var/lib/zerlin/Note.ini","ok":true})"));
    QCOMPARE(
        QJsonDocument(errorAnswer(QStringLiteral("no route \"x\""))).toJson(QJsonDocument::Compact),
        QByteArray("{\"error\":\"no route \\\"x\\\"\",\"ok\":false}"));
}

// Each row is a list of history lines, covering the cases where hand-written JSON text could
// differ from QJsonDocument's: escapes, control characters, non-ASCII text, an unpaired surrogate,
// offsets with minutes, a year below 1000 and an invalid time.
void TestControlRequest::historyAnswerIsWrittenAsItsJsonObjectsWouldBe_data()
{
    const QDateTime winter(QDate(2026, 12, 17), QTime(8, 0, 5), QTimeZone(3600));
    // detail defaults to 0301; line(QString(), QString()) gives an empty name and detail.
    const auto line = [&](const QString &name, const QString &detail = QStringLiteral("0301")) {
        return HistoryLine{winter, 3, name, true, QStringLiteral("schedule"), detail};
    };
    const auto at = [](const QDateTime &time) {
        return HistoryLine{time,
                           16,
                           QStringLiteral("Pump"),
                           false,
                           QStringLiteral("manual"),
                           QStringLiteral("ctl:1000")};
    };
    QTest::addColumn<QList<HistoryLine>>("lines");
    QTest::newRow("none") << QList<HistoryLine>();
    QTest::newRow("two plain lines")
        << QList<HistoryLine>{line(QStringLiteral("Pump")), line(QString(), QString())};
    QTest::newRow("quote and backslash") << QList<HistoryLine>{
        line(QStringLiteral("Pump \"north\""), QStringLiteral("C:\\pumps\\"))};
    QTest::newRow("control characters") << QList<HistoryLine>{
        line(QStringLiteral("a\tb\nc\rd\be\ff"), QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f))};
    QTest::newRow("not ASCII") << QList<HistoryLine>{
        line(QStringLiteral("前门 Müller"), QStringLiteral("web:renée 😀"))};
    QTest::newRow("a surrogate without its pair")
        << QList<HistoryLine>{line(QString(QChar(0xd800)) + QStringLiteral("x"))};
    QTest::newRow("UTC") << QList<HistoryLine>{at(winter.toUTC())};
    QTest::newRow("west of Greenwich, with minutes") << QList<HistoryLine>{
        at(QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59), QTimeZone(-(9 * 3600 + 30 * 60))))};
    QTest::newRow("east, with minutes") << QList<HistoryLine>{
        at(QDateTime(QDate(2026, 3, 29), QTime(1, 2, 3), QTimeZone(5 * 3600 + 45 * 60)))};
    QTest::newRow("the year 999") << QList<HistoryLine>{
        at(QDateTime(QDate(999, 1, 2), QTime(3, 4, 5), QTimeZone(3600)))};
    QTest::newRow("no time") << QList<HistoryLine>{at(QDateTime())};
}

// The history answer is written without its JSON objects, for speed: it
// is the same bytes as the objects' own text.
void TestControlRequest::historyAnswerIsWrittenAsItsJsonObjectsWouldBe()
{
    QFETCH(QList<HistoryLine>, lines);
    // The hand-written bytes must equal those of the JSON answer built from the same lines.
    QCOMPARE(encodeHistoryAnswer(lines), encodeAnswer(toJson(lines)));
}

QTEST_GUILESS_MAIN(TestControlRequest)
#include "tst_control_request.moc"
