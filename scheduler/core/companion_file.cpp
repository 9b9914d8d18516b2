/*
 * Reads and writes the companion file through a SafeFileStore. load() decodes the bytes as UTF-8,
 * parses them into Contents, and keeps the text together with what it held in m_read. save() then
 * uses renderOver() to patch that text, so a person's comments and layout survive. With no text
 * kept, it renders the whole file afresh. parse() needs the version line before anything else and
 * tracks the current section. Each line it cannot take in is listed with a reason, not treated as
 * an error. m_read is cleared at the start of each load and after each successful save.
 */
#include "companion_file.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringConverter>

namespace zerlin {

namespace {

// None applies before the first header. Other is an unknown section, whose lines are ignored after
// its header has been reported once.
enum class Section {
    None,
    Holidays,
    Entries,
    Other,
};

// Only whole-line comments are recognised; a '#' or ';' after a value stays part of that value.
QString withoutComment(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';')))
        return {};
    return trimmed;
}

} // namespace

CompanionFile::CompanionFile(QString path)
    : m_file(std::move(path), kMaxFileSize)
{}

// For example, "/etc/x/Note.ini" gives "/etc/x/Note.extra.ini", and a file with no suffix gets
// ".extra.ini". completeBaseName keeps the inner dots, so "a.b.ini" gives "a.b.extra.ini".
QString CompanionFile::besideNoteFile(const QString &notePath)
{
    const QFileInfo note(notePath);
    return note.dir().filePath(note.completeBaseName() + QStringLiteral(".extra.") +
                               (note.suffix().isEmpty() ? QStringLiteral("ini") : note.suffix()));
}

// A relative calendar resolves against the file's folder; for example, "/srv/Note.extra.ini" with
// "holidays.ics" gives "/srv/holidays.ics". An empty calendar stays empty.
QString CompanionFile::calendarPath(const QString &path, const QString &calendar)
{
    if (calendar.isEmpty() || QDir::isAbsolutePath(calendar))
        return calendar;
    return QFileInfo(path).dir().filePath(calendar);
}

CompanionFile::LoadReport CompanionFile::load()
{
    LoadReport report;
    // Clearing first means a failed load leaves no stale text for a later save to write over.
    m_read.reset();
    const SafeFileStore::Contents read = m_file.read();
    report.status = read.status;
    report.error = read.error;
    // Missing, TooLarge and similar outcomes are returned exactly as the store reported them, with
    // empty contents.
    if (read.status != SafeFileStore::ReadStatus::Read)
        return report;
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decode(read.bytes);
    report.contents = parse(text, &report.notTakenIn, &report.error);
    // A parse error turns the load into Unreadable, prefixed with the path, and m_read stays
    // empty.
    if (!report.error.isEmpty()) {
        report.status = SafeFileStore::ReadStatus::Unreadable;
        report.error = QStringLiteral("%1: %2").arg(m_file.path(), report.error);
    } else {
        // The kept text still holds any BOM. Removing it does not shift lines, so entryLines still
        // index this text.
        m_read = std::pair{text, report.contents};
    }
    return report;
}

bool CompanionFile::save(const Contents &contents)
{
    const QByteArray bytes =
        m_read ? renderOver(m_read->first, m_read->second, contents) : render(contents);
    if (!m_file.write(bytes))
        return false;
    // The lines of the entries no longer are those of the text read.
    m_read.reset();
    return true;
}

CompanionFile::Contents CompanionFile::parse(const QString &text, QList<NotTakenIn> *notTakenIn,
                                             QString *error)
{
    Contents contents;
    QString body = text;
    // The BOM is removed so that the first key can compare equal to "version".
    if (body.startsWith(QChar(0xfeff)))
        body.remove(0, 1);
    // "\r\n" is tried first, so it counts as one break; line numbers then agree whatever endings
    // the file uses.
    const QStringList lines = body.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    bool versionSeen = false;
    Section section = Section::None;
    QSet<QString> ids;
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        const QString line = withoutComment(lines.at(i));
        if (line.isEmpty())
            continue;
        const auto skip = [&](const QString &reason) { notTakenIn->append({number, reason}); };
        // The first non-blank, non-comment line must be the version line. Anything else, even a
        // section header, aborts with empty Contents.
        if (!versionSeen) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("version")) {
                *error = QStringLiteral("line %1: the file must begin with 'version = %2'")
                             .arg(number)
                             .arg(kVersion);
                return {};
            }
            // The value is compared as text, so "01" or "1.0" is refused.
            if (line.mid(equals + 1).trimmed() != QString::number(kVersion)) {
                *error = QStringLiteral("line %1: version %2 is not one this program reads "
                                        "(it reads %3)")
                             .arg(number)
                             .arg(line.mid(equals + 1).trimmed())
                             .arg(kVersion);
                return {};
            }
            versionSeen = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // A header with no closing bracket gets an empty name and counts as an unknown
            // section.
            const QString name =
                line.endsWith(QLatin1Char(']')) ? line.mid(1, line.size() - 2) : QString();
            // Case and inner spaces do not matter here, so "[ Entries ]" selects the entries.
            if (name.trimmed().compare(QStringLiteral("entries"), Qt::CaseInsensitive) == 0)
                section = Section::Entries;
            else if (name.trimmed().compare(QStringLiteral("holidays"), Qt::CaseInsensitive) == 0)
                section = Section::Holidays;
            else {
                section = Section::Other;
                skip(QStringLiteral("unknown section %1; its lines are not read").arg(line));
            }
            continue;
        }
        // This check comes before the section switch, so a line without '=' is reported even
        // inside an unknown section.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            skip(QStringLiteral("no '=' on the line"));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        switch (section) {
        case Section::None:
            skip(QStringLiteral("outside a section ([holidays] or [entries])"));
            break;
        case Section::Other:
            break;
        case Section::Holidays:
            if (key == QStringLiteral("date")) {
                // One line may list several dates separated by commas. Repeats are kept once, in
                // the order they first appear.
                for (const QString &part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    const QDate date = QDate::fromString(part.trimmed(), Qt::ISODate);
                    if (!date.isValid() || part.trimmed().size() != 10) {
                        skip(QStringLiteral("'%1' is no date (YYYY-MM-DD)").arg(part.trimmed()));
                        continue;
                    }
                    if (!contents.holidayDates.contains(date))
                        contents.holidayDates.append(date);
                }
            } else if (key == QStringLiteral("calendar")) {
                if (!contents.calendar.isEmpty())
                    skip(QStringLiteral("a second calendar; the first counts"));
                else if (value.isEmpty())
                    skip(QStringLiteral("the calendar needs a file name"));
                else {
                    contents.calendar = value;
                    contents.calendarLine = number;
                }
            } else {
                skip(QStringLiteral("'%1' is no key of [holidays] (date, calendar)").arg(key));
            }
            break;
        case Section::Entries: {
            // Only names that parsed are recorded, at the insert below. A first line that failed
            // therefore does not block a later valid line with the same name.
            if (ids.contains(key)) {
                skip(QStringLiteral("entry '%1' is named twice; the first counts").arg(key));
                break;
            }
            const std::variant<CompanionEntry, QString> entry =
                CompanionEntry::fromText(key, value);
            if (const QString *reason = std::get_if<QString>(&entry)) {
                skip(*reason);
                break;
            }
            ids.insert(key);
            contents.entries.append(std::get<CompanionEntry>(entry));
            // entryLines runs parallel to entries, and renderOver depends on that.
            contents.entryLines.append(number);
            break;
        }
        }
    }
    return contents;
}

QByteArray CompanionFile::renderOver(const QString &text, const Contents &read,
                                     const Contents &contents)
{
    // Holiday lines are not patched in place, so any holiday change, or line lists out of step
    // with their entries, falls back to a full render.
    if (read.holidayDates != contents.holidayDates || read.calendar != contents.calendar ||
        read.entryLines.size() != read.entries.size() ||
        contents.entryLines.size() != contents.entries.size())
        return render(contents);
    // The file keeps CRLF endings if it has any at all.
    const QString newline =
        text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    QHash<int, const CompanionEntry *> readAt; // line: the entry read there
    for (qsizetype i = 0; i < read.entries.size(); ++i)
        readAt.insert(read.entryLines.at(i), &read.entries.at(i));
    QSet<int> kept;
    QStringList added;
    for (qsizetype i = 0; i < contents.entries.size(); ++i) {
        const CompanionEntry &entry = contents.entries.at(i);
        const int line = contents.entryLines.at(i);
        const QString written = QStringLiteral("%1 = %2").arg(entry.id, entry.text());
        if (!readAt.contains(line) || kept.contains(line)) {
            added.append(written);
            continue;
        }
        kept.insert(line);
        // An unchanged entry keeps its original text, spacing included.
        if (*readAt.value(line) != entry)
            lines[line - 1] = written;
    }
    // Where new entries go: after the last entry, or under [entries].
    int after = 0;
    for (const int line : read.entryLines)
        after = std::max(after, kept.contains(line) ? line : 0);
    // With no kept entries, the loop ends on the last "[entries]" header.
    if (after == 0) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).trimmed().compare(QStringLiteral("[entries]"), Qt::CaseInsensitive) ==
                0)
                after = int(i + 1);
        }
    }
    QStringList result;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = int(i + 1);
        // Drops the lines of read entries that are no longer in the contents.
        if (!(readAt.contains(number) && !kept.contains(number)))
            result.append(lines.at(i));
        if (number == after)
            result.append(added);
    }
    // With neither a kept entry nor a header, a new section goes at the end, after one trailing
    // blank line is trimmed.
    if (after == 0 && !added.isEmpty()) {
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        result << QString() << QStringLiteral("[entries]") << added << QString();
    }
    // A text that ended with a newline split into a final empty element, so the join keeps that
    // newline.
    return result.join(newline).toUtf8();
}

QByteArray CompanionFile::render(const Contents &contents)
{
    QString text = QStringLiteral("version = %1\n").arg(kVersion);
    // The [holidays] section is written only when it has something to hold. [entries] is always
    // written, even when empty.
    if (!contents.holidayDates.isEmpty() || !contents.calendar.isEmpty()) {
        text += QStringLiteral("\n[holidays]\n");
        for (const QDate &date : contents.holidayDates)
            text += QStringLiteral("date = %1\n").arg(date.toString(Qt::ISODate));
        if (!contents.calendar.isEmpty())
            text += QStringLiteral("calendar = %1\n").arg(contents.calendar);
    }
    text += QStringLiteral("\n[entries]\n");
    for (const CompanionEntry &entry : contents.entries)
        text += QStringLiteral("%1 = %2\n").arg(entry.id, entry.text());
    return text.toUtf8();
}

} // namespace zerlin
