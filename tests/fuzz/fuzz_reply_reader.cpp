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

#include <QCoreApplication>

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

bool bitOf(qint32 value, int n)
{
    return relay::GetBit(static_cast<quint8>(value), n) == 1;
}

// Lamp k shows route k + 1: routes 1 to 8 from byte 6, 9 to 16 from byte 5.
bool routeBit(const relay::RxTable &rx, int route)
{
    return route <= 8 ? bitOf(rx[6], route - 1) : bitOf(rx[5], route - 9);
}

void checkLampsFollow(const zerlin::RouteController &controller, const relay::RxTable &rx)
{
    for (int route = 1; route <= 16; ++route) {
        const zerlin::Lamp expected = routeBit(rx, route) ? zerlin::Lamp::Green : zerlin::Lamp::Red;
        check(controller.lamp(route - 1) == expected);
    }
}

void checkAdopted(const zerlin::RouteController &controller, const relay::RxTable &rx)
{
    check(!controller.bNeedSync());
    for (int route = 1; route <= 16; ++route)
        check(controller.bytRouteState(route) ==
              (routeBit(rx, route) ? zerlin::ROUTE_ON : zerlin::ROUTE_OFF));
}

// Indicators 1 to 4 show the outputs from byte 6, 5 to 8 the inputs from
// byte 4.
void checkIndicatorsFollow(const panel::LinkLoop &loop, const relay::RxTable &rx)
{
    for (int k = 0; k < 4; ++k) {
        check(
            loop.indicators().state(k + 1) ==
            (bitOf(rx[6], k) ? panel::IndicatorState::Energised : panel::IndicatorState::Released));
        check(
            loop.indicators().state(k + 5) ==
            (bitOf(rx[4], k) ? panel::IndicatorState::Connected : panel::IndicatorState::Released));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The controller and the link loop start timers on opening; timers want
    // an application, though no event loop runs.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto *port = new FakeSerialPort;
    relay::SerialChannel channel(port);
    channel.OpenPort(1);
    QObject::connect(&channel, &relay::SerialChannel::replyReceived,
                     [&channel] { check(relay::isValidReply(channel.lngRx())); });

    auto *controllerPort = new FakeSerialPort;
    zerlin::RouteController controller(controllerPort);
    controller.openPort(1, 1);
    bool adopting = true;
    // Connected after the controller's own handler, so it sees the result.
    QObject::connect(controller.channel(), &relay::SerialChannel::replyReceived, [&] {
        const relay::RxTable &rx = controller.channel()->lngRx();
        check(relay::isValidReply(rx));
        checkLampsFollow(controller, rx);
        if (adopting)
            checkAdopted(controller, rx);
        adopting = false;
    });

    auto *loopPort = new FakeSerialPort;
    panel::LinkLoop loop(loopPort);
    loop.openOrClose(1);
    QObject::connect(&loop.channel(), &relay::SerialChannel::replyReceived, [&loop] {
        check(relay::isValidReply(loop.channel().lngRx()));
        checkIndicatorsFollow(loop, loop.channel().lngRx());
    });

    const std::array<FakeSerialPort *, 3> allPorts{port, controllerPort, loopPort};
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t op = data[i++];
        switch (op >> 6) {
        case 0:
        case 1: { // a chunk of up to 63 bytes arrives
            const std::size_t len = std::min<std::size_t>(op & 0x3F, size - i);
            const QByteArray chunk(reinterpret_cast<const char *>(data + i), qsizetype(len));
            for (FakeSerialPort *p : allPorts)
                p->feed(chunk);
            i += len;
            break;
        }
        case 2: // a send discards what waits
            channel.tx_frame(relay::CMD_QUERY, op, op);
            loop.QueueCommand(relay::CMD_OUT_ON, 0, op & 0x03);
            loop.PollOnce();
            break;
        default:
            if (op & 1) { // a tick of each program's poll timer
                channel.livenessStep();
                const bool controllerSilent = controller.channel()->nLinkAlive() <= 0;
                controller.pollTick();
                if (controllerSilent) {
                    for (int k = 0; k < 16; ++k)
                        check(controller.lamp(k) == zerlin::Lamp::Grey);
                }
                const bool loopSilent = loop.channel().nLinkAlive() <= 0;
                loop.tick();
                if (loopSilent) {
                    for (int k = 1; k <= 8; ++k)
                        check(loop.indicators().state(k) == panel::IndicatorState::Unknown);
                }
            } else if ((op & 0x30) == 0x30) { // the operator closes and reopens
                controller.closePort();
                controller.openPort(1, 1);
                adopting = true;
                loop.openOrClose(1);
                loop.openOrClose(1);
            } else if ((op & 0x30) == 0x20) { // the device goes away
                for (FakeSerialPort *p : allPorts)
                    p->unplug();
            } else if ((op & 0x30) == 0x10) { // a manual switch
                controller.CmdIn((op & 0x0F) + 1);
                loop.toggleOutput((op & 0x03) + 1);
            } else { // a notification of another kind
                for (FakeSerialPort *p : allPorts)
                    p->raise(op & 0x0F);
            }
            break;
        }
    }
    return 0;
}
