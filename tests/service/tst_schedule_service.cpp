/*
 * Drives ScheduleService against a FakeSerialPort, a temporary folder and a clock the test
 * controls, checking the state the service wants for each route, the history it writes and the
 * refusals it gives. Tests write the schedule (Note.ini through NoteFile) and the companion file
 * first, then startService builds the config, port and service, installs the clock and starts it.
 * Board replies are fed to the port as route bitmasks. Timed work is triggered by direct calls
 * such as runQueuedReload, tickSchedule, expirePulse, retryReconnect and pollTick, so every step
 * happens in a known order. init resets the files and the clock; cleanup deletes the service.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "note_file.h"
#include "route_controller.h"
#include "schedule_service.h"
#include "switch_history.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using zerlin::RouteState;
using zerlin::ScheduleService;
using zerlin::SwitchAction;
using zerlin::SwitchCause;
using zerlin::SwitchRecord;

namespace {

// A record text: energise, daily, route, time of day.
QString dailyRecord(bool energise, int route, const QTime &time)
{
    // Builds a 26-character record. For example, dailyRecord(true, 5, 08:00) gives "1" +
    // "100000000" + "05" + "00000000" + "080000". The route therefore sits at characters 10 and
    // 11, where writeSchedule reads it back.
    return (energise ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("100000000") +
           QStringLiteral("%1").arg(route, 2, 10, QLatin1Char('0')) + QStringLiteral("00000000") +
           time.toString(QStringLiteral("HHmmss"));
}

// The refusal a result carries, empty when it was accepted.
template <typename Result> std::optional<QString> refusalOf(const Result &result)
{
    // Only the Refusal alternative yields a reason; any other alternative gives nullopt, so
    // !refusalOf(...) reads as "accepted".
    if (const auto *refusal = std::get_if<zerlin::Refusal>(&result))
        return refusal->reason;
    return std::nullopt;
}

// A reload asked for and run at once, as the next pass of the event loop
// runs it.
zerlin::ReloadResult reloadOnce(ScheduleService &service)
{
    // Filled only if the service calls back during runQueuedReload. If it never answers, the
    // result becomes a Refusal saying "no answer", so a test expecting success fails visibly
    // instead of reading an empty optional.
    std::optional<zerlin::ReloadResult> result;
    service.reload([&result](const zerlin::ReloadResult &outcome) { result = outcome; });
    service.runQueuedReload();
    return result.value_or(zerlin::Refusal{QStringLiteral("no answer")});
}

} // namespace

// The service on a fake port and a clock of the test's own: what it does
// with replies, the schedule file and the clock, as seen in the routes it
// wants and the history it writes.
class TestScheduleService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void adoptionPutsScheduledRoutesIntoTheScheduleState();
    void adoptPolicyKeepsTheBoardStates();
    void boardReportingAnotherStateIsRecordedOncePerChange();
    void reloadKeepsTheScheduleInForceWhenTheFileIsBroken();
    void reloadTakesAValidFile();
    void pulseSwitchesOffAfterItsTimeUnlessSomethingElseSwitches();
    void routesAreFoundByNumberOrName_data();
    void routesAreFoundByNumberOrName();
    void switchesBeforeTheBoardHasReportedAreRefused_data();
    void switchesBeforeTheBoardHasReportedAreRefused();
    void switchesWhileThePortIsClosedAreRefused();
    void switchIsConfirmedOnceTheBoardReportsIt();
    void switchUndoneWhileWaitingIsConfirmedOnlyOnceItIsBack();
    void reportedStatesAreUnknownWhileTheBoardIsSilent();
    void switchesAreAnnouncedWithTheirHistoryLine();
    void historyIsQueriedByRouteCauseAndTime();
    void aMissingDeviceIsWaitedForAndEachReasonSaidOnce();
    void companionEntriesAreRestoredForeseenAndFired();
    void holidaysRestNoteEntriesWhenTheConfigurationSaysSo();
    void reloadRefusesACompanionFileWithLinesNotTakenIn();
    void dayPlanSaysWhyASunEntryDoesNotSwitch();

private:
    zerlin::RouteController *controller() const
    {
        // Returns null if the service has no RouteController child, so the tests that call through
        // this depend on the service creating one.
        return m_service->findChild<zerlin::RouteController *>();
    }
    RouteState wanted(int route) const { return m_service->route(route).wanted; }

    void writeSchedule(const QList<QString> &records);
    void writeCompanion(const QByteArray &text);
    void startService(zerlin::RestorePolicy restore = zerlin::RestorePolicy::Schedule);
    QList<SwitchRecord> history() const;

    // One folder for the whole class; init deletes the files a test leaves behind so the next test
    // starts without them.
    QTemporaryDir m_dir;
    FakeSerialPort *m_port = nullptr;
    ScheduleService *m_service = nullptr;
    // The only time the service sees, through setClock. Tests move it forward to reach scheduled
    // switches, and the history lines take their times from it.
    QDateTime m_now;
    // Copied into the config by startService, so a test must set these before calling it; init
    // clears both.
    std::optional<zerlin::GeoLocation> m_location;
    bool m_noteEntriesSkipHolidays = false;
};

void TestScheduleService::init()
{
    QVERIFY(m_dir.isValid());
    // Removes the history, schedule and companion files of the previous test, so each test begins
    // without a schedule and with an empty history.
    QFile::remove(m_dir.filePath(QStringLiteral("history.csv")));
    QFile::remove(m_dir.filePath(QStringLiteral("Note.ini")));
    QFile::remove(m_dir.filePath(QStringLiteral("Note.extra.ini")));
    // Noon on 2 June 2027 in local time. Tests that need a particular time zone replace it with
    // their own.
    m_now = QDateTime(QDate(2027, 6, 2), QTime(12, 0, 0));
    m_location.reset();
    m_noteEntriesSkipHolidays = false;
}

void TestScheduleService::cleanup()
{
    delete m_service;
    m_service = nullptr;
}

void TestScheduleService::writeSchedule(const QList<QString> &records)
{
    QList<zerlin::NoteFile::Record> lines;
    QHash<int, int> numbers;
    for (const QString &record : records) {
        // Reads the route back from characters 10 and 11 of the record built by dailyRecord.
        const int route = record.mid(10, 2).toInt();
        // Each key is the route plus a per-route counter, both two digits. Two records for route 5
        // become 0501 and 0502, and the restore history quotes these keys as its detail.
        lines.append({QStringLiteral("%1%2")
                          .arg(route, 2, 10, QLatin1Char('0'))
                          .arg(++numbers[route], 2, 10, QLatin1Char('0')),
                      record});
    }
    zerlin::NoteFile file(m_dir.filePath(QStringLiteral("Note.ini")));
    QVERIFY(file.save(lines));
}

void TestScheduleService::writeCompanion(const QByteArray &text)
{
    QFile file(m_dir.filePath(QStringLiteral("Note.extra.ini")));
    // Truncate replaces any earlier companion text completely, so a reload sees only the new
    // lines.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

void TestScheduleService::startService(zerlin::RestorePolicy restore)
{
    zerlin::ServiceConfig config;
    config.device = QStringLiteral("/dev/fake0");
    config.address = 1;
    config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    config.historyPath = m_dir.filePath(QStringLiteral("history.csv"));
    config.restore = restore;
    // Index 2 names route 3, as the lookups and the history lines below expect the name Pump for
    // route 3.
    config.routeNames[2] = QStringLiteral("Pump");
    config.companionPath = m_dir.filePath(QStringLiteral("Note.extra.ini"));
    config.randomSeedPath = m_dir.filePath(QStringLiteral("random-seed"));
    config.location = m_location;
    config.noteEntriesSkipHolidays = m_noteEntriesSkipHolidays;
    // A fresh fake port for every service; the test keeps a pointer to it so it can feed replies
    // and inspect opens.
    m_port = new FakeSerialPort;
    m_service = new ScheduleService(config, m_port);
    // Installed before start, so whatever start computes already uses m_now.
    m_service->setClock([this] { return m_now; });
    m_service->start();
    QVERIFY(m_port->isOpen());
    QCOMPARE(m_port->openedDevice, QStringLiteral("/dev/fake0"));
}

namespace {

// A global, because the message handler is a plain function and cannot reach the test object.
QStringList serviceLines;

// While installed, this keeps only zerlin.service messages that start with "port" and drops
// everything else, including other output.
void captureServiceLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (QByteArray(context.category) == "zerlin.service" &&
        message.startsWith(QLatin1String("port")))
        serviceLines << message;
}

} // namespace

void TestScheduleService::aMissingDeviceIsWaitedForAndEachReasonSaidOnce()
{
    zerlin::ServiceConfig config;
    config.device = QStringLiteral("/dev/fake0");
    config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    m_port = new FakeSerialPort;
    // Every open now fails and reports the error text set next.
    m_port->failOpen = true;
    m_port->error = QStringLiteral("/dev/fake0: No such file or directory");
    m_service = new ScheduleService(config, m_port);
    m_service->setClock([this] { return m_now; });
    serviceLines.clear();
    // The previous handler is kept so it can be put back; messages logged in between go only to
    // the capture.
    const QtMessageHandler previous = qInstallMessageHandler(captureServiceLog);
    m_service->start();
    relay::SerialChannel *channel = controller()->channel();
    // Each call makes one reconnect attempt now instead of waiting for the retry interval. Two
    // attempts with the same reason must add no new log line.
    channel->retryReconnect();
    channel->retryReconnect();
    // A new reason appears between attempts: it must be logged once, however many further attempts
    // fail with it.
    m_port->error = QStringLiteral("/dev/fake0: in use by another program (process 7)");
    channel->retryReconnect();
    channel->retryReconnect();
    QCOMPARE(m_service->snapshot().link, relay::SerialChannel::State::Closed);
    m_port->failOpen = false;
    channel->retryReconnect();
    qInstallMessageHandler(previous);

    // One open at start and one for each of the five retryReconnect calls: 1 + 5 = 6.
    QCOMPARE(m_port->openCount, 6); // the start and five retries
    QCOMPARE(m_service->snapshot().link, relay::SerialChannel::State::Open);
    QVERIFY(controller()->isPolling());
    // Exactly three lines: each distinct failure reason once, then the successful open.
    QCOMPARE(
        serviceLines,
        (QStringList{
            QStringLiteral(
                "port not open: /dev/fake0: No such file or directory - retrying every second"),
            QStringLiteral("port not open: /dev/fake0: in use by another program (process 7) "
                           "- retrying every second"),
            QStringLiteral("port open: /dev/fake0"),
        }));
}

QList<SwitchRecord> TestScheduleService::history() const
{
    return zerlin::SwitchHistoryReader(m_dir.filePath(QStringLiteral("history.csv"))).all();
}

void TestScheduleService::adoptionPutsScheduledRoutesIntoTheScheduleState()
{
    // Route 1 was released at 11:00 and route 3 energised at 06:00; route 2
    // has no entry and keeps what the board has.
    writeSchedule({dailyRecord(false, 1, QTime(11, 0)), dailyRecord(true, 3, QTime(6, 0))});
    startService();
    m_port->feed(testing::reply(0x0003)); // routes 1 and 2 on

    // Under the Schedule policy, route 1's last entry (off at 11:00) overrides the board's "on".
    // Route 3's entry (on at 06:00) overrides the board's "off".
    QCOMPARE(wanted(1), RouteState::Released);
    QCOMPARE(wanted(2), RouteState::Energised);
    QCOMPARE(wanted(3), RouteState::Energised);

    // Keeps only the Restore lines. They come in route order and carry the Note.ini key of the
    // entry that decided them as their detail.
    QList<SwitchRecord> restored;
    for (const SwitchRecord &record : history()) {
        if (record.reason == SwitchCause::Restore)
            restored.append(record);
    }
    QCOMPARE(restored.size(), 2);
    QCOMPARE(restored[0].route, 1);
    QCOMPARE(restored[0].on, false);
    QCOMPARE(restored[0].detail, QStringLiteral("0101"));
    QCOMPARE(restored[1].route, 3);
    QCOMPARE(restored[1].name, QStringLiteral("Pump"));
    QCOMPARE(restored[1].detail, QStringLiteral("0301"));
}

void TestScheduleService::adoptPolicyKeepsTheBoardStates()
{
    writeSchedule({dailyRecord(false, 1, QTime(11, 0))});
    // Under Adopt, the board's reply wins even over route 1's off entry.
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0001));
    QCOMPARE(wanted(1), RouteState::Energised);
    const QList<SwitchRecord> lines = history();
    // Adoption writes one Adopt line per route, whatever its state: kRouteCount lines in all.
    QCOMPARE(lines.size(), zerlin::kRouteCount);
    for (const SwitchRecord &record : lines)
        QCOMPARE(record.reason, SwitchCause::Adopt);
}

void TestScheduleService::boardReportingAnotherStateIsRecordedOncePerChange()
{
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000));
    // The count after adoption is the base, so later checks measure only what follows.
    const qsizetype adopted = history().size();

    // Someone holds route 4 on at the board: one line however many replies
    // say so, and one more once it has been put back and is held again.
    for (int i = 0; i < 3; ++i)
        m_port->feed(testing::reply(0x0008));
    // Three identical replies held route 4 on; that produced one Corrected line recording the
    // route put back off, not three.
    QList<SwitchRecord> lines = history();
    QCOMPARE(lines.size(), adopted + 1);
    QCOMPARE(lines.last().reason, SwitchCause::Corrected);
    QCOMPARE(lines.last().route, 4);
    QCOMPARE(lines.last().on, false); // put back to the wanted state
    QCOMPARE(wanted(4), RouteState::Released);

    // Released and then held again is a new deviation, so it adds a second line.
    m_port->feed(testing::reply(0x0000));
    m_port->feed(testing::reply(0x0008));
    QCOMPARE(history().size(), adopted + 2);

    // A reply to a frame sent before a switch still shows the old state;
    // only the replies after it count.
    m_port->feed(testing::reply(0x0000));
    QVERIFY(!refusalOf(m_service->switchRoutes({5}, SwitchAction::On, QStringLiteral("ctl:0"))));
    QCOMPARE(history().size(), adopted + 3);
    // The switch itself added a Manual line (base + 3). The first reply after it still shows route
    // 5 off and is ignored, while the second counts as a deviation and adds a Corrected line for
    // route 5 (base + 4).
    m_port->feed(testing::reply(0x0000));
    QCOMPARE(history().size(), adopted + 3);
    m_port->feed(testing::reply(0x0000));
    QCOMPARE(history().size(), adopted + 4);
    QCOMPARE(history().last().reason, SwitchCause::Corrected);
    QCOMPARE(history().last().route, 5);
}

void TestScheduleService::reloadKeepsTheScheduleInForceWhenTheFileIsBroken()
{
    // Route 5 on at 08:00 and off at 20:00; at noon its next switch is the 20:00 off.
    writeSchedule({dailyRecord(true, 5, QTime(8, 0)), dailyRecord(false, 5, QTime(20, 0))});
    startService();
    QCOMPARE(m_service->snapshot().scheduleEntries, 2);

    QFile file(m_dir.filePath(QStringLiteral("Note.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The key 0501 is well formed but its value is not a record; the refusal must name that key.
    file.write("[Note]\r\n0501=this is no record\r\n");
    file.close();
    const std::optional<QString> refusal = refusalOf(reloadOnce(*m_service));
    QVERIFY(refusal);
    QVERIFY2(refusal->contains(QLatin1String("0501")), qPrintable(*refusal));
    // The refused file changes nothing: the two entries read at start stay in force.
    QCOMPARE(m_service->snapshot().scheduleEntries, 2);
    // Still the old schedule: route 5 off at 20:00 today.
    const auto switchOf5 = m_service->route(5).next;
    QVERIFY(switchOf5);
    QCOMPARE(switchOf5->at, QDateTime(m_now.date(), QTime(20, 0)));
    QCOMPARE(switchOf5->energised, false);
}

void TestScheduleService::reloadTakesAValidFile()
{
    writeSchedule({dailyRecord(true, 5, QTime(8, 0))});
    startService();
    // The spy is attached after start, so only the reload's announcement is counted.
    QSignalSpy next(m_service, &ScheduleService::nextChanged);
    // The new 13:00 off falls after the clock's 12:00, so it becomes route 5's next switch today.
    writeSchedule({dailyRecord(true, 5, QTime(8, 0)), dailyRecord(false, 5, QTime(13, 0))});
    const zerlin::ReloadResult result = reloadOnce(*m_service);
    const auto *outcome = std::get_if<zerlin::ReloadOutcome>(&result);
    QVERIFY(outcome);
    QCOMPARE(outcome->file, m_dir.filePath(QStringLiteral("Note.ini")));
    QCOMPARE(outcome->entriesBefore, 1);
    QCOMPARE(outcome->entriesAfter, 2);
    // From the new schedule: route 5 goes off at 13:00 today, and those
    // who follow the next switches are told so.
    QCOMPARE(next.size(), 1);
    // The first argument of nextChanged holds the next switch for each route, indexed by route
    // number. It is checked alongside route(5).next so the signal and the query agree.
    const auto announced = next.first().first().value<zerlin::ScheduleModel::RouteSwitches>();
    for (const auto &switchOf5 : {m_service->route(5).next, announced[5]}) {
        QVERIFY(switchOf5);
        QCOMPARE(switchOf5->at.time(), QTime(13, 0));
        QCOMPARE(switchOf5->energised, false);
    }
    // Route 4 has no entries, so its slot is empty.
    QVERIFY(!announced[4]);
}

void TestScheduleService::pulseSwitchesOffAfterItsTimeUnlessSomethingElseSwitches()
{
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000));

    // Route 2 on for 5 seconds: offAt = 12:00:00 + 5 s = 12:00:05.
    const zerlin::PulseResult pulse = m_service->pulse(2, 5, QStringLiteral("ctl:1000"));
    const auto *outcome = std::get_if<zerlin::PulseOutcome>(&pulse);
    QVERIFY(outcome);
    QCOMPARE(outcome->offAt, m_now.addSecs(5));
    QCOMPARE(outcome->route.wanted, RouteState::Energised);
    QVERIFY(outcome->route.pulsing);
    QCOMPARE(outcome->route.pulseEndsAt, std::optional<QDateTime>(m_now.addSecs(5)));
    // An explicit command on the route takes over: the pulse is over and
    // the route stays as that command left it.
    QVERIFY(!refusalOf(m_service->switchRoutes({2}, SwitchAction::On, QStringLiteral("mqtt"))));
    QVERIFY(!m_service->route(2).pulsing);
    // Expiring the cancelled pulse has no effect, so route 2 stays on as the explicit command left
    // it.
    m_service->expirePulse(2);
    QCOMPARE(wanted(2), RouteState::Energised);

    // So does any other change of the route.
    QVERIFY(!refusalOf(m_service->pulse(2, 5, QStringLiteral("ctl:1000"))));
    QVERIFY(m_service->route(2).pulsing);
    // A switch of all routes also counts as a change of route 2 and ends its pulse.
    QVERIFY(!refusalOf(m_service->switchAll(false, QStringLiteral("web:alice"))));
    QVERIFY(!m_service->route(2).pulsing);

    // A pulse that runs out switches off, the same person's switch as its
    // start; the timer is the service's.
    QVERIFY(!refusalOf(m_service->pulse(7, 1, QStringLiteral("ctl:1000"))));
    // Ends the one-second pulse at once instead of waiting for it; the last history line must be
    // its off.
    m_service->expirePulse(7);
    QVERIFY(!m_service->route(7).pulsing);
    QCOMPARE(wanted(7), RouteState::Released);
    const QList<SwitchRecord> lines = history();
    QCOMPARE(lines.last().route, 7);
    QCOMPARE(lines.last().on, false);
    QCOMPARE(lines.last().reason, SwitchCause::Manual);
    QCOMPARE(lines.last().detail, QStringLiteral("ctl:1000"));
}

void TestScheduleService::routesAreFoundByNumberOrName_data()
{
    // A row with route 0 expects a refusal. Accepted input is a plain one- or two-digit number
    // from 1 to 16, or a route name matched without regard to case.
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("route");
    QTest::newRow("number") << "16" << 16;
    QTest::newRow("name") << "Pump" << 3;
    QTest::newRow("name in other case") << "pump" << 3;
    QTest::newRow("number out of range") << "17" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("unknown name") << "Heater" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("two digits") << "03" << 3;
    QTest::newRow("with a sign") << "+3" << 0;
    QTest::newRow("with blanks") << " 4 " << 0;
    QTest::newRow("three digits") << "003" << 0;
    QTest::newRow("other digits") << QStringLiteral("\u0664") << 0; // Arabic-Indic four
}

void TestScheduleService::routesAreFoundByNumberOrName()
{
    QFETCH(QString, asked);
    QFETCH(int, route);
    startService();
    const std::variant<int, zerlin::Refusal> found = m_service->findRoute(asked);
    if (route == 0) {
        QVERIFY(std::holds_alternative<zerlin::Refusal>(found));
        if (!asked.isEmpty() && !asked.front().isDigit())
            QCOMPARE(std::get<zerlin::Refusal>(found).reason,
                     QStringLiteral("no route is named '%1'").arg(asked));
    } else {
        QCOMPARE(std::get<int>(found), route);
    }
}

void TestScheduleService::switchesBeforeTheBoardHasReportedAreRefused_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("on") << "on";
    QTest::newRow("toggle") << "toggle";
    QTest::newRow("all on") << "all";
    QTest::newRow("pulse") << "pulse";
}

void TestScheduleService::switchesBeforeTheBoardHasReportedAreRefused()
{
    // The board's states, once they come, become the wanted ones: a switch
    // taken before would be undone by them.
    QFETCH(QString, operation);
    startService(zerlin::RestorePolicy::Adopt);
    // All four operations act on route 3 and report the same kind of refusal, so one lambda serves
    // every data row.
    const auto ask = [&]() -> std::optional<QString> {
        const QString who = QStringLiteral("mqtt");
        if (operation == QLatin1String("on"))
            return refusalOf(m_service->switchRoutes({3}, SwitchAction::On, who));
        if (operation == QLatin1String("toggle"))
            return refusalOf(m_service->switchRoutes({3}, SwitchAction::Toggle, who));
        if (operation == QLatin1String("all"))
            return refusalOf(m_service->switchAll(true, who));
        return refusalOf(m_service->pulse(3, 10, who));
    };
    // Under Adopt and before any reply, the service is still adopting.
    QVERIFY(m_service->snapshot().adopting);
    const std::optional<QString> refusal = ask();
    QCOMPARE(refusal, std::optional<QString>(QStringLiteral(
                          "the board has not reported its states yet; nothing was switched (try "
                          "again once it answers)")));
    // The refused request left no trace: route 3 is neither wanted on nor pulsing.
    QCOMPARE(wanted(3), RouteState::Unknown);
    QVERIFY(!m_service->route(3).pulsing);

    // The first reply ends adoption and fixes route 3 as off; the same request is then accepted
    // and turns it on.
    m_port->feed(testing::reply(0x0000));
    QVERIFY(!m_service->snapshot().adopting);
    QCOMPARE(wanted(3), RouteState::Released);
    QVERIFY(!ask());
    QCOMPARE(wanted(3), RouteState::Energised);
}

void TestScheduleService::switchesWhileThePortIsClosedAreRefused()
{
    zerlin::ServiceConfig config;
    config.device = QStringLiteral("/dev/fake0");
    config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    m_port = new FakeSerialPort;
    // The port never opens, so the service starts with the link closed.
    m_port->failOpen = true;
    m_service = new ScheduleService(config, m_port);
    m_service->setClock([this] { return m_now; });
    // The failed open must log a warning starting with "port not open". ignoreMessage silences it,
    // and the test fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^port not open")));
    m_service->start();
    QCOMPARE(refusalOf(m_service->switchRoutes({1}, SwitchAction::Off, QStringLiteral("mqtt"))),
             std::optional<QString>(
                 QStringLiteral("the board's port is not open; nothing was switched")));
    // An out-of-range route is refused by its own reason, shown here on the same closed port.
    QCOMPARE(refusalOf(m_service->switchRoutes({17}, SwitchAction::Off, QStringLiteral("mqtt"))),
             std::optional<QString>(QStringLiteral("there is no route 17")));
}

void TestScheduleService::switchIsConfirmedOnceTheBoardReportsIt()
{
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000));
    // Route 3 is named twice in the list, and the request is still accepted.
    QVERIFY(!refusalOf(
        m_service->switchRoutes({3, 4, 3}, SwitchAction::On, QStringLiteral("ctl:1000"))));
    std::optional<bool> confirmed;
    // The callback fires only once the board reports every listed route in its wanted state, or
    // when the 2 s wait ends.
    m_service->whenConfirmed({3, 4}, std::chrono::seconds(2), [&](bool ok) { confirmed = ok; });
    QVERIFY(!confirmed);
    // Route 3's bit alone leaves route 4 unconfirmed; 0x000C sets the bits for both routes 3 and
    // 4.
    m_port->feed(testing::reply(0x0004)); // route 3 only
    QVERIFY(!confirmed);
    m_port->feed(testing::reply(0x000C));
    QCOMPARE(confirmed, std::optional<bool>(true));

    // Without a wait the answer is what the board reports now.
    std::optional<bool> atOnce;
    QVERIFY(!refusalOf(m_service->switchRoutes({5}, SwitchAction::On, QStringLiteral("ctl:1000"))));
    // With a zero wait, the answer is given at once from the last report, which still shows route
    // 5 off.
    m_service->whenConfirmed({5}, std::chrono::milliseconds::zero(), [&](bool ok) { atOnce = ok; });
    QCOMPARE(atOnce, std::optional<bool>(false));
}

void TestScheduleService::switchUndoneWhileWaitingIsConfirmedOnlyOnceItIsBack()
{
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000));
    QVERIFY(!refusalOf(m_service->switchRoutes({3}, SwitchAction::On, QStringLiteral("ctl:1000"))));
    std::optional<bool> confirmed;
    m_service->whenConfirmed({3}, std::chrono::seconds(2), [&](bool ok) { confirmed = ok; });
    // Someone else switches route 3 off again before the board had it on;
    // then the board reports a change of another route.
    QVERIFY(!refusalOf(m_service->switchRoutes({3}, SwitchAction::Off, QStringLiteral("mqtt"))));
    // This reply changes another route while route 3 is wanted off, so the wait for route 3 on
    // stays open and does not fail.
    m_port->feed(testing::reply(0x0100));
    QVERIFY(!confirmed);
    // Route 3 on once more: the state asked for is there.
    QVERIFY(!refusalOf(m_service->switchRoutes({3}, SwitchAction::On, QStringLiteral("mqtt"))));
    // Adds route 3's bit to the same reply; route 3 is now wanted on and reported on, which
    // completes the wait.
    m_port->feed(testing::reply(0x0104));
    QCOMPARE(confirmed, std::optional<bool>(true));
}

void TestScheduleService::reportedStatesAreUnknownWhileTheBoardIsSilent()
{
    startService(zerlin::RestorePolicy::Adopt);
    QSignalSpy reported(m_service, &ScheduleService::reportedChanged);
    QSignalSpy answering(m_service, &ScheduleService::boardAnsweringChanged);
    QCOMPARE(m_service->route(1).reported, RouteState::Unknown);

    // Every route gets its first reported state from this reply, so one signal per route, and the
    // board is announced as answering once.
    m_port->feed(testing::reply(0x0001));
    QCOMPARE(m_service->route(1).reported, RouteState::Energised);
    QCOMPARE(m_service->route(2).reported, RouteState::Released);
    QCOMPARE(reported.size(), zerlin::kRouteCount);
    QCOMPARE(reported.first().at(0).toInt(), 1);
    QCOMPARE(reported.first().at(1).value<RouteState>(), RouteState::Energised);
    QCOMPARE(answering.size(), 1);

    // Only the route that changed is announced.
    reported.clear();
    m_port->feed(testing::reply(0x0003));
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.first().at(0).toInt(), 2);
    QCOMPARE(reported.first().at(1).value<RouteState>(), RouteState::Energised);

    // No reply for a while: the board is silent and nothing it said holds.
    reported.clear();
    QSignalSpy silent(m_service, &ScheduleService::boardAnsweringChanged);
    // Polls until the board is declared silent, at most ten ticks; the test does not fix how many
    // ticks that takes.
    for (int tick = 0; tick < 10 && silent.isEmpty(); ++tick)
        controller()->pollTick();
    QCOMPARE(silent.size(), 1);
    QCOMPARE(silent.first().first().toBool(), false);
    QVERIFY(!m_service->snapshot().boardAnswering);
    QCOMPARE(m_service->route(1).reported, RouteState::Unknown);
    // Each route's reported state falls back to Unknown, one signal per route.
    QCOMPARE(reported.size(), zerlin::kRouteCount);
    for (const QList<QVariant> &change : std::as_const(reported))
        QCOMPARE(change.at(1).value<RouteState>(), RouteState::Unknown);
}

void TestScheduleService::switchesAreAnnouncedWithTheirHistoryLine()
{
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000));
    // Attached after adoption, so only the toggle's announcement is counted.
    QSignalSpy switched(m_service, &ScheduleService::switched);
    QVERIFY(!refusalOf(
        m_service->switchRoutes({3}, SwitchAction::Toggle, QStringLiteral("web:alice"))));
    QCOMPARE(switched.size(), 1);
    const auto record = switched.first().first().value<SwitchRecord>();
    // The announced record equals the last history line. Route 3 was off, so the toggle turned it
    // on.
    QCOMPARE(record, history().last());
    QCOMPARE(record.name, QStringLiteral("Pump"));
    QCOMPARE(record.on, true);
    QCOMPARE(record.reason, SwitchCause::Manual);
    QCOMPARE(record.detail, QStringLiteral("web:alice"));
}

void TestScheduleService::historyIsQueriedByRouteCauseAndTime()
{
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000)); // 16 adopt lines at 12:00
    // Each switch is one minute apart: route 3 on at 12:01, then routes 3 and 4 off at 12:02.
    m_now = m_now.addSecs(60);
    QVERIFY(!refusalOf(m_service->switchRoutes({3}, SwitchAction::On, QStringLiteral("ctl:1"))));
    m_now = m_now.addSecs(60);
    QVERIFY(
        !refusalOf(m_service->switchRoutes({3, 4}, SwitchAction::Off, QStringLiteral("ctl:1"))));

    // The answer comes back from the worker through the event loop.
    const auto query = [&](const zerlin::HistoryQuery &asked) {
        // The callback runs later, from the event loop. qWaitFor spins the loop until it has run,
        // and qFatal stops the run if no answer comes in time.
        std::optional<QList<SwitchRecord>> records;
        m_service->queryHistory(asked, [&](const zerlin::HistoryResult &result) {
            records = std::get<QList<SwitchRecord>>(result);
        });
        if (!QTest::qWaitFor([&] { return records.has_value(); }))
            qFatal("no history answer");
        return *records;
    };
    // kRouteCount adopt lines plus two more. Route 4 was already off, so turning it off at 12:02
    // adds no line and only route 3's off is written.
    QCOMPARE(query({}).size(), zerlin::kRouteCount + 2);
    zerlin::HistoryQuery route3;
    route3.route = 3;
    route3.reason = SwitchCause::Manual;
    // Route 3's two Manual lines: the on at 12:01 and the off at 12:02.
    QCOMPARE(query(route3).size(), 2);
    // With a limit of 1, the newest line is kept: the 12:02 off.
    route3.limit = 1;
    QCOMPARE(query(route3).size(), 1);
    QCOMPARE(query(route3).first().on, false); // the newest
    zerlin::HistoryQuery window;
    // The window runs from 12:01 to 12:02. The result holds only the 12:01 on, so the lines at the
    // upper bound are left out.
    window.from = m_now.addSecs(-60);
    window.to = m_now;
    const QList<SwitchRecord> inWindow = query(window);
    QCOMPARE(inWindow.size(), 1);
    QCOMPARE(inWindow.first().on, true);
}

void TestScheduleService::companionEntriesAreRestoredForeseenAndFired()
{
    // Berlin's sunset on 2027-06-02 is about 21:23 (summer time).
    m_now = QDateTime(QDate(2027, 6, 2), QTime(12, 0, 0), QTimeZone("Europe/Berlin"));
    m_location = zerlin::GeoLocation{52.52, 13.405};
    writeSchedule({dailyRecord(false, 5, QTime(9, 0))});
    // Two companion entries for route 5: a fixed on at 09:00 and an off 15 minutes after sunset.
    writeCompanion("version = 1\n"
                   "[entries]\n"
                   "morning = route 5 on 09:00:00 daily\n"
                   "evening = route 5 off sunset +15 daily\n");
    startService();
    QCOMPARE(m_service->snapshot().companionEntries, 2);
    QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("random-seed"))));
    // At start, Note.ini's 0501 (off at 09:00) and the companion's morning (on at 09:00) fall on
    // the same second.
    m_port->feed(testing::reply(0x0000));
    // The companion entry of the same second wins over Note.ini's.
    QCOMPARE(wanted(5), RouteState::Energised);
    QCOMPARE(history().last().detail, QStringLiteral("morning"));

    // The two next switches of any route, soonest first.
    const QList<zerlin::ScheduleModel::Switch> next = m_service->nextSwitches(2);
    QCOMPARE(next.size(), 2);
    QCOMPARE(next.at(0).entryKey, QStringLiteral("evening"));
    QVERIFY(!next.at(0).energised);
    const QTime sunset = next.at(0).at.time();
    // About 21:23 plus the 15-minute offset gives about 21:38, checked within 21:35 to 21:41.
    QVERIFY2(sunset > QTime(21, 35) && sunset < QTime(21, 41), qPrintable(sunset.toString()));
    const std::optional<zerlin::CompanionEntry> rule =
        m_service->companionEntry(QStringLiteral("evening"));
    QVERIFY(rule && rule->kind == zerlin::CompanionEntry::Kind::Sun && rule->offsetMinutes == 15);
    // Note.ini keys are not companion entries.
    QVERIFY(!m_service->companionEntry(QStringLiteral("0501")));

    // One second before sunset plus 15 minutes, nothing fires; at that exact time route 5 goes
    // off, with the Schedule reason and the evening key.
    m_now = next.at(0).at.addSecs(-1);
    m_service->tickSchedule();
    QCOMPARE(wanted(5), RouteState::Energised);
    m_now = next.at(0).at;
    m_service->tickSchedule();
    QCOMPARE(wanted(5), RouteState::Released);
    QCOMPARE(history().last().detail, QStringLiteral("evening"));
    QCOMPARE(history().last().reason, SwitchCause::Schedule);
}

void TestScheduleService::holidaysRestNoteEntriesWhenTheConfigurationSaysSo()
{
    // Note.ini entries now rest on holidays, and the companion file lists today, 2 June, as a
    // holiday.
    m_noteEntriesSkipHolidays = true;
    writeSchedule({dailyRecord(true, 2, QTime(12, 0, 5)), dailyRecord(false, 2, QTime(23, 0)),
                   dailyRecord(true, 3, QTime(12, 0, 5)), dailyRecord(false, 3, QTime(23, 0))});
    // On this holiday, holiday fires (route 4), while workday is skipped (route 6).
    writeCompanion("version = 1\n"
                   "[holidays]\n"
                   "date = 2027-06-02\n"
                   "[entries]\n"
                   "holiday = route 4 on 12:00:05 daily holidays only\n"
                   "workday = route 6 on 12:00:05 daily holidays skip\n"
                   "evening = route 6 off 23:00:00 daily\n");
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000));
    // Moves to 12:00:05, the second at which all the on entries are due, and runs one schedule
    // pass.
    m_now = m_now.addSecs(5);
    m_service->tickSchedule();
    QCOMPARE(wanted(2), RouteState::Released);
    QCOMPARE(wanted(3), RouteState::Released);
    QCOMPARE(wanted(4), RouteState::Energised);
    QCOMPARE(wanted(6), RouteState::Released);
    // Nothing rests on the next day; the evening's entries find their
    // routes off already.
    const QList<zerlin::ScheduleModel::Switch> next = m_service->nextSwitches(3);
    // Tomorrow is no holiday, so the 12:00:05 entries for routes 2, 3 and 6 come next. They are
    // ordered by route at equal times.
    QCOMPARE(next.size(), 3);
    for (const zerlin::ScheduleModel::Switch &change : next) {
        // Exactly one day after the current time: 2027-06-03 12:00:05.
        QCOMPARE(change.at, m_now.addDays(1));
        QVERIFY(change.energised);
    }
    QCOMPARE(next.at(0).route, 2);
    QCOMPARE(next.at(1).route, 3);
    QCOMPARE(next.at(2).route, 6);
}

void TestScheduleService::reloadRefusesACompanionFileWithLinesNotTakenIn()
{
    writeSchedule({dailyRecord(false, 9, QTime(1, 0))});
    writeCompanion("version = 1\n[entries]\nlater = route 7 on 13:00:00 daily\n");
    startService();
    writeCompanion("version = 1\n[entries]\nlater = route 7 on 13:00:00 daily\n"
                   "broken = route 7 off 25:00:00 daily\n");
    zerlin::ReloadResult result = reloadOnce(*m_service);
    const std::optional<QString> refusal = refusalOf(result);
    QVERIFY(refusal);
    QVERIFY2(
        refusal->contains(QStringLiteral("Note.extra.ini: 1 lines cannot be taken in: line 4")),
        qPrintable(*refusal));
    // The entries already in force are kept after the refusal.
    QCOMPARE(m_service->scheduleEntries().companion.value(0).id, QStringLiteral("later"));

    // A valid file replaces the companion entries completely: the earlier "later" entry is gone
    // and only "sooner" remains.
    writeCompanion("version = 1\n[entries]\nsooner = route 7 on 12:30:00 daily\n");
    result = reloadOnce(*m_service);
    QVERIFY(!refusalOf(result));
    QCOMPARE(m_service->scheduleEntries().companion.size(), 1);
    QCOMPARE(m_service->scheduleEntries().companion.value(0).id, QStringLiteral("sooner"));
}

void TestScheduleService::dayPlanSaysWhyASunEntryDoesNotSwitch()
{
    m_now = QDateTime(QDate(2027, 6, 20), QTime(12, 0, 0), QTimeZone("Europe/Oslo"));
    // A location far enough north that the sun does not set on 21 June, as the plan's note shows.
    m_location = zerlin::GeoLocation{69.6492, 18.9553};
    writeCompanion("version = 1\n[entries]\n"
                   "lights = route 1 on sunset daily\n"
                   "noon = route 1 off 12:00:00 daily\n");
    startService();
    // The plan for the day after the test date, without switching anything.
    const zerlin::DayPlan plan = m_service->dayPlan(QDate(2027, 6, 21));
    QCOMPARE(plan.notes.size(), 1);
    QCOMPARE(plan.notes.at(0).entry, QStringLiteral("lights"));
    QVERIFY2(plan.notes.at(0).text.contains(QStringLiteral("no sunset")),
             qPrintable(plan.notes.at(0).text));
    // Indexed by route number. With no sunset, the lights entry never turns route 1 on, so the
    // plan holds no on period for it.
    QVERIFY(plan.routes[1].isEmpty());
    // In March the sun sets: on until noon from the evening before, and
    // again from sunset; nothing to note.
    const zerlin::DayPlan march = m_service->dayPlan(QDate(2027, 3, 20));
    QVERIFY(march.notes.isEmpty());
    QCOMPARE(march.routes[1].size(), 2);
    QCOMPARE(march.routes[1].at(0).to.time(), QTime(12, 0));
    QVERIFY(march.routes[1].at(1).from.time() > QTime(17, 55));
}

QTEST_GUILESS_MAIN(TestScheduleService)
#include "tst_schedule_service.moc"
