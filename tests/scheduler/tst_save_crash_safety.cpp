// A save that is cut short, by a kill at any moment or by a full disk, never
// leaves a partial Note.ini: the folder holds the complete old or new file,
// or the old one lies complete in the trash or in a Note.ini.<time>.bak
// backup. A Note.ini that is a link to a file elsewhere keeps that promise at
// its target, and stays a link.
//
// The kills are real: the test runs itself again as a child process that
// saves two large schedules in turn, over and over, and the test kills it
// with SIGKILL at staggered moments or as soon as it sees a save under way.
#include "note_file.h"
#include "schedule_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using zerlin::NoteFile;
using zerlin::ScheduleEntry;
using zerlin::ScheduleStore;

namespace {

// Set in the child's environment: the Note.ini it saves to, over and over.
const char kChildNoteVariable[] = "SAVE_CRASH_CHILD_NOTE";

// A full schedule, 99 entries on each of the 16 routes (about 52 KB), in one
// of two variants that differ in every record.
void fill(ScheduleStore &store, int variant)
{
    for (int route = 1; route <= 16; ++route) {
        for (int number = 1; number <= ScheduleStore::kMaxRouteEntries; ++number) {
            ScheduleEntry e;
            e.route = int(route);
            e.energise = (number + variant) % 2 == 0;
            e.setDayRule(zerlin::DayRule::Daily);
            const int second = (route * 997 + number * 613 + variant * 7) % 86400;
            e.hour = int(second / 3600);
            e.minute = int(second / 60 % 60);
            e.second = int(second % 60);
            store.add(e);
        }
    }
}

QByteArray fileBytes(int variant)
{
    ScheduleStore store(QString(), nullptr);
    fill(store, variant);
    return NoteFile::render(store.saveRecords());
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The child: two stores on the same file, saved in turn until it is killed.
int runSaveLoop(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString note = qEnvironmentVariable(kChildNoteVariable);
    ScheduleStore first(note, nullptr);
    ScheduleStore second(note, nullptr);
    fill(first, 1);
    fill(second, 0);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) {
        if (!second.save().saved || !first.save().saved) {
            std::fprintf(stderr, "save failed: %s%s\n", qPrintable(second.noteFile().lastError()),
                         qPrintable(first.noteFile().lastError()));
            return 1;
        }
    }
}

} // namespace

class TestSaveCrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void killedSaveLeavesACompleteOrRecoverableFile_data();
    void killedSaveLeavesACompleteOrRecoverableFile();
    void saveThatRunsOutOfSpaceKeepsTheOldFile_data();
    void saveThatRunsOutOfSpaceKeepsTheOldFile();

private:
    enum class Aside {
        Trash,
        Bak,
        LinkedTrash, // Note.ini a link to a file in another folder
        LinkedBak
    };
    enum class Seen {
        FileInPlace,
        OldFileSetAside
    };

    void useAside(Aside aside);
    void resetFolder();
    QString inspectAfterKill(Seen *seen) const;
    bool saveUnderWay() const;
    QStringList trashFiles() const;
    QStringList backups() const;

    QTemporaryDir *m_tmp = nullptr;
    QString m_prog;
    QString m_note;
    QString m_target; // the file itself: Note.ini, or where it links to
    QString m_data;   // XDG_DATA_HOME
    QByteArray m_old; // what Note.ini holds before the child starts
    QByteArray m_new;
};

void TestSaveCrashSafety::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    m_prog = m_tmp->filePath(QStringLiteral("prog"));
    m_note = m_prog + QStringLiteral("/Note.ini");
    m_target = m_note;
    qputenv("HOME", m_tmp->filePath(QStringLiteral("home")).toLocal8Bit());
    m_old = fileBytes(0);
    m_new = fileBytes(1);
    QVERIFY(m_old != m_new);
}

void TestSaveCrashSafety::cleanup()
{
    delete m_tmp;
    m_tmp = nullptr;
}

// The trash, when used, is a test one in the temporary folder; a data folder
// that is a plain file leaves no trash, and the old file becomes .bak.
void TestSaveCrashSafety::useAside(Aside aside)
{
    if (aside == Aside::LinkedTrash || aside == Aside::LinkedBak)
        m_target = m_tmp->filePath(QStringLiteral("shared/Note.ini"));
    if (aside == Aside::Trash || aside == Aside::LinkedTrash) {
        m_data = m_tmp->filePath(QStringLiteral("home/.local/share"));
    } else {
        m_data = m_tmp->filePath(QStringLiteral("no-data-folder"));
        QVERIFY(writeBytes(m_data, "not a folder"));
    }
    qputenv("XDG_DATA_HOME", m_data.toLocal8Bit());
}

void TestSaveCrashSafety::resetFolder()
{
    QVERIFY(QDir(m_prog).removeRecursively());
    QVERIFY(QDir(m_data + QStringLiteral("/Trash")).removeRecursively());
    QVERIFY(QDir().mkpath(m_prog));
    if (m_target != m_note) {
        const QString shared = QFileInfo(m_target).absolutePath();
        QVERIFY(QDir(shared).removeRecursively());
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::link(m_target, m_note));
    }
    QVERIFY(writeBytes(m_target, m_old));
}

// The backups beside the file, made where there is no trash.
QStringList TestSaveCrashSafety::backups() const
{
    const QDir dir = QFileInfo(m_target).absoluteDir();
    QStringList paths;
    for (const QString &name : dir.entryList({QStringLiteral("Note.ini.*.bak")}, QDir::Files))
        paths << dir.filePath(name);
    return paths;
}

QStringList TestSaveCrashSafety::trashFiles() const
{
    const QDir files(m_data + QStringLiteral("/Trash/files"));
    QStringList paths;
    for (const QString &name : files.entryList(QDir::Files | QDir::Hidden))
        paths << files.filePath(name);
    return paths;
}

// What a kill left: Note.ini complete, or gone with the old file complete in
// the trash or .bak. Whatever was set aside is complete too. A temporary
// file of the save may stay beside Note.ini (where the system cannot make
// nameless ones); it is never taken for the schedule. Returns what is
// wrong, or nothing.
QString TestSaveCrashSafety::inspectAfterKill(Seen *seen) const
{
    const auto complete = [this](const QByteArray &bytes) {
        return bytes == m_old || bytes == m_new;
    };
    if (m_target != m_note && QFileInfo(m_note).symLinkTarget() != m_target)
        return QStringLiteral("Note.ini is no longer the link it was");
    QStringList aside = trashFiles() + backups();
    for (const QString &path : std::as_const(aside)) {
        if (!complete(readBytes(path)))
            return path + QStringLiteral(" is set aside incomplete");
    }

    if (!QFileInfo::exists(m_note)) {
        *seen = Seen::OldFileSetAside;
        return aside.isEmpty() ? QStringLiteral("Note.ini is gone and nothing is set aside")
                               : QString();
    }
    const QByteArray bytes = readBytes(m_note);
    if (!complete(bytes))
        return QStringLiteral("Note.ini holds %1 bytes of neither schedule").arg(bytes.size());
    // What a restart would load.
    ScheduleStore store(m_note, nullptr);
    store.load();
    if (store.entries().size() != 16 * ScheduleStore::kMaxRouteEntries)
        return QStringLiteral("a restart loads %1 entries").arg(store.entries().size());
    *seen = Seen::FileInPlace;
    return QString();
}

// A save is seen under way while Note.ini is gone, or while a temporary file
// of the save lies beside it (on systems without nameless temporary files).
bool TestSaveCrashSafety::saveUnderWay() const
{
    const QStringList names =
        QFileInfo(m_target).absoluteDir().entryList(QDir::Files | QDir::Hidden);
    if (!names.contains(QStringLiteral("Note.ini")))
        return true;
    for (const QString &name : names) {
        if (name.startsWith(QStringLiteral("Note.ini.")) && !name.endsWith(QStringLiteral(".bak")))
            return true;
    }
    return false;
}

void TestSaveCrashSafety::killedSaveLeavesACompleteOrRecoverableFile_data()
{
    QTest::addColumn<int>("aside");
    QTest::newRow("old file to the trash") << int(Aside::Trash);
    QTest::newRow("old file to a backup") << int(Aside::Bak);
    QTest::newRow("linked, old file to the trash") << int(Aside::LinkedTrash);
    QTest::newRow("linked, old file to a backup") << int(Aside::LinkedBak);
}

void TestSaveCrashSafety::killedSaveLeavesACompleteOrRecoverableFile()
{
    QFETCH(int, aside);
    useAside(Aside(aside));

    constexpr int kRounds = 24;
    int seen[2] = {};
    for (int round = 0; round < kRounds; ++round) {
        resetFolder();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildNoteVariable), m_note);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        // Bounded waits: they only pace the kills, nothing is measured.
        QVERIFY2(child.waitForReadyRead(30000), child.readAllStandardError().constData());

        const QString tag = QStringLiteral("round %1").arg(round);
        if (round % 2 == 0) {
            // Staggered moments, 0 to 33 ms after the saving starts.
            QThread::msleep(ulong(round / 2 * 3));
        } else {
            // As soon as a save is seen under way; later rounds let a few
            // saves pass first.
            int toSee = 1 + round / 6;
            bool wasUnderWay = false;
            const QDeadlineTimer limit(5000);
            while (toSee > 0 && !limit.hasExpired()) {
                const bool underWay = saveUnderWay();
                if (underWay && !wasUnderWay)
                    --toSee;
                wasUnderWay = underWay;
            }
        }
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit,
                 qPrintable(tag + QStringLiteral(" ended by itself: ") +
                            QString::fromLocal8Bit(child.readAllStandardError())));

        Seen what = Seen::FileInPlace;
        const QString wrong = inspectAfterKill(&what);
        QVERIFY2(wrong.isEmpty(), qPrintable(tag + QStringLiteral(": ") + wrong));
        ++seen[int(what)];
    }
    // Which moments the kills met varies from run to run; it is shown, not
    // checked.
    qInfo("%d kills: %d with a complete Note.ini in place, %d with Note.ini gone and the old one "
          "set aside",
          kRounds, seen[0], seen[1]);
}

void TestSaveCrashSafety::saveThatRunsOutOfSpaceKeepsTheOldFile_data()
{
    QTest::addColumn<int>("aside");
    QTest::addColumn<int>("room"); // bytes a file may grow to
    for (const int room : {0, 100, 16384, 40000}) {
        QTest::addRow("trash, room for %d bytes", room) << int(Aside::Trash) << room;
        QTest::addRow("bak, room for %d bytes", room) << int(Aside::Bak) << room;
    }
}

// A file size limit makes every write past `room` bytes fail, as a full disk
// would: the save must fail and leave the old file where it was.
void TestSaveCrashSafety::saveThatRunsOutOfSpaceKeepsTheOldFile()
{
    QFETCH(int, aside);
    QFETCH(int, room);
    useAside(Aside(aside));
    resetFolder();
    ScheduleStore store(m_note, nullptr);
    fill(store, 1);

    // Past the limit a write fails with EFBIG instead of a signal.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit limit = oldLimit;
    limit.rlim_cur = rlim_t(room);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool saved = store.save().saved;
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved);
    QVERIFY2(!store.noteFile().lastError().isEmpty(), "the failure says why");
    QCOMPARE(readBytes(m_note), m_old);
    // No temporary file stays behind, and nothing is left set aside.
    QCOMPARE(QDir(m_prog).entryList(QDir::Files | QDir::Hidden), QStringList({"Note.ini"}));
    QVERIFY(store.isModified());
    // With room again the same store saves.
    QVERIFY(store.save().saved);
    QCOMPARE(readBytes(m_note), m_new);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildNoteVariable))
        return runSaveLoop(argc, argv);
    QCoreApplication app(argc, argv);
    TestSaveCrashSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_save_crash_safety.moc"
