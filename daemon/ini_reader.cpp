/*
 * Parses configuration bytes line by line into section, key and value entries, and stops at the
 * first bad line with its 1-based number and a message. The first line loses a leading byte order
 * mark. Each line is decoded from UTF-8 on its own and trimmed. Blank and comment lines are
 * skipped, a bracketed line sets the current section, and any other line must split at an '='
 * under some section. failure() builds a fresh result, so entries read before the bad line are not
 * returned with the error.
 */
#include "ini_reader.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

namespace zerlin {

namespace {

IniParseResult failure(int line, const QString &message)
{
    IniParseResult result;
    result.errorLine = line;
    result.error = message;
    return result;
}

} // namespace

IniParseResult parseIni(const QByteArray &bytes)
{
    IniParseResult result;
    QString section;
    bool inSection = false;
    // Splitting on '\n' alone leaves the '\r' of a CRLF line at its end, and trimmed() below
    // removes it. A final newline gives an empty last line, which is skipped as blank.
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = int(i + 1);
        QByteArray raw = lines[i];
        if (i == 0 && raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
        // A new decoder for each line, so neither an error flag nor a partial sequence carries
        // over into the next line.
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = QString(decode(raw)).trimmed();
        if (decode.hasError())
            return failure(lineNumber, QStringLiteral("not valid UTF-8"));
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')) ||
            text.startsWith(QLatin1Char(';')))
            continue;
        if (text.startsWith(QLatin1Char('['))) {
            if (!text.endsWith(QLatin1Char(']')))
                return failure(lineNumber, QStringLiteral("a section header must end in ']'"));
            // Drops the brackets and trims inside: "[ pumps ]" gives "pumps", while "[]" and "[ ]"
            // give an empty name.
            section = text.mid(1, text.size() - 2).trimmed();
            if (section.isEmpty())
                return failure(lineNumber, QStringLiteral("empty section name"));
            inSection = true;
            continue;
        }
        // Splits at the first '=', so a value may hold more: "a = b=c" gives key "a" and value
        // "b=c".
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq < 0)
            return failure(lineNumber,
                           QStringLiteral("expected \"key = value\" or \"[section]\", found \"%1\"")
                               .arg(text));
        const QString key = text.left(eq).trimmed();
        if (key.isEmpty())
            return failure(lineNumber, QStringLiteral("a key is missing before '='"));
        if (!inSection)
            return failure(lineNumber,
                           QStringLiteral("\"%1\" comes before any [section]").arg(key));
        result.entries.append({section, key, text.mid(eq + 1).trimmed(), lineNumber});
    }
    return result;
}

} // namespace zerlin
