#include "safe_file_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zerlin {

namespace {

// More links than this in a row is a loop (the system's own limit is 40).
constexpr int kMaxLinkHops = 40;

QString systemReason(int error)
{
    return qt_error_string(error);
}

QString finalTarget(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            return current;
        current = target;
    }
    return current;
}

// What a read of the file gave.
struct Loaded
{
    SafeFileStore::ReadStatus status = SafeFileStore::ReadStatus::Missing;
    QString reason; // for Unreadable and TooLarge
    QByteArray bytes;
    SafeFileStore::Fingerprint fingerprint;
};

QString tooLargeReason(qint64 size, qint64 maxSize)
{
    return QStringLiteral("%1 bytes, more than the %2 a schedule file may hold")
        .arg(size)
        .arg(maxSize);
}

#ifdef Q_OS_UNIX
QString notRegularReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return systemReason(EISDIR);
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a regular file");
    return QStringLiteral("not a regular file");
}

QDateTime modifiedAt(const struct stat &st)
{
#ifdef Q_OS_LINUX
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 +
                                          st.st_mtim.tv_nsec / 1000000);
#else
    return QDateTime::fromSecsSinceEpoch(qint64(st.st_mtime));
#endif
}

// Only a regular file is read: a FIFO would block the start for ever and a
// device such as /dev/zero never ends. The kind is checked before opening
// (without blocking) and again on the opened file, which is what is read.
Loaded load(const QString &target, qint64 maxSize)
{
    Loaded result;
    const QByteArray name = QFile::encodeName(target);
    const auto unreadable = [&result](const QString &reason) {
        result.status = SafeFileStore::ReadStatus::Unreadable;
        result.reason = reason;
        return result;
    };
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return result;
        result.fingerprint.exists = true;
        return unreadable(systemReason(errno));
    }
    result.fingerprint = {true, qint64(st.st_size), modifiedAt(st), {}};
    if (!S_ISREG(st.st_mode))
        return unreadable(notRegularReason(st.st_mode));
    if (qint64(st.st_size) > maxSize) {
        result.status = SafeFileStore::ReadStatus::TooLarge;
        result.reason = tooLargeReason(qint64(st.st_size), maxSize);
        return result;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            result.fingerprint = {};
            return result;
        }
        return unreadable(systemReason(errno));
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0)
        return unreadable(systemReason(errno));
    result.fingerprint = {true, qint64(st.st_size), modifiedAt(st), {}};
    if (!S_ISREG(st.st_mode))
        return unreadable(notRegularReason(st.st_mode));
    // The file may grow while it is read; one byte past the limit tells.
    QByteArray bytes(maxSize + 1, Qt::Uninitialized);
    qint64 total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return unreadable(systemReason(errno));
        if (got == 0)
            break;
        total += got;
    }
    if (total > maxSize) {
        result.status = SafeFileStore::ReadStatus::TooLarge;
        result.reason = tooLargeReason(total, maxSize);
        return result;
    }
    bytes.truncate(total);
    result.status = SafeFileStore::ReadStatus::Read;
    result.fingerprint.size = total;
    result.fingerprint.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    result.bytes = bytes;
    return result;
}
#else
Loaded load(const QString &target, qint64 maxSize)
{
    Loaded result;
    const QFileInfo info(target);
    if (!info.exists())
        return result;
    result.fingerprint = {true, info.size(), info.lastModified(), {}};
    if (!info.isFile()) {
        result.status = SafeFileStore::ReadStatus::Unreadable;
        result.reason = info.isDir() ? systemReason(EISDIR) : QStringLiteral("not a regular file");
        return result;
    }
    if (info.size() > maxSize) {
        result.status = SafeFileStore::ReadStatus::TooLarge;
        result.reason = tooLargeReason(info.size(), maxSize);
        return result;
    }
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = SafeFileStore::ReadStatus::Unreadable;
        result.reason = file.errorString();
        return result;
    }
    const QByteArray bytes = file.read(maxSize + 1);
    if (bytes.size() > maxSize) {
        result.status = SafeFileStore::ReadStatus::TooLarge;
        result.reason = tooLargeReason(bytes.size(), maxSize);
        return result;
    }
    result.status = SafeFileStore::ReadStatus::Read;
    result.fingerprint.size = bytes.size();
    result.fingerprint.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    result.bytes = bytes;
    return result;
}
#endif

// The same file: both absent, or both present with the same bytes. Where
// the bytes could not be read, the size and time of the last change decide.
bool sameFile(const SafeFileStore::Fingerprint &a, const SafeFileStore::Fingerprint &b)
{
    if (a.exists != b.exists)
        return false;
    if (!a.exists)
        return true;
    if (a.size != b.size)
        return false;
    if (!a.sha256.isEmpty() || !b.sha256.isEmpty())
        return a.sha256 == b.sha256;
    return a.modified == b.modified;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
// Qt 6.4 does not find a home trash that does not exist yet and then makes
// "files" and "info" in the current folder, which is often the file's own.
// With the trash in place it is used as it should be; where it cannot be
// made, the trash is not tried at all.
bool ensureHomeTrash()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return false;
    const QDir trash(data + QStringLiteral("/Trash"));
    return trash.mkpath(QStringLiteral("files")) && trash.mkpath(QStringLiteral("info"));
}
#else
bool ensureHomeTrash()
{
    return true;
}
#endif

// A backup of `fileName`: "<fileName>.<yyyyMMdd-hhmmss>[-<n>].bak".
struct Backup
{
    QString name;
    QString stamp;
    int serial = 1; // 1 without a -n
};

QList<Backup> backupsOf(const QDir &dir, const QString &fileName)
{
    const QRegularExpression pattern(QStringLiteral("^%1\\.(\\d{8}-\\d{6})(?:-(\\d{1,9}))?\\.bak$")
                                         .arg(QRegularExpression::escape(fileName)));
    QList<Backup> backups;
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString serial = match.captured(2);
        backups.append({name, match.captured(1), serial.isEmpty() ? 1 : serial.toInt()});
    }
    std::sort(backups.begin(), backups.end(), [](const Backup &a, const Backup &b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.serial < b.serial;
    });
    return backups;
}

bool nameTaken(const QString &path)
{
#ifdef Q_OS_UNIX
    // Quietly: a name too long for the folder is not taken, and the rename
    // that follows says why it fails.
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
#else
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
#endif
}

// A rename within one folder that never replaces a file of that name.
bool renameNoReplace(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                    QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: a file system that cannot refuse to replace.
    if (errno != EINVAL) {
        if (error)
            *error = systemReason(errno);
        return false;
    }
#endif
    QFile file(from);
    if (file.rename(to))
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

// Renames `target` to a new time-stamped backup beside it; a second backup
// in the same second gets the next number, so that names sort by age. Only
// the newest SafeFileStore::kKeptBackups stay.
bool renameToBackup(const QString &target, const QDateTime &now, QString *whereTo, QString *error)
{
    const QFileInfo info(target);
    const QDir dir = info.absoluteDir();
    const QString fileName = info.fileName();
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    int serial = 0;
    for (const Backup &backup : backupsOf(dir, fileName)) {
        if (backup.stamp == stamp)
            serial = std::max(serial, backup.serial);
    }
    QString backup;
    do {
        ++serial;
        backup = dir.filePath(
            serial == 1 ? QStringLiteral("%1.%2.bak").arg(fileName, stamp)
                        : QStringLiteral("%1.%2-%3.bak").arg(fileName, stamp).arg(serial));
    } while (nameTaken(backup));
    if (!renameNoReplace(target, backup, error))
        return false;
    if (whereTo)
        *whereTo = backup;
    const QList<Backup> backups = backupsOf(dir, fileName);
    for (qsizetype i = 0; i + SafeFileStore::kKeptBackups < backups.size(); ++i) {
        if (QFileInfo(dir.filePath(backups[i].name)).isFile())
            QFile::remove(dir.filePath(backups[i].name));
    }
    return true;
}

// Why `target` is no file a save may replace or set aside (a folder, a
// named pipe, a device such as /dev/zero behind a link, a link loop); empty
// for a regular file and where there is none yet.
QString notAFileReason(const QString &target)
{
#ifdef Q_OS_UNIX
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(target).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QString() : systemReason(errno);
    return S_ISREG(st.st_mode) ? QString() : notRegularReason(st.st_mode);
#else
    const QFileInfo info(target);
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? systemReason(EISDIR) : QStringLiteral("not a regular file");
#endif
}

bool setAside(const QString &target, const QDateTime &now, QString *whereTo, QString *error)
{
    if (whereTo)
        whereTo->clear();
    const QFileInfo info(target);
    if (!info.exists() && !info.isSymLink())
        return true;
    const QString notAFile = notAFileReason(target);
    if (!notAFile.isEmpty()) {
        if (error)
            *error = notAFile;
        return false;
    }
    QString inTrash;
    // A trash that reports success must also hold the file, and the file must
    // be gone from its place; otherwise it is set aside beside itself.
    if (ensureHomeTrash() && QFile::moveToTrash(target, &inTrash) && !inTrash.isEmpty() &&
        QFileInfo::exists(inTrash) && !QFileInfo::exists(target)) {
        if (whereTo)
            *whereTo = inTrash;
        return true;
    }
    return renameToBackup(target, now, whereTo, error);
}

} // namespace

SafeFileStore::SafeFileStore(QString path, qint64 maxSize)
    : m_path(std::move(path))
    , m_maxSize(maxSize)
{}

QString SafeFileStore::resolvedPath() const
{
    return finalTarget(m_path);
}

void SafeFileStore::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

SafeFileStore::Contents SafeFileStore::read()
{
    const QString target = resolvedPath();
    Loaded loaded = load(target, m_maxSize);
    m_fingerprint = loaded.fingerprint;
    Contents contents;
    contents.status = loaded.status;
    if (!loaded.reason.isEmpty()) {
        QString name = QDir::toNativeSeparators(m_path);
        if (QFileInfo(m_path).absoluteFilePath() != target)
            name += QStringLiteral(" (%1)").arg(QDir::toNativeSeparators(target));
        contents.error = QStringLiteral("%1: %2").arg(name, loaded.reason);
    }
    contents.bytes = loaded.bytes;
    return contents;
}

bool SafeFileStore::changedOnDisk() const
{
    return !sameFile(load(resolvedPath(), m_maxSize).fingerprint, m_fingerprint);
}

bool SafeFileStore::fail(const QString &reason)
{
    m_lastError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path), reason);
    return false;
}

// What was just written is what the file now holds: the fingerprint follows
// it without reading it back.
void SafeFileStore::remember(const QByteArray &written, const QString &target)
{
    const QFileInfo info(target);
    if (!info.exists()) {
        m_fingerprint = {};
        return;
    }
    m_fingerprint = {true, written.size(), info.lastModified(),
                     QCryptographicHash::hash(written, QCryptographicHash::Sha256)};
}

bool SafeFileStore::remove()
{
    m_lastError.clear();
    m_setAsidePath.clear();
    const QString target = resolvedPath();
    if (const QString notAFile = notAFileReason(target); !notAFile.isEmpty())
        return fail(notAFile);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return fail(systemReason(errno));
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    QString reason;
    if (!setAside(target, now, &m_setAsidePath, &reason))
        return fail(reason);
    remember({}, target);
    return true;
}

bool SafeFileStore::write(const QByteArray &bytes)
{
    m_lastError.clear();
    m_setAsidePath.clear();
    // Through a link the target is replaced, never the link itself.
    const QString target = resolvedPath();
    const QFileInfo info(target);
    if (const QString notAFile = notAFileReason(target); !notAFile.isEmpty())
        return fail(notAFile);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(systemReason(errno));
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();

    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    // A file size limit or a nearly full disk takes part of the bytes and
    // reports no error: the new file is checked whole before it takes the
    // old one's place.
    if (!file.flush() || file.size() != bytes.size()) {
        const QString reason = QStringLiteral("only %1 of %2 bytes could be written")
                                   .arg(file.size())
                                   .arg(bytes.size());
        file.cancelWriting();
        return fail(reason);
    }
    // The new file is complete on disk before the old one goes aside, and the
    // old one stays recoverable until the new one has taken its place.
    QString reason;
    if (!setAside(target, now, &m_setAsidePath, &reason)) {
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit()) {
        reason = file.errorString();
        if (!m_setAsidePath.isEmpty() && !QFileInfo::exists(target) &&
            QFile::rename(m_setAsidePath, target))
            m_setAsidePath.clear();
        return fail(reason);
    }
    remember(bytes, target);
    return true;
}

} // namespace zerlin
