/*
 * Sums at most the first seven bytes modulo 256; shorter input sums what it has.
 */
#include "checksum.h"

namespace relay {

quint8 checksum(QByteArrayView bytes)
{
    unsigned sum = 0;
    const qsizetype count = qMin<qsizetype>(bytes.size(), kFrameSize - 1);
    for (qsizetype i = 0; i < count; ++i)
        sum += quint8(bytes[i]);
    return quint8(sum % 256);
}

} // namespace relay
