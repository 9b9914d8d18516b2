#pragma once

#include "companion_entry.h"
#include "safe_file_store.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace zerlin {

// The companion file beside Note.ini (Note.extra.ini): the entries Note.ini
// cannot hold, and the site's holidays. A text file for people:
//
//   version = 1
//   [holidays]
//   date = 2026-12-25
//   calendar = holidays.ics
//   [entries]
//   porch-on = route 3 on sunset +15 daily random 10
//
// The version line comes first; '#' and ';' start comments; entries are
// kept in file order, which decides within a second after Note.ini's. It is
// kept by a SafeFileStore like Note.ini.
class CompanionFile
{
public:
    static constexpr int kVersion = 1;
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    struct Contents
    {
        QList<CompanionEntry> entries;
        QList<int> entryLines; // the line of each entry, from 1; 0 when not read
        QList<QDate> holidayDates;
        QString calendar; // as written: relative to the file's folder, or absolute
        int calendarLine = 0;

        friend bool operator==(const Contents &, const Contents &) = default;
    };

    // A line of the file that did not become part of the schedule.
    struct NotTakenIn
    {
        int line = 0;
        QString reason;
    };

    struct LoadReport
    {
        SafeFileStore::ReadStatus status = SafeFileStore::ReadStatus::Missing;
        QString error; // Unreadable, TooLarge, or a file of another format
        Contents contents;
        QList<NotTakenIn> notTakenIn;
    };

    explicit CompanionFile(QString path);

    QString path() const { return m_file.path(); }
    // The companion file of a Note.ini: beside it, "Note.extra.ini" for
    // "Note.ini".
    static QString besideNoteFile(const QString &notePath);

    LoadReport load();
    // Writes `contents` through the store: atomically, the old file set aside.
    // After a load, over the text read (see renderOver()): a person's
    // comments and layout stay.
    bool save(const Contents &contents);
    bool changedOnDisk() const { return m_file.changedOnDisk(); }
    QString lastError() const { return m_file.lastError(); }

    // The contents of the file's text; `error` set (and nothing taken) for a
    // text without the version line this program reads.
    static Contents parse(const QString &text, QList<NotTakenIn> *notTakenIn, QString *error);
    static QByteArray render(const Contents &contents);
    // `contents` written over `text`, the file as read into `read`: the lines
    // of unchanged entries, comments and blank lines stay as they are, a
    // changed entry is written on its line (entryLines), a removed one's line
    // goes, and new entries (line 0) follow the last entry. Holidays that
    // differ from `read` make it render() the whole file instead.
    static QByteArray renderOver(const QString &text, const Contents &read,
                                 const Contents &contents);
    // The calendar's path, for a file at `path`.
    static QString calendarPath(const QString &path, const QString &calendar);

private:
    SafeFileStore m_file;
    // The text of the last load and what it held; empty after a save.
    std::optional<std::pair<QString, Contents>> m_read;
};

} // namespace zerlin
