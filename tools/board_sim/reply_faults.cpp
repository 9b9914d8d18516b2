#include "reply_faults.h"

namespace relay::sim {

QList<ReplyChunk> shapeReply(const Frame &reply, const Faults &faults)
{
    if (faults.silent)
        return {};

    Frame sent = reply;
    if (faults.wrongHead) {
        sent[0] = kWrongHead;
        sent[7] = checksum(sent);
    }
    if (faults.badChecksum)
        sent[7] = quint8(sent[7] + 1);

    QByteArray bytes;
    if (faults.noise)
        bytes.append(char(kNoiseByte));
    bytes.append(reinterpret_cast<const char *>(sent.data()), kFrameSize);

    if (faults.split.count() <= 0)
        return {{faults.delay, bytes}};
    // The reply itself is cut in the middle; a noise byte travels with the
    // first half.
    const qsizetype firstHalf = bytes.size() - kFrameSize / 2;
    return {{faults.delay, bytes.left(firstHalf)},
            {faults.delay + faults.split, bytes.mid(firstHalf)}};
}

} // namespace relay::sim
