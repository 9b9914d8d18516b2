/*
 * Turns the raw [web] section of the configuration into WebSettings, collecting every fault with
 * its key's line instead of stopping at the first. The listen addresses, the users file, the cert
 * and key pair, and three bounded numbers are checked in that order. Relative paths are resolved
 * against the configuration folder. The files are opened once now, so an unreadable one is
 * reported at startup. Settings are returned only when no fault was found; otherwise only the
 * errors are returned.
 */
#include "web_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        // Splitting at the last colon keeps IPv6 colons in the host: "[::1]:8480" gives host
        // "[::1]" and port 8480. No colon, or a colon as the first character, fails the whole
        // list.
        const qsizetype colon = item.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return std::nullopt;
        QString host = item.left(colon);
        // Brackets are optional, so "::1:8480" also parses as host ::1 and port 8480.
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        bool ok = false;
        const uint port = item.mid(colon + 1).toUInt(&ok);
        QHostAddress address;
        // Ports 0 and above 65535 are refused. Hosts must be numeric addresses, because setAddress
        // does not resolve names.
        if (!ok || port == 0 || port > 65535 || !address.setAddress(host))
            return std::nullopt;
        addresses.append({address, quint16(port)});
    }
    // A value made only of commas and blanks yields no addresses and is an error, not an empty
    // list.
    if (addresses.isEmpty())
        return std::nullopt;
    return addresses;
}

WebSettingsResult parseWebSettings(const WebSection &section, const QString &configDir)
{
    WebSettingsResult result;
    auto has = [&](const QString &key) { return section.values.contains(key); };
    auto value = [&](const QString &key) { return section.values.value(key).trimmed(); };
    // Each fault carries the key's line from the section, or 0 when that line is unknown.
    auto fail = [&](const QString &key, const QString &what) {
        result.errors.append(
            {section.lines.value(key), QStringLiteral("[web] %1: %2").arg(key, what)});
    };
    // A file the service reads as it starts or on SIGHUP: a fault found now
    // is one line at the start instead of a page that never comes.
    auto checkReadable = [&](const QString &key, const QString &path, bool mayBeMissing) {
        const QFileInfo info(path);
        // mayBeMissing lets only an absent path pass. A path that exists must still be a regular
        // file that can be opened for reading.
        if (!info.exists()) {
            if (!mayBeMissing)
                fail(key, QStringLiteral("%1 does not exist").arg(path));
            return;
        }
        if (!info.isFile()) {
            fail(key, QStringLiteral("%1 is not a regular file").arg(path));
            return;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(key, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    };

    WebSettings settings;
    const QDir dir(configDir);
    if (has(QStringLiteral("listen"))) {
        const auto listen = parseListen(value(QStringLiteral("listen")));
        if (listen)
            settings.listen = *listen;
        else
            fail(QStringLiteral("listen"),
                 QStringLiteral("\"%1\" is not address:port, e.g. 127.0.0.1:8480 or [::1]:8480 "
                                "(ports 1 to 65535, addresses as numbers)")
                     .arg(value(QStringLiteral("listen"))));
    }
    // An absolute value is kept as is, and a relative one is joined to the folder and then
    // cleaned. For example, "certs/../web.pem" in /etc/zerlin becomes /etc/zerlin/web.pem.
    auto pathOf = [&](const QString &name) { return QDir::cleanPath(dir.filePath(name)); };
    settings.usersFile =
        pathOf(has(QStringLiteral("users_file")) ? value(QStringLiteral("users_file"))
                                                 : QStringLiteral("web-users"));
    // A users_file that is present but empty is a fault, rather than falling back to the default
    // name.
    if (has(QStringLiteral("users_file")) && value(QStringLiteral("users_file")).isEmpty())
        fail(QStringLiteral("users_file"), QStringLiteral("is empty"));
    else
        checkReadable(QStringLiteral("users_file"), settings.usersFile, true);
    const QString cert = value(QStringLiteral("cert"));
    const QString key = value(QStringLiteral("key"));
    // When only one of the two is given, the fault is reported on the key that is present, since
    // that key has a line.
    if (cert.isEmpty() != key.isEmpty()) {
        if (cert.isEmpty())
            fail(QStringLiteral("key"), QStringLiteral("needs cert (HTTPS takes both)"));
        else
            fail(QStringLiteral("cert"), QStringLiteral("needs key (HTTPS takes both)"));
    } else if (!cert.isEmpty()) {
        settings.cert = pathOf(cert);
        settings.key = pathOf(key);
        checkReadable(QStringLiteral("cert"), settings.cert, false);
        checkReadable(QStringLiteral("key"), settings.key, false);
    }
    // A missing key takes the fallback silently. A non-integer or out-of-range value is reported
    // and also takes the fallback; for example, max_connections = 2 fails against 4 to 1024.
    auto number = [&](const QString &key, int low, int high, int fallback) {
        if (!has(key))
            return fallback;
        bool ok = false;
        const int parsed = value(key).toInt(&ok);
        if (!ok || parsed < low || parsed > high) {
            fail(key,
                 QStringLiteral("must be %1 to %2, not \"%3\"").arg(low).arg(high).arg(value(key)));
            return fallback;
        }
        return parsed;
    };
    // Sessions may last from 1 to 720 hours, which is 30 days.
    settings.sessionHours =
        std::chrono::hours(number(QStringLiteral("session_hours"), 1, 24 * 30, 12));
    settings.maxConnections = number(QStringLiteral("max_connections"), 4, 1024, 64);
    settings.maxLiveClients = number(QStringLiteral("max_live_pages"), 1, 1024, 64);
    // Settings stay unset when any check failed, even if the other values came out usable.
    if (result.errors.isEmpty())
        result.settings = settings;
    return result;
}

} // namespace zerlin::web
