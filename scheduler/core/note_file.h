#pragma once

#include "safe_file_store.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace zerlin {

// Where Note.ini lives. A program running from the folder it was installed
// into (the install's bin folder, or the Debian package's) keeps its schedule
// in the user's data folder, $XDG_DATA_HOME/zerlin/Note.ini
// (~/.local/share/zerlin/Note.ini by default): a system folder is no place for
// one user's file, even when it can be written (as root). Any other copy (a
// portable one, a build folder, a Windows folder) uses the Note.ini beside
// it; when that folder cannot be written the save fails and says so. Load and
// save both use it.
QString noteFilePath(const QString &programDir);
// The same rule for the given installed bin folders (compared after symbolic
// links are resolved) and user data folder, for tests.
QString noteFilePath(const QString &programDir, const QStringList &installedBinDirs,
                     const QString &userDataDir);

// The schedule file: an INI file with one section, Note, holding one
// "RRNN=record text" line per entry. It is written with CRLF line ends so it
// moves freely between Windows and Linux, and read tolerantly: CRLF, LF or CR
// alone, UTF-8 with or without a byte order mark, UTF-16 with one, spaces
// around '=', the section name in any case, other sections ignored. The file
// itself is kept by a SafeFileStore: read only when it is a regular file of
// at most kMaxFileSize bytes, saved atomically with the old file set aside,
// through a symbolic link to its target.
class NoteFile
{
public:
    using Record = std::pair<QString, QString>; // key, value
    using ReadStatus = SafeFileStore::ReadStatus;

    // One key=value line of the file, in any section or none; `section` is
    // the name as written (trimmed), `line` counts from 1.
    struct Line
    {
        QString section;
        QString key;
        QString value;
        int line = 0;
        friend bool operator==(const Line &, const Line &) = default;
    };

    // A full schedule is about 50 KB; anything past this is not a schedule.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    explicit NoteFile(QString path);

    QString path() const { return m_file.path(); }

    // The value of `key` in section Note, cut to 26 characters; 26 '0'
    // characters when the file or the key is missing. The file is read once,
    // at the first call, and kept; reload() reads it again.
    QString record(const QString &key) const;
    void reload() const;

    // The outcome of the last read, and for Unreadable and TooLarge the
    // reason, naming the file.
    ReadStatus readStatus() const;
    QString readError() const;
    // Every key=value line the file holds, in file order.
    QList<Line> lines() const;

    // The file on disk is no longer the one last read or saved.
    bool changedOnDisk() const;

    // Replaces the whole file by a section Note that holds these records in
    // this order, setting the old file aside (SafeFileStore::write()). With no
    // records the old file is only set aside. On failure returns false and
    // lastError() names the file and the reason.
    bool save(const QList<Record> &records);

    // The file's bytes for these records, as save() writes them.
    static QByteArray render(const QList<Record> &records);

    // Reason of the last failed save, naming the file.
    QString lastError() const { return m_file.lastError(); }
    // Where the last save put the previous file; empty when there was none.
    QString setAsidePath() const { return m_file.setAsidePath(); }

private:
    void ensureRead() const;
    void takeIn(const QString &text) const;

    mutable SafeFileStore m_file;
    mutable bool m_read = false;
    mutable ReadStatus m_status = ReadStatus::Missing;
    mutable QString m_readError;
    mutable QList<Line> m_lines;
    mutable QHash<QString, QString> m_values; // section Note by lower-case key; first wins
};

} // namespace zerlin
