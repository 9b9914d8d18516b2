// zerlinctl against the real service: zerlind runs as a process on the board
// simulator (a pseudo-terminal) with a schedule, route names, a history and
// a control socket in a temporary folder, and zerlinctl runs as a process
// against it. What the board received comes from the simulator's frame log,
// what the service recorded from its history file.
//
// The cases share one service and one board and run in order; each puts the
// routes it looks at into the state it starts from.
#include "board_sim_process.h"
#include "child_process.h"
#include "command.h"
#include "switch_history.h"
#include "zerlind_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace zerlin;

namespace {

// Route 5 on since a date long past; route 6 on every day at 08:30:00 and
// off at 20:15:00 (UTC, the zone both programs run in).
const QByteArray kSchedule = "[Note]\r\n"
                             "0501=10000000000520200101120000\r\n"
                             "0601=11000000000600000000083000\r\n"
                             "0602=01000000000600000000201500\r\n";

// Route 6 as the schedule has it now.
bool sixIsOn()
{
    // Half-open window on the UTC time of day: at 20:14:59 this gives on, and at 20:15:00 it gives
    // off, because the off entry has fired by then. It reads the clock again on each call, so two
    // calls on either side of a switch time can disagree.
    const QTime now = QDateTime::currentDateTimeUtc().time();
    return now >= QTime(8, 30) && now < QTime(20, 15);
}

// The time and state of route 6's entries.
QTime sixTime(const QString &entry)
{
    // Any key other than "0601" gets route 6's off entry's time. sixState below does the same with
    // its state.
    return entry == QLatin1String("0601") ? QTime(8, 30) : QTime(20, 15);
}
QString sixState(const QString &entry)
{
    return entry == QLatin1String("0601") ? QStringLiteral("on") : QStringLiteral("off");
}

// The route names the service is started with. Route 4 has a non-ASCII name and route 5 has a
// comma and a space in its name; both are used later as words on zerlinctl's command line. Routes
// without a name show as "-" in text and as an empty string in JSON.
const QString kRoutes = QStringLiteral("[routes]\n3 = Pump\n4 = 前门\n5 = Lamp, porch\n");

QString manual()
{
    // The detail that every manual switch by zerlinctl is expected to carry: "ctl:" and the
    // numeric user id. zerlinctl runs as this test's user, so for uid 1000 this is "ctl:1000".
    return QStringLiteral("ctl:%1").arg(::getuid());
}

QJsonObject parseJson(const QString &text)
{
    // Text that is not a JSON object gives an empty object. Every later lookup then yields an
    // undefined value, and the comparison fails instead of crashing.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // Succeeds only if the file opens and every byte is written. Truncate drops the tail of a
    // longer earlier schedule. The file closes when it goes out of scope on return.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

// The outputs asked for by every SetAll frame the board received from
// frame `from` on, in order.
QList<quint16> setAllOutputs(const QList<BoardSimProcess::LoggedFrame> &frames, qsizetype from = 0)
{
    QList<quint16> outputs;
    for (qsizetype i = from; i < frames.size(); ++i) {
        // Frames that do not decode, and commands other than SetAll, are skipped.
        const std::optional<relay::Command> command = relay::Command::decode(frames[i].frame);
        if (command && command->command == relay::CommandCode::SetAll)
            outputs.append(command->outputs());
    }
    return outputs;
}

bool bit(quint16 outputs, int route)
{
    // Routes are numbered from 1, so route r is bit r-1 (>> binds tighter than &). Route 5 is bit
    // 4, which is 0x0010; routes 5 and 6 together give 0x0030.
    return (outputs >> (route - 1) & 1) != 0;
}

QString describe(const ZerlindProcess::CtlRun &run)
{
    // Used as the failure message, so a failing case shows zerlinctl's exit status and both of its
    // streams.
    return QStringLiteral("exit %1\nout: %2\nerr: %3").arg(run.exitStatus).arg(run.out, run.err);
}

} // namespace

// QTest runs the slots in the order they are declared here, and all of them share one board
// process and one service process. Cases that count history or frames take a snapshot of the sizes
// first, and then look only at what was added after it. historyLastAndSince relies on the records
// the earlier cases left behind. The last three cases silence, restart, kill and stop the service,
// so they must stay at the end.
class TestZerlinctlE2e : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the first case. It starts the board, writes the schedule and starts the
    // service.
    void initTestCase();
    void cleanupTestCase();

    void startPutsRoutesIntoTheSchedulesState();
    void statusInTextAndJson();
    // Supplies the rows for the next case, which QTest runs once per row.
    void switchesReachTheBoardAndTheHistory_data();
    void switchesReachTheBoardAndTheHistory();
    void toggleFlipsTheWantedStates();
    void allSwitchesEverySixteenRoutes();
    void pulseSwitchesOffAfterItsTime();
    void pulseEndsWhenTheRouteIsSwitchedMeanwhile();
    void unknownRouteNameIsRefused();
    void nextListsTheSchedulesSwitches();
    void historyLastAndSince();
    void reloadSaysHowManyEntries();
    void entriesAreAddedListedAndRemoved();
    void silentBoardLeavesASwitchUnconfirmed();
    void badRequestsAreAnsweredWhileAnotherClientWorks();
    void socketIsForTheServicesUserAndGroupOnly();
    void switchBeforeTheBoardAnswersIsRefused();
    // Leaves the service stopped, so no case can follow it.
    void noServiceExitsSixtyNine();

private:
    // Puts routes into a state through the socket and waits for the board.
    void prepare(const QList<int> &routes, bool on);
    QList<SwitchRecord> history() const
    {
        // Reads the whole history file anew on each call. Callers take its size before an action
        // and mid() after it to get only the new records.
        return SwitchHistoryReader(m_service->historyPath()).all();
    }
    // The outputs of the newest SetAll frame the board received.
    quint16 newestOutputs() const
    {
        const QList<quint16> outputs = setAllOutputs(m_board->frames());
        // Gives 0 (all outputs off) until the board has received a SetAll frame.
        return outputs.isEmpty() ? 0 : outputs.last();
    }

    // Created before the service, because the service is started on the board's link path.
    std::unique_ptr<BoardSimProcess> m_board;
    std::unique_ptr<ZerlindProcess> m_service;
};

void TestZerlinctlE2e::initTestCase()
{
    m_board = std::make_unique<BoardSimProcess>();
    // A 16-relay board at address 1, which the status output is checked against.
    QVERIFY2(m_board->start({"--kind", "relay16", "--address", "1"}),
             qPrintable(m_board->output()));
    m_service = std::make_unique<ZerlindProcess>();
    // Written before the start, so the service loads this schedule as it comes up.
    QVERIFY(writeFile(m_service->schedulePath(), kSchedule));
    QVERIFY2(m_service->start(m_board->linkPath(), kRoutes), qPrintable(m_service->log()));
    // Cases begin only once the service reports the board as answering. Otherwise a switch would
    // be refused, as switchBeforeTheBoardAnswersIsRefused shows.
    QVERIFY2(m_service->waitUntilAnswering(), qPrintable(m_service->log()));
}

void TestZerlinctlE2e::cleanupTestCase()
{
    // The service is ended first, while the board it talks to is still there.
    m_service.reset();
    m_board.reset();
}

void TestZerlinctlE2e::prepare(const QList<int> &routes, bool on)
{
    QJsonArray numbers;
    for (const int route : routes)
        numbers.append(route);
    // For example, prepare({4, 12}, false) sends {"cmd":"set","routes":[4,12],"state":"off"} as
    // one compact line.
    const QJsonObject request{{"cmd", "set"}, {"routes", numbers}, {"state", on ? "on" : "off"}};
    const QJsonObject answer =
        m_service->ask(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // A confirmed answer means the board has taken the new states. A case that follows therefore
    // starts from a known board state and not just a wanted one.
    QVERIFY2(answer.value(QLatin1String("confirmed")).toBool(),
             QJsonDocument(answer).toJson().constData());
}

void TestZerlinctlE2e::startPutsRoutesIntoTheSchedulesState()
{
    // The simulator starts with every relay off: all 16 adopted, then the
    // routes the schedule has on are restored, naming the entry.
    const bool six = sixIsOn();
    const QList<SwitchRecord> records = history();
    // Sixteen adopt records, one restore for route 5, and one for route 6 if the clock is inside
    // its on window. At 12:00 UTC that makes 18 records; at 22:00 it makes 17.
    QCOMPARE(records.size(), 16 + 1 + (six ? 1 : 0));
    for (int route = 1; route <= 16; ++route) {
        QCOMPARE(records[route - 1].route, route);
        QCOMPARE(records[route - 1].reason, SwitchCause::Adopt);
        // The adopt records come in route order, each for a relay found off.
        QVERIFY(!records[route - 1].on);
    }
    QCOMPARE(records[16].route, 5);
    QCOMPARE(records[16].name, QStringLiteral("Lamp, porch"));
    QCOMPARE(records[16].reason, SwitchCause::Restore);
    QCOMPARE(records[16].detail, QStringLiteral("0501"));
    QVERIFY(records[16].on);
    if (six) {
        QCOMPARE(records[17].route, 6);
        QCOMPARE(records[17].reason, SwitchCause::Restore);
        QCOMPARE(records[17].detail, QStringLiteral("0601"));
    }
    const quint16 expected = six ? 0x0030 : 0x0010;
    // The frame can reach the board's log after the history is written, so this waits for it
    // instead of checking once.
    QVERIFY(QTest::qWaitFor([&] { return newestOutputs() == expected; }, 5000));
}

void TestZerlinctlE2e::statusInTextAndJson()
{
    const ZerlindProcess::CtlRun text = m_service->ctl({"status"});
    QVERIFY2(text.exitStatus == 0, qPrintable(describe(text)));
    QVERIFY(text.err.isEmpty());
    // Split without trimming: the output's closing newline leaves an empty last piece, which the
    // size check at the end counts.
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    QVERIFY2(lines[0].startsWith(QStringLiteral("Device")) &&
                 lines[0].endsWith(m_board->linkPath() + QStringLiteral(", address 1")),
             qPrintable(text.out));
    // simplified() folds the column padding into single spaces, so the columns compare regardless
    // of their width.
    QCOMPARE(lines[1].simplified(), QStringLiteral("Port open"));
    QCOMPARE(lines[2].simplified(), QStringLiteral("Board answering"));
    QCOMPARE(lines[3].simplified(),
             QStringLiteral("Schedule %1, 3 entries").arg(m_service->schedulePath()));
    // Route rows begin after the header at index 5, so route r is at index 5 + r. Route 3 is at 6
    // + 2, which is 8.
    QCOMPARE(lines[5].simplified(), QStringLiteral("ROUTE NAME WANTED REPORTED NEXT"));
    QCOMPARE(lines[6 + 2].simplified(), QStringLiteral("3 Pump off off -"));
    QCOMPARE(lines[6 + 3].simplified(), QStringLiteral("4 前门 off off -"));
    QCOMPARE(lines[6 + 4].simplified(), QStringLiteral("5 Lamp, porch on on -"));
    const QString six = sixIsOn() ? "on" : "off";
    // Route 6 has no name. Both its wanted and reported states follow the schedule, and its next
    // switch is one of its two entries. Which of the two is checked against the current state only
    // in the JSON form below.
    QVERIFY2(QRegularExpression(QStringLiteral("^6 - %1 %1 \\d{4}-\\d\\d-\\d\\d "
                                               "(08:30:00 on \\(0601\\)|20:15:00 off \\(0602\\))$")
                                    .arg(six))
                 .match(lines[6 + 5].simplified())
                 .hasMatch(),
             qPrintable(lines[6 + 5]));
    // The six lines before the routes, sixteen route rows, and the empty piece after the last
    // newline.
    QCOMPARE(lines.size(), 6 + 16 + 1);

    const ZerlindProcess::CtlRun json = m_service->ctl({"--json", "status"});
    QCOMPARE(json.exitStatus, 0);
    const QJsonObject answer = parseJson(json.out);
    QCOMPARE(answer.value(QLatin1String("ok")), QJsonValue(true));
    QCOMPARE(answer.value(QLatin1String("device")).toString(), m_board->linkPath());
    QCOMPARE(answer.value(QLatin1String("address")).toInt(), 1);
    QCOMPARE(answer.value(QLatin1String("port")).toString(), QStringLiteral("open"));
    QCOMPARE(answer.value(QLatin1String("board")).toString(), QStringLiteral("answering"));
    const QJsonObject schedule = answer.value(QLatin1String("schedule")).toObject();
    QCOMPARE(schedule.value(QLatin1String("file")).toString(), m_service->schedulePath());
    QCOMPARE(schedule.value(QLatin1String("entries")).toInt(), 3);
    const QJsonArray routes = answer.value(QLatin1String("routes")).toArray();
    QCOMPARE(routes.size(), 16);
    for (int route = 1; route <= 16; ++route) {
        const QJsonObject object = routes[route - 1].toObject();
        QCOMPARE(object.value(QLatin1String("route")).toInt(), route);
        // Nothing has switched by hand yet at this point, so only the schedule decides: route 5 is
        // always on and route 6 follows the clock.
        const QString state =
            route == 5 || (route == 6 && six == QLatin1String("on")) ? "on" : "off";
        QCOMPARE(object.value(QLatin1String("wanted")).toString(), state);
        QCOMPARE(object.value(QLatin1String("reported")).toString(), state);
    }
    // The array is zero-based, so routes[3] is route 4. Route 1 has no name, which gives an empty
    // string, and no entry, which gives a null "next".
    QCOMPARE(routes[3].toObject().value(QLatin1String("name")).toString(), QStringLiteral("前门"));
    QCOMPARE(routes[0].toObject().value(QLatin1String("name")).toString(), QString());
    QVERIFY(routes[0].toObject().value(QLatin1String("next")).isNull());
    const QJsonObject next = routes[5].toObject().value(QLatin1String("next")).toObject();
    const QString entry = next.value(QLatin1String("entry")).toString();
    QCOMPARE(next.value(QLatin1String("state")).toString(), sixState(entry));
    // The next switch must go the other way from the present state, lie in the future, and fall on
    // its entry's time of day.
    QVERIFY(next.value(QLatin1String("state")).toString() != six);
    const QDateTime at =
        QDateTime::fromString(next.value(QLatin1String("time")).toString(), Qt::ISODate);
    QVERIFY(at > QDateTime::currentDateTimeUtc());
    QCOMPARE(at.toUTC().time(), sixTime(entry));
}

void TestZerlinctlE2e::switchesReachTheBoardAndTheHistory_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("routes");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("json");

    QTest::newRow("on by number") << QStringList{"on", "3"} << QList<int>{3} << true << false;
    QTest::newRow("off by number, json")
        << QStringList{"--json", "off", "3"} << QList<int>{3} << false << true;
    // "pump" is looked up against the name "Pump", so the name match ignores case.
    QTest::newRow("on by name, another case")
        << QStringList{"on", "pump"} << QList<int>{3} << true << false;
    QTest::newRow("on by a wide name and a number, json")
        << QStringList{"--json", "on", "前门", "12"} << QList<int>{4, 12} << true << true;
    // "Lamp, porch" is one argument. Its comma and space must not split it into two routes.
    QTest::newRow("off by a name with a comma and a space")
        << QStringList{"off", "Lamp, porch", "16"} << QList<int>{5, 16} << false << false;
}

void TestZerlinctlE2e::switchesReachTheBoardAndTheHistory()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, routes);
    QFETCH(bool, on);
    QFETCH(bool, json);

    // Each route is first put into the opposite state, so the command really switches every route
    // and leaves one history record each. A route already in the asked state is not switched or
    // recorded, as allSwitchesEverySixteenRoutes shows.
    prepare(routes, !on);
    const qsizetype framesBefore = m_board->frames().size();
    const qsizetype historyBefore = history().size();

    const ZerlindProcess::CtlRun run = m_service->ctl(arguments);
    QVERIFY2(run.exitStatus == 0, qPrintable(describe(run)));
    QVERIFY(run.err.isEmpty());
    const QString state = on ? "on" : "off";
    if (json) {
        const QJsonObject answer = parseJson(run.out);
        QCOMPARE(answer.value(QLatin1String("confirmed")), QJsonValue(true));
        const QJsonArray objects = answer.value(QLatin1String("routes")).toArray();
        QCOMPARE(objects.size(), routes.size());
        for (qsizetype i = 0; i < routes.size(); ++i) {
            QCOMPARE(objects[i].toObject().value(QLatin1String("route")).toInt(), routes[i]);
            QCOMPARE(objects[i].toObject().value(QLatin1String("wanted")).toString(), state);
            QCOMPARE(objects[i].toObject().value(QLatin1String("reported")).toString(), state);
        }
    } else {
        // trimmed() drops the closing newline, so the count is the header plus one row per route.
        const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 1 + routes.size());
        QCOMPARE(lines[0].simplified(), QStringLiteral("ROUTE NAME WANTED REPORTED"));
        for (qsizetype i = 0; i < routes.size(); ++i)
            QVERIFY2(lines[1 + i].startsWith(QString::number(routes[i]) + QLatin1Char(' ')) &&
                         lines[1 + i].simplified().endsWith(QStringLiteral(" %1 %1").arg(state)),
                     qPrintable(run.out));
    }

    // Confirmed means the board already had a frame with the new states.
    const QList<quint16> sent = setAllOutputs(m_board->frames(), framesBefore);
    QVERIFY(!sent.isEmpty());
    for (const int route : std::as_const(routes))
        QCOMPARE(bit(sent.last(), route), on);

    const QList<SwitchRecord> added = history().mid(historyBefore);
    QCOMPARE(added.size(), routes.size());
    for (qsizetype i = 0; i < routes.size(); ++i) {
        // Records appear in the order the routes were named on the command line.
        QCOMPARE(added[i].route, routes[i]);
        QCOMPARE(added[i].on, on);
        QCOMPARE(added[i].reason, SwitchCause::Manual);
        QCOMPARE(added[i].detail, manual());
    }
}

void TestZerlinctlE2e::toggleFlipsTheWantedStates()
{
    prepare({7}, true);
    // Route 7 starts on and route 8 starts off, so one toggle flips them in opposite directions.
    prepare({8}, false);
    const qsizetype historyBefore = history().size();
    const ZerlindProcess::CtlRun run = m_service->ctl({"toggle", "7", "8"});
    QVERIFY2(run.exitStatus == 0, qPrintable(describe(run)));
    QVERIFY(!bit(newestOutputs(), 7));
    QVERIFY(bit(newestOutputs(), 8));

    const ZerlindProcess::CtlRun json = m_service->ctl({"--json", "toggle", "8"});
    QCOMPARE(json.exitStatus, 0);
    const QJsonObject route =
        parseJson(json.out).value(QLatin1String("routes")).toArray().at(0).toObject();
    QCOMPARE(route.value(QLatin1String("wanted")).toString(), QStringLiteral("off"));
    // A second toggle of 8 undoes the first one. That gives three records in all: 7 off, 8 on, 8
    // off.
    QVERIFY(!bit(newestOutputs(), 8));

    const QList<SwitchRecord> added = history().mid(historyBefore);
    QCOMPARE(added.size(), 3);
    QCOMPARE(added[0].route, 7);
    QVERIFY(!added[0].on);
    QCOMPARE(added[1].route, 8);
    QVERIFY(added[1].on);
    QCOMPARE(added[2].route, 8);
    QVERIFY(!added[2].on);
    for (const SwitchRecord &record : added)
        QCOMPARE(record.detail, manual());
}

void TestZerlinctlE2e::allSwitchesEverySixteenRoutes()
{
    // Routes 1 and 2 are forced off, so at least route 1 is switched by "all on", and it is the
    // first record added. How many of the others were already on depends on the cases before this
    // one.
    prepare({1, 2}, false);
    const qsizetype historyBefore = history().size();
    const ZerlindProcess::CtlRun on = m_service->ctl({"all", "on"});
    QVERIFY2(on.exitStatus == 0, qPrintable(describe(on)));
    // The text lists all 16 routes under the header, including those already on.
    QCOMPARE(on.out.trimmed().split(QLatin1Char('\n')).size(), 1 + 16);
    // 0xFFFF has every one of the 16 bits set.
    QCOMPARE(newestOutputs(), quint16(0xFFFF));
    // Only the routes that were off are switched and recorded.
    const QList<SwitchRecord> added = history().mid(historyBefore);
    QVERIFY(!added.isEmpty());
    for (const SwitchRecord &record : added) {
        QVERIFY(record.on);
        QCOMPARE(record.reason, SwitchCause::Manual);
        QCOMPARE(record.detail, manual());
    }
    QCOMPARE(added.first().route, 1);

    const ZerlindProcess::CtlRun off = m_service->ctl({"--json", "all", "off"});
    QVERIFY2(off.exitStatus == 0, qPrintable(describe(off)));
    const QJsonObject answer = parseJson(off.out);
    QCOMPARE(answer.value(QLatin1String("confirmed")), QJsonValue(true));
    QCOMPARE(answer.value(QLatin1String("routes")).toArray().size(), 16);
    QCOMPARE(newestOutputs(), quint16(0x0000));
    // After "all on", every route was on, so "all off" switches and records all 16.
    QCOMPARE(history().size(), historyBefore + added.size() + 16);
}

void TestZerlinctlE2e::pulseSwitchesOffAfterItsTime()
{
    const int route = 9;
    // The same pulse is checked once in text form and once in JSON form. Route 9 is forced off
    // before each run.
    for (const bool json : {false, true}) {
        prepare({route}, false);
        const qsizetype framesBefore = m_board->frames().size();
        const qsizetype historyBefore = history().size();
        const QDateTime asked = QDateTime::currentDateTimeUtc();

        const ZerlindProcess::CtlRun run = m_service->ctl(
            json ? QStringList{"--json", "pulse", "9", "1"} : QStringList{"pulse", "9", "1"});
        QVERIFY2(run.exitStatus == 0, qPrintable(describe(run)));
        if (json) {
            const QJsonObject answer = parseJson(run.out);
            const QDateTime offAt = QDateTime::fromString(
                answer.value(QLatin1String("off_at")).toString(), Qt::ISODate);
            // The reported off time must not lie before the request was made, and not more than
            // ten seconds after it.
            QVERIFY(offAt >= asked.addSecs(1).addMSecs(-1000) && offAt <= asked.addSecs(10));
            const QJsonObject object =
                answer.value(QLatin1String("routes")).toArray().at(0).toObject();
            QCOMPARE(object.value(QLatin1String("route")).toInt(), route);
            QCOMPARE(object.value(QLatin1String("wanted")).toString(), QStringLiteral("on"));
        } else {
            // The whole text output is one line: the route, its name ("-" for none), the new
            // state, and the off time to the second.
            QVERIFY2(
                QRegularExpression(QStringLiteral("^route 9 \\(-\\) on, off at "
                                                  "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n$"))
                    .match(run.out)
                    .hasMatch(),
                qPrintable(run.out));
        }

        // On in the frames, then off again in a later one; not before its time.
        std::optional<qint64> onMs;
        std::optional<qint64> offMs;
        // Scans from the snapshot. The first SetAll frame with bit 9 set gives onMs. The first
        // later frame with it clear gives offMs. Frames with the bit clear before the on-frame are
        // passed over because onMs is still empty then. offMs is written only on success, so after
        // a true result both values are set.
        const auto switchedOff = [&] {
            const QList<BoardSimProcess::LoggedFrame> frames = m_board->frames();
            // Searched afresh on every look: the off-frame is one after the
            // on-frame, never one before it.
            onMs.reset();
            for (qsizetype i = framesBefore; i < frames.size(); ++i) {
                const auto command = relay::Command::decode(frames[i].frame);
                if (!command || command->command != relay::CommandCode::SetAll)
                    continue;
                if (!onMs && bit(command->outputs(), route))
                    onMs = frames[i].ms;
                if (onMs && !bit(command->outputs(), route)) {
                    offMs = frames[i].ms;
                    return true;
                }
            }
            return false;
        };
        QVERIFY2(QTest::qWaitFor(switchedOff, 10000), qPrintable(m_service->log()));
        // Both frames leave at once, a second apart; a busy machine may read
        // the first one late, but never so late that the pulse looks short.
        QVERIFY2(*offMs - *onMs >= 700, qPrintable(QString::number(*offMs - *onMs)));

        const QList<SwitchRecord> added = history().mid(historyBefore);
        // The automatic off at the end of the pulse is recorded too, with the same manual cause
        // and detail as the on.
        QCOMPARE(added.size(), 2);
        QVERIFY(added[0].on);
        QVERIFY(!added[1].on);
        for (const SwitchRecord &record : added) {
            QCOMPARE(record.route, route);
            QCOMPARE(record.reason, SwitchCause::Manual);
            QCOMPARE(record.detail, manual());
        }
    }
}

void TestZerlinctlE2e::pulseEndsWhenTheRouteIsSwitchedMeanwhile()
{
    // Route 10 is pulsed for one second, then switched on by hand. Route 11 is pulsed for two
    // seconds. By the time route 11 is seen going off, at least two seconds have passed, which is
    // past the end of route 10's pulse. So if route 10 is still on at that point, its pulse was
    // dropped.
    prepare({10, 11}, false);
    QCOMPARE(m_service->ctl({"pulse", "10", "1"}).exitStatus, 0);
    // Switched on again by hand: the pulse no longer switches it off.
    QCOMPARE(m_service->ctl({"on", "10"}).exitStatus, 0);
    const qsizetype framesBefore = m_board->frames().size();
    QCOMPARE(m_service->ctl({"pulse", "11", "2"}).exitStatus, 0);
    // A tick may reach the board's log between the look at it and the
    // pulse's own frame: the off-frame is looked for after the on-frame.
    const auto elevenOff = [&] {
        // Finds the first frame with route 11 on, then any frame from there on with it off again.
        const QList<quint16> sent = setAllOutputs(m_board->frames(), framesBefore);
        const auto on = std::find_if(sent.cbegin(), sent.cend(),
                                     [](quint16 outputs) { return bit(outputs, 11); });
        return on != sent.cend() &&
               std::any_of(on, sent.cend(), [](quint16 outputs) { return !bit(outputs, 11); });
    };
    QVERIFY(QTest::qWaitFor(elevenOff, 10000));
    QVERIFY(bit(newestOutputs(), 10));
}

void TestZerlinctlE2e::unknownRouteNameIsRefused()
{
    const qsizetype historyBefore = history().size();
    // One valid number and one unknown name: the whole request is refused, so route 3 is not
    // switched either. The unchanged history below checks this.
    const ZerlindProcess::CtlRun run = m_service->ctl({"on", "3", "sprinkler"});
    QCOMPARE(run.exitStatus, 1);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err,
             QStringLiteral("zerlinctl: the service refused: no route is named 'sprinkler'\n"));
    const ZerlindProcess::CtlRun json = m_service->ctl({"--json", "pulse", "sprinkler", "5"});
    QCOMPARE(json.exitStatus, 1);
    // In JSON form the refusal goes to standard output as an object with ok set to false, and the
    // exit status is still 1.
    QCOMPARE(parseJson(json.out).value(QLatin1String("ok")), QJsonValue(false));
    QCOMPARE(history().size(), historyBefore);
}

void TestZerlinctlE2e::nextListsTheSchedulesSwitches()
{
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    const ZerlindProcess::CtlRun json = m_service->ctl({"--json", "next", "--count", "3"});
    QVERIFY2(json.exitStatus == 0, qPrintable(describe(json)));
    const QJsonArray switches = parseJson(json.out).value(QLatin1String("switches")).toArray();
    // Route 5's entry lies in the past; route 6's two daily entries take
    // turns, soonest first.
    QCOMPARE(switches.size(), 3);
    // Starts one second before the request, so a switch due right at the request time still passes
    // the first "later than" check.
    QDateTime previous = asked.addSecs(-1);
    QString previousEntry;
    for (const QJsonValue &value : switches) {
        const QJsonObject item = value.toObject();
        QCOMPARE(item.value(QLatin1String("route")).toInt(), 6);
        const QString entry = item.value(QLatin1String("entry")).toString();
        QVERIFY(entry == QLatin1String("0601") || entry == QLatin1String("0602"));
        // Consecutive items must come from different entries, so 0601 and 0602 alternate.
        QVERIFY(entry != previousEntry);
        QCOMPARE(item.value(QLatin1String("state")).toString(), sixState(entry));
        const QDateTime at =
            QDateTime::fromString(item.value(QLatin1String("time")).toString(), Qt::ISODate);
        QCOMPARE(at.toUTC().time(), sixTime(entry));
        QVERIFY(at > previous);
        previous = at;
        previousEntry = entry;
    }
    // A daily entry always falls due within a day, so the soonest switch cannot lie more than one
    // day ahead.
    QVERIFY(QDateTime::fromString(switches[0].toObject().value(QLatin1String("time")).toString(),
                                  Qt::ISODate) <= asked.addDays(1));

    const ZerlindProcess::CtlRun text = m_service->ctl({"next"});
    QCOMPARE(text.exitStatus, 0);
    const QStringList lines = text.out.trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines[0].simplified(), QStringLiteral("TIME ROUTE NAME STATE ENTRY"));
    // Without --count, the text form lists ten switches under its header.
    QCOMPARE(lines.size(), 1 + 10);
    QVERIFY2(lines[1].simplified().endsWith(QStringLiteral(" 6 - on 0601")) ||
                 lines[1].simplified().endsWith(QStringLiteral(" 6 - off 0602")),
             qPrintable(text.out));
}

void TestZerlinctlE2e::historyLastAndSince()
{
    const QList<SwitchRecord> records = history();
    // The earlier cases have left far more than 20 records, which both the middle index and the
    // 20-row text listing below need.
    QVERIFY(records.size() > 20);

    const ZerlindProcess::CtlRun last = m_service->ctl({"--json", "history", "--last", "3"});
    QVERIFY2(last.exitStatus == 0, qPrintable(describe(last)));
    const QJsonArray lines = parseJson(last.out).value(QLatin1String("lines")).toArray();
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The last three lines must match the file's last three records in order, field by field.
        const SwitchRecord &record = records[records.size() - 3 + i];
        const QJsonObject line = lines[i].toObject();
        QCOMPARE(line.value(QLatin1String("route")).toInt(), record.route);
        QCOMPARE(line.value(QLatin1String("state")).toString(),
                 record.on ? QStringLiteral("on") : QStringLiteral("off"));
        QCOMPARE(line.value(QLatin1String("reason")).toString(), causeName(record.reason));
        QCOMPARE(line.value(QLatin1String("detail")).toString(), record.detail);
        QCOMPARE(QDateTime::fromString(line.value(QLatin1String("time")).toString(), Qt::ISODate),
                 record.time);
    }

    // From the time of a line in the middle on: that line, the ones in its
    // second before it, and every later one.
    const QDateTime since = records[records.size() / 2].time;
    qsizetype expected = 0;
    for (const SwitchRecord &record : records)
        expected += record.time >= since ? 1 : 0;
    const ZerlindProcess::CtlRun json =
        m_service->ctl({"--json", "history", "--since", since.toString(Qt::ISODate)});
    QCOMPARE(json.exitStatus, 0);
    QCOMPARE(parseJson(json.out).value(QLatin1String("lines")).toArray().size(), expected);

    const ZerlindProcess::CtlRun text = m_service->ctl({"history"});
    QCOMPARE(text.exitStatus, 0);
    const QStringList rows = text.out.trimmed().split(QLatin1Char('\n'));
    // The plain form shows a header and the 20 newest records. The newest was left by a manual
    // switch in an earlier case.
    QCOMPARE(rows.size(), 1 + 20);
    QCOMPARE(rows[0].simplified(), QStringLiteral("TIME ROUTE NAME STATE REASON DETAIL"));
    QVERIFY2(rows.last().simplified().endsWith(QStringLiteral(" manual ") + manual()),
             qPrintable(text.out));
}

void TestZerlinctlE2e::reloadSaysHowManyEntries()
{
    // Two entries for route 7 are added to the schedule's three, so the reload reports 5.
    QVERIFY(writeFile(m_service->schedulePath(), kSchedule +
                                                     "0701=10000000000720200101120000\r\n"
                                                     "0702=00000000000720200101130000\r\n"));
    const ZerlindProcess::CtlRun text = m_service->ctl({"reload"});
    QVERIFY2(text.exitStatus == 0, qPrintable(describe(text)));
    QCOMPARE(text.out, QStringLiteral("reloaded %1: 5 entries\n").arg(m_service->schedulePath()));
    const ZerlindProcess::CtlRun json = m_service->ctl({"--json", "reload"});
    QCOMPARE(json.exitStatus, 0);
    QCOMPARE(parseJson(json.out).value(QLatin1String("entries")).toInt(), 5);

    // A file the service cannot take in whole leaves the schedule in force.
    QVERIFY(writeFile(m_service->schedulePath(), kSchedule + "0701=not a record\r\n"));
    const ZerlindProcess::CtlRun refused = m_service->ctl({"reload"});
    QCOMPARE(refused.exitStatus, 1);
    QVERIFY2(refused.err.startsWith(QStringLiteral("zerlinctl: the service refused: ") +
                                    m_service->schedulePath()),
             qPrintable(refused.err));
    // Asked straight through the socket: the schedule still in force has the 5 entries of the last
    // good reload.
    QCOMPARE(m_service->ask(R"({"cmd":"status"})")
                 .value(QLatin1String("schedule"))
                 .toObject()
                 .value(QLatin1String("entries"))
                 .toInt(),
             5);

    // The original schedule is put back, so later cases see its 3 entries again.
    QVERIFY(writeFile(m_service->schedulePath(), kSchedule));
    QCOMPARE(m_service->ctl({"reload"}).exitStatus, 0);
}

void TestZerlinctlE2e::entriesAreAddedListedAndRemoved()
{
    // The companion file sits in the same folder as the schedule.
    const QString companionPath =
        QFileInfo(m_service->schedulePath()).dir().filePath(QStringLiteral("Note.extra.ini"));
    // Reads the whole file. A file that cannot be opened counts as not holding the text.
    const auto fileHas = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    };

    // A clock entry Note.ini can hold goes there, under its key.
    ZerlindProcess::CtlRun run = m_service->ctl({"add", "route 10 on 18:00:00 daily"});
    QVERIFY2(run.exitStatus == 0, qPrintable(describe(run)));
    QCOMPARE(run.out, QStringLiteral("added 1001 to Note.ini: route 10 on 18:00:00, daily\n"));
    QVERIFY(fileHas(m_service->schedulePath(), "1001=11000000001000000000180000"));

    // One with a random window goes into the companion file, by its name.
    run = m_service->ctl(
        {"add", "--id", "late", "--", "route", "10", "off", "23:00:00", "daily", "random", "10"});
    QVERIFY2(run.exitStatus == 0, qPrintable(describe(run)));
    QCOMPARE(run.out,
             QStringLiteral("added late to companion: route 10 off 23:00:00 ±10 min, daily\n"));
    QVERIFY(fileHas(companionPath, "late = route 10 off 23:00:00 daily random 10"));

    // The service's checks refuse, with their reason.
    run = m_service->ctl({"add", "route 10 on sunset daily"});
    QCOMPARE(run.exitStatus, 1);
    QVERIFY2(run.err.contains(QStringLiteral("location")), qPrintable(describe(run)));
    run = m_service->ctl({"add", "route 10 on 25:00:00 daily"});
    QCOMPARE(run.exitStatus, 1);

    const QJsonObject schedule = parseJson(m_service->ctl({"--json", "schedule"}).out);
    // Index 9 is route 10. It holds the two added entries: the one from the schedule file first,
    // then the companion's, with its key and its ten-minute window.
    const QJsonArray ten = schedule.value(QLatin1String("routes"))
                               .toArray()
                               .at(9)
                               .toObject()
                               .value(QLatin1String("entries"))
                               .toArray();
    QCOMPARE(ten.size(), 2);
    QCOMPARE(ten.at(0).toObject().value(QLatin1String("source")).toString(),
             QStringLiteral("note"));
    QCOMPARE(ten.at(1).toObject().value(QLatin1String("key")).toString(), QStringLiteral("late"));
    QCOMPARE(ten.at(1).toObject().value(QLatin1String("random")).toInt(), 10);
    QVERIFY(m_service->ctl({"schedule"}).out.contains(QStringLiteral("late ")));

    // An edit from a version that is no longer the schedule's is refused.
    const QJsonObject stale =
        m_service->ask(R"({"cmd":"remove","key":"late","version":"0123456789abcdef"})");
    QCOMPARE(stale.value(QLatin1String("ok")), QJsonValue(false));
    QVERIFY2(stale.value(QLatin1String("error")).toString().contains(QStringLiteral("changed")),
             QJsonDocument(stale).toJson().constData());
    // The version read at the listing above is still current, because the two refused adds changed
    // nothing.
    const QJsonObject current =
        m_service->ask(QStringLiteral(R"({"cmd":"remove","key":"late","version":"%1"})")
                           .arg(schedule.value(QLatin1String("version")).toString())
                           .toUtf8());
    QCOMPARE(current.value(QLatin1String("removed")).toString(), QStringLiteral("late"));
    QVERIFY(!fileHas(companionPath, "late ="));

    run = m_service->ctl({"remove", "1001"});
    QVERIFY2(run.exitStatus == 0, qPrintable(describe(run)));
    QCOMPARE(run.out, QStringLiteral("removed 1001\n"));
    QVERIFY(!fileHas(m_service->schedulePath(), "1001="));
    // Removing the same key again fails and names the missing entry.
    run = m_service->ctl({"remove", "1001"});
    QCOMPARE(run.exitStatus, 1);
    QVERIFY2(run.err.contains(QStringLiteral("no entry 1001")), qPrintable(describe(run)));
}

void TestZerlinctlE2e::silentBoardLeavesASwitchUnconfirmed()
{
    // Routes 13 and 14 start off. The board is then silenced, so no switch can be confirmed.
    prepare({13, 14}, false);
    QVERIFY(m_board->command(QStringLiteral("silent on")));
    const ZerlindProcess::CtlRun text = m_service->ctl({"on", "13"});
    QCOMPARE(text.exitStatus, 1);
    QCOMPARE(text.err, QStringLiteral("zerlinctl: the board did not confirm route 13 in time\n"));
    // Even unconfirmed, the route's row is still printed to standard output.
    QVERIFY(text.out.contains(QStringLiteral("13")));

    const ZerlindProcess::CtlRun json = m_service->ctl({"--json", "on", "13", "14"});
    QCOMPARE(json.exitStatus, 1);
    QCOMPARE(text.err.count(QLatin1Char('\n')), 1);
    const QJsonObject answer = parseJson(json.out);
    // The service took the request, so ok is true; only the board's confirmation is missing.
    QCOMPARE(answer.value(QLatin1String("ok")), QJsonValue(true));
    QCOMPARE(answer.value(QLatin1String("confirmed")), QJsonValue(false));
    // Two seconds of waiting each: the service has noticed the silence.
    const QJsonObject status = parseJson(m_service->ctl({"--json", "status"}).out);
    QCOMPARE(status.value(QLatin1String("board")).toString(), QStringLiteral("silent"));
    // Index 12 is route 13. With the board silent, its reported state is unknown.
    QCOMPARE(status.value(QLatin1String("routes"))
                 .toArray()
                 .at(12)
                 .toObject()
                 .value(QLatin1String("reported"))
                 .toString(),
             QStringLiteral("unknown"));

    // The wanted states stand and reach the board once it answers again.
    QVERIFY(m_board->command(QStringLiteral("silent off")));
    QVERIFY(m_service->waitUntilAnswering());
    // No new request is sent. The wanted states kept from the unconfirmed switches reach the board
    // on their own once it answers.
    QVERIFY(QTest::qWaitFor([this] { return bit(newestOutputs(), 13) && bit(newestOutputs(), 14); },
                            5000));
    // Now that the board already has them, the same switch is confirmed and exits 0.
    QCOMPARE(m_service->ctl({"on", "13", "14"}).exitStatus, 0);
}

void TestZerlinctlE2e::badRequestsAreAnsweredWhileAnotherClientWorks()
{
    QLocalSocket raw;
    raw.connectToServer(m_service->socketPath());
    QVERIFY(raw.waitForConnected(5000));
    // Writes the bytes and waits, up to five seconds per read, for a whole answer line. A timeout
    // gives an empty object, which isError rejects.
    const auto answerTo = [&raw](const QByteArray &bytes) {
        raw.write(bytes);
        while (!raw.canReadLine()) {
            if (!raw.waitForReadyRead(5000))
                return QJsonObject();
        }
        return QJsonDocument::fromJson(raw.readLine()).object();
    };
    // An answer counts as an error only if ok is false and the error text is not empty.
    const auto isError = [](const QJsonObject &answer) {
        return answer.value(QLatin1String("ok")) == QJsonValue(false) &&
               !answer.value(QLatin1String("error")).toString().isEmpty();
    };

    QVERIFY(isError(answerTo("this is not JSON\n")));
    // A JSON array instead of an object, an unknown command, route 17 on a 16-route board, and an
    // unknown field: each is answered with an error.
    QVERIFY(isError(answerTo("[\"status\"]\n")));
    QVERIFY(isError(answerTo(R"({"cmd":"frobnicate"})"
                             "\n")));
    QVERIFY(isError(answerTo(R"({"cmd":"set","routes":[17],"state":"on"})"
                             "\n")));
    QVERIFY(isError(answerTo(R"({"cmd":"status","verbose":true})"
                             "\n")));

    // Half of an oversize line is in; another client is served meanwhile.
    raw.write(QByteArray(48 * 1024, 'x'));
    raw.write(QByteArray(48 * 1024, 'y'));
    QVERIFY(raw.waitForBytesWritten(5000));
    const ZerlindProcess::CtlRun other = m_service->ctl({"status"});
    QVERIFY2(other.exitStatus == 0, qPrintable(describe(other)));
    // The newline ends the oversize line. The error is given for the line as a whole and mentions
    // its length.
    const QJsonObject overlong = answerTo("zzz\n");
    QVERIFY(isError(overlong));
    QVERIFY2(overlong.value(QLatin1String("error")).toString().contains(QStringLiteral("longer")),
             QJsonDocument(overlong).toJson().constData());

    // A half-written request holds nobody up either.
    raw.write(R"({"cmd":)");
    QVERIFY(raw.waitForBytesWritten(5000));
    QCOMPARE(m_service->ctl({"--json", "status"}).exitStatus, 0);
    // The rest completes {"cmd":"status"}, which is then answered as a normal request with all 16
    // routes.
    const QJsonObject status = answerTo(R"("status"})"
                                        "\n");
    QCOMPARE(status.value(QLatin1String("ok")), QJsonValue(true));
    QCOMPARE(status.value(QLatin1String("routes")).toArray().size(), 16);
    // The service has survived all the bad input.
    QVERIFY(m_service->isRunning());
}

void TestZerlinctlE2e::socketIsForTheServicesUserAndGroupOnly()
{
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(m_service->socketPath()).constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    // The socket is read-write for its user and group and closed to others, and it is owned by
    // this test's user.
    QCOMPARE(status.st_mode & 0777, mode_t(0660));
    QCOMPARE(status.st_uid, ::getuid());

    // A prefix that runs zerlinctl as another user. Without one the rest of the case is skipped.
    const std::optional<QStringList> otherUser = testing::otherUserPrefix();
    if (!otherUser)
        QSKIP("running as root without setpriv to drop to another user");
    const QStringList prefix = *otherUser;
    if (::getuid() == 0) {
        // Permissions do not bind root: the tool runs as nobody, who is
        // neither the socket's user nor in its group; let nobody reach the
        // socket's folder so that only the socket's mode stands in the way.
        for (const QString &folder : {m_service->dir(), m_service->dir() + "/run"})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0711) == 0);
    } else {
        // Otherwise the socket's mode is cleared entirely, so the connection is refused whoever
        // runs the tool.
        QVERIFY(::chmod(QFile::encodeName(m_service->socketPath()).constData(), 0) == 0);
    }
    const qsizetype historyBefore = history().size();
    const ZerlindProcess::CtlRun run = m_service->ctl({"all", "on"}, prefix);
    // Permissions are restored before any check, because a failing check returns from the case and
    // would leave the folders or the socket closed to the cases after it.
    if (::getuid() == 0) {
        for (const QString &folder : {m_service->dir(), m_service->dir() + "/run"})
            ::chmod(QFile::encodeName(folder).constData(), 0700);
    } else {
        ::chmod(QFile::encodeName(m_service->socketPath()).constData(), 0660);
    }
    // A refused connection gives exit 69 and names the socket. Nothing is switched.
    QCOMPARE(run.exitStatus, 69);
    QVERIFY2(run.err.contains(QStringLiteral("no permission to use ") + m_service->socketPath()),
             qPrintable(run.err));
    QCOMPARE(history().size(), historyBefore);
    // With permissions restored, the service answers as before.
    QCOMPARE(m_service->ctl({"status"}).exitStatus, 0);
}

void TestZerlinctlE2e::switchBeforeTheBoardAnswersIsRefused()
{
    // Started on a silent board, the service cannot know the board's states
    // yet; a switch now would be overwritten by them once the board answers.
    QVERIFY(m_board->command(QStringLiteral("silent on")));
    // A restart while the board is silent leaves the service without the board's states.
    m_service->stop();
    QVERIFY2(m_service->restart(), qPrintable(m_service->log()));
    const qsizetype historyBefore = history().size();
    const ZerlindProcess::CtlRun run = m_service->ctl({"on", "3"});
    QCOMPARE(run.exitStatus, 1);
    QCOMPARE(run.err, QStringLiteral("zerlinctl: the service refused: the board has not reported "
                                     "its states yet; nothing was switched (try again once it "
                                     "answers)\n"));
    // A pulse is refused in the same way, and neither request leaves a history record.
    QCOMPARE(m_service->ctl({"pulse", "3", "5"}).exitStatus, 1);
    QCOMPARE(history().size(), historyBefore);

    QVERIFY(m_board->command(QStringLiteral("silent off")));
    QVERIFY(m_service->waitUntilAnswering());
    // Once the board answers, the same kind of switch succeeds.
    const ZerlindProcess::CtlRun later = m_service->ctl({"toggle", "3"});
    QVERIFY2(later.exitStatus == 0, qPrintable(describe(later)));
}

void TestZerlinctlE2e::noServiceExitsSixtyNine()
{
    // The same message is expected whether the socket file is stale or missing, and in text as
    // well as JSON form.
    const QString noService =
        QStringLiteral("zerlinctl: no service at %1 (is zerlind running? try: systemctl "
                       "status zerlind)\n")
            .arg(m_service->socketPath());

    // A crash leaves the socket file; nobody answers on it.
    m_service->kill();
    // The killed service could not remove its socket file, so the file is there but nobody accepts
    // connections on it.
    QVERIFY(QFile::exists(m_service->socketPath()));
    const ZerlindProcess::CtlRun crashed = m_service->ctl({"on", "3"});
    QCOMPARE(crashed.exitStatus, 69);
    QVERIFY(crashed.out.isEmpty());
    QCOMPARE(crashed.err, noService);

    // The next start takes the stale socket over.
    QVERIFY2(m_service->restart(), qPrintable(m_service->log()));
    QVERIFY(m_service->waitUntilAnswering());
    QCOMPARE(m_service->ctl({"status"}).exitStatus, 0);

    // A stopped service takes its socket with it.
    m_service->stop();
    QVERIFY(!QFile::exists(m_service->socketPath()));
    // Even with --json, nothing goes to standard output. The message goes to standard error.
    const ZerlindProcess::CtlRun stopped = m_service->ctl({"--json", "status"});
    QCOMPARE(stopped.exitStatus, 69);
    QVERIFY(stopped.out.isEmpty());
    QCOMPARE(stopped.err, noService);
}

// A main with a non-GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestZerlinctlE2e)
#include "tst_zerlinctl_e2e.moc"
