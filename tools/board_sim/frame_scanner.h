#pragma once

#include <QByteArray>
#include <QList>

namespace relay::sim {

// Finds command frames in the byte stream from the host. A frame starts at
// 0x55 and is taken only when its checksum holds; anything else (line noise,
// the rest of a broken frame, a frame with a wrong checksum) is skipped one
// byte at a time until the next 0x55, so a good frame right after garbage is
// still found.
class FrameScanner
{
public:
    // Appends the bytes and returns every frame now complete, in order.
    QList<QByteArray> feed(const QByteArray &bytes);
    // Forgets a partial frame, e.g. when the device is replaced.
    void reset() { m_buffer.clear(); }
    qsizetype pending() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};

} // namespace relay::sim
