// Arbitrary byte streams, cut into arbitrary chunks, through the receive step
// and the programs' reply handlers, with sends and ticks mixed in. Nothing may
// crash, read out of range, or take a reply that is not valid.
#include "fake_serial_port.h"
#include "serial_channel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto *port = new FakeSerialPort;
    relay::SerialChannel channel(port);
    channel.OpenPort(1);
    QObject::connect(&channel, &relay::SerialChannel::replyReceived, [&channel] {
        if (!relay::isValidReply(channel.lngRx()))
            __builtin_trap();
    });

    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t op = data[i++];
        switch (op >> 6) {
        case 0:
        case 1: { // a chunk of up to 63 bytes arrives
            const std::size_t len = std::min<std::size_t>(op & 0x3F, size - i);
            port->feed(QByteArray(reinterpret_cast<const char *>(data + i), qsizetype(len)));
            i += len;
            break;
        }
        case 2: // a send discards what waits
            channel.tx_frame(relay::CMD_QUERY, op, op);
            break;
        default: // a tick, or a notification of another kind
            if (op & 1)
                channel.livenessStep();
            else
                port->raise(op & 0x0F);
            break;
        }
    }
    return 0;
}
