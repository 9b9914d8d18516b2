#include "schedule_store.h"

#include "routes.h"
#include "schedule_log.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace zerlin {

ScheduleStore::ScheduleStore(const QString &notePath, QObject *parent)
    : QObject(parent)
    , m_file(notePath)
{}

ScheduleStore::~ScheduleStore() = default;

int ScheduleStore::countOf(int route) const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [route](const ScheduleEntry &entry) { return entry.route == route; }));
}

QList<ScheduleEntry> ScheduleStore::entriesOf(int route) const
{
    QList<ScheduleEntry> entries;
    for (const ScheduleEntry &entry : m_entries) {
        if (entry.route == route)
            entries.append(entry);
    }
    return entries;
}

const ScheduleEntry *ScheduleStore::find(int route, int number) const
{
    for (const ScheduleEntry &entry : m_entries) {
        if (entry.route == route && entry.number == number)
            return &entry;
    }
    return nullptr;
}

ScheduleStore::AddResult ScheduleStore::add(ScheduleEntry entry)
{
    const int count = countOf(entry.route);
    if (count >= kMaxRouteEntries)
        return AddResult::RouteFull;
    // Only an edited file can leave a route numbered otherwise than 1..count
    // in store order; numbering it so makes count + 1 free.
    int expected = 0;
    const bool dense =
        std::all_of(m_entries.cbegin(), m_entries.cend(), [&](const ScheduleEntry &e) {
            return e.route != entry.route || e.number == ++expected;
        });
    if (!dense)
        renumberRoute(entry.route);
    entry.number = count + 1;
    m_entries.append(entry);
    markChanged();
    return AddResult::Added;
}

NoteFile::ReadStatus ScheduleStore::load()
{
    m_entries.clear();
    m_file.reload();
    const NoteFile::ReadStatus status = m_file.readStatus();
    m_unreadFile =
        status == NoteFile::ReadStatus::Unreadable || status == NoteFile::ReadStatus::TooLarge;
    const QString end = emptyRecord();
    // Records that name another route than their key (only an edited file
    // holds them) can bring a route past 99 entries, more than its keys can
    // number; those beyond the 99th are not taken in.
    QHash<int, int> held;
    for (int route = 1; route <= kRouteCount; ++route) {
        for (int number = 1; number <= kMaxRouteEntries; ++number) {
            const QString text = m_file.ReadNote(twoDigits(route) + twoDigits(number));
            if (text == end)
                break;
            ScheduleEntry entry = ScheduleEntry::fromRecord(text);
            if (held[entry.route]++ >= kMaxRouteEntries)
                continue;
            entry.number = number;
            m_entries.append(entry);
        }
    }
    renumberClashingRoutes();
    m_modified = false;
    if (m_unreadFile)
        qCWarning(lcSchedule, "load: %s", qPrintable(m_file.readError()));
    else
        qCInfo(lcSchedule, "load: %lld entries from %s", qlonglong(m_entries.size()),
               qPrintable(m_file.path()));
    emit changed();
    return status;
}

int ScheduleStore::remove(int route, const QList<int> &numbers)
{
    const qsizetype removed = m_entries.removeIf([&](const ScheduleEntry &entry) {
        return entry.route == route && numbers.contains(entry.number);
    });
    if (removed == 0)
        return 0;
    renumberRoute(route);
    markChanged();
    return int(removed);
}

int ScheduleStore::removeRoute(int route)
{
    const qsizetype removed =
        m_entries.removeIf([route](const ScheduleEntry &entry) { return entry.route == route; });
    if (removed > 0)
        markChanged();
    return int(removed);
}

QList<NoteFile::Record> ScheduleStore::saveRecords() const
{
    QList<NoteFile::Record> records;
    records.reserve(m_entries.size());
    for (int route = 1; route <= kRouteCount; ++route) {
        int number = 1;
        for (const ScheduleEntry &entry : m_entries) {
            if (entry.route != route)
                continue;
            records.append({twoDigits(route) + twoDigits(number), entry.record()});
            ++number;
        }
    }
    return records;
}

ScheduleStore::SaveResult ScheduleStore::save()
{
    SaveResult result;
    result.file = m_file.path();
    const QList<NoteFile::Record> records = saveRecords();
    result.saved = m_file.WriteAll(records);
    result.setAsidePath = m_file.setAsidePath();
    if (!result.saved) {
        result.error = m_file.lastError();
        qCWarning(lcSchedule, "save: %s", qPrintable(result.error));
        return result;
    }
    m_modified = false;
    m_unreadFile = false;
    qCInfo(lcSchedule, "save: %lld entries to %s", qlonglong(records.size()),
           qPrintable(result.file));
    return result;
}

void ScheduleStore::renumberRoute(int route)
{
    int number = 1;
    for (ScheduleEntry &entry : m_entries) {
        if (entry.route == route)
            entry.number = number++;
    }
}

void ScheduleStore::renumberClashingRoutes()
{
    QSet<int> seen;
    QSet<int> clashing;
    for (const ScheduleEntry &entry : std::as_const(m_entries)) {
        const int id = entry.route * 1000 + entry.number;
        if (seen.contains(id))
            clashing.insert(entry.route);
        seen.insert(id);
    }
    for (const int route : std::as_const(clashing))
        renumberRoute(route);
}

void ScheduleStore::markChanged()
{
    m_modified = true;
    emit changed();
}

} // namespace zerlin
