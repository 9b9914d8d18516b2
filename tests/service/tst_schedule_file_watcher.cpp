/*
 * Checks that ScheduleFileWatcher emits changed for each way the watched schedule file can be
 * altered: an append in place, replacement by a rename (once and then again), a file appearing
 * where none was, a file appearing in folders made after the watcher, removal, and a save through
 * NoteFile. It also checks that the watcher stays quiet when only a neighbouring file changes.
 * init gives every test an empty temporary folder, and cleanup removes it. Each test sets up the
 * starting state, builds the watcher, attaches a QSignalSpy, makes one change, then waits up to
 * kPromise for the signal.
 */
#include "note_file.h"
#include "schedule_file_watcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using zerlin::ScheduleFileWatcher;

namespace {

// Well within the 2 s the service promises, and long enough for a busy machine.
constexpr int kPromise = 2000;

// Succeeds only if the open works and every byte is written, so a short write fails the QVERIFY
// instead of leaving a partial file. WriteOnly starts the file afresh; Append adds to the end.
bool writeFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

} // namespace

class TestScheduleFileWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writeInPlaceIsReported();
    void newFileRenamedOverItIsReported();
    void secondRenameIsReportedToo();
    void fileThatAppearsIsReported();
    void fileInAFolderMadeLaterIsReported();
    void removalIsReported();
    void windowSaveIsReported();
    void otherFilesInTheFolderAreIgnored();

private:
    // Joins a name onto the current temporary folder. This is only usable between init and
    // cleanup, because m_dir is empty outside them.
    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    // Rebuilt for every test so each one starts in an empty folder. Destroying it deletes the
    // folder and everything written there, including the data folder set in init.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestScheduleFileWatcher::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The window's save moves the old file to the trash; keep it in here.
    qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8());
}

void TestScheduleFileWatcher::cleanup()
{
    m_dir.reset();
}

void TestScheduleFileWatcher::writeInPlaceIsReported()
{
    const QString note = path(QStringLiteral("Note.ini"));
    QVERIFY(writeFile(note, "[Note]\r\n", QIODevice::WriteOnly));
    ScheduleFileWatcher watcher(note);
    QSignalSpy changed(&watcher, &ScheduleFileWatcher::changed);
    // The file keeps its identity and only grows, so this checks that a write in place is noticed.
    QVERIFY(writeFile(note, "0101=11000000000300000000083000\r\n", QIODevice::Append));
    QVERIFY(changed.wait(kPromise));
}

void TestScheduleFileWatcher::newFileRenamedOverItIsReported()
{
    const QString note = path(QStringLiteral("Note.ini"));
    QVERIFY(writeFile(note, "[Note]\r\n", QIODevice::WriteOnly));
    ScheduleFileWatcher watcher(note);
    QSignalSpy changed(&watcher, &ScheduleFileWatcher::changed);
    // Same size as the old file: only the rename tells them apart.
    QVERIFY(writeFile(path(QStringLiteral("Note.ini.new")), "[Etc]\r\n", QIODevice::WriteOnly));
    // A raw rename replaces the existing target in one step, whereas QFile::rename refuses when
    // the target exists.
    QVERIFY(::rename(QFile::encodeName(path(QStringLiteral("Note.ini.new"))).constData(),
                     QFile::encodeName(note).constData()) == 0);
    QVERIFY(changed.wait(kPromise));
}

void TestScheduleFileWatcher::secondRenameIsReportedToo()
{
    // After a rename the watch on the old file is gone; the next save must
    // still be seen.
    const QString note = path(QStringLiteral("Note.ini"));
    QVERIFY(writeFile(note, "[Note]\r\n", QIODevice::WriteOnly));
    ScheduleFileWatcher watcher(note);
    QSignalSpy changed(&watcher, &ScheduleFileWatcher::changed);
    for (int i = 1; i <= 2; ++i) {
        const QString fresh = path(QStringLiteral("fresh"));
        // Sizes of 10 and then 20 bytes make each replacement differ. The count check after each
        // wait shows that each rename has been reported before the next one starts.
        QVERIFY(writeFile(fresh, QByteArray(i * 10, 'x'), QIODevice::WriteOnly));
        QVERIFY(::rename(QFile::encodeName(fresh).constData(),
                         QFile::encodeName(note).constData()) == 0);
        QVERIFY(changed.wait(kPromise));
        QCOMPARE(changed.size(), i);
    }
    // The file now at the path arrived by the second rename, so this append shows the watch
    // follows the path and not the file first watched.
    QVERIFY(writeFile(note, "more", QIODevice::Append));
    QVERIFY(changed.wait(kPromise));
}

void TestScheduleFileWatcher::fileThatAppearsIsReported()
{
    const QString note = path(QStringLiteral("Note.ini"));
    // The watcher is built while nothing exists at the path; it must pick the file up once it is
    // created.
    ScheduleFileWatcher watcher(note);
    QSignalSpy changed(&watcher, &ScheduleFileWatcher::changed);
    QVERIFY(writeFile(note, "[Note]\r\n", QIODevice::WriteOnly));
    QVERIFY(changed.wait(kPromise));
}

void TestScheduleFileWatcher::fileInAFolderMadeLaterIsReported()
{
    // A first run: the window has not saved yet, so not even its folder is there.
    const QString note = path(QStringLiteral("data/zerlin/Note.ini"));
    ScheduleFileWatcher watcher(note);
    QSignalSpy changed(&watcher, &ScheduleFileWatcher::changed);
    QVERIFY(QDir().mkpath(path(QStringLiteral("data"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("data/zerlin"))));
    QVERIFY(writeFile(note, "[Note]\r\n", QIODevice::WriteOnly));
    // Polls until at least one change has been seen and the file exists, rather than waiting for
    // one emission. The timeout of three promises leaves room for the two folders and the file
    // appearing in turn.
    QTRY_VERIFY_WITH_TIMEOUT(changed.size() >= 1 && QFileInfo::exists(note), 3 * kPromise);
}

void TestScheduleFileWatcher::removalIsReported()
{
    const QString note = path(QStringLiteral("Note.ini"));
    QVERIFY(writeFile(note, "[Note]\r\n", QIODevice::WriteOnly));
    ScheduleFileWatcher watcher(note);
    QSignalSpy changed(&watcher, &ScheduleFileWatcher::changed);
    QVERIFY(QFile::remove(note));
    QVERIFY(changed.wait(kPromise));
}

void TestScheduleFileWatcher::windowSaveIsReported()
{
    const QString note = path(QStringLiteral("Note.ini"));
    // Writes through NoteFile so the watcher meets the same save steps the window uses, not a
    // hand-made write.
    zerlin::NoteFile file(note);
    QVERIFY(file.save({{QStringLiteral("0101"), QStringLiteral("11000000000300000000083000")}}));
    ScheduleFileWatcher watcher(note);
    QSignalSpy changed(&watcher, &ScheduleFileWatcher::changed);
    QVERIFY(file.save({{QStringLiteral("0101"), QStringLiteral("01000000000300000000083000")}}));
    QVERIFY(changed.wait(kPromise));
}

void TestScheduleFileWatcher::otherFilesInTheFolderAreIgnored()
{
    const QString note = path(QStringLiteral("Note.ini"));
    QVERIFY(writeFile(note, "[Note]\r\n", QIODevice::WriteOnly));
    ScheduleFileWatcher watcher(note);
    QSignalSpy changed(&watcher, &ScheduleFileWatcher::changed);
    // The switch history lives beside the schedule and grows all the time.
    QVERIFY(writeFile(path(QStringLiteral("history.csv")), "a\n", QIODevice::WriteOnly));
    QVERIFY(writeFile(path(QStringLiteral("history.csv")), "b\n", QIODevice::Append));
    // Two writes to another file in the same folder must produce nothing within three settle
    // times. The wait is derived from the watcher's own kSettleTime, so it scales if that constant
    // changes.
    QVERIFY(!changed.wait(3 * int(ScheduleFileWatcher::kSettleTime.count())));
}

QTEST_GUILESS_MAIN(TestScheduleFileWatcher)
#include "tst_schedule_file_watcher.moc"
