#include "note_file.h"

#include "schedule_entry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zerlin {

namespace {

const QString kSection = QStringLiteral("Note");
const QString kFileName = QStringLiteral("Note.ini");
// More links than this in a row is a loop (the system's own limit is 40).
constexpr int kMaxLinkHops = 40;

struct ParsedLine
{
    enum Kind {
        Other,
        Section,
        Pair
    } kind = Other;
    QString name; // section name or key, trimmed
    QString value;
};

ParsedLine classify(QString text)
{
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QString trimmed = text.trimmed();
    ParsedLine line;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        line.kind = ParsedLine::Section;
        line.name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
        return line;
    }
    if (trimmed.startsWith(QLatin1Char(';')))
        return line;
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return line;
    line.kind = ParsedLine::Pair;
    line.name = trimmed.left(eq).trimmed();
    line.value = trimmed.mid(eq + 1).trimmed();
    // Windows' profile reader drops one pair of matching quotes around a value.
    if (line.value.size() >= 2) {
        const QChar first = line.value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && line.value.back() == first)
            line.value = line.value.mid(1, line.value.size() - 2);
    }
    return line;
}

bool isNoteSection(const QString &name)
{
    return name.compare(kSection, Qt::CaseInsensitive) == 0;
}

// Notepad saves "Unicode" as UTF-16 with a byte order mark, "UTF-8" with or
// without one; older files are in the system's 8-bit code page.
QString decode(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder utf16(QStringDecoder::Utf16LE);
        return utf16(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(QStringDecoder::Utf16BE);
        return utf16(bytes.mid(2));
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLocal8Bit(bytes) : text;
}

// The lines of the file, whatever ends them: CRLF, LF or CR alone.
QStringList splitLines(const QString &text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = unified.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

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
    NoteFile::ReadStatus status = NoteFile::ReadStatus::Missing;
    QString reason; // for Unreadable and TooLarge
    QByteArray bytes;
    NoteFile::Fingerprint fingerprint;
};

QString tooLargeReason(qint64 size)
{
    return QStringLiteral("%1 bytes, more than the %2 a schedule file may hold")
        .arg(size)
        .arg(NoteFile::kMaxFileSize);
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
Loaded load(const QString &target)
{
    Loaded result;
    const QByteArray name = QFile::encodeName(target);
    const auto unreadable = [&result](const QString &reason) {
        result.status = NoteFile::ReadStatus::Unreadable;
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
    if (qint64(st.st_size) > NoteFile::kMaxFileSize) {
        result.status = NoteFile::ReadStatus::TooLarge;
        result.reason = tooLargeReason(qint64(st.st_size));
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
    QByteArray bytes(NoteFile::kMaxFileSize + 1, Qt::Uninitialized);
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
    if (total > NoteFile::kMaxFileSize) {
        result.status = NoteFile::ReadStatus::TooLarge;
        result.reason = tooLargeReason(total);
        return result;
    }
    bytes.truncate(total);
    result.status = NoteFile::ReadStatus::Read;
    result.fingerprint.size = total;
    result.fingerprint.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    result.bytes = bytes;
    return result;
}
#else
Loaded load(const QString &target)
{
    Loaded result;
    const QFileInfo info(target);
    if (!info.exists())
        return result;
    result.fingerprint = {true, info.size(), info.lastModified(), {}};
    if (!info.isFile()) {
        result.status = NoteFile::ReadStatus::Unreadable;
        result.reason = info.isDir() ? systemReason(EISDIR) : QStringLiteral("not a regular file");
        return result;
    }
    if (info.size() > NoteFile::kMaxFileSize) {
        result.status = NoteFile::ReadStatus::TooLarge;
        result.reason = tooLargeReason(info.size());
        return result;
    }
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = NoteFile::ReadStatus::Unreadable;
        result.reason = file.errorString();
        return result;
    }
    const QByteArray bytes = file.read(NoteFile::kMaxFileSize + 1);
    if (bytes.size() > NoteFile::kMaxFileSize) {
        result.status = NoteFile::ReadStatus::TooLarge;
        result.reason = tooLargeReason(bytes.size());
        return result;
    }
    result.status = NoteFile::ReadStatus::Read;
    result.fingerprint.size = bytes.size();
    result.fingerprint.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    result.bytes = bytes;
    return result;
}
#endif

// The same file: both absent, or both present with the same bytes. Where
// the bytes could not be read, the size and time of the last change decide.
bool sameFile(const NoteFile::Fingerprint &a, const NoteFile::Fingerprint &b)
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
// the newest NoteFile::kKeptBackups stay.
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
    for (qsizetype i = 0; i + NoteFile::kKeptBackups < backups.size(); ++i) {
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

QString canonicalOrClean(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

QString noteFilePath(const QString &programDir, const QStringList &installedBinDirs,
                     const QString &userDataDir)
{
    const QString inUserData = QDir(userDataDir).filePath(QStringLiteral("zerlin/") + kFileName);
    if (programDir.isEmpty())
        return inUserData;
    const QString here = canonicalOrClean(programDir);
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif
    for (const QString &bin : installedBinDirs) {
        if (!bin.isEmpty() && canonicalOrClean(bin).compare(here, kCase) == 0)
            return inUserData;
    }
    return QDir(QFileInfo(programDir).absoluteFilePath()).filePath(kFileName);
}

QString noteFilePath(const QString &programDir)
{
    const QStringList installed = {
#ifdef ZERLIN_INSTALL_BINDIR
        QStringLiteral(ZERLIN_INSTALL_BINDIR),
#endif
#ifdef ZERLIN_PACKAGE_BINDIR
        QStringLiteral(ZERLIN_PACKAGE_BINDIR),
#endif
    };
    return noteFilePath(programDir, installed,
                        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

NoteFile::NoteFile(QString path)
    : m_path(std::move(path))
{}

QString NoteFile::resolvedPath() const
{
    return finalTarget(m_path);
}

void NoteFile::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

void NoteFile::reload() const
{
    m_read = false;
    ensureRead();
}

void NoteFile::ensureRead() const
{
    if (m_read)
        return;
    m_read = true;
    const QString target = resolvedPath();
    Loaded loaded = load(target);
    m_status = loaded.status;
    m_fingerprint = loaded.fingerprint;
    m_readError.clear();
    if (!loaded.reason.isEmpty()) {
        QString name = QDir::toNativeSeparators(m_path);
        if (QFileInfo(m_path).absoluteFilePath() != target)
            name += QStringLiteral(" (%1)").arg(QDir::toNativeSeparators(target));
        m_readError = QStringLiteral("%1: %2").arg(name, loaded.reason);
    }
    takeIn(decode(loaded.bytes));
}

void NoteFile::takeIn(const QString &text) const
{
    m_lines.clear();
    m_values.clear();
    const QStringList texts = splitLines(text);
    QString section;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const ParsedLine line = classify(texts[i]);
        if (line.kind == ParsedLine::Section) {
            section = line.name;
        } else if (line.kind == ParsedLine::Pair) {
            m_lines.append({section, line.name, line.value, int(i + 1)});
            if (isNoteSection(section) && !m_values.contains(line.name.toLower()))
                m_values.insert(line.name.toLower(), line.value);
        }
    }
}

QString NoteFile::ReadNote(const QString &key) const
{
    ensureRead();
    const auto it = m_values.constFind(key.trimmed().toLower());
    if (it == m_values.cend())
        return emptyRecord();
    return it->left(kRecordLength);
}

NoteFile::ReadStatus NoteFile::readStatus() const
{
    ensureRead();
    return m_status;
}

QString NoteFile::readError() const
{
    ensureRead();
    return m_readError;
}

QList<NoteFile::Line> NoteFile::lines() const
{
    ensureRead();
    return m_lines;
}

NoteFile::Fingerprint NoteFile::fingerprint() const
{
    ensureRead();
    return m_fingerprint;
}

bool NoteFile::changedOnDisk() const
{
    ensureRead();
    return !sameFile(load(resolvedPath()).fingerprint, m_fingerprint);
}

bool NoteFile::fail(const QString &reason)
{
    m_lastError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path), reason);
    return false;
}

// What was just written is what the file now holds: the values, the lines
// and the fingerprint follow it without reading it back.
void NoteFile::remember(const QByteArray &written, const QString &target)
{
    m_read = true;
    m_readError.clear();
    const QFileInfo info(target);
    if (!info.exists()) {
        m_status = ReadStatus::Missing;
        m_fingerprint = {};
        takeIn(QString());
        return;
    }
    m_status = ReadStatus::Read;
    m_fingerprint = {true, written.size(), info.lastModified(),
                     QCryptographicHash::hash(written, QCryptographicHash::Sha256)};
    takeIn(decode(written));
}

bool NoteFile::WriteNote(const QString &key, const QString &value)
{
    m_lastError.clear();
    const QString target = resolvedPath();
    if (const QString notAFile = notAFileReason(target); !notAFile.isEmpty())
        return fail(notAFile);
    const Loaded loaded = load(target);
    // A file that is there but was not read would be lost by the rewrite.
    if (loaded.status == ReadStatus::Unreadable || loaded.status == ReadStatus::TooLarge)
        return fail(loaded.reason);
    QStringList lines = splitLines(decode(loaded.bytes));
    const QString pair = key + QLatin1Char('=') + value;
    qsizetype insertAt = -1;
    bool inNote = false;
    bool done = false;
    for (qsizetype i = 0; i < lines.size() && !done; ++i) {
        const ParsedLine line = classify(lines[i]);
        if (line.kind == ParsedLine::Section) {
            if (inNote)
                break;
            inNote = isNoteSection(line.name);
            if (inNote)
                insertAt = i + 1;
        } else if (inNote && line.kind == ParsedLine::Pair) {
            if (line.name.compare(key, Qt::CaseInsensitive) == 0) {
                lines[i] = pair;
                done = true;
            } else {
                insertAt = i + 1;
            }
        }
    }
    if (!done) {
        if (insertAt < 0) {
            lines << QLatin1Char('[') + kSection + QLatin1Char(']');
            insertAt = lines.size();
        }
        lines.insert(insertAt, pair);
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QByteArray bytes =
        (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLocal8Bit();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    remember(bytes, target);
    return true;
}

QByteArray NoteFile::render(const QList<Record> &records)
{
    QByteArray bytes;
    bytes.reserve(8 + records.size() * (kRecordLength + 7));
    bytes += '[';
    bytes += kSection.toLatin1();
    bytes += "]\r\n";
    for (const Record &record : records) {
        bytes += record.first.toLocal8Bit();
        bytes += '=';
        bytes += record.second.toLocal8Bit();
        bytes += "\r\n";
    }
    return bytes;
}

bool NoteFile::DelFile(const QString &path, QString *whereTo, QString *error)
{
    return setAside(finalTarget(path), QDateTime::currentDateTime(), whereTo, error);
}

bool NoteFile::WriteAll(const QList<Record> &records)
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

    if (records.isEmpty()) {
        QString reason;
        if (!setAside(target, now, &m_setAsidePath, &reason))
            return fail(reason);
        remember({}, target);
        return true;
    }

    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QByteArray bytes = render(records);
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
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
