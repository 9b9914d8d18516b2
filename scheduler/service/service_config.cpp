/*
 * Turns the command line and an INI-style configuration file into a ServiceConfig, or into one
 * ConfigError that names the file and line of the first bad value. load() parses the options and
 * picks the configuration file. readFile() then sorts each entry into a Settings slot, handing
 * route safety keys to readRouteSafety() and collecting [interlock] entries for readInterlocks().
 * readCommandLine() fills a second Settings, and apply() merges the two, checks them and writes
 * m_config. Any step that finds a fault calls fail(), which records the error and exit code and
 * returns false, so loading stops at the first fault.
 */
#include "service_config.h"

#include "companion_file.h"
#include "control_socket_path.h"
#include "ini_reader.h"
#include "note_file.h"
#include "port_mapping.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace zerlin {

namespace {

// The only [mqtt] keys readFile() accepts; their values are stored as written, with their lines,
// and any other key in [mqtt] is reported as unknown.
const QStringList kMqttKeys = {
    QStringLiteral("host"),      QStringLiteral("port"),       QStringLiteral("tls"),
    QStringLiteral("cafile"),    QStringLiteral("username"),   QStringLiteral("password_file"),
    QStringLiteral("client_id"), QStringLiteral("base_topic"), QStringLiteral("discovery_prefix"),
    QStringLiteral("qos"),
};

// The only [web] keys accepted; like kMqttKeys, their values are stored without being checked
// here.
const QStringList kWebKeys = {
    QStringLiteral("listen"),         QStringLiteral("users_file"),
    QStringLiteral("cert"),           QStringLiteral("key"),
    QStringLiteral("session_hours"),  QStringLiteral("max_connections"),
    QStringLiteral("max_live_pages"),
};

// Highest port number accepted from [board] port or --port; the lowest is 1.
constexpr int kMaxPort = 255;

// Accepts only 1 to 6 plain decimal digits, so signs, spaces and hex are refused and toInt()
// cannot overflow; then checks the inclusive range. With 1..16, "07" stores 7 and returns true,
// "17" stores 17 but returns false, and "-1" and "1234567" fail the pattern.
bool parseNumber(const QString &text, int low, int high, int *number)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(text).hasMatch())
        return false;
    *number = text.toInt();
    return *number >= low && *number <= high;
}

// "500ms", "2s", "30m", "1h": a number and one of `units` (suffix, milliseconds).
std::optional<std::chrono::milliseconds>
parseDuration(const QString &text, const QList<std::pair<QString, qint64>> &units)
{
    // The suffix must be lowercase, and spaces may follow the number: "2 s" matches, while "2S"
    // and "1.5s" do not. At most nine digits, so even 999999999 times 3600000 stays far inside 64
    // bits.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9}) *([a-z]+)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The first suffix equal to the captured unit wins; "30m" with kOnTimeUnits gives 30 × 60000 =
    // 1800000 ms. A unit missing from `units`, such as "500ms" for an on-time, falls through to
    // nullopt.
    for (const auto &[suffix, factor] : units) {
        if (match.captured(2) == suffix)
            return std::chrono::milliseconds(match.captured(1).toLongLong() * factor);
    }
    return std::nullopt;
}

// Dead times take ms or s; on-times take s, m or h, so "500ms" is refused as a max_on.
const QList<std::pair<QString, qint64>> kDeadTimeUnits = {{QStringLiteral("ms"), 1},
                                                          {QStringLiteral("s"), 1000}};
const QList<std::pair<QString, qint64>> kOnTimeUnits = {
    {QStringLiteral("s"), 1000}, {QStringLiteral("m"), 60000}, {QStringLiteral("h"), 3600000}};
// Upper bound for N.max_on: one week, the 168h named in its error message.
constexpr std::chrono::hours kMaxOnLimit{24 * 7};

} // namespace

// Raw values from one source, kept until apply() merges and checks them; load() fills one from the
// file and one from the command line.
struct ServiceConfigLoader::Settings
{
    // A value from one place: the file (with its line) or the command line
    // (with the option's name), so that a bad value can be named where it was
    // written.
    struct Value
    {
        QString value;
        QString file;   // empty for the command line
        int line = 0;   // in `file`
        QString option; // "--address" for the command line
        // True only when the value was given, so an empty value written on purpose differs from
        // one never written.
        bool set = false;

        // Relative paths are taken from the file's folder, or from the
        // current folder for the command line.
        QString path() const
        {
            // With file /etc/zerlin/zerlind.conf and value "../Note.ini" this gives /etc/Note.ini;
            // an absolute value is only cleaned.
            const QDir base = file.isEmpty() ? QDir::current() : QFileInfo(file).absoluteDir();
            return QDir::cleanPath(base.absoluteFilePath(value));
        }
    };

    Value device, port, address, schedule, restore, history, socket;
    Value companion, holidays, latitude, longitude;
    // Route names, indexed by route minus one; unset ones stay empty and become empty names in
    // ServiceConfig.
    std::array<Value, kRouteCount> routes;
    QMap<QString, ConfigValue> mqtt;
    // Set by any entry under [web], before its key is checked.
    bool webSection = false;
    QMap<QString, ConfigValue> web;
};

// Three shapes: "zerlind: /etc/zerlin/zerlind.conf:12: msg" with a line, "zerlind:
// /etc/zerlin/zerlind.conf: msg" with only a file, and "zerlind: msg" when no file is involved.
QString ConfigError::format() const
{
    QString where;
    if (!file.isEmpty())
        where =
            line > 0 ? QStringLiteral("%1:%2: ").arg(file).arg(line) : file + QStringLiteral(": ");
    return QStringLiteral("zerlind: ") + where + message;
}

QString ServiceConfig::routeName(int route) const
{
    // Routes are numbered from 1; 0 or 17 give an empty string instead of indexing the array.
    if (route < 1 || route > kRouteCount)
        return {};
    return routeNames[size_t(route - 1)];
}

ServiceConfigLoader::ServiceConfigLoader(ConfigDefaults defaults)
    : m_defaults(std::move(defaults))
    , m_parser(std::make_unique<QCommandLineParser>())
{
    // Only these options are known to the parser, and any other option makes parse() fail in
    // load(). The remaining configuration keys have no command-line form.
    QCommandLineParser &p = *m_parser;
    p.setApplicationDescription(
        QStringLiteral("Runs the schedule of a 16-route relay board without a window.\n"
                       "Every option can also be set in the configuration file; the command "
                       "line wins."));
    p.addHelpOption();
    p.addVersionOption();
    p.addOptions({
        {QStringLiteral("config"),
         QStringLiteral("Configuration file (default /etc/zerlin/zerlind.conf when it exists, "
                        "else $XDG_CONFIG_HOME/zerlin/zerlind.conf)."),
         QStringLiteral("FILE")},
        {QStringLiteral("device"), QStringLiteral("Serial device of the board."),
         QStringLiteral("PATH")},
        {QStringLiteral("port"),
         QStringLiteral("Serial port number instead of a device: /dev/ttyS<N-1>, COMN on "
                        "Windows, or what RELAY_COM<N> names."),
         QStringLiteral("N")},
        {QStringLiteral("address"),
         QStringLiteral("Board address, %1 to %2 (default 1).")
             .arg(kMinBoardAddress)
             .arg(kMaxBoardAddress),
         QStringLiteral("N")},
        {QStringLiteral("schedule"),
         QStringLiteral("The Note.ini to run (default: the one zerlin uses)."),
         QStringLiteral("FILE")},
        {QStringLiteral("restore"),
         QStringLiteral("At start, keep the board's states (adopt) or put every route into the "
                        "state the schedule last set (schedule, the default)."),
         QStringLiteral("adopt|schedule")},
        {QStringLiteral("history"),
         QStringLiteral("Switch history file (default history.csv beside the schedule; none "
                        "keeps no history)."),
         QStringLiteral("FILE")},
        {QStringLiteral("socket"), QStringLiteral("Control socket path."), QStringLiteral("PATH")},
    });
}

// Defined here because the header only forward-declares QCommandLineParser, and unique_ptr needs
// the complete type where it deletes it.
ServiceConfigLoader::~ServiceConfigLoader() = default;

QString ServiceConfigLoader::helpText() const
{
    return m_parser->helpText();
}

QString ServiceConfigLoader::defaultSocketPath()
{
    // Falls back to the system service's fixed socket path when the control module's rule yields
    // an empty path.
    const QString path = control::defaultSocketPath();
    return path.isEmpty() ? QString::fromLatin1(control::kSystemSocketPath) : path;
}

QString ServiceConfigLoader::defaultSchedulePath() const
{
    // STATE_DIRECTORY may list several folders separated by colons, and only the first is used:
    // "/var/lib/zerlin:/var/lib/other" gives /var/lib/zerlin/Note.ini.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!state.isEmpty())
        return QDir(state).filePath(QStringLiteral("Note.ini"));
    return noteFilePath(m_defaults.programDir);
}

// Always returns false, so callers can write `return fail(...)`; only the latest failure is kept,
// and the exit code defaults to kExitConfigError.
bool ServiceConfigLoader::fail(QString file, int line, QString message, int exitCode)
{
    m_error = {std::move(file), line, std::move(message)};
    m_exitCode = exitCode;
    return false;
}

ServiceConfigLoader::Outcome ServiceConfigLoader::load(const QStringList &arguments)
{
    // Resets all state so the loader can be used again; readRouteSafety() and readInterlocks()
    // write m_config.safety directly while readFile() runs.
    m_config = {};
    m_error = {};
    m_exitCode = 0;
    // Malformed options exit with kExitUsageError rather than the configuration error code.
    if (!m_parser->parse(arguments)) {
        fail({}, 0, m_parser->errorText() + QStringLiteral(" Try --help."), kExitUsageError);
        return Outcome::Failed;
    }
    // Help and version are answered before positional arguments are checked or any file is read,
    // so they work even with a broken configuration.
    if (m_parser->isSet(QStringLiteral("help")))
        return Outcome::ShowHelp;
    if (m_parser->isSet(QStringLiteral("version")))
        return Outcome::ShowVersion;
    if (!m_parser->positionalArguments().isEmpty()) {
        fail({}, 0,
             QStringLiteral("unexpected argument \"%1\". Try --help.")
                 .arg(m_parser->positionalArguments().constFirst()),
             kExitUsageError);
        return Outcome::Failed;
    }

    QString configPath;
    // The search order is: --config, made absolute against the current folder; then the system
    // file if it exists; then zerlin/zerlind.conf in the user's config folder if it exists. With
    // none of these, configPath stays empty and only options and defaults apply. A --config naming
    // a missing file still fails in readFile().
    if (m_parser->isSet(QStringLiteral("config"))) {
        configPath = QFileInfo(m_parser->value(QStringLiteral("config"))).absoluteFilePath();
    } else if (QFileInfo::exists(m_defaults.systemConfigFile)) {
        configPath = m_defaults.systemConfigFile;
    } else {
        const QString user =
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                .filePath(QStringLiteral("zerlin/zerlind.conf"));
        if (QFileInfo::exists(user))
            configPath = user;
    }

    Settings fromFile;
    Settings fromCommandLine;
    // The file is read before the command line, but apply() gives the command line precedence, so
    // this order only decides which error is reported first.
    if (!configPath.isEmpty() && !readFile(configPath, fromFile))
        return Outcome::Failed;
    // Set before apply(), because its "no board device" message depends on whether a file was
    // read.
    m_config.configPath = configPath;
    readCommandLine(fromCommandLine);
    if (!apply(fromFile, fromCommandLine))
        return Outcome::Failed;
    return Outcome::Run;
}

bool ServiceConfigLoader::readFile(const QString &path, Settings &settings)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(path, 0, QStringLiteral("cannot read: %1").arg(file.errorString()));
    // Reads one byte past the limit, so an oversized file is recognised without reading all of it.
    const QByteArray contents = file.read(kMaxConfigBytes + 1);
    if (contents.size() > kMaxConfigBytes)
        return fail(path, 0,
                    QStringLiteral("larger than %1 KiB; not a configuration file")
                        .arg(kMaxConfigBytes / 1024));
    const IniParseResult ini = parseIni(contents);
    if (!ini.ok())
        return fail(path, ini.errorLine, ini.error);

    // Duplicate keys are refused rather than the last one winning; this also stops a route name,
    // an interlock group or a dead_time from being given twice.
    QMap<QString, int> seen; // "section/key" -> line
    QList<IniEntry> interlocks;
    for (const IniEntry &entry : ini.entries) {
        const QString id = entry.section + QLatin1Char('/') + entry.key;
        if (seen.contains(id))
            return fail(path, entry.line,
                        QStringLiteral("[%1] %2 is already set on line %3")
                            .arg(entry.section, entry.key)
                            .arg(seen.value(id)));
        seen.insert(id, entry.line);

        // Built before the section is matched, and copied into `slot` only if a slot is found
        // after the branches.
        const Settings::Value value{entry.value, path, entry.line, {}, true};
        Settings::Value *slot = nullptr;
        if (entry.section == QLatin1String("board")) {
            if (entry.key == QLatin1String("device"))
                slot = &settings.device;
            else if (entry.key == QLatin1String("port"))
                slot = &settings.port;
            else if (entry.key == QLatin1String("address"))
                slot = &settings.address;
        } else if (entry.section == QLatin1String("schedule")) {
            if (entry.key == QLatin1String("file"))
                slot = &settings.schedule;
            else if (entry.key == QLatin1String("restore"))
                slot = &settings.restore;
            else if (entry.key == QLatin1String("companion"))
                slot = &settings.companion;
            else if (entry.key == QLatin1String("holidays"))
                slot = &settings.holidays;
        } else if (entry.section == QLatin1String("location")) {
            if (entry.key == QLatin1String("latitude"))
                slot = &settings.latitude;
            else if (entry.key == QLatin1String("longitude"))
                slot = &settings.longitude;
        } else if (entry.section == QLatin1String("history")) {
            if (entry.key == QLatin1String("file"))
                slot = &settings.history;
        } else if (entry.section == QLatin1String("control")) {
            if (entry.key == QLatin1String("socket"))
                slot = &settings.socket;
        } else if (entry.section == QLatin1String("routes")) {
            // Keys in [routes] are "N" for a name, or "N.max_on" and "N.start". "3" sets
            // routes[2], and "3.max_on" goes to readRouteSafety(). "3.colour", "17" and "x" leave
            // slot null and fail as unknown keys with the routes hint.
            int route = 0;
            const QString number = entry.key.section(QLatin1Char('.'), 0, 0);
            const QString property = entry.key.section(QLatin1Char('.'), 1);
            if (parseNumber(number, 1, kRouteCount, &route)) {
                if (!entry.key.contains(QLatin1Char('.'))) {
                    slot = &settings.routes[size_t(route - 1)];
                    // The length counts UTF-16 code units, as QString::size() does.
                    if (entry.value.size() > kMaxRouteNameLength)
                        return fail(path, entry.line,
                                    QStringLiteral("[routes] %1: a route name has at most %2 "
                                                   "characters, this one %3")
                                        .arg(entry.key)
                                        .arg(kMaxRouteNameLength)
                                        .arg(entry.value.size()));
                } else if (property == QLatin1String("max_on") ||
                           property == QLatin1String("start")) {
                    if (!readRouteSafety(path, entry.line, route, property, entry.value))
                        return false;
                    // Safety values go straight into m_config, so no slot is set; continue skips
                    // the unknown-key check below.
                    continue;
                }
            }
        } else if (entry.section == QLatin1String("interlock")) {
            // Deferred so that a group and its NAME.dead_time may appear in either order;
            // readInterlocks() runs once every other entry has been read.
            interlocks.append(entry);
            continue;
        } else if (entry.section == QLatin1String("mqtt")) {
            if (kMqttKeys.contains(entry.key)) {
                settings.mqtt.insert(entry.key, {entry.value, entry.line});
                continue;
            }
        } else if (entry.section == QLatin1String("web")) {
            settings.webSection = true;
            if (kWebKeys.contains(entry.key)) {
                settings.web.insert(entry.key, {entry.value, entry.line});
                continue;
            }
        } else {
            return fail(path, entry.line,
                        QStringLiteral("unknown section [%1] (known: board, schedule, location, "
                                       "history, routes, interlock, control, mqtt, web)")
                            .arg(entry.section));
        }
        // Reached for a known section with an unrecognised key; branches that handled their entry
        // continued before this point.
        if (!slot) {
            const QString hint = entry.section == QLatin1String("routes")
                                     ? QStringLiteral(" (routes are 1 to 16; a route has "
                                                      "N.max_on and N.start)")
                                     : QString();
            return fail(
                path, entry.line,
                QStringLiteral("unknown key \"%1\" in [%2]%3").arg(entry.key, entry.section, hint));
        }
        *slot = value;
    }
    // Interlocks are checked only after every other entry is valid; their errors carry their own
    // lines.
    return readInterlocks(path, interlocks);
}

bool ServiceConfigLoader::readRouteSafety(const QString &path, int line, int route,
                                          const QString &key, const QString &value)
{
    const QString name = QStringLiteral("[routes] %1.%2 \"%3\"").arg(route).arg(key, value);
    // Parsed as s, m or h, then truncated to whole seconds: "30m" stores 1800 s, while "0s" and
    // "169h" fail.
    if (key == QLatin1String("max_on")) {
        const auto limit = parseDuration(value, kOnTimeUnits);
        if (!limit || *limit < std::chrono::seconds(1) || *limit > kMaxOnLimit)
            return fail(path, line,
                        name + QStringLiteral(": a longest on-time is 1s to 168h, in s, m or h "
                                              "(30m)"));
        m_config.safety.maxOn[size_t(route - 1)] =
            std::chrono::duration_cast<std::chrono::seconds>(*limit);
        return true;
    }
    // The value must equal one of these words exactly, so the comparison is case-sensitive and
    // "Off" is refused.
    static const QList<std::pair<QString, StartState>> states = {
        {QStringLiteral("schedule"), StartState::Schedule},
        {QStringLiteral("adopt"), StartState::Adopt},
        {QStringLiteral("off"), StartState::Off},
        {QStringLiteral("on"), StartState::On},
    };
    for (const auto &[word, state] : states) {
        if (value == word) {
            m_config.safety.start[size_t(route - 1)] = state;
            return true;
        }
    }
    return fail(path, line, name + QStringLiteral(": must be schedule, adopt, off or on"));
}

// "motor = 3,4" makes a group, "motor.dead_time = 1s" sets its dead time;
// either may come first.
bool ServiceConfigLoader::readInterlocks(const QString &path, const QList<IniEntry> &entries)
{
    // Two passes: the first builds groups from plain "NAME = routes" entries, and the second
    // applies NAME.dead_time to a group that must already be in the list.
    static const QRegularExpression groupName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    QList<InterlockGroup> &groups = m_config.safety.groups;
    // Indexed by route number 1..16, with slot 0 unused; they hold each route's group and the line
    // that named it, for the "already in group" message.
    std::array<QString, kRouteCount + 1> groupOfRoute;
    std::array<int, kRouteCount + 1> lineOfRoute{};
    QMap<QString, int> groupLines;
    for (const IniEntry &entry : entries) {
        if (entry.key.contains(QLatin1Char('.')))
            continue;
        const QString name = QStringLiteral("[interlock] %1 \"%2\"").arg(entry.key, entry.value);
        if (!groupName.match(entry.key).hasMatch())
            return fail(path, entry.line,
                        QStringLiteral("[interlock] \"%1\": a group name is letters, digits, _ "
                                       "and -")
                            .arg(entry.key));
        InterlockGroup group;
        group.name = entry.key;
        // "motor = 3, 4" gives routes 3 and 4, and "3,3" fails as named twice. A later "pump =
        // 4,5" fails because route 4 is already in motor. "motor = 3" fails for having fewer than
        // two routes, and "3,,4" fails because its empty part is not a route.
        for (const QString &part : entry.value.split(QLatin1Char(','))) {
            int route = 0;
            if (!parseNumber(part.trimmed(), 1, kRouteCount, &route))
                return fail(
                    path, entry.line,
                    name + QStringLiteral(": \"%1\" is not a route (1 to 16)").arg(part.trimmed()));
            if (group.routes.contains(route))
                return fail(path, entry.line,
                            name + QStringLiteral(": route %1 is named twice").arg(route));
            if (!groupOfRoute[size_t(route)].isEmpty())
                return fail(path, entry.line,
                            name + QStringLiteral(": route %1 is already in group %2 (line %3)")
                                       .arg(route)
                                       .arg(groupOfRoute[size_t(route)])
                                       .arg(lineOfRoute[size_t(route)]));
            group.routes.append(route);
        }
        if (group.routes.size() < 2)
            return fail(path, entry.line,
                        name + QStringLiteral(": a group holds two routes or more"));
        // Routes are recorded only once the whole group is valid, so the cross-group check above
        // sees earlier groups only.
        for (const int route : std::as_const(group.routes)) {
            groupOfRoute[size_t(route)] = group.name;
            lineOfRoute[size_t(route)] = entry.line;
        }
        groupLines.insert(group.name, entry.line);
        groups.append(group);
    }
    for (const IniEntry &entry : entries) {
        if (!entry.key.contains(QLatin1Char('.')))
            continue;
        const QString group = entry.key.section(QLatin1Char('.'), 0, 0);
        const QString property = entry.key.section(QLatin1Char('.'), 1);
        // Everything after the first dot must be exactly dead_time, so "motor.dead_time.x" is
        // refused too.
        if (property != QLatin1String("dead_time"))
            return fail(path, entry.line,
                        QStringLiteral("unknown key \"%1\" in [interlock] (a group has "
                                       "NAME.dead_time)")
                            .arg(entry.key));
        const auto found = std::find_if(groups.begin(), groups.end(),
                                        [&](const InterlockGroup &g) { return g.name == group; });
        if (found == groups.end())
            return fail(path, entry.line,
                        QStringLiteral("[interlock] %1: there is no group %2 (give it as "
                                       "\"%2 = 3,4\")")
                            .arg(entry.key, group));
        // Takes ms or s and may be zero: "500ms" gives 500 ms and "2s" gives 2000 ms. Values above
        // InterlockGroup::kMaxDeadTime fail.
        const auto deadTime = parseDuration(entry.value, kDeadTimeUnits);
        if (!deadTime || *deadTime > InterlockGroup::kMaxDeadTime)
            return fail(path, entry.line,
                        QStringLiteral("[interlock] %1 \"%2\": a dead time is 0ms to 60s, in ms "
                                       "or s (500ms)")
                            .arg(entry.key, entry.value));
        found->deadTime = *deadTime;
    }
    return true;
}

void ServiceConfigLoader::readCommandLine(Settings &settings)
{
    // Reads only the seven options registered besides config. Each value keeps its "--name" so
    // errors can name the option, and its file and line stay empty.
    const auto take = [this](const char *name, Settings::Value &slot) {
        const QString option = QString::fromLatin1(name);
        if (m_parser->isSet(option))
            slot = {m_parser->value(option), {}, 0, QStringLiteral("--") + option, true};
    };
    take("device", settings.device);
    take("port", settings.port);
    take("address", settings.address);
    take("schedule", settings.schedule);
    take("restore", settings.restore);
    take("history", settings.history);
    take("socket", settings.socket);
}

bool ServiceConfigLoader::apply(const Settings &fromFile, const Settings &fromCommandLine)
{
    // The command-line value wins when given; otherwise the file's value is used, which may itself
    // be unset.
    const auto pick = [](const Settings::Value &commandLine, const Settings::Value &file) {
        return commandLine.set ? commandLine : file;
    };
    // Names a value where it was written: "--address" or "[board] address".
    const auto bad = [this](const Settings::Value &raw, const QString &key, const QString &what) {
        const QString name = raw.file.isEmpty() ? raw.option : key;
        return fail(raw.file, raw.line, QStringLiteral("%1 \"%2\": %3").arg(name, raw.value, what));
    };
    const auto notEmpty = [&](const Settings::Value &raw, const QString &key) {
        // Short-circuits: a non-empty value gives true, and an empty one makes bad() report and
        // return false.
        return !raw.value.isEmpty() || bad(raw, key, QStringLiteral("must not be empty"));
    };

    // Where the board is: a device or a port number, from one place. A device
    // or port on the command line replaces both keys of the file.
    const bool boardOnCommandLine = fromCommandLine.device.set || fromCommandLine.port.set;
    // The board location is taken as a unit: "--port 3" ignores both [board] device and [board]
    // port, so the file cannot add a device as well.
    const Settings &board = boardOnCommandLine ? fromCommandLine : fromFile;
    if (board.device.set && board.port.set) {
        // Picks the entry further down the file. On the command line both lines are 0, so port is
        // chosen and no file is named.
        const Settings::Value &later =
            board.device.line > board.port.line ? board.device : board.port;
        return fail(later.file, later.line,
                    boardOnCommandLine
                        ? QStringLiteral("give either --device or --port, not both")
                        : QStringLiteral("[board] has both device and port; keep one"));
    }
    if (board.device.set) {
        if (!notEmpty(board.device, QStringLiteral("[board] device")))
            return false;
#ifdef Q_OS_WIN
        // On Windows the device is a name such as COM3 and is kept as written; elsewhere it is a
        // path resolved against the file's folder or the current folder.
        m_config.device = board.device.value;
#else
        m_config.device = board.device.path();
#endif
    } else if (board.port.set) {
        // port stays 0 when a device is named instead, as ServiceConfig documents.
        if (!parseNumber(board.port.value, 1, kMaxPort, &m_config.port))
            return bad(board.port, QStringLiteral("[board] port"),
                       QStringLiteral("a port number is 1 to %1").arg(kMaxPort));
        m_config.device = relay::deviceForPort(m_config.port);
    } else {
        // A board location is required; the message depends on whether a file was read.
        return fail(m_config.configPath, 0,
                    m_config.configPath.isEmpty()
                        ? QStringLiteral("no board device: give --device PATH or --port N, or "
                                         "set [board] device in a configuration file")
                        : QStringLiteral("no board device: set [board] device or port, or give "
                                         "--device or --port"));
    }

    const Settings::Value address = pick(fromCommandLine.address, fromFile.address);
    // When unset, the default address 1 from the reset m_config stays.
    if (address.set &&
        !parseNumber(address.value, kMinBoardAddress, kMaxBoardAddress, &m_config.address))
        return bad(address, QStringLiteral("[board] address"),
                   QStringLiteral("a board address is %1 to %2")
                       .arg(kMinBoardAddress)
                       .arg(kMaxBoardAddress));

    const Settings::Value schedule = pick(fromCommandLine.schedule, fromFile.schedule);
    if (schedule.set && !notEmpty(schedule, QStringLiteral("[schedule] file")))
        return false;
    // Without a schedule the default comes from defaultSchedulePath(). The companion, random-seed
    // and history defaults below all sit beside whichever schedule results, so this must come
    // first.
    m_config.schedulePath = schedule.set ? schedule.path() : defaultSchedulePath();

    const Settings::Value restore = pick(fromCommandLine.restore, fromFile.restore);
    if (restore.set) {
        if (restore.value == QLatin1String("adopt"))
            m_config.restore = RestorePolicy::Adopt;
        else if (restore.value == QLatin1String("schedule"))
            m_config.restore = RestorePolicy::Schedule;
        else
            return bad(restore, QStringLiteral("[schedule] restore"),
                       QStringLiteral("must be adopt or schedule"));
    }

    const Settings::Value companion = fromFile.companion;
    if (companion.set && !notEmpty(companion, QStringLiteral("[schedule] companion")))
        return false;
    m_config.companionPath =
        companion.set ? companion.path() : CompanionFile::besideNoteFile(m_config.schedulePath);
    // The random seed always sits beside the schedule, wherever the companion file is.
    m_config.randomSeedPath =
        QFileInfo(m_config.schedulePath).dir().filePath(QStringLiteral("random-seed"));
    // "run" keeps the default of false, and any word other than run or skip fails.
    if (fromFile.holidays.set) {
        if (fromFile.holidays.value == QLatin1String("skip"))
            m_config.noteEntriesSkipHolidays = true;
        else if (fromFile.holidays.value != QLatin1String("run"))
            return bad(fromFile.holidays, QStringLiteral("[schedule] holidays"),
                       QStringLiteral("must be run or skip"));
    }
    // Latitude and longitude come only from the file and must be given together.
    if (fromFile.latitude.set != fromFile.longitude.set) {
        const Settings::Value &given =
            fromFile.latitude.set ? fromFile.latitude : fromFile.longitude;
        return fail(given.file, given.line,
                    QStringLiteral("[location] needs both latitude and longitude"));
    }
    if (fromFile.latitude.set) {
        bool latitudeOk = false;
        bool longitudeOk = false;
        const double latitude = fromFile.latitude.value.toDouble(&latitudeOk);
        const double longitude = fromFile.longitude.value.toDouble(&longitudeOk);
        if (!latitudeOk || !GeoLocation::isValidLatitude(latitude))
            return bad(fromFile.latitude, QStringLiteral("[location] latitude"),
                       QStringLiteral("a latitude is -90 to 90 degrees (north positive)"));
        if (!longitudeOk || !GeoLocation::isValidLongitude(longitude))
            return bad(fromFile.longitude, QStringLiteral("[location] longitude"),
                       QStringLiteral("a longitude is -180 to 180 degrees (east positive)"));
        m_config.location = GeoLocation{latitude, longitude};
    }

    const Settings::Value history = pick(fromCommandLine.history, fromFile.history);
    if (history.set && !notEmpty(history, QStringLiteral("[history] file")))
        return false;
    // Three cases: unset gives history.csv beside the schedule. "none" leaves historyPath empty
    // from the reset, which ServiceConfig reads as no history. Anything else is a path relative to
    // the file's or the current folder.
    if (!history.set)
        m_config.historyPath =
            QFileInfo(m_config.schedulePath).dir().filePath(QStringLiteral("history.csv"));
    else if (history.value != QLatin1String("none"))
        m_config.historyPath = history.path();

    const Settings::Value socket = pick(fromCommandLine.socket, fromFile.socket);
    if (socket.set && !notEmpty(socket, QStringLiteral("[control] socket")))
        return false;
    m_config.socketPath = socket.set ? socket.path() : defaultSocketPath();

    // Route names, MQTT and web settings come only from the file, since the command line has no
    // options for them.
    for (size_t i = 0; i < fromFile.routes.size(); ++i)
        m_config.routeNames[i] = fromFile.routes[i].value;
    m_config.mqtt = fromFile.mqtt;
    m_config.webEnabled = fromFile.webSection;
    m_config.web = fromFile.web;
    return true;
}

} // namespace zerlin
