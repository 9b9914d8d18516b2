/*
 * Keeps the schedule entries in store order and moves them to and from the note file. load() reads
 * each route's keys upward from 01 through NoteFile::record() until an empty record ends the
 * route, checks the first line of each key as the file holds it, and then walks every file line
 * again to give each line it left out a reason. add(), remove() and removeRoute() edit the list
 * and call markChanged(), which sets the modified flag and emits changed(). save() writes
 * saveRecords(), which numbers each route from 01 by its place in the store, so the saved keys
 * never depend on the numbers entries hold.
 */
#include "schedule_store.h"

#include "routes.h"
#include "schedule_log.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace zerlin {

namespace {

bool isNoteSection(const QString &section)
{
    return section.compare(QLatin1String("Note"), Qt::CaseInsensitive) == 0;
}

bool allDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// A key 0101 to 1699: route 1 to 16, number 1 to 99.
bool isEntryKey(const QString &key)
{
    // The route is the first two digits and the number the last two: "0312" gives route 3, number
    // 12 and passes, while "0300" fails on number 0.
    if (key.size() != 4 || !allDigits(key))
        return false;
    const int route = key.left(2).toInt();
    const int number = key.mid(2).toInt();
    return isRoute(route) && number >= 1 && number <= ScheduleStore::kMaxRouteEntries;
}

// Why a record text (as the file holds it, uncut) cannot be an entry, if it
// cannot.
std::optional<ScheduleStore::NotTakenInReason> whyNotTakenIn(const QString &text)
{
    using Reason = ScheduleStore::NotTakenInReason;
    // Only the weekdays (positions 3 to 9) are free text.
    if (text.size() != kRecordLength || !allDigits(QStringView(text).mid(0, 3)) ||
        !allDigits(QStringView(text).mid(10)))
        return Reason::BadRecord;
    // fromRecord only runs after the layout check above, so it never sees a record of the wrong
    // length or with letters in the numeric positions.
    const ScheduleEntry entry = ScheduleEntry::fromRecord(text);
    if (!isRoute(entry.route) || entry.hour >= 24 || entry.minute >= 60 || entry.second >= 60)
        return Reason::OutOfRange;
    // A date such as 02-30 passes the field checks but gives an invalid QDate, so it is refused
    // here.
    if (entry.dayRule() == DayRule::FixedDate && !entry.fixedDate().isValid())
        return Reason::OutOfRange;
    return std::nullopt;
}

} // namespace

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
    // expected only counts up on entries of this route, so the check holds when that route runs 1,
    // 2, 3 in store order. With numbers 1, 3 it fails at the second entry, the route becomes 1, 2,
    // and the new entry takes 3.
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

ScheduleStore::LoadReport ScheduleStore::load()
{
    // Clearing first means a missing or unreadable file leaves the store empty instead of keeping
    // the old entries.
    m_entries.clear();
    m_file.reload();
    LoadReport report;
    report.status = m_file.readStatus();
    m_unreadFile = report.status == NoteFile::ReadStatus::Unreadable ||
                   report.status == NoteFile::ReadStatus::TooLarge;

    // The first line of each key of section Note: the one record() gives.
    QHash<QString, NoteFile::Line> firstOfKey;
    // Keys are matched lowercased, and only the first line of each key in section Note is kept.
    for (const NoteFile::Line &line : m_file.lines()) {
        if (isNoteSection(line.section) && !firstOfKey.contains(line.key.toLower()))
            firstOfKey.insert(line.key.toLower(), line);
    }

    const QString end = emptyRecord();
    QHash<QString, NotTakenInReason> refused; // by file key
    QSet<QString> taken;
    // Records that name another route than their key (only an edited file
    // holds them) can bring a route past 99 entries, more than its keys can
    // number; those beyond the 99th are not taken in.
    QHash<int, int> held;
    for (int route = 1; route <= kRouteCount; ++route) {
        for (int number = 1; number <= kMaxRouteEntries; ++number) {
            const QString key = twoDigits(route) + twoDigits(number);
            const QString text = m_file.record(key);
            // record() gives this same empty record for a key the file lacks, so the key is
            // reported as EmptyRecord only when firstOfKey shows a line for it. In either case
            // reading of this route stops.
            if (text == end) {
                if (firstOfKey.contains(key))
                    refused.insert(key, NotTakenInReason::EmptyRecord);
                break;
            }
            // The raw first-line value is checked, not the text record() returned. A refused key
            // is skipped with continue, so the higher numbers of the route are still read.
            const std::optional<NotTakenInReason> why = whyNotTakenIn(firstOfKey.value(key).value);
            if (why) {
                refused.insert(key, *why);
                continue;
            }
            ScheduleEntry entry = ScheduleEntry::fromRecord(text);
            // held counts by the route the record names, not the route of its key. If keys of
            // route 2 hold records naming route 1, route 1 can reach 99 held entries, and every
            // further route-1 record is refused as RouteFull.
            if (held[entry.route]++ >= kMaxRouteEntries) {
                refused.insert(key, NotTakenInReason::RouteFull);
                continue;
            }
            // The key's number is kept even when the record names another route, so two entries of
            // one route can share a number until renumberClashingRoutes runs.
            entry.number = number;
            m_entries.append(entry);
            taken.insert(key);
        }
    }

    QSet<QString> seen;
    for (const NoteFile::Line &line : m_file.lines()) {
        NotTakenIn item{line.key, NotTakenInReason::OtherSection, line.section, line.line};
        const QString key = line.key.toLower();
        if (!isNoteSection(line.section)) {
            item.reason = NotTakenInReason::OtherSection;
        } else if (seen.contains(key)) {
            item.reason = NotTakenInReason::RepeatedKey;
        } else {
            seen.insert(key);
            if (taken.contains(key))
                continue;
            if (!isEntryKey(key))
                item.reason = NotTakenInReason::OutsideKeys;
            else
                item.reason = refused.value(key, NotTakenInReason::BehindAGap);
        }
        report.notTakenIn.append(item);
    }
    m_dropsLines = !report.notTakenIn.isEmpty();

    // Renumbering runs before m_modified is cleared, so a load that renumbers still counts as
    // unchanged.
    renumberClashingRoutes();
    m_modified = false;
    if (m_unreadFile)
        qCWarning(lcSchedule, "load: %s", qPrintable(m_file.readError()));
    else
        qCInfo(lcSchedule, "load: %lld entries from %s", qlonglong(m_entries.size()),
               qPrintable(m_file.path()));
    if (!report.notTakenIn.isEmpty())
        qCWarning(lcSchedule, "load: %lld lines of %s not taken in",
                  qlonglong(report.notTakenIn.size()), qPrintable(m_file.path()));
    // changed() is also emitted after an unreadable file, so listeners see the now-empty store.
    emit changed();
    return report;
}

int ScheduleStore::remove(int route, const QList<int> &numbers)
{
    // renumberRoute then closes the gaps this leaves: removing 2 from 1, 2, 3 leaves 1, 2.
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
    // Numbers come from each entry's place within its route, not from entry.number, and routes are
    // written in ascending order however their entries are mixed in the store.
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
    result.saved = m_file.save(records);
    result.setAsidePath = m_file.setAsidePath();
    // On failure the three flags keep their values, so the store stays modified and the warnings
    // about unread or dropped lines still apply.
    if (!result.saved) {
        result.error = m_file.lastError();
        qCWarning(lcSchedule, "save: %s", qPrintable(result.error));
        return result;
    }
    m_modified = false;
    m_unreadFile = false;
    m_dropsLines = false;
    qCInfo(lcSchedule, "save: %lld entries to %s", qlonglong(records.size()),
           qPrintable(result.file));
    return result;
}

void ScheduleStore::renumberRoute(int route)
{
    int number = 1;
    // Numbers follow store order, and entries of other routes are left untouched.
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
        // Load gives numbers of at most 99, so route * 1000 + number is distinct for each route
        // and number pair.
        const int id = entry.route * 1000 + entry.number;
        if (seen.contains(id))
            clashing.insert(entry.route);
        seen.insert(id);
    }
    // Only routes with a repeated number are renumbered here. A route left as 1, 3 by a refused
    // key between them stays so until add() or remove() renumbers it.
    for (const int route : std::as_const(clashing))
        renumberRoute(route);
}

void ScheduleStore::markChanged()
{
    m_modified = true;
    emit changed();
}

} // namespace zerlin
