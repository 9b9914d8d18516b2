#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace zerlin {

// Where Note.ini lives: beside the program whenever the program's folder can
// be written; only where it cannot (a package installed into a system
// folder) in the user's data folder, $XDG_DATA_HOME/zerlin/Note.ini
// (~/.local/share/zerlin/Note.ini by default). Load and save both use it.
QString noteFilePath(const QString &programDir);

// The schedule file: an INI file with one section, Note, holding one
// "RRNN=record text" line per entry. It is written with CRLF line ends so it
// moves freely between Windows and Linux, and read tolerantly: LF or CRLF,
// spaces around '=', the section name in any case, other sections ignored.
class NoteFile
{
public:
    using Record = std::pair<QString, QString>; // key, value

    explicit NoteFile(QString path);

    QString path() const { return m_path; }

    // The value of `key` in section Note, cut to 26 characters; 26 '0'
    // characters when the file or the key is missing. The file is read once,
    // at the first call, and kept; reload() reads it again.
    QString ReadNote(const QString &key) const;
    void reload() const;

    // Writes `value` under `key` in section Note, keeping the rest of the
    // file; the file and the section are created when missing. Returns false
    // when the file cannot be written; lastError() says why.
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

    // Sets the file `path` aside: into the desktop trash when there is one,
    // otherwise (or when that fails) renamed to "<path>.bak", replacing an
    // older one. True when the file is gone from `path` (or was not there);
    // `whereTo` receives where it went, `error` the reason of a failure.
    static bool DelFile(const QString &path, QString *whereTo = nullptr, QString *error = nullptr);

    // Reason of the last failed write, naming the file.
    QString lastError() const { return m_lastError; }
    // Where the last save put the previous file; empty when there was none.
    QString setAsidePath() const { return m_setAsidePath; }

private:
    void ensureRead() const;
    bool fail(const QString &reason);

    QString m_path;
    mutable bool m_read = false;
    mutable QHash<QString, QString> m_values; // section Note by lower-case key; first wins
    QString m_lastError;
    QString m_setAsidePath;
};

} // namespace zerlin
