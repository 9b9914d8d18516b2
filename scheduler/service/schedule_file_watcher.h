#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace zerlin {

// Tells when the schedule file has changed, however it was changed: written
// in place, replaced by renaming a new file over it (how the window saves),
// removed, or made for the first time. The file alone cannot be watched for
// this: a watch on a file follows the old file when another is renamed over
// it, so the folder is watched as well (or, while the folder is missing, the
// nearest folder above it that exists).
//
// Events come in bursts (a save writes, renames and sets the old file aside),
// so they are gathered for kSettleTime and changed() is emitted once, and only
// when the file's size, times or presence really differ from the last time.
class ScheduleFileWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSettleTime{300};

    explicit ScheduleFileWatcher(QString path, QObject *parent = nullptr);

    QString path() const { return m_path; }

signals:
    void changed();

private:
    struct Stamp
    {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        QDateTime metadataChanged;
        quint64 inode = 0;

        bool operator==(const Stamp &) const = default;
    };

    void scheduleCheck();
    void check();
    void watchPaths();
    Stamp stamp() const;

    QString m_path;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    Stamp m_last;
};

} // namespace zerlin
