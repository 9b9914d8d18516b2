#include "service_config.h"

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

namespace zerlin {

namespace {

const QStringList kMqttKeys = {
    QStringLiteral("host"),      QStringLiteral("port"),       QStringLiteral("tls"),
    QStringLiteral("cafile"),    QStringLiteral("username"),   QStringLiteral("password_file"),
    QStringLiteral("client_id"), QStringLiteral("base_topic"), QStringLiteral("discovery_prefix"),
    QStringLiteral("qos"),
};

constexpr int kMaxPort = 255;

bool parseNumber(const QString &text, int low, int high, int *number)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(text).hasMatch())
        return false;
    *number = text.toInt();
    return *number >= low && *number <= high;
}

} // namespace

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
        bool set = false;

        // Relative paths are taken from the file's folder, or from the
        // current folder for the command line.
        QString path() const
        {
            const QDir base = file.isEmpty() ? QDir::current() : QFileInfo(file).absoluteDir();
            return QDir::cleanPath(base.absoluteFilePath(value));
        }
    };

    Value device, port, address, schedule, restore, history, socket;
    std::array<Value, kRouteCount> routes;
    QMap<QString, ConfigValue> mqtt;
};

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
    if (route < 1 || route > kRouteCount)
        return {};
    return routeNames[size_t(route - 1)];
}

ServiceConfigLoader::ServiceConfigLoader(ConfigDefaults defaults)
    : m_defaults(std::move(defaults))
    , m_parser(std::make_unique<QCommandLineParser>())
{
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

ServiceConfigLoader::~ServiceConfigLoader() = default;

QString ServiceConfigLoader::helpText() const
{
    return m_parser->helpText();
}

QString ServiceConfigLoader::defaultSocketPath()
{
    const QString path = control::defaultSocketPath();
    return path.isEmpty() ? QString::fromLatin1(control::kSystemSocketPath) : path;
}

QString ServiceConfigLoader::defaultSchedulePath() const
{
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!state.isEmpty())
        return QDir(state).filePath(QStringLiteral("Note.ini"));
    return noteFilePath(m_defaults.programDir);
}

bool ServiceConfigLoader::fail(QString file, int line, QString message, int exitCode)
{
    m_error = {std::move(file), line, std::move(message)};
    m_exitCode = exitCode;
    return false;
}

ServiceConfigLoader::Outcome ServiceConfigLoader::load(const QStringList &arguments)
{
    m_config = {};
    m_error = {};
    m_exitCode = 0;
    if (!m_parser->parse(arguments)) {
        fail({}, 0, m_parser->errorText() + QStringLiteral(" Try --help."), kExitUsageError);
        return Outcome::Failed;
    }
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
    if (!configPath.isEmpty() && !readFile(configPath, fromFile))
        return Outcome::Failed;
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
    const QByteArray contents = file.read(kMaxConfigBytes + 1);
    if (contents.size() > kMaxConfigBytes)
        return fail(path, 0,
                    QStringLiteral("larger than %1 KiB; not a configuration file")
                        .arg(kMaxConfigBytes / 1024));
    const IniParseResult ini = parseIni(contents);
    if (!ini.ok())
        return fail(path, ini.errorLine, ini.error);

    QMap<QString, int> seen; // "section/key" -> line
    for (const IniEntry &entry : ini.entries) {
        const QString id = entry.section + QLatin1Char('/') + entry.key;
        if (seen.contains(id))
            return fail(path, entry.line,
                        QStringLiteral("[%1] %2 is already set on line %3")
                            .arg(entry.section, entry.key)
                            .arg(seen.value(id)));
        seen.insert(id, entry.line);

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
        } else if (entry.section == QLatin1String("history")) {
            if (entry.key == QLatin1String("file"))
                slot = &settings.history;
        } else if (entry.section == QLatin1String("control")) {
            if (entry.key == QLatin1String("socket"))
                slot = &settings.socket;
        } else if (entry.section == QLatin1String("routes")) {
            int route = 0;
            if (parseNumber(entry.key, 1, kRouteCount, &route))
                slot = &settings.routes[size_t(route - 1)];
            if (slot && entry.value.size() > kMaxRouteNameLength)
                return fail(path, entry.line,
                            QStringLiteral("[routes] %1: a route name has at most %2 characters, "
                                           "this one %3")
                                .arg(entry.key)
                                .arg(kMaxRouteNameLength)
                                .arg(entry.value.size()));
        } else if (entry.section == QLatin1String("mqtt")) {
            if (kMqttKeys.contains(entry.key)) {
                settings.mqtt.insert(entry.key, {entry.value, entry.line});
                continue;
            }
        } else {
            return fail(path, entry.line,
                        QStringLiteral("unknown section [%1] (known: board, schedule, history, "
                                       "routes, control, mqtt)")
                            .arg(entry.section));
        }
        if (!slot) {
            const QString hint = entry.section == QLatin1String("routes")
                                     ? QStringLiteral(" (routes are 1 to 16)")
                                     : QString();
            return fail(
                path, entry.line,
                QStringLiteral("unknown key \"%1\" in [%2]%3").arg(entry.key, entry.section, hint));
        }
        *slot = value;
    }
    return true;
}

void ServiceConfigLoader::readCommandLine(Settings &settings)
{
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
    const auto pick = [](const Settings::Value &commandLine, const Settings::Value &file) {
        return commandLine.set ? commandLine : file;
    };
    // Names a value where it was written: "--address" or "[board] address".
    const auto bad = [this](const Settings::Value &raw, const QString &key, const QString &what) {
        const QString name = raw.file.isEmpty() ? raw.option : key;
        return fail(raw.file, raw.line, QStringLiteral("%1 \"%2\": %3").arg(name, raw.value, what));
    };
    const auto notEmpty = [&](const Settings::Value &raw, const QString &key) {
        return !raw.value.isEmpty() || bad(raw, key, QStringLiteral("must not be empty"));
    };

    // Where the board is: a device or a port number, from one place. A device
    // or port on the command line replaces both keys of the file.
    const bool boardOnCommandLine = fromCommandLine.device.set || fromCommandLine.port.set;
    const Settings &board = boardOnCommandLine ? fromCommandLine : fromFile;
    if (board.device.set && board.port.set) {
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
        m_config.device = board.device.value;
#else
        m_config.device = board.device.path();
#endif
    } else if (board.port.set) {
        if (!parseNumber(board.port.value, 1, kMaxPort, &m_config.port))
            return bad(board.port, QStringLiteral("[board] port"),
                       QStringLiteral("a port number is 1 to %1").arg(kMaxPort));
        m_config.device = relay::deviceForPort(m_config.port);
    } else {
        return fail(m_config.configPath, 0,
                    m_config.configPath.isEmpty()
                        ? QStringLiteral("no board device: give --device PATH or --port N, or "
                                         "set [board] device in a configuration file")
                        : QStringLiteral("no board device: set [board] device or port, or give "
                                         "--device or --port"));
    }

    const Settings::Value address = pick(fromCommandLine.address, fromFile.address);
    if (address.set &&
        !parseNumber(address.value, kMinBoardAddress, kMaxBoardAddress, &m_config.address))
        return bad(address, QStringLiteral("[board] address"),
                   QStringLiteral("a board address is %1 to %2")
                       .arg(kMinBoardAddress)
                       .arg(kMaxBoardAddress));

    const Settings::Value schedule = pick(fromCommandLine.schedule, fromFile.schedule);
    if (schedule.set && !notEmpty(schedule, QStringLiteral("[schedule] file")))
        return false;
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

    const Settings::Value history = pick(fromCommandLine.history, fromFile.history);
    if (history.set && !notEmpty(history, QStringLiteral("[history] file")))
        return false;
    if (!history.set)
        m_config.historyPath =
            QFileInfo(m_config.schedulePath).dir().filePath(QStringLiteral("history.csv"));
    else if (history.value != QLatin1String("none"))
        m_config.historyPath = history.path();

    const Settings::Value socket = pick(fromCommandLine.socket, fromFile.socket);
    if (socket.set && !notEmpty(socket, QStringLiteral("[control] socket")))
        return false;
    m_config.socketPath = socket.set ? socket.path() : defaultSocketPath();

    for (size_t i = 0; i < fromFile.routes.size(); ++i)
        m_config.routeNames[i] = fromFile.routes[i].value;
    m_config.mqtt = fromFile.mqtt;
    return true;
}

} // namespace zerlin
