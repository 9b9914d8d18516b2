// zerlinctl: asks the zerlind service through its control socket.
#include "control_socket_path.h"
#include "ctl_client.h"
#include "ctl_command_line.h"
#include "ctl_output.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <cstdio>

using namespace zerlin;

namespace {

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

void complain(const QString &problem)
{
    print(stderr, QStringLiteral("zerlinctl: %1\n").arg(problem));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zerlinctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZERLIN_VERSION));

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

    const QString socketPath =
        commandLine.socketPath.isEmpty() ? control::clientSocketPath() : commandLine.socketPath;
    const ctl::Exchange exchange =
        ctl::exchange(socketPath, control::encodeRequest(*commandLine.request));
    if (exchange.outcome != ctl::Exchange::Outcome::Answered) {
        complain(ctl::exchangeProblem(exchange, socketPath));
        return ctl::kExitUnavailable;
    }

    const bool colour = ctl::wantColour(::isatty(STDOUT_FILENO) == 1, qgetenv("NO_COLOR"));
    const ctl::Output output =
        ctl::formatAnswer(*commandLine.request, exchange.answer, commandLine.json, colour);
    print(stdout, output.out);
    if (output.problem)
        complain(*output.problem);
    return output.exitStatus;
}
