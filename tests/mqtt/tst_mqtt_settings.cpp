/*
 * Tests parseMqttSettings, which turns the key values of an [mqtt] section, plus the machine's
 * hostname and board address, into MqttSettings or into errors that name the key and its line. The
 * section() helper builds a section with made-up line numbers. writeFile() creates password files
 * with chosen permissions inside a temporary directory that init() renews before each test. The
 * cases cover no host, defaults built from hostname and address, accepted values, values refused
 * one at a time, and reading the password file.
 */
#include "mqtt_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using zerlin::MqttSection;
using zerlin::MqttSettings;
using zerlin::parseMqttSettings;

namespace {

using Keys = QMap<QString, QString>;

MqttSection section(const Keys &values)
{
    MqttSection s;
    s.values = values;
    int line = 10;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        s.lines.insert(it.key(), line++);
    return s;
}

} // namespace

class TestMqttSettings : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, and before each data row, so each test starts with an empty
    // directory and the previous one is deleted.
    void init();

    void noHostMeansNoMqtt();
    void defaultsNameTheMachineAndTheBoard_data();
    void defaultsNameTheMachineAndTheBoard();
    void validValuesAreTaken_data();
    void validValuesAreTaken();
    void faultsNameTheKeyAndTheLine_data();
    void faultsNameTheKeyAndTheLine();
    void passwordComesFromAPrivateFile();
    void passwordFileOthersMayReadIsRefused_data();
    void passwordFileOthersMayReadIsRefused();
    void passwordNeverAppearsInMessages();

private:
    QString writeFile(const QString &name, const QByteArray &contents, QFile::Permissions mode);

    QTemporaryDir *m_dir = nullptr;
};

void TestMqttSettings::init()
{
    delete m_dir;
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

QString TestMqttSettings::writeFile(const QString &name, const QByteArray &contents,
                                    QFile::Permissions mode)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // An empty path signals that the file could not be written in full.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    file.close();
    // Permissions are set after writing, so the file ends with exactly the requested mode.
    QFile::setPermissions(path, mode);
    return path;
}

void TestMqttSettings::noHostMeansNoMqtt()
{
    // Without a host, the other keys are not checked: an invalid port still gives no error and
    // settings that are disabled.
    const auto result = parseMqttSettings(section({{"port", "nonsense"}}), "box", 1);
    QVERIFY(result.errors.isEmpty());
    QVERIFY(result.settings);
    QVERIFY(!result.settings->enabled);

    // A host of only spaces counts as no host.
    const auto empty = parseMqttSettings(section({{"host", "  "}}), "box", 1);
    QVERIFY(empty.settings && !empty.settings->enabled);
}

void TestMqttSettings::defaultsNameTheMachineAndTheBoard_data()
{
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("baseTopic");

    // Client id is "zerlind-<host>-<address>" and the base topic is "zerlin/<host>-<address>".
    QTest::newRow("plain") << "pump-house" << 3 << "zerlind-pump-house-3"
                           << "zerlin/pump-house-3";
    // A topic level keeps to [A-Za-z0-9_-]: the domain goes, odd characters
    // become '_'.
    QTest::newRow("fqdn") << "gw1.example.org" << 16 << "zerlind-gw1-16"
                          << "zerlin/gw1-16";
    // Both '+' and '#' become '_', so the host part cannot add MQTT wildcards to the topic.
    QTest::newRow("odd characters") << "a+b#c" << 1 << "zerlind-a_b_c-1"
                                    << "zerlin/a_b_c-1";
    // An empty hostname falls back to "localhost".
    QTest::newRow("no hostname") << "" << 1 << "zerlind-localhost-1"
                                 << "zerlin/localhost-1";
}

void TestMqttSettings::defaultsNameTheMachineAndTheBoard()
{
    QFETCH(QString, hostname);
    QFETCH(int, address);
    QFETCH(QString, clientId);
    QFETCH(QString, baseTopic);

    // Only host is given, so every other field shows its default.
    const auto result = parseMqttSettings(section({{"host", "10.0.0.2"}}), hostname, address);
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.value(0).message));
    const MqttSettings &s = *result.settings;
    QVERIFY(s.enabled);
    QCOMPARE(s.host, "10.0.0.2");
    QCOMPARE(s.port, 1883);
    QVERIFY(!s.tls);
    QCOMPARE(s.clientId, clientId);
    QCOMPARE(s.baseTopic, baseTopic);
    QCOMPARE(s.discoveryPrefix, "homeassistant");
    QCOMPARE(s.qos, 1);
    QVERIFY(s.username.isEmpty() && s.password.isEmpty());
}

void TestMqttSettings::validValuesAreTaken_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("baseTopic");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("qos");

    // With tls on and no port, the port becomes 8883 instead of 1883.
    QTest::newRow("tls takes port 8883")
        << Keys{{"host", "b"}, {"tls", "on"}} << 8883 << true << "zerlin/h-1"
        << "homeassistant" << 1;
    QTest::newRow("explicit port with tls")
        << Keys{{"host", "b"}, {"tls", "on"}, {"port", "9000"}} << 9000 << true << "zerlin/h-1"
        << "homeassistant" << 1;
    QTest::newRow("tls off") << Keys{{"host", "b"}, {"tls", "off"}} << 1883 << false << "zerlin/h-1"
                             << "homeassistant" << 1;
    QTest::newRow("topics and qos 0") << Keys{{"host", "b"},
                                              {"base_topic", "site_2/relays-a"},
                                              {"discovery_prefix", "ha"},
                                              {"qos", "0"}}
                                      << 1883 << false << "site_2/relays-a"
                                      << "ha" << 0;
    // An empty discovery_prefix is accepted and turns discovery off, while an empty base_topic is
    // refused.
    QTest::newRow("empty prefix turns discovery off")
        << Keys{{"host", "b"}, {"discovery_prefix", ""}} << 1883 << false << "zerlin/h-1"
        << "" << 1;
}

void TestMqttSettings::validValuesAreTaken()
{
    QFETCH(Keys, keys);
    const auto result = parseMqttSettings(section(keys), "h", 1);
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.value(0).message));
    QTEST(result.settings->port, "port");
    QTEST(result.settings->tls, "tls");
    QTEST(result.settings->baseTopic, "baseTopic");
    QTEST(result.settings->discoveryPrefix, "prefix");
    QTEST(result.settings->qos, "qos");
    // discoveryEnabled() follows whether the prefix is non-empty.
    QCOMPARE(result.settings->discoveryEnabled(), !result.settings->discoveryPrefix.isEmpty());
}

void TestMqttSettings::faultsNameTheKeyAndTheLine_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("key");

    // Each row holds exactly one faulty key, and the key column names the key whose line the
    // single error must report.
    QTest::newRow("port text") << Keys{{"host", "b"}, {"port", "http"}} << "port";
    QTest::newRow("port zero") << Keys{{"host", "b"}, {"port", "0"}} << "port";
    QTest::newRow("port too big") << Keys{{"host", "b"}, {"port", "65536"}} << "port";
    QTest::newRow("qos 2") << Keys{{"host", "b"}, {"qos", "2"}} << "qos";
    QTest::newRow("qos text") << Keys{{"host", "b"}, {"qos", "one"}} << "qos";
    QTest::newRow("tls maybe") << Keys{{"host", "b"}, {"tls", "maybe"}} << "tls";
    // A cafile is refused without tls on, even though the file exists.
    QTest::newRow("cafile without tls")
        << Keys{{"host", "b"}, {"cafile", "/etc/hostname"}} << "cafile";
    QTest::newRow("cafile missing")
        << Keys{{"host", "b"}, {"tls", "on"}, {"cafile", "/nonexistent/ca.pem"}} << "cafile";
    QTest::newRow("base topic wildcard")
        << Keys{{"host", "b"}, {"base_topic", "a/+"}} << "base_topic";
    QTest::newRow("base topic space")
        << Keys{{"host", "b"}, {"base_topic", "my relays"}} << "base_topic";
    QTest::newRow("base topic empty level")
        << Keys{{"host", "b"}, {"base_topic", "a//b"}} << "base_topic";
    QTest::newRow("base topic leading slash")
        << Keys{{"host", "b"}, {"base_topic", "/a"}} << "base_topic";
    QTest::newRow("base topic empty") << Keys{{"host", "b"}, {"base_topic", ""}} << "base_topic";
    QTest::newRow("prefix hash") << Keys{{"host", "b"}, {"discovery_prefix", "ha#"}}
                                 << "discovery_prefix";
    // A password file without a username is refused before the path is checked.
    QTest::newRow("password file without username")
        << Keys{{"host", "b"}, {"password_file", "/nonexistent"}} << "password_file";
    QTest::newRow("password file missing")
        << Keys{{"host", "b"}, {"username", "u"}, {"password_file", "/nonexistent/pw"}}
        << "password_file";
    QTest::newRow("password file a folder")
        << Keys{{"host", "b"}, {"username", "u"}, {"password_file", "/tmp"}} << "password_file";
    // A misspelled key is reported as unknown under its own name.
    QTest::newRow("unknown key") << Keys{{"host", "b"}, {"pasword_file", "x"}} << "pasword_file";
}

void TestMqttSettings::faultsNameTheKeyAndTheLine()
{
    QFETCH(Keys, keys);
    QFETCH(QString, key);
    const MqttSection s = section(keys);
    const auto result = parseMqttSettings(s, "h", 1);
    // Any fault means no settings at all, not partly filled ones.
    QVERIFY(!result.settings);
    QCOMPARE(result.errors.size(), 1);
    QCOMPARE(result.errors[0].line, s.lines[key]);
    const QString expected = QStringLiteral("[mqtt] %1: ").arg(key);
    // Messages start with "[mqtt] <key>: ", so a user can find the offending entry.
    QVERIFY2(result.errors[0].message.startsWith(expected), qPrintable(result.errors[0].message));
}

void TestMqttSettings::passwordComesFromAPrivateFile()
{
    // Only the first line is taken: the trailing CRLF is stripped, the inner space stays, and
    // "second line" is ignored.
    const QString path =
        writeFile("pw", "s3cret word\r\nsecond line\n", QFile::ReadOwner | QFile::WriteOwner);
    const auto result = parseMqttSettings(
        section({{"host", "b"}, {"username", "svc"}, {"password_file", path}}), "h", 1);
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.value(0).message));
    QCOMPARE(result.settings->username, "svc");
    QCOMPARE(result.settings->password, QByteArray("s3cret word"));
}

void TestMqttSettings::passwordFileOthersMayReadIsRefused_data()
{
    QTest::addColumn<int>("mode");
    // Any read or write bit for group or others gets the file refused, even when the owner alone
    // can write it.
    QTest::newRow("group may read") << int(QFile::ReadOwner | QFile::ReadGroup);
    QTest::newRow("others may read") << int(QFile::ReadOwner | QFile::ReadOther);
    QTest::newRow("others may write") << int(QFile::ReadOwner | QFile::WriteOther);
}

void TestMqttSettings::passwordFileOthersMayReadIsRefused()
{
    QFETCH(int, mode);
    const QString path = writeFile("pw", "s3cret\n", QFile::Permissions(mode));
    const auto result = parseMqttSettings(
        section({{"host", "b"}, {"username", "svc"}, {"password_file", path}}), "h", 1);
    QVERIFY(!result.settings);
    QCOMPARE(result.errors.size(), 1);
    // The error must name the file and suggest chmod 600.
    QVERIFY2(result.errors[0].message.contains(path) &&
                 result.errors[0].message.contains("chmod 600"),
             qPrintable(result.errors[0].message));
}

void TestMqttSettings::passwordNeverAppearsInMessages()
{
    // A readable file is refused before it is read; an empty-first-line file
    // is read but its contents are never quoted.
    const QString open = writeFile("open", "s3cret\n", QFile::ReadOwner | QFile::ReadOther);
    // A blank first line is itself an error, yet the secret on the second line must not be quoted
    // in the message.
    const QString blank = writeFile("blank", "\ns3cret\n", QFile::ReadOwner);
    // Both files must give exactly one error, and neither error may contain the secret.
    for (const QString &path : {open, blank}) {
        const auto result = parseMqttSettings(
            section({{"host", "b"}, {"username", "svc"}, {"password_file", path}}), "h", 1);
        QCOMPARE(result.errors.size(), 1);
        QVERIFY2(!result.errors[0].message.contains("s3cret"),
                 qPrintable(result.errors[0].message));
    }
}

QTEST_GUILESS_MAIN(TestMqttSettings)
#include "tst_mqtt_settings.moc"
