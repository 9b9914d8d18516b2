/*
 * Parses the [mqtt] section into MqttSettings. Each problem is collected through Checker together
 * with the key's line, so one run reports every bad key. The caller gets either the settings or
 * the full error list, never both. Client id, device name and base topic are derived from the host
 * name and board address unless given. The password comes from a guarded file, and isPlainTopic
 * checks topics for wildcards and empty levels.
 */
#include "mqtt_settings.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace zerlin {

namespace {

const QStringList kKnownKeys = {
    QStringLiteral("host"),      QStringLiteral("port"),       QStringLiteral("tls"),
    QStringLiteral("cafile"),    QStringLiteral("username"),   QStringLiteral("password_file"),
    QStringLiteral("client_id"), QStringLiteral("base_topic"), QStringLiteral("discovery_prefix"),
    QStringLiteral("qos"),
};

bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
           c == QLatin1Char('-');
}

QString machineName(const QString &hostname)
{
    // Only the first label is kept and other characters become '_': "my host.lan" with board 3
    // yields "my_host", so machine becomes "my_host-3".
    QString name = hostname.section(QLatin1Char('.'), 0, 0);
    for (QChar &c : name) {
        if (!isNameChar(c))
            c = QLatin1Char('_');
    }
    // An empty host name, or one that starts with '.', falls back to "localhost".
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

class Checker
{
public:
    explicit Checker(const MqttSection &section)
        : m_section(section)
    {}

    bool has(const QString &key) const { return m_section.values.contains(key); }
    QString value(const QString &key) const { return m_section.values.value(key).trimmed(); }

    // Errors only accumulate; the caller sees them all at once through errors() after every key
    // has been checked.
    void fail(const QString &key, const QString &what)
    {
        m_errors.append(
            {m_section.lines.value(key), QStringLiteral("[mqtt] %1: %2").arg(key, what)});
    }

    QList<MqttSettingsError> errors() const { return m_errors; }

private:
    const MqttSection &m_section;
    QList<MqttSettingsError> m_errors;
};

std::optional<bool> parseSwitch(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("on") || t == QLatin1String("yes") || t == QLatin1String("true"))
        return true;
    if (t == QLatin1String("off") || t == QLatin1String("no") || t == QLatin1String("false"))
        return false;
    return std::nullopt;
}

// The password file must be a file of ours: a regular file, not readable or
// writable by the group or others, since the password it holds would then
// be anyone's. Its first line is the password.
void readPassword(Checker &checker, MqttSettings &settings)
{
    const QString key = QStringLiteral("password_file");
    const QString path = settings.passwordFile;
    struct stat st
    {
    };
    // stat follows the path, so a symlink is judged by the file it points to.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        checker.fail(key, QStringLiteral("%1 does not exist or cannot be reached").arg(path));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        checker.fail(key, QStringLiteral("%1 is not a regular file").arg(path));
        return;
    }
    if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        checker.fail(key, QStringLiteral("%1 may be read or written by others (mode %2); "
                                         "allow only its owner, e.g. chmod 600 %1")
                              .arg(path)
                              .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        checker.fail(key, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        return;
    }
    // Reading one byte past the limit is enough to tell an over-long file from one exactly at the
    // limit, without reading the whole file.
    const QByteArray contents = file.read(MqttSettings::kMaxPasswordBytes + 1);
    if (contents.size() > MqttSettings::kMaxPasswordBytes) {
        checker.fail(key, QStringLiteral("%1 is longer than %2 bytes")
                              .arg(path)
                              .arg(MqttSettings::kMaxPasswordBytes));
        return;
    }
    // With no newline, indexOf gives -1 and left(-1) returns everything, so a file without a final
    // newline still yields its whole content.
    QByteArray password = contents.left(contents.indexOf('\n'));
    // A trailing carriage return from a CRLF line ending is not part of the password.
    if (password.endsWith('\r'))
        password.chop(1);
    if (password.isEmpty()) {
        checker.fail(key, QStringLiteral("%1 holds no password on its first line").arg(path));
        return;
    }
    settings.password = password;
}

} // namespace

bool isPlainTopic(const QString &topic)
{
    // A topic passes only if every '/'-separated level is non-empty and made of name characters:
    // "a/b" passes, while "a//b", "/a" and "a/#" fail.
    if (topic.isEmpty())
        return false;
    for (const QString &level : topic.split(QLatin1Char('/'))) {
        if (level.isEmpty())
            return false;
        for (QChar c : level) {
            if (!isNameChar(c))
                return false;
        }
    }
    return true;
}

MqttSettingsResult parseMqttSettings(const MqttSection &section, const QString &hostname,
                                     int boardAddress)
{
    Checker checker(section);
    MqttSettings settings;
    settings.host = checker.value(QStringLiteral("host"));
    // An empty or missing host returns at once with no errors and enabled left unset, so even
    // unknown keys go unreported.
    if (settings.host.isEmpty())
        return {settings, {}};
    settings.enabled = true;

    for (auto it = section.values.cbegin(); it != section.values.cend(); ++it) {
        if (!kKnownKeys.contains(it.key()))
            checker.fail(it.key(), QStringLiteral("unknown key; known keys are %1")
                                       .arg(kKnownKeys.join(QStringLiteral(", "))));
    }

    if (checker.has(QStringLiteral("tls"))) {
        const auto tls = parseSwitch(checker.value(QStringLiteral("tls")));
        if (tls)
            settings.tls = *tls;
        else
            checker.fail(QStringLiteral("tls"), QStringLiteral("must be on or off, not \"%1\"")
                                                    .arg(checker.value(QStringLiteral("tls"))));
    }

    // The default port follows the tls switch, so tls must be parsed before port.
    settings.port = settings.tls ? MqttSettings::kTlsPort : MqttSettings::kPlainPort;
    if (checker.has(QStringLiteral("port"))) {
        bool ok = false;
        const int port = checker.value(QStringLiteral("port")).toInt(&ok);
        // A port outside 1 to 65535, or not a number, is an error rather than being clamped.
        if (ok && port >= 1 && port <= 65535)
            settings.port = port;
        else
            checker.fail(QStringLiteral("port"),
                         QStringLiteral("must be a number from 1 to 65535, not \"%1\"")
                             .arg(checker.value(QStringLiteral("port"))));
    }

    settings.cafile = checker.value(QStringLiteral("cafile"));
    if (!settings.cafile.isEmpty()) {
        // A cafile is checked only when tls is on; with tls off it is an error on its own.
        if (!settings.tls)
            checker.fail(QStringLiteral("cafile"), QStringLiteral("needs tls = on"));
        else if (!QFileInfo(settings.cafile).isFile() || !QFileInfo(settings.cafile).isReadable())
            checker.fail(QStringLiteral("cafile"),
                         QStringLiteral("%1 is not a readable file").arg(settings.cafile));
    }

    settings.username = checker.value(QStringLiteral("username"));
    settings.passwordFile = checker.value(QStringLiteral("password_file"));
    if (!settings.passwordFile.isEmpty()) {
        // The file is read only when a username is given, so a lone password_file produces one
        // error and no file access.
        if (settings.username.isEmpty())
            checker.fail(QStringLiteral("password_file"), QStringLiteral("needs a username"));
        else
            readPassword(checker, settings);
    }

    // With host name "pi.lan" and board 3, this gives device "zerlin pi-3", client id
    // "zerlind-pi-3" and base topic "zerlin/pi-3".
    const QString machine = QStringLiteral("%1-%2").arg(machineName(hostname)).arg(boardAddress);
    settings.deviceName = QStringLiteral("zerlin ") + machine;
    settings.clientId = checker.value(QStringLiteral("client_id"));
    if (settings.clientId.isEmpty())
        settings.clientId = QStringLiteral("zerlind-") + machine;

    settings.baseTopic = checker.value(QStringLiteral("base_topic"));
    // The default applies only when the key is absent; a base_topic given but empty stays empty
    // and fails the check below.
    if (!checker.has(QStringLiteral("base_topic")))
        settings.baseTopic = QStringLiteral("zerlin/") + machine;
    if (!isPlainTopic(settings.baseTopic))
        checker.fail(QStringLiteral("base_topic"),
                     QStringLiteral("\"%1\" is not a topic of letters, digits, '_', '-' and "
                                    "'/' between non-empty levels")
                         .arg(settings.baseTopic));

    if (checker.has(QStringLiteral("discovery_prefix"))) {
        settings.discoveryPrefix = checker.value(QStringLiteral("discovery_prefix"));
        // An empty discovery_prefix is accepted here; only a non-empty one must be a plain topic.
        if (!settings.discoveryPrefix.isEmpty() && !isPlainTopic(settings.discoveryPrefix))
            checker.fail(QStringLiteral("discovery_prefix"),
                         QStringLiteral("\"%1\" is not a topic of letters, digits, '_', '-' "
                                        "and '/' between non-empty levels (empty turns "
                                        "discovery off)")
                             .arg(settings.discoveryPrefix));
    }

    if (checker.has(QStringLiteral("qos"))) {
        const QString qos = checker.value(QStringLiteral("qos"));
        // The trimmed text must be exactly "0" or "1", so "01" or "2" is refused.
        if (qos == QLatin1String("0") || qos == QLatin1String("1"))
            settings.qos = qos.toInt();
        else
            checker.fail(QStringLiteral("qos"),
                         QStringLiteral("must be 0 or 1, not \"%1\"").arg(qos));
    }

    if (!checker.errors().isEmpty())
        return {std::nullopt, checker.errors()};
    return {settings, {}};
}

} // namespace zerlin
