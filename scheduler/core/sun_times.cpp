#include "sun_times.h"

#include <QDateTime>

#include <libnova/precession.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <cmath>

namespace zerlin {

namespace {

constexpr double kUnixEpochJulianDay = 2440587.5;
constexpr double kRiseSetHorizon = -0.833;
constexpr double kCivilHorizon = -6.0;

double julianDayOf(qint64 utc)
{
    return kUnixEpochJulianDay + double(utc) / 86400.0;
}

qint64 utcOf(double julianDay)
{
    return qint64(std::llround((julianDay - kUnixEpochJulianDay) * 86400.0));
}

bool isRising(SunEvent event)
{
    return event == SunEvent::Sunrise || event == SunEvent::Dawn;
}

// The sun's centre above (or below) the horizon at `utc`, in degrees.
double altitudeAt(qint64 utc, ln_lnlat_posn &observer)
{
    const double julianDay = julianDayOf(utc);
    ln_equ_posn ofJ2000{};
    ln_get_solar_equ_coords(julianDay, &ofJ2000);
    ln_equ_posn ofDate{};
    ln_get_equ_prec(&ofJ2000, julianDay, &ofDate);
    ln_hrz_posn horizontal{};
    ln_get_hrz_from_equ(&ofDate, &observer, julianDay, &horizontal);
    return horizontal.alt;
}

// libnova's rise and set take the sun's place in the frame of the year 2000
// against the sidereal time of the day, so they drift by the precession,
// about 3.4 s a year (a minute and a half early in 2027). The sun's place
// brought to the day's frame is good to seconds: the crossing is looked for
// around libnova's answer with it until it is known to the second.
qint64 refinedCrossing(qint64 guess, double horizon, bool rising, ln_lnlat_posn &observer)
{
    constexpr qint64 kSearch = 15 * 60;
    qint64 before = guess - kSearch; // on the side the sun comes from
    qint64 after = guess + kSearch;
    const auto past = [&](qint64 utc) {
        const double above = altitudeAt(utc, observer) - horizon;
        return rising ? above >= 0 : above < 0;
    };
    if (past(before) || !past(after))
        return guess;
    while (after - before > 1) {
        const qint64 middle = before + (after - before) / 2;
        (past(middle) ? after : before) = middle;
    }
    return after;
}

} // namespace

QString sunEventName(SunEvent event)
{
    switch (event) {
    case SunEvent::Sunrise:
        return QStringLiteral("sunrise");
    case SunEvent::Sunset:
        return QStringLiteral("sunset");
    case SunEvent::Dawn:
        return QStringLiteral("dawn");
    case SunEvent::Dusk:
        return QStringLiteral("dusk");
    }
    return {};
}

std::optional<SunEvent> sunEventFromName(const QString &name)
{
    for (const SunEvent event :
         {SunEvent::Sunrise, SunEvent::Sunset, SunEvent::Dawn, SunEvent::Dusk}) {
        if (name.compare(sunEventName(event), Qt::CaseInsensitive) == 0)
            return event;
    }
    return std::nullopt;
}

SunCrossing sunCrossing(SunEvent event, const GeoLocation &where, const QDate &date,
                        const QTimeZone &zone)
{
    const double horizon =
        event == SunEvent::Sunrise || event == SunEvent::Sunset ? kRiseSetHorizon : kCivilHorizon;
    ln_lnlat_posn observer{where.longitude, where.latitude};
    const qint64 dayStart = date.startOfDay(zone).toSecsSinceEpoch();
    const qint64 dayEnd = date.addDays(1).startOfDay(zone).toSecsSinceEpoch();
    // libnova answers for a day around the moment asked about, and where the
    // day's edges fall depends on the longitude: asking at half-day steps
    // around the local day finds every crossing that can fall inside it.
    int above = 0;
    int below = 0;
    for (int step = -1; step <= 2; ++step) {
        ln_rst_time rst{};
        const int outcome =
            ln_get_solar_rst_horizon(julianDayOf(dayStart) + 0.5 * step, &observer, horizon, &rst);
        if (outcome > 0) {
            ++above;
            continue;
        }
        if (outcome < 0) {
            ++below;
            continue;
        }
        const qint64 utc = refinedCrossing(utcOf(isRising(event) ? rst.rise : rst.set), horizon,
                                           isRising(event), observer);
        if (utc >= dayStart && utc < dayEnd)
            return {SunCrossing::Kind::Crossed, utc};
    }
    if (above == 0 && below == 0)
        return {SunCrossing::Kind::NotThisDay, 0};
    if (below > above)
        return {SunCrossing::Kind::AlwaysBelow, 0};
    return {SunCrossing::Kind::AlwaysAbove, 0};
}

} // namespace zerlin
