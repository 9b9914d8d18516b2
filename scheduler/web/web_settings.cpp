#include "web_settings.h"

#include <QDir>
#include <QRegularExpression>

namespace zerlin::web {

QList<ListenAddress> WebSettings::exposedWithoutHttps() const
{
    QList<ListenAddress> exposed;
    if (https())
        return exposed;
    for (const ListenAddress &address : listen) {
        if (!address.address.isLoopback())
            exposed.append(address);
    }
    return exposed;
}

std::optional<QList<ListenAddress>> parseListen(const QString &text)
{
    QList<ListenAddress> addresses;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &item : text.split(separators, Qt::SkipEmptyParts)) {
        const qsizetype colon = item.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return std::nullopt;
        QString host = item.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        bool ok = false;
        const uint port = item.mid(colon + 1).toUInt(&ok);
        QHostAddress address;
        if (!ok || port == 0 || port > 65535 || !address.setAddress(host))
            return std::nullopt;
        addresses.append({address, quint16(port)});
    }
    if (addresses.isEmpty())
        return std::nullopt;
    return addresses;
}

WebSettingsResult parseWebSettings(const QMap<QString, QString> &values, const QString &configDir)
{
    WebSettingsResult result;
    WebSettings settings;
    settings.usersFile = QDir(configDir).filePath(QStringLiteral("web-users"));
    if (values.contains(QStringLiteral("listen"))) {
        const auto listen = parseListen(values.value(QStringLiteral("listen")));
        if (listen)
            settings.listen = *listen;
        else
            result.errors.append(QStringLiteral("[web] listen must be address:port, e.g. "
                                                "127.0.0.1:8480 or [::1]:8480"));
    }
    if (values.contains(QStringLiteral("users_file")))
        settings.usersFile = QDir(configDir).filePath(values.value(QStringLiteral("users_file")));
    settings.cert = values.value(QStringLiteral("cert"));
    settings.key = values.value(QStringLiteral("key"));
    if (settings.cert.isEmpty() != settings.key.isEmpty())
        result.errors.append(QStringLiteral("[web] cert and key go together"));
    if (!settings.cert.isEmpty()) {
        settings.cert = QDir(configDir).filePath(settings.cert);
        settings.key = QDir(configDir).filePath(settings.key);
    }
    auto number = [&](const QString &key, int low, int high, int fallback) {
        if (!values.contains(key))
            return fallback;
        bool ok = false;
        const int value = values.value(key).toInt(&ok);
        if (!ok || value < low || value > high) {
            result.errors.append(
                QStringLiteral("[web] %1 must be %2 to %3").arg(key).arg(low).arg(high));
            return fallback;
        }
        return value;
    };
    settings.sessionHours =
        std::chrono::hours(number(QStringLiteral("session_hours"), 1, 24 * 30, 12));
    settings.maxConnections = number(QStringLiteral("max_connections"), 4, 1024, 64);
    settings.maxLiveClients = number(QStringLiteral("max_live_pages"), 1, 1024, 64);
    if (result.errors.isEmpty())
        result.settings = settings;
    return result;
}

} // namespace zerlin::web
