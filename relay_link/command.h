#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace relay {

enum class CommandCode : quint8 {
    Query = 0x10,     // answer with the status, change nothing
    OutputOff = 0x11, // release the output named in data2
    OutputOn = 0x12,  // energise the output named in data2
    SetAll = 0x13,    // set every output: data1 outputs 9 to 16, data2 outputs 1 to 8
};

// One command frame from the host to a board:
//   55, address, command, 0, 0, data1, data2, checksum.
struct Command
{
    static constexpr quint8 kHead = 0x55;

    quint8 address = 0;
    CommandCode command = CommandCode::Query;
    quint8 data1 = 0;
    quint8 data2 = 0;

    static Command query(quint8 address);
    // Output n is 1-based; the board ignores numbers it does not have.
    static Command outputOn(quint8 address, quint8 output);
    static Command outputOff(quint8 address, quint8 output);
    // Output n at bit n-1: data1 carries outputs 9 to 16, data2 outputs 1 to 8.
    static Command setAll(quint8 address, quint16 outputs);

    // The outputs a SetAll frame asks for, output n at bit n-1.
    quint16 outputs() const { return quint16(data1 << 8 | data2); }

    // The eight bytes on the wire.
    QByteArray encode() const;
    // What a board makes of eight bytes from the host: nothing unless the
    // head and the checksum hold and the command is one it knows.
    static std::optional<Command> decode(QByteArrayView frame);

    friend bool operator==(const Command &, const Command &) = default;
};

} // namespace relay
