/*
 * Table-driven tests for parseRouteCommand, which takes a base topic, a message topic, a payload
 * and a retained flag and returns an outcome (Command, Invalid or Ignored), a RouteCommand and a
 * reason text. Each *_data slot fills rows, and the slot of the same name fetches those columns in
 * the same order and calls the parser with the base "zerlin/h-1". The cases cover plain set
 * commands, pause and skip hold commands, rejected input whose reason must name what was wrong,
 * retained messages, and a reason that stays a single printable line whatever the payload holds.
 */
#include "route_command.h"

#include <QTest>
#include <QTimeZone>

using zerlin::parseRouteCommand;
using zerlin::RouteCommand;
using zerlin::RouteCommandParse;
using Action = RouteCommand::Action;
using Outcome = RouteCommandParse::Outcome;

// Registering the enums as metatypes is what lets addColumn<Action> and QFETCH(Action, ...)
// compile.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Outcome)

class TestRouteCommand : public QObject
{
    Q_OBJECT

private slots:
    void commandsAreRead_data();
    void commandsAreRead();
    void holdCommandsAreRead_data();
    void holdCommandsAreRead();
    void anythingElseIsInvalidWithAReason_data();
    void anythingElseIsInvalidWithAReason();
    void retainedCommandIsIgnoredWhateverItSays_data();
    void retainedCommandIsIgnoredWhateverItSays();
    void reasonIsOnePrintableLine();
};

// Routes 1 and 16 mark the ends of the accepted range, since 0 and 17 are rejected further down.
// Words are read case-insensitively with surrounding blanks stripped, and a bare integer is a
// pulse length in seconds; seconds stays 0 for every action other than Pulse.
void TestRouteCommand::commandsAreRead_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("route");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("seconds");

    QTest::newRow("on") << QByteArray("zerlin/h-1/route/1/set") << QByteArray("ON") << 1
                        << Action::On << 0;
    QTest::newRow("off") << QByteArray("zerlin/h-1/route/16/set") << QByteArray("OFF") << 16
                         << Action::Off << 0;
    QTest::newRow("toggle") << QByteArray("zerlin/h-1/route/9/set") << QByteArray("TOGGLE") << 9
                            << Action::Toggle << 0;
    QTest::newRow("lower case, blanks")
        << QByteArray("zerlin/h-1/route/2/set") << QByteArray(" on\n") << 2 << Action::On << 0;
    QTest::newRow("pulse 1 s") << QByteArray("zerlin/h-1/route/3/set") << QByteArray("1") << 3
                               << Action::Pulse << 1;
    // 86400 is the longest pulse accepted; 86401 is rejected in
    // anythingElseIsInvalidWithAReason_data.
    QTest::newRow("pulse a day") << QByteArray("zerlin/h-1/route/3/set") << QByteArray("86400") << 3
                                 << Action::Pulse << 86400;
}

void TestRouteCommand::commandsAreRead()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(int, route);
    QFETCH(Action, action);
    QFETCH(int, seconds);

    // The false argument marks the message as live rather than retained.
    const RouteCommandParse parse = parseRouteCommand("zerlin/h-1", topic, payload, false);
    QCOMPARE(parse.outcome, Outcome::Command);
    // The whole RouteCommand is compared, so fields not given here must keep their defaults; the
    // extra parentheses stop the commas in the braced initializer from splitting the macro's
    // arguments.
    QCOMPARE(parse.command, (RouteCommand{route, action, seconds}));
}

// Hold topics put /pause or /skip before /set. Pause takes an ISO date-time, OFF on either topic
// means Resume, and skip accepts PRESS or ON; until stays an invalid QDateTime for every action
// other than Pause.
void TestRouteCommand::holdCommandsAreRead_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QDateTime>("until");

    const QByteArray pause = "zerlin/h-1/route/3/pause/set";
    const QByteArray skip = "zerlin/h-1/route/3/skip/set";
    QTest::newRow("pause until a time with its offset")
        << pause << QByteArray("2027-01-05T08:00:00+01:00") << Action::Pause
        << QDateTime(QDate(2027, 1, 5), QTime(8, 0), QTimeZone(3600));
    QTest::newRow("pause until a local time to the minute")
        << pause << QByteArray(" 2027-01-05T08:00\n") << Action::Pause
        << QDateTime(QDate(2027, 1, 5), QTime(8, 0));
    QTest::newRow("pause off resumes")
        << pause << QByteArray("off") << Action::Resume << QDateTime();
    QTest::newRow("skip, as the button presses")
        << skip << QByteArray("PRESS") << Action::Skip << QDateTime();
    QTest::newRow("skip on") << skip << QByteArray("on") << Action::Skip << QDateTime();
    QTest::newRow("skip off resumes") << skip << QByteArray("OFF") << Action::Resume << QDateTime();
}

void TestRouteCommand::holdCommandsAreRead()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(Action, action);
    QFETCH(QDateTime, until);

    const RouteCommandParse parse = parseRouteCommand("zerlin/h-1", topic, payload, false);
    QCOMPARE(parse.outcome, Outcome::Command);
    // Every row in the table uses route 3.
    QCOMPARE(parse.command.route, 3);
    QCOMPARE(parse.command.action, action);
    QCOMPARE(parse.command.until, until);
}

// Each row gives text the reason must contain and the route the parse must still report. That
// route is the topic's own when the topic is valid, and 0 when the topic names no usable route or
// lies under another base. Where the payload gives no printable clue (empty, "0", a 20-digit
// number), the reason is only required to name the route.
void TestRouteCommand::anythingElseIsInvalidWithAReason_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("mentions");
    QTest::addColumn<int>("route"); // named by the topic, 0 for none

    const QByteArray set = "zerlin/h-1/route/4/set";
    QTest::newRow("empty") << set << QByteArray() << "route 4" << 4;
    QTest::newRow("word") << set << QByteArray("OPEN") << "OPEN" << 4;
    QTest::newRow("zero seconds") << set << QByteArray("0") << "route 4" << 4;
    QTest::newRow("a day and a second") << set << QByteArray("86401") << "86401" << 4;
    QTest::newRow("negative") << set << QByteArray("-5") << "-5" << 4;
    QTest::newRow("fraction") << set << QByteArray("1.5") << "1.5" << 4;
    QTest::newRow("huge number") << set << QByteArray("99999999999999999999") << "route 4" << 4;
    QTest::newRow("json") << set << QByteArray(R"({"state":"ON"})") << "state" << 4;
    QTest::newRow("on with junk") << set << QByteArray("ONX") << "ONX" << 4;
    // The NUL must come out as the four characters \x00 in the reason; the doubled backslash puts
    // one literal backslash in the expected text.
    QTest::newRow("nul inside") << set << QByteArray("ON\0", 3) << "\\x00" << 4;
    QTest::newRow("route 0") << QByteArray("zerlin/h-1/route/0/set") << QByteArray("ON")
                             << "route/0" << 0;
    QTest::newRow("route 17") << QByteArray("zerlin/h-1/route/17/set") << QByteArray("ON")
                              << "route/17" << 0;
    QTest::newRow("leading zero") << QByteArray("zerlin/h-1/route/01/set") << QByteArray("ON")
                                  << "route/01" << 0;
    QTest::newRow("not a number") << QByteArray("zerlin/h-1/route/x/set") << QByteArray("ON")
                                  << "route/x" << 0;
    QTest::newRow("no number") << QByteArray("zerlin/h-1/route//set") << QByteArray("ON")
                               << "route//set" << 0;
    QTest::newRow("other base") << QByteArray("zerlin/h-2/route/1/set") << QByteArray("ON") << "h-2"
                                << 0;
    QTest::newRow("pause until no time")
        << QByteArray("zerlin/h-1/route/4/pause/set") << QByteArray("tomorrow") << "tomorrow" << 4;
    // A number of seconds is not a valid pause; the reason is expected to show a sample date-time.
    QTest::newRow("pause for seconds") << QByteArray("zerlin/h-1/route/4/pause/set")
                                       << QByteArray("3600") << "2027-01-05T08:00" << 4;
    QTest::newRow("skip toggle") << QByteArray("zerlin/h-1/route/4/skip/set")
                                 << QByteArray("TOGGLE") << "PRESS, ON or OFF" << 4;
    // Route 17 on a hold topic is rejected and reports route 0, just as it does on a plain set
    // topic.
    QTest::newRow("pause of route 17")
        << QByteArray("zerlin/h-1/route/17/pause/set") << QByteArray("OFF") << "no route" << 0;
    QTest::newRow("pause without a route")
        << QByteArray("zerlin/h-1/route/pause/set") << QByteArray("OFF") << "route" << 0;
    // A /state topic is not a command topic, so it is invalid and reports no route.
    QTest::newRow("state topic") << QByteArray("zerlin/h-1/route/1/state") << QByteArray("ON")
                                 << "state" << 0;
}

void TestRouteCommand::anythingElseIsInvalidWithAReason()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, mentions);
    QFETCH(int, route);

    const RouteCommandParse parse = parseRouteCommand("zerlin/h-1", topic, payload, false);
    QCOMPARE(parse.outcome, Outcome::Invalid);
    // QVERIFY2 prints the actual reason when the expected text is missing.
    QVERIFY2(parse.reason.contains(mentions), qPrintable(parse.reason));
    QCOMPARE(parse.command.route, route);
}

// When the message is retained the payload makes no difference: even garbage gives Ignored.
void TestRouteCommand::retainedCommandIsIgnoredWhateverItSays_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("on") << QByteArray("ON");
    QTest::newRow("pulse") << QByteArray("10");
    QTest::newRow("garbage") << QByteArray("xyz");
}

void TestRouteCommand::retainedCommandIsIgnoredWhateverItSays()
{
    QFETCH(QByteArray, payload);
    const RouteCommandParse parse =
        parseRouteCommand("zerlin/h-1", "zerlin/h-1/route/5/set", payload, true);
    QCOMPARE(parse.outcome, Outcome::Ignored);
    // The route is still read from the topic, and the reason must say the message was retained.
    QCOMPARE(parse.command.route, 5);
    QVERIFY2(parse.reason.contains("retained"), qPrintable(parse.reason));
}

// A payload is outside input; a log line must not be split or flooded by it.
void TestRouteCommand::reasonIsOnePrintableLine()
{
    // The payload holds a newline, text shaped like a log line, a carriage return, 10000 filler
    // bytes and a terminal escape sequence.
    const QByteArray payload = "ON\nroute 1 ON from MQTT\r" + QByteArray(10000, 'x') + "\x1b[2J";
    const RouteCommandParse parse =
        parseRouteCommand("zerlin/h-1", "zerlin/h-1/route/1/set", payload, false);
    QCOMPARE(parse.outcome, Outcome::Invalid);
    // The reason must be cut short, however long the payload is.
    QVERIFY(parse.reason.size() < 300);
    // Every character must lie between 0x20 and 0x7e, so newlines, carriage returns and the escape
    // byte cannot reach the reason unchanged.
    for (QChar c : parse.reason)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(parse.reason));
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRouteCommand)
#include "tst_route_command.moc"
