#include "reply_faults.h"

#include "checksum.h"

namespace relay::sim {

QList<ReplyChunk> shapeReply(const QByteArray &reply, const Faults &faults)
{
    if (faults.silent)
        return {};

    QByteArray sent = reply;
    if (faults.wrongHead) {
        sent[0] = char(kWrongHead);
        sent[7] = char(checksum(sent));
    }
    if (faults.badChecksum)
        sent[7] = char(quint8(sent[7]) + 1);

    QByteArray bytes;
    if (faults.noise)
        bytes.append(char(kNoiseByte));
    bytes.append(sent);

    if (faults.split.count() <= 0)
        return {{faults.delay, bytes}};
    // The reply itself is cut in the middle; a noise byte travels with the
    // first half.
    const qsizetype firstHalf = bytes.size() - kFrameSize / 2;
    return {{faults.delay, bytes.left(firstHalf)},
            {faults.delay + faults.split, bytes.mid(firstHalf)}};
}

} // namespace relay::sim
