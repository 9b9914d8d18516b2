/*
 * Tests two parts of the log handler. formatLogLine turns a Qt message type, text and time into
 * one output line. logStyleForStandardError chooses the journal or plain style from
 * JOURNAL_STREAM. Journal lines carry a syslog priority in angle brackets and no time; plain lines
 * carry a timestamp with milliseconds and a level word. cleanup clears JOURNAL_STREAM so one
 * test's setting cannot change the style seen by the next.
 */
#include "log_handler.h"

#include <QDateTime>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>

using namespace zerlin;

class TestLogHandler : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void lineIsFormattedForItsStyle_data();
    void lineIsFormattedForItsStyle();
    void journalStyleOnlyForTheStreamSystemdGave();
};

void TestLogHandler::cleanup()
{
    qunsetenv("JOURNAL_STREAM");
}

void TestLogHandler::lineIsFormattedForItsStyle_data()
{
    QTest::addColumn<LogStyle>("style");
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    // Priorities from syslog.h: 2 crit, 3 err, 4 warning, 6 info, 7 debug.
    QTest::newRow("journal debug") << LogStyle::Journal << QtDebugMsg << "tick"
                                   << "<7>tick";
    QTest::newRow("journal info") << LogStyle::Journal << QtInfoMsg << "board answering"
                                  << "<6>board answering";
    QTest::newRow("journal warning") << LogStyle::Journal << QtWarningMsg << "board silent"
                                     << "<4>board silent";
    QTest::newRow("journal critical") << LogStyle::Journal << QtCriticalMsg << "port lost"
                                      << "<3>port lost";
    QTest::newRow("journal fatal") << LogStyle::Journal << QtFatalMsg << "out of memory"
                                   << "<2>out of memory";
    // Each line break, CR LF included, becomes one space, so "reload\nfailed\r\nhere" becomes
    // "reload failed here" and the message stays on one line.
    QTest::newRow("journal keeps one line")
        << LogStyle::Journal << QtInfoMsg << "reload\nfailed\r\nhere"
        << "<6>reload failed here";
    // Milliseconds are padded to three digits: the 42 ms in the test time prints as .042.
    QTest::newRow("plain info") << LogStyle::Plain << QtInfoMsg << "start"
                                << "2026-03-01 08:30:05.042 INFO start";
    QTest::newRow("plain debug") << LogStyle::Plain << QtDebugMsg << "tick"
                                 << "2026-03-01 08:30:05.042 DEBUG tick";
    QTest::newRow("plain warning") << LogStyle::Plain << QtWarningMsg << "board silent"
                                   << "2026-03-01 08:30:05.042 WARNING board silent";
    QTest::newRow("plain critical") << LogStyle::Plain << QtCriticalMsg << "port lost"
                                    << "2026-03-01 08:30:05.042 CRITICAL port lost";
    QTest::newRow("plain fatal") << LogStyle::Plain << QtFatalMsg << "x"
                                 << "2026-03-01 08:30:05.042 FATAL x";
    QTest::newRow("plain keeps one line") << LogStyle::Plain << QtInfoMsg << "a\nb"
                                          << "2026-03-01 08:30:05.042 INFO a b";
}

void TestLogHandler::lineIsFormattedForItsStyle()
{
    QFETCH(LogStyle, style);
    QFETCH(QtMsgType, type);
    QFETCH(QString, message);
    QFETCH(QString, line);
    // The time is passed in rather than read from a clock, so the expected text can be fixed in
    // the data.
    const QDateTime time(QDate(2026, 3, 1), QTime(8, 30, 5, 42));
    QCOMPARE(formatLogLine(style, type, message, time), line);
}

void TestLogHandler::journalStyleOnlyForTheStreamSystemdGave()
{
    // The journal style is chosen only when JOURNAL_STREAM holds "device:inode" matching standard
    // error's own fstat, so the test builds the matching value from its own stderr.
    struct stat info = {};
    QCOMPARE(fstat(fileno(stderr), &info), 0);
    qputenv("JOURNAL_STREAM", QByteArray::number(quint64(info.st_dev)) + ':' +
                                  QByteArray::number(quint64(info.st_ino)));
    QCOMPARE(logStyleForStandardError(), LogStyle::Journal);
    // Standard error was redirected since systemd set the variable.
    qputenv("JOURNAL_STREAM", "1:1");
    QCOMPARE(logStyleForStandardError(), LogStyle::Plain);
    qunsetenv("JOURNAL_STREAM");
    // Without the variable at all, the style is plain.
    QCOMPARE(logStyleForStandardError(), LogStyle::Plain);
}

QTEST_GUILESS_MAIN(TestLogHandler)
#include "tst_log_handler.moc"
