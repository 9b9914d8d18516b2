// The schedule model: the state of each route at a moment and the switches
// that come next, checked against known answers and against the evaluator
// itself, run second by second over a week of a mixed schedule.
#include "route_table.h"
#include "schedule_evaluator.h"
#include "schedule_holds.h"
#include "schedule_model.h"
#include "schedule_store.h"
#include "table_route_switch.h"

#include <QTest>
#include <QTimeZone>

using zerlin::RouteState;
using zerlin::ScheduleEntry;
using zerlin::ScheduleModel;

// Builds ScheduleModels from hand-made entry lists and checks what stateAt, nextSwitches,
// nextSwitchOf and nextSwitchOfEachRoute answer, around ordinary days, daylight-saving gaps and
// repeats, fixed dates, holidays and seasons of companion entries. The helpers in the anonymous
// namespace build Note.ini-style entries, number them per route as the store does, and turn
// answers into text, so a row's expectation or a failure message can be compared and read.
// agreeOverAWeek passes the same entries through a ScheduleStore, ScheduleHolds and a
// ScheduleEvaluator that drive a TableRouteSwitch. It shares one `now` clock among them and ticks
// once per second. After each tick the table must match the model, and every change must be the
// next switch in the list foreseen from the start. The metatype declaration lets
// QList<ScheduleEntry> serve as a data column.
Q_DECLARE_METATYPE(QList<ScheduleEntry>)

namespace {

// Fills in only the route, the energise flag and the clock time; the day rule and the number are
// left for the callers and numbered() to set. The text goes through QTime::fromString's default
// format, so it must read like "08:30:00".
ScheduleEntry timed(int route, bool on, const char *time)
{
    const QTime t = QTime::fromString(QString::fromLatin1(time));
    // The times are literals in this file, so an invalid one can only be a typo in a test; the
    // assertion is checked only in debug builds.
    Q_ASSERT(t.isValid());
    ScheduleEntry e;
    e.route = route;
    e.energise = on;
    e.hour = t.hour();
    e.minute = t.minute();
    e.second = t.second();
    return e;
}

ScheduleEntry daily(int route, bool on, const char *time)
{
    ScheduleEntry e = timed(route, on, time);
    e.setDayRule(zerlin::DayRule::Daily);
    return e;
}

// `days` Monday first, '1' a chosen day.
ScheduleEntry weekly(int route, bool on, const char *days, const char *time)
{
    // The weekday string is stored as given and not checked here; "0000000" is kept on purpose to
    // build an entry that never fires.
    ScheduleEntry e = timed(route, on, time);
    e.setDayRule(zerlin::DayRule::Weekly);
    e.weekdays = QString::fromLatin1(days);
    return e;
}

// For an invalid date, such as QDate() or 2027-02-30, QDate reports year, month and day as 0, and
// those zeros go into the entry.
ScheduleEntry onDate(int route, bool on, const QDate &date, const char *time)
{
    ScheduleEntry e = timed(route, on, time);
    e.setDayRule(zerlin::DayRule::FixedDate);
    e.year = date.year();
    e.month = date.month();
    e.day = date.day();
    return e;
}

// Numbers the entries within their routes in list order, as the store does.
QList<ScheduleEntry> numbered(QList<ScheduleEntry> entries)
{
    // Counts start at zero per route, so routes given in the order 1, 1, 2, 1 get the numbers 1,
    // 2, 1 and 3. The keys in the expectations below read as route then number, so "0103" is the
    // third entry of route 1.
    QHash<int, int> count;
    for (ScheduleEntry &e : entries)
        e.number = ++count[e.route];
    return entries;
}

// The offset in the text fixes the instant; toTimeZone then reads that same instant on the zone's
// clock. This is how a row picks the first or the second pass of a repeated hour, e.g.
// "02:40:00+02:00" or "02:40:00+01:00" in Berlin.
QDateTime at(const char *text, const QTimeZone &zone)
{
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    Q_ASSERT(when.isValid());
    return when.toTimeZone(zone);
}

// A week's worth of every kind of entry, around the week from `start`.
QList<ScheduleEntry> mixedSchedule(const QDate &start)
{
    // Built from a valid time and then given hour 24, because "24:00:00" would fail the parse and
    // trip the assertion in timed().
    ScheduleEntry pastTheDay = daily(13, true, "23:00:00");
    pastTheDay.hour = 24; // 24:00:00 is no second of a day
    QList<ScheduleEntry> entries = {
        // Daily, and inside the hours the spring and autumn changes skip or
        // repeat in Berlin (02:00-03:00) and New York (01:00-03:00).
        daily(1, true, "06:30:00"),
        daily(1, false, "22:15:30"),
        daily(2, true, "02:30:00"),
        daily(2, false, "03:00:00"),
        daily(3, true, "01:30:00"),
        daily(3, false, "02:59:59"),
        daily(4, true, "02:00:00"),
        daily(4, false, "12:00:00"),
        // Weekly on several weekdays, with a same-second conflict on the
        // days both are due.
        weekly(5, true, "1010100", "07:00:00"),
        weekly(5, false, "0011011", "07:00:00"),
        weekly(6, true, "1111100", "18:30:15"),
        weekly(6, false, "0000011", "00:00:00"),
        weekly(6, false, "1000001", "23:59:59"),
        // Set once a week only: the state reaches back up to seven days.
        weekly(7, true, "0000010", "23:59:59"),
        weekly(7, false, "0100000", "00:00:00"),
        weekly(8, true, "0001000", "02:30:00"),
        weekly(8, false, "0001000", "02:30:01"),
        // Fixed dates: long past, within the week, in the gap of a spring
        // change and in the repeated hour of an autumn one, in the future.
        onDate(9, true, QDate(2011, 3, 19), "18:00:00"),
        onDate(9, false, start.addDays(2), "12:00:00"),
        onDate(9, true, start.addDays(5), "00:00:00"),
        onDate(10, true, QDate(2027, 3, 28), "02:30:00"),
        onDate(10, false, QDate(2027, 11, 7), "01:30:00"),
        onDate(10, true, QDate(2030, 1, 1), "00:00:00"),
        // Same-second conflicts: the later entry in store order wins.
        daily(11, true, "12:00:00"),
        daily(11, false, "12:00:00"),
        weekly(11, true, "0010000", "12:00:00"),
        daily(12, false, "09:00:00"),
        onDate(12, true, start.addDays(3), "09:00:00"),
        daily(12, true, "21:00:00"),
        daily(12, true, "21:00:05"), // changes nothing
        // Entries that never fire: no weekday, a date that does not exist,
        // a time past the end of the day, routes the board has not.
        weekly(13, true, "0000000", "10:00:00"),
        onDate(13, true, QDate(), "10:00:00"),
        pastTheDay,
        daily(17, true, "10:00:00"),
        ScheduleEntry(),
        // Route 14 changes every few hours, route 15 by the minute for an hour.
        daily(14, true, "00:00:01"),
        daily(14, false, "04:00:00"),
        daily(14, true, "08:00:00"),
        daily(14, false, "16:00:00"),
    };
    // Route 15 gets 30 on/off pairs. For minute 4 the pair is on at 13:04:00 and off at 13:05:30,
    // so the route changes twice in each two-minute step between 13:00 and 14:00.
    for (int minute = 0; minute < 60; minute += 2) {
        const QByteArray on =
            QStringLiteral("13:%1:00").arg(minute, 2, 10, QLatin1Char('0')).toLatin1();
        const QByteArray off =
            QStringLiteral("13:%1:30").arg(minute + 1, 2, 10, QLatin1Char('0')).toLatin1();
        entries.append(daily(15, true, on.constData()));
        entries.append(daily(15, false, off.constData()));
    }
    // Numbering runs after the loop, so route 15's entries are numbered in the order they were
    // appended.
    return numbered(entries);
}

// Companion entries from their names and texts, in that order.
QList<zerlin::CompanionEntry>
companionEntries(std::initializer_list<std::pair<const char *, const char *>> lines)
{
    // std::get throws if fromText returns its QString alternative, so a text that does not parse
    // stops the test with an exception instead of being dropped quietly.
    QList<zerlin::CompanionEntry> entries;
    for (const auto &[id, text] : lines)
        entries.append(std::get<zerlin::CompanionEntry>(
            zerlin::CompanionEntry::fromText(QString::fromLatin1(id), QString::fromLatin1(text))));
    return entries;
}

// A route the model has no setting for maps to Unknown, the same value the evaluator's table is
// seeded with for it, so "never set" compares equal on both sides.
RouteState tableState(const std::optional<ScheduleModel::RouteSetting> &setting)
{
    if (!setting)
        return RouteState::Unknown;
    return setting->energised ? RouteState::Energised : RouteState::Released;
}

// Printed in UTC so the text does not depend on the zone the switch was asked in. It serves both
// as a failure message and as the text of answersAt.
QString describe(const ScheduleModel::Switch &change)
{
    return QStringLiteral("%1 route %2 %3 by %4")
        .arg(change.at.toUTC().toString(Qt::ISODate))
        .arg(change.route)
        .arg(change.energised ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(change.entryKey);
}

// A moment as the answers carry it: the instant, and the clock it is read on.
QString onItsClock(const QDateTime &moment)
{
    // Puts the time spec and the zone id next to the ISO time. Two QDateTimes of the same instant
    // on different clocks therefore give different text, so comparing answers also checks which
    // clock a result is read on.
    return QStringLiteral("%1 (%2 %3)")
        .arg(moment.toString(Qt::ISODate))
        .arg(int(moment.timeSpec()))
        .arg(QString::fromLatin1(moment.timeZone().id()));
}

// Everything a model says about a moment, one line each.
QStringList answersAt(const ScheduleModel &model, const QDateTime &t)
{
    // Lists only the routes that have a setting, then up to 300 next switches. Two models that
    // agree on this text agree on every route's state and on their near future.
    QStringList answers;
    const ScheduleModel::RouteStates states = model.stateAt(t);
    for (int route = 1; route <= zerlin::kRouteCount; ++route) {
        // RouteStates is indexed by the route number itself, so the loop runs from 1 to
        // kRouteCount and never reads index 0.
        if (const std::optional<ScheduleModel::RouteSetting> &setting = states[size_t(route)])
            answers.append(
                QStringLiteral("route %1 %2 since %3 by %4")
                    .arg(route)
                    .arg(setting->energised ? QStringLiteral("on") : QStringLiteral("off"))
                    .arg(onItsClock(setting->at), setting->entryKey));
    }
    for (const ScheduleModel::Switch &change : model.nextSwitches(t, 300))
        answers.append(describe(change) + QStringLiteral(" at ") + onItsClock(change.at));
    return answers;
}

} // namespace

// Each slot ending in _data fills the rows for the slot of the same name, which reads them back
// with QFETCH.
class TestScheduleModel : public QObject
{
    Q_OBJECT

private slots:
    void stateAtIsWhatTheScheduleLastSet_data();
    void stateAtIsWhatTheScheduleLastSet();
    void nextSwitchesSkipEntriesThatChangeNothing();
    void entriesThatNeverFireNeverAppear();
    void fixedDatesAreLookedAheadToTheEndOf2099();
    void nextSwitchOfARouteAndOfEachRoute();
    void switchesOnTheNightsOfTheChanges();
    void companionEntriesReachBackOverSeasonsAndHolidays();
    void answersDoNotDependOnWhatWasAskedBefore_data();
    void answersDoNotDependOnWhatWasAskedBefore();
    void weekAgreesWithTheEvaluatorEverySecond_data();
    void weekAgreesWithTheEvaluatorEverySecond();
    void weekWithCompanionEntriesAgreesWithTheEvaluatorEverySecond_data();
    void weekWithCompanionEntriesAgreesWithTheEvaluatorEverySecond();
};

void TestScheduleModel::stateAtIsWhatTheScheduleLastSet_data()
{
    QTest::addColumn<QList<ScheduleEntry>>("entries");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("t");
    // "none", or the state, when it was set and by which entry of route 1.
    QTest::addColumn<QString>("expected");

    // Shanghai keeps one offset all year, so rows there test day and week arithmetic alone. Berlin
    // and New York rows test the daylight-saving changes.
    const QByteArray berlin = "Europe/Berlin";
    const QByteArray newYork = "America/New_York";
    const QByteArray shanghai = "Asia/Shanghai";
    // 2027-06-16 is a Wednesday.
    const QList<ScheduleEntry> morning = {daily(1, true, "08:30:00")};
    QTest::newRow("daily, earlier today")
        << morning << shanghai << QByteArray("2027-06-16T09:00:00+08:00")
        << "on 2027-06-16T08:30:00+08:00 0101";
    QTest::newRow("daily, at its very second")
        << morning << shanghai << QByteArray("2027-06-16T08:30:00+08:00")
        << "on 2027-06-16T08:30:00+08:00 0101";
    // At 08:29:59 today's 08:30 has not come yet, so the state reaches back to yesterday's firing.
    QTest::newRow("daily, later today: yesterday's")
        << morning << shanghai << QByteArray("2027-06-16T08:29:59+08:00")
        << "on 2027-06-15T08:30:00+08:00 0101";
    // "0010000" is Wednesday only. On Wednesday 2027-06-16 at 08:29:59 this week's firing is still
    // ahead, so the last one was 2027-06-09.
    QTest::newRow("weekly, a full week back")
        << QList<ScheduleEntry>{weekly(1, false, "0010000", "08:30:00")} << shanghai
        << QByteArray("2027-06-16T08:29:59+08:00") << "off 2027-06-09T08:30:00+08:00 0101";
    // "1000100" is Monday and Friday. Monday the 14th lies closer before Wednesday than Friday the
    // 11th, so the 14th wins.
    QTest::newRow("weekly, the nearer of two days")
        << QList<ScheduleEntry>{weekly(1, false, "1000100", "08:30:00")} << shanghai
        << QByteArray("2027-06-16T08:29:59+08:00") << "off 2027-06-14T08:30:00+08:00 0101";
    QTest::newRow("weekly, no weekday")
        << QList<ScheduleEntry>{weekly(1, true, "0000000", "08:30:00")} << shanghai
        << QByteArray("2027-06-16T09:00:00+08:00") << "none";
    QTest::newRow("fixed date long ago")
        << QList<ScheduleEntry>{onDate(1, true, QDate(2011, 3, 19), "18:00:00")} << berlin
        << QByteArray("2027-06-16T09:00:00+02:00") << "on 2011-03-19T18:00:00+01:00 0101";
    QTest::newRow("fixed date ahead")
        << QList<ScheduleEntry>{onDate(1, true, QDate(2027, 6, 16), "09:00:01")} << berlin
        << QByteArray("2027-06-16T09:00:00+02:00") << "none";
    // Both entries fall in the same second; the second entry in the list, "0102", decides the
    // state.
    QTest::newRow("same second: the later in store order")
        << QList<ScheduleEntry>{daily(1, true, "08:30:00"), daily(1, false, "08:30:00")} << shanghai
        << QByteArray("2027-06-16T09:00:00+08:00") << "off 2027-06-16T08:30:00+08:00 0102";
    // The off at 08:31 comes later in time than the on at 08:30, so it wins even though it is
    // first in the list.
    QTest::newRow("the later second, whatever the store order")
        << QList<ScheduleEntry>{daily(1, false, "08:31:00"), daily(1, true, "08:30:00")} << shanghai
        << QByteArray("2027-06-16T09:00:00+08:00") << "off 2027-06-16T08:31:00+08:00 0101";
    // Today's 01:00 is later than yesterday's 23:00, so the fixed date decides even though the
    // daily entry comes later in the list.
    QTest::newRow("today's fixed date over yesterday's daily")
        << QList<ScheduleEntry>{onDate(1, false, QDate(2027, 6, 16), "01:00:00"),
                                daily(1, true, "23:00:00")}
        << shanghai << QByteArray("2027-06-16T09:00:00+08:00")
        << "off 2027-06-16T01:00:00+08:00 0101";
    // Berlin skips 02:00-02:59:59 on 2027-03-28 and shows it twice on
    // 2027-10-31; New York shows 01:00-01:59:59 twice on 2027-11-07.
    const QList<ScheduleEntry> inTheHour = {daily(1, true, "02:30:00"),
                                            daily(1, false, "02:45:00")};
    // 02:30 does not exist in Berlin that night, so the entry takes effect at 03:00:00+02:00, the
    // first second after the gap.
    QTest::newRow("skipped second: at the first second after the gap")
        << QList<ScheduleEntry>{daily(1, true, "02:30:00")} << berlin
        << QByteArray("2027-03-28T03:00:00+02:00") << "on 2027-03-28T03:00:00+02:00 0101";
    // At 01:59:59 the gap has not yet ended, so the skipped 02:30 has not been taken and the
    // previous day's 02:30 still stands.
    QTest::newRow("skipped second: not before the gap ends")
        << QList<ScheduleEntry>{daily(1, true, "02:30:00")} << berlin
        << QByteArray("2027-03-28T01:59:59+01:00") << "on 2027-03-27T02:30:00+01:00 0101";
    QTest::newRow("repeated hour, first time")
        << inTheHour << berlin << QByteArray("2027-10-31T02:40:00+02:00")
        << "on 2027-10-31T02:30:00+02:00 0101";
    // In the second pass, 02:30 and 02:45 do not fire again. The latest setting is still the first
    // pass's 02:45+02:00 off, even though 02:30+01:00 would read as earlier on the clock.
    QTest::newRow("repeated hour, second time: the first time's last")
        << inTheHour << berlin << QByteArray("2027-10-31T02:40:00+01:00")
        << "off 2027-10-31T02:45:00+02:00 0102";
    // 01:10-05:00 is 06:10 UTC, after the first pass's 01:30-04:00, which is 05:30 UTC. The first
    // pass's firing is the answer, and the second pass's 01:30 is not used.
    QTest::newRow("repeated hour in New York, second time")
        << QList<ScheduleEntry>{daily(1, true, "01:30:00")} << newYork
        << QByteArray("2027-11-07T01:10:00-05:00") << "on 2027-11-07T01:30:00-04:00 0101";
    // Entries for route 0 and route 17 leave route 1 unset. The body also checks that every other
    // slot stays empty.
    QTest::newRow("other routes and the end of the day pass over")
        << QList<ScheduleEntry>{daily(17, true, "08:00:00"), daily(0, true, "08:00:00")} << shanghai
        << QByteArray("2027-06-16T09:00:00+08:00") << "none";
}

void TestScheduleModel::stateAtIsWhatTheScheduleLastSet()
{
    QFETCH(QList<ScheduleEntry>, entries);
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, t);
    QFETCH(QString, expected);
    // The zone comes from the IANA id in the row. at() reads the row's instant on that zone's
    // clock, so every question is asked on that zone's clock.
    const QTimeZone timeZone(zone);
    const ScheduleModel model(numbered(entries));
    const ScheduleModel::RouteStates states = model.stateAt(at(t.constData(), timeZone));
    // Every row sets at most route 1, so any setting in another slot means an entry leaked into
    // the wrong route.
    for (int route = 2; route <= zerlin::kRouteCount; ++route)
        QVERIFY(!states[route]);
    QString got = QStringLiteral("none");
    if (const auto &setting = states[1]) {
        got =
            QStringLiteral("%1 %2 %3")
                .arg(setting->energised ? QStringLiteral("on") : QStringLiteral("off"),
                     setting->at.toOffsetFromUtc(setting->at.offsetFromUtc()).toString(Qt::ISODate),
                     setting->entry.fileKey());
        // The setting must be read on the asked zone's clock, not only be the right instant.
        QCOMPARE(setting->at.timeZone(), timeZone);
    }
    QCOMPARE(got, expected);
}

void TestScheduleModel::nextSwitchesSkipEntriesThatChangeNothing()
{
    const QTimeZone zone("Asia/Shanghai");
    // At 08:00 route 1 is already on from its 08:00 entry, because a firing counts at its very
    // second. Its 09:00 on therefore changes nothing and must not be listed. On the 17th the 08:00
    // is listed again, because the 18:00 off came in between.
    const ScheduleModel model(numbered({
        daily(1, true, "08:00:00"), daily(1, true, "09:00:00"), // already on
        daily(1, false, "18:00:00"), onDate(2, false, QDate(2027, 6, 16), "12:00:00"),
        onDate(2, true, QDate(2027, 6, 16), "12:00:00"), // the later of the second wins
    }));
    const QList<ScheduleModel::Switch> next =
        model.nextSwitches(at("2027-06-16T08:00:00+08:00", zone), 4);
    const QList<ScheduleModel::Switch> expected = {
        {at("2027-06-16T12:00:00+08:00", zone), 2, true, "0202"},
        {at("2027-06-16T18:00:00+08:00", zone), 1, false, "0103"},
        {at("2027-06-17T08:00:00+08:00", zone), 1, true, "0101"},
        {at("2027-06-17T18:00:00+08:00", zone), 1, false, "0103"},
    };
    QCOMPARE(next.size(), expected.size());
    for (int i = 0; i < next.size(); ++i)
        QVERIFY2(next.at(i) == expected.at(i), qPrintable(describe(next.at(i))));
    // At 12:00 route 2 already stands on, and nothing of route 2 fires later, so no next switch is
    // left for it.
    QVERIFY(!model.nextSwitchOf(2, at("2027-06-16T12:00:00+08:00", zone)));
    // A count of zero asks for nothing and gets an empty list.
    QCOMPARE(model.nextSwitches(at("2027-06-16T08:00:00+08:00", zone), 0).size(), 0);
}

void TestScheduleModel::entriesThatNeverFireNeverAppear()
{
    const QTimeZone zone("Europe/Berlin");
    // Route 2's date is the day before, so it gives a state but no future switch. Route 3's date
    // does not exist and route 1 has no weekday; neither fires.
    const ScheduleModel model(numbered({
        weekly(1, true, "0000000", "08:00:00"),
        onDate(2, true, QDate(2027, 6, 15), "08:00:00"),
        onDate(3, true, QDate(2027, 2, 30), "08:00:00"),
        daily(17, true, "08:00:00"),
        ScheduleEntry(),
    }));
    const QDateTime from = at("2027-06-16T08:00:00+02:00", zone);
    QVERIFY(model.nextSwitches(from, 100).isEmpty());
    for (int route = 1; route <= zerlin::kRouteCount; ++route)
        QVERIFY(!model.nextSwitchOf(route, from));
    // Route 1 was never set, while route 2 keeps the past fixed date's setting, which the next
    // line confirms.
    QVERIFY(!model.stateAt(from)[1]);
    QVERIFY(model.stateAt(from)[2]);
}

void TestScheduleModel::fixedDatesAreLookedAheadToTheEndOf2099()
{
    const QTimeZone zone("Europe/Berlin");
    // Route 1's 2100-01-01 entry lies beyond the look-ahead, so only its 2099-12-31 entry, the
    // second of route 1 ("0102"), appears.
    const ScheduleModel model(numbered({
        onDate(1, true, QDate(2100, 1, 1), "00:00:00"),
        onDate(1, true, QDate(2099, 12, 31), "23:59:59"),
        onDate(2, true, QDate(2040, 7, 1), "12:00:00"),
        onDate(3, true, QDate(2027, 6, 17), "12:00:00"),
    }));
    const QList<ScheduleModel::Switch> next =
        model.nextSwitches(at("2027-06-16T13:00:00+02:00", zone), 10);
    // Ten were asked for but only three exist; the list ends when nothing is left rather than
    // being filled up.
    QCOMPARE(next.size(), 3);
    QCOMPARE(next.at(0).at, at("2027-06-17T12:00:00+02:00", zone));
    QCOMPARE(next.at(0).route, 3);
    QCOMPARE(next.at(1).at, at("2040-07-01T12:00:00+02:00", zone));
    QCOMPARE(next.at(1).route, 2);
    QCOMPARE(next.at(2).at, at("2099-12-31T23:59:59+01:00", zone));
    QCOMPARE(next.at(2).entryKey, QStringLiteral("0102"));
}

void TestScheduleModel::nextSwitchOfARouteAndOfEachRoute()
{
    // 2027-06-16 is a Wednesday; route 1 switches next on Monday, six days on.
    const QTimeZone zone("Asia/Shanghai");
    // "1000000" is Monday on and "0100000" is Tuesday off. From Wednesday 09:00 route 1 stands off
    // since Tuesday, and its next change is Monday the 21st's on.
    const ScheduleModel model(numbered({
        weekly(1, true, "1000000", "07:00:00"),
        weekly(1, false, "0100000", "07:00:00"),
        daily(2, true, "08:00:00"),
        daily(2, false, "20:00:00"),
        daily(3, true, "06:00:00"),
    }));
    const QDateTime from = at("2027-06-16T09:00:00+08:00", zone);
    const std::optional<ScheduleModel::Switch> first = model.nextSwitchOf(1, from);
    QVERIFY(first);
    QCOMPARE(first->at, at("2027-06-21T07:00:00+08:00", zone));
    QVERIFY(first->energised);
    const ScheduleModel::RouteSwitches each = model.nextSwitchOfEachRoute(from);
    // The per-route answer must equal the single-route one, so both paths give the same switch.
    QVERIFY(each[1] && *each[1] == *first);
    QVERIFY(each[2]);
    QCOMPARE(each[2]->at, at("2027-06-16T20:00:00+08:00", zone));
    QVERIFY(!each[2]->energised);
    QVERIFY(!each[3]); // on every morning, never off
    // Route 0 and route 17 have no next switch even though an entry could be written for route 17.
    QVERIFY(!model.nextSwitchOf(0, from));
    QVERIFY(!model.nextSwitchOf(17, from));
}

void TestScheduleModel::switchesOnTheNightsOfTheChanges()
{
    const QTimeZone zone("Europe/Berlin");
    // Routes 1 and 2 share the 02:30 on and differ only in their off time. The spring gap folds
    // route 1's two entries into one second, while route 2's off stays apart at 04:00.
    const ScheduleModel model(numbered({
        daily(1, true, "02:30:00"),
        daily(1, false, "03:00:00"),
        daily(2, true, "02:30:00"),
        daily(2, false, "04:00:00"),
    }));
    // Spring: 02:30 and 03:00 are both taken at 03:00:00, so route 1,
    // released the night before, stays released.
    QList<ScheduleModel::Switch> next =
        model.nextSwitches(at("2027-03-28T01:00:00+01:00", zone), 3);
    // Of route 1's 02:30 on and 03:00 off, both taken at 03:00:00, the off wins as the later in
    // store order. Route 1 stays released, and the first switch is route 2's on.
    QCOMPARE(next.size(), 3);
    QVERIFY2(next.at(0) ==
                 (ScheduleModel::Switch{at("2027-03-28T03:00:00+02:00", zone), 2, true, "0201"}),
             qPrintable(describe(next.at(0))));
    QCOMPARE(next.at(1).at, at("2027-03-28T04:00:00+02:00", zone));
    QCOMPARE(next.at(2).at, at("2027-03-29T02:30:00+02:00", zone));
    QCOMPARE(next.at(2).route, 1);
    // Autumn: from within the repeated hour's second time, nothing of that
    // hour comes again; route 1 stands energised from its first time.
    next = model.nextSwitches(at("2027-10-31T02:10:00+01:00", zone), 2);
    QCOMPARE(next.size(), 2);
    QCOMPARE(next.at(0).at, at("2027-10-31T03:00:00+01:00", zone));
    QCOMPARE(next.at(0).route, 1);
    QCOMPARE(next.at(1).at, at("2027-10-31T04:00:00+01:00", zone));
    QCOMPARE(next.at(1).route, 2);
    // From 02:10 in the first pass, 02:30+02:00 is still ahead for both routes. The two switches
    // at that same instant come in route order.
    next = model.nextSwitches(at("2027-10-31T02:10:00+02:00", zone), 3);
    QCOMPARE(next.size(), 3);
    QCOMPARE(next.at(0).at, at("2027-10-31T02:30:00+02:00", zone));
    QCOMPARE(next.at(0).route, 1);
    QCOMPARE(next.at(1).at, at("2027-10-31T02:30:00+02:00", zone));
    QCOMPARE(next.at(1).route, 2);
    QCOMPARE(next.at(2).at, at("2027-10-31T03:00:00+01:00", zone));
    QCOMPARE(next.at(2).route, 1);
}

void TestScheduleModel::companionEntriesReachBackOverSeasonsAndHolidays()
{
    // The "winter" season wraps the year end. "tie-on" and "tie-off" share the same second inside
    // their season, so their order in the list decides.
    const QList<zerlin::CompanionEntry> entries = companionEntries({
        {"eve", "route 1 on 18:00:00 daily holidays only"},
        {"winter", "route 2 on 06:00:00 daily season 11-01..02-28"},
        {"once", "route 3 off 12:00:00 date 2020-05-05"},
        {"noon", "route 4 on 12:00:00 daily"},
        // Of the same second months back, the later entry wins.
        {"tie-on", "route 6 on 07:00:00 daily season 12-01..12-31"},
        {"tie-off", "route 6 off 07:00:00 daily season 12-01..12-31"},
    });
    zerlin::CompanionSchedule::Settings settings;
    // 2026-12-24 is the only holiday. Note.ini entries are told to rest on it, while "holidays
    // only" entries fire on it alone.
    settings.holidays.addDate(QDate(2026, 12, 24));
    settings.noteEntriesSkipHolidays = true;
    const auto companion = std::make_shared<const zerlin::CompanionSchedule>(entries, settings);
    // Note.ini's noon entry of route 4 rests on the holiday; the companion
    // entry of the same second wins on other days.
    const ScheduleModel model(numbered({daily(4, false, "12:00:00"), daily(5, true, "12:00:00")}),
                              companion);
    const QTimeZone zone("Europe/Berlin");
    const QDateTime june = at("2027-06-16T09:00:00+02:00", zone);
    const ScheduleModel::RouteStates states = model.stateAt(june);
    QVERIFY(states[1] && states[1]->energised);
    // In June the last holiday was 2026-12-24, so "eve" reaches back about half a year.
    QCOMPARE(states[1]->at, at("2026-12-24T18:00:00+01:00", zone));
    QCOMPARE(states[1]->entryKey, QStringLiteral("eve"));
    QCOMPARE(states[1]->entry.route, 1);
    // The season 11-01..02-28 ended on 2027-02-28, so its last daily 06:00 was that morning.
    QCOMPARE(states[2]->at, at("2027-02-28T06:00:00+01:00", zone));
    QCOMPARE(states[3]->at, at("2020-05-05T12:00:00+02:00", zone));
    QVERIFY(!states[3]->energised);
    // Note.ini's route 4 off and the companion's "noon" on fall in the same second, and the
    // companion entry's key is the one that stands.
    QCOMPARE(states[4]->entryKey, QStringLiteral("noon"));
    QCOMPARE(states[6]->entryKey, QStringLiteral("tie-off"));
    QCOMPARE(states[6]->at, at("2026-12-31T07:00:00+01:00", zone));
    QVERIFY(!states[6]->energised);
    // Entries from Note.ini carry their file key as the entry key. Companion entries carry their
    // name instead.
    QCOMPARE(states[5]->entryKey, QStringLiteral("0501"));
    QCOMPARE(states[5]->entry.fileKey(), QStringLiteral("0501"));
    // On the holiday Note.ini's entries rest: route 5 was last set the day
    // before.
    const ScheduleModel::RouteStates holiday = model.stateAt(at("2026-12-24T13:00:00+01:00", zone));
    // On the holiday the Note.ini 12:00 rests, so route 5's last setting is the 23rd's. Route 4
    // still shows "noon", since the companion entry fires on holidays too.
    QCOMPARE(holiday[5]->at, at("2026-12-23T12:00:00+01:00", zone));
    QCOMPARE(holiday[4]->entryKey, QStringLiteral("noon"));
    const QList<ScheduleModel::Switch> next =
        model.nextSwitches(at("2026-12-23T13:00:00+01:00", zone), 2);
    // Two were asked for but only one comes: "eve" on the holiday. Every other route already
    // stands where its entries keep putting it.
    QCOMPARE(next.size(), 1);
    QVERIFY2(next.at(0) ==
                 (ScheduleModel::Switch{at("2026-12-24T18:00:00+01:00", zone), 1, true, "eve"}),
             qPrintable(describe(next.at(0))));
}

void TestScheduleModel::answersDoNotDependOnWhatWasAskedBefore_data()
{
    // Each row asks a model at `before` first and then at `asked`. The answer at `asked` must
    // match a fresh model's, whatever the first model kept from the earlier question.
    QTest::addColumn<QDateTime>("before");
    QTest::addColumn<QDateTime>("asked");
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime autumn = at("2026-10-24T12:00:00+02:00", berlin);
    // The same instant on another clock must give answers read on that clock, which onItsClock
    // makes visible in the text.
    QTest::newRow("Berlin, then the same moment in New York")
        << autumn << autumn.toTimeZone(QTimeZone("America/New_York"));
    QTest::newRow("Berlin, then the same moment in UTC") << autumn << autumn.toUTC();
    QTest::newRow("Berlin, then the same moment at a fixed offset")
        << autumn << autumn.toOffsetFromUtc(7200);
    QTest::newRow("a week before the spring change, then the night of it")
        << at("2027-03-21T01:00:00+01:00", berlin) << at("2027-03-28T01:00:00+01:00", berlin);
    QTest::newRow("the day before the autumn change, then its repeated hour")
        << at("2026-10-24T02:30:00+02:00", berlin) << at("2026-10-25T02:30:00+01:00", berlin);
    QTest::newRow("June, then the winter before")
        << at("2027-06-16T09:00:00+02:00", berlin) << at("2027-01-10T09:00:00+01:00", berlin);
}

void TestScheduleModel::answersDoNotDependOnWhatWasAskedBefore()
{
    QFETCH(QDateTime, before);
    QFETCH(QDateTime, asked);
    const QList<zerlin::CompanionEntry> entries = companionEntries({
        {"dusk", "route 1 on dusk +10 daily random 15"},
        {"dawn", "route 1 off dawn daily random 15"},
        {"winter", "route 2 on sunset daily season 12-01..01-31"},
        {"winter-off", "route 2 off 23:00:00 daily season 12-01..01-31"},
        // Of the same second, the later entry wins.
        {"tie-on", "route 3 on 07:00:00 weekdays 6 season 11-15..11-30"},
        {"tie-off", "route 3 off 07:00:00 weekdays 6 season 11-15..11-30"},
        {"eve", "route 4 on 18:00:00 daily holidays only"},
        {"night", "route 5 on 02:30:00 daily"},
    });
    zerlin::CompanionSchedule::Settings settings;
    settings.location = zerlin::GeoLocation{52.52, 13.405};
    // The fresh model gets a companion built from the same entries and settings. Any difference in
    // answers therefore comes from what `model` was asked before.
    settings.seed = QByteArray(32, 's');
    settings.holidays.addDate(QDate(2026, 12, 24));
    const auto companion = std::make_shared<const zerlin::CompanionSchedule>(entries, settings);
    // The mixed schedule is built around the asked date, so its dates within the week fall near
    // the question.
    const QList<ScheduleEntry> notes = mixedSchedule(asked.date());
    const ScheduleModel model(notes, companion);
    // Only the side effect of asking matters here; the answer is thrown away.
    answersAt(model, before);
    const ScheduleModel fresh(notes,
                              std::make_shared<const zerlin::CompanionSchedule>(entries, settings));
    QCOMPARE(answersAt(model, asked), answersAt(fresh, asked));
}

void TestScheduleModel::weekAgreesWithTheEvaluatorEverySecond_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("Shanghai, an ordinary week")
        << QByteArray("Asia/Shanghai") << QByteArray("2027-05-03T00:00:00+08:00");
    QTest::newRow("Berlin, the week of the spring change")
        << QByteArray("Europe/Berlin") << QByteArray("2027-03-24T12:00:00+01:00");
    QTest::newRow("New York, the week of the autumn change")
        << QByteArray("America/New_York") << QByteArray("2027-11-03T12:00:00-04:00");
}

// The evaluator starts from the model's state and then runs a tick every
// second for a week. After every tick the route table must show what the
// model says for that moment, and every change of a route must be the one
// the model foresaw: in the list of switches from the start, and as the
// route's next switch from the second before.
namespace {

// Under the sanitizers, whose work here is memory and undefined behaviour,
// unoptimised code would take most of an hour over the weeks: there each
// runs its first two days.
#ifdef RELAY_SANITIZED_TEST
constexpr int kAgreementDays = 2;
#else
// The number of days agreeAtOverAWeek runs. Both the length of the run and the least count of
// switches scale with it.
constexpr int kAgreementDays = 7;
#endif

// A pause and a skip taken at the first moment: the route paused for
// `pauseSeconds` keeps its state and is put into the schedule's at the
// pause's end, as the service does; the route skipping keeps its state from
// the skipped switch until its next entry fires. The changes are foreseen
// with them (ScheduleHolds' answers), but for the one the pause's end makes.
struct Holds
{
    // 0 means no route is paused; the pause starts at the first moment and lasts pauseSeconds.
    int pausedRoute = 0;
    qint64 pauseSeconds = 0;
    // 0 means no route skips. Otherwise that route's next switch from the first moment is skipped
    // through ScheduleHolds.
    int skippingRoute = 0;
};

// Maps Unknown to Energised as well. It is called only when the route has a setting, so its input
// there is Energised or Released.
RouteState otherState(RouteState state)
{
    return state == RouteState::Energised ? RouteState::Released : RouteState::Energised;
}

void agreeOverAWeek(const QList<ScheduleEntry> &entries,
                    const std::shared_ptr<const zerlin::CompanionSchedule> &companion,
                    const QDateTime &first, int leastSwitches, const Holds &plan = {})
{
    // A store with an empty path; each entry must be accepted as added. The store's order must
    // equal the given list, because that order decides same-second conflicts for both the model
    // and the evaluator.
    zerlin::ScheduleStore store{QString()};
    for (const ScheduleEntry &e : entries)
        QCOMPARE(store.add(e), zerlin::ScheduleStore::AddResult::Added);
    const QList<ScheduleEntry> inStoreOrder = store.entries();
    QCOMPARE(inStoreOrder, entries);
    const ScheduleModel model(inStoreOrder, companion);

    // The table is seeded from the model's state at the first moment, so the evaluator starts
    // where the model says the routes stand.
    testing::TableRouteSwitch routes;
    const ScheduleModel::RouteStates initial = model.stateAt(first);
    for (int route = 1; route <= zerlin::kRouteCount; ++route)
        routes.table.setState(route, tableState(initial[route]));
    QDateTime now = first;
    // Both the holds and the evaluator read `now` by reference. Advancing it before each tick
    // moves their clocks together.
    zerlin::ScheduleHolds holds(&routes, [&now] { return now; });
    zerlin::ScheduleEvaluator evaluator(&store, &holds);
    evaluator.setClock([&now] { return now; });
    evaluator.setCompanion(companion);
    evaluator.setEnabled(true);

    const QDateTime pauseEnd = first.addSecs(plan.pauseSeconds);
    // A pause or skip that succeeds returns no reason, hence the comparison with std::nullopt.
    if (plan.pausedRoute)
        QCOMPARE(holds.pause(plan.pausedRoute, pauseEnd), std::nullopt);
    std::optional<ScheduleModel::Switch> skipped;
    if (plan.skippingRoute) {
        QCOMPARE(holds.skipNext(plan.skippingRoute, model), std::nullopt);
        // The skipped switch is kept so that expectations can be flipped for as long as that
        // skipped setting is the model's latest for the route.
        skipped = holds.hold(plan.skippingRoute).skipped;
    }

    const qint64 week = kAgreementDays * zerlin::kSecondsPerDay;
    // Foreseen through the holds so the pause and the skip are taken into account. The large limit
    // covers every switch of the run.
    const QList<ScheduleModel::Switch> foreseen = holds.nextSwitches(model, first, 100000);
    int seen = 0;
    // Tracks each route's last seen table state, so only actual changes are checked against the
    // foreseen list. Index 0 is unused.
    std::array<RouteState, zerlin::kRouteCount + 1> before{};
    for (int route = 1; route <= zerlin::kRouteCount; ++route)
        before[route] = routes.table.state(route);

    // Runs from the first moment through the last second inclusive, so a week takes one tick more
    // than its number of seconds.
    for (qint64 second = 0; second <= week; ++second) {
        now = first.addSecs(second);
        evaluator.tick();
        const ScheduleModel::RouteStates states = model.stateAt(now);
        int putByPauseEnd = 0;
        // When a pause expires, the test puts the route into the model's state, as the service
        // does. That change is remembered so it is not compared with the foreseen list, which does
        // not contain it.
        for (const int route : holds.expire().pausesEnded) {
            routes.table.setState(route, tableState(states[route]));
            putByPauseEnd = route;
        }
        for (int route = 1; route <= zerlin::kRouteCount; ++route) {
            const RouteState state = routes.table.state(route);
            RouteState expected = tableState(states[route]);
            // While paused, the route must keep the state it was seeded with, whatever the model
            // says.
            if (route == plan.pausedRoute && now < pauseEnd)
                expected = tableState(initial[route]);
            else if (skipped && route == skipped->route && states[route] &&
                     states[route]->at == skipped->at)
                expected = otherState(expected);
            if (state != expected) {
                QFAIL(qPrintable(QStringLiteral("%1: route %2 stands at %3, the model says %4")
                                     .arg(now.toString(Qt::ISODate))
                                     .arg(route)
                                     .arg(int(state))
                                     .arg(int(expected))));
            }
            // Unchanged routes need no further check; only changes are compared with the foreseen
            // switches.
            if (state == before[route])
                continue;
            before[route] = state;
            if (route == putByPauseEnd)
                continue;
            // The change is described by the tick's moment, the new state and the key of the entry
            // the model credits.
            const ScheduleModel::Switch change{now, route, state == RouteState::Energised,
                                               states[route]->entryKey};
            // Changes must arrive in exactly the foreseen order, with `seen` as the cursor. Routes
            // changing in the same second are met in ascending route order, the order the list
            // gives them at one instant.
            if (seen >= foreseen.size() || !(foreseen.at(seen) == change)) {
                QFAIL(qPrintable(QStringLiteral("switch %1 not foreseen from the start: %2")
                                     .arg(describe(change), seen < foreseen.size()
                                                                ? describe(foreseen.at(seen))
                                                                : QStringLiteral("none"))));
            }
            ++seen;
            // Asked from one second earlier, the route's own next switch must be this very change.
            const std::optional<ScheduleModel::Switch> next =
                holds.nextSwitchOf(model, route, now.addSecs(-1));
            QVERIFY2(next && *next == change, qPrintable(describe(change)));
        }
    }
    // Nothing foreseen within the week failed to come.
    QVERIFY2(seen > leastSwitches * kAgreementDays / 7, qPrintable(QString::number(seen)));
    // The first foreseen switch not seen must lie after the last tick, so nothing foreseen within
    // the run failed to happen.
    QVERIFY(seen == foreseen.size() || foreseen.at(seen).at > first.addSecs(week));
}

} // namespace

void TestScheduleModel::weekAgreesWithTheEvaluatorEverySecond()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, start);
    const QDateTime first = at(start.constData(), QTimeZone(zone));
    // The Note.ini schedule alone, with no companion and no holds, must produce more than 500
    // switches over the week.
    agreeOverAWeek(mixedSchedule(first.date()), nullptr, first, 500);
}

void TestScheduleModel::weekWithCompanionEntriesAgreesWithTheEvaluatorEverySecond_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    // Each row gives a zone, a start and the coordinates the companion's sun times are computed
    // for.
    QTest::newRow("Berlin, the week of the spring change")
        << QByteArray("Europe/Berlin") << QByteArray("2027-03-24T12:00:00+01:00") << 52.52
        << 13.405;
    QTest::newRow("Sydney, the week its clocks go back")
        << QByteArray("Australia/Sydney") << QByteArray("2027-04-01T00:00:00+11:00") << -33.8688
        << 151.2093;
    QTest::newRow("Tromso, the week the midnight sun begins")
        << QByteArray("Europe/Oslo") << QByteArray("2027-05-14T12:00:00+02:00") << 69.6492
        << 18.9553;
}

// Sun, random, season and holiday entries of the companion file beside
// Note.ini entries that rest on holidays, with seasons and holidays that
// begin and end within the week, a route paused and one skipping a switch.
void TestScheduleModel::weekWithCompanionEntriesAgreesWithTheEvaluatorEverySecond()
{
#ifdef RELAY_SANITIZED_TEST
    QSKIP("unoptimised under the sanitizers a day of sun times asked every second takes minutes; "
          "the optimised build runs these weeks");
#endif
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, start);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    // Seasons, dates and holidays below are all placed relative to this day, so each row's week
    // contains their starts and ends.
    const QDateTime first = at(start.constData(), QTimeZone(zone));
    const QDate day = first.date();
    // Gives the "MM-dd" form of a day a few days after the start, so seasons begin and end inside
    // the tested week.
    const auto monthDay = [&](int days) {
        return day.addDays(days).toString(QStringLiteral("MM-dd"));
    };
    QList<zerlin::CompanionEntry> companions;
    // Names each companion entry "c" plus its position, starting at c1. When the text does not
    // parse, the parser's reason is reported through QFAIL.
    const auto add = [&](const QString &text) {
        const auto entry = zerlin::CompanionEntry::fromText(
            QStringLiteral("c%1").arg(companions.size() + 1), text);
        if (const QString *reason = std::get_if<QString>(&entry))
            QFAIL(qPrintable(*reason));
        companions.append(std::get<zerlin::CompanionEntry>(entry));
    };
    add(QStringLiteral("route 1 on sunset daily"));
    add(QStringLiteral("route 1 off sunrise daily"));
    add(QStringLiteral("route 2 on dusk +30 not-after 20:00 daily"));
    add(QStringLiteral("route 2 off dawn -15 not-before 05:00 daily random 20"));
    add(QStringLiteral("route 3 on 02:30:00 daily random 30"));
    add(QStringLiteral("route 3 off 03:00:00 daily random 30"));
    add(QStringLiteral("route 4 on 07:00:00 weekdays 1,2,3,4,5 random 60"));
    add(QStringLiteral("route 4 off sunset -60 weekdays 1,2,3,4,5,6"));
    // Route 5 turns on at noon only between day+2 and day+4. Its off has a season from day+4 that
    // wraps round the year to day+1, so the two seasons overlap on day+4.
    add(QStringLiteral("route 5 on 12:00:00 daily season %1..%2").arg(monthDay(2), monthDay(4)));
    add(QStringLiteral("route 5 off 12:00:30 daily season %1..%2").arg(monthDay(4), monthDay(1)));
    add(QStringLiteral("route 6 on 09:00:00 daily holidays only"));
    // Route 6 turns on only on the holidays and turns off only on the other days.
    add(QStringLiteral("route 6 off 18:00:00 daily holidays skip random 5"));
    add(QStringLiteral("route 7 on 06:30:00 daily")); // over Note.ini's 06:30:00 off
    add(QStringLiteral("route 8 on dawn date %1").arg(day.addDays(3).toString(Qt::ISODate)));
    // The off date, day+5, is one of the holidays set below, and the entry is marked to skip
    // holidays.
    add(QStringLiteral("route 8 off 23:59:59 date %1 holidays skip")
            .arg(day.addDays(5).toString(Qt::ISODate)));
    add(QStringLiteral("route 9 on sunrise +360 daily random 60"));
    add(QStringLiteral("route 9 off sunset -360 daily random 60"));
    add(QStringLiteral("route 10 on dusk daily"));
    add(QStringLiteral("route 10 off dawn daily"));
    // Route 11 gets 20 entries, one every three minutes: an odd minute turns it on and an even one
    // turns it off. Minute 3 is on at 13:03:00 and minute 6 is off at 13:06:00.
    for (int minute = 0; minute < 60; minute += 3)
        add(QStringLiteral("route 11 %1 13:%2:00 daily random 1")
                .arg(minute % 2 ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(minute, 2, 10, QLatin1Char('0')));

    zerlin::CompanionSchedule::Settings settings;
    settings.location = zerlin::GeoLocation{latitude, longitude};
    // A fixed seed, so every run of this test draws the same random offsets.
    settings.seed = QByteArray(32, '\x5a');
    // Holidays on day+1 and day+5. Note.ini entries rest on them, which the route 12 entries below
    // depend on.
    settings.holidays.addDate(day.addDays(1));
    settings.holidays.addDate(day.addDays(5));
    settings.noteEntriesSkipHolidays = true;
    const auto companion =
        std::make_shared<const zerlin::CompanionSchedule>(companions, std::move(settings));
    const QList<ScheduleEntry> notes = numbered({
        daily(7, false, "06:30:00"), daily(7, false, "20:00:00"),
        daily(12, true, "08:00:00"), // rests on the holidays
        daily(12, false, "08:00:01"), weekly(12, true, "0000001", "10:00:00"),
        onDate(12, false, day.addDays(5), "11:00:00"), // on a holiday: never
    });
    // Route 4 paused for a day and a bit, route 3's next switch skipped.
    agreeOverAWeek(notes, companion, first, 150, Holds{4, 30 * 3600 + 17, 3});
}

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestScheduleModel)
#include "tst_schedule_model.moc"
