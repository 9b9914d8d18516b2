/*
 * Tests a SafeFileStore that reads and replaces one file, setting the old file aside in the user's
 * trash, or, when no trash can be made, as a time-stamped backup beside the file. It refuses
 * targets that are not regular files. Each test gets its own temporary folder, with HOME and
 * XDG_DATA_HOME pointed into it and the program folder as the current folder, so stray files show
 * up in entriesOf. Errors are checked to start with the native path, and read statuses, the size
 * limit, links, backup rotation and the fingerprint that reveals another writer's change are all
 * covered.
 */
#include "file_bytes.h"
#include "file_size_limit.h"
#include "safe_file_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using zerlin::SafeFileStore;

namespace {

// 1048576 bytes, passed to every store. The read tests use one byte more (1048577) for TooLarge
// and exactly this size for Read.
constexpr qint64 kMaxSize = 1024 * 1024;
// Both contents have the same size and CRLF lines; only the value differs.
const QByteArray kOld = "[Note]\r\n0101=old\r\n";
const QByteArray kNew = "[Note]\r\n0101=new\r\n";

QStringList entriesOf(const QString &dir)
{
    // Hidden entries are included and names sorted, so any leftover temporary or dot file breaks a
    // comparison.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestSafeFileStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeSetsTheOldFileAsideInTheTrash();
    void noStrayFoldersAppearWhenTheTrashIsNew();
    void withoutATrashTheOldFileBecomesATimeStampedBackup();
    void backupsKeepTheNewestTenInTimeOrder();
    void targetThatIsAFolderFailsNamingTheFileAndKeepsEverything();
    void neverReplacesWhatIsNoFile_data();
    void neverReplacesWhatIsNoFile();
    void unreachableFolderFailsNamingTheFile();
    void oldFileThatCannotBeSetAsideStaysAndNothingIsWritten();
    void writeCutShortByAFileSizeLimitFailsAndKeepsTheOldFile();
    void removeOnlySetsTheFileAside();
    void removeWithoutAFileSucceeds();
    void linkedFileIsReplacedAtItsTargetAndTheLinkStays_data();
    void linkedFileIsReplacedAtItsTargetAndTheLinkStays();
    void readStatusSaysWhyTheFileWasNotRead_data();
    void readStatusSaysWhyTheFileWasNotRead();
    void fileWithoutReadPermissionIsUnreadable();
    void changedOnDiskTellsAnotherWrite_data();
    void changedOnDiskTellsAnotherWrite();
    void ownWriteIsNoChangeOnDisk();

private:
    void blockTheTrash();

    QTemporaryDir *m_tmp = nullptr;
    QString m_prog; // the program's folder
    // The folder set as XDG_DATA_HOME; the trash lands in its Trash subfolder.
    QString m_data; // XDG_DATA_HOME
    QString m_note;
    // Restored in cleanup.
    QString m_oldCwd;
};

void TestSafeFileStore::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    m_prog = m_tmp->filePath(QStringLiteral("prog"));
    m_data = m_tmp->filePath(QStringLiteral("home/.local/share"));
    QVERIFY(QDir().mkpath(m_prog));
    m_note = m_prog + QStringLiteral("/Note.ini");
    // The trash goes to a home of our own; the data folder does not exist
    // yet, as on a fresh account.
    qputenv("HOME", m_tmp->filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_data.toLocal8Bit());
    m_oldCwd = QDir::currentPath();
    // Stray trash folders would land in the current folder.
    QDir::setCurrent(m_prog);
}

// A data folder that is a plain file: no trash can be made there.
void TestSafeFileStore::blockTheTrash()
{
    // A regular file stands where the data folder would be, so nothing can be created under it.
    QVERIFY(writeBytes(m_tmp->filePath(QStringLiteral("blocked")), "x"));
    qputenv("XDG_DATA_HOME", m_tmp->filePath(QStringLiteral("blocked")).toLocal8Bit());
}

void TestSafeFileStore::cleanup()
{
    // The current folder is restored before the temporary folder is removed, so the process is not
    // left inside a deleted folder.
    QDir::setCurrent(m_oldCwd);
    delete m_tmp;
    m_tmp = nullptr;
}

void TestSafeFileStore::writeSetsTheOldFileAsideInTheTrash()
{
    QVERIFY(writeBytes(m_note, kOld));
    SafeFileStore store(m_note, kMaxSize);
    QVERIFY2(store.write(kNew), qPrintable(store.lastError()));
    QCOMPARE(readBytes(m_note), kNew);
    const QString aside = store.setAsidePath();
    // The old content lands under XDG_DATA_HOME/Trash/files.
    QVERIFY2(aside.startsWith(m_data + QStringLiteral("/Trash/files/")), qPrintable(aside));
    QCOMPARE(readBytes(aside), kOld);
}

// The data folder is missing at first; the store must create the trash without leaving anything in
// the program folder. After the write and the remove, the program folder is empty, Trash holds
// files and info, and files holds two entries: one from the write and one from the remove.
void TestSafeFileStore::noStrayFoldersAppearWhenTheTrashIsNew()
{
    QVERIFY(!QFileInfo::exists(m_data));
    QVERIFY(writeBytes(m_note, kOld));
    SafeFileStore store(m_note, kMaxSize);
    QVERIFY(store.write(kNew));
    QVERIFY(store.remove());
    QCOMPARE(entriesOf(m_prog), QStringList());
    QCOMPARE(entriesOf(m_data + QStringLiteral("/Trash")),
             QStringList({QStringLiteral("files"), QStringLiteral("info")}));
    QCOMPARE(entriesOf(m_data + QStringLiteral("/Trash/files")).size(), 2);
}

// With the trash blocked, the backup is named after the file plus the injected clock's time to the
// second, such as ".20261217-031500.bak". An existing plain .bak file is neither reused nor
// changed.
void TestSafeFileStore::withoutATrashTheOldFileBecomesATimeStampedBackup()
{
    blockTheTrash();
    QVERIFY(writeBytes(m_note, kOld));
    // A backup of an older version stays as it is.
    QVERIFY(writeBytes(m_note + QStringLiteral(".bak"), "older"));
    SafeFileStore store(m_note, kMaxSize);
    store.setClock([] { return QDateTime(QDate(2026, 12, 17), QTime(3, 15, 0)); });
    QVERIFY2(store.write(kNew), qPrintable(store.lastError()));
    QCOMPARE(store.setAsidePath(), m_prog + QStringLiteral("/Note.ini.20261217-031500.bak"));
    QCOMPARE(readBytes(store.setAsidePath()), kOld);
    QCOMPARE(readBytes(m_note), kNew);
    QCOMPARE(readBytes(m_note + QStringLiteral(".bak")), QByteArray("older"));
    QCOMPARE(entriesOf(m_prog),
             QStringList({"Note.ini", "Note.ini.20261217-031500.bak", "Note.ini.bak"}));
}

// The steps put writes 1 and 2 at :00 and :01, and writes 3 and 4 also at :01, so their backups
// get "-2" and "-3". By name, "031501-2" sorts before "031501" because '-' precedes '.', yet the
// two oldest by time, :00 and :01, are the ones removed. Twelve backups are made and ten kept.
void TestSafeFileStore::backupsKeepTheNewestTenInTimeOrder()
{
    blockTheTrash();
    QVERIFY(writeBytes(m_note, "0"));
    SafeFileStore store(m_note, kMaxSize);
    // Writes 1 to 12; writes 3, 4 and 5 fall in one second, and the clock
    // sorts differently from the file system's order of creation.
    QDateTime now(QDate(2026, 12, 17), QTime(3, 15, 0));
    store.setClock([&now] { return now; });
    const QList<int> secondsBefore = {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    QStringList expectedNames;
    for (int write = 1; write <= 12; ++write) {
        now = now.addSecs(secondsBefore[write - 1]);
        QVERIFY2(store.write(QByteArray::number(write)), qPrintable(store.lastError()));
        // Each backup holds the file of the write before.
        QCOMPARE(readBytes(store.setAsidePath()), QByteArray::number(write - 1));
        expectedNames << QFileInfo(store.setAsidePath()).fileName();
    }
    QCOMPARE(expectedNames.mid(0, 6),
             QStringList({"Note.ini.20261217-031500.bak", "Note.ini.20261217-031501.bak",
                          "Note.ini.20261217-031501-2.bak", "Note.ini.20261217-031501-3.bak",
                          "Note.ini.20261217-031502.bak", "Note.ini.20261217-031503.bak"}));
    // The two oldest are gone.
    QCOMPARE(SafeFileStore::kKeptBackups, 10);
    // Expected folder contents: backups three to twelve plus the file, sorted like entriesOf.
    QStringList kept = expectedNames.mid(2) << QStringLiteral("Note.ini");
    kept.sort();
    QCOMPARE(entriesOf(m_prog), kept);
}

// A folder at the target path: the write fails naming the native path and "directory", nothing is
// set aside, the folder's contents stay, and remove fails as well.
void TestSafeFileStore::targetThatIsAFolderFailsNamingTheFileAndKeepsEverything()
{
    QVERIFY(QDir().mkpath(m_note));
    QVERIFY(writeBytes(m_note + QStringLiteral("/inside"), "kept"));
    SafeFileStore store(m_note, kMaxSize);
    QVERIFY(!store.write(kNew));
    QVERIFY2(store.lastError().contains(QDir::toNativeSeparators(m_note)),
             qPrintable(store.lastError()));
    QVERIFY2(store.lastError().contains(QStringLiteral("directory"), Qt::CaseInsensitive),
             qPrintable(store.lastError()));
    QCOMPARE(readBytes(m_note + QStringLiteral("/inside")), QByteArray("kept"));
    QCOMPARE(entriesOf(m_prog), QStringList({"Note.ini"}));
    QVERIFY(!store.remove());
    QVERIFY(QFileInfo(m_note).isDir());
}

void TestSafeFileStore::neverReplacesWhatIsNoFile_data()
{
    // The kind of non-file to build, and a part the error text must contain.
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
void TestSafeFileStore::neverReplacesWhatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // The FIFO sits at the target path itself, unless it is reached through a link, in which case
    // it lives in the temporary folder.
    const QString fifo =
        kind == QLatin1String("linked fifo") ? m_tmp->filePath(QStringLiteral("pipe")) : m_note;
    // A loop of two links: Note.ini leads to other, and other leads back to Note.ini.
    if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(m_note, m_prog + QStringLiteral("/other")));
        QVERIFY(QFile::link(m_prog + QStringLiteral("/other"), m_note));
    } else {
        // mkfifo returns 0 on success.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (fifo != m_note)
            QVERIFY(QFile::link(fifo, m_note));
    }
    const QStringList before = entriesOf(m_prog);
    SafeFileStore store(m_note, kMaxSize);
    QVERIFY(!store.write(kNew));
    // Both write and remove must fail, with the native path, ": " and the reason.
    QVERIFY2(store.lastError().startsWith(QDir::toNativeSeparators(m_note) + QStringLiteral(": ")),
             qPrintable(store.lastError()));
    QVERIFY2(store.lastError().contains(reason, Qt::CaseInsensitive),
             qPrintable(store.lastError()));
    QVERIFY(!store.remove());
    QVERIFY2(store.lastError().startsWith(QDir::toNativeSeparators(m_note) + QStringLiteral(": ")),
             qPrintable(store.lastError()));
    QVERIFY2(store.lastError().contains(reason, Qt::CaseInsensitive),
             qPrintable(store.lastError()));

    // Nothing is added to the program folder and nothing goes to the trash; a missing Trash folder
    // lists as empty.
    QCOMPARE(entriesOf(m_prog), before);
    QCOMPARE(entriesOf(m_data + QStringLiteral("/Trash/files")), QStringList());
    // The FIFO is still a FIFO at its own path: neither moved nor replaced.
    if (kind != QLatin1String("loop")) {
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
}

void TestSafeFileStore::unreachableFolderFailsNamingTheFile()
{
    QVERIFY(writeBytes(m_tmp->filePath(QStringLiteral("plain")), "x"));
    // The path runs through a regular file, so its folder cannot exist.
    const QString path = m_tmp->filePath(QStringLiteral("plain/sub/Note.ini"));
    SafeFileStore store(path, kMaxSize);
    QVERIFY(!store.write(kNew));
    QVERIFY2(store.lastError().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")),
             qPrintable(store.lastError()));
    // Longer than the path plus ": ", so some reason follows it.
    QVERIFY(store.lastError().size() > path.size() + 2);
}

void TestSafeFileStore::writeCutShortByAFileSizeLimitFailsAndKeepsTheOldFile()
{
    // The system takes the bytes up to the limit and reports no error for
    // them: only the file's size tells.
    const QString path = m_tmp->filePath(QStringLiteral("Note.ini"));
    QVERIFY(writeBytes(path, kOld));
    SafeFileStore store(path, kMaxSize);
    QCOMPARE(store.read().bytes, kOld);
    const QByteArray large(3000, 'x');
    bool written = true;
    {
        // The limit holds only inside the braces: 3000 bytes against 2048 must fail, and the same
        // write succeeds after it.
        const FileSizeLimit limit(2048);
        written = store.write(large);
    }
    QVERIFY(!written);
    // The error names the intended size of 3000 bytes.
    QVERIFY2(store.lastError().contains(QStringLiteral("of 3000 bytes could be written")),
             qPrintable(store.lastError()));
    QCOMPARE(readBytes(path), kOld);
    QVERIFY(store.write(large));
    QCOMPARE(readBytes(path), large);
}

void TestSafeFileStore::oldFileThatCannotBeSetAsideStaysAndNothingIsWritten()
{
    // No trash, and a file name so long that no backup name fits beside it
    // (a limit that binds even for root).
    blockTheTrash();
    // A 240-character name. A time-stamped backup name adds 20 characters
    // (".yyyyMMdd-HHmmss.bak"), giving 260, past the 255-byte name limit of common file systems.
    const QString longName = QString(236, QLatin1Char('N')) + QStringLiteral(".ini");
    const QString path = m_prog + QLatin1Char('/') + longName;
    QVERIFY(writeBytes(path, kOld));
    SafeFileStore store(path, kMaxSize);
    QCOMPARE(store.read().bytes, kOld);
    QVERIFY(!store.write(kNew));
    QVERIFY2(store.lastError().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")),
             qPrintable(store.lastError()));
    QCOMPARE(readBytes(path), kOld);
    // No backup or temporary file is left beside the file.
    QCOMPARE(entriesOf(m_prog), QStringList({longName}));
    QVERIFY(!store.remove());
    QCOMPARE(readBytes(path), kOld);
    // The failed write and remove leave the fingerprint matching the file on disk.
    QVERIFY(!store.changedOnDisk());
}

// Remove moves the file aside rather than deleting it, and the fingerprint then records that no
// file exists.
void TestSafeFileStore::removeOnlySetsTheFileAside()
{
    QVERIFY(writeBytes(m_note, kOld));
    SafeFileStore store(m_note, kMaxSize);
    QVERIFY(store.remove());
    QVERIFY(!QFileInfo::exists(m_note));
    QCOMPARE(readBytes(store.setAsidePath()), kOld);
    QVERIFY(!store.fingerprint().exists);
}

// With no file, remove succeeds with nothing set aside and an empty set-aside path.
void TestSafeFileStore::removeWithoutAFileSucceeds()
{
    SafeFileStore store(m_note, kMaxSize);
    QVERIFY(store.remove());
    QVERIFY(store.setAsidePath().isEmpty());
    QCOMPARE(entriesOf(m_prog), QStringList());
}

void TestSafeFileStore::linkedFileIsReplacedAtItsTargetAndTheLinkStays_data()
{
    // Whether the old file goes to the trash or, with the trash blocked, to a backup.
    QTest::addColumn<bool>("trash");
    QTest::newRow("old file to the trash") << true;
    QTest::newRow("old file to a backup") << false;
}

void TestSafeFileStore::linkedFileIsReplacedAtItsTargetAndTheLinkStays()
{
    QFETCH(bool, trash);
    if (!trash)
        blockTheTrash();
    // Note.ini in the program folder is a relative link to a file in a
    // folder of its own.
    const QString shared = m_tmp->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    const QString target = shared + QStringLiteral("/schedule.ini");
    QVERIFY(writeBytes(target, kOld));
    // The relative link is resolved from the link's own folder, so it leads to
    // shared/schedule.ini.
    QVERIFY(QFile::link(QStringLiteral("../shared/schedule.ini"), m_note));

    SafeFileStore store(m_note, kMaxSize);
    QCOMPARE(store.resolvedPath(), target);
    QCOMPARE(store.read().bytes, kOld);
    QVERIFY2(store.write(kNew), qPrintable(store.lastError()));

    QCOMPARE(QFileInfo(m_note).symLinkTarget(), target);
    QCOMPARE(readBytes(target), kNew);
    QVERIFY(!QFileInfo(target).isSymLink());
    // What was set aside is the old content, not a link to the new one.
    QVERIFY(!QFileInfo(store.setAsidePath()).isSymLink());
    QCOMPARE(readBytes(store.setAsidePath()), kOld);
    if (trash)
        QVERIFY(store.setAsidePath().startsWith(m_data + QStringLiteral("/Trash/files/")));
    else
        QCOMPARE(QFileInfo(store.setAsidePath()).absolutePath(), shared);
    // The program folder still holds only the link.
    QCOMPARE(entriesOf(m_prog), QStringList({"Note.ini"}));

    // The next start finds the new file through the link.
    SafeFileStore restarted(m_note, kMaxSize);
    QCOMPARE(restarted.read().bytes, kNew);

    // A removal sets the target aside and leaves the link.
    QVERIFY(store.remove());
    QVERIFY(QFileInfo(m_note).isSymLink());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(readBytes(store.setAsidePath()), kNew);
    // A write through the link that now leads nowhere makes the target again.
    QVERIFY2(store.write("again"), qPrintable(store.lastError()));
    QCOMPARE(QFileInfo(m_note).symLinkTarget(), target);
    QCOMPARE(readBytes(target), QByteArray("again"));
}

void TestSafeFileStore::readStatusSaysWhyTheFileWasNotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    // An empty reason means the error must be empty. A missing file or a link to nowhere is
    // Missing without error, as on a first start.
    QTest::addColumn<QString>("reason"); // part of the error
    QTest::newRow("missing: a first start")
        << "missing" << int(SafeFileStore::ReadStatus::Missing) << "";
    QTest::newRow("a link to nowhere")
        << "dangling" << int(SafeFileStore::ReadStatus::Missing) << "";
    QTest::newRow("a named pipe") << "fifo" << int(SafeFileStore::ReadStatus::Unreadable)
                                  << "named pipe";
    QTest::newRow("a link to /dev/zero")
        << "zero" << int(SafeFileStore::ReadStatus::Unreadable) << "device";
    QTest::newRow("a folder") << "folder" << int(SafeFileStore::ReadStatus::Unreadable)
                              << "directory";
    QTest::newRow("a link loop") << "loop" << int(SafeFileStore::ReadStatus::Unreadable)
                                 << "symbolic links";
    QTest::newRow("1 MiB + 1 byte")
        << "large" << int(SafeFileStore::ReadStatus::TooLarge) << "1048577 bytes";
    QTest::newRow("exactly 1 MiB") << "limit" << int(SafeFileStore::ReadStatus::Read) << "";
}

void TestSafeFileStore::readStatusSaysWhyTheFileWasNotRead()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, reason);
    // Stays empty except for the size rows; only a Read status returns bytes.
    QByteArray bytes;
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
        bytes = QByteArray(kMaxSize + (kind == QLatin1String("large") ? 1 : 0), 'x');
        QVERIFY(writeBytes(m_note, bytes));
    }
    SafeFileStore store(m_note, kMaxSize);
    const SafeFileStore::Contents contents = store.read();
    QCOMPARE(int(contents.status), status);
    if (reason.isEmpty()) {
        QCOMPARE(contents.error, QString());
    } else {
        QVERIFY2(contents.error.startsWith(QDir::toNativeSeparators(m_note)),
                 qPrintable(contents.error));
        QVERIFY2(contents.error.contains(reason, Qt::CaseInsensitive), qPrintable(contents.error));
    }
    QCOMPARE(contents.bytes, status == int(SafeFileStore::ReadStatus::Read) ? bytes : QByteArray());
}

void TestSafeFileStore::fileWithoutReadPermissionIsUnreadable()
{
    QVERIFY(writeBytes(m_note, kOld));
    // Write permission only for the owner.
    QVERIFY(QFile::setPermissions(m_note, QFile::WriteOwner));
    QFile probe(m_note);
    // If the file can still be opened, permissions do not apply for this user and the case is
    // skipped.
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("Permissions do not bind for this user (root); the folder, FIFO, device and size "
              "cases cover the unreadable file");
    SafeFileStore store(m_note, kMaxSize);
    const SafeFileStore::Contents contents = store.read();
    QCOMPARE(contents.status, SafeFileStore::ReadStatus::Unreadable);
    // Matches both "Permission" and "permission".
    QVERIFY2(contents.error.contains(QStringLiteral("ermission")), qPrintable(contents.error));
}

void TestSafeFileStore::changedOnDiskTellsAnotherWrite_data()
{
    QTest::addColumn<bool>("existsFirst");
    // An empty content means the file is removed; every other content is written, except in the
    // "untouched" row.
    QTest::addColumn<QByteArray>("otherContent"); // empty: removed
    QTest::addColumn<bool>("changed");
    const QByteArray mine = "[Note]\r\n0101=11000000000300000000083000\r\n";
    QTest::newRow("untouched") << true << mine << false;
    QTest::newRow("rewritten the same") << true << mine << false;
    QTest::newRow("another file") << true << QByteArray("[Note]\r\n0101=x\r\n") << true;
    QTest::newRow("the same size, one character other, the same time")
        << true << QByteArray(mine).replace("083000", "083001") << true;
    QTest::newRow("removed") << true << QByteArray() << true;
    QTest::newRow("appeared where there was none") << false << mine << true;
    QTest::newRow("still none") << false << QByteArray() << false;
}

void TestSafeFileStore::changedOnDiskTellsAnotherWrite()
{
    QFETCH(bool, existsFirst);
    QFETCH(QByteArray, otherContent);
    QFETCH(bool, changed);
    // The same bytes as in the data rows, so "rewritten the same" writes an identical file.
    const QByteArray mine = "[Note]\r\n0101=11000000000300000000083000\r\n";
    if (existsFirst)
        QVERIFY(writeBytes(m_note, mine));
    SafeFileStore store(m_note, kMaxSize);
    store.read();
    QCOMPARE(store.fingerprint().exists, existsFirst);
    QVERIFY(!store.changedOnDisk());

    const QDateTime modified = QFileInfo(m_note).lastModified();
    if (otherContent.isEmpty()) {
        QFile::remove(m_note);
    } else if (QTest::currentDataTag() != QByteArray("untouched")) {
        QVERIFY(writeBytes(m_note, otherContent));
        // With the modification time put back, only the bytes differ, as in the row with one
        // character changed.
        if (existsFirst) {
            // Put the time back: only the bytes tell.
            QFile file(m_note);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    }
    QCOMPARE(store.changedOnDisk(), changed);
    // Read again, the file is the one known.
    store.read();
    QVERIFY(!store.changedOnDisk());
}

// The store's own write and remove update its fingerprint. A write from another store at the same
// path after the remove is reported as a change on disk.
void TestSafeFileStore::ownWriteIsNoChangeOnDisk()
{
    QVERIFY(writeBytes(m_note, kOld));
    SafeFileStore store(m_note, kMaxSize);
    QCOMPARE(store.read().bytes, kOld);
    QVERIFY(store.write(kNew));
    QVERIFY(!store.changedOnDisk());
    QCOMPARE(store.fingerprint().size, qint64(kNew.size()));
    QVERIFY(store.remove());
    QVERIFY(!store.changedOnDisk());
    QVERIFY(!store.fingerprint().exists);
    // Another copy of the program writes now.
    SafeFileStore other(m_note, kMaxSize);
    QVERIFY(other.write("theirs"));
    QVERIFY(store.changedOnDisk());
}

QTEST_GUILESS_MAIN(TestSafeFileStore)
#include "tst_safe_file_store.moc"
