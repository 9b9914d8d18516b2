// zerlind: the schedule of a relay board run unattended. A foreground
// program for systemd (or a terminal): it logs to standard error, keeps a
// switch history, answers zerlinctl on its control socket and, when
// configured, joins an MQTT broker.
#include "companion_loader.h"
#include "control_server.h"
#include "log_handler.h"
#include "open_file_limit.h"
#include "schedule_file_watcher.h"
#include "schedule_service.h"
#include "service_config.h"
#include "service_control.h"
#include "service_log.h"
#include "system_serial_port.h"
#include "systemd_notifier.h"
#include "unix_signals.h"

#ifdef ZERLIN_HAVE_MQTT
#include "mqtt_bridge.h"
#include "mqtt_settings.h"
#endif

#ifdef ZERLIN_HAVE_WEB
#include "web_server.h"
#include "web_settings.h"

#include <QFileInfo>
#endif

#include <QCoreApplication>
#include <QHostInfo>
#include <QLoggingCategory>

#include <memory>
#include <optional>

#include <cstdio>

namespace {

// Writes in the locale's encoding and flushes at once, so that messages printed just before main
// returns, or before the log handler is installed, are not left in a buffer.
void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zerlind"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZERLIND_VERSION));

    zerlin::ServiceConfigLoader loader(zerlin::ConfigDefaults{
        QStringLiteral("/etc/zerlin/zerlind.conf"), QCoreApplication::applicationDirPath()});
    // Only Run goes on; help, version and failures return before any service object exists.
    switch (loader.load(QCoreApplication::arguments())) {
    case zerlin::ServiceConfigLoader::Outcome::ShowHelp:
        print(stdout, loader.helpText());
        return 0;
    case zerlin::ServiceConfigLoader::Outcome::ShowVersion:
        print(stdout, QStringLiteral("zerlind %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    case zerlin::ServiceConfigLoader::Outcome::Failed:
        print(stderr, loader.error().format() + QLatin1Char('\n'));
        return loader.exitCode();
    case zerlin::ServiceConfigLoader::Outcome::Run:
        break;
    }
    const zerlin::ServiceConfig &config = loader.config();
    // Only the presence of a host key decides this, even in a build without MQTT, so that the
    // warning further down can say that the section is ignored.
    const bool mqttConfigured = config.mqtt.contains(QStringLiteral("host"));
#ifdef ZERLIN_HAVE_MQTT
    std::optional<zerlin::MqttSettings> mqttSettings;
    if (mqttConfigured) {
        zerlin::MqttSection section;
        // Each key's line is copied with its value, so that every fault can be printed as
        // FILE:LINE.
        for (auto it = config.mqtt.cbegin(); it != config.mqtt.cend(); ++it) {
            section.values.insert(it.key(), it->value);
            section.lines.insert(it.key(), it->line);
        }
        const zerlin::MqttSettingsResult parsed =
            zerlin::parseMqttSettings(section, QHostInfo::localHostName(), config.address);
        if (!parsed.settings) {
            // Every fault is printed, not just the first, and then the program exits with the
            // configuration error code.
            for (const zerlin::MqttSettingsError &error : parsed.errors)
                print(stderr,
                      zerlin::ConfigError{config.configPath, error.line, error.message}.format() +
                          QLatin1Char('\n'));
            return zerlin::kExitConfigError;
        }
        mqttSettings = parsed.settings;
    }
#endif
#ifdef ZERLIN_HAVE_WEB
    std::optional<zerlin::web::WebSettings> webSettings;
    if (config.webEnabled) {
        zerlin::web::WebSection section;
        for (auto it = config.web.cbegin(); it != config.web.cend(); ++it) {
            section.values.insert(it.key(), it->value);
            section.lines.insert(it.key(), it->line);
        }
        // parseWebSettings is given the configuration file's directory, or the schedule file's
        // directory when there is no configuration file.
        const QString configDir = config.configPath.isEmpty()
                                      ? QFileInfo(config.schedulePath).absolutePath()
                                      : QFileInfo(config.configPath).absolutePath();
        const zerlin::web::WebSettingsResult parsed =
            zerlin::web::parseWebSettings(section, configDir);
        if (!parsed.settings) {
            for (const zerlin::web::WebSettingsError &error : parsed.errors)
                print(stderr,
                      zerlin::ConfigError{config.configPath, error.line, error.message}.format() +
                          QLatin1Char('\n'));
            return zerlin::kExitConfigError;
        }
        webSettings = parsed.settings;
    }
#endif
    // Tested after the MQTT and web settings and before the log handler, so every configuration
    // fault goes straight to standard error and the service never starts.
    if (const std::optional<zerlin::ConfigError> error = zerlin::companionConfigError(config)) {
        print(stderr, error->format() + QLatin1Char('\n'));
        return zerlin::kExitConfigError;
    }
    zerlin::installLogHandler();
    if (const std::optional<quint64> files = zerlin::raiseOpenFileLimit())
        qCDebug(zerlin::lcService) << "open files: up to" << *files;

    zerlin::UnixSignals unixSignals;
    zerlin::SystemdNotifier notifier;
    zerlin::ScheduleService service(config, new relay::SystemSerialPort);
    zerlin::ServiceControl control(&service);
    zerlin::control::ControlServer controlServer(&control);
    zerlin::ScheduleFileWatcher watcher(config.schedulePath);
    zerlin::ScheduleFileWatcher companionWatcher(config.companionPath);
#ifdef ZERLIN_HAVE_MQTT
    // Declared after the service, so the bridge is destroyed before it when main returns; the same
    // holds for the web server.
    std::unique_ptr<zerlin::MqttBridge> bridge;
    if (mqttSettings)
        bridge = std::make_unique<zerlin::MqttBridge>(*mqttSettings, &service);
#endif
#ifdef ZERLIN_HAVE_WEB
    std::unique_ptr<zerlin::web::WebServer> web;
    if (webSettings)
        web = std::make_unique<zerlin::web::WebServer>(*webSettings, &service);
#endif

    QObject::connect(&watcher, &zerlin::ScheduleFileWatcher::changed, &service,
                     [&service] { service.reload({}); });
    // A change to either file leads to the same full reload.
    QObject::connect(&companionWatcher, &zerlin::ScheduleFileWatcher::changed, &service,
                     [&service] { service.reload({}); });
    QObject::connect(&unixSignals, &zerlin::UnixSignals::hangup, &service, [&] {
        qCInfo(zerlin::lcService) << "SIGHUP: reloading the schedule";
        service.reload({});
#ifdef ZERLIN_HAVE_WEB
        if (web)
            web->reloadUsers();
#endif
    });
    // A terminal's Ctrl+C and a supervisor's SIGTERM may both arrive before
    // the event loop ends; the stop is done once.
    bool stopping = false;
    // The order matters: systemd hears of the stop first, then the control socket closes so that
    // no new command comes in, then the MQTT bridge stops, and only then the service, before the
    // event loop is told to end.
    QObject::connect(&unixSignals, &zerlin::UnixSignals::terminate, &app, [&] {
        if (stopping)
            return;
        stopping = true;
        notifier.notifyStopping();
        controlServer.close();
#ifdef ZERLIN_HAVE_MQTT
        if (bridge)
            bridge->stop();
#endif
        service.stop();
        QCoreApplication::exit(0);
    });
    QObject::connect(&service, &zerlin::ScheduleService::statusChanged, &notifier,
                     [&] { notifier.notifyStatus(service.statusSummary()); });

    // The service is started before the bridge and the web server.
    service.start();
#ifdef ZERLIN_HAVE_MQTT
    if (bridge)
        bridge->start();
#else
    if (mqttConfigured)
        qCWarning(zerlin::lcService) << "MQTT: not built; the [mqtt] section is ignored";
#endif
#ifdef ZERLIN_HAVE_WEB
    if (web && !webSettings->https()) {
        // A page without HTTPS needs no TLS, but Qt HttpServer 6.4 makes a TLS
        // configuration as it is built, which loads Qt's OpenSSL backend and
        // initialises OpenSSL: about 3 MiB resident, under every login's
        // password hash. zerlind wants no other Qt plugin (MQTT has its TLS
        // from libmosquitto), so none is looked for, and Qt's word that it
        // found no TLS backend is not news.
        QCoreApplication::setLibraryPaths({});
        QLoggingCategory::setFilterRules(QStringLiteral("qt.network.ssl.warning=false"));
    }
    if (web)
        web->start();
#else
    if (config.webEnabled)
        qCWarning(zerlin::lcService) << "web page: not built; the [web] section is ignored";
#endif
    // A control socket that cannot be opened is only a warning; the service runs on without
    // zerlinctl.
    if (!controlServer.listen(config.socketPath))
        qCWarning(zerlin::lcService).noquote()
            << "control socket not available:" << controlServer.errorString();
    else
        qCInfo(zerlin::lcService).noquote() << "control socket:" << controlServer.socketPath();
    // Ready once the configuration is read and the first open was tried.
    notifier.notifyStatus(service.statusSummary());
    // Ready is sent only after everything has started, and the watchdog begins after that.
    notifier.notifyReady();
    notifier.startWatchdog();
    // Runs until the terminate handler calls exit(0).
    return QCoreApplication::exec();
}
