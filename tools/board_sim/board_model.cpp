#include "board_model.h"

namespace relay::sim {

std::optional<BoardKind> boardKindFromName(const QString &name)
{
    if (name == QLatin1String("relay16"))
        return BoardKind::Relay16;
    if (name == QLatin1String("module4"))
        return BoardKind::Module4;
    return std::nullopt;
}

QString boardKindName(BoardKind kind)
{
    return kind == BoardKind::Relay16 ? QStringLiteral("relay16") : QStringLiteral("module4");
}

BoardModel::BoardModel(BoardKind kind, int address)
    : m_kind(kind)
    , m_address(address)
{}

std::optional<Frame> BoardModel::answer(const Frame &frame)
{
    if (frame[0] != FRAME_HEAD || checksum(frame) != frame[7])
        return std::nullopt;
    const quint8 target = frame[1];
    if (m_address != kAnyAddress && target != m_address)
        return std::nullopt;

    const quint8 command = frame[2];
    const int output = frame[6];
    switch (command) {
    case CMD_QUERY:
        break;
    case CMD_OUT_OFF:
    case CMD_OUT_ON:
        if (output >= 1 && output <= outputCount()) {
            const auto bit = quint16(1u << (output - 1));
            if (command == CMD_OUT_ON)
                m_outputs |= bit;
            else
                m_outputs &= quint16(~bit);
        }
        break;
    case CMD_SET_ALL:
        // Byte 5 carries outputs 9 to 16, byte 6 outputs 1 to 8.
        setOutputs(quint16(frame[5] << 8 | frame[6]));
        break;
    default:
        return std::nullopt;
    }
    // Listening to every address, the board answers as the one addressed.
    return statusReply(m_address == kAnyAddress ? target : quint8(m_address), command);
}

Frame BoardModel::statusReply(quint8 address, quint8 command) const
{
    Frame reply{REPLY_HEAD,        address, command, 0, m_inputs, quint8(m_outputs >> 8),
                quint8(m_outputs), 0};
    reply[7] = checksum(reply);
    return reply;
}

} // namespace relay::sim
