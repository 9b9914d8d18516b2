#include "note_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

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
    void withoutATrashTheOldFileBecomesATimeStampedBackup();
    void backupsKeepTheNewestTenInTimeOrder();
    void targetThatIsAFolderFailsNamingTheFileAndKeepsEverything();
    void saveNeverReplacesWhatIsNoFile_data();
    void saveNeverReplacesWhatIsNoFile();
    void unreachableFolderFailsNamingTheFile();
    void oldFileThatCannotBeSetAsideStaysAndNothingIsWritten();
    void emptySaveOnlySetsTheOldFileAside();
    void emptySaveWithoutAFileSucceeds();
    void writeNoteReplacesAddsAndCreates();
    void noteFileFollowsWhereTheProgramRuns_data();
    void noteFileFollowsWhereTheProgramRuns();
    void theProgramsOwnFolderHoldsTheFileOfABuiltCopy();
    void theSaveMakesTheUserDataFolder();
    void linkedNoteIniIsReplacedAtItsTargetAndTheLinkStays_data();
    void linkedNoteIniIsReplacedAtItsTargetAndTheLinkStays();
    void readsEveryEncodingAndLineEnd_data();
    void readsEveryEncodingAndLineEnd();
    void readStatusSaysWhyTheFileWasNotRead_data();
    void readStatusSaysWhyTheFileWasNotRead();
    void fileWithoutReadPermissionIsUnreadable();
    void writeNoteLeavesAFileItCouldNotReadAlone();
    void linesListEveryPairInFileOrder();
    void changedOnDiskTellsAnotherSave_data();
    void changedOnDiskTellsAnotherSave();
    void ownSaveIsNoChangeOnDisk();

private:
    void blockTheTrash();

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

// A data folder that is a plain file: no trash can be made there.
void TestNoteFile::blockTheTrash()
{
    QVERIFY(writeBytes(m_tmp->filePath(QStringLiteral("blocked")), "x"));
    qputenv("XDG_DATA_HOME", m_tmp->filePath(QStringLiteral("blocked")).toLocal8Bit());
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

void TestNoteFile::withoutATrashTheOldFileBecomesATimeStampedBackup()
{
    blockTheTrash();
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    // A backup of an older version stays as it is.
    QVERIFY(writeBytes(m_note + QStringLiteral(".bak"), "older"));
    NoteFile note(m_note);
    note.setClock([] { return QDateTime(QDate(2026, 12, 17), QTime(3, 15, 0)); });
    QVERIFY2(note.WriteAll({{"0101", "new"}}), qPrintable(note.lastError()));
    QCOMPARE(note.setAsidePath(), m_prog + QStringLiteral("/Note.ini.20261217-031500.bak"));
    QCOMPARE(readBytes(note.setAsidePath()), QByteArray("[Note]\r\n0101=old\r\n"));
    QCOMPARE(readBytes(m_note), QByteArray("[Note]\r\n0101=new\r\n"));
    QCOMPARE(readBytes(m_note + QStringLiteral(".bak")), QByteArray("older"));
    QCOMPARE(entriesOf(m_prog),
             QStringList({"Note.ini", "Note.ini.20261217-031500.bak", "Note.ini.bak"}));
}

void TestNoteFile::backupsKeepTheNewestTenInTimeOrder()
{
    blockTheTrash();
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=0\r\n"));
    NoteFile note(m_note);
    // Saves 1 to 12; saves 3, 4 and 5 fall in one second, and the clock
    // sorts differently from the file system's order of creation.
    QDateTime now(QDate(2026, 12, 17), QTime(3, 15, 0));
    note.setClock([&now] { return now; });
    const QList<int> secondsBefore = {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    QStringList expectedNames;
    for (int save = 1; save <= 12; ++save) {
        now = now.addSecs(secondsBefore[save - 1]);
        QVERIFY2(note.WriteAll({{"0101", QString::number(save)}}), qPrintable(note.lastError()));
        // Each backup holds the schedule of the save before.
        QCOMPARE(readBytes(note.setAsidePath()),
                 QByteArray("[Note]\r\n0101=") + QByteArray::number(save - 1) + "\r\n");
        expectedNames << QFileInfo(note.setAsidePath()).fileName();
    }
    QCOMPARE(expectedNames.mid(0, 6),
             QStringList({"Note.ini.20261217-031500.bak", "Note.ini.20261217-031501.bak",
                          "Note.ini.20261217-031501-2.bak", "Note.ini.20261217-031501-3.bak",
                          "Note.ini.20261217-031502.bak", "Note.ini.20261217-031503.bak"}));
    // The two oldest are gone.
    QStringList kept = expectedNames.mid(2) << QStringLiteral("Note.ini");
    kept.sort();
    QCOMPARE(entriesOf(m_prog), kept);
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

void TestNoteFile::saveNeverReplacesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a named pipe") << "fifo"
                                  << "named pipe";
    QTest::newRow("a link to a named pipe elsewhere") << "linked fifo"
                                                      << "named pipe";
    QTest::newRow("a link loop") << "loop"
                                 << "symbolic links";
}

// A device behind a link fails the same way; it is not tried here, since a
// fault would move the system's own device aside.
void TestNoteFile::saveNeverReplacesWhatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString fifo =
        kind == QLatin1String("linked fifo") ? m_tmp->filePath(QStringLiteral("pipe")) : m_note;
    if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(m_note, m_prog + QStringLiteral("/other")));
        QVERIFY(QFile::link(m_prog + QStringLiteral("/other"), m_note));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (fifo != m_note)
            QVERIFY(QFile::link(fifo, m_note));
    }
    const QStringList before = entriesOf(m_prog);
    NoteFile note(m_note);
    QVERIFY(!note.WriteAll({{"0101", "new"}}));
    QVERIFY2(note.lastError().startsWith(QDir::toNativeSeparators(m_note) + QStringLiteral(": ")),
             qPrintable(note.lastError()));
    QVERIFY2(note.lastError().contains(reason, Qt::CaseInsensitive), qPrintable(note.lastError()));
    QVERIFY(!note.WriteAll({}));
    QVERIFY(!note.WriteNote(QStringLiteral("0101"), QStringLiteral("new")));
    QString error;
    QVERIFY(!NoteFile::DelFile(m_note, nullptr, &error));
    QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));

    QCOMPARE(entriesOf(m_prog), before);
    QCOMPARE(entriesOf(m_data + QStringLiteral("/Trash/files")), QStringList());
    if (kind != QLatin1String("loop")) {
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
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
    // No trash, and a file name so long that no backup name fits beside it
    // (a limit that binds even for root).
    blockTheTrash();
    const QString longName = QString(236, QLatin1Char('N')) + QStringLiteral(".ini");
    const QString path = m_prog + QLatin1Char('/') + longName;
    QVERIFY(writeBytes(path, "[Note]\r\n0101=old\r\n"));
    NoteFile note(path);
    QVERIFY(!note.WriteAll({{"0101", "new"}}));
    QVERIFY2(note.lastError().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")),
             qPrintable(note.lastError()));
    QCOMPARE(readBytes(path), QByteArray("[Note]\r\n0101=old\r\n"));
    QCOMPARE(entriesOf(m_prog), QStringList({longName}));
    QVERIFY(!note.WriteAll({}));
    QCOMPARE(readBytes(path), QByteArray("[Note]\r\n0101=old\r\n"));
    QVERIFY(!note.changedOnDisk());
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
    for (const char *dir : {"usr/bin", "usr/sbin", "pkg/bin", "build/bin", "locked"})
        QVERIFY(QDir().mkpath(m_tmp->filePath(QLatin1String(dir))));
    QVERIFY(QFile::link(m_tmp->filePath(QStringLiteral("usr/bin")),
                        m_tmp->filePath(QStringLiteral("bin-link"))));
    QVERIFY(QFile::setPermissions(m_tmp->filePath(QStringLiteral("locked")),
                                  QFile::ReadOwner | QFile::ExeOwner));

    const QString dir = m_tmp->filePath(programDir);
    const QString path = zerlin::noteFilePath(
        dir,
        {m_tmp->filePath(QStringLiteral("usr/bin")), m_tmp->filePath(QStringLiteral("pkg/bin"))},
        m_data);
    const QString expected = inUserData ? m_data + QStringLiteral("/zerlin/Note.ini")
                                        : QDir(dir).filePath(QStringLiteral("Note.ini"));
    QCOMPARE(QDir::cleanPath(path), QDir::cleanPath(expected));
}

void TestNoteFile::theProgramsOwnFolderHoldsTheFileOfABuiltCopy()
{
    QCOMPARE(zerlin::noteFilePath(m_prog), m_prog + QStringLiteral("/Note.ini"));
}

void TestNoteFile::theSaveMakesTheUserDataFolder()
{
    const QString path = m_data + QStringLiteral("/zerlin/Note.ini");
    NoteFile note(path);
    QVERIFY2(note.WriteAll({{"0101", "x"}}), qPrintable(note.lastError()));
    QCOMPARE(readBytes(path), QByteArray("[Note]\r\n0101=x\r\n"));
}

void TestNoteFile::linkedNoteIniIsReplacedAtItsTargetAndTheLinkStays_data()
{
    QTest::addColumn<bool>("trash");
    QTest::newRow("old file to the trash") << true;
    QTest::newRow("old file to a backup") << false;
}

void TestNoteFile::linkedNoteIniIsReplacedAtItsTargetAndTheLinkStays()
{
    QFETCH(bool, trash);
    if (!trash)
        blockTheTrash();
    // Note.ini in the program folder is a relative link to a file in a
    // folder of its own.
    const QString shared = m_tmp->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    const QString target = shared + QStringLiteral("/schedule.ini");
    QVERIFY(writeBytes(target, "[Note]\r\n0101=old\r\n"));
    QVERIFY(QFile::link(QStringLiteral("../shared/schedule.ini"), m_note));

    NoteFile note(m_note);
    QCOMPARE(note.resolvedPath(), target);
    QCOMPARE(note.ReadNote(QStringLiteral("0101")), QStringLiteral("old"));
    QVERIFY2(note.WriteAll({{"0101", "new"}}), qPrintable(note.lastError()));

    QCOMPARE(QFileInfo(m_note).symLinkTarget(), target);
    QCOMPARE(readBytes(target), QByteArray("[Note]\r\n0101=new\r\n"));
    QVERIFY(!QFileInfo(target).isSymLink());
    // What was set aside is the old content, not a link to the new one.
    QVERIFY(!QFileInfo(note.setAsidePath()).isSymLink());
    QCOMPARE(readBytes(note.setAsidePath()), QByteArray("[Note]\r\n0101=old\r\n"));
    if (trash)
        QVERIFY(note.setAsidePath().startsWith(m_data + QStringLiteral("/Trash/files/")));
    else
        QCOMPARE(QFileInfo(note.setAsidePath()).absolutePath(), shared);
    QCOMPARE(entriesOf(m_prog), QStringList({"Note.ini"}));

    // The next start finds the new schedule through the link.
    const NoteFile restarted(m_note);
    QCOMPARE(restarted.ReadNote(QStringLiteral("0101")), QStringLiteral("new"));

    // An empty save sets the target aside and leaves the link.
    QVERIFY(note.WriteAll({}));
    QVERIFY(QFileInfo(m_note).isSymLink());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(readBytes(note.setAsidePath()), QByteArray("[Note]\r\n0101=new\r\n"));
    // A save through the link that now leads nowhere makes the target again.
    QVERIFY2(note.WriteAll({{"0101", "again"}}), qPrintable(note.lastError()));
    QCOMPARE(QFileInfo(m_note).symLinkTarget(), target);
    QCOMPARE(readBytes(target), QByteArray("[Note]\r\n0101=again\r\n"));
}

void TestNoteFile::readsEveryEncodingAndLineEnd_data()
{
    QTest::addColumn<QByteArray>("file");
    const QString text = QStringLiteral("; 日程\r\n[Note]\r\n0101=11000000000300000000083000\r\n"
                                        "0102=00110001001200000000070509\r\n");
    const QByteArray utf8 = text.toUtf8();
    QByteArray utf16le("\xFF\xFE");
    QByteArray utf16be("\xFE\xFF");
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
    QTest::newRow("CR alone, UTF-16LE")
        << QByteArray(utf16le).replace(QByteArray("\r\0\n\0", 4), QByteArray("\r\0", 2));
    QTest::newRow("8-bit code page comment")
        << QByteArray(utf8).replace("日程", "\xC8\xD5\xB3\xCC");
}

void TestNoteFile::readsEveryEncodingAndLineEnd()
{
    QFETCH(QByteArray, file);
    QVERIFY(writeBytes(m_note, file));
    const NoteFile note(m_note);
    QCOMPARE(note.readStatus(), NoteFile::ReadStatus::Read);
    QCOMPARE(note.ReadNote(QStringLiteral("0101")), QStringLiteral("11000000000300000000083000"));
    QCOMPARE(note.ReadNote(QStringLiteral("0102")), QStringLiteral("00110001001200000000070509"));
    QCOMPARE(note.lines().size(), 2);
    QCOMPARE(note.lines().back().line, 4);
}

void TestNoteFile::readStatusSaysWhyTheFileWasNotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason"); // part of readError()
    QTest::newRow("missing: a first start")
        << "missing" << int(NoteFile::ReadStatus::Missing) << "";
    QTest::newRow("a link to nowhere") << "dangling" << int(NoteFile::ReadStatus::Missing) << "";
    QTest::newRow("a named pipe") << "fifo" << int(NoteFile::ReadStatus::Unreadable)
                                  << "named pipe";
    QTest::newRow("a link to /dev/zero")
        << "zero" << int(NoteFile::ReadStatus::Unreadable) << "device";
    QTest::newRow("a folder") << "folder" << int(NoteFile::ReadStatus::Unreadable) << "directory";
    QTest::newRow("a link loop") << "loop" << int(NoteFile::ReadStatus::Unreadable)
                                 << "symbolic links";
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
    if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(m_tmp->filePath(QStringLiteral("nowhere")), m_note));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(m_note).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_note));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(m_note));
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(m_note, m_prog + QStringLiteral("/other")));
        QVERIFY(QFile::link(m_prog + QStringLiteral("/other"), m_note));
    } else if (kind == QLatin1String("large") || kind == QLatin1String("limit")) {
        // A valid start, then comment lines up to the size.
        const qint64 size = NoteFile::kMaxFileSize + (kind == QLatin1String("large") ? 1 : 0);
        QByteArray bytes = start;
        bytes += ';';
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
        QVERIFY2(note.readError().startsWith(QDir::toNativeSeparators(m_note)),
                 qPrintable(note.readError()));
        QVERIFY2(note.readError().contains(reason, Qt::CaseInsensitive),
                 qPrintable(note.readError()));
    }
    const bool read = status == int(NoteFile::ReadStatus::Read);
    QCOMPARE(note.ReadNote(QStringLiteral("0101")),
             read ? QStringLiteral("11000000000300000000083000") : kDefault);
    QCOMPARE(note.lines().isEmpty(), !read);
}

void TestNoteFile::fileWithoutReadPermissionIsUnreadable()
{
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=x\r\n"));
    QVERIFY(QFile::setPermissions(m_note, QFile::WriteOwner));
    QFile probe(m_note);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("Permissions do not bind for this user (root); the folder, FIFO, device and size "
              "cases cover the unreadable file");
    const NoteFile note(m_note);
    QCOMPARE(note.readStatus(), NoteFile::ReadStatus::Unreadable);
    QVERIFY2(note.readError().contains(QStringLiteral("ermission")), qPrintable(note.readError()));
}

void TestNoteFile::writeNoteLeavesAFileItCouldNotReadAlone()
{
    QByteArray bytes(NoteFile::kMaxFileSize + 1, ';');
    QVERIFY(writeBytes(m_note, bytes));
    NoteFile note(m_note);
    QVERIFY(!note.WriteNote(QStringLiteral("0101"), QStringLiteral("x")));
    QVERIFY2(note.lastError().contains(QStringLiteral("1048577")), qPrintable(note.lastError()));
    QCOMPARE(readBytes(m_note), bytes);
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
    const QList<L> expected = {{QString(), "top", "1", 1},
                               {"Other", "0101", "elsewhere", 3},
                               {"note", "0101", "first", 6},
                               {"note", "0101", "second", 8},
                               {"note", "1701", "beyond", 10}};
    QCOMPARE(note.lines(), expected);
    QCOMPARE(note.ReadNote(QStringLiteral("0101")), QStringLiteral("first"));
}

void TestNoteFile::changedOnDiskTellsAnotherSave_data()
{
    QTest::addColumn<bool>("existsFirst");
    QTest::addColumn<QByteArray>("otherContent"); // empty: removed
    QTest::addColumn<bool>("changed");
    const QByteArray mine = "[Note]\r\n0101=11000000000300000000083000\r\n";
    QTest::newRow("untouched") << true << mine << false;
    QTest::newRow("rewritten the same") << true << mine << false;
    QTest::newRow("another schedule") << true << QByteArray("[Note]\r\n0101=x\r\n") << true;
    QTest::newRow("the same size, one character other, the same time")
        << true << QByteArray(mine).replace("083000", "083001") << true;
    QTest::newRow("removed") << true << QByteArray() << true;
    QTest::newRow("appeared where there was none") << false << mine << true;
    QTest::newRow("still none") << false << QByteArray() << false;
}

void TestNoteFile::changedOnDiskTellsAnotherSave()
{
    QFETCH(bool, existsFirst);
    QFETCH(QByteArray, otherContent);
    QFETCH(bool, changed);
    const QByteArray mine = "[Note]\r\n0101=11000000000300000000083000\r\n";
    if (existsFirst)
        QVERIFY(writeBytes(m_note, mine));
    const NoteFile note(m_note);
    QCOMPARE(note.fingerprint().exists, existsFirst);
    QVERIFY(!note.changedOnDisk());

    const QDateTime modified = QFileInfo(m_note).lastModified();
    if (otherContent.isEmpty()) {
        QFile::remove(m_note);
    } else if (QTest::currentDataTag() != QByteArray("untouched")) {
        QVERIFY(writeBytes(m_note, otherContent));
        if (existsFirst) {
            // Put the time back: only the bytes tell.
            QFile file(m_note);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    }
    QCOMPARE(note.changedOnDisk(), changed);
    // Read again, the file is the one known.
    note.reload();
    QVERIFY(!note.changedOnDisk());
}

void TestNoteFile::ownSaveIsNoChangeOnDisk()
{
    QVERIFY(writeBytes(m_note, "[Note]\r\n0101=old\r\n"));
    NoteFile note(m_note);
    QCOMPARE(note.ReadNote(QStringLiteral("0101")), QStringLiteral("old"));
    QVERIFY(note.WriteAll({{"0101", "new"}}));
    QVERIFY(!note.changedOnDisk());
    QCOMPARE(note.fingerprint().size, qint64(readBytes(m_note).size()));
    QCOMPARE(note.ReadNote(QStringLiteral("0101")), QStringLiteral("new"));
    QVERIFY(note.WriteNote(QStringLiteral("0102"), QStringLiteral("b")));
    QVERIFY(!note.changedOnDisk());
    QVERIFY(note.WriteAll({}));
    QVERIFY(!note.changedOnDisk());
    QVERIFY(!note.fingerprint().exists);
    // The other copy of the program saves now.
    NoteFile other(m_note);
    QVERIFY(other.WriteAll({{"0101", "theirs"}}));
    QVERIFY(note.changedOnDisk());
}

QTEST_GUILESS_MAIN(TestNoteFile)
#include "tst_note_file.moc"
