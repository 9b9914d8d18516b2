#pragma once

#include <QList>
#include <QString>

class QByteArray;

namespace zerlin {

// The service's configuration file is read by this small reader of our own
// rather than QSettings: QSettings gives no line numbers to name in an error,
// accepts unknown and misspelt keys silently, and reads a value with a comma
// as a list and non-ASCII text in its own escaped form, which would mangle
// route names like "水泵, 北".
//
// The format: "[section]" lines, "key = value" lines, and comment lines that
// start with '#' or ';'. Spaces around names and values are trimmed; a value
// is taken as it stands (no quotes, no inline comments, so a name may hold
// '#', ';' or ','). The file is UTF-8, with or without a byte order mark.
struct IniEntry
{
    QString section; // as written, trimmed
    QString key;
    QString value;
    int line = 0; // 1 for the first line
};

struct IniParseResult
{
    QList<IniEntry> entries; // in the file's order
    int errorLine = 0;       // 0: no error
    QString error;           // what is wrong on errorLine

    bool ok() const { return errorLine == 0; }
};

IniParseResult parseIni(const QByteArray &bytes);

} // namespace zerlin
