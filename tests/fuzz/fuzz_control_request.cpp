// Arbitrary bytes as a client would send them to the control socket: cut
// into lines by the socket's framing (a small limit, so that over-long lines
// come up often), each line through the request parser. Nothing may crash;
// every line is a request or an error that says why; a request has no key
// twice, and one with a key given again is refused; a request encodes to
// one line that parses back to the same request; and the framing gives
// exactly the stream's lines, over-long ones marked once.
#include "control_request.h"
#include "json_duplicate_keys.h"
#include "line_framer.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

using namespace zerlin::control;

namespace {

constexpr qsizetype kLimit = 64;

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void checkLine(const QByteArray &line)
{
    const ParsedRequest parsed = parseRequest(line);
    if (!parsed.request) {
        check(!parsed.error.isEmpty());
        return;
    }
    check(parsed.error.isEmpty());
    // A request never has a key twice, and giving one of its keys again (in
    // front, so QJsonDocument would keep the original) makes it none.
    check(!duplicateKey(line));
    const qsizetype brace = line.indexOf('{');
    check(brace >= 0);
    const QByteArray twice = line.left(brace + 1) + R"("cmd":"status",)" + line.mid(brace + 1);
    check(!parseRequest(twice).request);
    check(duplicateKey(twice) == QStringLiteral("cmd"));
    const QByteArray encoded = encodeRequest(*parsed.request);
    check(!encoded.contains('\n'));
    const ParsedRequest again = parseRequest(encoded);
    check(again.request.has_value());
    check(*again.request == *parsed.request);
}

// What the framing must give for the stream: its complete lines, CR of a
// CRLF dropped, those over the limit as one over-long mark.
QList<LineFramer::Event> expectedEvents(const QByteArray &stream)
{
    QList<LineFramer::Event> events;
    QList<QByteArray> pieces = stream.split('\n');
    pieces.removeLast(); // no newline yet: not a line
    for (QByteArray piece : pieces) {
        if (piece.endsWith('\r'))
            piece.chop(1);
        if (piece.size() > kLimit)
            events.append({LineFramer::Kind::OverLong, {}});
        else
            events.append({LineFramer::Kind::Line, piece});
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // The whole input as one line, as a client without newlines sends it.
    checkLine(bytes);

    // The stream in chunks whose sizes come from the input itself.
    LineFramer framer(kLimit);
    QList<LineFramer::Event> events;
    qsizetype at = 0;
    qsizetype step = size > 0 ? (data[0] % 17) + 1 : 1;
    while (at < bytes.size()) {
        framer.append(bytes.mid(at, step));
        at += step;
        step = (step * 7 + 3) % 23 + 1;
        while (const std::optional<LineFramer::Event> event = framer.next()) {
            check(event->line.size() <= kLimit && !event->line.contains('\n'));
            if (event->kind == LineFramer::Kind::Line)
                checkLine(event->line);
            events.append(*event);
        }
    }
    const QList<LineFramer::Event> expected = expectedEvents(bytes);
    // An over-long last line is reported before its newline comes.
    check(events.size() == expected.size() || (events.size() == expected.size() + 1 &&
                                               events.last().kind == LineFramer::Kind::OverLong));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        check(events[i].kind == expected[i].kind);
        check(events[i].line == expected[i].line);
    }
    return 0;
}
