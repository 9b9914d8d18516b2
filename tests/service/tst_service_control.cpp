#include "fake_serial_port.h"
#include "frame_builders.h"
#include "route_controller.h"
#include "schedule_service.h"
#include "service_control.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace zerlin;
using namespace zerlin::control;

Q_DECLARE_METATYPE(zerlin::control::Request)

// The control socket's switches on the service, on a fake port whose
// replies the test feeds: when a switch is taken, and when it counts as
// confirmed by the board.
class TestServiceControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void switchBeforeTheBoardIsAdoptedIsRefused_data();
    void switchBeforeTheBoardIsAdoptedIsRefused();
    void switchIsConfirmedByTheBoardsReply();
    void switchUndoneWhileWaitingIsNotConfirmed();
    void onForTwoRoutesOfAnInterlockGroupIsRefused_data();
    void onForTwoRoutesOfAnInterlockGroupIsRefused();
    void aRouteWaitingForItsDeadTimeIsAnsweredPending();
    void allOnSaysWhichRoutesStayOff();

private:
    // The service again, with routes 3 and 4 a motor's two directions.
    void restartWithMotor();
    // Hands `request` to the control; the answer lands in m_answer.
    void ask(const Request &request);

    QTemporaryDir m_dir;
    FakeSerialPort *m_port = nullptr;
    std::unique_ptr<ScheduleService> m_service;
    std::unique_ptr<ServiceControl> m_control;
    std::optional<QJsonObject> m_answer;
};

void TestServiceControl::init()
{
    QVERIFY(m_dir.isValid());
    ServiceConfig config;
    config.device = QStringLiteral("/dev/fake0");
    config.address = 1;
    config.schedulePath = m_dir.filePath(QStringLiteral("Note.ini"));
    config.restore = RestorePolicy::Adopt;
    config.routeNames[2] = QStringLiteral("Pump");
    m_port = new FakeSerialPort;
    m_service = std::make_unique<ScheduleService>(config, m_port);
    m_service->setClock([] { return QDateTime(QDate(2027, 6, 2), QTime(12, 0)); });
    m_control = std::make_unique<ServiceControl>(m_service.get());
    m_service->start();
    m_answer.reset();
}

void TestServiceControl::restartWithMotor()
{
    m_control.reset();
    ServiceConfig config = m_service->config();
    config.safety.groups = {{QStringLiteral("motor"), {3, 4}, std::chrono::milliseconds(500)}};
    m_port = new FakeSerialPort;
    m_service = std::make_unique<ScheduleService>(config, m_port);
    m_service->setClock([] { return QDateTime(QDate(2027, 6, 2), QTime(12, 0)); });
    m_control = std::make_unique<ServiceControl>(m_service.get());
    m_service->start();
}

void TestServiceControl::cleanup()
{
    m_control.reset();
    m_service.reset();
}

void TestServiceControl::ask(const Request &request)
{
    m_answer.reset();
    dispatch(*m_control, request, ControlPeer{1000},
             ControlReply([this](const QJsonObject &answer) { m_answer = answer; }));
}

void TestServiceControl::switchBeforeTheBoardIsAdoptedIsRefused_data()
{
    QTest::addColumn<Request>("request");
    QTest::newRow("on") << Request(SetRequest{{3}, SwitchState::On, true});
    QTest::newRow("toggle by name")
        << Request(SetRequest{{QStringLiteral("pump")}, SwitchState::Toggle, false});
    QTest::newRow("all on") << Request(AllRequest{true});
    QTest::newRow("pulse") << Request(PulseRequest{3, 10});
}

void TestServiceControl::switchBeforeTheBoardIsAdoptedIsRefused()
{
    // The board's states, once they come, become the wanted ones: a switch
    // taken before would be undone by them, and confirmed all the same.
    QFETCH(Request, request);
    QVERIFY(m_service->routes().isAdopting());
    ask(request);
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("ok")), QJsonValue(false));
    QVERIFY2(m_answer->value(QLatin1String("error"))
                 .toString()
                 .contains(QStringLiteral("nothing was switched")),
             qPrintable(m_answer->value(QLatin1String("error")).toString()));
    QCOMPARE(m_service->routes().wanted(3), RouteState::Unknown);
    QVERIFY(!m_service->isPulsing(3));

    m_port->feed(testing::reply(0x0000));
    QCOMPARE(m_service->routes().wanted(3), RouteState::Released);
    // Taken now (a switch that waits for the board answers later).
    ask(request);
    QVERIFY(!m_answer || m_answer->value(QLatin1String("ok")) == QJsonValue(true));
    QCOMPARE(m_service->routes().wanted(3), RouteState::Energised);
}

void TestServiceControl::switchIsConfirmedByTheBoardsReply()
{
    m_port->feed(testing::reply(0x0000));
    ask(SetRequest{{3, 4}, SwitchState::On, true});
    QVERIFY(!m_answer);
    m_port->feed(testing::reply(0x0004)); // route 3 only
    QVERIFY(!m_answer);
    m_port->feed(testing::reply(0x000C));
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("confirmed")), QJsonValue(true));
    QCOMPARE(m_answer->value(QLatin1String("routes")).toArray().size(), 2);
}

void TestServiceControl::switchUndoneWhileWaitingIsNotConfirmed()
{
    m_port->feed(testing::reply(0x0000));
    ask(SetRequest{{3}, SwitchState::On, true});
    QVERIFY(!m_answer);
    // Someone else switches route 3 off again before the board had it on;
    // then the board reports a change of another route.
    m_service->setRoute(3, false, QStringLiteral("mqtt"));
    m_port->feed(testing::reply(0x0100));
    QVERIFY(!m_answer);
    // Route 3 on once more: the state asked for is there.
    m_service->setRoute(3, true, QStringLiteral("mqtt"));
    m_port->feed(testing::reply(0x0104));
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("confirmed")), QJsonValue(true));
}

void TestServiceControl::onForTwoRoutesOfAnInterlockGroupIsRefused_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<quint16>("board");
    QTest::newRow("on") << Request(SetRequest{{3, 1, 4}, SwitchState::On, true}) << quint16(0);
    QTest::newRow("toggle of two off")
        << Request(SetRequest{{4, 3}, SwitchState::Toggle, false}) << quint16(0);
}

void TestServiceControl::onForTwoRoutesOfAnInterlockGroupIsRefused()
{
    QFETCH(Request, request);
    QFETCH(quint16, board);
    restartWithMotor();
    m_port->feed(testing::reply(board));
    ask(request);
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("ok")), QJsonValue(false));
    QCOMPARE(m_answer->value(QLatin1String("error")).toString(),
             QStringLiteral("routes 3 and 4 are in interlock group motor: only one of them may be "
                            "on; nothing was switched"));
    for (const int route : {1, 3, 4})
        QCOMPARE(m_service->routes().wanted(route), RouteState::Released);
}

void TestServiceControl::aRouteWaitingForItsDeadTimeIsAnsweredPending()
{
    restartWithMotor();
    m_port->feed(testing::reply(0x0004)); // 3 on
    ask(SetRequest{{4}, SwitchState::On, false});
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("ok")), QJsonValue(true));
    const QJsonObject route = m_answer->value(QLatin1String("routes")).toArray().at(0).toObject();
    QCOMPARE(route.value(QLatin1String("wanted")), QJsonValue(QStringLiteral("on")));
    QCOMPARE(route.value(QLatin1String("pending")), QJsonValue(true));
    ask(StatusRequest{});
    const QJsonArray routes = m_answer->value(QLatin1String("routes")).toArray();
    QCOMPARE(routes.at(3).toObject().value(QLatin1String("pending")), QJsonValue(true));
    QCOMPARE(routes.at(2).toObject().value(QLatin1String("pending")), QJsonValue(false));
}

void TestServiceControl::allOnSaysWhichRoutesStayOff()
{
    restartWithMotor();
    m_port->feed(testing::reply(0x0000));
    ask(AllRequest{true});
    m_port->feed(testing::reply(quint16(0xFFFF & ~0x000C)));
    QVERIFY(m_answer);
    QCOMPARE(m_answer->value(QLatin1String("confirmed")), QJsonValue(true));
    QCOMPARE(m_answer->value(QLatin1String("note")),
             QJsonValue(QStringLiteral("interlocked routes stay off: motor (3, 4)")));
}

QTEST_GUILESS_MAIN(TestServiceControl)
#include "tst_service_control.moc"
