/*
 * Exercises ServiceBridgeHost over a ScheduleService whose serial port is a FakeSerialPort, so
 * each test hands the board's replies in by itself. Each test builds the service and the host over
 * it, starts the service, and checks what the host accepts and reports before and after the first
 * reply is fed.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "route_controller.h"
#include "schedule_service.h"
#include "service_bridge_host.h"

#include <QTemporaryDir>
#include <QTest>

using zerlin::RouteState;

// The service as the MQTT bridge drives it, on a fake port.
class TestServiceBridgeHost : public QObject
{
    Q_OBJECT

private slots:
    void commandsBeforeTheBoardReportsAreIgnored();
    void reportedStatesAreUnknownWhileTheBoardIsSilent();
};

namespace {

// The schedule file lives in the test's own temporary folder. Adopt is the policy under which the
// board's first report sets the wanted states, which is why commands given before it are refused.
zerlin::ServiceConfig config(const QTemporaryDir &dir)
{
    zerlin::ServiceConfig config;
    config.device = QStringLiteral("/dev/fake0");
    config.schedulePath = dir.filePath(QStringLiteral("Note.ini"));
    config.restore = zerlin::RestorePolicy::Adopt;
    return config;
}

} // namespace

void TestServiceBridgeHost::commandsBeforeTheBoardReportsAreIgnored()
{
    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    zerlin::ScheduleService service(config(dir), port);
    zerlin::ServiceBridgeHost host(&service);
    service.start();

    // The adoption would undo them: they are not taken at all.
    host.setRoute(3, true, QStringLiteral("mqtt"));
    // The pulse is checked through isPulsing, and the set is checked through the wanted state.
    host.pulseRoute(4, 10, QStringLiteral("mqtt"));
    host.toggleRoute(5, QStringLiteral("mqtt"));
    QCOMPARE(service.routes().wanted(3), RouteState::Unknown);
    QVERIFY(!service.isPulsing(4));

    // A reply with every bit clear is the first report; from then on the same commands are taken.
    // Toggling route 5 from its reported off state energises it.
    port->feed(testing::reply(0x0000));
    host.setRoute(3, true, QStringLiteral("mqtt"));
    host.toggleRoute(5, QStringLiteral("mqtt"));
    QCOMPARE(service.routes().wanted(3), RouteState::Energised);
    QCOMPARE(service.routes().wanted(5), RouteState::Energised);
}

void TestServiceBridgeHost::reportedStatesAreUnknownWhileTheBoardIsSilent()
{
    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    zerlin::ScheduleService service(config(dir), port);
    zerlin::ServiceBridgeHost host(&service);
    service.start();
    // No reply has been fed yet, so the host reports Unknown rather than a guessed Off.
    QCOMPARE(host.reportedState(1), zerlin::BridgeHost::RouteState::Unknown);
    // The lowest bit stands for route 1: with 0x0001, route 1 reads On and route 2 Off.
    port->feed(testing::reply(0x0001));
    QCOMPARE(host.reportedState(1), zerlin::BridgeHost::RouteState::On);
    QCOMPARE(host.reportedState(2), zerlin::BridgeHost::RouteState::Off);
}

QTEST_GUILESS_MAIN(TestServiceBridgeHost)
#include "tst_service_bridge_host.moc"
