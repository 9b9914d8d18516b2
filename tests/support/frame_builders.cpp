/*
 * Converts between bytes and spaced upper-case hex, and builds replies through StatusReply's
 * encoder.
 */
#include "frame_builders.h"

namespace testing {

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper();
}

QByteArray bytes(const QByteArray &hexText)
{
    return QByteArray::fromHex(hexText);
}

QByteArray reply(quint16 outputs, quint8 inputs, quint8 address, quint8 command)
{
    return relay::StatusReply{inputs, outputs}.encode(address, command);
}

} // namespace testing
