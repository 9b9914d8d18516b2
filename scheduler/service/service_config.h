#pragma once

#include "route_safety.h"
#include "routes.h"
#include "sun_times.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

class QCommandLineParser;

namespace zerlin {

struct IniEntry;

// Exit status of a program stopped by bad configuration (sysexits EX_CONFIG);
// the unit file tells systemd not to restart on it.
inline constexpr int kExitConfigError = 78;
// Exit status for an unknown option or a missing option value (EX_USAGE).
inline constexpr int kExitUsageError = 64;
// A route name is a label for people and Home Assistant, not a document.
inline constexpr qsizetype kMaxRouteNameLength = 64;
// Far more than any configuration needs; a bigger file is not one.
inline constexpr qsizetype kMaxConfigBytes = 1024 * 1024;

// The addresses a zerlin board can be set to; the same 16 as the window
// offers, but a board address and not a route, however alike the counts.
inline constexpr int kMinBoardAddress = 1;
inline constexpr int kMaxBoardAddress = 16;

// What the service does with the routes when it starts.
enum class RestorePolicy {
    Adopt,   // keep the states the board reports
    Schedule // put every route into the state the schedule last set
};

// One thing wrong with the configuration. `file` is empty for the command
// line or when no file is involved, `line` is 0 when the fault is not on one
// line.
struct ConfigError
{
    QString file;
    int line = 0;
    QString message;

    // "zerlind: FILE:LINE: what is wrong", the one line the program prints.
    QString format() const;
};

// A value as written in the configuration file, with the line it is on.
struct ConfigValue
{
    QString value;
    int line = 0;

    bool operator==(const ConfigValue &) const = default;
};

struct ServiceConfig
{
    QString configPath; // the file that was read; empty when none

    // The board: `device` is always set; `port` is the port number it was
    // derived from (RELAY_COM<n> honoured), or 0 when a device was named.
    QString device;
    int port = 0;
    int address = 1;

    QString schedulePath;
    // The companion file ([schedule] companion; Note.extra.ini beside the
    // schedule by default) and the seed of its random windows (random-seed
    // beside the schedule).
    QString companionPath;
    QString randomSeedPath;
    // [schedule] holidays = skip: Note.ini's entries rest on holidays.
    bool noteEntriesSkipHolidays = false;
    // [location] latitude and longitude, for entries that follow the sun.
    std::optional<GeoLocation> location;
    RestorePolicy restore = RestorePolicy::Schedule;
    QString historyPath; // empty: no history is kept
    std::array<QString, kRouteCount> routeNames;
    // [interlock] groups, and per route its longest on-time and start state.
    RouteSafety safety;
    QString socketPath;

    // [mqtt] as written, by key; the MQTT client checks the values.
    QMap<QString, ConfigValue> mqtt;
    // [web] as written, by key; the web page runs when the section is there.
    bool webEnabled = false;
    QMap<QString, ConfigValue> web;

    QString routeName(int route) const;
};

// Where the defaults come from; tests point them into temporary folders.
struct ConfigDefaults
{
    // Read when it exists and no --config is given.
    QString systemConfigFile = QStringLiteral("/etc/zerlin/zerlind.conf");
    // The folder of the zerlin program: the window's Note.ini rule starts there.
    QString programDir;
};

// Reads the command line and the configuration file into a ServiceConfig.
// The command line wins over the file; the file over the defaults.
class ServiceConfigLoader
{
public:
    enum class Outcome {
        Run,         // config() holds the configuration
        ShowHelp,    // print helpText() and exit 0
        ShowVersion, // print the version and exit 0
        Failed       // print error().format() and exit with exitCode()
    };

    explicit ServiceConfigLoader(ConfigDefaults defaults = {});
    ~ServiceConfigLoader();

    // `arguments` as QCoreApplication::arguments(), the program name first.
    Outcome load(const QStringList &arguments);

    const ServiceConfig &config() const { return m_config; }
    const ConfigError &error() const { return m_error; }
    int exitCode() const { return m_exitCode; }
    QString helpText() const;

    // The control socket when none is configured: the control socket's own
    // rule (systemd's RUNTIME_DIRECTORY, else $XDG_RUNTIME_DIR/zerlin), else
    // where the system service has it.
    static QString defaultSocketPath();
    // The schedule when none is configured: Note.ini in systemd's
    // STATE_DIRECTORY when it set one (the system service), else the file the
    // window uses for the same user.
    QString defaultSchedulePath() const;

private:
    struct Settings;
    bool readFile(const QString &path, Settings &settings);
    bool readRouteSafety(const QString &path, int line, int route, const QString &key,
                         const QString &value);
    bool readInterlocks(const QString &path, const QList<IniEntry> &entries);
    void readCommandLine(Settings &settings);
    bool apply(const Settings &fromFile, const Settings &fromCommandLine);
    bool fail(QString file, int line, QString message, int exitCode = kExitConfigError);

    ConfigDefaults m_defaults;
    std::unique_ptr<QCommandLineParser> m_parser;
    ServiceConfig m_config;
    ConfigError m_error;
    int m_exitCode = 0;
};

} // namespace zerlin
