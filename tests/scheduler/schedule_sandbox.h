#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A program folder and a home of its own inside `dir`, so that a save sets
// the old Note.ini aside into a test trash and never into the user's.
// Returns the path of Note.ini in the program folder.
inline QString makeScheduleSandbox(const QTemporaryDir &dir)
{
    qputenv("HOME", dir.filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("home/.local/share")).toLocal8Bit());
    QDir().mkpath(dir.filePath(QStringLiteral("prog")));
    return dir.filePath(QStringLiteral("prog/Note.ini"));
}
