/*
 * Tests ServiceConfigLoader: reading the configuration file, command-line options that override
 * it, the file-and-line error messages and exit codes for bad input, the defaults taken from the
 * environment, the order in which configuration files are looked for, and the shipped example
 * file. All cases share one temporary folder made once. Before every case, init empties its
 * subfolders and points the XDG and systemd environment variables and the loader defaults inside
 * it, so no file or setting of the machine running the tests takes part. The load helper writes
 * the case's text to conf/zerlind.conf and passes it with --config. The field helper turns one
 * configuration member into text, so one data table can check any of them by name.
 */
#include "note_file.h"
#include "port_mapping.h"
#include "service_config.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace zerlin;

namespace {

const QByteArray kBoard = "[board]\ndevice = /dev/ttyS9\n";

// One field of a configuration as text, so that one table can check them all.
QString field(const ServiceConfig &config, const QString &name)
{
    // Each name selects one member; the data tables use these same names in their field column.
    if (name == QLatin1String("device"))
        return config.device;
    if (name == QLatin1String("port"))
        return QString::number(config.port);
    if (name == QLatin1String("address"))
        return QString::number(config.address);
    if (name == QLatin1String("schedule"))
        return config.schedulePath;
    if (name == QLatin1String("restore"))
        return config.restore == RestorePolicy::Adopt ? QStringLiteral("adopt")
                                                      : QStringLiteral("schedule");
    if (name == QLatin1String("history"))
        return config.historyPath;
    if (name == QLatin1String("companion"))
        return config.companionPath;
    if (name == QLatin1String("seed"))
        return config.randomSeedPath;
    if (name == QLatin1String("holidays"))
        return config.noteEntriesSkipHolidays ? QStringLiteral("skip") : QStringLiteral("run");
    // A missing location reads "none", while a set one reads "latitude,longitude", e.g.
    // "-33.92,-70.5".
    if (name == QLatin1String("location"))
        return config.location ? QStringLiteral("%1,%2")
                                     .arg(config.location->latitude)
                                     .arg(config.location->longitude)
                               : QStringLiteral("none");
    if (name == QLatin1String("socket"))
        return config.socketPath;
    // Groups are joined with ';' in the order the loader keeps them, each as name=routes/dead time
    // in milliseconds, e.g. "motor=3,4/250ms".
    if (name == QLatin1String("interlock")) {
        QStringList groups;
        for (const InterlockGroup &group : config.safety.groups) {
            QStringList routes;
            for (const int route : group.routes)
                routes.append(QString::number(route));
            groups.append(QStringLiteral("%1=%2/%3ms")
                              .arg(group.name, routes.join(QLatin1Char(',')))
                              .arg(group.deadTime.count()));
        }
        return groups.join(QLatin1Char(';'));
    }
    // mid(6) drops the six letters of "max_on", and the route number is 1-based, so "max_on16"
    // reads element 15.
    if (name.startsWith(QLatin1String("max_on"))) {
        const auto limit = config.safety.maxOn[size_t(name.mid(6).toInt() - 1)];
        return limit ? QString::number(limit->count()) : QStringLiteral("none");
    }
    if (name.startsWith(QLatin1String("start"))) {
        // mid(5) drops "start", so "start5" reads element 4.
        const auto start = config.safety.start[size_t(name.mid(5).toInt() - 1)];
        if (!start)
            return QStringLiteral("none");
        // Indexed by the enumeration's value, so this order has to match the order of its
        // enumerators; the table rows expect these same words.
        const char *words[] = {"schedule", "adopt", "off", "on"};
        return QString::fromLatin1(words[int(*start)]);
    }
    // An unnamed route reads as an empty string.
    if (name.startsWith(QLatin1String("route")))
        return config.routeName(name.mid(5).toInt());
    // MQTT values are kept as raw text with the line they came from, shown as "value@line".
    if (name.startsWith(QLatin1String("mqtt/"))) {
        const ConfigValue value = config.mqtt.value(name.mid(5));
        return QStringLiteral("%1@%2").arg(value.value).arg(value.line);
    }
    // No expected value is this text, so a misspelt field name in a table makes its row fail.
    return QStringLiteral("no such field");
}

} // namespace

// Each _data slot fills a table of rows, and the slot of the same name runs once per row.
class TestServiceConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyKeyOfTheFileIsRead_data();
    void everyKeyOfTheFileIsRead();
    void commandLineWinsOverTheFile_data();
    void commandLineWinsOverTheFile();
    void badConfigurationNamesFileLineAndFault_data();
    void badConfigurationNamesFileLineAndFault();
    void defaultsApplyWhenNothingIsSet();
    void systemServiceKeepsItsStateInItsStateDirectory();
    void configFileIsLookedForInOrder_data();
    void configFileIsLookedForInOrder();
    void helpAndVersionAreRequestsNotErrors();
    void commentsSpacesAndWindowsLineEndsAreAccepted();
    void exampleConfigurationHoldsEveryKey();

private:
    // Always writes to conf/zerlind.conf, the path the rows expect in configPath and in error
    // prefixes.
    QString writeConfig(const QByteArray &text);
    // A null file means no --config option; the arguments follow the program name.
    ServiceConfigLoader::Outcome load(ServiceConfigLoader &loader, const QByteArray &file,
                                      QStringList arguments = {});
    // Resolves a name inside the shared temporary folder.
    QString dir(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    // Made in initTestCase and kept for the whole run, since the data tables name paths inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Passed to every loader. init points its system file and program folder inside the temporary
    // folder.
    ConfigDefaults m_defaults;
};

// One folder for the whole run: the tables of cases name paths inside it.
void TestServiceConfig::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestServiceConfig::init()
{
    // Clears what earlier cases wrote, so lookups of configuration files see only this case's
    // files. removeRecursively also succeeds on a folder that does not exist yet.
    for (const char *sub : {"etc", "config", "conf", "data", "run"})
        QVERIFY(QDir(dir(QString::fromLatin1(sub))).removeRecursively());
    // The user's configuration is then looked for under config/zerlin, as
    // configFileIsLookedForInOrder expects.
    qputenv("XDG_CONFIG_HOME", dir(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dir(QStringLiteral("data")).toUtf8());
    // The user's runtime folder; defaultsApplyWhenNothingIsSet expects the socket under
    // run-user/zerlin when RUNTIME_DIRECTORY is unset.
    qputenv("XDG_RUNTIME_DIR", dir(QStringLiteral("run-user")).toUtf8());
    // Variables from the shell or an earlier case would change paths the rows expect.
    qunsetenv("RUNTIME_DIRECTORY");
    qunsetenv("STATE_DIRECTORY");
    qunsetenv("RELAY_COM3");
    m_defaults.systemConfigFile = dir(QStringLiteral("etc/zerlind.conf"));
    // A folder never created: the default schedule path derives from it through noteFilePath.
    m_defaults.programDir = dir(QStringLiteral("no-such-program-dir"));
}

void TestServiceConfig::cleanup()
{
    // Some cases set these three; they are cleared again so later cases start without them.
    qunsetenv("RELAY_COM3");
    qunsetenv("RUNTIME_DIRECTORY");
    qunsetenv("STATE_DIRECTORY");
}

QString TestServiceConfig::writeConfig(const QByteArray &text)
{
    // A fixed path, so both expected configPath values and error prefixes can name it.
    const QString path = dir(QStringLiteral("conf/zerlind.conf"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, and an empty path is returned.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

// Loads with `file` as the configuration file (none when null) and these
// options after the program name.
ServiceConfigLoader::Outcome TestServiceConfig::load(ServiceConfigLoader &loader,
                                                     const QByteArray &file, QStringList arguments)
{
    // A null QByteArray skips --config. An empty but non-null one would still be written as an
    // empty file.
    if (!file.isNull())
        arguments << QStringLiteral("--config") << writeConfig(file);
    // The loader takes an argv-style list whose first entry is the program name; error messages
    // start with "zerlind: ".
    arguments.prepend(QStringLiteral("zerlind"));
    return loader.load(arguments);
}

void TestServiceConfig::everyKeyOfTheFileIsRead_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // Relative paths in the file resolve against the file's own folder, here conf.
    const QString conf = dir(QStringLiteral("conf"));
    QTest::newRow("device") << QByteArray("[board]\ndevice = /dev/ttyUSB0\n") << "device"
                            << "/dev/ttyUSB0";
    QTest::newRow("device relative to the file")
        << QByteArray("[board]\ndevice = board.tty\n") << "device" << conf + "/board.tty";
    // A port number stands for a device read from an environment variable. The test sets
    // RELAY_COM3 to /tmp/relay-com3.tty before loading.
    QTest::newRow("port through RELAY_COM3") << QByteArray("[board]\nport = 3\n") << "device"
                                             << "/tmp/relay-com3.tty";
    QTest::newRow("port number kept") << QByteArray("[board]\nport = 3\n") << "port"
                                      << "3";
    QTest::newRow("address") << kBoard + "address = 16\n"
                             << "address"
                             << "16";
    QTest::newRow("lowest address") << kBoard + "address = 1\n"
                                    << "address"
                                    << "1";
    QTest::newRow("schedule file") << kBoard + "[schedule]\nfile = /srv/zerlin/Note.ini\n"
                                   << "schedule"
                                   << "/srv/zerlin/Note.ini";
    QTest::newRow("schedule relative to the file") << kBoard + "[schedule]\nfile = state/Note.ini\n"
                                                   << "schedule" << conf + "/state/Note.ini";
    // Without a history key, the history file is history.csv in the schedule file's folder.
    QTest::newRow("history beside a configured schedule")
        << kBoard + "[schedule]\nfile = /srv/zerlin/Note.ini\n"
        << "history"
        << "/srv/zerlin/history.csv";
    QTest::newRow("restore adopt") << kBoard + "[schedule]\nrestore = adopt\n"
                                   << "restore"
                                   << "adopt";
    QTest::newRow("restore schedule") << kBoard + "[schedule]\nrestore = schedule\n"
                                      << "restore"
                                      << "schedule";
    QTest::newRow("history file") << kBoard + "[history]\nfile = /var/log/zerlin.csv\n"
                                  << "history"
                                  << "/var/log/zerlin.csv";
    // "none" turns history off, leaving an empty path.
    QTest::newRow("history none") << kBoard + "[history]\nfile = none\n"
                                  << "history"
                                  << "";
    QTest::newRow("control socket") << kBoard + "[control]\nsocket = /run/z/ctl.sock\n"
                                    << "socket"
                                    << "/run/z/ctl.sock";
    // '#' and ',' inside a value are kept, so a comment is only a line that starts with one.
    QTest::newRow("route 1 with comma and hash") << kBoard + "[routes]\n1 = 水泵, 北 #2\n"
                                                 << "route1" << QStringLiteral("水泵, 北 #2");
    QTest::newRow("route 16") << kBoard + "[routes]\n16=Gate\n"
                              << "route16"
                              << "Gate";
    // Same file as the row above: a route with no entry has an empty name.
    QTest::newRow("unnamed route") << kBoard + "[routes]\n16=Gate\n"
                                   << "route2"
                                   << "";
    // "07" is read as route 7.
    QTest::newRow("route with leading zero") << kBoard + "[routes]\n07 = Fan\n"
                                             << "route7"
                                             << "Fan";
    // A group with no dead_time key gets 500 ms.
    QTest::newRow("interlock group with the default dead time")
        << kBoard + "[interlock]\nmotor = 3,4\n"
        << "interlock"
        << "motor=3,4/500ms";
    // The dead time of gate comes before its group line. The result still lists motor first, then
    // gate, in the order the group lines appear, and 2s reads as 2000 ms.
    QTest::newRow("interlock groups with their dead times, in any order")
        << kBoard + "[interlock]\ngate.dead_time = 2s\nmotor = 3, 4\ngate = 7,8,9\n"
                    "motor.dead_time = 250ms\n"
        << "interlock"
        << "motor=3,4/250ms;gate=7,8,9/2000ms";
    QTest::newRow("dead time of none") << kBoard + "[interlock]\nm = 1,2\nm.dead_time = 0ms\n"
                                       << "interlock"
                                       << "m=1,2/0ms";
    QTest::newRow("dead time of a minute") << kBoard + "[interlock]\nm = 1,2\nm.dead_time = 60s\n"
                                           << "interlock"
                                           << "m=1,2/60000ms";
    QTest::newRow("no groups") << kBoard << "interlock"
                               << "";
    // max_on is kept in seconds: 30m gives 1800, and 2h gives 7200 below.
    QTest::newRow("max_on in minutes") << kBoard + "[routes]\n3 = Pump\n3.max_on = 30m\n"
                                       << "max_on3"
                                       << "1800";
    QTest::newRow("max_on in hours") << kBoard + "[routes]\n16.max_on = 2h\n"
                                     << "max_on16"
                                     << "7200";
    QTest::newRow("max_on in seconds") << kBoard + "[routes]\n1.max_on = 90s\n"
                                       << "max_on1"
                                       << "90";
    QTest::newRow("no max_on") << kBoard + "[routes]\n3 = Pump\n"
                               << "max_on3"
                               << "none";
    // A route's max_on and its name may come in either order.
    QTest::newRow("name beside max_on") << kBoard + "[routes]\n3.max_on = 30m\n3 = Pump\n"
                                        << "route3"
                                        << "Pump";
    // One row per start word. The field helper maps the stored value back through the same four
    // words.
    for (const char *start : {"schedule", "adopt", "off", "on"}) {
        QTest::addRow("start %s", start) << kBoard + "[routes]\n5.start = " + start + "\n"
                                         << "start5" << start;
    }
    QTest::newRow("no start") << kBoard << "start5"
                              << "none";
    // The limit counts characters, not bytes. Each 泵 takes three UTF-8 bytes, so this 192-byte
    // name is still allowed, while 65 plain letters are refused below.
    QTest::newRow("route name of 64 characters")
        << kBoard + "[routes]\n3 = " + QString(64, QChar(u'泵')).toUtf8() + "\n"
        << "route3" << QString(64, QChar(u'泵'));
    // Without a companion key, the companion is the schedule's base name with ".extra.ini".
    QTest::newRow("companion beside the schedule")
        << kBoard + "[schedule]\nfile = /srv/zerlin/Note.ini\n"
        << "companion"
        << "/srv/zerlin/Note.extra.ini";
    // A named companion resolves against the configuration file's folder, like the other relative
    // paths.
    QTest::newRow("companion named") << kBoard + "[schedule]\ncompanion = extra/rules.ini\n"
                                     << "companion" << conf + "/extra/rules.ini";
    QTest::newRow("random seed beside the schedule")
        << kBoard + "[schedule]\nfile = /srv/zerlin/Note.ini\n"
        << "seed"
        << "/srv/zerlin/random-seed";
    QTest::newRow("holidays run by default") << kBoard << "holidays"
                                             << "run";
    QTest::newRow("holidays skip") << kBoard + "[schedule]\nholidays = skip\n"
                                   << "holidays"
                                   << "skip";
    QTest::newRow("no location") << kBoard << "location"
                                 << "none";
    QTest::newRow("location, south and west")
        << kBoard + "[location]\nlatitude = -33.92\nlongitude = -70.5\n"
        << "location"
        << "-33.92,-70.5";
    const char *mqttKeys[] = {
        "host",          "port",      "tls",        "cafile",           "username",
        "password_file", "client_id", "base_topic", "discovery_prefix", "qos"};
    for (const char *key : mqttKeys) {
        QTest::addRow("mqtt %s", key) << kBoard + "[mqtt]\n" + key + " = raw, value\n"
                                      << QStringLiteral("mqtt/") + key << "raw, value@4";
    }
}

void TestServiceConfig::everyKeyOfTheFileIsRead()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // Set in each run because cleanup clears it; only the port rows read it.
    qputenv("RELAY_COM3", "/tmp/relay-com3.tty");

    ServiceConfigLoader loader(m_defaults);
    QCOMPARE(load(loader, file), ServiceConfigLoader::Outcome::Run);
    QCOMPARE(::field(loader.config(), field), expected);
    // configPath records the file given with --config.
    QCOMPARE(loader.config().configPath, dir(QStringLiteral("conf/zerlind.conf")));
}

void TestServiceConfig::commandLineWinsOverTheFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // A relative device on the command line resolves from the current folder, not from the
    // configuration file's.
    const QString cwd = QDir::currentPath();
    QTest::newRow("device over device")
        << kBoard << QStringList{"--device", "/dev/ttyACM0"} << "device"
        << "/dev/ttyACM0";
    // A device given on the command line replaces the file's port, which then reads 0.
    QTest::newRow("device over port")
        << QByteArray("[board]\nport = 3\n") << QStringList{"--device", "/dev/ttyACM0"} << "port"
        << "0";
    // --port 3 replaces the file's device with the one named by RELAY_COM3.
    QTest::newRow("port over device") << kBoard << QStringList{"--port", "3"} << "device"
                                      << "/tmp/relay-com3.tty";
    QTest::newRow("relative device from the current folder")
        << kBoard << QStringList{"--device", "board.tty"} << "device" << cwd + "/board.tty";
    QTest::newRow("address") << kBoard + "address = 2\n"
                             << QStringList{"--address", "5"} << "address"
                             << "5";
    QTest::newRow("schedule") << kBoard + "[schedule]\nfile = /a/Note.ini\n"
                              << QStringList{"--schedule", "/b/Note.ini"} << "schedule"
                              << "/b/Note.ini";
    QTest::newRow("restore") << kBoard + "[schedule]\nrestore = schedule\n"
                             << QStringList{"--restore", "adopt"} << "restore"
                             << "adopt";
    QTest::newRow("history") << kBoard + "[history]\nfile = /a/h.csv\n"
                             << QStringList{"--history", "/b/h.csv"} << "history"
                             << "/b/h.csv";
    QTest::newRow("history none") << kBoard + "[history]\nfile = /a/h.csv\n"
                                  << QStringList{"--history", "none"} << "history"
                                  << "";
    // The default history follows the schedule that wins, so here it is /b/history.csv.
    QTest::newRow("history beside the schedule of the command line")
        << kBoard + "[schedule]\nfile = /a/Note.ini\n"
        << QStringList{"--schedule", "/b/Note.ini"} << "history"
        << "/b/history.csv";
    QTest::newRow("socket") << kBoard + "[control]\nsocket = /a/s\n"
                            << QStringList{"--socket", "/b/s"} << "socket"
                            << "/b/s";
    QTest::newRow("file value kept when not given")
        << kBoard + "address = 2\n"
        << QStringList{"--restore", "adopt"} << "address"
        << "2";
}

void TestServiceConfig::commandLineWinsOverTheFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    qputenv("RELAY_COM3", "/tmp/relay-com3.tty");

    ServiceConfigLoader loader(m_defaults);
    QCOMPARE(load(loader, file, arguments), ServiceConfigLoader::Outcome::Run);
    QCOMPARE(::field(loader.config(), field), expected);
}

void TestServiceConfig::badConfigurationNamesFileLineAndFault_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no configuration file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("line"); // -1: no file named, 0: the file without a line
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");

    const QStringList none;
    // The exit code is 78 for bad settings, wherever they were given. Rows at the end expect 64
    // for malformed command lines: an unknown option, a missing value, or a stray argument.
    QTest::newRow("unknown key") << kBoard + "speed = 9600\n"
                                 << none << 3 << "unknown key \"speed\" in [board]" << 78;
    QTest::newRow("unknown section") << kBoard + "[serial]\n" + "baud = 9600\n"
                                     << none << 4 << "unknown section [serial]" << 78;
    // Latitude is checked against -90 to 90, so 90.5 is refused.
    QTest::newRow("latitude past the pole")
        << kBoard + "[location]\nlatitude = 90.5\nlongitude = 13\n"
        << none << 4 << "[location] latitude \"90.5\": a latitude is -90 to 90" << 78;
    QTest::newRow("longitude not a number")
        << kBoard + "[location]\nlatitude = 52\nlongitude = east\n"
        << none << 5 << "[location] longitude \"east\"" << 78;
    QTest::newRow("latitude alone") << kBoard + "[location]\nlatitude = 52\n"
                                    << none << 4 << "needs both latitude and longitude" << 78;
    QTest::newRow("holidays maybe")
        << kBoard + "[schedule]\nholidays = maybe\n"
        << none << 4 << "[schedule] holidays \"maybe\": must be run or skip" << 78;
    // Routes are numbered 1 to 16, so 0 and 17 are refused as unknown keys rather than as bad
    // values.
    QTest::newRow("route 17") << kBoard + "[routes]\n17 = Spare\n"
                              << none << 4 << "unknown key \"17\" in [routes]" << 78;
    QTest::newRow("route 0") << kBoard + "[routes]\n0 = Spare\n"
                             << none << 4 << "unknown key \"0\" in [routes]" << 78;
    QTest::newRow("interlock route 17") << kBoard + "[interlock]\nmotor = 3,17\n"
                                        << none << 4 << "\"17\" is not a route" << 78;
    QTest::newRow("interlock route by name") << kBoard + "[interlock]\nmotor = 3,pump\n"
                                             << none << 4 << "\"pump\" is not a route" << 78;
    QTest::newRow("interlock route twice in a group")
        << kBoard + "[interlock]\nmotor = 3,4,3\n"
        << none << 4 << "route 3 is named twice" << 78;
    QTest::newRow("interlock route in two groups")
        << kBoard + "[interlock]\nmotor = 3,4\ngate = 4,5\n"
        << none << 5 << "route 4 is already in group motor (line 4)" << 78;
    QTest::newRow("interlock group of one route") << kBoard + "[interlock]\nmotor = 3\n"
                                                  << none << 4 << "two routes or more" << 78;
    // The empty entry of an empty group fails as a route, before the count of routes is checked.
    QTest::newRow("interlock empty group") << kBoard + "[interlock]\nmotor =\n"
                                           << none << 4 << "is not a route" << 78;
    QTest::newRow("dead time for no group")
        << kBoard + "[interlock]\nmotor = 3,4\ngate.dead_time = 1s\n"
        << none << 5 << "there is no group gate" << 78;
    // A dead time needs ms or s and must lie between 0ms and 60s, so a bare number, minutes, or
    // 61s are refused.
    QTest::newRow("dead time without a unit")
        << kBoard + "[interlock]\nmotor = 3,4\nmotor.dead_time = 500\n"
        << none << 5 << "a dead time is 0ms to 60s" << 78;
    QTest::newRow("dead time in minutes")
        << kBoard + "[interlock]\nmotor = 3,4\nmotor.dead_time = 1m\n"
        << none << 5 << "a dead time is 0ms to 60s" << 78;
    QTest::newRow("dead time over a minute")
        << kBoard + "[interlock]\nmotor = 3,4\nmotor.dead_time = 61s\n"
        << none << 5 << "a dead time is 0ms to 60s" << 78;
    QTest::newRow("unknown group key")
        << kBoard + "[interlock]\nmotor = 3,4\nmotor.delay = 1s\n"
        << none << 5 << "unknown key \"motor.delay\" in [interlock]" << 78;
    // A longest on-time takes s, m or h and must lie between 1s and 168h, so a bare number,
    // milliseconds, or 0s are refused.
    QTest::newRow("max_on without a unit") << kBoard + "[routes]\n3.max_on = 30\n"
                                           << none << 4 << "a longest on-time is 1s to 168h" << 78;
    QTest::newRow("max_on in milliseconds") << kBoard + "[routes]\n3.max_on = 500ms\n"
                                            << none << 4 << "a longest on-time" << 78;
    QTest::newRow("max_on of nothing") << kBoard + "[routes]\n3.max_on = 0s\n"
                                       << none << 4 << "a longest on-time" << 78;
    QTest::newRow("max_on of route 17") << kBoard + "[routes]\n17.max_on = 1h\n"
                                        << none << 4 << "unknown key \"17.max_on\"" << 78;
    QTest::newRow("start unknown") << kBoard + "[routes]\n3.start = restore\n"
                                   << none << 4 << "must be schedule, adopt, off or on" << 78;
    QTest::newRow("unknown route key") << kBoard + "[routes]\n3.colour = red\n"
                                       << none << 4 << "unknown key \"3.colour\" in [routes]" << 78;
    QTest::newRow("route name of 65 characters")
        << kBoard + "[routes]\n1 = " + QByteArray(65, 'n') + "\n"
        << none << 4 << "[routes] 1: a route name has at most 64 characters, this one 65" << 78;
    // The file is refused by its size before any line is read, so the message names the file
    // without a line.
    QTest::newRow("route name of 50 MB")
        << kBoard + "[routes]\n1 = " + QByteArray(50 * 1024 * 1024, 'n') + "\n"
        << none << 0 << "larger than 1024 KiB" << 78;
    QTest::newRow("unknown mqtt key") << kBoard + "[mqtt]\nkeepalive = 60\n"
                                      << none << 4 << "unknown key \"keepalive\" in [mqtt]" << 78;
    QTest::newRow("address 0") << kBoard + "address = 0\n"
                               << none << 3 << "[board] address \"0\": a board address is 1 to 16"
                               << 78;
    QTest::newRow("address 17") << kBoard + "address = 17\n"
                                << none << 3 << "[board] address \"17\": a board address is 1 to 16"
                                << 78;
    QTest::newRow("address not a number") << kBoard + "address = one\n"
                                          << none << 3 << "[board] address \"one\"" << 78;
    // A fault from the command line has no file prefix; the message names the option instead.
    QTest::newRow("address 17 on the command line")
        << QByteArray() << QStringList{"--device", "/dev/x", "--address", "17"} << -1
        << "--address \"17\": a board address is 1 to 16" << 78;
    QTest::newRow("port 0") << QByteArray("[board]\nport = 0\n") << none << 2
                            << "[board] port \"0\"" << 78;
    QTest::newRow("port on the command line")
        << QByteArray() << QStringList{"--port", "COM1"} << -1 << "--port \"COM1\"" << 78;
    QTest::newRow("device and port") << QByteArray("[board]\ndevice = /dev/x\nport = 1\n") << none
                                     << 3 << "both device and port" << 78;
    QTest::newRow("empty device") << QByteArray("[board]\ndevice =\n") << none << 2
                                  << "[board] device \"\": must not be empty" << 78;
    QTest::newRow("restore") << kBoard + "[schedule]\nrestore = keep\n"
                             << none << 4
                             << "[schedule] restore \"keep\": must be adopt or schedule" << 78;
    QTest::newRow("restore on the command line")
        << kBoard << QStringList{"--restore", "keep"} << -1 << "--restore \"keep\"" << 78;
    QTest::newRow("empty schedule") << kBoard + "[schedule]\nfile =\n"
                                    << none << 4 << "must not be empty" << 78;
    QTest::newRow("empty history") << kBoard + "[history]\nfile =\n"
                                   << none << 4 << "must not be empty" << 78;
    QTest::newRow("empty socket") << kBoard + "[control]\nsocket =\n"
                                  << none << 4 << "must not be empty" << 78;
    // A repeated key fails on its second line and names the line of the first.
    QTest::newRow("key given twice")
        << kBoard + "address = 1\naddress = 2\n"
        << none << 4 << "[board] address is already set on line 3" << 78;
    QTest::newRow("no equals sign") << kBoard + "address\n" << none << 3 << "\"key = value\"" << 78;
    QTest::newRow("key before any section")
        << QByteArray("device = /dev/x\n") << none << 1 << "before any [section]" << 78;
    QTest::newRow("unclosed section")
        << QByteArray("[board\n") << none << 1 << "must end in ']'" << 78;
    // Bytes that are not UTF-8 fail on their own line.
    QTest::newRow("not UTF-8") << kBoard + "[routes]\n1 = \xff\xfe\n"
                               << none << 4 << "not valid UTF-8" << 78;
    // A missing device is a fault of the whole file, so no line is named.
    QTest::newRow("no device in the file")
        << QByteArray("[board]\naddress = 2\n") << none << 0 << "no board device" << 78;
    // With no file at all, the message has no file prefix.
    QTest::newRow("no device and no file") << QByteArray() << none << -1 << "no board device" << 78;
    QTest::newRow("unknown option")
        << QByteArray() << QStringList{"--bogus"} << -1 << "bogus" << 64;
    QTest::newRow("missing option value")
        << QByteArray() << QStringList{"--address"} << -1 << "address" << 64;
    QTest::newRow("stray argument") << QByteArray() << QStringList{"/dev/ttyS0"} << -1
                                    << "unexpected argument \"/dev/ttyS0\"" << 64;
}

void TestServiceConfig::badConfigurationNamesFileLineAndFault()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(int, line);
    QFETCH(QString, fault);
    QFETCH(int, exitCode);

    ServiceConfigLoader loader(m_defaults);
    QCOMPARE(load(loader, file, arguments), ServiceConfigLoader::Outcome::Failed);
    QCOMPARE(loader.exitCode(), exitCode);
    const QString path = dir(QStringLiteral("conf/zerlind.conf"));
    QString prefix = QStringLiteral("zerlind: ");
    if (line == 0)
        prefix += path + QStringLiteral(": ");
    else if (line > 0)
        prefix += QStringLiteral("%1:%2: ").arg(path).arg(line);
    const QString message = loader.error().format();
    QVERIFY2(message.startsWith(prefix), qPrintable(message));
    QVERIFY2(message.contains(fault), qPrintable(message));
    // Each error must fit on one line.
    QVERIFY2(!message.contains(QLatin1Char('\n')), qPrintable(message));
}

void TestServiceConfig::defaultsApplyWhenNothingIsSet()
{
    // The systemd runtime folder holds the socket when it is set.
    qputenv("RUNTIME_DIRECTORY", dir(QStringLiteral("run")).toUtf8());
    ServiceConfigLoader loader(m_defaults);
    QCOMPARE(load(loader, QByteArray(), {"--device", "/dev/ttyS9"}),
             ServiceConfigLoader::Outcome::Run);
    const ServiceConfig &config = loader.config();
    // init emptied the system and user configuration folders, so no file is found and none is
    // recorded.
    QVERIFY(config.configPath.isEmpty());
    // With nothing set, the board address is 1 and the restore policy is Schedule.
    QCOMPARE(config.address, 1);
    QCOMPARE(config.restore, RestorePolicy::Schedule);
    // The same file as the window's.
    QCOMPARE(config.schedulePath, noteFilePath(m_defaults.programDir));
    QCOMPARE(config.historyPath,
             QFileInfo(config.schedulePath).dir().filePath(QStringLiteral("history.csv")));
    QCOMPARE(config.socketPath, dir(QStringLiteral("run/zerlind.sock")));
    for (int route = 1; route <= kRouteCount; ++route)
        QVERIFY(config.routeName(route).isEmpty());
    QVERIFY(config.mqtt.isEmpty());

    // Outside systemd: the user's runtime folder, else the system service's.
    qunsetenv("RUNTIME_DIRECTORY");
    // Without RUNTIME_DIRECTORY, the socket goes to zerlin/zerlind.sock in XDG_RUNTIME_DIR.
    QCOMPARE(ServiceConfigLoader::defaultSocketPath(),
             dir(QStringLiteral("run-user/zerlin/zerlind.sock")));
    qunsetenv("XDG_RUNTIME_DIR");
    // With neither variable set, the fixed system path is used.
    QCOMPARE(ServiceConfigLoader::defaultSocketPath(), QStringLiteral("/run/zerlin/zerlind.sock"));
}

void TestServiceConfig::systemServiceKeepsItsStateInItsStateDirectory()
{
    // systemd sets these for StateDirectory=zerlin and RuntimeDirectory=zerlin.
    qputenv("STATE_DIRECTORY", dir(QStringLiteral("state")).toUtf8());
    qputenv("RUNTIME_DIRECTORY", dir(QStringLiteral("run")).toUtf8());
    ServiceConfigLoader loader(m_defaults);
    // --port gives a board without a device file, so no configuration file is needed.
    QCOMPARE(load(loader, QByteArray(), {"--port", "1"}), ServiceConfigLoader::Outcome::Run);
    // STATE_DIRECTORY takes the place of the program folder, and history.csv follows the schedule
    // into it.
    QCOMPARE(loader.config().schedulePath, dir(QStringLiteral("state/Note.ini")));
    QCOMPARE(loader.config().historyPath, dir(QStringLiteral("state/history.csv")));
    QCOMPARE(loader.config().socketPath, dir(QStringLiteral("run/zerlind.sock")));
}

void TestServiceConfig::configFileIsLookedForInOrder_data()
{
    QTest::addColumn<bool>("system");
    QTest::addColumn<bool>("user");
    QTest::addColumn<QString>("expected");

    // The system file is read even when a user file exists; the user file counts only when the
    // system file is absent.
    QTest::newRow("system file first") << true << true << "etc/zerlind.conf";
    QTest::newRow("then the user's") << false << true << "config/zerlin/zerlind.conf";
    QTest::newRow("else none") << false << false << "";
}

void TestServiceConfig::configFileIsLookedForInOrder()
{
    QFETCH(bool, system);
    QFETCH(bool, user);
    QFETCH(QString, expected);

    // Writes one file, making its folder first; false when the file cannot be opened or the write
    // is short.
    const auto put = [](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    if (system)
        QVERIFY(put(m_defaults.systemConfigFile, "[board]\ndevice = /dev/system\n"));
    if (user)
        QVERIFY(put(dir(QStringLiteral("config/zerlin/zerlind.conf")),
                    "[board]\ndevice = /dev/user\n"));

    ServiceConfigLoader loader(m_defaults);
    // The port keeps the run going whichever file is read.
    const auto outcome = load(loader, QByteArray(), {"--port", "1"});
    QCOMPARE(outcome, ServiceConfigLoader::Outcome::Run);
    // An empty expectation means no file was read, so configPath stays empty.
    QCOMPARE(loader.config().configPath, expected.isEmpty() ? QString() : dir(expected));
}

void TestServiceConfig::helpAndVersionAreRequestsNotErrors()
{
    ServiceConfigLoader loader(m_defaults);
    // --help is an outcome of its own, not a failure, and its text must list every option below.
    QCOMPARE(load(loader, QByteArray(), {"--help"}), ServiceConfigLoader::Outcome::ShowHelp);
    for (const char *option : {"--config", "--device", "--port", "--address", "--schedule",
                               "--restore", "--history", "--socket"})
        QVERIFY2(loader.helpText().contains(QLatin1String(option)), option);
    // The same loader is reused for a second load.
    QCOMPARE(load(loader, QByteArray(), {"--version"}), ServiceConfigLoader::Outcome::ShowVersion);
}

void TestServiceConfig::commentsSpacesAndWindowsLineEndsAreAccepted()
{
    ServiceConfigLoader loader(m_defaults);
    // Checks a UTF-8 byte order mark, CRLF ends, '#' and ';' comment lines, spaces inside the
    // brackets and around keys and values, and an indented comment. address stays 4, not 9, and
    // ';' within a value is kept.
    const QByteArray file = "\xEF\xBB\xBF# example\r\n"
                            "; another comment\r\n"
                            "\r\n"
                            "  [ board ]  \r\n"
                            "   device   =   /dev/ttyUSB1   \r\n"
                            "\t# address = 9\r\n"
                            "address=4\r\n"
                            "[routes]\r\n"
                            "3 =  Licht ; Flur  \r\n";
    QCOMPARE(load(loader, file), ServiceConfigLoader::Outcome::Run);
    QCOMPARE(loader.config().device, QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(loader.config().address, 4);
    QCOMPARE(loader.config().routeName(3), QStringLiteral("Licht ; Flur"));
}

// The example installed as /etc/zerlin/zerlind.conf: as shipped it names no
// board; with each commented setting switched on (the first of each key, and
// the device rather than the port) it is a valid configuration that sets
// every key.
void TestServiceConfig::exampleConfigurationHoldsEveryKey()
{
    QFile example(QStringLiteral(ZERLIND_EXAMPLE_CONFIG));
    QVERIFY(example.open(QIODevice::ReadOnly));
    const QByteArray shipped = example.readAll();

    ServiceConfigLoader loader(m_defaults);
    // As shipped, every setting is commented out, so loading fails on the missing device.
    QCOMPARE(load(loader, shipped), ServiceConfigLoader::Outcome::Failed);
    QVERIFY2(loader.error().message.startsWith(QLatin1String("no board device")),
             qPrintable(loader.error().format()));

    // Matches only lines of the form "#key = ", with no space after '#'; comment lines that start
    // "# " are left as they are.
    static const QRegularExpression setting(QStringLiteral("^#([a-z0-9_.]+) = "));
    QByteArray enabled;
    QString section;
    QSet<QString> seen;
    int settings = 0;
    for (const QByteArray &line : shipped.split('\n')) {
        const QString text = QString::fromUtf8(line);
        // The current section is prefixed to each key, so the same key in two sections counts
        // twice.
        if (text.startsWith(QLatin1Char('[')))
            section = text;
        const QRegularExpressionMatch match = setting.match(text);
        const QString key = section + match.captured(1);
        // Only the first line of each key is switched on. The board port is skipped, because a
        // device and a port together are refused.
        if (match.hasMatch() && !seen.contains(key) && key != QLatin1String("[board]port")) {
            seen.insert(key);
            // mid(1) drops the leading '#'.
            enabled += line.mid(1) + '\n';
            ++settings;
        } else {
            enabled += line + '\n';
        }
    }
    QCOMPARE(load(loader, enabled), ServiceConfigLoader::Outcome::Run);
    // device, address, file, restore, companion, holidays, latitude,
    // longitude, history file, socket, 3 routes, a longest on-time and a
    // start state, an interlock group and its dead time, 10 MQTT keys
    QCOMPARE(settings, 27);
    QVERIFY(loader.config().location);
    QCOMPARE(loader.config().mqtt.size(), 10);
    QCOMPARE(loader.config().safety.groups.size(), 1);
    // maxOn[0] holds route 1's limit.
    QVERIFY(loader.config().safety.maxOn[0]);
}

QTEST_GUILESS_MAIN(TestServiceConfig)
#include "tst_service_config.moc"
