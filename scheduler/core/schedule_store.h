#pragma once

#include "note_file.h"
#include "schedule_entry.h"

#include <QList>
#include <QObject>
#include <QString>

namespace zerlin {

// The one collection of schedule entries, in insertion order, and its file.
// The order is the order of the window's list, of evaluation and of saving.
//
// Within a route the numbers run 1..count in store order: deletions and
// loads of edited files renumber the route's remaining entries, so an added
// entry never takes a number that is in use and every entry has a file key
// of its own.
class ScheduleStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRouteEntries = 99;

    enum class AddResult {
        Added,
        RouteFull, // the route holds kMaxRouteEntries already; nothing changed
    };

    // Why a key=value line of the file did not become an entry.
    enum class NotTakenInReason {
        BadRecord,    // not 26 characters, or a non-digit where digits belong
        OutOfRange,   // route not 1..16, an impossible time, or a fixed date that does not exist
        RouteFull,    // its route already held 99 entries
        EmptyRecord,  // 26 zeros: the end of its route
        BehindAGap,   // a lower number of its route is missing or ended the route
        RepeatedKey,  // the second (or later) line of a key; the first counts
        OutsideKeys,  // not a key 0101 to 1699
        OtherSection, // not in section Note
    };
    Q_ENUM(NotTakenInReason)

    struct NotTakenIn
    {
        QString key;
        NotTakenInReason reason = NotTakenInReason::BadRecord;
        QString section; // as the file names it
        int line = 0;    // from 1
        friend bool operator==(const NotTakenIn &, const NotTakenIn &) = default;
    };

    struct LoadReport
    {
        NoteFile::ReadStatus status = NoteFile::ReadStatus::Missing;
        // Every line of the file the load did not take in, in file order.
        QList<NotTakenIn> notTakenIn;
    };

    struct SaveResult
    {
        bool saved = false;
        QString file;
        // Why the save failed, naming the file.
        QString error;
        // Where the previous file went; empty when there was none.
        QString setAsidePath;
    };

    explicit ScheduleStore(const QString &notePath, QObject *parent = nullptr);
    ~ScheduleStore() override;

    NoteFile &noteFile() { return m_file; }
    const NoteFile &noteFile() const { return m_file; }
    QString path() const { return m_file.path(); }

    const QList<ScheduleEntry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    int countOf(int route) const;
    // The entries of `route` in store order.
    QList<ScheduleEntry> entriesOf(int route) const;
    // The entry of `route` numbered `number`, or nullptr.
    const ScheduleEntry *find(int route, int number) const;

    // Appends a new entry of entry.route, numbered count + 1, unless the
    // route is full.
    AddResult add(ScheduleEntry entry);

    // Replaces the store by the contents of the file: routes 1 to 16, each
    // read from number 01 up to its first missing key, taking in the records
    // that describe a possible entry. A file that exists but cannot be read
    // leaves the store empty; the report says so (noteFile().readError()
    // says why) and names every line that was not taken in.
    LoadReport load();

    // Removes the entries of `route` with these numbers and renumbers the
    // route; returns how many went.
    int remove(int route, const QList<int> &numbers);
    // Puts `entry` in the place of the entry of `route` numbered `number`:
    // on the same route it keeps its place and number, on another it is
    // added there (unless that route is full) and the old one removed.
    AddResult replace(int route, int number, ScheduleEntry entry);

    // Removes every entry of `route`; returns how many went.
    int removeRoute(int route);

    // Writes the whole store to the file: routes 1 to 16 ascending, each
    // numbered from 01 in store order.
    SaveResult save();

    // Changed since the load or the last successful save.
    bool isModified() const { return m_modified; }
    // The last load found a file it could not read, and nothing has been
    // saved since: a save would replace a file nobody has seen.
    bool replacesUnreadFile() const { return m_unreadFile; }
    // The last load left lines of the file out, and nothing has been saved
    // since: a save would write a file without them.
    bool dropsLinesNotTakenIn() const { return m_dropsLines; }
    // The file on disk is no longer the one this store loaded or last saved:
    // another program (another window, an editor) has written, replaced or
    // removed it since.
    bool fileChangedOnDisk() const { return m_file.changedOnDisk(); }

    // The records save() writes, in file order.
    QList<NoteFile::Record> saveRecords() const;

signals:
    // The entries changed (add, remove, load).
    void changed();

private:
    void renumberRoute(int route);
    void renumberClashingRoutes();
    void markChanged();

    NoteFile m_file;
    QList<ScheduleEntry> m_entries;
    bool m_modified = false;
    bool m_unreadFile = false;
    bool m_dropsLines = false;
};

} // namespace zerlin
