#include "note_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using zerlin::NoteFile;

namespace {

const QString kDefault(26, QLatin1Char('0'));

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestNoteFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readNoteIsTolerant_data();
    void readNoteIsTolerant();
    void missingFileReadsAsDefault();
    void writeAllWritesTheSectionWithCrLf();
    void writeAllSetsTheOldFileAsideInTheTrash();
    void noStrayFoldersAppearWhenTheTrashIsNew();
    void withoutATrashTheOldFileBecomesBak();
    void targetThatIsAFolderFailsNamingTheFileAndKeepsEverything();
    void unreachableFolderFailsNamingTheFile();
    void oldFileThatCannotBeSetAsideStaysAndNothingIsWritten();
    void emptySaveOnlySetsTheOldFileAside();
    void emptySaveWithoutAFileSucceeds();
    void writeNoteReplacesAddsAndCreates();
    void programFolderThatCanBeWrittenHoldsTheFile();
    void programFolderThatCannotBeWrittenSendsTheFileToUserData();

private:
    QTemporaryDir *m_tmp = nullptr;
    QString m_prog; // the program's folder
    QString m_data; // XDG_DATA_HOME
    QString m_note;
    QString m_oldCwd;
};

void TestNoteFile::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    m_prog = m_tmp->filePath(QStringLiteral("prog"));
    m_data = m_tmp->filePath(QStringLiteral("home/.local/share"));
    QVERIFY(QDir().mkpath(m_prog));
    m_note = m_prog + QStringLiteral("/Note.ini");
    // The trash, and the user-data fallback, go to a home of our own; the data
    // folder does not exist yet, as on a fresh account.
    qputenv("HOME", m_tmp->filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_data.toLocal8Bit());
    m_oldCwd = QDir::currentPath();
    // Stray trash folders would land in the current folder.
    QDir::setCurrent(m_prog);
}

void TestNoteFile::cleanup()
{
    QDir::setCurrent(m_oldCwd);
    delete m_tmp;
    m_tmp = nullptr;
}

void TestNoteFile::readNoteIsTolerant_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QByteArray rec = "11000000000300000000083000";
    QTest::newRow("crlf") << "[Note]\r\n0101=" + rec + "\r\n"
                          << "0101" << QString(rec);
    QTest::newRow("lf") << "[Note]\n0101=" + rec + "\n"
                        << "0101" << QString(rec);
    QTest::newRow("no final line end") << "[Note]\n0101=" + rec << "0101" << QString(rec);
    QTest::newRow("spaces around =") << "[Note]\r\n  0101 =  " + rec + "  \r\n"
                                     << "0101" << QString(rec);
    QTest::newRow("section in lower case") << "[note]\n0101=" + rec + "\n"
                                           << "0101" << QString(rec);
    QTest::newRow("section padded") << "[ NOTE ]\n0101=" + rec + "\n"
                                    << "0101" << QString(rec);
    QTest::newRow("other section ignored")
        << "[Other]\n0101=99999999999999999999999999\n[Note]\n0101=" + rec + "\n[More]\n0102=1\n"
        << "0101" << QString(rec);
    QTest::newRow("key in another section only") << "[Note]\n[Other]\n0102=" + rec + "\n"
                                                 << "0102" << kDefault;
    QTest::newRow("missing key") << "[Note]\n0101=" + rec + "\n"
                                 << "0102" << kDefault;
    QTest::newRow("no section") << "0101=" + rec + "\n"
                                << "0101" << kDefault;
    QTest::newRow("first of two wins") << "[Note]\n0101=" + rec + "\n0101=1\n"
                                       << "0101" << QString(rec);
    QTest::newRow("long value cut to 26") << "[Note]\n0101=" + rec + "789\n"
                                          << "0101" << QString(rec);
    QTest::newRow("short value unchanged") << QByteArray("[Note]\n0101=1100\n") << "0101"
                                           << "1100";
    QTest::newRow("empty value") << QByteArray("[Note]\n0101=\n") << "0101"
                                 << "";
    QTest::newRow("quoted value") << "[Note]\n0101=\"" + rec + "\"\n"
                                  << "0101" << QString(rec);
    QTest::newRow("comment line") << "; saved by hand\n[Note]\n;0101=x\n0101=" + rec + "\n"
                                  << "0101" << QString(rec);
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF[Note]\r\n0101=" + rec + "\r\n"
                                     << "0101" << QString(rec);
}

void TestNoteFile::readNoteIsTolerant()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QVERIFY(writeBytes(m_note, file));
    const NoteFile note(m_note);
    QCOMPARE(note.ReadNote(key), value);
}

void TestNoteFile::missingFileReadsAsDefault()
{
    const NoteFile note(m_note);
    QCOMPARE(note.ReadNote(QStringLiteral("0101")), kDefault);
}

void TestNoteFile::writeAllWritesTheSectionWithCrLf()
{
    NoteFile note(m_note);
    QVERIFY(note.WriteAll(
        {{"0101", "11000000000300000000083000"}, {"0102", "00110001001200000000070509"}}));
    QCOMPARE(readBytes(m_note), QByteArray("[Note]\r\n"
                                           "0101=11000000000300000000083000\r\n"
                                           "0102=00110001001200000000070509\r\n"));
    QCOMPARE(note.ReadNote(QStringLiteral("0102")), QStringLiteral("00110001001200000000070509"));
}

void TestNoteFile::writeAllSetsTheOldFileAsideInTheTrash()
{
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    NoteFile note(m_note);
    QVERIFY2(note.WriteAll({{"0101", "new"}}), qPrintable(note.lastError()));
    QCOMPARE(readBytes(m_note), QByteArray("[Note]\r\n0101=new\r\n"));
    const QString aside = note.setAsidePath();
    QVERIFY2(aside.startsWith(m_data + QStringLiteral("/Trash/files/")), qPrintable(aside));
    QCOMPARE(readBytes(aside), QByteArray("[Note]\r\n0101=old\r\n"));
}

void TestNoteFile::noStrayFoldersAppearWhenTheTrashIsNew()
{
    QVERIFY(!QFileInfo::exists(m_data));
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    NoteFile note(m_note);
    QVERIFY(note.WriteAll({{"0101", "new"}}));
    QVERIFY(note.WriteAll({}));
    QCOMPARE(entriesOf(m_prog), QStringList());
    QCOMPARE(entriesOf(m_data + QStringLiteral("/Trash")),
             QStringList({QStringLiteral("files"), QStringLiteral("info")}));
    QCOMPARE(entriesOf(m_data + QStringLiteral("/Trash/files")).size(), 2);
}

void TestNoteFile::withoutATrashTheOldFileBecomesBak()
{
    // A data folder that is a plain file: no trash can be made there.
    QVERIFY(writeBytes(m_tmp->filePath(QStringLiteral("blocked")), "x"));
    qputenv("XDG_DATA_HOME", m_tmp->filePath(QStringLiteral("blocked")).toLocal8Bit());
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    QVERIFY(writeBytes(m_note + QStringLiteral(".bak"), "older"));
    NoteFile note(m_note);
    QVERIFY2(note.WriteAll({{"0101", "new"}}), qPrintable(note.lastError()));
    QCOMPARE(note.setAsidePath(), m_note + QStringLiteral(".bak"));
    QCOMPARE(readBytes(m_note + QStringLiteral(".bak")), QByteArray("[Note]\r\n0101=old\r\n"));
    QCOMPARE(readBytes(m_note), QByteArray("[Note]\r\n0101=new\r\n"));
    QCOMPARE(entriesOf(m_prog), QStringList({"Note.ini", "Note.ini.bak"}));
}

void TestNoteFile::targetThatIsAFolderFailsNamingTheFileAndKeepsEverything()
{
    QVERIFY(QDir().mkpath(m_note));
    QVERIFY(writeBytes(m_note + QStringLiteral("/inside"), "kept"));
    NoteFile note(m_note);
    QVERIFY(!note.WriteAll({{"0101", "new"}}));
    QVERIFY2(note.lastError().contains(QDir::toNativeSeparators(m_note)),
             qPrintable(note.lastError()));
    QVERIFY2(note.lastError().contains(QStringLiteral("directory"), Qt::CaseInsensitive),
             qPrintable(note.lastError()));
    QCOMPARE(readBytes(m_note + QStringLiteral("/inside")), QByteArray("kept"));
    QCOMPARE(entriesOf(m_prog), QStringList({"Note.ini"}));
    QVERIFY(!note.WriteAll({}));
    QVERIFY(QFileInfo(m_note).isDir());
}

void TestNoteFile::unreachableFolderFailsNamingTheFile()
{
    QVERIFY(writeBytes(m_tmp->filePath(QStringLiteral("plain")), "x"));
    const QString path = m_tmp->filePath(QStringLiteral("plain/sub/Note.ini"));
    NoteFile note(path);
    QVERIFY(!note.WriteAll({{"0101", "new"}}));
    QVERIFY2(note.lastError().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")),
             qPrintable(note.lastError()));
    QVERIFY(note.lastError().size() > path.size() + 2);
}

void TestNoteFile::oldFileThatCannotBeSetAsideStaysAndNothingIsWritten()
{
    // No trash, and the backup name is taken by a folder that is not empty.
    QVERIFY(writeBytes(m_tmp->filePath(QStringLiteral("blocked")), "x"));
    qputenv("XDG_DATA_HOME", m_tmp->filePath(QStringLiteral("blocked")).toLocal8Bit());
    QVERIFY(QDir().mkpath(m_note + QStringLiteral(".bak/full")));
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    NoteFile note(m_note);
    QVERIFY(!note.WriteAll({{"0101", "new"}}));
    QVERIFY2(note.lastError().startsWith(QDir::toNativeSeparators(m_note) + QStringLiteral(": ")),
             qPrintable(note.lastError()));
    QCOMPARE(readBytes(m_note), QByteArray("[Note]\r\n0101=old\r\n"));
    QCOMPARE(entriesOf(m_prog), QStringList({"Note.ini", "Note.ini.bak"}));
    QVERIFY(!note.WriteAll({}));
    QCOMPARE(readBytes(m_note), QByteArray("[Note]\r\n0101=old\r\n"));
}

void TestNoteFile::emptySaveOnlySetsTheOldFileAside()
{
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    NoteFile note(m_note);
    QVERIFY(note.WriteAll({}));
    QVERIFY(!QFileInfo::exists(m_note));
    QCOMPARE(readBytes(note.setAsidePath()), QByteArray("[Note]\r\n0101=old\r\n"));
    QCOMPARE(note.ReadNote(QStringLiteral("0101")), kDefault);
}

void TestNoteFile::emptySaveWithoutAFileSucceeds()
{
    NoteFile note(m_note);
    QVERIFY(note.WriteAll({}));
    QVERIFY(note.setAsidePath().isEmpty());
    QCOMPARE(entriesOf(m_prog), QStringList());
}

void TestNoteFile::writeNoteReplacesAddsAndCreates()
{
    NoteFile note(m_note);
    QVERIFY(note.WriteNote(QStringLiteral("0101"), QStringLiteral("a")));
    QCOMPARE(readBytes(m_note), QByteArray("[Note]\r\n0101=a\r\n"));

    QVERIFY(writeBytes(m_note, "[Other]\nx=1\n[note]\n0101 = a\n0102=b\n[Tail]\ny=2\n"));
    QVERIFY(note.WriteNote(QStringLiteral("0102"), QStringLiteral("B")));
    QVERIFY(note.WriteNote(QStringLiteral("0103"), QStringLiteral("c")));
    QCOMPARE(readBytes(m_note),
             QByteArray(
                 "[Other]\r\nx=1\r\n[note]\r\n0101 = a\r\n0102=B\r\n0103=c\r\n[Tail]\r\ny=2\r\n"));
    QCOMPARE(note.ReadNote(QStringLiteral("0103")), QStringLiteral("c"));
}

void TestNoteFile::programFolderThatCanBeWrittenHoldsTheFile()
{
    QCOMPARE(zerlin::noteFilePath(m_prog), m_prog + QStringLiteral("/Note.ini"));
}

void TestNoteFile::programFolderThatCannotBeWrittenSendsTheFileToUserData()
{
    const QString expected = m_data + QStringLiteral("/zerlin/Note.ini");
    QCOMPARE(zerlin::noteFilePath(m_tmp->filePath(QStringLiteral("missing"))), expected);
    // The save makes the user-data folder it needs.
    NoteFile note(expected);
    QVERIFY2(note.WriteAll({{"0101", "x"}}), qPrintable(note.lastError()));
    QCOMPARE(readBytes(expected), QByteArray("[Note]\r\n0101=x\r\n"));

    const QString locked = m_tmp->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::ExeOther));
    if (QFileInfo(locked).isWritable())
        QSKIP("Permissions do not bind for this user (root)");
    QCOMPARE(zerlin::noteFilePath(locked), expected);
}

QTEST_GUILESS_MAIN(TestNoteFile)
#include "tst_note_file.moc"
