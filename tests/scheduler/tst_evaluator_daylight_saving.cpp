// The evaluator on the nights the local clock jumps, in zones with daylight
// saving, on an injected clock whose readings carry their zone: every entry
// fires once, the ones the spring change skips at the first second after
// the gap, the ones of the hour the autumn change repeats the first time. A
// clock set by hand (UTC jumps with the wall clock) keeps the old rules.
#include "route_table.h"
#include "schedule_evaluator.h"
#include "schedule_store.h"
#include "table_route_switch.h"

#include <QTest>
#include <QTimeZone>

#include <map>

using zerlin::RouteState;
using zerlin::ScheduleEntry;

namespace {

QDateTime utc(const QString &text)
{
    QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    Q_ASSERT(when.isValid());
    return when.toUTC();
}

ScheduleEntry entry(int route, bool energise, const QTime &time)
{
    ScheduleEntry e;
    e.route = route;
    e.energise = energise;
    e.setDayRule(zerlin::DayRule::Daily);
    e.hour = time.hour();
    e.minute = time.minute();
    e.second = time.second();
    return e;
}

} // namespace

class TestEvaluatorDaylightSaving : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachEntryFiresOnceOnTheNightOfAChange_data();
    void eachEntryFiresOnceOnTheNightOfAChange();
    void skippedSecondsActInTheirOrderBeforeTheSecondAfterTheGap();
    void clockSetByHandKeepsTheOldRules_data();
    void clockSetByHandKeepsTheOldRules();

private:
    void add(const ScheduleEntry &e)
    {
        QCOMPARE(m_store->add(e), zerlin::ScheduleStore::AddResult::Added);
    }
    // Ticks at `now`, with the table cleared first, and returns the routes
    // that the tick set.
    QList<int> tickAt(const QDateTime &now);

    zerlin::ScheduleStore *m_store = nullptr;
    testing::TableRouteSwitch m_routes;
    zerlin::ScheduleEvaluator *m_evaluator = nullptr;
    QDateTime m_now;
};

void TestEvaluatorDaylightSaving::init()
{
    m_store = new zerlin::ScheduleStore(QString());
    m_routes.clear();
    m_evaluator = new zerlin::ScheduleEvaluator(m_store, &m_routes);
    m_evaluator->setClock([this] { return m_now; });
    m_evaluator->setEnabled(true);
}

void TestEvaluatorDaylightSaving::cleanup()
{
    delete m_evaluator;
    delete m_store;
}

QList<int> TestEvaluatorDaylightSaving::tickAt(const QDateTime &now)
{
    m_now = now;
    m_routes.clear();
    m_evaluator->tick();
    QList<int> set;
    for (int route = 1; route <= zerlin::kRouteCount; ++route) {
        if (m_routes.table.state(route) != RouteState::Unknown)
            set.append(route);
    }
    return set;
}

void TestEvaluatorDaylightSaving::eachEntryFiresOnceOnTheNightOfAChange_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("night");
    QTest::addColumn<QStringList>("times");    // entry i on route i + 1
    QTest::addColumn<QStringList>("expected"); // when each fires, UTC
    QTest::addColumn<int>("step");             // seconds between ticks

    // Both changes of 2027 fall on Sundays. Berlin: 02:00 CET becomes
    // 03:00 CEST at 01:00 UTC on 28 March; 03:00 CEST becomes 02:00 CET at
    // 01:00 UTC on 31 October.
    const QStringList berlinTimes = {"01:59:59", "02:00:00", "02:30:00",
                                     "02:59:59", "03:00:00", "03:00:01"};
    const QStringList berlinSpring = {"2027-03-28T00:59:59Z", "2027-03-28T01:00:00Z",
                                      "2027-03-28T01:00:00Z", "2027-03-28T01:00:00Z",
                                      "2027-03-28T01:00:00Z", "2027-03-28T01:00:01Z"};
    const QStringList berlinAutumn = {"2027-10-30T23:59:59Z", "2027-10-31T00:00:00Z",
                                      "2027-10-31T00:30:00Z", "2027-10-31T00:59:59Z",
                                      "2027-10-31T02:00:00Z", "2027-10-31T02:00:01Z"};
    // New York: 02:00 EST becomes 03:00 EDT at 07:00 UTC on 14 March;
    // 02:00 EDT becomes 01:00 EST at 06:00 UTC on 7 November.
    const QStringList newYorkSpring = {"2027-03-14T06:59:59Z", "2027-03-14T07:00:00Z",
                                       "2027-03-14T07:00:00Z", "2027-03-14T07:00:00Z",
                                       "2027-03-14T07:00:00Z", "2027-03-14T07:00:01Z"};
    const QStringList newYorkAutumnTimes = {"00:59:59", "01:00:00", "01:30:00",
                                            "01:59:59", "02:00:00", "02:00:01"};
    const QStringList newYorkAutumn = {"2027-11-07T04:59:59Z", "2027-11-07T05:00:00Z",
                                       "2027-11-07T05:30:00Z", "2027-11-07T05:59:59Z",
                                       "2027-11-07T07:00:00Z", "2027-11-07T07:00:01Z"};
    // Shanghai keeps UTC+8 all year: every entry at its own second.
    const QStringList shanghai = {"2027-03-27T17:59:59Z", "2027-03-27T18:00:00Z",
                                  "2027-03-27T18:30:00Z", "2027-03-27T18:59:59Z",
                                  "2027-03-27T19:00:00Z", "2027-03-27T19:00:01Z"};

    for (const int step : {1, 4}) {
        const QByteArray ticks = step == 1 ? "on time" : "ticks 4 s apart";
        QTest::newRow("Berlin spring, " + ticks)
            << QByteArray("Europe/Berlin") << QDate(2027, 3, 28) << berlinTimes << berlinSpring
            << step;
        QTest::newRow("Berlin autumn, " + ticks)
            << QByteArray("Europe/Berlin") << QDate(2027, 10, 31) << berlinTimes << berlinAutumn
            << step;
        QTest::newRow("New York spring, " + ticks)
            << QByteArray("America/New_York") << QDate(2027, 3, 14) << berlinTimes << newYorkSpring
            << step;
        QTest::newRow("New York autumn, " + ticks)
            << QByteArray("America/New_York") << QDate(2027, 11, 7) << newYorkAutumnTimes
            << newYorkAutumn << step;
        QTest::newRow("Shanghai, no change, " + ticks)
            << QByteArray("Asia/Shanghai") << QDate(2027, 3, 28) << berlinTimes << shanghai << step;
    }
}

void TestEvaluatorDaylightSaving::eachEntryFiresOnceOnTheNightOfAChange()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, night);
    QFETCH(QStringList, times);
    QFETCH(QStringList, expected);
    QFETCH(int, step);
    const QTimeZone timeZone(zone);
    QVERIFY(timeZone.isValid());

    // Every day rule: daily, weekly on Sundays (and Wednesdays), the date.
    for (int i = 0; i < times.size(); ++i) {
        ScheduleEntry e = entry(i + 1, true, QTime::fromString(times.at(i)));
        if (i % 3 == 1) {
            e.setDayRule(zerlin::DayRule::Weekly);
            e.weekdays = QStringLiteral("0010001");
        } else if (i % 3 == 2) {
            e.setDayRule(zerlin::DayRule::FixedDate);
            e.year = night.year();
            e.month = night.month();
            e.day = night.day();
        }
        add(e);
    }

    // From two hours before the first entry's second to two after the last.
    const qint64 first = utc(expected.first()).toSecsSinceEpoch() - 7200;
    const qint64 last = utc(expected.last()).toSecsSinceEpoch() + 7200;
    std::map<int, QList<qint64>> fired;
    for (qint64 second = first; second <= last; second += step) {
        for (const int route : tickAt(QDateTime::fromSecsSinceEpoch(second, timeZone)))
            fired[route].append(second);
    }

    for (int i = 0; i < expected.size(); ++i) {
        // The tick that reads the second, or the first one after it.
        const qint64 due = utc(expected.at(i)).toSecsSinceEpoch();
        const qint64 tick = first + (due - first + step - 1) / step * step;
        const QList<qint64> at = fired[i + 1];
        QVERIFY2(at == QList<qint64>{tick},
                 qPrintable(QStringLiteral("entry at %1 fired %2 times, first at %3")
                                .arg(times.at(i))
                                .arg(at.size())
                                .arg(at.isEmpty() ? QString()
                                                  : QDateTime::fromSecsSinceEpoch(at.first(),
                                                                                  QTimeZone::utc())
                                                        .toString(Qt::ISODate))));
    }
}

// The skipped hour is taken second by second at 03:00:00, so within a route
// the later of its entries wins, whatever the store order.
void TestEvaluatorDaylightSaving::skippedSecondsActInTheirOrderBeforeTheSecondAfterTheGap()
{
    add(entry(5, false, QTime(3, 0, 0)));
    add(entry(5, true, QTime(2, 30, 0)));
    add(entry(6, false, QTime(2, 45, 0)));
    add(entry(6, true, QTime(2, 15, 0)));
    const QTimeZone berlin("Europe/Berlin");
    tickAt(QDateTime(QDate(2027, 3, 28), QTime(1, 59, 59), berlin));
    m_routes.clear();
    m_now = QDateTime(QDate(2027, 3, 28), QTime(3, 0, 0), berlin);
    m_evaluator->tick();
    QCOMPARE(m_routes.table.state(5), RouteState::Released);
    QCOMPARE(m_routes.table.state(6), RouteState::Released);
}

void TestEvaluatorDaylightSaving::clockSetByHandKeepsTheOldRules_data()
{
    QTest::addColumn<QStringList>("readings"); // wall clock with its UTC offset
    QTest::addColumn<QList<int>>("firings");   // of routes 1 to 4

    // Route 1 at 10:30:00, route 2 at 11:00:00, route 3 at 02:30:00, route 4
    // at 03:00:00, daily; the readings are in Berlin.
    QTest::newRow("set forward an hour")
        << QStringList{"2027-06-15T10:00:00+02:00", "2027-06-15T11:00:00+02:00"}
        << QList<int>{0, 1, 0, 0};
    QTest::newRow("set forward five seconds")
        << QStringList{"2027-06-15T10:29:57+02:00", "2027-06-15T10:30:02+02:00"}
        << QList<int>{1, 0, 0, 0};
    QTest::newRow("set back two seconds")
        << QStringList{"2027-06-15T10:29:59+02:00", "2027-06-15T10:30:00+02:00",
                       "2027-06-15T10:29:58+02:00", "2027-06-15T10:29:59+02:00",
                       "2027-06-15T10:30:00+02:00", "2027-06-15T10:30:01+02:00"}
        << QList<int>{2, 0, 0, 0};
    // The wall clock moves as at the spring change, but UTC jumps with it.
    QTest::newRow("set forward across the spring gap")
        << QStringList{"2027-03-28T01:59:59+01:00", "2027-03-28T03:30:00+02:00"}
        << QList<int>{0, 0, 0, 0};
    QTest::newRow("the spring change itself")
        << QStringList{"2027-03-28T01:59:59+01:00", "2027-03-28T03:00:00+02:00"}
        << QList<int>{0, 0, 1, 1};
    QTest::newRow("set back within the hour the autumn change repeats")
        << QStringList{"2027-10-31T02:29:59+02:00", "2027-10-31T02:30:00+02:00",
                       "2027-10-31T02:29:59+02:00", "2027-10-31T02:30:00+02:00"}
        << QList<int>{0, 0, 2, 0};
}

void TestEvaluatorDaylightSaving::clockSetByHandKeepsTheOldRules()
{
    QFETCH(QStringList, readings);
    QFETCH(QList<int>, firings);
    add(entry(1, true, QTime(10, 30, 0)));
    add(entry(2, true, QTime(11, 0, 0)));
    add(entry(3, true, QTime(2, 30, 0)));
    add(entry(4, true, QTime(3, 0, 0)));
    const QTimeZone berlin("Europe/Berlin");
    QList<int> counted(4, 0);
    for (const QString &reading : readings) {
        for (const int route : tickAt(utc(reading).toTimeZone(berlin)))
            ++counted[route - 1];
    }
    QCOMPARE(counted, firings);
}

QTEST_GUILESS_MAIN(TestEvaluatorDaylightSaving)
#include "tst_evaluator_daylight_saving.moc"
