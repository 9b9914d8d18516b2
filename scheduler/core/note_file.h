#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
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
// around '=', the section name in any case, other sections ignored.
//
// When the path is a symbolic link, the file is the link's final target: it
// is read, set aside and written there, and the link stays as it is.
class NoteFile
{
public:
    using Record = std::pair<QString, QString>; // key, value

    // What became of the last read. A missing file is no error (a first
    // start); the others leave the schedule empty and readError() says why.
    enum class ReadStatus {
        Read,
        Missing,
        Unreadable, // not a regular file, or the system refused it
        TooLarge    // more than kMaxFileSize bytes
    };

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

    // The file as last read or written. The content hash is empty when the
    // bytes could not be read.
    struct Fingerprint
    {
        bool exists = false;
        qint64 size = 0;
        QDateTime modified;
        QByteArray sha256;
    };

    // A full schedule is about 50 KB; anything past this is not a schedule.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    // Backups (where there is no trash) kept beside the file, newest first.
    static constexpr int kKeptBackups = 10;

    explicit NoteFile(QString path);

    QString path() const { return m_path; }
    // The file itself: the final target when path() is a symbolic link.
    QString resolvedPath() const;

    // The value of `key` in section Note, cut to 26 characters; 26 '0'
    // characters when the file or the key is missing. The file is read once,
    // at the first call, and kept; reload() reads it again.
    QString ReadNote(const QString &key) const;
    void reload() const;

    // The outcome of the last read, and for Unreadable and TooLarge the
    // reason, naming the file.
    ReadStatus readStatus() const;
    QString readError() const;
    // Every key=value line the file holds, in file order.
    QList<Line> lines() const;

    // The file as last read or written, and whether the one on disk differs
    // from it now: other content, a file where there was none, or none where
    // there was one.
    Fingerprint fingerprint() const;
    bool changedOnDisk() const;

    // Writes `value` under `key` in section Note, keeping the rest of the
    // file; the file and the section are created when missing. Returns false
    // when the file cannot be written, or was there but could not be read;
    // lastError() says why.
    bool WriteNote(const QString &key, const QString &value);

    // Replaces the whole file by a section Note that holds these records in
    // this order. The new file is written completely beside the old one
    // first; the old file is then set aside (DelFile) and the new one takes
    // its place, so at every instant either the old or the new file exists
    // or can be recovered. With no records the old file is only set aside.
    // On failure returns false, lastError() names the file and the reason,
    // and the old file is where it was or recoverable at setAsidePath().
    bool WriteAll(const QList<Record> &records);

    // The file's bytes for these records, as WriteAll writes them.
    static QByteArray render(const QList<Record> &records);

    // Sets the file `path` (a link's final target) aside: into the desktop
    // trash when there is one, otherwise (or when that fails) renamed to
    // "<name>.<yyyyMMdd-hhmmss>.bak" beside it, the last kKeptBackups of them
    // kept. True when the file is gone from its place (or was not there);
    // `whereTo` receives where it went, `error` the reason of a failure.
    static bool DelFile(const QString &path, QString *whereTo = nullptr, QString *error = nullptr);

    // The clock that names backups; the local time unless a test sets one.
    void setClock(std::function<QDateTime()> clock);

    // Reason of the last failed write, naming the file.
    QString lastError() const { return m_lastError; }
    // Where the last save put the previous file; empty when there was none.
    QString setAsidePath() const { return m_setAsidePath; }

private:
    void ensureRead() const;
    void takeIn(const QString &text) const;
    bool fail(const QString &reason);
    void remember(const QByteArray &written, const QString &target);

    QString m_path;
    std::function<QDateTime()> m_clock;
    mutable bool m_read = false;
    mutable ReadStatus m_status = ReadStatus::Missing;
    mutable QString m_readError;
    mutable QList<Line> m_lines;
    mutable QHash<QString, QString> m_values; // section Note by lower-case key; first wins
    mutable Fingerprint m_fingerprint;
    QString m_lastError;
    QString m_setAsidePath;
};

} // namespace zerlin
