/*
 * Checks the hold layer between the schedule evaluator and the routes. A route can be paused until
 * a moment, or have its next scheduled switch skipped. ScheduleHolds is itself the evaluator's
 * route switch, so each scheduled firing passes through it and is either passed on to the
 * recording routes or held back with a "held back" info line; manual switches pass even while a
 * route is paused. The same holds decide what a ScheduleModel's next-switch queries report. Bad
 * requests are refused without changing any hold. The holds are saved to and loaded from a JSON
 * hold file with a chosen file mode.
 */
#include "route_switch.h"
#include "schedule_evaluator.h"
#include "schedule_hold_file.h"
#include "schedule_holds.h"
#include "schedule_model.h"
#include "schedule_store.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

using zerlin::HoldRefusal;
using zerlin::RouteHold;
using zerlin::RouteHolds;
using zerlin::ScheduleHoldFile;
using zerlin::ScheduleHolds;
using zerlin::ScheduleModel;
using zerlin::SwitchCause;

namespace {

// The moment is parsed with its offset and milliseconds; the assertion catches a mistyped test
// moment.
QDateTime at(const QString &text)
{
    const QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    Q_ASSERT(when.isValid());
    return when;
}

// On the schedule's clock (UTC+1), 2026-12-17.
QDateTime today(const char *time)
{
    // The time may carry milliseconds, as in "08:15:05.999". The fixed +01:00 offset keeps every
    // fixture moment on one known offset.
    return at(QStringLiteral("2026-12-17T%1+01:00").arg(QLatin1String(time)));
}

class RecordingRoutes : public zerlin::RouteSwitch
{
public:
    // The routes never report adopting, so every tick's firings reach the holds.
    bool isAdopting() const override { return false; }
    // Each call is logged as "route on|off cause detail" with the word from stateWord(). No state
    // is kept, because these tests compare only the call sequence.
    void setRoute(int route, bool energised, SwitchCause cause, const QString &detail) override
    {
        calls.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(route)
                         .arg(zerlin::stateWord(energised), zerlin::causeName(cause), detail));
    }
    QStringList calls;
};

} // namespace

// Daily: route 3 on at 08:00, off at 08:30, on at 09:00, off at 09:30; route 4 on
// from 08:15 to 20:00.
class TestScheduleHolds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scheduledFiringsPassOrAreHeldBack_data();
    void scheduledFiringsPassOrAreHeldBack();
    void skipDropsTheFiringsOfItsSecondOnly_data();
    void skipDropsTheFiringsOfItsSecondOnly();
    void pauseEndsAtItsMomentAndSkipAfterItsSecond();
    void refusals_data();
    void refusals();
    void nextSwitchesLeaveOutWhatIsHeldBack();
    void skippingAgainKeepsTheSameSwitch();
    void pauseTakesThePlaceOfASkip();
    void holdFileRoundTripsWithTheServicesMode();
    void unreadableHoldFileIsIgnoredWithALogLine_data();
    void unreadableHoldFileIsIgnoredWithALogLine();

private:
    void tickAt(const QString &time);

    zerlin::ScheduleStore *m_store = nullptr;
    RecordingRoutes m_routes;
    ScheduleHolds *m_holds = nullptr;
    zerlin::ScheduleEvaluator *m_evaluator = nullptr;
    std::unique_ptr<ScheduleModel> m_model;
    QDateTime m_now;
};

void TestScheduleHolds::init()
{
    m_store = new zerlin::ScheduleStore(QString());
    // Record layout: flags (on, daily, weekly), weekdays, route, yyyymmdd, hhmmss.
    const QStringList times = {"080000", "083000", "090000", "093000", "081500", "200000"};
    const QList<const char *> records = {"110000000003", "010000000003", "110000000003",
                                         "010000000003", "110000000004", "010000000004"};
    for (qsizetype i = 0; i < records.size(); ++i)
        QCOMPARE(m_store->add(zerlin::ScheduleEntry::fromRecord(QLatin1String(records[i]) +
                                                                "00000000" + times[i])),
                 zerlin::ScheduleStore::AddResult::Added);
    // The model is built after the store is filled, from its entries as they are now. skipNext and
    // the next-switch queries read it.
    m_model = std::make_unique<ScheduleModel>(m_store->entries());
    m_routes = RecordingRoutes();
    m_now = today("07:59:30");
    // Holds and evaluator read the same m_now, so each hold is judged at the very moment of the
    // firing it sees.
    m_holds = new ScheduleHolds(&m_routes, [this] { return m_now; });
    // The evaluator switches through the holds instead of m_routes, so every scheduled firing can
    // be held back.
    m_evaluator = new zerlin::ScheduleEvaluator(m_store, m_holds);
    m_evaluator->setClock([this] { return m_now; });
    m_evaluator->setEnabled(true);
    // This first tick at 07:59:30 gives later ticks a previous time to catch up from. No entry is
    // due at it.
    m_evaluator->tick();
}

void TestScheduleHolds::cleanup()
{
    // The evaluator points at the holds and the store, so it goes first.
    delete m_evaluator;
    delete m_holds;
    delete m_store;
}

void TestScheduleHolds::tickAt(const QString &time)
{
    m_now = at(QStringLiteral("2026-12-17T%1+01:00").arg(time));
    m_evaluator->tick();
}

void TestScheduleHolds::scheduledFiringsPassOrAreHeldBack_data()
{
    QTest::addColumn<QString>("hold"); // "pause HH:MM:SS", "skip", "skip resume" or ""
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QStringList>("calls");

    // The ticks land just after each due second (08:00, 08:15, 08:30, 09:00 and 09:30). None
    // reaches route 4's 20:00 off.
    const QStringList ticks = {"08:00:00.005", "08:15:00.005", "08:30:00.005", "09:00:00.005",
                               "09:30:00.005"};
    QTest::newRow("nothing held") << QString() << ticks
                                  << QStringList{"3 on schedule 0301", "4 on schedule 0401",
                                                 "3 off schedule 0302", "3 on schedule 0303",
                                                 "3 off schedule 0304"};
    // Paused until 08:45, route 3 loses its 08:00 on and 08:30 off. Route 4 is untouched, and
    // route 3's 09:00 and 09:30 switches pass.
    QTest::newRow("a pause spanning two switches drops both")
        << "pause 08:45:00" << ticks
        << QStringList{"4 on schedule 0401", "3 on schedule 0303", "3 off schedule 0304"};
    // The 08:30:00 firing is judged at 08:30:00.005, already past the pause's end, so it passes
    // even though no expire() has ended the pause yet.
    QTest::newRow("switch at the pause's end is the schedule's")
        << "pause 08:30:00" << ticks
        << QStringList{"4 on schedule 0401", "3 off schedule 0302", "3 on schedule 0303",
                       "3 off schedule 0304"};
    // The skip takes route 3's next switch, the 08:00 on (0301), and drops only that switch.
    QTest::newRow("skip drops the next switch only")
        << "skip" << ticks
        << QStringList{"4 on schedule 0401", "3 off schedule 0302", "3 on schedule 0303",
                       "3 off schedule 0304"};
    // The tick at 08:00:04 catches up 08:00:00 from 07:59:59 and still drops 0301. The jump to
    // 08:30 is beyond catch-up, so route 4's 08:15 is never evaluated and only 0302 reaches the
    // routes.
    QTest::newRow("skip holds in a late tick that catches its second up")
        << "skip" << QStringList{"07:59:59.005", "08:00:04.005", "08:30:00.005"}
        << QStringList{"3 off schedule 0302"};
    // resume() clears the skip, so the schedule runs as if nothing were held.
    QTest::newRow("resume cancels a skip")
        << "skip resume" << ticks
        << QStringList{"3 on schedule 0301", "4 on schedule 0401", "3 off schedule 0302",
                       "3 on schedule 0303", "3 off schedule 0304"};
}

void TestScheduleHolds::scheduledFiringsPassOrAreHeldBack()
{
    QFETCH(QString, hold);
    QFETCH(QStringList, ticks);
    QFETCH(QStringList, calls);

    // The hold text picks the setup: a pause until today at the given time, a skip of route 3's
    // next switch, then a resume if the text asks for one.
    if (hold.startsWith(QLatin1String("pause")))
        QCOMPARE(m_holds->pause(3, today(qPrintable(hold.mid(6)))), std::nullopt);
    if (hold.startsWith(QLatin1String("skip")))
        QCOMPARE(m_holds->skipNext(3, *m_model), std::nullopt);
    if (hold.endsWith(QLatin1String("resume")))
        QVERIFY(m_holds->resume(3));
    // A hold still in force must log at least one "held back" info line; QTest fails if an ignored
    // message never appears.
    if (!hold.isEmpty() && !hold.endsWith(QLatin1String("resume")))
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("held back")));
    for (const QString &time : std::as_const(ticks)) {
        tickAt(time);
        // expire() after each tick ends any hold whose time has run out.
        m_holds->expire();
    }
    QCOMPARE(m_routes.calls, calls);
}

void TestScheduleHolds::skipDropsTheFiringsOfItsSecondOnly_data()
{
    QTest::addColumn<QByteArray>("zone"); // the clock's
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QStringList>("entries"); // route 5, daily, in key order
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("askedAfter"); // ticks after the skip before `next` is asked
    // The route's next switch shown: the skipped one leaves the route as it
    // was, and an entry setting that state again switches nothing.
    QTest::addColumn<QString>("nextAfterSkip");
    // The number of firings the skip drops; each is expected to log one "held back" line.
    QTest::addColumn<int>("dropped");

    const QDate day(2026, 12, 17);
    // Keys are 0501 (on at 08:00:00) and 0502 (off at 08:00:03). By the rule above, route 5 comes
    // into the day off and the skipped on leaves it off. The off at 08:00:03 then switches
    // nothing, so tomorrow's 0501 is the next switch.
    const QStringList onThenOff = {"on 08:00:00", "off 08:00:03"};
    QTest::newRow("a switch seconds after the skipped one still happens")
        << QByteArray("UTC+01:00") << day << onThenOff
        << QStringList{"07:59:59.005", "08:00:00.005", "08:00:01.005",
                       "08:00:02.005", "08:00:03.005", "08:00:04.005"}
        << QStringList{"5 off schedule 0502"} << 0 << "0501 2026-12-18T08:00:00+01:00" << 1;
    // Ticking at 08:00:05 after 07:59:59 skips five seconds, all of them caught up. 08:00:00 is
    // dropped and 08:00:03 still fires.
    QTest::newRow("a late tick drops the skipped second and keeps the ones after")
        << QByteArray("UTC+01:00") << day << onThenOff
        << QStringList{"07:59:59.005", "08:00:05.005"} << QStringList{"5 off schedule 0502"} << 0
        << "0501 2026-12-18T08:00:00+01:00" << 1;
    // Both 08:00:00 entries lie in the skipped second and are dropped. That second ends on through
    // 0502, the last added, so tomorrow's 0502 is shown next.
    QTest::newRow("every entry of the route in the skipped second is dropped")
        << QByteArray("UTC+01:00") << day
        << QStringList{"off 08:00:00", "on 08:00:00", "off 08:00:03"}
        << QStringList{"07:59:59.005", "08:00:00.005", "08:00:03.005"}
        << QStringList{"5 off schedule 0503"} << 0 << "0502 2026-12-18T08:00:00+01:00" << 2;
    // The spring change skips 02:00 to 03:00: 02:30 falls due with 03:00:00.
    QTest::newRow("the second the spring change skips goes with the one after the gap")
        << QByteArray("Europe/Berlin") << QDate(2027, 3, 28)
        << QStringList{"on 02:30:00", "off 03:00:00", "on 03:00:02"}
        << QStringList{"01:59:59.005", "03:00:00.005", "03:00:01.005", "03:00:02.005"}
        << QStringList{"5 on schedule 0503"} << 0 << "0502 2027-03-29T03:00:00+02:00" << 2;
    // The route stays off through the skipped on; the next on switches it.
    const QStringList onAgain = {"on 08:00:00", "on 08:00:03", "off 08:00:06"};
    // The route stays off through the skipped 0501, so 0502 at 08:00:03 really switches it on and
    // 0503 then switches it off.
    const QStringList throughOnAgain = {"07:59:59.005", "08:00:00.005", "08:00:01.005",
                                        "08:00:03.005", "08:00:06.005"};
    const QStringList onAgainCalls = {"5 on schedule 0502", "5 off schedule 0503"};
    QTest::newRow("an entry repeating the skipped state is the next switch")
        << QByteArray("UTC+01:00") << day << onAgain << throughOnAgain << onAgainCalls << 0
        << "0502 2026-12-17T08:00:03+01:00" << 1;
    // Asked at 08:00:01.005, after the skipped second has passed, the next switch is still 0502.
    QTest::newRow("and is shown so after the skipped second")
        << QByteArray("UTC+01:00") << day << onAgain << throughOnAgain << onAgainCalls << 2
        << "0502 2026-12-17T08:00:03+01:00" << 1;
}

void TestScheduleHolds::skipDropsTheFiringsOfItsSecondOnly()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, day);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, ticks);
    QFETCH(QStringList, calls);
    QFETCH(int, askedAfter);
    QFETCH(QString, nextAfterSkip);
    QFETCH(int, dropped);

    // In Europe/Berlin, 2027-03-28 has no hour from 02:00 to 03:00, so the 02:30 entry shares the
    // 03:00:00 second and the skip drops both. The route comes into the day on from 03:00:02 the
    // day before and stays on until tomorrow's 03:00 off.
    const QTimeZone clockZone(zone);
    QVERIFY(clockZone.isValid());
    // Each tick moment is built on the row's day in the row's zone.
    const auto moment = [&](const QString &time) {
        return QDateTime(day, QTime::fromString(time, QStringLiteral("HH:mm:ss.zzz")), clockZone);
    };

    zerlin::ScheduleStore store{QString()};
    for (const QString &entry : std::as_const(entries)) {
        const QStringList words = entry.split(QLatin1Char(' '));
        // Each "on|off HH:MM:SS" pair becomes a daily route 5 record: flags 110 or 010, seven
        // weekday zeros, route 05, no date, and the time without colons.
        const QString flags =
            words[0] == QLatin1String("on") ? QStringLiteral("110") : QStringLiteral("010");
        QCOMPARE(store.add(zerlin::ScheduleEntry::fromRecord(
                     flags + QStringLiteral("000000005") + QStringLiteral("00000000") +
                     QString(words[1]).remove(QLatin1Char(':')))),
                 zerlin::ScheduleStore::AddResult::Added);
    }
    const ScheduleModel model(store.entries());
    RecordingRoutes routes;
    QDateTime now = moment(ticks.first());
    ScheduleHolds holds(&routes, [&now] { return now; });
    zerlin::ScheduleEvaluator evaluator(&store, &holds);
    evaluator.setClock([&now] { return now; });
    evaluator.setEnabled(true);
    // This is the catch-up baseline, made before the skip is set.
    evaluator.tick();
    routes.calls.clear();

    // The skip is taken at the baseline moment, so it holds the route's first switch after that
    // moment.
    QCOMPARE(holds.skipNext(5, model), std::nullopt);
    std::optional<ScheduleModel::Switch> next;
    QList<ScheduleModel::Switch> nextOfAll;
    // Reads route 5's next switch and the single next switch over all routes; with only one route,
    // the two must agree.
    const auto ask = [&] {
        next = holds.nextSwitchOf(model, 5, now);
        nextOfAll = holds.nextSwitches(model, now, 1);
    };

    for (int i = 0; i < dropped; ++i)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("held back")));
    // ask() runs just before the tick numbered askedAfter + 1. So askedAfter 0 asks at the
    // baseline moment, and 2 asks after two ticks past the skip.
    for (qsizetype i = 1; i < ticks.size(); ++i) {
        if (i - 1 == askedAfter)
            ask();
        now = moment(ticks.at(i));
        evaluator.tick();
        holds.expire();
    }
    QCOMPARE(routes.calls, calls);

    // If askedAfter is not below the number of ticks after the baseline, ask() never ran and this
    // check fails.
    QVERIFY(next);
    QCOMPARE(next->entryKey + QLatin1Char(' ') + next->at.toString(Qt::ISODate), nextAfterSkip);
    QCOMPARE(nextOfAll, QList<ScheduleModel::Switch>{*next});
}

void TestScheduleHolds::pauseEndsAtItsMomentAndSkipAfterItsSecond()
{
    QCOMPARE(m_holds->pause(3, today("08:45:00")), std::nullopt);
    QCOMPARE(m_holds->skipNext(4, *m_model), std::nullopt);
    // The skip holds 0401 at 08:15:00 and expires six seconds later, one past the evaluator's
    // five-second catch-up reach, which is before the 08:45 pause ends.
    QCOMPARE(m_holds->nextExpiry(), today("08:15:06"));

    m_now = today("08:15:05.999");
    // One millisecond short of 08:15:06, expire() ends nothing.
    QVERIFY(m_holds->expire().isEmpty());
    m_now = today("08:15:06");
    // At 08:15:06 only the skip lapses; Expired lists the routes by the kind of hold that ended.
    ScheduleHolds::Expired expired = m_holds->expire();
    QCOMPARE(expired.skipsPassed, QList<int>{4});
    QVERIFY(expired.pausesEnded.isEmpty());
    QCOMPARE(m_holds->nextExpiry(), today("08:45:00"));

    // Manual switches pass while paused.
    m_holds->setRoute(3, true, SwitchCause::Manual, QStringLiteral("ctl:1000"));
    // The manual switch reaches the routes unchanged, detail included, and the pause stays in
    // place.
    QCOMPARE(m_routes.calls, QStringList{"3 on manual ctl:1000"});
    QVERIFY(m_holds->isPaused(3));

    m_now = today("08:45:00");
    // A pause ends exactly at its moment. With no hold left, nextExpiry() is empty.
    expired = m_holds->expire();
    QCOMPARE(expired.pausesEnded, QList<int>{3});
    QVERIFY(!m_holds->isPaused(3));
    QVERIFY(!m_holds->hold(3).isHeld());
    QCOMPARE(m_holds->nextExpiry(), std::nullopt);
}

void TestScheduleHolds::refusals_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("what"); // "pause MOMENT" or "skip"
    QTest::addColumn<int>("refusal");

    // Now is 07:59:30, so a pause must end strictly after it: both 07:00 and the present moment
    // are refused.
    QTest::newRow("pause until a moment past")
        << 3 << "pause 2026-12-17T07:00:00+01:00" << int(HoldRefusal::InThePast);
    QTest::newRow("pause until now")
        << 3 << "pause 2026-12-17T07:59:30+01:00" << int(HoldRefusal::InThePast);
    // 2027-12-19 lies more than a year after 2026-12-17.
    QTest::newRow("pause more than a year ahead")
        << 3 << "pause 2027-12-19T08:00:00+01:00" << int(HoldRefusal::TooFarAhead);
    // This text parses to no valid QDateTime.
    QTest::newRow("pause until no moment") << 3 << "pause tomorrow" << int(HoldRefusal::NotAMoment);
    // Route 17 lies outside the board.
    QTest::newRow("pause no route")
        << 17 << "pause 2026-12-17T09:00:00+01:00" << int(HoldRefusal::NoSuchRoute);
    // The fixture has no route 5 entries, so there is no switch to skip.
    QTest::newRow("skip a route without entries") << 5 << "skip" << int(HoldRefusal::NothingAhead);
    // Route 3 is already paused at the start of every row, so skipping it is refused.
    QTest::newRow("skip a paused route") << 3 << "skip" << int(HoldRefusal::Paused);
}

void TestScheduleHolds::refusals()
{
    QFETCH(int, route);
    QFETCH(QString, what);
    QFETCH(int, refusal);

    // Every row starts with route 3 paused until 09:30. The snapshot shows that a refusal changes
    // no hold.
    QCOMPARE(m_holds->pause(3, today("09:30:00")), std::nullopt);
    const RouteHolds before = m_holds->holds();
    // The text after "pause " is the moment, and "tomorrow" gives an invalid one.
    const std::optional<HoldRefusal> got =
        what == QLatin1String("skip")
            ? m_holds->skipNext(route, *m_model)
            : m_holds->pause(route, QDateTime::fromString(what.mid(6), Qt::ISODate));
    QCOMPARE(got, std::optional<HoldRefusal>(HoldRefusal(refusal)));
    QVERIFY(m_holds->holds() == before);
}

void TestScheduleHolds::nextSwitchesLeaveOutWhatIsHeldBack()
{
    const auto keys = [](const QList<ScheduleModel::Switch> &switches) {
        QStringList list;
        for (const ScheduleModel::Switch &change : switches)
            list.append(change.entryKey);
        return list;
    };
    // With nothing held, the next three switches are route 3 on at 08:00, route 4 on at 08:15 and
    // route 3 off at 08:30.
    QCOMPARE(keys(m_holds->nextSwitches(*m_model, m_now, 3)),
             (QStringList{"0301", "0401", "0302"}));

    QCOMPARE(m_holds->pause(3, today("08:45:00")), std::nullopt);
    // With route 3 paused until 08:45, its 08:00 and 08:30 switches are left out and the list runs
    // on to 09:00 and 09:30.
    QCOMPARE(keys(m_holds->nextSwitches(*m_model, m_now, 3)),
             (QStringList{"0401", "0303", "0304"}));
    QCOMPARE(m_holds->nextSwitchOf(*m_model, 3, m_now)->at, today("09:00:00"));
    // nextSwitchOfEachRoute is indexed by route number and leaves held switches out in the same
    // way.
    QCOMPARE(m_holds->nextSwitchOfEachRoute(*m_model, m_now)[3]->entryKey, QStringLiteral("0303"));
    QCOMPARE(m_holds->nextSwitchOfEachRoute(*m_model, m_now)[4]->entryKey, QStringLiteral("0401"));

    QVERIFY(m_holds->resume(3));
    // Kept off through 08:00, route 3 is not switched by the off at 08:30.
    QCOMPARE(m_holds->skipNext(3, *m_model), std::nullopt);
    QCOMPARE(m_holds->nextSwitchOf(*m_model, 3, m_now)->entryKey, QStringLiteral("0303"));
    // Asking for two gives route 4's 08:15 and route 3's 09:00, with both 0301 and 0302 gone.
    QCOMPARE(keys(m_holds->nextSwitches(*m_model, m_now, 2)), (QStringList{"0401", "0303"}));
}

void TestScheduleHolds::skippingAgainKeepsTheSameSwitch()
{
    QCOMPARE(m_holds->skipNext(3, *m_model), std::nullopt);
    const RouteHold first = m_holds->hold(3);
    // The skip records the held switch's moment and the state it would have set.
    QCOMPARE(first.skipped->at, today("08:00:00"));
    QVERIFY(first.skipped->energised);
    QCOMPARE(m_holds->skipNext(3, *m_model), std::nullopt);
    // A second skip keeps the first one instead of moving on to route 3's following switch.
    QVERIFY(m_holds->hold(3) == first);
}

void TestScheduleHolds::pauseTakesThePlaceOfASkip()
{
    QCOMPARE(m_holds->skipNext(3, *m_model), std::nullopt);
    // A pause replaces the skip outright, clearing the skipped switch.
    QCOMPARE(m_holds->pause(3, today("08:10:00")), std::nullopt);
    QVERIFY(!m_holds->hold(3).skipped);
    QCOMPARE(*m_holds->hold(3).pausedUntil, today("08:10:00"));
    // resume() reports false when the route has no hold to clear.
    QVERIFY(!m_holds->resume(4));
}

void TestScheduleHolds::holdFileRoundTripsWithTheServicesMode()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(m_holds->pause(3, at(QStringLiteral("2027-01-05T08:00:00+01:00"))), std::nullopt);
    QCOMPARE(m_holds->skipNext(4, *m_model), std::nullopt);
    // The file lies in a subdirectory that does not exist yet, so save() must create it. Before
    // any save, load() gives no holds.
    const ScheduleHoldFile file(dir.filePath(QStringLiteral("state/holds.json")));
    QVERIFY(file.load() == RouteHolds{});

    // save() returns an empty string here.
    QCOMPARE(file.save(m_holds->holds(), 0640), QString());
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(file.path()).constData(), &status), 0);
    // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, so the mode
    // must be exactly 0640.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    const RouteHolds loaded = file.load();
    QCOMPARE(*loaded[3].pausedUntil, at(QStringLiteral("2027-01-05T08:00:00+01:00")));
    // The pause and the skip, moment and state included, come back equal.
    QCOMPARE(*loaded[4].skipped, *m_holds->hold(4).skipped);
    QVERIFY(loaded == m_holds->holds());

    // Rewritten whole, and with the mode asked for whatever the old one was.
    QVERIFY(m_holds->resume(3));
    // Saving again after the resume rewrites the file with 0600, even though it already existed
    // with 0640.
    QCOMPARE(file.save(m_holds->holds(), 0600), QString());
    QCOMPARE(::stat(QFile::encodeName(file.path()).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    // Route 3's pause is gone from the rewritten file.
    QVERIFY(!file.load()[3].isHeld());
}

void TestScheduleHolds::unreadableHoldFileIsIgnoredWithALogLine_data()
{
    QTest::addColumn<QByteArray>("content");

    // The JSON is cut off.
    QTest::newRow("not JSON") << QByteArray("{\"routes\":[{\"route\":3,");
    // The JSON is valid but has no routes array.
    QTest::newRow("no routes") << QByteArray("{\"pauses\":[]}");
    QTest::newRow("route out of range")
        << QByteArray(R"({"routes":[{"route":17,"pausedUntil":"2027-01-05T08:00:00+01:00"}]})");
    QTest::newRow("moment that is none")
        << QByteArray(R"({"routes":[{"route":3,"pausedUntil":"soon"}]})");
    // Two entries for one route are refused even though each is valid alone.
    QTest::newRow("route twice") << QByteArray(
        R"({"routes":[{"route":3,"pausedUntil":"2027-01-05T08:00:00+01:00"},)"
        R"({"route":3,"pausedUntil":"2027-01-06T08:00:00+01:00"}]})");
    // A skipped switch needs its state as well as its moment.
    QTest::newRow("skip without a state")
        << QByteArray(R"({"routes":[{"route":3,"skipped":{"at":"2027-01-05T08:00:00+01:00"}}]})");
    // Valid JSON padded with spaces past kMaxBytes, so the size alone rejects it.
    QTest::newRow("larger than any holds file")
        << QByteArray(R"({"routes":[]})") + QByteArray(ScheduleHoldFile::kMaxBytes, ' ');
}

void TestScheduleHolds::unreadableHoldFileIsIgnoredWithALogLine()
{
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ScheduleHoldFile file(dir.filePath(QStringLiteral("holds.json")));
    QFile out(file.path());
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    out.close();
    // Each bad file must log a warning naming the file. load() then gives no holds at all, not
    // even the readable part.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("pauses and skips not read.*holds.json")));
    QVERIFY(file.load() == RouteHolds{});
}

QTEST_GUILESS_MAIN(TestScheduleHolds)
#include "tst_schedule_holds.moc"
