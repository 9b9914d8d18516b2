#pragma once

#include "note_file.h"
#include "schedule_entry.h"

#include <QList>
#include <QObject>
#include <QString>

namespace zerlin {

class Prompter;

// One entry of the store under its key: "key" + route + number, two digits
// each (entry 3 of route 1 is key0103).
struct ScheduleItem
{
    QString key;
    ScheduleEntry data;
};

// The one collection of schedule entries, in insertion order, and its file.
// The order is the order of the window's list, of evaluation and of saving.
//
// Within a route the numbers run 1..count in store order: deletions and
// loads of edited files renumber the route's remaining entries (and their
// keys), so an added entry never takes a number that is in use.
class ScheduleStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRouteEntries = 99;

    // `prompter` answers the message boxes; it is not owned and must outlive
    // the store.
    ScheduleStore(const QString &notePath, Prompter *prompter, QObject *parent = nullptr);
    ~ScheduleStore() override;

    void setPrompter(Prompter *prompter) { m_prompter = prompter; }
    NoteFile &noteFile() { return m_file; }

    const QList<ScheduleItem> &colSchedule() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }

    // "key" + route + number, two digits each.
    static QString itemKey(int route, int number);

    // Entries of route `route`.
    int CountRouteEntries(int route) const;
    // The entries of `route` in store order, for the window's list.
    QList<ScheduleEntry> entriesOfRoute(int route) const;
    // The entry of `route` numbered `number`, or nullptr.
    const ScheduleEntry *find(int route, int number) const;

    // Appends a new entry of entry.route, numbered count + 1. A full route
    // (99 entries) is refused with "最多99条" and nothing changes.
    bool AddEntry(ScheduleEntry entry);

    // Replaces the store by the contents of Note.ini: routes 1 to 16, each
    // read from number 01 up to its first missing key.
    void LoadSchedule();

    // Asks "删除当前信息吗？"; on OK removes the entries of `route` with these
    // numbers and renumbers the route. True when anything was removed: the
    // window then rebuilds its list, since the numbers changed.
    bool CmdDel(int route, const QList<int> &numbers);
    // Asks "删除所有信息吗？"; on OK removes every entry of `route`. True when
    // the operator said OK.
    bool CmdDelAll(int route);
    // Writes the whole store to Note.ini: routes 1 to 16 ascending, each
    // numbered from 01 in store order. Reports "保存成功！", or on failure a
    // message naming the file and the reason. True on success.
    bool CmdSave();

    // Changed since the load or the last successful save.
    bool isModified() const { return m_modified; }

    // The records CmdSave writes, in file order.
    QList<NoteFile::Record> saveRecords() const;

signals:
    // The entries changed (add, delete, load).
    void changed();

private:
    void renumberRoute(int route);
    void renumberAllRoutes();
    void renumberClashingRoutes();
    void markChanged();
    void inform(const QString &text);
    bool confirm(const QString &text);

    NoteFile m_file;
    Prompter *m_prompter;
    QList<ScheduleItem> m_items;
    bool m_modified = false;
};

} // namespace zerlin
