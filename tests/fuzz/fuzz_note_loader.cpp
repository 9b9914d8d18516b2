// Arbitrary Note.ini contents through the load, the record text, the route
// count, one evaluator tick and the schedule model, then a save and a reload that must give back
// the same entries. The raw bytes, whole and line by line, also go straight
// to the record parser. Nothing may crash, and every property below holds.
#include "note_file.h"
#include "route_table.h"
#include "schedule_entry.h"
#include "schedule_evaluator.h"
#include "schedule_model.h"
#include "schedule_store.h"
#include "table_route_switch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

using zerlin::ScheduleEntry;
using zerlin::ScheduleStore;

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// One folder for the whole run: the program's folder, a second folder for
// the saved copy, and a home of its own so nothing reaches the user's trash.
// The save syncs its file to disk; in memory that costs nothing, so the
// folder goes there where the system offers one.
QString sandboxTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    const QString base =
        QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    return base + QStringLiteral("/fuzz_note_loader-XXXXXX");
}

struct Sandbox
{
    Sandbox()
        : dir(sandboxTemplate())
    {
        check(dir.isValid());
        qputenv("HOME", dir.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("home/.local/share")).toLocal8Bit());
        check(QDir().mkpath(dir.filePath(QStringLiteral("prog"))));
        check(QDir().mkpath(dir.filePath(QStringLiteral("copy"))));
    }
    QString note() const { return dir.filePath(QStringLiteral("prog/Note.ini")); }
    QString copy() const { return dir.filePath(QStringLiteral("copy/Note.ini")); }

    QTemporaryDir dir;
};

Sandbox *g_sandbox = nullptr;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A 26-character text with digits in every flag and number position reads
// back from record() as itself, flags written as '0' or '1'; anything else
// gives the all-default entry.
void checkRecordText(const QString &text)
{
    const ScheduleEntry entry = ScheduleEntry::fromRecord(text);
    check(entry.number == 0);
    bool wellFormed = text.size() == zerlin::kRecordLength;
    for (qsizetype i = 0; wellFormed && i < text.size(); ++i) {
        if (i < 3 || i >= 10)
            wellFormed = isDigit(text[i]);
    }
    if (!wellFormed) {
        check(entry == ScheduleEntry());
        return;
    }
    QString expected = text;
    for (int i = 0; i < 3; ++i)
        expected[i] = text[i] == QLatin1Char('0') ? QLatin1Char('0') : QLatin1Char('1');
    check(entry.record() == expected);
}

void checkRoundTrip(const ScheduleEntry &entry)
{
    const QString text = entry.record();
    check(text.size() == zerlin::kRecordLength);
    ScheduleEntry expected = entry;
    expected.number = 0;
    check(ScheduleEntry::fromRecord(text) == expected);
}

// Keys are unique, and so are the numbers within a route, which stay within
// 1 to 99.
void checkKeysAndNumbers(const ScheduleStore &store)
{
    QSet<QString> keys;
    QSet<int> numbers;
    for (const ScheduleEntry &item : store.entries()) {
        check(!keys.contains(item.fileKey()));
        keys.insert(item.fileKey());
        const int id = item.route * 1000 + item.number;
        check(!numbers.contains(id));
        numbers.insert(id);
        check(item.number >= 1 && item.number <= ScheduleStore::kMaxRouteEntries);
    }
}

void checkCounts(const ScheduleStore &store)
{
    QHash<int, int> perRoute;
    for (const ScheduleEntry &item : store.entries())
        ++perRoute[item.route];
    for (int route = 0; route <= 17; ++route) {
        check(store.countOf(route) == perRoute.value(route));
        check(store.countOf(route) <= ScheduleStore::kMaxRouteEntries);
    }
}

// What a reload of the saved file must hold: the entries of routes 1 to 16,
// route after route, each numbered from 1 in store order.
QList<ScheduleEntry> expectedAfterReload(const ScheduleStore &store)
{
    QList<ScheduleEntry> expected;
    for (int route = 1; route <= 16; ++route) {
        int number = 0;
        for (const ScheduleEntry &item : store.entries()) {
            if (item.route != route)
                continue;
            ScheduleEntry entry = item;
            entry.number = int(++number);
            expected.append(entry);
        }
    }
    return expected;
}

bool firesOn(const ScheduleEntry &entry, const QDate &date, int secondOfDay)
{
    if (entry.hour * 3600 + entry.minute * 60 + entry.second != secondOfDay)
        return false;
    if (entry.dayRule() == zerlin::DayRule::Daily)
        return true;
    if (entry.dayRule() == zerlin::DayRule::Weekly)
        return entry.weekdays.size() == 7 &&
               entry.weekdays[date.dayOfWeek() - 1] == QLatin1Char('1');
    return entry.year == date.year() && entry.month == date.month() && entry.day == date.day();
}

// Two ticks: one on time two seconds before midnight, the next four seconds
// later, which catches up the three seconds it skipped on both sides of
// midnight. The route table must hold what the last firing entry of each
// route set, second by second in store order.
void checkEvaluator(const ScheduleStore &store)
{
    testing::TableRouteSwitch routes;
    zerlin::ScheduleEvaluator evaluator(&store, &routes);
    // 2024-02-29 is a Thursday in a leap year; 2024-03-01 a Friday.
    QDateTime now(QDate(2024, 2, 29), QTime(23, 59, 58, 5));
    evaluator.setClock([&now] { return now; });
    evaluator.setEnabled(true);
    evaluator.tick();
    now = now.addSecs(4);
    evaluator.tick();
    evaluator.setEnabled(false);

    std::array<zerlin::RouteState, 17> expected{};
    const auto evaluate = [&](const QDate &date, int secondOfDay) {
        for (const ScheduleEntry &item : store.entries()) {
            const ScheduleEntry &e = item;
            if (zerlin::isRoute(e.route) && firesOn(e, date, secondOfDay))
                expected[e.route] = zerlin::routeState(e.energise);
        }
    };
    for (int second = 86398; second < 86400; ++second)
        evaluate(QDate(2024, 2, 29), second);
    for (int second = 0; second <= 2; ++second)
        evaluate(QDate(2024, 3, 1), second);
    for (int route = 1; route <= 16; ++route)
        check(routes.table.state(route) == expected[route]);
}

// The model on the night of Berlin's spring change: what it says was set
// lies at or before the moment, the switches after it come in time order,
// each changes its route's state, and each route's next switch is the first
// of its own in the list.
void checkModel(const ScheduleStore &store)
{
    const zerlin::ScheduleModel model(store.entries());
    const QDateTime t(QDate(2027, 3, 28), QTime(1, 59, 58), QTimeZone("Europe/Berlin"));
    const zerlin::ScheduleModel::RouteStates states = model.stateAt(t);
    std::array<int, 17> state{};
    for (int route = 1; route <= 16; ++route) {
        if (states[route]) {
            check(states[route]->at <= t && states[route]->entry.route == route);
            state[route] = states[route]->energised ? 2 : 1;
        }
    }
    const QList<zerlin::ScheduleModel::Switch> next = model.nextSwitches(t, 40);
    QDateTime previous = t;
    std::array<bool, 17> seen{};
    for (const zerlin::ScheduleModel::Switch &change : next) {
        check(change.at > t && change.at >= previous && zerlin::isRoute(change.route));
        check(state[change.route] != (change.energised ? 2 : 1));
        state[change.route] = change.energised ? 2 : 1;
        previous = change.at;
        if (!seen[change.route]) {
            seen[change.route] = true;
            const auto first = model.nextSwitchOf(change.route, t);
            check(first && *first == change);
        }
    }
}

void checkSaveAndReload(const ScheduleStore &store)
{
    // No old copy, so the save has nothing to set aside and the trash stays
    // empty however long the run.
    QFile::remove(g_sandbox->copy());
    zerlin::NoteFile copy(g_sandbox->copy());
    check(copy.save(store.saveRecords()));
    check(!copy.changedOnDisk());

    ScheduleStore reloaded(g_sandbox->copy());
    reloaded.load();
    const QList<ScheduleEntry> expected = expectedAfterReload(store);
    check(reloaded.entries().size() == expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        check(reloaded.entries()[i].fileKey() == expected[i].fileKey());
        check(reloaded.entries()[i] == expected[i]);
    }
    check(reloaded.saveRecords() == store.saveRecords());
}

// The file as read: a regular file within the size limit is read, it has not
// changed since, and every key=value line is listed in file order; the first
// of each key in section Note is the one record() gives.
void checkNoteFile(const zerlin::NoteFile &note, qsizetype size)
{
    check(note.readStatus() == zerlin::NoteFile::ReadStatus::Read);
    check(note.readError().isEmpty());
    check(!note.changedOnDisk());
    zerlin::SafeFileStore file(note.path(), zerlin::NoteFile::kMaxFileSize);
    check(file.read().bytes.size() == size);
    check(file.fingerprint().exists && file.fingerprint().size == size);
    QSet<QString> seen;
    int previous = 0;
    for (const zerlin::NoteFile::Line &line : note.lines()) {
        check(line.line > previous);
        previous = line.line;
        check(!line.key.isEmpty());
        if (line.section.compare(QStringLiteral("Note"), Qt::CaseInsensitive) != 0)
            continue;
        const QString key = line.key.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        check(note.record(line.key) == line.value.left(zerlin::kRecordLength));
    }
}

// Every line of the file the load did not take in is in its report, under
// its own key and line number, and every other line became exactly one
// entry: the first line of an entry key in section Note, with a record of a
// possible entry.
void checkReport(const ScheduleStore &store, const ScheduleStore::LoadReport &report)
{
    QHash<int, QString> reported; // line number -> key
    for (const ScheduleStore::NotTakenIn &item : report.notTakenIn) {
        check(!reported.contains(item.line));
        reported.insert(item.line, item.key);
    }
    QList<ScheduleEntry> fromUnreported;
    QSet<QString> keys;
    qsizetype lines = 0;
    for (const zerlin::NoteFile::Line &line : store.noteFile().lines()) {
        ++lines;
        const bool inNote = line.section.compare(QStringLiteral("Note"), Qt::CaseInsensitive) == 0;
        const QString key = line.key.toLower();
        const bool first = inNote && !keys.contains(key);
        if (inNote)
            keys.insert(key);
        if (reported.contains(line.line)) {
            check(reported.value(line.line) == line.key);
            continue;
        }
        check(first);
        check(key.size() == 4 && zerlin::isRoute(key.left(2).toInt()));
        check(line.value.size() == zerlin::kRecordLength);
        const ScheduleEntry entry = ScheduleEntry::fromRecord(line.value);
        check(zerlin::isRoute(entry.route) && entry.hour < 24 && entry.minute < 60 &&
              entry.second < 60);
        fromUnreported.append(entry);
    }
    check(lines == report.notTakenIn.size() + store.entries().size());
    check(fromUnreported.size() == store.entries().size());
    // The store holds them in key order, not file order.
    for (const ScheduleEntry &entry : fromUnreported)
        check(std::any_of(store.entries().cbegin(), store.entries().cend(),
                          [&](const ScheduleEntry &e) { return e.record() == entry.record(); }));
}

// An add on top of what was loaded keeps keys and numbers unique.
void checkAdd(ScheduleStore &store, int route)
{
    const int before = store.countOf(route);
    ScheduleEntry entry;
    entry.route = int(route);
    entry.setDayRule(zerlin::DayRule::Daily);
    const bool added = store.add(entry) == ScheduleStore::AddResult::Added;
    check(added == (before < ScheduleStore::kMaxRouteEntries));
    check(store.countOf(route) == before + (added ? 1 : 0));
    if (added)
        check(store.entries().back().number == before + 1);
    checkKeysAndNumbers(store);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The evaluator arms a timer on every tick; timers want an application.
    new QCoreApplication(*argc, *argv);
    g_sandbox = new Sandbox;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    checkRecordText(QString::fromLatin1(bytes));
    checkRecordText(QString::fromUtf8(bytes));
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        checkRecordText(QString::fromLatin1(line));
        checkRecordText(QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
    }

    {
        QFile file(g_sandbox->note());
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(bytes) == bytes.size());
    }
    ScheduleStore store(g_sandbox->note());
    const ScheduleStore::LoadReport report = store.load();
    checkNoteFile(store.noteFile(), qsizetype(size));
    checkReport(store, report);

    for (const ScheduleEntry &item : store.entries())
        checkRoundTrip(item);
    checkKeysAndNumbers(store);
    checkCounts(store);
    checkEvaluator(store);
    checkModel(store);
    checkSaveAndReload(store);
    checkAdd(store, size > 0 ? data[0] % 18 : 1);
    return 0;
}
