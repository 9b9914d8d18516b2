/*
 * Turns zerlinctl's arguments into a CommandLine. QCommandLineParser reads the options and handles
 * help and version; the first positional word then picks the command, and the remaining words and
 * options are checked and built into one control request. Every check fails through usage(), which
 * throws a UsageError; parseCommandLine catches it and keeps its message, so the helpers stop at
 * the first problem without passing errors back. parseRouteArgument is the one route check, used
 * for every ROUTE argument.
 */
#include "ctl_command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace zerlin::ctl {

namespace {

using control::Request;

// The text --help shows above the options; its list of commands has to match the ones request()
// accepts.
const char kDescription[] =
    "Asks the zerlind service, through its control socket, how the routes stand\n"
    "and switches them.\n"
    "\n"
    "Commands:\n"
    "  status                             the board, the schedule and every route\n"
    "  on ROUTE...                        switch routes on and wait for the board\n"
    "  off ROUTE...                       switch routes off and wait for the board\n"
    "  toggle ROUTE...                    flip the wanted state of routes\n"
    "  all on|off                         switch all 16 routes\n"
    "  pulse ROUTE SECONDS                on now, off after SECONDS (1-86400)\n"
    "  next [--count N]                   the next N switches of the schedule (10)\n"
    "  history [--last N] [--since TIME]  the switch history, newest last\n"
    "  reload                             reload the schedule now\n"
    "  pause ROUTE --until TIME           the schedule leaves ROUTE as it is until TIME\n"
    "  skip ROUTE                         leave out the next scheduled switch of ROUTE\n"
    "  resume ROUTE                       end a pause (ROUTE into the schedule's state)\n"
    "                                     or cancel a skip\n"
    "  schedule                           the entries of Note.ini and the companion file\n"
    "  add [--id NAME] 'ENTRY'            add an entry, written as in the companion file:\n"
    "                                     'route 3 on sunset -15 not-after 22:30 daily'\n"
    "  remove KEY                         remove the entry KEY (0301, porch-on, ...)\n"
    "\n"
    "A ROUTE is its number (1-16) or its name. TIME is ISO 8601, e.g.\n"
    "2024-03-19T18:00:00 (local time) or 2024-03-19T18:00:00+01:00.\n"
    "Exit status: 0 done, 1 refused by the service or not confirmed by the board,\n"
    "2 usage error, 69 no service at the socket.";

// Carries a usage message from any depth of the parsing up to the catch in parseCommandLine.
struct UsageError
{
    QString message;
};

// Marked noreturn so it can end a function that must return a value, as at the end of request().
[[noreturn]] void usage(const QString &message)
{
    throw UsageError{message};
}

// Both bounds are included, and text toInt cannot read whole, such as "12x" or "", fails like a
// number out of range; the message names the argument, e.g. "SECONDS must be a number from 1 to
// ..., not "0"".
int number(const QString &text, const QString &what, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        usage(QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"")
                  .arg(what)
                  .arg(low)
                  .arg(high)
                  .arg(text));
    return value;
}

// Passes parseRouteArgument's own message on as the usage error.
control::RouteRef route(const QString &text)
{
    QString error;
    const std::optional<control::RouteRef> route = parseRouteArgument(text, &error);
    if (!route)
        usage(error);
    return *route;
}

// Counts the words after the command, both bounds included; form follows "usage: zerlinctl" in the
// message.
void expectArguments(const QStringList &arguments, qsizetype low, qsizetype high,
                     const QString &form)
{
    if (arguments.size() < low || arguments.size() > high)
        usage(QStringLiteral("usage: zerlinctl %1").arg(form));
}

// On, off and toggle all ask the service to wait for the board; each argument becomes one route
// reference, in the order given, up to kLastRoute of them.
Request switchRequest(const QStringList &arguments, control::SwitchState state,
                      const QString &command)
{
    expectArguments(arguments, 1, control::kLastRoute, command + QStringLiteral(" ROUTE..."));
    control::SetRequest request;
    request.state = state;
    request.wait = true;
    for (const QString &argument : arguments)
        request.routes.append(route(argument));
    return request;
}

// --last and --since may be given together, and both are then sent.
Request historyRequest(const QCommandLineParser &parser)
{
    control::HistoryRequest request;
    if (parser.isSet(QStringLiteral("last")))
        request.last = number(parser.value(QStringLiteral("last")), QStringLiteral("--last"), 1,
                              control::kMaxHistoryLast);
    if (parser.isSet(QStringLiteral("since"))) {
        const QString text = parser.value(QStringLiteral("since"));
        request.since = control::parseTime(text);
        // parseTime's result is checked rather than the text, so any text it cannot read is
        // refused here.
        if (!request.since->isValid())
            usage(QStringLiteral("--since wants an ISO 8601 time such as 2024-03-19T18:00:00, "
                                 "not \"%1\"")
                      .arg(text));
    }
    // The default count applies only when neither option is given; --since alone asks for every
    // line from that time on.
    if (!request.last && !request.since)
        request.last = control::kDefaultHistoryLast;
    return request;
}

Request request(const QCommandLineParser &parser)
{
    QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty())
        usage(QStringLiteral("no command given"));
    // The command word is taken off, so the checks below count only its arguments.
    const QString command = arguments.takeFirst();

    // Each option belongs to one command; elsewhere it is a mistake.
    const QList<std::pair<QString, QString>> owners = {{"count", "next"},
                                                       {"last", "history"},
                                                       {"since", "history"},
                                                       {"until", "pause"},
                                                       {"id", "add"}};
    // This runs before the command is looked at, so "zerlinctl foo --count 3" reports the
    // misplaced option rather than the unknown command.
    for (const auto &[option, owner] : owners) {
        if (parser.isSet(option) && command != owner)
            usage(QStringLiteral("--%1 goes with \"%2\" only").arg(option, owner));
    }

    if (command == QLatin1String("status")) {
        expectArguments(arguments, 0, 0, command);
        return control::StatusRequest{};
    }
    if (command == QLatin1String("on"))
        return switchRequest(arguments, control::SwitchState::On, command);
    if (command == QLatin1String("off"))
        return switchRequest(arguments, control::SwitchState::Off, command);
    if (command == QLatin1String("toggle"))
        return switchRequest(arguments, control::SwitchState::Toggle, command);
    // Exactly one word, "on" or "off", matched with case.
    if (command == QLatin1String("all")) {
        expectArguments(arguments, 1, 1, QStringLiteral("all on|off"));
        if (arguments[0] != QLatin1String("on") && arguments[0] != QLatin1String("off"))
            usage(QStringLiteral("usage: zerlinctl all on|off"));
        return control::AllRequest{arguments[0] == QLatin1String("on")};
    }
    if (command == QLatin1String("pulse")) {
        expectArguments(arguments, 2, 2, QStringLiteral("pulse ROUTE SECONDS"));
        // The route comes first, then the seconds, each checked in that order.
        return control::PulseRequest{
            route(arguments[0]),
            number(arguments[1], QStringLiteral("SECONDS"), 1, control::kMaxPulseSeconds)};
    }
    if (command == QLatin1String("next")) {
        expectArguments(arguments, 0, 0, QStringLiteral("next [--count N]"));
        control::NextRequest next;
        // Without --count the request keeps the count NextRequest starts with.
        if (parser.isSet(QStringLiteral("count")))
            next.count = number(parser.value(QStringLiteral("count")), QStringLiteral("--count"), 1,
                                control::kMaxNextCount);
        return next;
    }
    if (command == QLatin1String("history")) {
        expectArguments(arguments, 0, 0, QStringLiteral("history [--last N] [--since TIME]"));
        return historyRequest(parser);
    }
    if (command == QLatin1String("reload")) {
        expectArguments(arguments, 0, 0, command);
        return control::ReloadRequest{};
    }
    if (command == QLatin1String("pause")) {
        // The argument count is checked before --until, so "pause" alone gets the usage line.
        expectArguments(arguments, 1, 1, QStringLiteral("pause ROUTE --until TIME"));
        if (!parser.isSet(QStringLiteral("until")))
            usage(QStringLiteral("usage: zerlinctl pause ROUTE --until TIME"));
        const QString text = parser.value(QStringLiteral("until"));
        const QDateTime until = control::parseTime(text);
        if (!until.isValid())
            usage(QStringLiteral("--until wants an ISO 8601 time such as 2027-01-05T08:00, not "
                                 "\"%1\"")
                      .arg(text));
        return control::HoldRequest{control::HoldRequest::Action::Pause, route(arguments[0]),
                                    until};
    }
    if (command == QLatin1String("skip") || command == QLatin1String("resume")) {
        expectArguments(arguments, 1, 1, command + QStringLiteral(" ROUTE"));
        // Skip and resume take only a route; neither carries a time.
        return control::HoldRequest{command == QLatin1String("skip")
                                        ? control::HoldRequest::Action::Skip
                                        : control::HoldRequest::Action::Resume,
                                    route(arguments[0]), std::nullopt};
    }
    if (command == QLatin1String("schedule")) {
        expectArguments(arguments, 0, 0, command);
        return control::ScheduleRequest{};
    }
    if (command == QLatin1String("add")) {
        // The entry in one argument, or in words the shell split.
        const QString entry = arguments.join(QLatin1Char(' ')).trimmed();
        // Empty after joining and trimming, e.g. only blank arguments, counts as no entry.
        if (entry.isEmpty())
            usage(QStringLiteral("usage: zerlinctl add [--id NAME] 'route 3 on 18:00:00 daily'"));
        // The limit applies to the joined, trimmed text that is sent.
        if (entry.size() > control::kMaxEntryTextLength)
            usage(QStringLiteral("the entry is longer than %1 characters")
                      .arg(control::kMaxEntryTextLength));
        control::EditRequest add;
        add.action = control::EditRequest::Action::Add;
        add.entry = entry;
        // Without --id the value is empty, leaving the name to the service as the option's help
        // says.
        add.id = parser.value(QStringLiteral("id"));
        return add;
    }
    if (command == QLatin1String("remove")) {
        expectArguments(arguments, 1, 1, QStringLiteral("remove KEY"));
        control::EditRequest remove;
        remove.action = control::EditRequest::Action::Remove;
        // The key is sent as given; whether it names an entry is for the service to answer.
        remove.key = arguments[0];
        return remove;
    }
    // Every known command has returned above; this throw ends the function for any other word.
    usage(QStringLiteral("unknown command \"%1\"").arg(command));
}

} // namespace

// All digits reads as a number: one or two digits from 1 to 16, so "7" and "07" give route 7 while
// "007", "0" and "17" are refused. Anything else, such as "+3" or " 3", is taken as a name, kept
// untrimmed, if it is not blank and not longer than kMaxRouteNameLength. error is written only on
// failure.
std::optional<control::RouteRef> parseRouteArgument(const QString &text, QString *error)
{
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (digits) {
        const int number = text.toInt();
        if (text.size() <= 2 && number >= control::kFirstRoute && number <= control::kLastRoute)
            return number;
        *error = QStringLiteral("route %1: routes are numbered 1 to 16").arg(text);
        return std::nullopt;
    }
    if (text.trimmed().isEmpty() || text.size() > control::kMaxRouteNameLength) {
        *error = QStringLiteral("\"%1\" is not a route number or name").arg(text);
        return std::nullopt;
    }
    return text;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    // Adding the options registers them with the parser, and the help text is taken before parsing
    // so it is there even when the arguments fail to parse.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({
        {"socket",
         "The service's control socket (default: the user's service, else "
         "/run/zerlin/zerlind.sock).",
         "PATH"},
        {"json", "Print the answer as one JSON document."},
        {"count", "next: how many switches (1-1000, default 10).", "N"},
        {"last", "history: the newest N lines (default 20 without --since).", "N"},
        {"since", "history: the lines from TIME on.", "TIME"},
        {"until", "pause: when the pause ends.", "TIME"},
        {"id", "add: the name of a companion file's entry (default: the service names it).",
         "NAME"},
    });
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("The command and its arguments; see above."),
                                 QStringLiteral("COMMAND [ARGUMENTS...]"));

    CommandLine result;
    result.helpText = parser.helpText();
    // Unknown options and options missing their value fail here, with the parser's own message.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // Help and version only set the action; nothing is printed here, and they win over any command
    // given with them.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        return result;
    }
    // A relative path is taken from the current folder, as in any other
    // program; QLocalSocket would look for it in the temporary folder.
    const QString socket = parser.value(QStringLiteral("socket"));
    // Without --socket, socketPath is left as it is.
    if (!socket.isEmpty())
        result.socketPath = QFileInfo(socket).absoluteFilePath();
    result.json = parser.isSet(QStringLiteral("json"));
    // Only building the request can throw; the socket path and --json are already set when a usage
    // error is stored.
    try {
        result.request = request(parser);
        result.action = CommandLine::Action::Request;
    } catch (const UsageError &error) {
        result.error = error.message;
    }
    return result;
}

} // namespace zerlin::ctl
