// The service's operations behind the web page's schedule and day picture:
// edits through the store with the file's version, and the on-periods of a
// local day from the schedule model, clock changes included.
#include "fake_serial_port.h"
#include "note_file.h"
#include "schedule_service.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace zerlin;

namespace {

const QTimeZone kBerlin("Europe/Berlin");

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

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

} // namespace

Q_DECLARE_METATYPE(zerlin::ScheduleEntry)

class TestScheduleEditing : public QObject
{
    Q_OBJECT

private:
    void start(const QList<ScheduleEntry> &entries)
    {
        QList<NoteFile::Record> records;
        QHash<int, int> numbers;
        for (const ScheduleEntry &entry : entries)
            records.append(
                {twoDigits(entry.route) + twoDigits(++numbers[entry.route]), entry.record()});
        NoteFile file(notePath());
        QVERIFY(file.save(records));
        ServiceConfig config;
        config.device = QStringLiteral("/dev/fake0");
        config.schedulePath = notePath();
        m_service = std::make_unique<ScheduleService>(config, new FakeSerialPort);
        m_service->setClock([this] { return m_now; });
        m_service->start();
    }

    QString notePath() const { return m_dir.filePath(QStringLiteral("Note.ini")); }

    QTemporaryDir m_dir;
    std::unique_ptr<ScheduleService> m_service;
    QDateTime m_now;

private slots:
    void init()
    {
        QFile::remove(notePath());
        m_now = QDateTime(QDate(2026, 3, 20), QTime(12, 0), kBerlin);
    }

    void cleanup() { m_service.reset(); }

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
        QCOMPARE(plan.start.secsTo(plan.end), seconds);
        QCOMPARE(plan.routes[2].size(), 2);
        QCOMPARE(plan.routes[2][0].from, plan.start);
        QCOMPARE(plan.routes[2][0].to, firstEnd);
        QCOMPARE(plan.routes[2][1].from, secondStart);
        QCOMPARE(plan.routes[2][1].to, plan.end);
        for (int route = 1; route <= kRouteCount; ++route) {
            if (route != 2)
                QVERIFY(plan.routes[size_t(route)].isEmpty());
        }
    }

    void anOnPeriodAcrossTheSkippedHourLastsItsRealTime()
    {
        start({daily(4, true, 1, 0), daily(4, false, 4, 0)});
        const DayPlan plan = m_service->dayPlan(QDate(2026, 3, 29));
        QCOMPARE(plan.routes[4].size(), 1);
        QCOMPARE(plan.routes[4][0].from.secsTo(plan.routes[4][0].to),
                 2 * 3600); // 01:00+1 to 04:00+2
    }

    void anEditGoesThroughTheStoreAndTheServiceTakesItAtOnce()
    {
        start({daily(1, true, 6, 0), daily(7, false, 15, 0)});
        QVERIFY(!m_service->route(7).next); // off every day: never a switch
        const ScheduleEntries before = m_service->scheduleEntries();
        QCOMPARE(before.entries.size(), 2);
        const EditResult added = m_service->addEntry(daily(7, true, 13, 0), before.version);
        QVERIFY(std::holds_alternative<ScheduleEntries>(added));
        const ScheduleEntries after = std::get<ScheduleEntries>(added);
        QVERIFY(after.version != before.version);
        QCOMPARE(m_service->snapshot().scheduleEntries, 3);
        QVERIFY(readFile(notePath())
                    .contains(QStringLiteral("0702=") + daily(7, true, 13, 0).record()));
        QVERIFY(m_service->route(7).next);
        QCOMPARE(m_service->route(7).next->at,
                 QDateTime(QDate(2026, 3, 20), QTime(13, 0), kBerlin));

        // A replacement keeps the entry's key; a removal renumbers.
        const EditResult replaced =
            m_service->replaceEntry(QStringLiteral("0701"), daily(7, false, 14, 0), after.version);
        QVERIFY(std::holds_alternative<ScheduleEntries>(replaced));
        QVERIFY(readFile(notePath())
                    .contains(QStringLiteral("0701=") + daily(7, false, 14, 0).record()));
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
        NoteFile other(notePath());
        QVERIFY(other.save({{QStringLiteral("0101"), daily(1, true, 6, 0).record()},
                            {QStringLiteral("0102"), daily(1, false, 7, 0).record()}}));
        const QString written = readFile(notePath());
        const EditResult result = m_service->addEntry(daily(3, true, 8, 0), version);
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
        ScheduleEntry full = daily(5, true, 1, 0);
        QTest::newRow("route full") << full << int(EditRefusal::Kind::Invalid);
    }
    void entriesTheScheduleCannotHoldAreRefused()
    {
        QFETCH(ScheduleEntry, entry);
        QFETCH(int, kind);
        QList<ScheduleEntry> fullRoute;
        for (int i = 0; i < 99; ++i)
            fullRoute.append(daily(5, i % 2 == 0, i / 60, i % 60));
        start(fullRoute);
        const QString before = readFile(notePath());
        const EditResult result = m_service->addEntry(entry, m_service->scheduleEntries().version);
        QVERIFY(std::holds_alternative<EditRefusal>(result));
        QCOMPARE(int(std::get<EditRefusal>(result).kind), kind);
        QCOMPARE(readFile(notePath()), before);
        QVERIFY(std::holds_alternative<EditRefusal>(
            m_service->removeEntry(QStringLiteral("0101"), m_service->scheduleEntries().version)));
    }
};

QTEST_GUILESS_MAIN(TestScheduleEditing)
#include "tst_schedule_editing.moc"
