// The service's operations behind the web page's schedule and day picture:
// edits through the store with the file's version, and the on-periods of a
// local day from the schedule model, clock changes included; entries of
// the companion file added, moved between the files and removed.
#include "fake_serial_port.h"
#include "file_size_limit.h"
#include "note_file.h"
#include "schedule_service.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace zerlin;

namespace {

// Every expected time is in this zone, so the spring change on 29 March 2026 and the autumn change
// on 25 October 2026 show in the data.
const QTimeZone kBerlin("Europe/Berlin");

// Builds a daily entry at hour:minute with no range checks, so the data rows can build hour 24 or
// route 17 on purpose; other fields keep ScheduleEntry's defaults.
ScheduleEntry daily(int route, bool on, int hour, int minute)
{
    ScheduleEntry entry;
    entry.route = route;
    entry.energise = on;
    entry.setDayRule(DayRule::Daily);
    entry.hour = hour;
    entry.minute = minute;
    return entry;
}

// A new Note.ini entry as the door takes it: without a name, the holidays
// as the service's Note.ini entries keep them.
CompanionEntry noteEntry(const ScheduleEntry &entry)
{
    // Clearing the id leaves the key to the service; a plain clock entry then lands in Note.ini
    // under a route-and-number key such as 0702.
    CompanionEntry taken = companionEntryOf(entry, HolidayPolicy::Run);
    taken.id.clear();
    return taken;
}

CompanionEntry companion(const char *text, const char *id = "")
{
    // std::get throws if the text does not parse, so a mistyped fixture stops the test right here.
    // The id passed in then replaces whatever fromText set.
    CompanionEntry entry = std::get<CompanionEntry>(
        CompanionEntry::fromText(QStringLiteral("e"), QString::fromLatin1(text)));
    entry.id = QString::fromLatin1(id);
    return entry;
}

QString readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives no text instead of failing, so tests use QFile::exists to
    // tell a missing file apart.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

} // namespace

// These declarations let QTest::addColumn and QFETCH carry the two entry types in data rows.
Q_DECLARE_METATYPE(zerlin::ScheduleEntry)
Q_DECLARE_METATYPE(zerlin::CompanionEntry)

class TestScheduleEditing : public QObject
{
    Q_OBJECT

private:
    // Writes Note.ini directly with keys made of the route and a per-route running number: entries
    // on routes 7, 7 and 1 get 0701, 0702 and 0101. Only then is the service built over it.
    void start(const QList<ScheduleEntry> &entries)
    {
        QList<NoteFile::Record> records;
        QHash<int, int> numbers;
        for (const ScheduleEntry &entry : entries)
            records.append(
                {twoDigits(entry.route) + twoDigits(++numbers[entry.route]), entry.record()});
        NoteFile file(notePath());
        // A failed QVERIFY returns only from this helper, not from the calling test.
        QVERIFY(file.save(records));
        ServiceConfig config;
        config.device = QStringLiteral("/dev/fake0");
        config.schedulePath = notePath();
        config.companionPath = m_companionPath;
        config.randomSeedPath = m_dir.filePath(QStringLiteral("random-seed"));
        config.location = m_location;
        // Each call builds a new service on a new FakeSerialPort. setClock, set before start,
        // makes the service read m_now, fixed in init at 20 March 2026, 12:00 Berlin.
        m_service = std::make_unique<ScheduleService>(config, new FakeSerialPort);
        m_service->setClock([this] { return m_now; });
        m_service->start();
    }

    QString notePath() const { return m_dir.filePath(QStringLiteral("Note.ini")); }

    void writeCompanion(const QByteArray &text)
    {
        QFile file(m_companionPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Truncate drops earlier content, and the size check confirms the whole text was written.
        QCOMPARE(file.write(text), text.size());
    }

    // This needs start to have run, since it reads the service's current version.
    QString version() const { return m_service->scheduleEntries().version; }

    // One directory serves all test functions; init deletes the two files each test may leave
    // behind.
    QTemporaryDir m_dir;
    std::unique_ptr<ScheduleService> m_service;
    QDateTime m_now;
    QString m_companionPath;
    std::optional<GeoLocation> m_location;

private slots:
    void init()
    {
        // The companion path and the location are also reset here, because single tests point the
        // path into "blocker/" or clear the location.
        QFile::remove(notePath());
        m_companionPath = m_dir.filePath(QStringLiteral("Note.extra.ini"));
        QFile::remove(m_companionPath);
        // Noon on 20 March is still winter time, nine days before the spring change.
        m_now = QDateTime(QDate(2026, 3, 20), QTime(12, 0), kBerlin);
        m_location = GeoLocation{52.52, 13.405};
    }

    void cleanup() { m_service.reset(); }

    // The three rows share the local times 03:30 and 22:00 but differ in the day's real length.
    void aDayHasTheModelsOnPeriodsOverItsRealLength_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QDateTime>("firstEnd");
        QTest::addColumn<QDateTime>("secondStart");
        QTest::newRow("spring change: 23 h")
            << QDate(2026, 3, 29) << qint64(23 * 3600)
            << QDateTime(QDate(2026, 3, 29), QTime(3, 30), kBerlin)
            << QDateTime(QDate(2026, 3, 29), QTime(22, 0), kBerlin);
        QTest::newRow("ordinary day: 24 h") << QDate(2026, 3, 20) << qint64(24 * 3600)
                                            << QDateTime(QDate(2026, 3, 20), QTime(3, 30), kBerlin)
                                            << QDateTime(QDate(2026, 3, 20), QTime(22, 0), kBerlin);
        QTest::newRow("autumn change: 25 h")
            << QDate(2026, 10, 25) << qint64(25 * 3600)
            << QDateTime(QDate(2026, 10, 25), QTime(3, 30), kBerlin)
            << QDateTime(QDate(2026, 10, 25), QTime(22, 0), kBerlin);
    }
    void aDayHasTheModelsOnPeriodsOverItsRealLength()
    {
        QFETCH(QDate, date);
        QFETCH(qint64, seconds);
        QFETCH(QDateTime, firstEnd);
        QFETCH(QDateTime, secondStart);
        // On since 22:00 the day before; 01:30 finds it on already, so the
        // day's first period runs from midnight to 03:30.
        start({daily(2, true, 1, 30), daily(2, false, 3, 30), daily(2, true, 22, 0)});
        const DayPlan plan = m_service->dayPlan(date);
        // The length counts real seconds: midnight to midnight on 29 March is 23 × 3600 = 82800.
        QCOMPARE(plan.start.secsTo(plan.end), seconds);
        // Exactly two periods: from the day's start to 03:30, and from 22:00 to its end. The 01:30
        // entry adds none because the route is already on.
        QCOMPARE(plan.routes[2].size(), 2);
        QCOMPARE(plan.routes[2][0].from, plan.start);
        QCOMPARE(plan.routes[2][0].to, firstEnd);
        QCOMPARE(plan.routes[2][1].from, secondStart);
        QCOMPARE(plan.routes[2][1].to, plan.end);
        // plan.routes is indexed by route number, 1 to kRouteCount, and only route 2 may have
        // periods.
        for (int route = 1; route <= kRouteCount; ++route) {
            if (route != 2)
                QVERIFY(plan.routes[size_t(route)].isEmpty());
        }
    }

    void anOnPeriodAcrossTheSkippedHourLastsItsRealTime()
    {
        start({daily(4, true, 1, 0), daily(4, false, 4, 0)});
        // On 29 March the clocks jump from 02:00 to 03:00, so the three wall-clock hours from
        // 01:00 to 04:00 are 2 × 3600 = 7200 real seconds.
        const DayPlan plan = m_service->dayPlan(QDate(2026, 3, 29));
        QCOMPARE(plan.routes[4].size(), 1);
        QCOMPARE(plan.routes[4][0].from.secsTo(plan.routes[4][0].to),
                 2 * 3600); // 01:00+1 to 04:00+2
    }

    void anEditGoesThroughTheStoreAndTheServiceTakesItAtOnce()
    {
        // Route 7 starts with a single off entry.
        start({daily(1, true, 6, 0), daily(7, false, 15, 0)});
        QVERIFY(!m_service->route(7).next); // off every day: never a switch
        const ScheduleEntries before = m_service->scheduleEntries();
        QCOMPARE(before.entries.size(), 2);
        const EditResult added =
            m_service->addEntry(noteEntry(daily(7, true, 13, 0)), before.version);
        QVERIFY(std::holds_alternative<ScheduleEntries>(added));
        const ScheduleEntries after = std::get<ScheduleEntries>(added);
        QVERIFY(after.version != before.version);
        QCOMPARE(m_service->snapshot().scheduleEntries, 3);
        // The new entry is route 7's second, hence the key 0702.
        QVERIFY(readFile(notePath())
                    .contains(QStringLiteral("0702=") + daily(7, true, 13, 0).record()));
        // The service follows the edit without a reload: with now at 12:00, route 7's next switch
        // is 13:00 today.
        QVERIFY(m_service->route(7).next);
        QCOMPARE(m_service->route(7).next->at,
                 QDateTime(QDate(2026, 3, 20), QTime(13, 0), kBerlin));

        // A replacement keeps the entry's key; a removal renumbers.
        const EditResult replaced = m_service->replaceEntry(
            QStringLiteral("0701"), noteEntry(daily(7, false, 14, 0)), after.version);
        QVERIFY(std::holds_alternative<ScheduleEntries>(replaced));
        QVERIFY(readFile(notePath())
                    .contains(QStringLiteral("0701=") + daily(7, false, 14, 0).record()));
        // Removing 0701 renumbers: the former 0702, on at 13:00, becomes 0701, and no 0702 is
        // left.
        const EditResult removed = m_service->removeEntry(
            QStringLiteral("0701"), std::get<ScheduleEntries>(replaced).version);
        QVERIFY(std::holds_alternative<ScheduleEntries>(removed));
        QCOMPARE(m_service->snapshot().scheduleEntries, 2);
        QVERIFY(readFile(notePath())
                    .contains(QStringLiteral("0701=") + daily(7, true, 13, 0).record()));
        QVERIFY(!readFile(notePath()).contains(QStringLiteral("0702=")));
    }

    void aFileChangedSinceItsVersionIsAConflictAndStaysAsItWas()
    {
        start({daily(1, true, 6, 0)});
        const QString version = m_service->scheduleEntries().version;
        // A second NoteFile writes behind the service's back, so the file no longer matches the
        // version read above.
        NoteFile other(notePath());
        QVERIFY(other.save({{QStringLiteral("0101"), daily(1, true, 6, 0).record()},
                            {QStringLiteral("0102"), daily(1, false, 7, 0).record()}}));
        const QString written = readFile(notePath());
        // The edit is refused as a Conflict, and the file stays byte for byte as the other writer
        // left it.
        const EditResult result = m_service->addEntry(noteEntry(daily(3, true, 8, 0)), version);
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        QCOMPARE(std::get<EditRefusal>(result).kind, EditRefusal::Kind::Conflict);
        QCOMPARE(readFile(notePath()), written);
    }

    void entriesTheScheduleCannotHoldAreRefused_data()
    {
        QTest::addColumn<ScheduleEntry>("entry");
        QTest::addColumn<int>("kind");
        ScheduleEntry hour = daily(1, true, 24, 0);
        QTest::newRow("hour 24") << hour << int(EditRefusal::Kind::Invalid);
        ScheduleEntry route = daily(17, true, 1, 0);
        QTest::newRow("route 17") << route << int(EditRefusal::Kind::Invalid);
        ScheduleEntry noWeekday = daily(1, true, 1, 0);
        noWeekday.setDayRule(DayRule::Weekly);
        QTest::newRow("weekly without a day") << noWeekday << int(EditRefusal::Kind::Invalid);
        // The test body fills route 5 with 99 entries before this row runs, so one more on route 5
        // is refused.
        ScheduleEntry full = daily(5, true, 1, 0);
        QTest::newRow("route full") << full << int(EditRefusal::Kind::Invalid);
    }
    void entriesTheScheduleCannotHoldAreRefused()
    {
        QFETCH(ScheduleEntry, entry);
        QFETCH(int, kind);
        QList<ScheduleEntry> fullRoute;
        // i / 60 and i % 60 give distinct times from 00:00 to 01:38, alternating on and off.
        for (int i = 0; i < 99; ++i)
            fullRoute.append(daily(5, i % 2 == 0, i / 60, i % 60));
        start(fullRoute);
        const QString before = readFile(notePath());
        const EditResult result =
            m_service->addEntry(noteEntry(entry), m_service->scheduleEntries().version);
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        QCOMPARE(int(std::get<EditRefusal>(result).kind), kind);
        QCOMPARE(readFile(notePath()), before);
        // Only route 5 has entries, so key 0101 does not exist and its removal is refused too.
        QVERIFY(std::holds_alternative<EditRefusal>(
            m_service->removeEntry(QStringLiteral("0101"), m_service->scheduleEntries().version)));
    }

    void aSunEntryGoesIntoTheCompanionFileAndIsInForceAtOnce()
    {
        // Route 4 has only an off at 23:00, so any next switch for it can only come from the sun
        // entry.
        start({daily(4, false, 23, 0)});
        const QString note = readFile(notePath());
        const QString before = version();
        const EditResult added =
            m_service->addEntry(companion("route 4 on sunset +15 daily"), before);
        QVERIFY(std::holds_alternative<ScheduleEntries>(added));
        const ScheduleEntries after = std::get<ScheduleEntries>(added);
        QVERIFY(after.version != before);
        QCOMPARE(after.companion.size(), 1);
        QCOMPARE(after.companion.first().id, QStringLiteral("route4-1"));
        QVERIFY(readFile(m_companionPath)
                    .contains(QStringLiteral("route4-1 = route 4 on sunset +15 daily\n")));
        // A sun entry is written only to the companion file; Note.ini is untouched.
        QCOMPARE(readFile(notePath()), note);
        // Berlin's sunset on 2026-03-20 is about 18:24 (winter time).
        const std::optional<ScheduleModel::Switch> next = m_service->route(4).next;
        QVERIFY(next);
        QCOMPARE(next->entryKey, QStringLiteral("route4-1"));
        // Sunset at about 18:24 plus the +15 offset gives about 18:39, inside the 18:30 to 18:50
        // window.
        QVERIFY2(next->at > QDateTime(QDate(2026, 3, 20), QTime(18, 30), kBerlin) &&
                     next->at < QDateTime(QDate(2026, 3, 20), QTime(18, 50), kBerlin),
                 qPrintable(next->at.toString(Qt::ISODate)));

        const EditResult removed =
            m_service->removeEntry(QStringLiteral("route4-1"), after.version);
        QVERIFY(std::holds_alternative<ScheduleEntries>(removed));
        QVERIFY(std::get<ScheduleEntries>(removed).companion.isEmpty());
        // As with route 7 earlier, an off-only schedule gives route 4 no next switch.
        QVERIFY(!m_service->route(4).next);
        QVERIFY(!readFile(m_companionPath).contains(QStringLiteral("route4-1")));
        QCOMPARE(readFile(notePath()), note);
    }

    void aSunEntryWithoutALocationIsRefusedAndNothingIsWritten()
    {
        // The location is cleared before start, so the service is built without one.
        m_location.reset();
        start({daily(1, true, 6, 0)});
        const EditResult result =
            m_service->addEntry(companion("route 4 on sunset daily", "porch"), version());
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        QCOMPARE(std::get<EditRefusal>(result).kind, EditRefusal::Kind::Invalid);
        QVERIFY2(std::get<EditRefusal>(result).reason.contains(QStringLiteral("[location]")),
                 qPrintable(std::get<EditRefusal>(result).reason));
        // A refused add does not even create the companion file.
        QVERIFY(!QFile::exists(m_companionPath));
        // A clock entry with options needs no location.
        QVERIFY(std::holds_alternative<ScheduleEntries>(m_service->addEntry(
            companion("route 4 on 18:00:00 daily random 5", "porch"), version())));
        QVERIFY(readFile(m_companionPath)
                    .contains(QStringLiteral("porch = route 4 on 18:00:00 daily random 5")));
    }

    void companionEntriesTheFileCannotHoldAreRefused_data()
    {
        QTest::addColumn<CompanionEntry>("entry");
        QTest::addColumn<QString>("reason");
        // Each row sits just past a limit (361, 61, route 0) or reuses dusk-lamp, which the test
        // body writes into the companion file; reasons are matched as substrings.
        CompanionEntry farOffset = companion("route 4 on sunset daily");
        farOffset.offsetMinutes = 361;
        QTest::newRow("offset 361") << farOffset << "-360 to +360";
        CompanionEntry wideRandom = companion("route 4 on 10:00:00 daily");
        wideRandom.randomMinutes = 61;
        QTest::newRow("random 61") << wideRandom << "0 to 60";
        CompanionEntry route = companion("route 4 on 10:00:00 daily random 5");
        route.route = 0;
        QTest::newRow("route 0") << route << "the route must be 1 to";
        CompanionEntry taken = companion("route 4 on 10:00:00 daily random 5", "dusk-lamp");
        QTest::newRow("name taken") << taken << "'dusk-lamp' already";
    }
    void companionEntriesTheFileCannotHoldAreRefused()
    {
        QFETCH(CompanionEntry, entry);
        QFETCH(QString, reason);
        // The companion file exists before start, so dusk-lamp is taken, and Note.ini is empty.
        writeCompanion("version = 1\n[entries]\ndusk-lamp = route 2 on dusk daily\n");
        start({});
        const QString before = readFile(m_companionPath);
        const EditResult result = m_service->addEntry(entry, version());
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        QCOMPARE(std::get<EditRefusal>(result).kind, EditRefusal::Kind::Invalid);
        QVERIFY2(std::get<EditRefusal>(result).reason.contains(reason),
                 qPrintable(std::get<EditRefusal>(result).reason));
        // A refused edit leaves the companion file byte for byte as it was.
        QCOMPARE(readFile(m_companionPath), before);
    }

    void aPlainClockEntryIsKeptInNoteIni()
    {
        start({});
        const EditResult added =
            m_service->addEntry(companion("route 3 on 06:30:15 weekdays 1,3,7"), version());
        QVERIFY(std::holds_alternative<ScheduleEntries>(added));
        QCOMPARE(std::get<ScheduleEntries>(added).entries.size(), 1);
        // The day list 1,3,7 becomes a seven-character string with '1' at positions 1, 3 and 7.
        QCOMPARE(std::get<ScheduleEntries>(added).entries.first().weekdays,
                 QStringLiteral("1010001"));
        // Without options the entry stays in Note.ini as route 3's first, key 0301, and no
        // companion file is created.
        QVERIFY(readFile(notePath()).contains(QStringLiteral("0301=")));
        QVERIFY(!QFile::exists(m_companionPath));
    }

    void anEntryMovesBetweenTheFilesWithItsOptions()
    {
        // Route 3 starts with 0301, on at 06:00, and 0302, off at 07:00.
        start({daily(3, true, 6, 0), daily(3, false, 7, 0)});
        // A random window: Note.ini cannot hold it any more.
        EditResult result = m_service->replaceEntry(
            QStringLiteral("0301"), companion("route 3 on 06:00:00 daily random 10"), version());
        QVERIFY(std::holds_alternative<ScheduleEntries>(result));
        ScheduleEntries now = std::get<ScheduleEntries>(result);
        QCOMPARE(now.entries.size(), 1);
        // Only the 07:00 off stays in Note.ini: 7 × 3600 = 25200 seconds into the day.
        QCOMPARE(now.entries.first().secondOfDay(), 7 * 3600);
        QCOMPARE(now.companion.size(), 1);
        QCOMPARE(now.companion.first().text(),
                 QStringLiteral("route 3 on 06:00:00 daily random 10"));
        // The test takes whatever id the service chose rather than assuming one.
        const QString moved = now.companion.first().id;
        QVERIFY(readFile(m_companionPath).contains(moved + QStringLiteral(" = route 3 on")));
        QVERIFY(!readFile(notePath()).contains(daily(3, true, 6, 0).record()));

        // Without it, back to Note.ini; the companion file keeps no trace.
        result =
            m_service->replaceEntry(moved, companion("route 3 on 06:05:00 daily"), now.version);
        QVERIFY(std::holds_alternative<ScheduleEntries>(result));
        now = std::get<ScheduleEntries>(result);
        QVERIFY(now.companion.isEmpty());
        QCOMPARE(now.entries.size(), 2);
        QVERIFY(readFile(notePath()).contains(daily(3, true, 6, 5).record()));
        QVERIFY(!readFile(m_companionPath).contains(moved));
        // The snapshot counts the two files apart: 0 companion entries and 2 Note.ini entries.
        QCOMPARE(m_service->snapshot().companionEntries, 0);
        QCOMPARE(m_service->snapshot().scheduleEntries, 2);
    }

    void aCompanionFileChangedSinceTheVersionIsAConflictForEitherFile()
    {
        writeCompanion("version = 1\n[entries]\n");
        start({daily(1, true, 6, 0)});
        const QString before = version();
        // The hand edit comes after the version was read.
        writeCompanion("version = 1\n[entries]\nhand = route 2 on 10:00:00 daily random 1\n");
        const QString written = readFile(m_companionPath);
        const QString note = readFile(notePath());
        // Both adds are Conflicts, one aimed at each file, because a single version covers both
        // files.
        for (const EditResult &result :
             {m_service->addEntry(companion("route 4 on sunset daily"), before),
              m_service->addEntry(noteEntry(daily(3, true, 8, 0)), before)}) {
            QVERIFY(std::holds_alternative<EditRefusal>(result));
            QCOMPARE(std::get<EditRefusal>(result).kind, EditRefusal::Kind::Conflict);
        }
        QCOMPARE(readFile(m_companionPath), written);
        QCOMPARE(readFile(notePath()), note);
    }

    void aCompanionFileWithLinesNotTakenInRefusesEditsOfItOnly()
    {
        // A line at 25:00:00 cannot be taken in, so the companion file is not editable.
        writeCompanion("version = 1\n[entries]\nbroken = route 7 off 25:00:00 daily\n");
        start({daily(1, true, 6, 0)});
        const QString written = readFile(m_companionPath);
        EditResult result = m_service->addEntry(companion("route 4 on sunset daily"), version());
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        // The kind is Failed, not Invalid: the fault lies in the file, not in the request.
        QCOMPARE(std::get<EditRefusal>(result).kind, EditRefusal::Kind::Failed);
        QVERIFY2(std::get<EditRefusal>(result).reason.contains(QStringLiteral("mend it first")),
                 qPrintable(std::get<EditRefusal>(result).reason));
        QCOMPARE(readFile(m_companionPath), written);
        // Note.ini takes the edit, but both files are taken in force
        // together: the answer says the schedule in force stays.
        result = m_service->addEntry(noteEntry(daily(3, true, 8, 0)), version());
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        QVERIFY2(std::get<EditRefusal>(result).reason.startsWith(
                     QStringLiteral("the change was saved, but the schedule in force stays")),
                 qPrintable(std::get<EditRefusal>(result).reason));
        // Despite the refusal, Note.ini holds the new entry.
        QVERIFY(readFile(notePath()).contains(daily(3, true, 8, 0).record()));
        QCOMPARE(readFile(m_companionPath), written);
    }

    void aMoveWhoseFirstWriteFailsLeavesBothFilesAsTheyWere()
    {
        // The companion file's folder cannot be made: a file is in its way.
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_companionPath = m_dir.filePath(QStringLiteral("blocker/Note.extra.ini"));
        start({daily(3, true, 6, 0), daily(3, false, 7, 0)});
        const QString note = readFile(notePath());
        // The move writes the companion file first, and that write fails.
        const EditResult result = m_service->replaceEntry(
            QStringLiteral("0301"), companion("route 3 on 06:00:00 daily random 10"), version());
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        QCOMPARE(std::get<EditRefusal>(result).kind, EditRefusal::Kind::Failed);
        QVERIFY2(
            std::get<EditRefusal>(result).reason.contains(QStringLiteral("nothing was changed")),
            qPrintable(std::get<EditRefusal>(result).reason));
        QCOMPARE(readFile(notePath()), note);
        QCOMPARE(m_service->scheduleEntries().entries.size(), 2);
        // The old entries stay in force: route 3's next switch still comes from 0301.
        QCOMPARE(m_service->route(3).next->entryKey, QStringLiteral("0301"));
    }

    void aMoveWhoseSecondWriteFailsPutsTheFirstFileBack()
    {
        // Many entries make the companion file larger than the largest file
        // this process may write; Note.ini stays below it.
        QByteArray text = "version = 1\n[entries]\nmover = route 3 on 06:00:00 daily random 10\n";
        // Eighty filler lines of about 45 bytes each push the companion file past 3072 bytes;
        // hours cycle through 00 to 23.
        for (int i = 0; i < 80; ++i)
            text += QStringLiteral("filler%1 = route 9 on %2:00:00 daily random 1\n")
                        .arg(i)
                        .arg(i % 24, 2, 10, QLatin1Char('0'))
                        .toLatin1();
        writeCompanion(text);
        start({daily(1, true, 6, 0)});
        const QString note = readFile(notePath());
        const QString extra = readFile(m_companionPath);
        // These sizes guard the premise: Note.ini under 1024 and the companion file over 3072,
        // with the 2048 limit in between.
        QVERIFY2(note.size() < 1024 && extra.size() > 3072,
                 qPrintable(QStringLiteral("%1 %2").arg(note.size()).arg(extra.size())));
        const QString from = version();
        EditResult result;
        {
            // The limit is scoped to this block, so it is lifted before the files are read back.
            // Writing mover to Note.ini stays under 2048; rewriting the companion file does not,
            // so Note.ini must be put back.
            const FileSizeLimit limit(2048);
            result = m_service->replaceEntry(QStringLiteral("mover"),
                                             companion("route 3 on 06:00:00 daily"), from);
        }
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        QCOMPARE(std::get<EditRefusal>(result).kind, EditRefusal::Kind::Failed);
        QVERIFY2(std::get<EditRefusal>(result).reason.contains(QStringLiteral("put back")),
                 qPrintable(std::get<EditRefusal>(result).reason));
        QCOMPARE(readFile(notePath()), note);
        QCOMPARE(readFile(m_companionPath), extra);
        // The version is unchanged, so the caller's version still holds after the roll-back.
        QCOMPARE(version(), from);
    }
};

QTEST_GUILESS_MAIN(TestScheduleEditing)
#include "tst_schedule_editing.moc"
