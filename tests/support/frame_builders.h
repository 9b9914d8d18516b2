#pragma once

#include "status_reply.h"

#include <QByteArray>

// What tests share to write and read frames: hex strings as in the board's
// documentation ("55 01 10 00 00 00 00 66") and valid replies built by the
// one encoder the programs trust.
namespace testing {

// "55 01 10 ..." from bytes.
QByteArray hex(const QByteArray &bytes);
// Bytes from hex, spaces allowed: "22 00 00 00 00 01 80 A3" or "22000000000180A3".
QByteArray bytes(const QByteArray &hexText);

// A valid reply: outputs with output n at bit n-1, inputs with input n at
// bit n-1. Bytes 1 to 3 as a board echoes them.
QByteArray reply(quint16 outputs, quint8 inputs = 0, quint8 address = 0, quint8 command = 0);

} // namespace testing
