// zerlinctl: asks the zerlind service through its control socket.
#include "control_socket_path.h"
#include "ctl_client.h"
#include "ctl_command_line.h"
#include "ctl_output.h"

#ifdef ZERLIN_HAVE_WEB
#include "web_user_command.h"

#include <termios.h>

#include <iostream>
#include <string>
#endif

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <cstdio>

using namespace zerlin;

namespace {

// Converts to the locale's 8-bit encoding and adds no newline; callers end their text themselves.
void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

void complain(const QString &problem)
{
    // Every message on standard error starts with "zerlinctl: ".
    print(stderr, QStringLiteral("zerlinctl: %1\n").arg(problem));
}

#ifdef ZERLIN_HAVE_WEB
// A line of standard input; from a terminal without echo, so the password
// is not shown.
std::optional<QString> readSecretLine(const QString &prompt, bool terminal)
{
    termios saved{};
    // Echo is turned off only on a terminal; piped input is read without a prompt.
    if (terminal) {
        print(stderr, prompt);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    const bool read = bool(std::getline(std::cin, line));
    if (terminal) {
        // The saved settings come back before the newline, which stands in for the Enter the user
        // typed unseen.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        print(stderr, QStringLiteral("\n"));
    }
    // End of input before a line gives nullopt, not an empty password.
    if (!read)
        return std::nullopt;
    return QString::fromStdString(line);
}

int webUser(const QStringList &arguments)
{
    const auto parsed = web::parseWebUserCommand(arguments);
    if (const auto *problem = std::get_if<QString>(&parsed)) {
        complain(*problem);
        print(stderr, web::webUserUsage());
        return ctl::kExitUsage;
    }
    const web::WebUserCommand &command = std::get<web::WebUserCommand>(parsed);
    // With --password-stdin standard input is never treated as a terminal, so no prompt is shown
    // and echo stays as it is.
    const bool terminal = !command.passwordFromStdin && ::isatty(STDIN_FILENO) == 1;
    // Adding a user needs a password. Without a terminal and without --password-stdin there is
    // nowhere to read it, so this is a usage error.
    if (command.action == web::WebUserCommand::Action::Add && !command.passwordFromStdin &&
        !terminal) {
        complain(QStringLiteral("no terminal to ask the password on; use --password-stdin"));
        return ctl::kExitUsage;
    }
    web::WebUserIo io;
    io.interactive = terminal;
    io.readPassword = [terminal](const QString &prompt) {
        return readSecretLine(prompt, terminal);
    };
    io.out = [](const QString &text) { print(stdout, text); };
    io.err = [](const QString &text) { complain(text); };
    return web::runWebUserCommand(command, io);
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zerlinctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZERLIN_VERSION));

#ifdef ZERLIN_HAVE_WEB
    // web-user is taken before parseCommandLine, so its arguments never reach the normal parser.
    if (QCoreApplication::arguments().value(1) == QLatin1String("web-user"))
        return webUser(QCoreApplication::arguments().mid(2));
#endif
    const ctl::CommandLine commandLine = ctl::parseCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case ctl::CommandLine::Action::Help:
        print(stdout, commandLine.helpText);
        return ctl::kExitDone;
    case ctl::CommandLine::Action::Version:
        print(stdout, QStringLiteral("zerlinctl %1\n").arg(QCoreApplication::applicationVersion()));
        return ctl::kExitDone;
    case ctl::CommandLine::Action::UsageError:
        complain(commandLine.error);
        print(stderr, QStringLiteral("Try 'zerlinctl --help'.\n"));
        return ctl::kExitUsage;
    case ctl::CommandLine::Action::Request:
        break;
    }

    // An empty --socket value means the default client path.
    const QString socketPath =
        commandLine.socketPath.isEmpty() ? control::clientSocketPath() : commandLine.socketPath;
    const ctl::Exchange exchange =
        ctl::exchange(socketPath, control::encodeRequest(*commandLine.request));
    // Any outcome but Answered ends with status 69 before formatting, with a message built from
    // the exchange and the path tried.
    if (exchange.outcome != ctl::Exchange::Outcome::Answered) {
        complain(ctl::exchangeProblem(exchange, socketPath));
        return ctl::kExitUnavailable;
    }

    const bool colour = ctl::wantColour(::isatty(STDOUT_FILENO) == 1, qgetenv("NO_COLOR"));
    const ctl::Output output =
        ctl::formatAnswer(*commandLine.request, exchange.answer, commandLine.json, colour);
    // Standard output is written even when a problem follows, so a table and its warning both
    // appear.
    print(stdout, output.out);
    if (output.problem)
        complain(*output.problem);
    return output.exitStatus;
}
