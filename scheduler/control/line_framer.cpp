#include "line_framer.h"

namespace zerlin::control {

LineFramer::LineFramer(qsizetype maxLength)
    : m_maxLength(maxLength)
{}

void LineFramer::append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

std::optional<LineFramer::Event> LineFramer::next()
{
    while (true) {
        const qsizetype newline = m_buffer.indexOf('\n');
        if (m_skipping) {
            if (newline < 0) {
                m_skipped += m_buffer.size();
                m_buffer.clear();
                return std::nullopt;
            }
            m_skipped += newline + 1;
            m_buffer.remove(0, newline + 1);
            m_skipping = false;
            m_skipped = 0;
            continue;
        }
        // The CR of a CRLF does not count against the limit.
        const qsizetype length = newline < 0 ? m_buffer.size() : newline;
        const bool cr = length > 0 && m_buffer.at(length - 1) == '\r';
        if (length - (cr ? 1 : 0) > m_maxLength) {
            // Keep the line's end (if here) for the skipping branch to drop,
            // so that it is reported exactly once.
            m_skipped = 0;
            m_skipping = true;
            return Event{Kind::OverLong, {}};
        }
        if (newline < 0)
            return std::nullopt;
        QByteArray line = m_buffer.left(cr ? newline - 1 : newline);
        m_buffer.remove(0, newline + 1);
        return Event{Kind::Line, line};
    }
}

} // namespace zerlin::control
