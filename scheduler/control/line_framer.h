#pragma once

#include <QByteArray>

#include <optional>

namespace zerlin::control {

// Cuts a byte stream into lines of at most a given length. A longer line is
// reported once as over-long and the rest of it, up to its newline, is
// skipped; the lines after it come through as usual.
class LineFramer
{
public:
    enum class Kind {
        Line,
        OverLong,
    };
    struct Event
    {
        Kind kind = Kind::Line;
        QByteArray line; // without the newline or a CR before it
    };

    explicit LineFramer(qsizetype maxLength);

    void append(const QByteArray &bytes);
    // The next complete line or over-long mark, in stream order.
    std::optional<Event> next();

    // Bytes dropped so far from the over-long line being skipped.
    qsizetype skipped() const { return m_skipped; }
    bool isSkipping() const { return m_skipping; }

private:
    qsizetype m_maxLength;
    QByteArray m_buffer;
    bool m_skipping = false;
    qsizetype m_skipped = 0;
};

} // namespace zerlin::control
