/*
 * Converts a board's eight-byte status frame to and from StatusReply: parse accepts only a frame
 * of the right size, head byte and checksum, reading inputs from byte 4 and outputs high byte
 * first from bytes 5 and 6.
 */
#include "status_reply.h"

#include "checksum.h"

namespace relay {

std::optional<StatusReply> StatusReply::parse(QByteArrayView eightBytes)
{
    if (eightBytes.size() != kFrameSize || quint8(eightBytes[0]) != kHead ||
        checksum(eightBytes) != quint8(eightBytes[7]))
        return std::nullopt;
    return StatusReply{quint8(eightBytes[4]),
                       quint16(quint8(eightBytes[5]) << 8 | quint8(eightBytes[6]))};
}

QByteArray StatusReply::encode(quint8 address, quint8 command) const
{
    QByteArray reply(kFrameSize, '\0');
    reply[0] = char(kHead);
    reply[1] = char(address);
    reply[2] = char(command);
    reply[4] = char(inputs);
    reply[5] = char(outputs >> 8);
    reply[6] = char(outputs & 0xFF);
    // Byte 3 stays zero, and byte 7 is still zero when the checksum is taken over the frame.
    reply[7] = char(checksum(reply));
    return reply;
}

} // namespace relay
