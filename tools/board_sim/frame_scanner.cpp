#include "frame_scanner.h"

namespace relay::sim {

QList<Frame> FrameScanner::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    QList<Frame> frames;
    qsizetype start = 0;
    while (true) {
        start = m_buffer.indexOf(char(FRAME_HEAD), start);
        if (start < 0) {
            start = m_buffer.size();
            break;
        }
        if (m_buffer.size() - start < kFrameSize)
            break;
        Frame frame{};
        for (int i = 0; i < kFrameSize; ++i)
            frame[i] = quint8(m_buffer[start + i]);
        if (checksum(frame) == frame[7]) {
            frames.append(frame);
            start += kFrameSize;
        } else {
            ++start;
        }
    }
    m_buffer.remove(0, start);
    return frames;
}

} // namespace relay::sim
