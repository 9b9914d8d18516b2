/*
 * Runs the board simulator. Command-line options build a BoardModel, its Faults and a
 * BoardConsole, and the fault and state options are replayed through the console as start
 * commands. A PtyBoard is then plugged at the link and answers frames from the event loop.
 * Meanwhile CommandInput feeds standard-input lines to the same console and applies the device
 * actions it returns. When the loop ends, through a quit command or a stop signal, the device is
 * unplugged so that the link goes away.
 */
#include "board_console.h"
#include "board_model.h"
#include "pty_board.h"
#include "reply_faults.h"
#include "unix_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace relay::sim;

namespace {

// Each line is flushed at once, so a process reading through a pipe sees it without waiting for a
// buffer to fill.
void say(std::FILE *stream, const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Commands arrive line by line on standard input. Its end only ends the
// reading: the simulator keeps answering until it is stopped.
class CommandInput : public QObject
{
public:
    // The notifier is owned by this object and watches standard input, calling readInput whenever
    // bytes or end of input are there.
    CommandInput(BoardConsole &console, PtyBoard &device, QObject *parent)
        : QObject(parent)
        , m_console(console)
        , m_device(device)
        , m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
    {
        connect(m_notifier, &QSocketNotifier::activated, this, &CommandInput::readInput);
    }

    // Runs one command and answers it: the command's text and "ok <command>"
    // on standard output, or the error on standard error.
    bool run(const QString &line)
    {
        const QString command = line.simplified();
        if (command.isEmpty())
            return true;
        // The console is given the device's current overlap count before every command, so a
        // command that reports it shows an up-to-date value.
        m_console.setOverlaps(m_device.overlaps());
        const BoardConsole::Result result = m_console.execute(command);
        if (!result.ok()) {
            say(stderr, QStringLiteral("error: %1").arg(result.error));
            return false;
        }
        // The console only names the action; the device-level work is done here, because only this
        // class holds the PtyBoard.
        switch (result.action) {
        case BoardConsole::Action::None:
            break;
        case BoardConsole::Action::Unplug:
            m_device.unplug();
            break;
        case BoardConsole::Action::Replug:
            // plug first unplugs, so a failed replug leaves the device unplugged; the description
            // is updated before returning so the console sees that state.
            if (!m_device.plug(m_device.linkPath())) {
                m_console.setDeviceDescription(m_device.description());
                say(stderr, QStringLiteral("error: replug failed: %1").arg(m_device.errorString()));
                return false;
            }
            break;
        case BoardConsole::Action::Quit:
            QCoreApplication::quit();
            break;
        }
        // Done after the action so that later commands describe the device as it now is;
        // result.lines were produced before the action ran.
        m_console.setDeviceDescription(m_device.description());
        for (const QString &text : result.lines)
            say(stdout, text);
        // The acknowledgement echoes the simplified command, so "  force   0x0001 " is
        // acknowledged as "ok force 0x0001".
        say(stdout, QStringLiteral("ok %1").arg(command));
        return true;
    }

private:
    void readInput()
    {
        char buffer[1024];
        // A count of 0 is end of input, and it switches the notifier off for good while the board
        // keeps answering; EINTR leaves it on for another try, and any other error also switches
        // it off.
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            if (count == 0 || errno != EINTR)
                m_notifier->setEnabled(false);
            return;
        }
        // Bytes after the last newline stay in m_pending until a later read completes the line;
        // only lines ended by a newline are run.
        m_pending.append(buffer, count);
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(m_pending.left(end));
            m_pending.remove(0, end + 1);
            // The result is ignored: a failed command has already reported itself on standard
            // error, and the lines after it still run.
            run(line);
        }
    }

    BoardConsole &m_console;
    PtyBoard &m_device;
    QSocketNotifier *m_notifier;
    QByteArray m_pending;
};

// The help text: an introduction, the console's command list from BoardConsole::commandHelp, then
// the log format, joined with newlines.
QString description()
{
    QStringList text{
        QStringLiteral("Simulates a serial relay board on a pseudo-terminal, so that the relay"),
        QStringLiteral("programs can be tried without hardware. The program opens the link as its"),
        QStringLiteral("serial port (e.g. RELAY_COM1=PATH) and the simulator answers every frame"),
        QStringLiteral("to its address as the board would. Stop it with Ctrl+C or SIGTERM."),
        QString(),
        QStringLiteral("relay16 answers the status query (0x10), set-all (0x13) and single"),
        QStringLiteral("output on/off (0x12/0x11) for outputs 1-16; module4 has outputs 1-4 and"),
        QStringLiteral("inputs 1-4. Frames with a wrong head or checksum, to another address or"),
        QStringLiteral("with an unknown command are not answered."),
        QString(),
    };
    text += BoardConsole::commandHelp();
    text += QStringList{
        QString(),
        QStringLiteral("The log has one line per well-formed frame received:"),
        QStringLiteral(
            "  <milliseconds since start> <8 hex bytes>, e.g. 1234 55 01 10 00 00 00 00 66"),
        QStringLiteral("On start-up the line 'clock: <N> ms since the epoch at log time 0' on"),
        QStringLiteral("standard output says when that count began."),
    };
    return text.join(QLatin1Char('\n'));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("relay-board-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption kind(QStringLiteral("kind"),
                                  QStringLiteral("Board kind: relay16 (default) or module4."),
                                  QStringLiteral("KIND"), QStringLiteral("relay16"));
    const QCommandLineOption address(
        QStringLiteral("address"),
        QStringLiteral("Board address 0-255, or 'any' to answer every address (default 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Symbolic link to create to the device (required). A stale link is"
                       " replaced; any other file there is not."),
        QStringLiteral("PATH"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Log each frame received to FILE (overwritten)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption silent(QStringLiteral("silent"),
                                    QStringLiteral("Start silent (as 'silent on')."));
    const QCommandLineOption badChecksum(
        QStringLiteral("bad-checksum"),
        QStringLiteral("Start with bad checksums (as 'bad-checksum on')."));
    const QCommandLineOption wrongHead(
        QStringLiteral("wrong-head"),
        QStringLiteral("Start with a wrong lead byte (as 'wrong-head on')."));
    const QCommandLineOption noise(
        QStringLiteral("noise"),
        QStringLiteral("Start with a stray byte before each reply (as 'noise on')."));
    const QCommandLineOption split(
        QStringLiteral("split"),
        QStringLiteral("Send replies in two halves MS apart (as 'split MS')."),
        QStringLiteral("MS"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Answer MS milliseconds late (as 'delay MS')."),
                                   QStringLiteral("MS"));
    const QCommandLineOption inputs(QStringLiteral("inputs"),
                                    QStringLiteral("Initial inputs (as 'inputs 0xNN')."),
                                    QStringLiteral("0xNN"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Initial relay states (as 'force 0xHHLL')."),
                                   QStringLiteral("0xHHLL"));
    const QCommandLineOption hold(
        QStringLiteral("hold"),
        QStringLiteral("Relays held in their state from the start (as 'hold 0xHHLL')."),
        QStringLiteral("0xHHLL"));
    parser.addOptions({kind, address, link, log, silent, badChecksum, wrongHead, noise, split,
                       delay, inputs, force, hold});
    // QCommandLineParser::process handles --help and --version itself, and for an unknown option
    // it prints an error and exits before the checks below.
    parser.process(app);

    // Usage errors exit with status 2, while failures to open the log or plug the device exit with
    // 1.
    const auto usageError = [](const QString &message) {
        say(stderr, QStringLiteral("relay-board-sim: %1 (see --help)").arg(message));
        return 2;
    };
    const auto boardKind = boardKindFromName(parser.value(kind));
    if (!boardKind)
        return usageError(QStringLiteral("unknown board kind '%1'").arg(parser.value(kind)));
    // "any" is checked before parsing, so it maps to kAnyAddress; any other text has to pass
    // parseNumber with 255 as the limit.
    int boardAddress = BoardModel::kAnyAddress;
    if (parser.value(address) != QLatin1String("any")) {
        const auto number = BoardConsole::parseNumber(parser.value(address), 255);
        if (!number)
            return usageError(QStringLiteral("address must be 0-255 or any"));
        boardAddress = int(*number);
    }
    // The link is checked only after kind and address, so errors in those are reported first.
    if (!parser.isSet(link))
        return usageError(QStringLiteral("--link PATH is required"));

    BoardModel board(*boardKind, boardAddress);
    Faults faults;
    BoardConsole console(board, faults);

    // Fault options are the stdin commands given up front.
    QStringList startCommands;
    // Flag options become fixed "... on" commands, and options with a value become their first
    // name plus the value, so --delay 50 gives "delay 50". All of them run before the device
    // exists, so the board state and faults are in place before any frame can arrive. The first
    // command that fails ends the program with status 2 and the console's message.
    for (const auto &[option, command] :
         {std::pair{&silent, "silent on"}, std::pair{&badChecksum, "bad-checksum on"},
          std::pair{&wrongHead, "wrong-head on"}, std::pair{&noise, "noise on"}}) {
        if (parser.isSet(*option))
            startCommands.append(QLatin1String(command));
    }
    for (const QCommandLineOption *option : {&split, &delay, &inputs, &force, &hold}) {
        if (parser.isSet(*option))
            startCommands.append(option->names().front() + QLatin1Char(' ') +
                                 parser.value(*option));
    }
    for (const QString &command : startCommands) {
        const auto result = console.execute(command);
        if (!result.ok())
            return usageError(result.error);
    }

    // The device is made only after the start commands succeed, so a usage error never creates a
    // pseudo-terminal or a link.
    PtyBoard device(board, faults);
    // The log is opened before plugging because frames can only arrive once the link exists, so
    // none of them miss the log.
    if (parser.isSet(log) && !device.openLog(parser.value(log))) {
        say(stderr, QStringLiteral("relay-board-sim: %1").arg(device.errorString()));
        return 1;
    }
    // Ctrl+C, SIGTERM and a closed terminal end the event loop so that the
    // link is removed on the way out.
    zerlin::UnixSignals stopSignals;
    QObject::connect(&stopSignals, &zerlin::UnixSignals::terminate, &app, &QCoreApplication::quit);
    QObject::connect(&stopSignals, &zerlin::UnixSignals::hangup, &app, &QCoreApplication::quit);
    // Whoever reads our output may go away first; that is no reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    if (!device.plug(parser.value(link))) {
        say(stderr, QStringLiteral("relay-board-sim: %1").arg(device.errorString()));
        return 1;
    }
    // The console needs the description before the first standard-input command can ask for it.
    console.setDeviceDescription(device.description());
    CommandInput input(console, device, &app);

    // The clock line comes before the ready line. The ready line repeats the --address text as it
    // was given, so it can read "any".
    say(stdout, QStringLiteral("clock: %1 ms since the epoch at log time 0")
                    .arg(device.logStartMsSinceEpoch()));
    say(stdout, QStringLiteral("ready: %1 at address %2 on %3")
                    .arg(boardKindName(board.kind()), parser.value(address), device.description()));
    const int status = app.exec();
    // Removes the link as soon as the loop ends; the PtyBoard destructor would also unplug, but
    // only later.
    device.unplug();
    return status;
}
