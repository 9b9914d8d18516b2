#pragma once

#include <QDate>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace zerlin {

// The four moments of the sun an entry can follow. Sunrise and sunset are
// the upper limb on the horizon with the usual refraction (the centre at
// -0.833°); dawn and dusk are civil twilight (the centre at -6°).
enum class SunEvent {
    Sunrise,
    Sunset,
    Dawn,
    Dusk,
};

QString sunEventName(SunEvent event);
std::optional<SunEvent> sunEventFromName(const QString &name);

// Where the board's site is: degrees north and east (south and west
// negative).
struct GeoLocation
{
    double latitude = 0;
    double longitude = 0;

    static bool isValidLatitude(double value) { return value >= -90 && value <= 90; }
    static bool isValidLongitude(double value) { return value >= -180 && value <= 180; }
};

// When the sun crosses an entry's horizon on one local day.
struct SunCrossing
{
    enum class Kind {
        Crossed,
        AlwaysAbove, // polar day (or a white night, for dawn and dusk)
        AlwaysBelow, // polar night
        // It crosses near the day, but on the other side of a midnight: on
        // the days the polar day or night begins or ends.
        NotThisDay,
    };
    Kind kind = Kind::Crossed;
    qint64 utc = 0; // seconds since the epoch, for Crossed
};

// Both crossings of a horizon on one local day: sunrise and sunset, or with
// `civil` dawn and dusk; one calculation serves both.
struct DayCrossings
{
    SunCrossing rising;
    SunCrossing setting;
};
DayCrossings sunCrossings(bool civil, const GeoLocation &where, const QDate &date,
                          const QTimeZone &zone);

// The crossing for `event` on the local day `date` of `zone`: the one whose
// local date is `date`. A day on which the sun does not cross (or crosses
// only on the neighbouring days' sides of midnight) has none.
SunCrossing sunCrossing(SunEvent event, const GeoLocation &where, const QDate &date,
                        const QTimeZone &zone);

} // namespace zerlin
