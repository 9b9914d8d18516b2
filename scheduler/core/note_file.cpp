#include "note_file.h"

#include "schedule_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

namespace zerlin {

namespace {

const QString kSection = QStringLiteral("Note");
const QString kFileName = QStringLiteral("Note.ini");

struct Line
{
    enum Kind {
        Other,
        Section,
        Pair
    } kind = Other;
    QString name; // section name or key, trimmed
    QString value;
};

Line classify(QString text)
{
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QString trimmed = text.trimmed();
    Line line;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        line.kind = Line::Section;
        line.name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
        return line;
    }
    if (trimmed.startsWith(QLatin1Char(';')))
        return line;
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return line;
    line.kind = Line::Pair;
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

bool isNoteSection(const Line &line)
{
    return line.kind == Line::Section && line.name.compare(kSection, Qt::CaseInsensitive) == 0;
}

QStringList readLines(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok)
        return {};
    QString text = QString::fromLocal8Bit(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

QString systemReason(int error)
{
    return qt_error_string(error);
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

} // namespace

QString noteFilePath(const QString &programDir)
{
    const QFileInfo dir(programDir);
    if (!programDir.isEmpty() && dir.isDir() && dir.isWritable())
        return QDir(dir.absoluteFilePath()).filePath(kFileName);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("zerlin/") + kFileName);
}

NoteFile::NoteFile(QString path)
    : m_path(std::move(path))
{}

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
    m_values.clear();
    bool ok = false;
    const QStringList lines = readLines(m_path, &ok);
    bool inNote = false;
    for (const QString &text : lines) {
        const Line line = classify(text);
        if (line.kind == Line::Section)
            inNote = isNoteSection(line);
        else if (line.kind == Line::Pair && inNote && !m_values.contains(line.name.toLower()))
            m_values.insert(line.name.toLower(), line.value);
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

bool NoteFile::fail(const QString &reason)
{
    m_lastError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path), reason);
    return false;
}

bool NoteFile::WriteNote(const QString &key, const QString &value)
{
    m_lastError.clear();
    if (QFileInfo(m_path).isDir())
        return fail(systemReason(EISDIR));
    bool ok = false;
    QStringList lines = readLines(m_path, &ok);
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    const QString pair = key + QLatin1Char('=') + value;
    qsizetype insertAt = -1;
    bool inNote = false;
    bool done = false;
    for (qsizetype i = 0; i < lines.size() && !done; ++i) {
        const Line line = classify(lines[i]);
        if (line.kind == Line::Section) {
            if (inNote)
                break;
            inNote = isNoteSection(line);
            if (inNote)
                insertAt = i + 1;
        } else if (inNote && line.kind == Line::Pair) {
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
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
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
    m_read = false;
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
    if (whereTo)
        whereTo->clear();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isDir()) {
        if (error)
            *error = systemReason(EISDIR);
        return false;
    }
    QString inTrash;
    // A trash that reports success must also hold the file, and the file must
    // be gone from its place; otherwise it is set aside beside itself.
    if (ensureHomeTrash() && QFile::moveToTrash(path, &inTrash) && !inTrash.isEmpty() &&
        QFileInfo::exists(inTrash) && !QFileInfo::exists(path)) {
        if (whereTo)
            *whereTo = inTrash;
        return true;
    }
    const QString backup = path + QStringLiteral(".bak");
    QFile::remove(backup);
    QFile file(path);
    if (!file.rename(backup)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (whereTo)
        *whereTo = backup;
    return true;
}

bool NoteFile::WriteAll(const QList<Record> &records)
{
    m_lastError.clear();
    m_setAsidePath.clear();
    m_read = false;
    const QFileInfo info(m_path);
    if (info.isDir())
        return fail(systemReason(EISDIR));
    if (!QDir().mkpath(info.absolutePath()))
        return fail(systemReason(errno));

    if (records.isEmpty()) {
        QString reason;
        if (!DelFile(m_path, &m_setAsidePath, &reason))
            return fail(reason);
        return true;
    }

    QSaveFile file(m_path);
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
    if (!DelFile(m_path, &m_setAsidePath, &reason)) {
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit()) {
        reason = file.errorString();
        if (!m_setAsidePath.isEmpty() && !QFileInfo::exists(m_path) &&
            QFile::rename(m_setAsidePath, m_path))
            m_setAsidePath.clear();
        return fail(reason);
    }
    return true;
}

} // namespace zerlin
