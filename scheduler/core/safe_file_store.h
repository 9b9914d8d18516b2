#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

namespace zerlin {

// A small text file that a person may also edit, kept safe whatever its
// format: only a regular file of bounded size is read, a save never leaves
// the file half written, the previous file stays recoverable (in the desktop
// trash, or as a time-stamped backup beside it), and a file that another
// program changed since it was read is noticed.
//
// When the path is a symbolic link, the file is the link's final target: it
// is read, set aside and written there, and the link stays as it is.
class SafeFileStore
{
public:
    // What became of the last read. A missing file is no error (a first
    // start); the others give no bytes and an error that says why.
    enum class ReadStatus {
        Read,
        Missing,
        Unreadable, // not a regular file, or the system refused it
        TooLarge    // more than maxSize() bytes
    };

    struct Contents
    {
        ReadStatus status = ReadStatus::Missing;
        QByteArray bytes;
        // For Unreadable and TooLarge: the reason, naming the file.
        QString error;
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

    // Backups (where there is no trash) kept beside the file, newest first.
    static constexpr int kKeptBackups = 10;

    SafeFileStore(QString path, qint64 maxSize);

    QString path() const { return m_path; }
    qint64 maxSize() const { return m_maxSize; }
    // The file itself: the final target when path() is a symbolic link.
    QString resolvedPath() const;

    // Reads the file and remembers it as the one known.
    Contents read();

    // The file as last read or written, and whether the one on disk differs
    // from it now: other content, a file where there was none, or none where
    // there was one.
    Fingerprint fingerprint() const { return m_fingerprint; }
    bool changedOnDisk() const;

    // Replaces the file by `bytes`. The new file is written completely beside
    // the old one first; the old file is then set aside and the new one takes
    // its place, so at every instant either the old or the new file exists or
    // can be recovered. On failure returns false, lastError() names the file
    // and the reason, and the old file is where it was or recoverable at
    // setAsidePath().
    bool write(const QByteArray &bytes);

    // Sets the file aside, as write() does with the old one, and leaves none
    // in its place. True when the file is gone from its place (or was not
    // there).
    bool remove();

    // The clock that names backups; the local time unless a test sets one.
    void setClock(std::function<QDateTime()> clock);

    // Reason of the last failed write or removal, naming the file.
    QString lastError() const { return m_lastError; }
    // Where the last write or removal put the previous file; empty when
    // there was none.
    QString setAsidePath() const { return m_setAsidePath; }

private:
    bool fail(const QString &reason);
    void remember(const QByteArray &written, const QString &target);

    QString m_path;
    qint64 m_maxSize;
    std::function<QDateTime()> m_clock;
    Fingerprint m_fingerprint;
    QString m_lastError;
    QString m_setAsidePath;
};

} // namespace zerlin
