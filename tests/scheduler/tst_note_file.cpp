/*
 * Tests NoteFile and noteFilePath. NoteFile reads the [Note] section of an INI file as key=value
 * records and saves records back; noteFilePath chooses the folder where the file lives. init()
 * builds a fresh temporary tree for each test, with a program folder for Note.ini, and points HOME
 * and XDG_DATA_HOME inside the tree so no path reaches the real account. cleanup() restores the
 * working folder and then deletes the tree. Reading tolerates encodings, line ends, spacing, case
 * and quotes, and an unread file reports a status and an error and gives default records. Saving
 * writes CRLF lines and sets the old file aside. Afterwards the instance treats the file as its
 * own and not as changed on disk.
 */
#include "file_bytes.h"
#include "note_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using zerlin::NoteFile;

namespace {

// Twenty-six '0' characters. record() returns this for any key it did not read: a missing file, a
// missing key or an unread file.
const QString kDefault(26, QLatin1Char('0'));

QStringList entriesOf(const QString &dir)
{
    // Hidden entries are listed too, so a dot-file left by a save would show. Sorting by name
    // keeps comparisons stable.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestNoteFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordIsReadTolerantly_data();
    void recordIsReadTolerantly();
    void missingFileReadsAsDefault();
    void saveWritesTheSectionWithCrLf();
    void emptySaveOnlySetsTheOldFileAside();
    void emptySaveWithoutAFileSucceeds();
    void noteFileFollowsWhereTheProgramRuns_data();
    void noteFileFollowsWhereTheProgramRuns();
    void theProgramsOwnFolderHoldsTheFileOfABuiltCopy();
    void theSaveMakesTheUserDataFolder();
    void readsEveryEncodingAndLineEnd_data();
    void readsEveryEncodingAndLineEnd();
    void readStatusSaysWhyTheFileWasNotRead_data();
    void readStatusSaysWhyTheFileWasNotRead();
    void linesListEveryPairInFileOrder();
    void linkedNoteIniIsReadAndSavedAtItsTarget();
    void ownSaveIsNoChangeOnDisk();

private:
    // Created in init() and deleted in cleanup(), so every test starts from an empty tree.
    QTemporaryDir *m_tmp = nullptr;
    QString m_prog; // the program's folder
    // Only the program folder is made in init(), so this folder is absent until a save creates it.
    QString m_data; // XDG_DATA_HOME
    QString m_note;
    // cleanup() changes back to this folder before it deletes the tree that holds the current one.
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

void TestNoteFile::recordIsReadTolerantly_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The record is 26 characters, as long as kDefault, so the cut-to-26 row leaves it whole.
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
    // The 0101 under [Other] is ignored, and the [Note] value still wins when another section
    // follows it.
    QTest::newRow("other section ignored")
        << "[Other]\n0101=99999999999999999999999999\n[Note]\n0101=" + rec + "\n[More]\n0102=1\n"
        << "0101" << QString(rec);
    // A key that appears only under another section reads as the default, even though [Note]
    // exists.
    QTest::newRow("key in another section only") << "[Note]\n[Other]\n0102=" + rec + "\n"
                                                 << "0102" << kDefault;
    QTest::newRow("missing key") << "[Note]\n0101=" + rec + "\n"
                                 << "0102" << kDefault;
    QTest::newRow("no section") << "0101=" + rec + "\n"
                                << "0101" << kDefault;
    // When a key repeats, its first value is kept.
    QTest::newRow("first of two wins") << "[Note]\n0101=" + rec + "\n0101=1\n"
                                       << "0101" << QString(rec);
    // Values longer than 26 characters are cut to 26. Shorter and empty values come back
    // unchanged.
    QTest::newRow("long value cut to 26") << "[Note]\n0101=" + rec + "789\n"
                                          << "0101" << QString(rec);
    QTest::newRow("short value unchanged") << QByteArray("[Note]\n0101=1100\n") << "0101"
                                           << "1100";
    QTest::newRow("empty value") << QByteArray("[Note]\n0101=\n") << "0101"
                                 << "";
    // The surrounding quotes are stripped from the value.
    QTest::newRow("quoted value") << "[Note]\n0101=\"" + rec + "\"\n"
                                  << "0101" << QString(rec);
    // Lines beginning with ';' are skipped, even inside the section.
    QTest::newRow("comment line") << "; saved by hand\n[Note]\n;0101=x\n0101=" + rec + "\n"
                                  << "0101" << QString(rec);
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF[Note]\r\n0101=" + rec + "\r\n"
                                     << "0101" << QString(rec);
}

void TestNoteFile::recordIsReadTolerantly()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // writeBytes stores the bytes as given, so each quirk reaches the reader untouched.
    QVERIFY(writeBytes(m_note, file));
    const NoteFile note(m_note);
    QCOMPARE(note.record(key), value);
}

void TestNoteFile::missingFileReadsAsDefault()
{
    const NoteFile note(m_note);
    QCOMPARE(note.record(QStringLiteral("0101")), kDefault);
}

void TestNoteFile::saveWritesTheSectionWithCrLf()
{
    NoteFile note(m_note);
    // The pairs are written in the order given, under a [Note] header, each line ending in CRLF.
    // record() then returns the saved values.
    QVERIFY(note.save(
        {{"0101", "11000000000300000000083000"}, {"0102", "00110001001200000000070509"}}));
    QCOMPARE(readBytes(m_note), QByteArray("[Note]\r\n"
                                           "0101=11000000000300000000083000\r\n"
                                           "0102=00110001001200000000070509\r\n"));
    QCOMPARE(note.record(QStringLiteral("0102")), QStringLiteral("00110001001200000000070509"));
}

void TestNoteFile::emptySaveOnlySetsTheOldFileAside()
{
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    NoteFile note(m_note);
    // An empty save removes the file and keeps its old bytes at setAsidePath(). Every record then
    // reads as the default.
    QVERIFY(note.save({}));
    QVERIFY(!QFileInfo::exists(m_note));
    QCOMPARE(readBytes(note.setAsidePath()), QByteArray("[Note]\r\n0101=old\r\n"));
    QCOMPARE(note.record(QStringLiteral("0101")), kDefault);
}

void TestNoteFile::emptySaveWithoutAFileSucceeds()
{
    NoteFile note(m_note);
    // With no file to set aside, the save succeeds, no aside path exists, and nothing is created
    // in the program folder.
    QVERIFY(note.save({}));
    QVERIFY(note.setAsidePath().isEmpty());
    QCOMPARE(entriesOf(m_prog), QStringList());
}

void TestNoteFile::noteFileFollowsWhereTheProgramRuns_data()
{
    QTest::addColumn<QString>("programDir"); // relative to the temporary folder
    QTest::addColumn<bool>("inUserData");
    // "usr/bin" stands for the install's bin folder, "pkg/bin" for the
    // package's; "bin-link" is a link to "usr/bin".
    QTest::newRow("installed") << "usr/bin" << true;
    QTest::newRow("installed, the package's folder") << "pkg/bin" << true;
    QTest::newRow("installed, with a trailing slash") << "usr/bin/" << true;
    QTest::newRow("installed, reached through a link") << "bin-link" << true;
    QTest::newRow("portable copy") << "prog" << false;
    QTest::newRow("portable copy in a folder that cannot be written") << "locked" << false;
    QTest::newRow("build folder") << "build/bin" << false;
    QTest::newRow("a folder that does not exist") << "missing" << false;
    QTest::newRow("beside the installed folder") << "usr/sbin" << false;
}

void TestNoteFile::noteFileFollowsWhereTheProgramRuns()
{
    QFETCH(QString, programDir);
    QFETCH(bool, inUserData);
    // Each data row gets a new tree, so the folders and the link are made again every time.
    for (const char *dir : {"usr/bin", "usr/sbin", "pkg/bin", "build/bin", "locked"})
        QVERIFY(QDir().mkpath(m_tmp->filePath(QLatin1String(dir))));
    QVERIFY(QFile::link(m_tmp->filePath(QStringLiteral("usr/bin")),
                        m_tmp->filePath(QStringLiteral("bin-link"))));
    // The owner may only read and enter this folder, not write it.
    QVERIFY(QFile::setPermissions(m_tmp->filePath(QStringLiteral("locked")),
                                  QFile::ReadOwner | QFile::ExeOwner));

    const QString dir = m_tmp->filePath(programDir);
    const QString path = zerlin::noteFilePath(
        dir,
        {m_tmp->filePath(QStringLiteral("usr/bin")), m_tmp->filePath(QStringLiteral("pkg/bin"))},
        m_data);
    const QString expected = inUserData ? m_data + QStringLiteral("/zerlin/Note.ini")
                                        : QDir(dir).filePath(QStringLiteral("Note.ini"));
    // cleanPath on both sides makes the trailing-slash row compare equal.
    QCOMPARE(QDir::cleanPath(path), QDir::cleanPath(expected));
}

void TestNoteFile::theProgramsOwnFolderHoldsTheFileOfABuiltCopy()
{
    // With only the folder given, the file lives in the program's own folder.
    QCOMPARE(zerlin::noteFilePath(m_prog), m_prog + QStringLiteral("/Note.ini"));
}

void TestNoteFile::theSaveMakesTheUserDataFolder()
{
    const QString path = m_data + QStringLiteral("/zerlin/Note.ini");
    // Neither the data folder nor zerlin under it exists, so save() has to create the path.
    NoteFile note(path);
    QVERIFY2(note.save({{"0101", "x"}}), qPrintable(note.lastError()));
    QCOMPARE(readBytes(path), QByteArray("[Note]\r\n0101=x\r\n"));
}

void TestNoteFile::readsEveryEncodingAndLineEnd_data()
{
    QTest::addColumn<QByteArray>("file");
    const QString text = QStringLiteral("; 日程\r\n[Note]\r\n0101=11000000000300000000083000\r\n"
                                        "0102=00110001001200000000070509\r\n");
    const QByteArray utf8 = text.toUtf8();
    QByteArray utf16le("\xFF\xFE");
    QByteArray utf16be("\xFE\xFF");
    // Each QChar is one 16-bit unit. It is written low byte first for LE and high byte first for
    // BE, after the matching byte order mark.
    for (const QChar c : text) {
        utf16le += char(c.unicode() & 0xFF);
        utf16le += char(c.unicode() >> 8);
        utf16be += char(c.unicode() >> 8);
        utf16be += char(c.unicode() & 0xFF);
    }
    QTest::newRow("UTF-8, CRLF") << utf8;
    QTest::newRow("UTF-8 with byte order mark") << "\xEF\xBB\xBF" + utf8;
    QTest::newRow("UTF-16LE with byte order mark (Notepad's Unicode)") << utf16le;
    QTest::newRow("UTF-16BE with byte order mark") << utf16be;
    QTest::newRow("LF") << QByteArray(utf8).replace("\r\n", "\n");
    QTest::newRow("CR alone") << QByteArray(utf8).replace("\r\n", "\r");
    // In UTF-16LE a CRLF is the four bytes CR, NUL, LF, NUL. The explicit lengths keep the NULs in
    // both QByteArrays.
    QTest::newRow("CR alone, UTF-16LE")
        << QByteArray(utf16le).replace(QByteArray("\r\0\n\0", 4), QByteArray("\r\0", 2));
    // Bytes that are not valid UTF-8 in a comment must not stop the records from being read.
    QTest::newRow("8-bit code page comment")
        << QByteArray(utf8).replace("日程", "\xC8\xD5\xB3\xCC");
}

void TestNoteFile::readsEveryEncodingAndLineEnd()
{
    QFETCH(QByteArray, file);
    QVERIFY(writeBytes(m_note, file));
    const NoteFile note(m_note);
    QCOMPARE(note.readStatus(), NoteFile::ReadStatus::Read);
    QCOMPARE(note.record(QStringLiteral("0101")), QStringLiteral("11000000000300000000083000"));
    QCOMPARE(note.record(QStringLiteral("0102")), QStringLiteral("00110001001200000000070509"));
    QCOMPARE(note.lines().size(), 2);
    QCOMPARE(note.lines().back().line, 4);
}

// Every kind of unread file is in tst_safe_file_store; here is what the
// schedule makes of one.
void TestNoteFile::readStatusSaysWhyTheFileWasNotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason"); // part of readError()
    QTest::newRow("missing: a first start")
        << "missing" << int(NoteFile::ReadStatus::Missing) << "";
    QTest::newRow("a named pipe") << "fifo" << int(NoteFile::ReadStatus::Unreadable)
                                  << "named pipe";
    QTest::newRow("a link to /dev/zero")
        << "zero" << int(NoteFile::ReadStatus::Unreadable) << "device";
    // One byte over kMaxFileSize gives TooLarge, and the error names the size. A file of exactly
    // the limit is still read.
    QTest::newRow("1 MiB + 1 byte")
        << "large" << int(NoteFile::ReadStatus::TooLarge) << "1048577 bytes";
    QTest::newRow("exactly 1 MiB") << "limit" << int(NoteFile::ReadStatus::Read) << "";
}

void TestNoteFile::readStatusSaysWhyTheFileWasNotRead()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, reason);
    const QByteArray start = "[Note]\r\n0101=11000000000300000000083000\r\n";
    if (kind == QLatin1String("fifo")) {
        // A named pipe at the note path, readable and writable by the owner.
        QCOMPARE(::mkfifo(QFile::encodeName(m_note).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_note));
    } else if (kind == QLatin1String("large") || kind == QLatin1String("limit")) {
        // A valid start, then comment lines up to the size.
        const qint64 size = NoteFile::kMaxFileSize + (kind == QLatin1String("large") ? 1 : 0);
        QByteArray bytes = start;
        bytes += ';';
        // The filler is the size minus the start, the ';' and the 2-byte CRLF. The start is 8 + 5
        // + 26 + 2 = 41 bytes, so at the 1048576-byte limit the filler is 1048576 - 42 - 2 =
        // 1048532.
        bytes += QByteArray(size - bytes.size() - 2, 'x');
        bytes += "\r\n";
        QCOMPARE(qint64(bytes.size()), size);
        QVERIFY(writeBytes(m_note, bytes));
    }
    const NoteFile note(m_note);
    QCOMPARE(int(note.readStatus()), status);
    if (reason.isEmpty()) {
        QCOMPARE(note.readError(), QString());
    } else {
        // The error starts with the file's path in native separators and names the reason, in any
        // case.
        QVERIFY2(note.readError().startsWith(QDir::toNativeSeparators(m_note)),
                 qPrintable(note.readError()));
        QVERIFY2(note.readError().contains(reason, Qt::CaseInsensitive),
                 qPrintable(note.readError()));
    }
    const bool read = status == int(NoteFile::ReadStatus::Read);
    // A file that was not read yields default records and no lines.
    QCOMPARE(note.record(QStringLiteral("0101")),
             read ? QStringLiteral("11000000000300000000083000") : kDefault);
    QCOMPARE(note.lines().isEmpty(), !read);
}

void TestNoteFile::linesListEveryPairInFileOrder()
{
    QVERIFY(writeBytes(m_note, "top=1\r\n"
                               "[Other]\r\n"
                               "0101=elsewhere\r\n"
                               "; 0101=comment\r\n"
                               "[ note ]\r\n"
                               "0101 = first\r\n"
                               "\r\n"
                               "0101=second\r\n"
                               "not a pair\r\n"
                               "1701=beyond\r\n"));
    const NoteFile note(m_note);
    using L = NoteFile::Line;
    // lines() keeps every key=value pair in every section, in file order, including pairs before
    // any section (an empty section name). Sections, keys and values are trimmed. Comments, blank
    // lines and text without '=' are dropped, and 1701 is kept.
    const QList<L> expected = {{QString(), "top", "1", 1},
                               {"Other", "0101", "elsewhere", 3},
                               {"note", "0101", "first", 6},
                               {"note", "0101", "second", 8},
                               {"note", "1701", "beyond", 10}};
    QCOMPARE(note.lines(), expected);
    // record() still looks in [Note] only, matches its name without case, and takes the first
    // 0101.
    QCOMPARE(note.record(QStringLiteral("0101")), QStringLiteral("first"));
}

void TestNoteFile::linkedNoteIniIsReadAndSavedAtItsTarget()
{
    const QString shared = m_tmp->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    const QString target = shared + QStringLiteral("/schedule.ini");
    QVERIFY(writeBytes(target, "[Note]\r\n0101=old\r\n"));
    // The relative target resolves from the link's folder, prog/../shared.
    QVERIFY(QFile::link(QStringLiteral("../shared/schedule.ini"), m_note));

    NoteFile note(m_note);
    QCOMPARE(note.record(QStringLiteral("0101")), QStringLiteral("old"));
    QVERIFY2(note.save({{"0101", "new"}}), qPrintable(note.lastError()));
    // The save rewrites the target and leaves the link in place; the old contents go aside.
    QCOMPARE(QFileInfo(m_note).symLinkTarget(), target);
    QCOMPARE(readBytes(target), QByteArray("[Note]\r\n0101=new\r\n"));
    QCOMPARE(readBytes(note.setAsidePath()), QByteArray("[Note]\r\n0101=old\r\n"));
    // The next start finds the new schedule through the link.
    const NoteFile restarted(m_note);
    QCOMPARE(restarted.record(QStringLiteral("0101")), QStringLiteral("new"));
}

void TestNoteFile::ownSaveIsNoChangeOnDisk()
{
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    NoteFile note(m_note);
    QCOMPARE(note.record(QStringLiteral("0101")), QStringLiteral("old"));
    QVERIFY(note.save({{"0101", "new"}}));
    // Its own saves, even an empty save that removes the file, do not count as a change on disk.
    QVERIFY(!note.changedOnDisk());
    QCOMPARE(note.record(QStringLiteral("0101")), QStringLiteral("new"));
    QVERIFY(note.save({{"0101", "new"}, {"0102", "b"}}));
    QVERIFY(!note.changedOnDisk());
    QVERIFY(note.save({}));
    QVERIFY(!note.changedOnDisk());
    QCOMPARE(note.readStatus(), NoteFile::ReadStatus::Missing);
    // The other copy of the program saves now.
    NoteFile other(m_note);
    QVERIFY(other.save({{"0101", "theirs"}}));
    // A save by another instance is seen as a change.
    QVERIFY(note.changedOnDisk());
}

QTEST_GUILESS_MAIN(TestNoteFile)
#include "tst_note_file.moc"
