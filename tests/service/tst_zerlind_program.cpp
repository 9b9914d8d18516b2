/*
 * Runs the built zerlind program as a child process with bad or informational arguments and checks
 * what an operator would see: its exit status, standard output and standard error. Each
 * configuration test writes a file into a temporary directory, runs the program on it through
 * run(), and compares the error lines, which give the configuration path and the line number of
 * each fault. Configuration faults must end with status 78, an unknown option with 64, and --help
 * and --version with 0. The MQTT and web tests are skipped when ZERLIND_HAS_MQTT or
 * ZERLIND_HAS_WEB is not defined.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The program's side of bad configuration: what an operator and systemd see.
class TestZerlindProgram : public QObject
{
    Q_OBJECT

private slots:
    void badConfigurationStopsWithOneLineAndStatus78();
    void badMqttValuesNameTheirFileAndLine();
    void badWebValuesNameTheirFileAndLine_data();
    void badWebValuesNameTheirFileAndLine();
    void badCommandLineStopsWithStatus64();
    void helpAndVersionExitZero();

private:
    // Result of one run; exitCode stays -1 when the program did not finish within 30 s or did not
    // exit normally.
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    static Run run(const QStringList &arguments);
};

// Starts the program at the path given by ZERLIND_PROGRAM, waits up to 30 s, and reads both
// streams only after it has finished; a crash is reported as exit code -1, not as the code
// QProcess gives.
TestZerlindProgram::Run TestZerlindProgram::run(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZERLIND_PROGRAM), arguments);
    Run result;
    if (!process.waitForFinished(30000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void TestZerlindProgram::badConfigurationStopsWithOneLineAndStatus78()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("zerlind.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[board]\ndevice = /dev/ttyUSB0\nadress = 2\n");
    file.close();

    const Run result = run({QStringLiteral("--config"), path});
    QCOMPARE(result.exitCode, 78);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(
        result.err,
        QStringLiteral("zerlind: %1:3: unknown key \"adress\" in [board]\n").arg(path).toUtf8());
}

void TestZerlindProgram::badMqttValuesNameTheirFileAndLine()
{
#ifndef ZERLIND_HAS_MQTT
    QSKIP("zerlind is built without MQTT");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("zerlind.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[board]\ndevice = /dev/ttyUSB0\n\n[mqtt]\nhost = broker\nport = http\n"
               "qos = 2\n");
    file.close();

    const Run result = run({QStringLiteral("--config"), path});
    QCOMPARE(result.exitCode, 78);
    const QList<QByteArray> lines = result.err.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(QStringLiteral("zerlind: %1:6: [mqtt] port: ").arg(path).toUtf8()),
             lines[0]);
    QVERIFY2(lines[1].startsWith(QStringLiteral("zerlind: %1:7: [mqtt] qos: ").arg(path).toUtf8()),
             lines[1]);
    QCOMPARE(lines[2], QByteArray());
}

void TestZerlindProgram::badWebValuesNameTheirFileAndLine_data()
{
    QTest::addColumn<QByteArray>("section");
    // Each fault's "LINE: [web] key: " in order; the section starts on line 5.
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("listen without port")
        << QByteArray("listen = 127.0.0.1\n") << QStringList{"5: [web] listen: "};
    QTest::newRow("listen port too large")
        << QByteArray("session_hours = 8\nlisten = 127.0.0.1:70000\n")
        << QStringList{"6: [web] listen: "};
    QTest::newRow("listen by name") << QByteArray("listen = 127.0.0.1:8480, localhost:8480\n")
                                    << QStringList{"5: [web] listen: "};
    QTest::newRow("cert without key") << QByteArray("listen = 0.0.0.0:8443\ncert = web.crt\n")
                                      << QStringList{"6: [web] cert: needs key"};
    QTest::newRow("key without cert")
        << QByteArray("key = web.key\n") << QStringList{"5: [web] key: needs cert"};
    QTest::newRow("cert and key missing") << QByteArray("cert = none.crt\nkey = none.key\n")
                                          << QStringList{"5: [web] cert: ", "6: [web] key: "};
    QTest::newRow("session_hours zero")
        << QByteArray("session_hours = 0\n") << QStringList{"5: [web] session_hours: must be 1 to"};
    QTest::newRow("session_hours over 30 days")
        << QByteArray("listen = 127.0.0.1:8480\nsession_hours = 721\n")
        << QStringList{"6: [web] session_hours: must be 1 to"};
    QTest::newRow("max_live_pages a word")
        << QByteArray("max_live_pages = many\n") << QStringList{"5: [web] max_live_pages: "};
    QTest::newRow("users file a folder")
        << QByteArray("\nusers_file = .\n") << QStringList{"6: [web] users_file: "};
    // Three faults in one section are each expected on their own line, in file order, so the
    // program must report every fault and not stop at the first.
    QTest::newRow("two faults, both told")
        << QByteArray("listen = 8480\nusers_file = .\nmax_connections = 2\n")
        << QStringList{"5: [web] listen: ", "6: [web] users_file: ", "7: [web] max_connections: "};
}

void TestZerlindProgram::badWebValuesNameTheirFileAndLine()
{
#ifndef ZERLIND_HAS_WEB
    QSKIP("zerlind is built without the web page");
#endif
    QFETCH(QByteArray, section);
    QFETCH(QStringList, faults);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("zerlind.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[board]\ndevice = /dev/ttyUSB0\n\n[web]\n" + section);
    file.close();

    const Run result = run({QStringLiteral("--config"), path});
    QCOMPARE(result.exitCode, 78);
    QCOMPARE(result.out, QByteArray());
    QList<QByteArray> lines = result.err.split('\n');
    // The output ends in a newline, so the last element of the split is empty; removing it leaves
    // exactly one line per fault.
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), faults.size());
    for (qsizetype i = 0; i < faults.size(); ++i) {
        // For example, the fault "5: [web] listen: " becomes "zerlind: <path>:5: [web] listen: ".
        // This is matched only as a prefix, because the text after it is not fixed.
        const QByteArray start = QStringLiteral("zerlind: %1:%2").arg(path, faults[i]).toUtf8();
        QVERIFY2(lines[i].startsWith(start), lines[i].constData());
    }
}

void TestZerlindProgram::badCommandLineStopsWithStatus64()
{
    // An unknown option must give status 64 and a single error line that names it.
    const Run result = run({QStringLiteral("--adress"), QStringLiteral("2")});
    QCOMPARE(result.exitCode, 64);
    QVERIFY2(result.err.startsWith("zerlind: ") && result.err.contains("adress"), result.err);
    QCOMPARE(result.err.count('\n'), 1);
}

void TestZerlindProgram::helpAndVersionExitZero()
{
    const Run help = run({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--schedule"));
    const Run version = run({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.out.startsWith("zerlind "), version.out);
}

QTEST_GUILESS_MAIN(TestZerlindProgram)
#include "tst_zerlind_program.moc"
