/*
 * Checks the command-line options of the zerlin program. addZerlinOptions registers them on a
 * QCommandLineParser, and scheduleFile then decides which schedule file the window edits. The
 * tests cover no option, --schedule with a separate or "=" value, and a relative path resolved
 * against the current directory. A last test starts the built program in a separate process on the
 * offscreen platform with --help or --version, and looks for the expected text in its standard
 * output.
 */
#include "note_file.h"
#include "zerlin_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

class TestZerlinOptions : public QObject
{
    Q_OBJECT

private slots:
    void scheduleOptionNamesTheFileTheWindowEdits_data();
    void scheduleOptionNamesTheFileTheWindowEdits();
    void scheduleOptionWithoutAFileIsAnError();
    void programAnswersHelpAndVersion_data();
    void programAnswersHelpAndVersion();
};

void TestZerlinOptions::scheduleOptionNamesTheFileTheWindowEdits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    // The same program directory is passed to scheduleFile, so the "none" row expects the default
    // noteFilePath for it.
    const QString programDir = QStringLiteral("/opt/zerlin-portable");
    QTest::newRow("none") << QStringList() << zerlin::noteFilePath(programDir);
    QTest::newRow("absolute") << QStringList({"--schedule", "/var/lib/zerlind/Note.ini"})
                              << "/var/lib/zerlind/Note.ini";
    QTest::newRow("with =") << QStringList({"--schedule=/srv/a.ini"}) << "/srv/a.ini";
    // A relative value is expected to become absolute against the working directory the test runs
    // in.
    QTest::newRow("relative") << QStringList({"--schedule", "sub/Note.ini"})
                              << QDir::current().absoluteFilePath(QStringLiteral("sub/Note.ini"));
}

void TestZerlinOptions::scheduleOptionNamesTheFileTheWindowEdits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QCommandLineParser parser;
    zerlin::addZerlinOptions(parser);
    // QCommandLineParser treats the first element as the program name, so "zerlin" is put in
    // front. On failure, errorText is printed.
    QVERIFY2(parser.parse(QStringList(QStringLiteral("zerlin")) + arguments),
             qPrintable(parser.errorText()));
    QCOMPARE(zerlin::scheduleFile(parser, QStringLiteral("/opt/zerlin-portable")), file);
}

void TestZerlinOptions::scheduleOptionWithoutAFileIsAnError()
{
    QCommandLineParser parser;
    zerlin::addZerlinOptions(parser);
    // --schedule takes a value, so giving it with nothing after it makes parse fail. The error
    // text must name the option.
    QVERIFY(!parser.parse({QStringLiteral("zerlin"), QStringLiteral("--schedule")}));
    QVERIFY(parser.errorText().contains(QStringLiteral("schedule")));
}

void TestZerlinOptions::programAnswersHelpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("help") << "--help"
                          << "--schedule <file>";
    QTest::newRow("version") << "--version"
                             << "zerlin " ZERLIN_VERSION;
}

void TestZerlinOptions::programAnswersHelpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QProcess zerlin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the GUI program run and print its answer where no display is
    // available.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    zerlin.setProcessEnvironment(env);
    zerlin.start(QStringLiteral(ZERLIN_BINARY), {option});
    // waitForFinished returns false if the program fails to start or runs past 30 s, and either
    // case fails the test.
    QVERIFY(zerlin.waitForFinished(30000));
    QCOMPARE(zerlin.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 0 shows the program answered the option and quit, rather than
    // failing on it.
    QCOMPARE(zerlin.exitCode(), 0);
    const QString out = QString::fromUtf8(zerlin.readAllStandardOutput());
    // On failure, the message shows the whole output.
    QVERIFY2(out.contains(expected), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestZerlinOptions)
#include "tst_zerlin_options.moc"
