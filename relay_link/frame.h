#pragma once

#include <QtGlobal>

#include <array>

// The board protocol: 8-byte command frames from the host, 8-byte status
// replies from the board, both closed by an additive checksum.
namespace relay {

inline constexpr quint8 FRAME_HEAD = 0x55;
inline constexpr quint8 REPLY_HEAD = 0x22;

inline constexpr quint8 CMD_QUERY = 0x10;
inline constexpr quint8 CMD_OUT_OFF = 0x11;
inline constexpr quint8 CMD_OUT_ON = 0x12;
inline constexpr quint8 CMD_SET_ALL = 0x13;

inline constexpr int kFrameSize = 8;

using Frame = std::array<quint8, kFrameSize>;

// The last reply, one byte value per slot. Only slots 0 to 7 are used; the
// table keeps its historical size so every index a handler might use is valid.
using RxTable = std::array<qint32, 100>;

// Sum of bytes 0 to 6 modulo 256.
quint8 checksum(const Frame &frame);

// A complete command frame for the given address.
Frame buildFrame(quint8 address, quint8 leixing, quint8 data1, quint8 data2);

// A reply is valid when its lead byte is 0x22 and its checksum holds. Nothing
// else is checked: the address and bytes 1 to 3 may hold anything.
bool isValidReply(const RxTable &lngRx);
bool isValidReply(const Frame &reply);

// Bit n (0 = least significant) of a byte, as 0 or 1.
constexpr int GetBit(quint8 value, int n)
{
    return (value >> n) & 1;
}

} // namespace relay
