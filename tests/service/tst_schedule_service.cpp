#include "fake_serial_port.h"
#include "frame_builders.h"
#include "note_file.h"
#include "route_controller.h"
#include "schedule_service.h"
#include "switch_history.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using zerlin::RouteState;
using zerlin::ScheduleService;
using zerlin::SwitchReason;
using zerlin::SwitchRecord;

namespace {

// A record text: energise, daily, route, time of day.
QString dailyRecord(bool energise, int route, const QTime &time)
{
    return (energise ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("100000000") +
           QStringLiteral("%1").arg(route, 2, 10, QLatin1Char('0')) + QStringLiteral("00000000") +
           time.toString(QStringLiteral("HHmmss"));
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

private:
    void writeSchedule(const QList<QString> &records);
    void startService(zerlin::RestorePolicy restore = zerlin::RestorePolicy::Schedule);
    QList<SwitchRecord> history() const;

    QTemporaryDir m_dir;
    FakeSerialPort *m_port = nullptr;
    ScheduleService *m_service = nullptr;
    QDateTime m_now;
};

void TestScheduleService::init()
{
    QVERIFY(m_dir.isValid());
    QFile::remove(m_dir.filePath(QStringLiteral("history.csv")));
    QFile::remove(m_dir.filePath(QStringLiteral("Note.ini")));
    m_now = QDateTime(QDate(2027, 6, 2), QTime(12, 0, 0));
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
        const int route = record.mid(10, 2).toInt();
        lines.append({QStringLiteral("%1%2")
                          .arg(route, 2, 10, QLatin1Char('0'))
                          .arg(++numbers[route], 2, 10, QLatin1Char('0')),
                      record});
    }
    zerlin::NoteFile file(m_dir.filePath(QStringLiteral("Note.ini")));
    QVERIFY(file.WriteAll(lines));
}

void TestScheduleService::startService(zerlin::RestorePolicy restore)
{
    zerlin::ServiceConfig config;
    config.device = QStringLiteral("/dev/fake0");
    config.address = 1;
    config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    config.historyPath = m_dir.filePath(QStringLiteral("history.csv"));
    config.restore = restore;
    config.routeNames[2] = QStringLiteral("Pump");
    m_port = new FakeSerialPort;
    m_service = new ScheduleService(config, m_port);
    m_service->setClock([this] { return m_now; });
    m_service->start();
    QVERIFY(m_port->isOpen());
    QCOMPARE(m_port->openedDevice, QStringLiteral("/dev/fake0"));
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

    const zerlin::RouteController &routes = m_service->routes();
    QCOMPARE(routes.wanted(1), RouteState::Released);
    QCOMPARE(routes.wanted(2), RouteState::Energised);
    QCOMPARE(routes.wanted(3), RouteState::Energised);

    QList<SwitchRecord> restored;
    for (const SwitchRecord &record : history()) {
        if (record.reason == SwitchReason::Restore)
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
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0001));
    QCOMPARE(m_service->routes().wanted(1), RouteState::Energised);
    const QList<SwitchRecord> lines = history();
    QCOMPARE(lines.size(), zerlin::kRouteCount);
    for (const SwitchRecord &record : lines)
        QCOMPARE(record.reason, SwitchReason::Adopt);
}

void TestScheduleService::boardReportingAnotherStateIsRecordedOncePerChange()
{
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000));
    const qsizetype adopted = history().size();

    // Someone holds route 4 on at the board: one line however many replies
    // say so, and one more once it has been put back and is held again.
    for (int i = 0; i < 3; ++i)
        m_port->feed(testing::reply(0x0008));
    QList<SwitchRecord> lines = history();
    QCOMPARE(lines.size(), adopted + 1);
    QCOMPARE(lines.last().reason, SwitchReason::Corrected);
    QCOMPARE(lines.last().route, 4);
    QCOMPARE(lines.last().on, false); // put back to the wanted state
    QCOMPARE(m_service->routes().wanted(4), RouteState::Released);

    m_port->feed(testing::reply(0x0000));
    m_port->feed(testing::reply(0x0008));
    QCOMPARE(history().size(), adopted + 2);

    // A reply to a frame sent before a switch still shows the old state;
    // only the replies after it count.
    m_port->feed(testing::reply(0x0000));
    m_service->setRoute(5, true, QStringLiteral("ctl:0"));
    QCOMPARE(history().size(), adopted + 3);
    m_port->feed(testing::reply(0x0000));
    QCOMPARE(history().size(), adopted + 3);
    m_port->feed(testing::reply(0x0000));
    QCOMPARE(history().size(), adopted + 4);
    QCOMPARE(history().last().reason, SwitchReason::Corrected);
    QCOMPARE(history().last().route, 5);
}

void TestScheduleService::reloadKeepsTheScheduleInForceWhenTheFileIsBroken()
{
    writeSchedule({dailyRecord(true, 5, QTime(8, 0)), dailyRecord(false, 5, QTime(20, 0))});
    startService();
    QCOMPARE(m_service->entryCount(), 2);

    QFile file(m_dir.filePath(QStringLiteral("Note.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Note]\r\n0501=this is no record\r\n");
    file.close();
    const ScheduleService::ReloadResult result = m_service->reload();
    QVERIFY(!result.reloaded);
    QVERIFY2(result.error.contains(QLatin1String("0501")), qPrintable(result.error));
    QCOMPARE(m_service->entryCount(), 2);
    // Still the old schedule: route 5 off at 20:00 today.
    const auto switchOf5 = m_service->nextSwitchOf(5);
    QVERIFY(switchOf5);
    QCOMPARE(switchOf5->at, QDateTime(m_now.date(), QTime(20, 0)));
    QCOMPARE(switchOf5->energised, false);
}

void TestScheduleService::reloadTakesAValidFile()
{
    writeSchedule({dailyRecord(true, 5, QTime(8, 0))});
    startService();
    QSignalSpy next(m_service, &ScheduleService::nextChanged);
    writeSchedule({dailyRecord(true, 5, QTime(8, 0)), dailyRecord(false, 5, QTime(13, 0))});
    const ScheduleService::ReloadResult result = m_service->reload();
    QVERIFY(result.reloaded);
    QCOMPARE(result.entriesBefore, 1);
    QCOMPARE(result.entriesAfter, 2);
    QVERIFY(!next.isEmpty());
    // From the new schedule: route 5 goes off at 13:00 today.
    const auto switchOf5 = m_service->nextSwitchOf(5);
    QVERIFY(switchOf5);
    QCOMPARE(switchOf5->at.time(), QTime(13, 0));
    QCOMPARE(switchOf5->energised, false);
}

void TestScheduleService::pulseSwitchesOffAfterItsTimeUnlessSomethingElseSwitches()
{
    startService(zerlin::RestorePolicy::Adopt);
    m_port->feed(testing::reply(0x0000));

    m_service->pulseRoute(2, 5, QStringLiteral("ctl:1000"));
    QCOMPARE(m_service->routes().wanted(2), RouteState::Energised);
    QVERIFY(m_service->isPulsing(2));
    // An explicit command on the route takes over: the pulse is over and
    // the route stays as that command left it.
    m_service->setRoute(2, true, QStringLiteral("mqtt"));
    QVERIFY(!m_service->isPulsing(2));
    m_service->expirePulse(2);
    QCOMPARE(m_service->routes().wanted(2), RouteState::Energised);

    // So does any other change of the route, the schedule's included.
    m_service->pulseRoute(2, 5, QStringLiteral("ctl:1000"));
    QVERIFY(m_service->isPulsing(2));
    m_service->setAllRoutes(false, QStringLiteral("window"));
    QVERIFY(!m_service->isPulsing(2));

    // A pulse that runs out switches off; the timer is the service's.
    m_service->pulseRoute(7, 1, QStringLiteral("ctl:1000"));
    m_service->expirePulse(7);
    QVERIFY(!m_service->isPulsing(7));
    QCOMPARE(m_service->routes().wanted(7), RouteState::Released);
    const QList<SwitchRecord> lines = history();
    QCOMPARE(lines.last().route, 7);
    QCOMPARE(lines.last().reason, SwitchReason::Manual);
    QCOMPARE(lines.last().detail, QStringLiteral("ctl:1000"));
}

void TestScheduleService::routesAreFoundByNumberOrName_data()
{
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
    QCOMPARE(m_service->findRoute(asked), route);
}

QTEST_GUILESS_MAIN(TestScheduleService)
#include "tst_schedule_service.moc"
