/*
 * Drives the schedule service's pause, skip and resume calls against a fake serial port and a
 * clock the test sets by hand. init writes a four-entry daily schedule for route 3, and each test
 * calls startService to build the service on it. The test then moves time with tickAt and checks
 * the route's wanted state, the hold fields of its snapshot, the holdChanged and switched signals,
 * and the history file. Some tests delete the service and start it again on the same directory to
 * check how holds persist across a restart.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "note_file.h"
#include "schedule_service.h"
#include "switch_history.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using zerlin::HoldResult;
using zerlin::RouteState;
using zerlin::ScheduleService;
using zerlin::SwitchCause;
using zerlin::SwitchRecord;

namespace {

// A record text: energise, daily, route, time of day.
QString dailyRecord(bool energise, int route, const QTime &time)
{
    // Route is zero-padded to two digits, so dailyRecord(true, 3, 12:00:30) gives "1" +
    // "100000000" + "03" + "00000000" + "120030".
    return (energise ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("100000000") +
           QStringLiteral("%1").arg(route, 2, 10, QLatin1Char('0')) + QStringLiteral("00000000") +
           time.toString(QStringLiteral("HHmmss"));
}

std::optional<QString> refusalOf(const HoldResult &result)
{
    // Callers test success with !refusalOf(...) and compare refusal text against
    // std::optional<QString>(reason), so any non-refusal alternative maps to nullopt.
    if (const auto *refusal = std::get_if<zerlin::Refusal>(&result))
        return refusal->reason;
    return std::nullopt;
}

} // namespace

// Pauses and skips through the service's door, on a fake port and a clock of
// the test's own. The schedule: route 3 on from 12:00:30 to 12:01:00 and
// again from 12:02:00 to 12:03:00, daily; it is 12:00:00 on the schedule's
// clock (UTC+1).
class TestScheduleServiceHolds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pauseHoldsTheScheduleAndItsEndPutsTheRouteIntoTheScheduleState();
    void resumeEndsAPauseAtOnceWithOneHistoryLine();
    void skipLeavesOutTheNextSwitchOnly();
    void refusalsSayWhy_data();
    void refusalsSayWhy();
    void pauseOutlastsARestartAndKeepsTheRouteAsItIs();
    void pauseThatEndedWhileDownLeavesTheRouteToItsStartRule();
    void dayPlanAndNextSwitchesShowThePause();

private:
    QDateTime at(const char *time) const
    {
        // The fixed offset of 3600 seconds matches the +01:00 in the expected detail strings and
        // refusal texts.
        return QDateTime(QDate(2027, 6, 2), QTime::fromString(QLatin1String(time)),
                         QTimeZone(3600));
    }
    void startService();
    void tickAt(const char *time);
    RouteState wanted(int route) const { return m_service->route(route).wanted; }
    QList<SwitchRecord> history() const;
    QList<SwitchRecord> holdLines() const;

    // QtTest runs every test function on one object, so this directory and its files outlive each
    // function; init clears them.
    QTemporaryDir m_dir;
    FakeSerialPort *m_port = nullptr;
    ScheduleService *m_service = nullptr;
    // Returned by the clock lambda that startService installs, so assigning it is the only way
    // time moves for the service.
    QDateTime m_now;
};

void TestScheduleServiceHolds::init()
{
    QVERIFY(m_dir.isValid());
    // Removing pauses.json keeps a pause from one test function out of the next, and removing
    // history.csv keeps line counts starting from empty.
    for (const char *name : {"history.csv", "Note.ini", "pauses.json"})
        QFile::remove(m_dir.filePath(QLatin1String(name)));
    zerlin::NoteFile note(m_dir.filePath(QStringLiteral("Note.ini")));
    QVERIFY(note.save({{QStringLiteral("0301"), dailyRecord(true, 3, QTime(12, 0, 30))},
                       {QStringLiteral("0302"), dailyRecord(false, 3, QTime(12, 1))},
                       {QStringLiteral("0303"), dailyRecord(true, 3, QTime(12, 2))},
                       {QStringLiteral("0304"), dailyRecord(false, 3, QTime(12, 3))}}));
    // The clock is reset before each test, 30 seconds ahead of the first switch, 0301.
    m_now = at("12:00:00");
}

void TestScheduleServiceHolds::cleanup()
{
    delete m_service;
    m_service = nullptr;
}

void TestScheduleServiceHolds::startService()
{
    zerlin::ServiceConfig config;
    config.device = QStringLiteral("/dev/fake0");
    config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    config.historyPath = m_dir.filePath(QStringLiteral("history.csv"));
    config.routeNames[2] = QStringLiteral("Pump");
    m_port = new FakeSerialPort;
    m_service = new ScheduleService(config, m_port);
    // Set before start so that even start-up reads the test's clock, which the restart tests rely
    // on.
    m_service->setClock([this] { return m_now; });
    m_service->start();
    m_port->feed(testing::reply(0x0000));
    // The check requires that, once this reply is fed, the snapshot no longer reports adopting.
    QVERIFY(!m_service->snapshot().adopting);
}

void TestScheduleServiceHolds::tickAt(const char *time)
{
    // Times such as "12:00:30.005" fall just past a switch so that it is due.
    m_now = at(time);
    m_service->tickSchedule();
    // Both run at the same moment, so a switch that falls due and a pause that ends at that
    // instant are handled in one tick.
    m_service->expireHolds();
}

QList<SwitchRecord> TestScheduleServiceHolds::history() const
{
    return zerlin::SwitchHistoryReader(m_dir.filePath(QStringLiteral("history.csv"))).all();
}

QList<SwitchRecord> TestScheduleServiceHolds::holdLines() const
{
    QList<SwitchRecord> lines;
    for (const SwitchRecord &record : history()) {
        // Records with other causes, such as the Restore written at a restart, are left out.
        if (record.reason == SwitchCause::Pause || record.reason == SwitchCause::Skip ||
            record.reason == SwitchCause::Resume || record.reason == SwitchCause::Schedule)
            lines.append(record);
    }
    return lines;
}

void TestScheduleServiceHolds::pauseHoldsTheScheduleAndItsEndPutsTheRouteIntoTheScheduleState()
{
    startService();
    QSignalSpy held(m_service, &ScheduleService::holdChanged);
    QSignalSpy switched(m_service, &ScheduleService::switched);
    const HoldResult result = m_service->pause(3, at("12:00:45"), QStringLiteral("ctl:1000"));
    const auto *route = std::get_if<zerlin::RouteSnapshot>(&result);
    QVERIFY(route);
    QCOMPARE(route->pausedUntil, std::optional<QDateTime>(at("12:00:45")));
    // The schedule's next switch of the route is the one after the pause.
    QCOMPARE(route->next->at, at("12:01:00"));
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.first().first().toInt(), 3);

    // QTest fails the function if no matching message comes, so this also proves that 0301 was
    // held back rather than skipped silently.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("0301 held back")));
    tickAt("12:00:30.005");
    QCOMPARE(wanted(3), RouteState::Released);
    // Manual switches go on while paused.
    QVERIFY(!std::holds_alternative<zerlin::Refusal>(
        m_service->switchRoutes({3}, zerlin::SwitchAction::On, QStringLiteral("ctl:1000"))));
    QVERIFY(!std::holds_alternative<zerlin::Refusal>(
        m_service->switchRoutes({3}, zerlin::SwitchAction::Off, QStringLiteral("ctl:1000"))));

    // The end: the route in the schedule's state for that moment.
    tickAt("12:00:44.999");
    QCOMPARE(wanted(3), RouteState::Released);
    tickAt("12:00:45.000");
    // 12:00:45 lies between 0301 on at 12:00:30 and 0302 off at 12:01, so the end of the pause
    // energises the route.
    QCOMPARE(wanted(3), RouteState::Energised);
    QVERIFY(!m_service->route(3).pausedUntil);
    QCOMPARE(held.size(), 2);
    QCOMPARE(switched.last().first().value<SwitchRecord>().reason, SwitchCause::Resume);

    const QList<SwitchRecord> lines = holdLines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].reason, SwitchCause::Pause);
    // The route was off when paused at 12:00:00, before the schedule's first on.
    QCOMPARE(lines[0].on, false);
    QCOMPARE(lines[0].detail, QStringLiteral("until 2027-06-02T12:00:45+01:00 by ctl:1000"));
    QCOMPARE(lines[1].reason, SwitchCause::Resume);
    QCOMPARE(lines[1].on, true);
    // An expiring pause writes "pause ended", whereas an explicit resume writes the caller, as the
    // next test shows.
    QCOMPARE(lines[1].detail, QStringLiteral("pause ended"));

    // The schedule goes on.
    tickAt("12:01:00.005");
    QCOMPARE(wanted(3), RouteState::Released);
}

void TestScheduleServiceHolds::resumeEndsAPauseAtOnceWithOneHistoryLine()
{
    startService();
    QVERIFY(!refusalOf(m_service->pause(3, at("13:00:00"), QStringLiteral("mqtt"))));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("0301 held back")));
    tickAt("12:00:30.005");
    QCOMPARE(wanted(3), RouteState::Released);

    m_now = at("12:00:40");
    const HoldResult result = m_service->resume(3, QStringLiteral("web:alice"));
    QVERIFY(!refusalOf(result));
    // At 12:00:40 the schedule has route 3 on, so the resume energises it at once.
    QCOMPARE(std::get<zerlin::RouteSnapshot>(result).wanted, RouteState::Energised);
    QVERIFY(!std::get<zerlin::RouteSnapshot>(result).pausedUntil);

    // A resume that changes nothing is one line all the same: route 3 is
    // already in the schedule's state.
    QVERIFY(!refusalOf(m_service->pause(3, at("12:00:50"), QStringLiteral("mqtt"))));
    QVERIFY(!refusalOf(m_service->resume(3, QStringLiteral("web:alice"))));
    QCOMPARE(wanted(3), RouteState::Energised);

    QList<SwitchRecord> resumes;
    for (const SwitchRecord &record : holdLines()) {
        if (record.reason == SwitchCause::Resume)
            resumes.append(record);
    }
    // One from each resume; the second pause and resume left the state unchanged but still logged
    // its line.
    QCOMPARE(resumes.size(), 2);
    for (const SwitchRecord &record : std::as_const(resumes)) {
        QCOMPARE(record.on, true);
        QCOMPARE(record.detail, QStringLiteral("web:alice"));
    }
}

void TestScheduleServiceHolds::skipLeavesOutTheNextSwitchOnly()
{
    startService();
    const HoldResult result = m_service->skipNext(3, QStringLiteral("ctl:1000"));
    QVERIFY(!refusalOf(result));
    const zerlin::RouteSnapshot route = std::get<zerlin::RouteSnapshot>(result);
    // The next switch from 12:00:00 is 0301 on at 12:00:30, so that is the one skipped.
    QCOMPARE(route.skipped->at, at("12:00:30"));
    QCOMPARE(route.skipped->entryKey, QStringLiteral("0301"));
    // Left off, route 3 is not switched by the off at 12:01.
    QCOMPARE(route.next->at, at("12:02:00"));
    // Asked again, the same switch stays skipped, with no second line.
    QVERIFY(!refusalOf(m_service->skipNext(3, QStringLiteral("ctl:1000"))));

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("0301 held back")));
    tickAt("12:00:30.005");
    QCOMPARE(wanted(3), RouteState::Released);
    tickAt("12:00:36.000");
    QVERIFY(!m_service->route(3).skipped);
    QCOMPARE(m_service->route(3).next->at, at("12:02:00"));
    // Across all routes the next switch is 0303, so 0302 is out of the list as well.
    QCOMPARE(m_service->nextSwitches(1).value(0).entryKey, QStringLiteral("0303"));
    tickAt("12:01:00.005");
    QCOMPARE(wanted(3), RouteState::Released);
    QCOMPARE(m_service->route(3).next->at, at("12:02:00"));

    tickAt("12:02:00.005");
    QCOMPARE(wanted(3), RouteState::Energised);

    const QList<SwitchRecord> lines = holdLines();
    // No Schedule line for 12:01, since the route was already off; the switch at 12:02 gives the
    // second.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].reason, SwitchCause::Skip);
    QCOMPARE(lines[0].detail, QStringLiteral("0301 on at 2027-06-02T12:00:30+01:00 by ctl:1000"));
    QCOMPARE(lines[1].reason, SwitchCause::Schedule);
    QCOMPARE(lines[1].detail, QStringLiteral("0303"));

    // A resume cancels a skip: the switch is made.
    QVERIFY(!refusalOf(m_service->skipNext(3, QStringLiteral("mqtt"))));
    // With 0301 and 0302 behind, the next switch is 0304 off at 12:03.
    QCOMPARE(m_service->route(3).skipped->entryKey, QStringLiteral("0304"));
    QVERIFY(!refusalOf(m_service->resume(3, QStringLiteral("mqtt"))));
    tickAt("12:03:00.005");
    QCOMPARE(wanted(3), RouteState::Released);
}

void TestScheduleServiceHolds::refusalsSayWhy_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("reason");

    // Route 4 is paused by the test body before each call; route 5 has no entries; route 17 is out
    // of range.
    QTest::newRow("pause until a moment past")
        << "pause" << 3 << "2027-06-02T11:00:00+01:00"
        << "2027-06-02 11:00 has passed: a pause ends in the future";
    // The limit is the current time a year on, 2028-06-02 12:00, and the asked end lies a day past
    // it.
    QTest::newRow("pause more than a year ahead")
        << "pause" << 3 << "2028-06-03T12:00:00+01:00"
        << "a pause ends within a year (before 2028-06-02 12:00); a longer one is a change of "
           "the schedule";
    QTest::newRow("pause no route") << "pause" << 17 << "2027-06-02T13:00:00+01:00"
                                    << "there is no route 17";
    QTest::newRow("skip a paused route")
        << "skip" << 4 << ""
        << "route 4 is paused until 2027-06-02 13:00; resume it first";
    QTest::newRow("skip a route without entries")
        << "skip" << 5 << ""
        << "route 5 has no scheduled switch in the next 8 days to skip";
    QTest::newRow("resume a route that is not held")
        << "resume" << 5 << ""
        << "route 5 is neither paused nor skipping a switch; nothing to resume";
}

void TestScheduleServiceHolds::refusalsSayWhy()
{
    QFETCH(QString, what);
    QFETCH(int, route);
    QFETCH(QString, until);
    QFETCH(QString, reason);

    startService();
    // Done before the line count and the spy, so this pause's line and signal are not counted
    // against the refusal.
    QVERIFY(!refusalOf(m_service->pause(4, at("13:00:00"), QStringLiteral("ctl:0"))));
    const qsizetype lines = history().size();
    QSignalSpy held(m_service, &ScheduleService::holdChanged);
    const QString who = QStringLiteral("ctl:1000");
    // until is read only for pause rows and is empty in the others.
    const HoldResult result =
        what == QLatin1String("pause")
            ? m_service->pause(route, QDateTime::fromString(until, Qt::ISODate), who)
        : what == QLatin1String("skip") ? m_service->skipNext(route, who)
                                        : m_service->resume(route, who);
    QCOMPARE(refusalOf(result), std::optional<QString>(reason));
    // A refused request must leave the history file and holdChanged untouched.
    QCOMPARE(history().size(), lines);
    QCOMPARE(held.size(), 0);
}

void TestScheduleServiceHolds::pauseOutlastsARestartAndKeepsTheRouteAsItIs()
{
    startService();
    QVERIFY(!refusalOf(m_service->pause(3, at("12:01:30"), QStringLiteral("ctl:1000"))));
    const QString file = m_dir.filePath(QStringLiteral("pauses.json"));
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    QCOMPARE(status.st_mode & 07777, zerlin::historyFileMode());
    delete m_service;
    m_service = nullptr;

    // Restarted inside the route's on-time by the schedule: it stays off,
    // as the board has it, until its pause ends.
    m_now = at("12:00:40");
    startService();
    QCOMPARE(m_service->route(3).pausedUntil, std::optional<QDateTime>(at("12:01:30")));
    QCOMPARE(wanted(3), RouteState::Released);
    tickAt("12:01:30");
    // 12:01:30 lies between 0302 off at 12:01 and 0303 on at 12:02, so the route stays released
    // even as the pause ends.
    QCOMPARE(wanted(3), RouteState::Released);
    QVERIFY(!m_service->route(3).pausedUntil);
    QCOMPARE(history().last().reason, SwitchCause::Resume);
    // The hold file is indexed by route and must show route 3 held no longer once the pause has
    // ended.
    QCOMPARE(zerlin::ScheduleHoldFile(file).load()[3].isHeld(), false);
}

void TestScheduleServiceHolds::pauseThatEndedWhileDownLeavesTheRouteToItsStartRule()
{
    startService();
    QVERIFY(!refusalOf(m_service->pause(3, at("12:00:20"), QStringLiteral("ctl:1000"))));
    delete m_service;
    m_service = nullptr;

    m_now = at("12:00:40");
    // The pause ended at 12:00:20, twenty seconds before this restart at 12:00:40.
    QTest::ignoreMessage(QtInfoMsg, "route 3: its pause ended while the service was down");
    startService();
    QVERIFY(!m_service->route(3).pausedUntil);
    // The schedule has route 3 on since 12:00:30.
    QCOMPARE(wanted(3), RouteState::Energised);
    // A pause that expired while the service was stopped leaves a Restore record, not a Resume.
    QCOMPARE(history().last().reason, SwitchCause::Restore);
}

void TestScheduleServiceHolds::dayPlanAndNextSwitchesShowThePause()
{
    startService();
    QVERIFY(!refusalOf(m_service->pause(3, at("12:01:30"), QStringLiteral("ctl:1000"))));
    // The pause to 12:01:30 covers 0301 and 0302, so the first two switches left are 0303 and
    // 0304.
    const QList<zerlin::ScheduleModel::Switch> next = m_service->nextSwitches(2);
    QCOMPARE(next.size(), 2);
    QCOMPARE(next[0].entryKey, QStringLiteral("0303"));
    QCOMPARE(next[1].entryKey, QStringLiteral("0304"));

    const zerlin::DayPlan today = m_service->dayPlan(m_now.date());
    QVERIFY(today.paused[3]);
    // The paused span starts at the moment the pause was set, which is the test clock's 12:00:00.
    QCOMPARE(today.paused[3]->from, at("12:00:00"));
    QCOMPARE(today.paused[3]->to, at("12:01:30"));
    // Route 4 is not paused here: init removed pauses.json, so the pause from refusalsSayWhy does
    // not carry over.
    QVERIFY(!today.paused[4]);
    // The on-periods are the schedule's own.
    QCOMPARE(today.routes[3].size(), 2);
    // The pause ends at 12:01:30 today, so the next day shows none for route 3.
    QVERIFY(!m_service->dayPlan(m_now.date().addDays(1)).paused[3]);
}

QTEST_GUILESS_MAIN(TestScheduleServiceHolds)
#include "tst_schedule_service_holds.moc"
