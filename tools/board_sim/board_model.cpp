/*
 * Plays one relay board: each frame is decoded, and frames for another address are ignored. Off,
 * on and set-all commands change the output mask, but held bits keep their state. A status reply
 * carrying the inputs and outputs is returned as the answer.
 */
#include "board_model.h"

#include "command.h"
#include "status_reply.h"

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

// An empty optional means no answer at all. An on or off command naming an output outside
// 1..outputCount() changes nothing but is still answered.
std::optional<QByteArray> BoardModel::answer(QByteArrayView frame)
{
    const auto command = Command::decode(frame);
    if (!command)
        return std::nullopt;
    if (m_address != kAnyAddress && command->address != m_address)
        return std::nullopt;

    const int output = command->data2;
    switch (command->command) {
    case CommandCode::Query:
        break;
    case CommandCode::OutputOff:
    case CommandCode::OutputOn:
        if (output >= 1 && output <= outputCount()) {
            const auto bit = quint16(1u << (output - 1));
            switchByFrame(command->command == CommandCode::OutputOn ? quint16(m_outputs | bit)
                                                                    : quint16(m_outputs & ~bit));
        }
        break;
    case CommandCode::SetAll:
        switchByFrame(command->outputs());
        break;
    }
    // Listening to every address, the board answers as the one addressed.
    return statusReply(m_address == kAnyAddress ? command->address : quint8(m_address),
                       quint8(command->command));
}

// With held 0x0001, outputs 0x0000 and a frame asking for 0x0003, the result is 0x0002.
void BoardModel::switchByFrame(quint16 outputs)
{
    setOutputs(quint16((outputs & ~m_held) | (m_outputs & m_held)));
}

QByteArray BoardModel::statusReply(quint8 address, quint8 command) const
{
    return StatusReply{m_inputs, m_outputs}.encode(address, command);
}

} // namespace relay::sim
