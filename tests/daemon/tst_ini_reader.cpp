/*
 * Tests parseIni, which turns bytes into entries that each carry a section, key, value and line
 * number, or else returns an error naming one line. The first test checks what a well-formed file
 * yields. The data-driven pair matches each bad input with the expected line and message, and
 * requires that an error comes with no entries.
 */
#include "ini_reader.h"

#include <QTest>

using namespace zerlin;

class TestIniReader : public QObject
{
    Q_OBJECT

private slots:
    void entriesKeepTheirSectionAndLine();
    void errorNamesItsLine_data();
    void errorNamesItsLine();
};

void TestIniReader::entriesKeepTheirSectionAndLine()
{
    const IniParseResult result =
        parseIni("\xEF\xBB\xBF# comment\n"
                 "[ board ]\n"
                 "  port = /dev/ttyUSB0  \n"
                 "\n"
                 "; another comment\r\n"
                 "[names]\r\n"
                 "1 = \xE6\xB0\xB4\xE6\xB3\xB5, \xE5\x8C\x97 # not a comment\r\n");
    QVERIFY(result.ok());
    QCOMPARE(result.entries.size(), 2);
    // Spaces inside the brackets and around keys and values are trimmed away.
    QCOMPARE(result.entries[0].section, QStringLiteral("board"));
    QCOMPARE(result.entries[0].key, QStringLiteral("port"));
    QCOMPARE(result.entries[0].value, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(result.entries[0].line, 3);
    QCOMPARE(result.entries[1].section, QStringLiteral("names"));
    QCOMPARE(result.entries[1].key, QStringLiteral("1"));
    // Only whole-line comments are dropped: a '#' after a value stays part of it.
    QCOMPARE(result.entries[1].value, QStringLiteral("水泵, 北 # not a comment"));
    QCOMPARE(result.entries[1].line, 7);
}

void TestIniReader::errorNamesItsLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("key before any section")
        << QByteArray("# top\nport = x\n") << 2 << "\"port\" comes before any [section]";
    QTest::newRow("unclosed section")
        << QByteArray("[board\n") << 1 << "a section header must end in ']'";
    QTest::newRow("empty section") << QByteArray("[board]\n[ ]\n") << 2 << "empty section name";
    QTest::newRow("missing key") << QByteArray("[board]\n\n = 1\n") << 3
                                 << "a key is missing before '='";
    QTest::newRow("no equals sign") << QByteArray("[board]\nport\n") << 2
                                    << "expected \"key = value\" or \"[section]\", found \"port\"";
    QTest::newRow("invalid UTF-8")
        << QByteArray("[board]\nname = \xFF\n") << 2 << "not valid UTF-8";
}

void TestIniReader::errorNamesItsLine()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, error);

    const IniParseResult result = parseIni(text);
    QVERIFY(!result.ok());
    QCOMPARE(result.errorLine, line);
    QCOMPARE(result.error, error);
    // A failed parse keeps no partial entries, even when lines before the error were valid, such
    // as the [board] header above each bad line.
    QVERIFY(result.entries.isEmpty());
}

QTEST_GUILESS_MAIN(TestIniReader)
#include "tst_ini_reader.moc"
