#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>

namespace relay::sim {

// The faults a board or its line can show, switched on while the simulator
// runs so that a program's handling of them can be watched.
struct Faults
{
    bool silent = false;                // no answer at all
    bool badChecksum = false;           // the checksum byte is off by one
    bool wrongHead = false;             // lead byte other than 0x22, checksum still right
    bool noise = false;                 // one stray byte on the line before the reply
    std::chrono::milliseconds split{0}; // the reply comes in two halves this far apart
    std::chrono::milliseconds delay{0}; // the reply starts this long after the frame
};

// The stray byte sent before a reply. It is not 0x22, so a reader that takes
// it as the first byte of a reply finds that reply invalid.
inline constexpr quint8 kNoiseByte = 0x00;
inline constexpr quint8 kWrongHead = 0x23;

// A piece of the reply and when it goes out, counted from the frame's arrival.
struct ReplyChunk
{
    std::chrono::milliseconds at{0};
    QByteArray bytes;

    friend bool operator==(const ReplyChunk &, const ReplyChunk &) = default;
};

// How a reply leaves the board under the given faults: nothing when silent,
// otherwise one chunk (or two when split) carrying the possibly spoilt reply.
QList<ReplyChunk> shapeReply(const QByteArray &reply, const Faults &faults);

} // namespace relay::sim
