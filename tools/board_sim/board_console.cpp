/*
 * Runs one line of the simulator's console. It splits the line into words and dispatches on the
 * first word after checking how many arguments follow. A command then either sets a flag or a
 * timing in the Faults it references, changes the BoardModel's inputs, outputs or held mask, or
 * returns an Action for the caller to carry out on the device. The board and faults are held by
 * reference, so both must outlive the console. "status" also reports the overlap count and device
 * text that the caller sets beforehand.
 */
#include "board_console.h"

#include "board_model.h"
#include "reply_faults.h"

namespace relay::sim {

namespace {

// The longest delay or split accepted: a minute is plenty to keep a reply
// away from the program on purpose.
constexpr uint kMaxMilliseconds = 60000;

// Only exact lowercase "on" and "off" are accepted; "ON" gives nothing.
std::optional<bool> parseSwitch(const QString &text)
{
    if (text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// hex(0x1ab, 4) gives "0x01AB". The prefix is added after toUpper, so the x stays lowercase.
QString hex(uint value, int digits)
{
    return QLatin1String("0x") +
           QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace

BoardConsole::BoardConsole(BoardModel &board, Faults &faults)
    : m_board(board)
    , m_faults(faults)
{}

// A case-insensitive "0x" with at least one digit after it is read as base 16. Anything else must
// start with a digit and is read as base 10. "0x" alone falls to base 10 and fails, and "-1" or
// "+5" leave ok false. toUInt also fails on overflow, and a value above max is refused.
std::optional<uint> BoardConsole::parseNumber(const QString &text, uint max)
{
    bool ok = false;
    uint value = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && text.size() > 2)
        value = text.mid(2).toUInt(&ok, 16);
    else if (!text.isEmpty() && text.front().isDigit())
        value = text.toUInt(&ok, 10);
    if (!ok || value > max)
        return std::nullopt;
    return value;
}

BoardConsole::Result BoardConsole::execute(const QString &line)
{
    // simplified() collapses whitespace, so "  delay   50 " becomes ["delay", "50"].
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    Result result;
    if (words.isEmpty()) {
        result.error = QStringLiteral("empty command (try help)");
        return result;
    }
    const QString &name = words.front();
    const QString argument = words.size() > 1 ? words[1] : QString();
    // Counts the words after the command name and sets the usage error when the count differs.
    const auto wantArguments = [&](int count, const QString &usage) {
        if (words.size() - 1 == count)
            return true;
        result.error = QStringLiteral("usage: %1").arg(usage);
        return false;
    };

    if (name == QLatin1String("silent") || name == QLatin1String("bad-checksum") ||
        name == QLatin1String("wrong-head") || name == QLatin1String("noise")) {
        if (!wantArguments(1, name + QLatin1String(" on|off")))
            return result;
        const auto value = parseSwitch(argument);
        if (!value) {
            result.error = QStringLiteral("usage: %1 on|off").arg(name);
            return result;
        }
        // A reference chosen by name lets one assignment serve all four flags.
        bool &fault = name == QLatin1String("silent")         ? m_faults.silent
                      : name == QLatin1String("bad-checksum") ? m_faults.badChecksum
                      : name == QLatin1String("wrong-head")   ? m_faults.wrongHead
                                                              : m_faults.noise;
        fault = *value;
    } else if (name == QLatin1String("split") || name == QLatin1String("delay")) {
        if (!wantArguments(1, name + QLatin1String(" MS")))
            return result;
        const auto value = parseNumber(argument, kMaxMilliseconds);
        if (!value) {
            result.error = QStringLiteral("%1: milliseconds from 0 to %2 expected, not '%3'")
                               .arg(name)
                               .arg(kMaxMilliseconds)
                               .arg(argument);
            return result;
        }
        (name == QLatin1String("split") ? m_faults.split : m_faults.delay) =
            std::chrono::milliseconds(*value);
    } else if (name == QLatin1String("inputs")) {
        if (!wantArguments(1, QStringLiteral("inputs 0xNN")))
            return result;
        const auto value = parseNumber(argument, 0xFF);
        if (!value) {
            result.error =
                QStringLiteral("inputs: a byte such as 0x05 expected, not '%1'").arg(argument);
            return result;
        }
        // A value up to 0xFF fits the byte cast without loss; the same holds for 0xFFFF and the
        // 16-bit casts below.
        m_board.setInputs(quint8(*value));
    } else if (name == QLatin1String("force")) {
        if (!wantArguments(1, QStringLiteral("force 0xHHLL")))
            return result;
        const auto value = parseNumber(argument, 0xFFFF);
        if (!value) {
            result.error = QStringLiteral("force: a 16-bit value such as 0x0105 expected, not '%1'")
                               .arg(argument);
            return result;
        }
        // The help text describes force as still moving held relays. This value goes straight to
        // setOutputs.
        m_board.setOutputs(quint16(*value));
    } else if (name == QLatin1String("hold")) {
        if (!wantArguments(1, QStringLiteral("hold 0xHHLL")))
            return result;
        const auto value = parseNumber(argument, 0xFFFF);
        if (!value) {
            result.error = QStringLiteral("hold: a 16-bit value such as 0x0001 expected, not '%1'")
                               .arg(argument);
            return result;
        }
        // The value is a mask of held relays, and 0 holds none.
        m_board.setHeld(quint16(*value));
    } else if (name == QLatin1String("unplug") || name == QLatin1String("replug") ||
               name == QLatin1String("quit")) {
        if (!wantArguments(0, name))
            return result;
        // The console only reports these; the caller carries them out on the device.
        result.action = name == QLatin1String("unplug")   ? Action::Unplug
                        : name == QLatin1String("replug") ? Action::Replug
                                                          : Action::Quit;
    } else if (name == QLatin1String("status")) {
        if (!wantArguments(0, name))
            return result;
        result.lines = statusLines();
    } else if (name == QLatin1String("help")) {
        // help is not passed through wantArguments, so extra words after it are ignored.
        result.lines = commandHelp();
    } else {
        result.error = QStringLiteral("unknown command '%1' (try help)").arg(name);
    }
    return result;
}

// Output n is bit n-1 of outputs(). For 0x0105 the energised list reads "1 3 9", and only bits up
// to outputCount() are listed.
QStringList BoardConsole::statusLines() const
{
    QStringList energised;
    for (int output = 1; output <= m_board.outputCount(); ++output) {
        if (m_board.outputs() & (1u << (output - 1)))
            energised.append(QString::number(output));
    }
    QStringList faults;
    if (m_faults.silent)
        faults.append(QStringLiteral("silent"));
    if (m_faults.badChecksum)
        faults.append(QStringLiteral("bad-checksum"));
    if (m_faults.wrongHead)
        faults.append(QStringLiteral("wrong-head"));
    if (m_faults.noise)
        faults.append(QStringLiteral("noise"));
    if (m_faults.split.count() > 0)
        faults.append(QStringLiteral("split %1 ms").arg(m_faults.split.count()));
    if (m_faults.delay.count() > 0)
        faults.append(QStringLiteral("delay %1 ms").arg(m_faults.delay.count()));
    // The held mask is listed among the faults only when it is nonzero.
    if (m_board.held() != 0)
        faults.append(QStringLiteral("hold %1").arg(hex(m_board.held(), 4)));

    // A board listening to every address shows "any".
    const QString address = m_board.address() == BoardModel::kAnyAddress
                                ? QStringLiteral("any")
                                : QString::number(m_board.address());
    QStringList lines{
        QStringLiteral("board: %1 at address %2").arg(boardKindName(m_board.kind()), address),
        QStringLiteral("outputs: %1, energised: %2")
            .arg(hex(m_board.outputs(), 4),
                 energised.isEmpty() ? QStringLiteral("none") : energised.join(QLatin1Char(' '))),
        QStringLiteral("inputs: %1").arg(hex(m_board.inputs(), 2)),
        QStringLiteral("faults: %1")
            .arg(faults.isEmpty() ? QStringLiteral("none") : faults.join(QLatin1String(", "))),
        QStringLiteral("overlaps: %1").arg(m_overlaps),
    };
    // The device line appears only once the caller has set a description.
    if (!m_device.isEmpty())
        lines.append(QStringLiteral("device: %1").arg(m_device));
    return lines;
}

QStringList BoardConsole::commandHelp()
{
    return {
        QStringLiteral("Commands (one per line on standard input):"),
        QStringLiteral("  silent on|off        answer nothing"),
        QStringLiteral("  bad-checksum on|off  answer with a wrong checksum"),
        QStringLiteral("  wrong-head on|off    answer with a lead byte other than 0x22"),
        QStringLiteral("  noise on|off         send a stray byte before each answer"),
        QStringLiteral("  split MS             send each answer in two halves MS apart (0: whole)"),
        QStringLiteral("  delay MS             answer MS milliseconds after the frame"),
        QStringLiteral("  inputs 0xNN          set the inputs (bit 0 is input 1)"),
        QStringLiteral("  force 0xHHLL         switch the relays by other means"
                       " (HH outputs 9-16, LL outputs 1-8)"),
        QStringLiteral(
            "  hold 0xHHLL          keep those relays as they are whatever the frames say,"),
        QStringLiteral("                       as if held by hand (force still moves them; hold 0:"
                       " release)"),
        QStringLiteral("  unplug               the device disappears, like a pulled USB adapter"),
        QStringLiteral("  replug               a new device appears at the same link"),
        QStringLiteral(
            "  status               show the relays, inputs, faults, overlaps and device"),
        QStringLiteral("  help                 show this list"),
        QStringLiteral("  quit                 stop the simulator"),
        QStringLiteral("Each command understood is acknowledged with a line 'ok <command>';"
                       " errors go to standard error."),
    };
}

} // namespace relay::sim
