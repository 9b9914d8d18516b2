#include "schedule_store.h"

#include "prompter.h"
#include "routes.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace zerlin {

ScheduleStore::ScheduleStore(const QString &notePath, Prompter *prompter, QObject *parent)
    : QObject(parent)
    , m_file(notePath)
    , m_prompter(prompter)
{}

ScheduleStore::~ScheduleStore() = default;

QString ScheduleStore::itemKey(int route, int number)
{
    return QStringLiteral("key") + twoDigits(route) + twoDigits(number);
}

int ScheduleStore::CountRouteEntries(int route) const
{
    int count = 0;
    for (const ScheduleItem &item : m_items) {
        if (item.data.route == route)
            ++count;
    }
    return count;
}

QList<ScheduleEntry> ScheduleStore::entriesOfRoute(int route) const
{
    QList<ScheduleEntry> entries;
    for (const ScheduleItem &item : m_items) {
        if (item.data.route == route)
            entries.append(item.data);
    }
    return entries;
}

const ScheduleEntry *ScheduleStore::find(int route, int number) const
{
    for (const ScheduleItem &item : m_items) {
        if (item.data.route == route && item.data.number == number)
            return &item.data;
    }
    return nullptr;
}

bool ScheduleStore::AddEntry(ScheduleEntry entry)
{
    const int route = entry.route;
    const int count = CountRouteEntries(route);
    if (count >= kMaxRouteEntries) {
        inform(QStringLiteral("最多99条"));
        return false;
    }
    const int number = count + 1;
    const auto keyTaken = [this](const QString &key) {
        return std::any_of(m_items.cbegin(), m_items.cend(),
                           [&key](const ScheduleItem &item) { return item.key == key; });
    };
    const QString key = itemKey(route, number);
    // Only an edited file can leave a route with gaps or a key that names
    // another route; dense renumbering makes count + 1 free again.
    if (find(route, number) || keyTaken(key)) {
        renumberRoute(route);
        if (keyTaken(key))
            renumberAllRoutes();
    }
    entry.number = number;
    m_items.append({key, entry});
    markChanged();
    return true;
}

void ScheduleStore::LoadSchedule()
{
    m_items.clear();
    m_file.reload();
    const QString end = emptyRecord();
    // Records that name another route than their key (only an edited file
    // holds them) can bring a route past 99 entries, more than its keys can
    // number; those beyond the 99th are not taken in.
    QHash<int, int> held;
    for (int route = 1; route <= kRouteCount; ++route) {
        for (int number = 1; number <= kMaxRouteEntries; ++number) {
            const QString fileKey = twoDigits(route) + twoDigits(number);
            const QString text = m_file.ReadNote(fileKey);
            if (text == end)
                break;
            ScheduleEntry entry = ScheduleEntry::fromRecord(text);
            if (held[entry.route]++ >= kMaxRouteEntries)
                continue;
            entry.number = number;
            m_items.append({QStringLiteral("key") + fileKey, entry});
        }
    }
    renumberClashingRoutes();
    m_modified = false;
    emit changed();
}

bool ScheduleStore::CmdDel(int route, const QList<int> &numbers)
{
    if (!confirm(QStringLiteral("删除当前信息吗？")))
        return false;
    const qsizetype before = m_items.size();
    m_items.removeIf([&](const ScheduleItem &item) {
        return item.data.route == route && numbers.contains(item.data.number);
    });
    if (m_items.size() == before)
        return false;
    renumberRoute(route);
    markChanged();
    return true;
}

bool ScheduleStore::CmdDelAll(int route)
{
    if (!confirm(QStringLiteral("删除所有信息吗？")))
        return false;
    const qsizetype removed =
        m_items.removeIf([route](const ScheduleItem &item) { return item.data.route == route; });
    if (removed > 0)
        markChanged();
    return true;
}

QList<NoteFile::Record> ScheduleStore::saveRecords() const
{
    QList<NoteFile::Record> records;
    records.reserve(m_items.size());
    for (int route = 1; route <= kRouteCount; ++route) {
        int number = 1;
        for (const ScheduleItem &item : m_items) {
            if (item.data.route != route)
                continue;
            records.append({twoDigits(route) + twoDigits(number), item.data.record()});
            ++number;
        }
    }
    return records;
}

bool ScheduleStore::CmdSave()
{
    if (!m_file.WriteAll(saveRecords())) {
        QString text = QStringLiteral("保存失败！\n%1").arg(m_file.lastError());
        if (!m_file.setAsidePath().isEmpty())
            text += QStringLiteral("\n原文件已移至 %1")
                        .arg(QDir::toNativeSeparators(m_file.setAsidePath()));
        inform(text);
        return false;
    }
    m_modified = false;
    inform(QStringLiteral("保存成功！"));
    return true;
}

void ScheduleStore::renumberRoute(int route)
{
    int number = 1;
    for (ScheduleItem &item : m_items) {
        if (item.data.route != route)
            continue;
        item.data.number = number;
        item.key = itemKey(route, number);
        ++number;
    }
    // A loaded entry may still sit under a key that names another route; if
    // the new keys meet one, every route is numbered afresh, which gives
    // every entry a key of its own.
    QSet<QString> keys;
    for (const ScheduleItem &item : std::as_const(m_items)) {
        if (keys.contains(item.key)) {
            renumberAllRoutes();
            return;
        }
        keys.insert(item.key);
    }
}

void ScheduleStore::renumberAllRoutes()
{
    QHash<int, int> next;
    for (ScheduleItem &item : m_items) {
        const int number = ++next[item.data.route];
        item.data.number = number;
        item.key = itemKey(item.data.route, number);
    }
}

void ScheduleStore::renumberClashingRoutes()
{
    QSet<int> seen;
    QSet<int> clashing;
    for (const ScheduleItem &item : std::as_const(m_items)) {
        const int id = item.data.route * 1000 + item.data.number;
        if (seen.contains(id))
            clashing.insert(item.data.route);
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

void ScheduleStore::inform(const QString &text)
{
    if (m_prompter)
        m_prompter->inform(promptTitle(), text);
}

bool ScheduleStore::confirm(const QString &text)
{
    return m_prompter && m_prompter->confirm(promptTitle(), text);
}

} // namespace zerlin
