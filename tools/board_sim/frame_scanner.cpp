/*
 * Cuts the host's byte stream into checksummed command frames, keeping an unfinished tail in
 * m_buffer between feed calls.
 */
#include "frame_scanner.h"

#include "checksum.h"
#include "command.h"

namespace relay::sim {

QList<QByteArray> FrameScanner::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    QList<QByteArray> frames;
    qsizetype start = 0;
    while (true) {
        start = m_buffer.indexOf(char(Command::kHead), start);
        if (start < 0) {
            start = m_buffer.size();
            break;
        }
        if (m_buffer.size() - start < kFrameSize)
            break;
        const QByteArray frame = m_buffer.mid(start, kFrameSize);
        if (checksum(frame) == quint8(frame[7])) {
            frames.append(frame);
            start += kFrameSize;
        } else {
            ++start;
        }
    }
    // With no head left the whole buffer goes; a short tail from a head waits for the next call.
    m_buffer.remove(0, start);
    return frames;
}

} // namespace relay::sim
