#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace relay {

// Command frames and status replies are both eight bytes long.
inline constexpr int kFrameSize = 8;

// The additive checksum that closes frames and replies alike: bytes 0 to 6
// summed as unsigned values, modulo 256. Bytes past the seventh are not
// summed, so a whole frame can be passed in.
quint8 checksum(QByteArrayView bytes);

} // namespace relay
