#include "switch_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zerlin {

namespace {

const QByteArray kHeader = "time,route,name,state,reason,detail";

// RFC 4180: a field with a comma, a quote or a line break is quoted, and a
// quote inside is doubled. Line breaks become spaces first so that every
// record stays one line.
QByteArray csvField(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

// Splits one line into its fields; false on a quote that is not closed or is
// followed by something other than a comma.
bool splitCsv(const QByteArray &line, QList<QByteArray> *fields)
{
    QByteArray field;
    qsizetype i = 0;
    while (true) {
        field.clear();
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (true) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != ',')
                return false;
        } else {
            // Most fields: one copy, not a byte at a time.
            qsizetype end = line.indexOf(',', i);
            if (end < 0)
                end = line.size();
            field = line.sliced(i, end - i);
            i = end;
        }
        fields->append(field);
        if (i >= line.size())
            return true;
        ++i; // the comma
    }
}

// Two to four ASCII digits at `at`, or -1.
int digits(const QByteArray &text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The time as the writer puts it, "2026-03-01T08:30:00+01:00", read directly;
// anything else (a "Z", a fraction, a 24:00) is left to Qt. A query parses a
// thousand of them: QDateTime::fromString would be a third of its time.
QDateTime parseTime(const QByteArray &text)
{
    if (text.size() == 25 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
        text[13] == ':' && text[16] == ':' && (text[19] == '+' || text[19] == '-') &&
        text[22] == ':') {
        const QDate date(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2));
        const int hour = digits(text, 11, 2);
        const int minute = digits(text, 14, 2);
        const int second = digits(text, 17, 2);
        const int offsetHours = digits(text, 20, 2);
        const int offsetMinutes = digits(text, 23, 2);
        if (date.isValid() && date.year() >= 1000 && QTime::isValid(hour, minute, second) &&
            offsetHours >= 0 && offsetHours <= 14 && offsetMinutes >= 0 && offsetMinutes < 60) {
            const int offset =
                (offsetHours * 3600 + offsetMinutes * 60) * (text[19] == '-' ? -1 : 1);
            return QDateTime(date, QTime(hour, minute, second), Qt::OffsetFromUTC, offset);
        }
    }
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

QStringList historyFilesOldestFirst(const QString &path)
{
    QStringList files;
    for (int n = kHistoryFiles - 1; n >= 1; --n)
        files << QStringLiteral("%1.%2").arg(path).arg(n);
    files << path;
    return files;
}

} // namespace

SwitchHistoryWriter::SwitchHistoryWriter(QString path, Clock clock, qint64 maxFileBytes,
                                         mode_t fileMode)
    : m_path(std::move(path))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
    , m_maxFileBytes(maxFileBytes)
    , m_fileMode(fileMode)
{}

QByteArray SwitchHistoryWriter::formatLine(const SwitchRecord &record)
{
    return isoSeconds(record.time).toLatin1() + ',' + QByteArray::number(record.route) + ',' +
           csvField(record.name) + ',' + stateWord(record.on).toLatin1() + ',' +
           causeName(record.reason).toLatin1() + ',' + csvField(record.detail);
}

bool SwitchHistoryWriter::append(int route, const QString &name, bool on, SwitchCause reason,
                                 const QString &detail)
{
    return append(SwitchRecord{m_clock(), route, name, on, reason, detail});
}

bool SwitchHistoryWriter::fail(const QString &file, const QString &reason)
{
    m_lastError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), reason);
    return false;
}

bool SwitchHistoryWriter::rotate()
{
    const QStringList files = historyFilesOldestFirst(m_path);
    QFile::remove(files.constFirst());
    for (qsizetype i = 1; i < files.size(); ++i) {
        QFile file(files[i]);
        if (file.exists() && !file.rename(files[i - 1]))
            return fail(files[i], file.errorString());
    }
    return true;
}

bool SwitchHistoryWriter::append(const SwitchRecord &record)
{
    const QString previousError = m_lastError;
    m_lastError.clear();
    const bool written = write(record);
    m_lastErrorIsNew = !written && m_lastError != previousError;
    return written;
}

bool SwitchHistoryWriter::write(const SwitchRecord &record)
{
    const QByteArray line = formatLine(record) + '\n';
    const QByteArray name = QFile::encodeName(m_path);
    struct stat status
    {
    };
    qint64 size = 0;
    if (::lstat(name.constData(), &status) == 0) {
        // Whoever can put a link here must not get the service to append
        // to a file of their choosing.
        if (!S_ISREG(status.st_mode))
            return fail(m_path, QStringLiteral("not a regular file (a symbolic link?); refused"));
        size = status.st_size;
    }
    if (size > 0 && size + line.size() > m_maxFileBytes) {
        if (!rotate())
            return false;
        size = 0;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const int fd =
        ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, m_fileMode);
    if (fd < 0)
        return fail(m_path, errno == ELOOP ? QStringLiteral("a symbolic link; refused")
                                           : QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(m_path, file.errorString());
    }
    // Taken again from the open file: what was checked above may have been
    // swapped meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return fail(m_path, QStringLiteral("not a regular file; refused"));
    size = status.st_size;
    // The mode of a new file is the service's, whatever the umask.
    if (size == 0 && (status.st_mode & 07777) != m_fileMode && ::fchmod(fd, m_fileMode) != 0)
        return fail(m_path, QString::fromLocal8Bit(std::strerror(errno)));

    QByteArray bytes;
    if (size == 0) {
        bytes = kHeader + '\n';
    } else {
        // A line torn by a crash is ended here, so that it stays one bad line
        // the reader skips instead of spoiling the record written after it.
        char last = '\n';
        if (::pread(fd, &last, 1, size - 1) != 1)
            last = '\n';
        if (last != '\n')
            bytes += '\n';
    }
    bytes += line;
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(m_path, file.errorString());
    return true;
}

mode_t historyFileMode()
{
    // The system unit runs as the system user "zerlin" (below the first
    // login uid, as root is); its group may read the history. A user's own
    // service keeps it to that user.
    constexpr uid_t kFirstLoginUid = 1000;
    return ::getuid() < kFirstLoginUid ? 0640 : 0600;
}

SwitchHistoryReader::SwitchHistoryReader(QString path)
    : m_path(std::move(path))
{}

std::optional<SwitchRecord> SwitchHistoryReader::parseLine(const QByteArray &line)
{
    QList<QByteArray> fields;
    fields.reserve(6);
    if (!splitCsv(line.endsWith('\r') ? line.chopped(1) : line, &fields) || fields.size() != 6)
        return std::nullopt;
    SwitchRecord record;
    record.time = parseTime(fields[0]);
    bool routeOk = false;
    record.route = fields[1].toInt(&routeOk);
    const std::optional<SwitchCause> reason = causeFromName(QString::fromLatin1(fields[4]));
    const QString state = QString::fromLatin1(fields[3]);
    if (!record.time.isValid() || !routeOk || record.route < 1 || record.route > 16 || !reason ||
        (state != stateWord(true) && state != stateWord(false)))
        return std::nullopt;
    record.name = QString::fromUtf8(fields[2]);
    record.on = state == stateWord(true);
    record.reason = *reason;
    record.detail = QString::fromUtf8(fields[5]);
    return record;
}

QList<SwitchRecord> SwitchHistoryReader::all() const
{
    QList<SwitchRecord> records;
    for (const QString &path : historyFilesOldestFirst(m_path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // What follows the last line end is a line torn by a crash (or
        // nothing): it is not a record.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (const std::optional<SwitchRecord> record = parseLine(lines[i]))
                records.append(*record);
        }
    }
    return records;
}

QList<SwitchRecord> SwitchHistoryReader::last(int count) const
{
    const QList<SwitchRecord> records = all();
    return count <= 0 ? QList<SwitchRecord>{}
                      : records.mid(qMax<qsizetype>(0, records.size() - count));
}

QList<SwitchRecord> SwitchHistoryReader::since(const QDateTime &time) const
{
    QList<SwitchRecord> records = all();
    records.removeIf([&](const SwitchRecord &record) { return record.time < time; });
    return records;
}

} // namespace zerlin
