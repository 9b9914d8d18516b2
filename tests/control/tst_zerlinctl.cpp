// zerlinctl: its command line and its output as plain functions, then the
// program itself run as a process against a control server in this test
// with a fake handler behind it, every command in both output forms.
#include "child_process.h"
#include "control_server.h"
#include "ctl_command_line.h"
#include "ctl_output.h"
#include "fake_control_handler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

using namespace zerlin;
using namespace zerlin::control;

// Tests the zerlinctl tool at two levels: its command-line parser and answer formatter are called
// directly, and then the built program is started as a child process against a ControlServer in
// this test that is backed by a FakeControlHandler. Each test function gets a fresh temporary
// folder, handler and server from init(), and cleanup() destroys them again. Process tests go
// through run(), which spins this thread's event loop so the server can answer while the tool
// waits. Checks then read the exit status, stdout and stderr, and what the handler recorded. The
// metatype declaration lets Request values sit in QTest data columns.
Q_DECLARE_METATYPE(zerlin::control::Request)

namespace {

// The outcome of one tool run as collected by run().
struct Run
{
    // Stays -1 when the process did not exit normally, for example after a crash or after run()
    // killed it, so such a run never matches an expected code.
    int exitStatus = -1;
    QString out;
    QString err;
};

} // namespace

class TestZerlinctl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void argumentsGiveTheirRequest_data();
    void argumentsGiveTheirRequest();
    void badArgumentsAreUsageErrors_data();
    void badArgumentsAreUsageErrors();
    void tablesAlignWideCharactersAndColourOnlyWhenAsked();
    void coloursOnlyOnATerminalWithoutNoColor();
    void nextShowsHowACompanionEntrysTimeComesAbout();

    void commandsPrintTextAndJson_data();
    void commandsPrintTextAndJson();
    void switchesReachTheHandlerByNumberAndName();
    void pauseAndSkipShowInTheAnswersStatusAndNext();
    void unconfirmedSwitchExitsOne_data();
    void unconfirmedSwitchExitsOne();
    void pendingRouteIsADeferralNotAFailure_data();
    void pendingRouteIsADeferralNotAFailure();
    void refusalExitsOneAndSaysWhy();
    void usageErrorsExitTwo();
    void helpAndVersion();
    void noServiceExitsSixtyNine();
    void staleSocketIsNoService();
    void defaultSocketIsTheUsersService();
    void relativeSocketIsTakenFromTheCurrentFolder();
    void socketNotOursToUseIsRefusedClearly();

private:
    // Starts the tool with the given arguments and waits for it. A non-empty socket is passed as
    // --socket before the arguments. A non-empty prefix becomes the command actually started, with
    // the tool's path as one of its arguments.
    Run run(const QStringList &arguments, const QString &socket = {},
            const QStringList &prefix = {});
    // The socket that init() listens on. It sits in a "zerlin" subfolder of the temporary folder,
    // which run() also exports as XDG_RUNTIME_DIR.
    QString path() const { return m_dir->filePath(QStringLiteral("zerlin/zerlind.sock")); }

    // Held by pointer so each test function starts from a new folder, handler and server, because
    // init() and cleanup() run around every test function.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeControlHandler> m_handler;
    std::unique_ptr<ControlServer> m_server;
};

void TestZerlinctl::init()
{
    // The folder comes first because path() and the server's socket live inside it.
    m_dir = std::make_unique<QTemporaryDir>();
    m_handler = std::make_unique<FakeControlHandler>();
    // The server only gets a raw pointer to the handler, so the handler must be created first and
    // must outlive the server.
    m_server = std::make_unique<ControlServer>(m_handler.get());
    // A failing check in init() fails the test function before its body runs, with the server's
    // reason in the message.
    QVERIFY2(m_server->listen(path()), qPrintable(m_server->errorString()));
}

void TestZerlinctl::cleanup()
{
    // Teardown runs in reverse order: the server goes before the handler it points to, and the
    // folder goes last because it holds the server's socket.
    m_server.reset();
    m_handler.reset();
    m_dir.reset();
}

Run TestZerlinctl::run(const QStringList &arguments, const QString &socket,
                       const QStringList &prefix)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Times print in local time; UTC keeps the expected text fixed.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // A run without --socket then looks under this folder and still reaches this test's server;
    // defaultSocketIsTheUsersService relies on this.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    process.setProcessEnvironment(environment);
    // With no prefix, takeFirst() below makes the tool itself the program. With a prefix such as a
    // user switch, the prefix's first word is started and the tool's path follows as an argument.
    QStringList all = prefix;
    all.append(QStringLiteral(ZERLINCTL_PATH));
    if (!socket.isEmpty())
        all << QStringLiteral("--socket") << socket;
    all.append(arguments);
    process.start(all.takeFirst(), all);
    // The server answering it runs in this thread: spin the event loop.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000))
        process.kill();
    // Reaps the process after a kill, so the exit status and the buffered output can be read.
    process.waitForFinished();
    Run result;
    // Output is read only after the process ends, so all of it has been buffered by then.
    result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Each row pairs an argument list with the Request the parser must build. The rows also fix the
// defaults: next counts 10 and history counts 20 when no option is given.
void TestZerlinctl::argumentsGiveTheirRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Request>("expected");
    SetRequest on;
    // Numbers and names may be mixed in one route list, and they keep their order.
    on.routes = {3, QStringLiteral("pump"), QStringLiteral("前门")};
    on.state = SwitchState::On;
    SetRequest toggle;
    toggle.routes = {16};
    toggle.state = SwitchState::Toggle;
    HistoryRequest since;
    // --since ending in Z gives a UTC time.
    since.since = QDateTime(QDate(2026, 12, 17), QTime(6, 30), QTimeZone::utc());

    // Request is built straight from each request type, so one column can hold any command.
    QTest::newRow("status") << QStringList{"status"} << Request(StatusRequest{});
    QTest::newRow("on, numbers and names") << QStringList{"on", "3", "pump", "前门"} << Request(on);
    QTest::newRow("toggle, zero-padded number") << QStringList{"toggle", "16"} << Request(toggle);
    QTest::newRow("all off") << QStringList{"all", "off"} << Request(AllRequest{false});
    QTest::newRow("pulse") << QStringList{"pulse", "pump", "86400"}
                           << Request(PulseRequest{QStringLiteral("pump"), 86400});
    QTest::newRow("next") << QStringList{"next"} << Request(NextRequest{10});
    QTest::newRow("next --count") << QStringList{"next", "--count", "3"} << Request(NextRequest{3});
    QTest::newRow("history") << QStringList{"history"} << Request(HistoryRequest{20, std::nullopt});
    // Options may come before the command they belong to.
    QTest::newRow("history --since")
        << QStringList{"--since", "2026-12-17T06:30:00Z", "history"} << Request(since);
    QTest::newRow("reload, options first")
        << QStringList{"--json", "reload"} << Request(ReloadRequest{});
    // The explicit +01:00 offset stays in the result as a fixed offset of 3600 seconds rather than
    // being converted.
    QTest::newRow("pause until a time with its offset")
        << QStringList{"pause", "3", "--until", "2027-01-05T08:00+01:00"}
        << Request(HoldRequest{HoldRequest::Action::Pause, 3,
                               QDateTime(QDate(2027, 1, 5), QTime(8, 0), QTimeZone(3600))});
    // A time without an offset gives a QDateTime with no zone attached, which means the local time
    // of the machine.
    QTest::newRow("pause until a local time")
        << QStringList{"pause", "--until", "2027-01-05T08:00", "pump"}
        << Request(HoldRequest{HoldRequest::Action::Pause, QStringLiteral("pump"),
                               QDateTime(QDate(2027, 1, 5), QTime(8, 0))});
    QTest::newRow("skip") << QStringList{"skip", "前门"}
                          << Request(HoldRequest{HoldRequest::Action::Skip, QStringLiteral("前门"),
                                                 std::nullopt});
    QTest::newRow("resume") << QStringList{"resume", "3"}
                            << Request(HoldRequest{HoldRequest::Action::Resume, 3, std::nullopt});
    QTest::newRow("schedule") << QStringList{"schedule"} << Request(ScheduleRequest{});
    // Entry text is passed through unchanged; the parser does not split it into fields.
    const QString porch = QStringLiteral("route 3 on sunset -15 not-after 22:30 daily");
    QTest::newRow("add, the entry in one argument")
        << QStringList{"add", porch}
        << Request(
               EditRequest{EditRequest::Action::Add, porch, QString(), QString(), std::nullopt});
    // After "--" the remaining words are joined with single spaces into the same text as the
    // one-argument form. This is also how an offset such as -15 gets past option parsing; the
    // "add, an offset taken for options" usage row shows what happens without it.
    QTest::newRow("add, the entry in words after --, named")
        << QStringList{"add", "--id",   "porch", "--",        "route", "3",
                       "on",  "sunset", "-15",   "not-after", "22:30", "daily"}
        << Request(EditRequest{EditRequest::Action::Add, porch, QStringLiteral("porch"), QString(),
                               std::nullopt});
    // Remove fills only the key field, leaving the entry text and id empty.
    QTest::newRow("remove") << QStringList{"remove", "porch-on"}
                            << Request(EditRequest{EditRequest::Action::Remove, QString(),
                                                   QString(), QStringLiteral("porch-on"),
                                                   std::nullopt});
}

void TestZerlinctl::argumentsGiveTheirRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(Request, expected);
    const ctl::CommandLine commandLine =
        ctl::parseCommandLine(QStringList{QStringLiteral("zerlinctl")} + arguments);
    QVERIFY2(commandLine.action == ctl::CommandLine::Action::Request,
             qPrintable(commandLine.error));
    // Dereferencing the request is only done once the action is known to be Request, because
    // QVERIFY2 returns on failure. The comparison needs Request's equality operator.
    QVERIFY(*commandLine.request == expected);
}

// Each row must fail parsing with a usage error whose message contains errorPart. Together with
// the valid rows, this pins route numbers to 1..16 without leading zeros beyond two digits, and
// pulse seconds to 1..86400: 0 and 86401 fail while 86400 passes.
void TestZerlinctl::badArgumentsAreUsageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("nothing") << QStringList{} << "no command";
    QTest::newRow("unknown command") << QStringList{"start"} << "unknown command";
    QTest::newRow("unknown option") << QStringList{"--verbose", "status"} << "verbose";
    QTest::newRow("status with an argument") << QStringList{"status", "3"} << "usage";
    QTest::newRow("on without routes") << QStringList{"on"} << "ROUTE";
    QTest::newRow("route 0") << QStringList{"on", "0"} << "numbered 1 to 16";
    QTest::newRow("route 17") << QStringList{"off", "17"} << "numbered 1 to 16";
    QTest::newRow("route 003") << QStringList{"off", "003"} << "numbered 1 to 16";
    QTest::newRow("all toggle") << QStringList{"all", "toggle"} << "all on|off";
    QTest::newRow("pulse no seconds") << QStringList{"pulse", "3"} << "SECONDS";
    QTest::newRow("pulse 0 s") << QStringList{"pulse", "3", "0"} << "SECONDS";
    QTest::newRow("pulse too long") << QStringList{"pulse", "3", "86401"} << "SECONDS";
    // --count and --until are accepted only with the commands that take them.
    QTest::newRow("--count elsewhere") << QStringList{"status", "--count", "3"} << "--count";
    QTest::newRow("--count 0") << QStringList{"next", "--count", "0"} << "--count";
    QTest::newRow("--since nonsense") << QStringList{"history", "--since", "noon"} << "--since";
    QTest::newRow("pause without its end") << QStringList{"pause", "3"} << "--until TIME";
    QTest::newRow("pause until nonsense")
        << QStringList{"pause", "3", "--until", "monday"} << "--until wants an ISO 8601 time";
    QTest::newRow("--until elsewhere")
        << QStringList{"skip", "3", "--until", "2027-01-05T08:00"} << "--until goes with";
    QTest::newRow("skip two routes") << QStringList{"skip", "3", "4"} << "skip ROUTE";
    QTest::newRow("resume no route") << QStringList{"resume"} << "resume ROUTE";
    QTest::newRow("schedule of a route") << QStringList{"schedule", "3"} << "usage";
    QTest::newRow("add nothing") << QStringList{"add"} << "zerlinctl add";
    // Without "--", the "-15" in an entry is read as an unknown option.
    QTest::newRow("add, an offset taken for options")
        << QStringList{"add", "route", "3", "on", "sunset", "-15"} << "Unknown option";
    QTest::newRow("--id elsewhere") << QStringList{"remove", "0301", "--id", "a"} << "--id";
    QTest::newRow("remove two") << QStringList{"remove", "0301", "0302"} << "remove KEY";
}

void TestZerlinctl::badArgumentsAreUsageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errorPart);
    const ctl::CommandLine commandLine =
        ctl::parseCommandLine(QStringList{QStringLiteral("zerlinctl")} + arguments);
    QCOMPARE(commandLine.action, ctl::CommandLine::Action::UsageError);
    // Only a part of the message is checked, so the rest of its wording can change without
    // breaking the test.
    QVERIFY2(commandLine.error.contains(errorPart), qPrintable(commandLine.error));
}

// Each column is padded to its widest cell in terminal places plus two spaces, and the last column
// is not padded. For example ROUTE is 5 wide, so "3" gets 6 spaces after it.
void TestZerlinctl::tablesAlignWideCharactersAndColourOnlyWhenAsked()
{
    const QList<QList<ctl::Cell>> rows{
        {{"ROUTE"}, {"NAME"}, {"STATE", ctl::Colour::Bold}},
        {{"3"}, {"pump"}, {"on", ctl::Colour::Green}},
        {{"12"}, {"前门"}, {"off", ctl::Colour::Red}},
    };
    // 前门 takes four places on a terminal, as many as "NAME" and "pump".
    QCOMPARE(ctl::renderTable(rows, false), QStringLiteral("ROUTE  NAME  STATE\n"
                                                           "3      pump  on\n"
                                                           "12     前门  off\n"));
    // Escape codes wrap only the cell's text. Padding stays outside them, so coloured and plain
    // tables line up the same way.
    const QString coloured = ctl::renderTable(rows, true);
    QVERIFY(coloured.contains(QStringLiteral("\x1b[32mon\x1b[0m")));
    QVERIFY(coloured.contains(QStringLiteral("前门  \x1b[31moff\x1b[0m")));
    // Each of the two wide characters counts 2, then the space counts 1 and "pump" counts 4:
    // 2+2+1+4 = 9.
    QCOMPARE(ctl::displayWidth(QStringLiteral("前门 pump")), 9);
}

void TestZerlinctl::coloursOnlyOnATerminalWithoutNoColor()
{
    // The first argument says whether output is a terminal and the second is the NO_COLOR value.
    // Colour needs a terminal, and setting NO_COLOR to "1" turns it off.
    QVERIFY(ctl::wantColour(true, QByteArray()));
    QVERIFY(!ctl::wantColour(true, QByteArray("1")));
    QVERIFY(!ctl::wantColour(false, QByteArray()));
}

// Companion entries carry their rule, and the WHEN column shows how the time was reached. A sun
// event gets a signed offset in minutes and its not-after bound, a clock time gets its random
// spread as ±minutes, and both end with an arrow and the resulting local time. An entry without a
// rule leaves WHEN empty.
void TestZerlinctl::nextShowsHowACompanionEntrysTimeComesAbout()
{
    const QDateTime at =
        QDateTime::fromString(QStringLiteral("2026-12-17T17:02:41+01:00"), Qt::ISODate);
    const QJsonObject sunset{{"kind", "sun"},
                             {"event", "sunset"},
                             {"offset", 15},
                             {"not_after", "22:00"},
                             {"days", "daily"}};
    const QJsonObject morning{{"kind", "clock"}, {"time", "07:00:00"}, {"random", 10}};
    const QJsonArray switches{
        QJsonObject{{"time", at.toString(Qt::ISODate)},
                    {"route", 3},
                    {"name", "pump"},
                    {"state", "on"},
                    {"entry", "porch-on"},
                    {"rule", sunset}},
        QJsonObject{{"time", at.addSecs(60).toString(Qt::ISODate)},
                    {"route", 4},
                    {"name", ""},
                    {"state", "off"},
                    {"entry", "0401"}},
        QJsonObject{{"time", at.addSecs(120).toString(Qt::ISODate)},
                    {"route", 5},
                    {"name", ""},
                    {"state", "on"},
                    {"entry", "wake"},
                    {"rule", morning}},
    };
    // Formatting is called in-process here, so no child process and no server are involved.
    const ctl::Output output = ctl::formatAnswer(
        NextRequest{}, QJsonObject{{"ok", true}, {"switches", switches}}, false, false);
    const QStringList lines = output.out.split(QLatin1Char('\n'));
    // ENTRY is padded to the 8 places of "porch-on" plus two, so WHEN starts 10 places after it.
    QVERIFY2(lines.value(0).endsWith(QStringLiteral("ENTRY     WHEN")), qPrintable(output.out));
    // This test process does not set TZ itself, so the expected clock time is taken from the same
    // local conversion the formatter uses.
    const QString local = at.toLocalTime().toString(QStringLiteral("hh:mm:ss"));
    QVERIFY2(lines.value(1).endsWith(
                 QStringLiteral("porch-on  sunset +15 min, not after 22:00 → %1").arg(local)),
             qPrintable(output.out));
    // The row has no WHEN text, so only the trailing padding is trimmed before the check.
    QVERIFY2(lines.value(2).trimmed().endsWith(QStringLiteral("0401")), qPrintable(output.out));
    QVERIFY2(lines.value(3).endsWith(
                 QStringLiteral("wake      07:00:00 ±10 min → %1")
                     .arg(at.addSecs(120).toLocalTime().toString(QStringLiteral("hh:mm:ss")))),
             qPrintable(output.out));
}

// Each row runs one command twice, once as text and once with --json. Every listed text line must
// appear as a whole line of stdout, in any order, and the JSON answer must contain jsonKey.
void TestZerlinctl::commandsPrintTextAndJson_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("textLines");
    QTest::addColumn<QString>("jsonKey"); // a key the JSON answer must hold

    // The fake service's clock stands at 08:00+01:00, 07:00 UTC.
    QTest::newRow("status") << QStringList{"status"}
                            << QStringList{"Device    /dev/ttyUSB0, address 1",
                                           "Port      open",
                                           "Board     answering",
                                           "Schedule  /var/lib/zerlin/Note.ini, 2 entries",
                                           "ROUTE  NAME  WANTED  REPORTED  NEXT",
                                           "3      pump  off     off       2026-12-17 "
                                           "07:30:00 off (0301)",
                                           "12     前门  off     off       -"}
                            << "routes";
    QTest::newRow("on") << QStringList{"on", "3"}
                        << QStringList{"ROUTE  NAME  WANTED  REPORTED", "3      pump  on      on"}
                        << "confirmed";
    QTest::newRow("off by name") << QStringList{"off", "前门"}
                                 << QStringList{"12     前门  off     off"} << "confirmed";
    QTest::newRow("toggle") << QStringList{"toggle", "1", "pump"}
                            << QStringList{"1      -     on      on", "3      pump  on      on"}
                            << "routes";
    QTest::newRow("all on") << QStringList{"all", "on"} << QStringList{"16     -     on      on"}
                            << "routes";
    // The fake clock stands at 07:00:00 UTC, so a 10-second pulse ends at 07:00:10.
    QTest::newRow("pulse") << QStringList{"pulse", "pump", "10"}
                           << QStringList{"route 3 (pump) on, off at 2026-12-17 07:00:10"}
                           << "off_at";
    QTest::newRow("next") << QStringList{"next", "--count", "2"}
                          << QStringList{"TIME                 ROUTE  NAME  STATE  ENTRY",
                                         "2026-12-17 07:30:00  3      pump  off    0301",
                                         "2026-12-18 07:30:00  3      pump  on     0302"}
                          << "switches";
    QTest::newRow("history last")
        << QStringList{"history", "--last", "1"}
        << QStringList{"TIME                 ROUTE  NAME  STATE  REASON  DETAIL",
                       "2026-12-17 06:00:00  12     前门  off    manual  ctl:1000"}
        << "lines";
    // 08:00+02:00 is 06:00 UTC, and the 06:00:00 entry at exactly that moment still shows.
    QTest::newRow("history since")
        << QStringList{"history", "--since", "2026-12-17T08:00:00+02:00"}
        << QStringList{"2026-12-17 06:00:00  12     前门  off    manual  ctl:1000"} << "lines";
    QTest::newRow("reload") << QStringList{"reload"}
                            << QStringList{"reloaded /var/lib/zerlin/Note.ini: 2 entries"}
                            << "entries";
    // The WHEN and DAYS columns are as wide as the companion entry's long texts. FILE shows only
    // the file's base name or "companion".
    QTest::newRow("schedule") << QStringList{"schedule"}
                              << QStringList{"ENTRY     ROUTE  STATE  WHEN                         "
                                             "            DAYS           "
                                             "                                  FILE",
                                             "0301      3      on     18:00:00                     "
                                             "            daily          "
                                             "                                  Note.ini",
                                             "porch-on  12     on     sunset -15 min, not after "
                                             "22:30 ±10 min  Mon Wed Fri, "
                                             "season 11-01..02-28, holidays skip  companion"}
                              << "routes";
    QTest::newRow("add") << QStringList{"add", "route 4 off 23:00:00"}
                         << QStringList{"added new-1 to companion: route 4 off 23:00:00, daily"}
                         << "entry";
    QTest::newRow("remove") << QStringList{"remove", "porch-on"} << QStringList{"removed porch-on"}
                            << "removed";
}

void TestZerlinctl::commandsPrintTextAndJson()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, textLines);
    QFETCH(QString, jsonKey);

    const Run text = run(arguments, path());
    QCOMPARE(text.exitStatus, 0);
    QVERIFY2(text.err.isEmpty(), qPrintable(text.err));
    // QProcess hands the tool a pipe rather than a terminal, so no escape sequence may appear.
    QVERIFY2(!text.out.contains(QLatin1Char('\x1b')), "colour on a pipe");
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    for (const QString &line : textLines)
        QVERIFY2(lines.contains(line),
                 qPrintable(QStringLiteral("no line \"%1\" in\n%2").arg(line, text.out)));

    // The same schedule again: an entry removed once is gone.
    m_handler->entries = FakeControlHandler().entries;
    // The edit counter is reset along with the entries, so the JSON run starts from the same
    // handler state as the text run did.
    m_handler->edits = 0;
    const Run json = run(QStringList{QStringLiteral("--json")} + arguments, path());
    QCOMPARE(json.exitStatus, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    QVERIFY2(document.isObject(), qPrintable(error.errorString() + json.out));
    // A successful answer is printed as a JSON object with ok set to true.
    QCOMPARE(document.object().value(QLatin1String("ok")), QJsonValue(true));
    QVERIFY2(document.object().contains(jsonKey), qPrintable(json.out));
}

void TestZerlinctl::switchesReachTheHandlerByNumberAndName()
{
    // pump and 前门 resolve to routes 3 and 12 in the fake handler, as the status rows show.
    QCOMPARE(run({"on", "1", "pump", "前门"}, path()).exitStatus, 0);
    QVERIFY(m_handler->wanted[1] && m_handler->wanted[3] && m_handler->wanted[12]);
    QCOMPARE(run({"off", "3"}, path()).exitStatus, 0);
    QVERIFY(!m_handler->wanted[3]);
    // The last request the handler saw is the "off 3" above.
    const auto set = std::get<SetRequest>(m_handler->requests.last());
    // On and off are sent as waiting requests, so the tool asks for the board's confirmation.
    QVERIFY(set.wait);
    // The server records the user id of the connecting process. Since the tool runs as the same
    // user as the test, that id must equal this test's own.
    QCOMPARE(m_handler->peers.last().uid, std::optional<uint>(::getuid()));
}

void TestZerlinctl::pauseAndSkipShowInTheAnswersStatusAndNext()
{
    // Local time is UTC here: 09:00 is 10:00+01:00 on the service's clock.
    Run answer = run({"pause", "pump", "--until", "2026-12-17T09:00"}, path());
    QCOMPARE(answer.exitStatus, 0);
    QCOMPARE(answer.out, QStringLiteral("route 3 (pump) paused until 2026-12-17 09:00, next -\n"));
    QCOMPARE(m_handler->pausedUntil[3],
             std::optional<QDateTime>(QDateTime(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC)));
    // The failure message runs status a second time only to show its output.
    QVERIFY2(run({"status"}, path())
                 .out.contains(QLatin1String(
                     "3      pump  off     off       paused until 2026-12-17 09:00\n")),
             qPrintable(run({"status"}, path()).out));
    QVERIFY(run({"next"}, path())
                .out.endsWith(QLatin1String("route 3 (pump) paused until 2026-12-17 09:00\n")));
    // Takes the third entry of the JSON status routes and checks that its pause is sent as an ISO
    // time with a +00:00 offset.
    const QJsonObject route =
        QJsonDocument::fromJson(run({"--json", "status"}, path()).out.toUtf8())
            .object()
            .value(QLatin1String("routes"))
            .toArray()
            .at(2)
            .toObject();
    QCOMPARE(route.value(QLatin1String("paused_until")).toString(),
             QStringLiteral("2026-12-17T09:00:00+00:00"));

    // Resume first, so the skip below starts from a route that follows its schedule.
    QCOMPARE(run({"resume", "3"}, path()).exitStatus, 0);
    answer = run({"skip", "3"}, path());
    QCOMPARE(answer.exitStatus, 0);
    // A skip drops only the next switch: 07:30 off is skipped, and 08:00 on becomes the route's
    // next switch.
    QCOMPARE(answer.out, QStringLiteral("route 3 (pump) skipped 2026-12-17 07:30:00 off (0301), "
                                        "next 2026-12-17 08:00:00 on (0302)\n"));
    QVERIFY(run({"status"}, path())
                .out.contains(QLatin1String(
                    "skipped 2026-12-17 07:30:00 off (0301); then 2026-12-17 08:00:00 on "
                    "(0302)")));

    answer = run({"resume", "3"}, path());
    // Resume clears the skip as well, so the 07:30 switch is next again and route 3 leaves the
    // paused and skipped lines of next.
    QCOMPARE(answer.out, QStringLiteral("route 3 (pump) follows its schedule: wanted off, next "
                                        "2026-12-17 07:30:00 off (0301)\n"));
    QVERIFY(!run({"next"}, path()).out.contains(QLatin1String("route 3")));

    // 06:00 UTC is before the fake clock's 07:00 UTC, so the service refuses and the tool exits 1.
    answer = run({"pause", "3", "--until", "2026-12-17T06:00"}, path());
    QCOMPARE(answer.exitStatus, 1);
    QVERIFY2(answer.err.contains(QLatin1String("a pause ends in the future")),
             qPrintable(answer.err));
}

void TestZerlinctl::unconfirmedSwitchExitsOne_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

void TestZerlinctl::unconfirmedSwitchExitsOne()
{
    QFETCH(bool, json);
    // With the board silent, switched routes are reported as unknown and the answer is not
    // confirmed.
    m_handler->boardSilent = true;
    const Run result = run(
        json ? QStringList{"--json", "on", "3", "前门"} : QStringList{"on", "3", "前门"}, path());
    QCOMPARE(result.exitStatus, 1);
    // The same stderr line appears in both forms, so JSON stdout stays a clean answer. Several
    // routes are listed with a comma and the plural "routes".
    QCOMPARE(result.err,
             QStringLiteral("zerlinctl: the board did not confirm routes 3, 12 in time\n"));
    if (json) {
        const QJsonObject answer = QJsonDocument::fromJson(result.out.toUtf8()).object();
        QCOMPARE(answer.value(QLatin1String("confirmed")), QJsonValue(false));
        QCOMPARE(answer.value(QLatin1String("routes")).toArray().size(), 2);
    } else {
        QVERIFY(result.out.contains(QStringLiteral("3      pump  on      unknown")));
    }
}

void TestZerlinctl::pendingRouteIsADeferralNotAFailure_data()
{
    QTest::addColumn<bool>("otherUnconfirmed");
    QTest::addColumn<int>("exitStatus");
    QTest::newRow("only the pending route") << false << 0;
    QTest::newRow("beside a route the board did not confirm") << true << 1;
}

void TestZerlinctl::pendingRouteIsADeferralNotAFailure()
{
    QFETCH(bool, otherUnconfirmed);
    QFETCH(int, exitStatus);
    // Builds a route row of an answer with the given number, reported state and pending flag. Each
    // row wants on and has no next switch.
    const auto route = [](int number, const char *reported, bool pending) {
        return QJsonObject{{"route", number},      {"name", ""},         {"wanted", "on"},
                           {"reported", reported}, {"pending", pending}, {"next", QJsonValue()}};
    };
    // Route 4 is pending and reported off. Route 6 is reported on, or off when the case wants a
    // second, unconfirmed route.
    QJsonArray routes{route(4, "off", true)};
    routes.append(route(6, otherUnconfirmed ? "off" : "on", false));
    const QJsonObject answer{{"ok", true},
                             {"confirmed", false},
                             {"routes", routes},
                             {"note", "interlocked routes stay off: gate (7, 8)"}};
    // The third field is the wait flag that switchesReachTheHandlerByNumberAndName checks on sent
    // requests. The exit status and problem text come back in Output instead of from a process.
    const ctl::Output output =
        ctl::formatAnswer(SetRequest{{4, 6}, SwitchState::On, true}, answer, false, false);
    // A pending route shows as "on (pending)" with an explanation and the service's note, and does
    // not count as unconfirmed. Only route 6 reported off against wanted on raises the exit status
    // to 1.
    QCOMPARE(output.exitStatus, exitStatus);
    QVERIFY2(output.out.contains(QLatin1String("on (pending)")), qPrintable(output.out));
    QVERIFY2(output.out.contains(
                 QLatin1String("route 4 pending: on once the interlock's dead time has passed")),
             qPrintable(output.out));
    QVERIFY2(output.out.contains(QLatin1String("interlocked routes stay off: gate (7, 8)")),
             qPrintable(output.out));
    if (otherUnconfirmed)
        QCOMPARE(output.problem, std::optional<QString>(
                                     QStringLiteral("the board did not confirm route 6 in time")));
    else
        QVERIFY(!output.problem);
}

void TestZerlinctl::refusalExitsOneAndSaysWhy()
{
    // The fake knows no route called sprinkler, so the service refuses the request.
    const Run text = run({"pulse", "sprinkler", "5"}, path());
    QCOMPARE(text.exitStatus, 1);
    QCOMPARE(text.err,
             QStringLiteral("zerlinctl: the service refused: no route named \"sprinkler\"\n"));
    // In text mode a refusal writes only to stderr.
    QVERIFY(text.out.isEmpty());
    const Run json = run({"--json", "off", "sprinkler"}, path());
    QCOMPARE(json.exitStatus, 1);
    // In JSON mode the refusal answer itself goes to stdout, with ok false and the service's
    // error.
    const QJsonObject answer = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(answer.value(QLatin1String("ok")), QJsonValue(false));
    QVERIFY(answer.value(QLatin1String("error")).toString().contains(QStringLiteral("sprinkler")));
}

void TestZerlinctl::usageErrorsExitTwo()
{
    // The cases are: no arguments, a route out of range, an unknown command with --json, and an
    // option on the wrong command. Each must exit 2 with empty stdout and a pointer to --help on
    // stderr.
    for (const QStringList &arguments :
         {QStringList{}, QStringList{"on", "17"}, QStringList{"--json", "frobnicate"},
          QStringList{"status", "--count", "2"}}) {
        const Run result = run(arguments, path());
        QCOMPARE(result.exitStatus, 2);
        QVERIFY(result.out.isEmpty());
        QVERIFY2(result.err.startsWith(QStringLiteral("zerlinctl: ")), qPrintable(result.err));
        QVERIFY(result.err.contains(QStringLiteral("zerlinctl --help")));
    }
    // Usage errors stop the tool before anything reaches the service.
    QVERIFY(m_handler->requests.isEmpty());
}

void TestZerlinctl::helpAndVersion()
{
    // No socket is given, because help and version are answered without any service.
    const Run help = run({"--help"});
    QCOMPARE(help.exitStatus, 0);
    for (const char *command :
         {"status", "on ROUTE...", "all on|off", "pulse ROUTE SECONDS", "next [--count N]",
          "history [--last N]", "reload", "--json", "--socket"})
        QVERIFY2(help.out.contains(QLatin1String(command)), command);
    const Run version = run({"--version"});
    QCOMPARE(version.exitStatus, 0);
    QVERIFY(version.out.startsWith(QStringLiteral("zerlinctl 1.")));
}

void TestZerlinctl::noServiceExitsSixtyNine()
{
    // Nothing is ever created at this path, so connecting to it fails.
    const QString nowhere = m_dir->filePath(QStringLiteral("nowhere.sock"));
    for (const bool json : {false, true}) {
        const Run result =
            run(json ? QStringList{"--json", "status"} : QStringList{"status"}, nowhere);
        QCOMPARE(result.exitStatus, 69);
        QVERIFY(result.out.isEmpty());
        // The text is the same with and without --json, and it names the socket path that was
        // tried.
        QCOMPARE(result.err, QStringLiteral("zerlinctl: no service at %1 (is zerlind running? "
                                            "try: systemctl status zerlind)\n")
                                 .arg(nowhere));
    }
}

void TestZerlinctl::staleSocketIsNoService()
{
    m_server.reset(); // removes its socket; leave one behind as a killed service would
    // Binding creates the socket file, and closing the socket without unlinking leaves the file
    // with no listener behind it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path());
    // The zeroed address supplies the terminating NUL after the copied path.
    std::copy(name.begin(), name.end(), address.sun_path);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    // A socket file that refuses connections counts as no service and exits 69, the same as a
    // missing file.
    const Run result = run({"reload"}, path());
    QCOMPARE(result.exitStatus, 69);
    QVERIFY(result.err.contains(QStringLiteral("no service at ") + path()));
}

void TestZerlinctl::defaultSocketIsTheUsersService()
{
    // run() points XDG_RUNTIME_DIR at the folder of the server's socket.
    const Run result = run({"reload"});
    QCOMPARE(result.exitStatus, 0);
    QCOMPARE(m_handler->requests.size(), 1);
}

void TestZerlinctl::relativeSocketIsTakenFromTheCurrentFolder()
{
    // This test starts the process itself without run(), so the system XDG_RUNTIME_DIR stays
    // unchanged. Reaching this test's server then shows that the relative path was taken from the
    // working directory set here.
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(ZERLINCTL_PATH),
                  {QStringLiteral("--socket"), QStringLiteral("zerlin/zerlind.sock"),
                   QStringLiteral("reload")});
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
    // The exit code is read directly, and the single request at the handler shows the reload
    // arrived.
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(m_handler->requests.size(), 1);
}

void TestZerlinctl::socketNotOursToUseIsRefusedClearly()
{
    // Gives a command prefix that runs the tool as another user, or nothing when no such prefix is
    // available.
    const std::optional<QStringList> otherUser = testing::otherUserPrefix();
    if (!otherUser)
        QSKIP("running as root without setpriv to drop to another user");
    const QStringList prefix = *otherUser;
    if (::getuid() == 0) {
        // Permissions do not bind root: the tool runs as nobody, who is
        // neither the socket's user nor in its group. Let nobody reach the socket (and the program)
        // so that only the socket's own mode stands in the way.
        QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                 QFileDevice::ExeOther);
    } else {
        // As a non-root user, removing every permission from the socket file itself is enough to
        // deny connecting.
        QVERIFY(QFile::setPermissions(path(), QFileDevice::Permissions()));
    }
    // A permission failure also exits 69, but it has its own message naming the socket, and no
    // request reaches the handler.
    const Run result = run({"status"}, path(), prefix);
    QCOMPARE(result.exitStatus, 69);
    QVERIFY2(result.err.contains(QStringLiteral("no permission to use ") + path()),
             qPrintable(result.err));
    QVERIFY(m_handler->requests.isEmpty());
}

// Provides main() with a non-GUI application, whose event loop serves the control server while
// run() waits.
QTEST_GUILESS_MAIN(TestZerlinctl)
#include "tst_zerlinctl.moc"
