#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace relay {

// A board's status: its relay outputs and its inputs. On the wire it is
//   22, three bytes nobody reads, inputs, outputs 9-16, outputs 1-8, checksum;
// this is the only code that knows that layout.
struct StatusReply
{
    static constexpr quint8 kHead = 0x22;

    quint8 inputs = 0;   // input n at bit n-1
    quint16 outputs = 0; // output n at bit n-1; a set bit is an energised relay

    bool output(int n) const { return n >= 1 && n <= 16 && (outputs >> (n - 1)) & 1; }
    bool input(int n) const { return n >= 1 && n <= 8 && (inputs >> (n - 1)) & 1; }

    // A reply is valid when it begins with 0x22 and its checksum holds.
    // Nothing else is checked: bytes 1 to 3 may hold anything.
    static std::optional<StatusReply> parse(QByteArrayView eightBytes);
    // The eight bytes a board sends. Boards echo the address and the command
    // they answer in bytes 1 and 2; hosts never read them.
    QByteArray encode(quint8 address = 0, quint8 command = 0) const;

    friend bool operator==(const StatusReply &, const StatusReply &) = default;
};

} // namespace relay
