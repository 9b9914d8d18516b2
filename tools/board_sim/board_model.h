#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <QString>

#include <optional>

namespace relay::sim {

// The two boards the programs drive: the scheduler's 16-relay board and the
// test panel's module with 4 relay outputs and 4 inputs.
enum class BoardKind {
    Relay16,
    Module4
};

std::optional<BoardKind> boardKindFromName(const QString &name);
QString boardKindName(BoardKind kind);

// What a board does with a well-formed command frame: switch its relays and
// answer with its status. No I/O and no timing here; the pseudo-terminal
// side decides when and how the answer goes out.
class BoardModel
{
public:
    static constexpr int kAnyAddress = -1;

    explicit BoardModel(BoardKind kind = BoardKind::Relay16, int address = 1);

    BoardKind kind() const { return m_kind; }
    int outputCount() const { return m_kind == BoardKind::Relay16 ? 16 : 4; }

    // kAnyAddress makes the board answer frames to every address.
    int address() const { return m_address; }
    void setAddress(int address) { m_address = address; }

    // Bit k is output k+1; outputs the board does not have stay released.
    // Setting them directly is switching by other means (by hand at the
    // board): it also moves held outputs.
    quint16 outputs() const { return m_outputs; }
    void setOutputs(quint16 outputs) { m_outputs = outputs & outputMask(); }
    // Outputs held in their present state whatever the frames say, like a
    // relay held by hand at the board; 0 holds none.
    quint16 held() const { return m_held; }
    void setHeld(quint16 held) { m_held = held & outputMask(); }
    quint8 inputs() const { return m_inputs; }
    void setInputs(quint8 inputs) { m_inputs = inputs; }

    // The status reply to a command frame, or nothing when the board keeps
    // quiet: a wrong head or checksum, another board's address, or a command
    // it does not know. An output number the board does not have switches
    // nothing but is still answered with the status.
    std::optional<QByteArray> answer(QByteArrayView frame);

    // The status reply as the board would send it now, echoing the address
    // and the command it answers.
    QByteArray statusReply(quint8 address, quint8 command) const;

private:
    quint16 outputMask() const { return m_kind == BoardKind::Relay16 ? 0xFFFF : 0x000F; }
    // What a frame asks for, leaving the held outputs as they are.
    void switchByFrame(quint16 outputs);

    BoardKind m_kind;
    int m_address;
    quint16 m_outputs = 0;
    quint16 m_held = 0;
    quint8 m_inputs = 0;
};

} // namespace relay::sim
