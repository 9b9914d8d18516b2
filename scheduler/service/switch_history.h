#pragma once

#include "switch_record.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace zerlin {

// The history files: `path` (history.csv) and its rotated predecessors
// path.1 (the newest) to path.4 (the oldest).
inline constexpr qint64 kHistoryFileBytes = 1024 * 1024;
inline constexpr int kHistoryFiles = 5;

// The mode of new history files: 0640 for the system service, 0600 for a
// user's own.
mode_t historyFileMode();

// Appends records to the history, one line each, written and flushed at once
// so that a crash loses at most the line being written. A file would grow past
// kHistoryFileBytes is rotated first: path.3 becomes path.4 (and the old
// path.4 goes), ..., path becomes path.1, and a new path is begun with
// `fileMode` (the umask aside). Only a regular file is written: a symbolic
// link or anything else at the path is refused.
class SwitchHistoryWriter
{
public:
    using Clock = std::function<QDateTime()>;

    explicit SwitchHistoryWriter(QString path, Clock clock = {},
                                 qint64 maxFileBytes = kHistoryFileBytes,
                                 mode_t fileMode = historyFileMode());

    QString path() const { return m_path; }

    // Records a change now (by the clock). False when the file cannot be
    // written; lastError() names the file and the reason.
    bool append(int route, const QString &name, bool on, SwitchCause reason,
                const QString &detail = {});
    bool append(const SwitchRecord &record);

    QString lastError() const { return m_lastError; }
    // True when the last append failed for another reason than the one
    // before it: a history that stays unwritable is said once.
    bool lastErrorIsNew() const { return m_lastErrorIsNew; }

    // The line a record is written as, without the line end.
    static QByteArray formatLine(const SwitchRecord &record);

private:
    bool write(const SwitchRecord &record);
    bool rotate();
    bool fail(const QString &file, const QString &reason);

    QString m_path;
    Clock m_clock;
    qint64 m_maxFileBytes;
    mode_t m_fileMode;
    QString m_lastError;
    bool m_lastErrorIsNew = false;
};

// Reads the history back across the rotated files, oldest first. Lines that
// cannot be read (a line torn by a crash, a line from a newer version) are
// skipped.
class SwitchHistoryReader
{
public:
    explicit SwitchHistoryReader(QString path);

    QList<SwitchRecord> all() const;
    QList<SwitchRecord> last(int count) const;              // newest last
    QList<SwitchRecord> since(const QDateTime &time) const; // at or after `time`

    static std::optional<SwitchRecord> parseLine(const QByteArray &line);

private:
    QString m_path;
};

} // namespace zerlin
