#include "schedule_file_watcher.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace zerlin {

ScheduleFileWatcher::ScheduleFileWatcher(QString path, QObject *parent)
    : QObject(parent)
    , m_path(QFileInfo(path).absoluteFilePath())
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleTime);
    connect(&m_settle, &QTimer::timeout, this, &ScheduleFileWatcher::check);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this,
            &ScheduleFileWatcher::scheduleCheck);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &ScheduleFileWatcher::scheduleCheck);
    m_last = stamp();
    watchPaths();
}

void ScheduleFileWatcher::scheduleCheck()
{
    m_settle.start();
}

void ScheduleFileWatcher::check()
{
    // A file renamed over the watched one ends the old watch; a folder made
    // since lets the watch move closer.
    watchPaths();
    const Stamp now = stamp();
    if (now == m_last)
        return;
    m_last = now;
    emit changed();
}

void ScheduleFileWatcher::watchPaths()
{
    QStringList wanted;
    if (QFileInfo::exists(m_path))
        wanted << m_path;
    QString dir = QFileInfo(m_path).absolutePath();
    while (!QFileInfo(dir).isDir() && dir != QFileInfo(dir).absolutePath())
        dir = QFileInfo(dir).absolutePath();
    wanted << dir;

    const QStringList watched = m_watcher.files() + m_watcher.directories();
    for (const QString &path : watched) {
        if (!wanted.contains(path))
            m_watcher.removePath(path);
    }
    for (const QString &path : wanted) {
        if (!watched.contains(path))
            m_watcher.addPath(path);
    }
}

ScheduleFileWatcher::Stamp ScheduleFileWatcher::stamp() const
{
    const QFileInfo info(m_path);
    Stamp result;
    result.exists = info.exists();
    if (!result.exists)
        return result;
    result.size = info.size();
    result.modified = info.lastModified();
    result.metadataChanged = info.metadataChangeTime();
#ifdef Q_OS_UNIX
    // A file renamed into place can have the size and times of the one it
    // replaced to the second on some file systems; its inode differs.
    struct stat st = {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) == 0)
        result.inode = quint64(st.st_ino);
#endif
    return result;
}

} // namespace zerlin
