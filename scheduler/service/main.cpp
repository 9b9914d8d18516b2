// Placeholder for the zerlind program: it reads and checks the configuration
// as the service will, and says so; opening the board and running the
// schedule come with the service's wiring to the core.
#include "service_config.h"
#include "service_log.h"
#include "systemd_notifier.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int kExitUnavailable = 69; // sysexits EX_UNAVAILABLE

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

    zerlin::installServiceLogHandler();
    const zerlin::ServiceConfig &config = loader.config();
    qCInfo(zerlin::lcService).noquote()
        << QStringLiteral("configuration read: device %1, address %2, schedule %3")
               .arg(config.device)
               .arg(config.address)
               .arg(config.schedulePath);
    const QString notWired = QStringLiteral("not yet wired: zerlind cannot drive the board yet");
    qCCritical(zerlin::lcService).noquote() << notWired;
    zerlin::SystemdNotifier().notifyStatus(notWired);
    return kExitUnavailable;
}
