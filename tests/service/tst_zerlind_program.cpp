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
    void badCommandLineStopsWithStatus64();
    void helpAndVersionExitZero();

private:
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    static Run run(const QStringList &arguments);
};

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

void TestZerlindProgram::badCommandLineStopsWithStatus64()
{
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
