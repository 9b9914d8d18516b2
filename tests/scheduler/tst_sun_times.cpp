// The sun's times against a table worked out with NOAA's published solar
// equations (the calculator's spreadsheet, iterated at the event's time), in
// both hemispheres, on the equator, above the polar circle, and on both days
// Berlin changes its clocks.
#include "sun_times.h"

#include <QDateTime>
#include <QTest>

using zerlin::GeoLocation;
using zerlin::SunCrossing;
using zerlin::SunEvent;

// Registers SunEvent with Qt's meta-type system, which it needs before SunEvent can be a data
// column and be read back with QFETCH.
Q_DECLARE_METATYPE(SunEvent)

class TestSunTimes : public QObject
{
    Q_OBJECT

private slots:
    void crossingsAgreeWithThePublishedTableWithinAMinute_data();
    void crossingsAgreeWithThePublishedTableWithinAMinute();
    void eventNamesReadBack();
};

void TestSunTimes::crossingsAgreeWithThePublishedTableWithinAMinute_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<SunEvent>("event");
    // The local time, "above" or "below".
    QTest::addColumn<QString>("expected");

    // Each place carries its coordinates and an IANA zone id, and the zone turns the table's local
    // clock times into instants.
    struct Place
    {
        const char *name;
        double latitude;
        double longitude;
        const char *zone;
    };
    const Place berlin{"Berlin", 52.52, 13.405, "Europe/Berlin"};
    const Place sydney{"Sydney", -33.8688, 151.2093, "Australia/Sydney"};
    const Place capeTown{"Cape Town", -33.9249, 18.4241, "Africa/Johannesburg"};
    const Place newYork{"New York", 40.7128, -74.0060, "America/New_York"};
    const Place quito{"Quito", -0.1807, -78.4678, "America/Guayaquil"};
    const Place tromso{"Tromso", 69.6492, 18.9553, "Europe/Oslo"};
    // Each row holds the four expected results for one place and date: a local wall-clock time as
    // "HH:mm:ss" in the place's zone, or "above" or "below" when the sun does not cross that
    // event's horizon that day.
    struct Row
    {
        const Place *place;
        const char *date;
        const char *sunrise;
        const char *sunset;
        const char *dawn;
        const char *dusk;
    };
    // The Berlin rows on 2027-03-28 and 2027-10-31 fall on its clock-change days, so an error in
    // the zone offset would move those times by an hour and fail the one-minute check.
    const Row rows[] = {
        {&berlin, "2027-03-28", "06:50:57", "19:33:06", "06:16:34", "20:07:37"},
        {&berlin, "2027-10-31", "07:00:09", "16:38:59", "06:24:12", "17:14:54"},
        {&berlin, "2027-06-21", "04:43:02", "21:33:15", "03:52:48", "22:23:29"},
        {&berlin, "2027-12-21", "08:14:46", "15:53:51", "07:33:04", "16:35:32"},
        {&sydney, "2027-01-15", "05:59:15", "20:09:03", "05:30:54", "20:37:20"},
        {&sydney, "2027-06-21", "06:59:54", "16:53:47", "06:32:10", "17:21:30"},
        {&capeTown, "2027-09-01", "07:05:06", "18:28:12", "06:39:58", "18:53:20"},
        {&newYork, "2027-07-04", "05:30:07", "20:30:35", "04:57:01", "21:03:38"},
        {&quito, "2027-04-10", "06:11:58", "18:18:21", "05:51:06", "18:39:14"},
        {&tromso, "2027-03-20", "05:44:58", "18:00:35", "04:44:54", "19:01:07"},
        {&tromso, "2027-10-15", "07:53:55", "17:04:25", "06:51:58", "18:06:08"},
        {&tromso, "2027-06-21", "above", "above", "above", "above"},
        {&tromso, "2027-12-21", "below", "below", "09:31:03", "13:53:08"},
        // The nights a polar day or night, or the white nights, begin: the
        // sun grazes a horizon and crosses it for minutes, or only nearly.
        {&tromso, "2024-11-27", "below", "below", "08:37:50", "14:25:30"},
        {&tromso, "2025-04-28", "03:36:00", "21:51:30", "01:14:20", "00:08:10"},
        {&tromso, "2025-04-29", "03:30:40", "21:56:40", "above", "above"},
        {&tromso, "2025-05-17", "01:13:00", "00:07:30", "above", "above"},
        {&tromso, "2025-05-18", "above", "above", "above", "above"},
    };
    for (const Row &row : rows) {
        // Each table row fans out into four test rows, one per event, named from the place, the
        // date and the event's name, so a failure says which crossing was off.
        const std::pair<SunEvent, const char *> events[] = {{SunEvent::Sunrise, row.sunrise},
                                                            {SunEvent::Sunset, row.sunset},
                                                            {SunEvent::Dawn, row.dawn},
                                                            {SunEvent::Dusk, row.dusk}};
        for (const auto &[event, expected] : events) {
            QTest::addRow("%s %s %s", row.place->name, row.date,
                          qPrintable(zerlin::sunEventName(event)))
                << row.place->latitude << row.place->longitude << QByteArray(row.place->zone)
                << QDate::fromString(QString::fromLatin1(row.date), Qt::ISODate) << event
                << QString::fromLatin1(expected);
        }
    }
}

void TestSunTimes::crossingsAgreeWithThePublishedTableWithinAMinute()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(SunEvent, event);
    QFETCH(QString, expected);
    // zone is an IANA id given as bytes, such as "Europe/Oslo".
    const QTimeZone timeZone(zone);
    const SunCrossing crossing = zerlin::sunCrossing(event, {latitude, longitude}, date, timeZone);
    // For the "above" and "below" rows only the kind is checked; the crossing's time is not looked
    // at.
    if (expected == QStringLiteral("above")) {
        QCOMPARE(crossing.kind, SunCrossing::Kind::AlwaysAbove);
        return;
    }
    if (expected == QStringLiteral("below")) {
        QCOMPARE(crossing.kind, SunCrossing::Kind::AlwaysBelow);
        return;
    }
    QCOMPARE(crossing.kind, SunCrossing::Kind::Crossed);
    // The table time is read as wall-clock time in the place's zone on the asked date, so on the
    // clock-change days the expected instant follows that day's offset.
    const QDateTime published =
        QDateTime(date, QTime::fromString(expected, QStringLiteral("HH:mm:ss")), timeZone);
    const QDateTime got = QDateTime::fromSecsSinceEpoch(crossing.utc, timeZone);
    // The crossing must fall on the asked local date. For Tromso on 2025-04-28 the dusk expected
    // is 00:08:10, before that day's dawn at 01:14:20, so the dusk wanted is the one inside that
    // date and not the one after the evening's sunset.
    QCOMPARE(got.date(), date);
    // A gap of up to 60 s either way passes: 45 s passes, 61 s fails. On failure the message shows
    // the computed time and its distance from the table.
    const qint64 apart = std::abs(got.secsTo(published));
    QVERIFY2(
        apart <= 60,
        qPrintable(
            QStringLiteral("%1, %2 s from the table").arg(got.toString(Qt::ISODate)).arg(apart)));
}

void TestSunTimes::eventNamesReadBack()
{
    // Each of the four events must survive a round trip through its name.
    for (const SunEvent event :
         {SunEvent::Sunrise, SunEvent::Sunset, SunEvent::Dawn, SunEvent::Dusk})
        QCOMPARE(zerlin::sunEventFromName(zerlin::sunEventName(event)), event);
    // An unknown name such as "noon" must give a result that tests false.
    QVERIFY(!zerlin::sunEventFromName(QStringLiteral("noon")));
}

QTEST_GUILESS_MAIN(TestSunTimes)
#include "tst_sun_times.moc"
