/*
 * Reads and writes Note.ini through a SafeFileStore. Bytes are decoded by their byte order mark,
 * or as UTF-8 with a fallback to the local 8-bit code page, then split into lines and parsed into
 * pairs. ensureRead reads once, on the first query; reload forces a new read. save writes the
 * file, then rebuilds the parsed state from the bytes it wrote. Every pair of every section is
 * kept as a Line. Only the first occurrence of a key in the Note section, compared without case,
 * answers record().
 */
#include "note_file.h"

#include "schedule_entry.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

namespace zerlin {

namespace {

const QString kSection = QStringLiteral("Note");
const QString kFileName = QStringLiteral("Note.ini");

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

// Example: "  [Note] " gives Section "Note". A section with no closing bracket takes the rest of
// the line, so "[Note" also gives "Note".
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
    // A line without '=', or with an empty key such as "=x", is ignored.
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
    // Without a BOM, valid UTF-8 (plain ASCII included) is used as such. Any invalid byte sends
    // the whole file through the local code page.
    return utf8.hasError() ? QString::fromLocal8Bit(bytes) : text;
}

// The lines of the file, whatever ends them: CRLF, LF or CR alone.
QStringList splitLines(const QString &text)
{
    QString unified = text;
    // CRLF is replaced first so that it becomes one break, not two.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = unified.split(QLatin1Char('\n'));
    // A final line end yields no extra empty line. Line numbers in takeIn stay equal to the file's
    // own.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

QString canonicalOrClean(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. The cleaned absolute path is
    // compared instead.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

QString noteFilePath(const QString &programDir, const QStringList &installedBinDirs,
                     const QString &userDataDir)
{
    // The user data directory is used when the program directory is unknown or is an installed bin
    // directory. Otherwise the file sits next to the program.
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
    // With neither macro defined the list is empty. The file then lies next to the program
    // whenever programDir is given.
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
    : m_file(std::move(path), kMaxFileSize)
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
    // The flag is set before reading, so a failed read is not retried on every query; only reload
    // clears it.
    m_read = true;
    const SafeFileStore::Contents contents = m_file.read();
    m_status = contents.status;
    m_readError = contents.error;
    takeIn(decode(contents.bytes));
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
            // Keys are lowercased and the first value wins. Later duplicates still appear in
            // m_lines.
            if (isNoteSection(section) && !m_values.contains(line.name.toLower()))
                m_values.insert(line.name.toLower(), line.value);
        }
    }
}

QString NoteFile::record(const QString &key) const
{
    ensureRead();
    // The key is trimmed and lowercased to match the stored keys. An absent key gives
    // emptyRecord(), and a long value is cut to kRecordLength.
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

bool NoteFile::changedOnDisk() const
{
    ensureRead();
    return m_file.changedOnDisk();
}

QByteArray NoteFile::render(const QList<Record> &records)
{
    QByteArray bytes;
    bytes.reserve(8 + records.size() * (kRecordLength + 7));
    bytes += '[';
    bytes += kSection.toLatin1();
    bytes += "]\r\n";
    for (const Record &record : records) {
        // Only the Note section is written, with CRLF line ends and keys and values in the local
        // 8-bit encoding.
        bytes += record.first.toLocal8Bit();
        bytes += '=';
        bytes += record.second.toLocal8Bit();
        bytes += "\r\n";
    }
    return bytes;
}

bool NoteFile::save(const QList<Record> &records)
{
    // An empty list removes the file instead of writing a bare section header.
    const QByteArray bytes = records.isEmpty() ? QByteArray() : render(records);
    const bool saved = records.isEmpty() ? m_file.remove() : m_file.write(bytes);
    if (!saved)
        return false;
    // What was just written is what the file now holds: the values and the
    // lines follow it without reading it back.
    m_read = true;
    m_readError.clear();
    // After a remove the fingerprint shows no file, so the status reads Missing.
    m_status = m_file.fingerprint().exists ? ReadStatus::Read : ReadStatus::Missing;
    // The written bytes go through the same decoding and parsing as a fresh read, so lines and
    // values come from the same steps.
    takeIn(decode(bytes));
    return true;
}

} // namespace zerlin
