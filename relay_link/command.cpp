/*
 * Builds and parses eight-byte command frames. The named constructors fill a Command, encode()
 * lays it out with the checksum last, and decode() rejects a wrong length, head or checksum, or an
 * unknown code.
 */
#include "command.h"

#include "checksum.h"

namespace relay {

Command Command::query(quint8 address)
{
    return {address, CommandCode::Query, 0, 0};
}

Command Command::outputOn(quint8 address, quint8 output)
{
    return {address, CommandCode::OutputOn, 0, output};
}

Command Command::outputOff(quint8 address, quint8 output)
{
    return {address, CommandCode::OutputOff, 0, output};
}

Command Command::setAll(quint8 address, quint16 outputs)
{
    // High byte to data1: outputs 0x0105 (outputs 1, 3 and 9) give data1 0x01 and data2 0x05.
    return {address, CommandCode::SetAll, quint8(outputs >> 8), quint8(outputs & 0xFF)};
}

QByteArray Command::encode() const
{
    QByteArray frame(kFrameSize, '\0');
    frame[0] = char(kHead);
    frame[1] = char(address);
    frame[2] = char(command);
    // Bytes 3 and 4 are reserved and always sent as 0.
    frame[5] = char(data1);
    frame[6] = char(data2);
    // checksum() reads only bytes 0 to 6, so the still-zero byte 7 does not count.
    frame[7] = char(checksum(frame));
    return frame;
}

std::optional<Command> Command::decode(QByteArrayView frame)
{
    if (frame.size() != kFrameSize || quint8(frame[0]) != kHead ||
        checksum(frame) != quint8(frame[7]))
        return std::nullopt;
    const auto code = quint8(frame[2]);
    // The known codes form the contiguous range 0x10 to 0x13.
    if (code < quint8(CommandCode::Query) || code > quint8(CommandCode::SetAll))
        return std::nullopt;
    return Command{quint8(frame[1]), CommandCode(code), quint8(frame[5]), quint8(frame[6])};
}

} // namespace relay
