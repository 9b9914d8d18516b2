#pragma once

#include "control_request.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zerlin::ctl {

// zerlinctl's exit statuses; each means one thing (sysexits for the last).
enum ExitStatus {
    kExitDone = 0,
    kExitRefused = 1, // the service refused, or the board did not confirm in time
    kExitUsage = 2,
    kExitUnavailable = 69, // no service at the socket
};

// What the command line asks for: help, the version, or one request.
struct CommandLine
{
    enum class Action {
        Request,
        Help,
        Version,
        UsageError,
    };
    Action action = Action::UsageError;
    std::optional<control::Request> request;
    QString socketPath; // empty: the default
    bool json = false;
    QString error; // for UsageError
    QString helpText;
};

// `arguments` as main() gets them, the program name first.
CommandLine parseCommandLine(const QStringList &arguments);

// A route on the command line: digits are its number (1–16), anything else
// its name. Empty with `error` set when it is neither.
std::optional<control::RouteRef> parseRouteArgument(const QString &text, QString *error);

} // namespace zerlin::ctl
