// The web page's users file, its password hashes and zerlinctl web-user.
#include "password_hash.h"
#include "web_settings.h"
#include "web_user_command.h"
#include "web_users.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zerlin::web;

class TestWebUsers : public QObject
{
    Q_OBJECT

private:
    // Holds what one command run produced: its exit status and the text written to out and err.
    struct Run
    {
        int status = 0;
        QString out;
        QString err;
    };

    // A parse failure gives status 64 with the parser's message. Otherwise readPassword hands out
    // the given passwords in order and then an empty optional, as input that has ended. passwords
    // is taken by value, so takeFirst leaves the caller's list alone. The lambdas capture by
    // reference and are only used inside this call.
    static Run run(const QStringList &arguments, QStringList passwords, bool interactive = false)
    {
        Run result;
        const auto parsed = parseWebUserCommand(arguments);
        if (const auto *problem = std::get_if<QString>(&parsed)) {
            result.status = 64;
            result.err = *problem;
            return result;
        }
        WebUserIo io;
        io.interactive = interactive;
        io.readPassword = [&passwords](const QString &) -> std::optional<QString> {
            if (passwords.isEmpty())
                return std::nullopt;
            return passwords.takeFirst();
        };
        io.out = [&](const QString &text) { result.out += text; };
        io.err = [&](const QString &text) { result.err += text; };
        result.status = runWebUserCommand(std::get<WebUserCommand>(parsed), io);
        return result;
    }

private slots:
    void aHashMatchesItsPasswordOnly()
    {
        const QByteArray hash = PasswordHash::hash(QStringLiteral("correct horse"));
        QVERIFY(hash.startsWith("$argon2id$"));
        QVERIFY(PasswordHash::verify(hash, QStringLiteral("correct horse")));
        QVERIFY(!PasswordHash::verify(hash, QStringLiteral("correct hors")));
        QVERIFY(!PasswordHash::verify(QByteArray(), QString()));
        // Hashing the same password twice must give different results.
        QVERIFY(PasswordHash::hash(QStringLiteral("correct horse")) != hash); // salted
        // The test expects two characters for each requested byte, and two calls must differ.
        QCOMPARE(PasswordHash::randomToken(32).size(), 64);
        QVERIFY(PasswordHash::randomToken(16) != PasswordHash::randomToken(16));
    }

    void webUserAddsListsAndRemovesKeepingOnlyHashesInAPrivateFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("web-users"));
        Run added = run({QStringLiteral("add"), QStringLiteral("ann"), QStringLiteral("--role"),
                         QStringLiteral("editor"), QStringLiteral("--users-file"), file,
                         QStringLiteral("--password-stdin")},
                        {QStringLiteral("tulip-garden-7")});
        QCOMPARE(added.status, 0);
        // In interactive mode the password is read twice, and both entries must match. Without
        // --role, the user gets Role::Viewer.
        QVERIFY(run({QStringLiteral("add"), QStringLiteral("bob"), QStringLiteral("--users-file"),
                     file},
                    {QStringLiteral("bob-password"), QStringLiteral("bob-password")}, true)
                    .status == 0);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray contents = written.readAll();
        QVERIFY(!contents.contains("tulip-garden-7"));
        QVERIFY(contents.contains("ann:editor:$argon2id$"));
        // The file must give nothing to others, no write to the group and no execute to the owner.
        // The group must still be able to read it.
        QCOMPARE(written.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                          QFileDevice::WriteGroup | QFileDevice::ExeOwner),
                 QFileDevice::Permissions());
        QVERIFY(written.permissions() & QFileDevice::ReadGroup);

        WebUsers users;
        QVERIFY(users.load(file));
        QVERIFY(PasswordHash::verify(users.find(QStringLiteral("ann"))->hash,
                                     QStringLiteral("tulip-garden-7")));
        QCOMPARE(users.find(QStringLiteral("bob"))->role, Role::Viewer);

        const Run listed = run({QStringLiteral("list"), QStringLiteral("--users-file"), file}, {});
        QCOMPARE(listed.out, QStringLiteral("ann editor\nbob viewer\n"));
        QCOMPARE(run({QStringLiteral("remove"), QStringLiteral("ann"),
                      QStringLiteral("--users-file"), file},
                     {})
                     .status,
                 0);
        QCOMPARE(run({QStringLiteral("list"), QStringLiteral("--users-file"), file}, {}).out,
                 QStringLiteral("bob viewer\n"));
        // Removing a user who is no longer there gives status 1.
        QCOMPARE(run({QStringLiteral("remove"), QStringLiteral("ann"),
                      QStringLiteral("--users-file"), file},
                     {})
                     .status,
                 1);
    }

    // Status 1 rows are refused while running, with bad, short or missing passwords. Status 64
    // rows are refused by the parser. "c:y" contains the ':' that separates fields in the users
    // file.
    void webUserRefusesWhatWouldLeaveABadUser_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<int>("status");
        QTest::newRow("passwords differ")
            << QStringList{"add", "cy"} << QStringList{"first-pass", "other-pass"} << true << 1;
        QTest::newRow("short password")
            << QStringList{"add", "cy", "--password-stdin"} << QStringList{"short"} << false << 1;
        QTest::newRow("no password")
            << QStringList{"add", "cy", "--password-stdin"} << QStringList{} << false << 1;
        QTest::newRow("bad name") << QStringList{"add", "c:y"} << QStringList{"long-enough"}
                                  << false << 64;
        QTest::newRow("bad role") << QStringList{"add", "cy", "--role", "root"}
                                  << QStringList{"long-enough"} << false << 64;
        QTest::newRow("no action") << QStringList{} << QStringList{} << false << 64;
        QTest::newRow("unknown option")
            << QStringList{"list", "--force"} << QStringList{} << false << 64;
    }
    // --users-file is appended after each row's arguments. Every refusal must print an error and
    // leave no file behind.
    void webUserRefusesWhatWouldLeaveABadUser()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, passwords);
        QFETCH(bool, interactive);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("web-users"));
        arguments << QStringLiteral("--users-file") << file;
        const Run result = run(arguments, passwords, interactive);
        QCOMPARE(result.status, status);
        QVERIFY(!result.err.isEmpty());
        QVERIFY(!QFile::exists(file));
    }

    void aBrokenUsersFileIsNotTakenHalf()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("web-users")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ann:editor:$argon2id$x\nbob:admin:$argon2id$y\n");
        file.close();
        WebUsers users;
        QVERIFY(!users.load(file.fileName()));
        QVERIFY(users.error().contains(QStringLiteral(":2:")));
        QVERIFY(users.users().isEmpty());
    }

    // listen is a comma-separated list. exposed counts the addresses that would be reached beyond
    // loopback without HTTPS. A port is required and must not be 0, and host names are refused.
    void webSettingsReadTheSection_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("exposed");
        QTest::newRow("default") << QString() << true << 0;
        QTest::newRow("loopback") << "127.0.0.1:9000" << true << 0;
        QTest::newRow("two, one exposed") << "127.0.0.1:8480, 0.0.0.0:8480" << true << 1;
        QTest::newRow("v6") << "[::1]:8480" << true << 0;
        QTest::newRow("no port") << "127.0.0.1" << false << 0;
        QTest::newRow("port 0") << "127.0.0.1:0" << false << 0;
        QTest::newRow("name") << "localhost:8480" << false << 0;
    }
    // The users file defaults to web-users in the configuration directory, sessions last 12 hours,
    // and an empty listen falls back to localhost on kDefaultPort.
    void webSettingsReadTheSection()
    {
        QFETCH(QString, listen);
        QFETCH(bool, valid);
        QFETCH(int, exposed);
        WebSection section;
        if (!listen.isEmpty())
            section.values.insert(QStringLiteral("listen"), listen);
        const WebSettingsResult result = parseWebSettings(section, QStringLiteral("/etc/zerlin"));
        QCOMPARE(result.settings.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(result.settings->usersFile, QStringLiteral("/etc/zerlin/web-users"));
        QCOMPARE(result.settings->sessionHours, std::chrono::hours(12));
        QCOMPARE(result.settings->exposedWithoutHttps().size(), exposed);
        if (listen.isEmpty())
            QCOMPARE(result.settings->listen.first(),
                     (ListenAddress{QHostAddress::LocalHost, WebSettings::kDefaultPort}));
    }

    void httpsTakesBothFilesBesideTheConfigurationAndExposesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Empty files are enough for parsing here. Relative cert and key names resolve against the
        // configuration directory.
        for (const char *name : {"c.pem", "k.pem"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        WebSection section;
        section.values = {{QStringLiteral("cert"), QStringLiteral("c.pem")},
                          {QStringLiteral("key"), QStringLiteral("k.pem")},
                          {QStringLiteral("listen"), QStringLiteral("0.0.0.0:443")}};
        const auto https = parseWebSettings(section, dir.path());
        QVERIFY(https.settings);
        QVERIFY(https.settings->https());
        QVERIFY(https.settings->exposedWithoutHttps().isEmpty());
        QCOMPARE(https.settings->cert, dir.filePath(QStringLiteral("c.pem")));
    }

    void aMissingUsersFileIsNoUserYet()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty section in a directory with no users file still gives valid settings.
        const auto result = parseWebSettings({}, dir.path());
        QVERIFY(result.settings);
        QCOMPARE(result.settings->usersFile, dir.filePath(QStringLiteral("web-users")));
    }
};

QTEST_GUILESS_MAIN(TestWebUsers)
#include "tst_web_users.moc"
