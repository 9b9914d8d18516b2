#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace relay::sim {

class BoardModel;
struct Faults;

// The simulator's command language, one command per line, as typed by an
// operator or written by a test: faults, relay and input states, unplugging
// the device and status. It changes the board and the faults directly; what
// needs the device (unplug, replug, quit) it hands back as an action.
class BoardConsole
{
public:
    enum class Action {
        None,
        Unplug,
        Replug,
        Quit
    };

    struct Result
    {
        Action action = Action::None;
        QStringList lines; // text to show (status, help)
        QString error;     // empty when the command was understood
        bool ok() const { return error.isEmpty(); }
    };

    BoardConsole(BoardModel &board, Faults &faults);

    Result execute(const QString &line);

    // Shown by "status"; the device side keeps it up to date.
    void setDeviceDescription(const QString &text) { m_device = text; }
    // Frames that came while an answer was due; the device side counts them.
    void setOverlaps(quint64 count) { m_overlaps = count; }

    QStringList statusLines() const;
    static QStringList commandHelp();

    // "0x1F" or "31"; nothing when not a number or above max.
    static std::optional<uint> parseNumber(const QString &text, uint max);

private:
    BoardModel &m_board;
    Faults &m_faults;
    QString m_device;
    quint64 m_overlaps = 0;
};

} // namespace relay::sim
