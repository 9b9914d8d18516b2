// Arbitrary byte streams, cut into arbitrary chunks, through the receive step
// and the programs' reply handlers, with sends, ticks, notifications, lost
// devices and reopenings mixed in. The same stream goes to a bare channel,
// to the scheduler's route controller and to the test panel's link loop.
// Nothing may crash, read out of range, or take a reply that is not valid,
// and what each program shows follows the last valid reply.
#include "fake_serial_port.h"
#include "link_loop.h"
#include "route_controller.h"
#include "serial_channel.h"
#include "status_reply.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The reply as it came off the line, for checks independent of the reader's
// own parsing: the eight bytes the channel last read.
class TappedPort : public FakeSerialPort
{
public:
    QByteArray read(qint64 maxSize) override
    {
        lastRead = FakeSerialPort::read(maxSize);
        return lastRead;
    }
    QByteArray lastRead;
};

// Checks by hand what a valid reply is and what it reports: lead byte 0x22,
// the sum of bytes 0 to 6 in byte 7, outputs 9 to 16 in byte 5, outputs 1 to
// 8 in byte 6, inputs in byte 4.
void checkReplyMatchesBytes(const relay::StatusReply &reply, const QByteArray &bytes)
{
    check(bytes.size() == 8);
    unsigned sum = 0;
    for (int i = 0; i < 7; ++i)
        sum += quint8(bytes[i]);
    check(quint8(bytes[0]) == 0x22 && quint8(sum) == quint8(bytes[7]));
    check(reply.inputs == quint8(bytes[4]));
    check(reply.outputs == quint16(quint8(bytes[5]) << 8 | quint8(bytes[6])));
}

// What the controller reports follows the reply, route r as output r.
void checkReportedFollows(const zerlin::RouteController &controller,
                          const relay::StatusReply &reply)
{
    for (int route = 1; route <= 16; ++route)
        check(controller.reported(route) == zerlin::routeState(reply.output(route)));
    check(controller.isBoardAnswering());
}

void checkAdopted(const zerlin::RouteController &controller, const relay::StatusReply &reply)
{
    check(!controller.isAdopting());
    for (int route = 1; route <= 16; ++route)
        check(controller.wanted(route) == zerlin::routeState(reply.output(route)));
}

// Indicators 1 to 4 show outputs 1 to 4, 5 to 8 inputs 1 to 4.
void checkIndicatorsFollow(const panel::LinkLoop &loop, const relay::StatusReply &reply)
{
    for (int n = 1; n <= 4; ++n) {
        check(loop.indicators().state(n) == (reply.output(n) ? panel::IndicatorState::Energised
                                                             : panel::IndicatorState::Released));
        check(loop.indicators().state(n + 4) == (reply.input(n) ? panel::IndicatorState::Connected
                                                                : panel::IndicatorState::Released));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The controller and the link loop start timers on opening; timers want
    // an application, though no event loop runs.
    new QCoreApplication(*argc, *argv);
    // Every lost device and error the stream makes up would be logged.
    QLoggingCategory::setFilterRules(QStringLiteral("relay.link=false\npomvek.link=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto *port = new TappedPort;
    relay::SerialChannel channel(port);
    channel.open(QStringLiteral("/dev/ttyS0"));
    QObject::connect(
        &channel, &relay::SerialChannel::replyReceived,
        [port](const relay::StatusReply &reply) { checkReplyMatchesBytes(reply, port->lastRead); });

    auto *controllerPort = new TappedPort;
    zerlin::RouteController controller(controllerPort);
    controller.open(1, 1);
    bool adopting = true;
    // Connected after the controller's own handler, so it sees the result.
    QObject::connect(controller.channel(), &relay::SerialChannel::replyReceived,
                     [&](const relay::StatusReply &reply) {
                         checkReplyMatchesBytes(reply, controllerPort->lastRead);
                         checkReportedFollows(controller, reply);
                         if (adopting)
                             checkAdopted(controller, reply);
                         adopting = false;
                     });

    auto *loopPort = new TappedPort;
    panel::LinkLoop loop(loopPort);
    loop.openOrClose(1);
    QObject::connect(&loop.channel(), &relay::SerialChannel::replyReceived,
                     [&loop, loopPort](const relay::StatusReply &reply) {
                         checkReplyMatchesBytes(reply, loopPort->lastRead);
                         checkIndicatorsFollow(loop, reply);
                     });

    const std::array<TappedPort *, 3> allPorts{port, controllerPort, loopPort};
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t op = data[i++];
        switch (op >> 6) {
        case 0:
        case 1: { // a chunk of up to 63 bytes arrives
            const std::size_t len = std::min<std::size_t>(op & 0x3F, size - i);
            const QByteArray chunk(reinterpret_cast<const char *>(data + i), qsizetype(len));
            for (TappedPort *p : allPorts)
                p->feed(chunk);
            i += len;
            break;
        }
        case 2: // a send discards what waits
            channel.send({0, relay::CommandCode::Query, op, op});
            loop.queue(relay::CommandCode::OutputOn, 0, op & 0x03);
            loop.pollOnce();
            break;
        default:
            if (op & 1) { // a tick of each program's poll timer
                channel.livenessStep();
                const bool controllerSilent = !controller.channel()->isAnswering();
                controller.pollTick();
                if (controllerSilent) {
                    for (int k = 0; k < 16; ++k)
                        check(controller.reported(k + 1) == zerlin::RouteState::Unknown);
                }
                const bool loopSilent = !loop.channel().isAnswering();
                loop.tick();
                if (loopSilent) {
                    for (int k = 1; k <= 8; ++k)
                        check(loop.indicators().state(k) == panel::IndicatorState::Unknown);
                }
            } else if ((op & 0x30) == 0x30) { // the operator closes and reopens
                controller.close();
                controller.open(1, 1);
                adopting = true;
                loop.openOrClose(1);
                loop.openOrClose(1);
            } else if ((op & 0x30) == 0x20) { // the device goes away
                for (TappedPort *p : allPorts)
                    p->unplug();
            } else if ((op & 0x30) == 0x10) { // a manual switch
                controller.setRoute((op & 0x0F) + 1, true);
                loop.toggleOutput((op & 0x03) + 1);
            } else { // the device reports an error
                for (TappedPort *p : allPorts)
                    p->fail(QStringLiteral("/dev/ttyS0: Framing error"));
            }
            break;
        }
    }
    return 0;
}
