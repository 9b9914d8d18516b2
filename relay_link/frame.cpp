/*
 * Handles frames as byte arrays. buildFrame() fills a command and its checksum, and isValidReply()
 * checks a reply's head and checksum, either directly or after copying slots 0 to 7 of an integer
 * table into bytes.
 */
#include "frame.h"

namespace relay {

quint8 checksum(const Frame &frame)
{
    unsigned sum = 0;
    // Seven bytes sum to at most 1785, so the unsigned sum cannot overflow.
    for (int i = 0; i < kFrameSize - 1; ++i)
        sum += frame[i];
    return static_cast<quint8>(sum % 256);
}

Frame buildFrame(quint8 address, quint8 leixing, quint8 data1, quint8 data2)
{
    Frame frame{FRAME_HEAD, address, leixing, 0, 0, data1, data2, 0};
    frame[7] = checksum(frame);
    return frame;
}

bool isValidReply(const Frame &reply)
{
    return reply[0] == REPLY_HEAD && checksum(reply) == reply[7];
}

bool isValidReply(const RxTable &lngRx)
{
    Frame reply{};
    for (int i = 0; i < kFrameSize; ++i) {
        // Slots hold byte values; anything outside 0..255 cannot be a reply byte.
        if (lngRx[i] < 0 || lngRx[i] > 255)
            return false;
        reply[i] = static_cast<quint8>(lngRx[i]);
    }
    return isValidReply(reply);
}

} // namespace relay
