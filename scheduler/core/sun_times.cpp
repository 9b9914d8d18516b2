#include "sun_times.h"

#include <QDateTime>

#include <libnova/precession.h>
#include <libnova/rise_set.h>
#include <libnova/solar.h>
#include <libnova/transform.h>
#include <libnova/utility.h>

#include <algorithm>
#include <array>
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

// The sun's place as libnova's rise and set take it. They ask for it a day
// before, at and a day after the moment they are given, the same three for
// either horizon, and a crossing is then refined between the same three:
// the last few answers are kept (per thread, as libnova takes a plain
// function).
void rememberedSolarEquCoords(double julianDay, ln_equ_posn *position)
{
    struct Kept
    {
        double julianDay;
        ln_equ_posn position;
    };
    static constexpr std::size_t kKept = 8;
    thread_local std::array<Kept, kKept> kept{};
    thread_local std::size_t filled = 0;
    thread_local std::size_t next = 0;
    for (std::size_t i = 0; i < filled; ++i) {
        if (kept[i].julianDay == julianDay) {
            *position = kept[i].position;
            return;
        }
    }
    ln_get_solar_equ_coords(julianDay, position);
    kept[next] = Kept{julianDay, *position};
    next = (next + 1) % kKept;
    filled = std::min(filled + 1, kKept);
}

// The sun's centre above (or below) the horizon at `utc`, in degrees. Its
// place is interpolated between the three libnova's rise and set took, a
// day apart around `centre` (a Julian day), as they do themselves: over a
// day its path is so smooth that the three-point formula is good to a
// fraction of an arc second, a tenth of a second of time at the horizon,
// where working the series out for every step costs a thousand cosines.
double altitudeAt(double utc, double centre, ln_lnlat_posn &observer)
{
    const double julianDay = kUnixEpochJulianDay + utc / 86400.0;
    ln_equ_posn before{};
    ln_equ_posn at{};
    ln_equ_posn after{};
    rememberedSolarEquCoords(centre - 1.0, &before);
    rememberedSolarEquCoords(centre, &at);
    rememberedSolarEquCoords(centre + 1.0, &after);
    // The right ascension runs on through 360 degrees in March.
    const auto unwrapped = [&at](double ra) {
        return ra - at.ra > 180.0 ? ra - 360.0 : at.ra - ra > 180.0 ? ra + 360.0 : ra;
    };
    const double n = julianDay - centre;
    ln_equ_posn ofJ2000{};
    ofJ2000.ra = ln_interpolate3(n, unwrapped(before.ra), at.ra, unwrapped(after.ra));
    ofJ2000.dec = ln_interpolate3(n, before.dec, at.dec, after.dec);
    ln_equ_posn ofDate{};
    ln_get_equ_prec(&ofJ2000, julianDay, &ofDate);
    ln_hrz_posn horizontal{};
    ln_get_hrz_from_equ(&ofDate, &observer, julianDay, &horizontal);
    return horizontal.alt;
}

// libnova's rise and set take the sun's place in the frame of the year 2000
// against the sidereal time of the day, so they drift by the precession,
// about 3.4 s a year (a minute and a half early in 2027). The sun's place
// brought to the day's frame is good to seconds: from libnova's answer the
// crossing is found with it by the secant method, the altitude being nearly
// straight in time over minutes, in three or four steps.
//
// Where the sun only grazes the horizon (the nights a polar day or a white
// night begins or ends) the altitude is nearly flat, libnova's answer may be
// a crossing that does not happen and the secant method strays; the hours
// around it are then searched in steps for a crossing the right way, halved
// down to a second. None there: the sun does not cross near that answer.
std::optional<qint64> refinedCrossing(qint64 guess, double horizon, bool rising, double centre,
                                      ln_lnlat_posn &observer)
{
    const auto above = [&](double utc) { return altitudeAt(utc, centre, observer) - horizon; };
    const auto goesUp = [&](double utc) { return above(utc + 30) > above(utc - 30); };
    constexpr double kFirstStep = 300;
    constexpr double kTrustedDistance = 3600;
    constexpr double kOnTheHorizon = 0.001;
    double before = double(guess);
    double beforeAbove = above(before);
    double at = before + kFirstStep;
    double atAbove = above(at);
    for (int step = 0; step < 8 && std::abs(at - before) >= 0.5 && atAbove != beforeAbove; ++step) {
        const double next = at - atAbove * (at - before) / (atAbove - beforeAbove);
        before = at;
        beforeAbove = atAbove;
        at = next;
        atAbove = above(at);
    }
    if (std::isfinite(at) && std::abs(at - double(guess)) <= kTrustedDistance &&
        std::abs(atAbove) <= kOnTheHorizon && goesUp(at) == rising)
        return qint64(std::llround(at));

    constexpr double kSearched = 7200;
    constexpr double kSearchStep = 120;
    std::optional<double> nearest;
    double from = double(guess) - kSearched;
    bool fromAbove = above(from) >= 0;
    for (double to = from + kSearchStep; to <= double(guess) + kSearched; to += kSearchStep) {
        const bool toAbove = above(to) >= 0;
        if (fromAbove != toAbove && toAbove == rising) {
            double low = from;
            double high = to;
            while (high - low > 0.5) {
                const double middle = (low + high) / 2;
                ((above(middle) >= 0) == rising ? high : low) = middle;
            }
            const double crossing = (low + high) / 2;
            if (!nearest || std::abs(crossing - double(guess)) < std::abs(*nearest - double(guess)))
                nearest = crossing;
        }
        from = to;
        fromAbove = toAbove;
    }
    if (!nearest)
        return std::nullopt;
    return qint64(std::llround(*nearest));
}

// Both crossings of a horizon on the local day: libnova answers for a day
// around the moment asked about, and where that day's edges fall depends on
// the longitude, so it is asked at noon first and then at half-day steps
// around the local day until both are found.
DayCrossings crossingsOn(double horizon, const GeoLocation &where, const QDate &date,
                         const QTimeZone &zone)
{
    constexpr qint64 kMargin = 3600;
    ln_lnlat_posn observer{where.longitude, where.latitude};
    const qint64 dayStart = date.startOfDay(zone).toSecsSinceEpoch();
    const qint64 dayEnd = date.addDays(1).startOfDay(zone).toSecsSinceEpoch();
    std::optional<qint64> rising;
    std::optional<qint64> setting;
    int above = 0;
    int below = 0;
    const auto inDay = [&](qint64 utc) { return utc >= dayStart && utc < dayEnd; };
    const auto near = [&](qint64 utc) {
        return utc >= dayStart - kMargin && utc < dayEnd + kMargin;
    };
    for (const double step : {0.5, 0.0, 1.0, -0.5}) {
        ln_rst_time rst{};
        // What ln_get_solar_rst_horizon does, with the sun's places kept.
        const double centre = julianDayOf(dayStart) + step;
        const int outcome =
            ln_get_body_rst_horizon(centre, &observer, rememberedSolarEquCoords, horizon, &rst);
        if (outcome != 0) {
            ++(outcome > 0 ? above : below);
            continue;
        }
        // Where libnova sees a crossing that the closer reckoning does not
        // find, the sun stays on one side of the horizon: that side counts.
        const auto refine = [&](double julianDay, bool rises, std::optional<qint64> &found) {
            const qint64 guess = utcOf(julianDay);
            if (found || !near(guess))
                return;
            const std::optional<qint64> utc =
                refinedCrossing(guess, horizon, rises, centre, observer);
            if (!utc)
                ++(altitudeAt(double(guess), centre, observer) >= horizon ? above : below);
            else if (inDay(*utc))
                found = utc;
        };
        refine(rst.rise, true, rising);
        refine(rst.set, false, setting);
        if (rising && setting)
            break;
    }
    SunCrossing none{SunCrossing::Kind::NotThisDay, 0};
    if (above > 0 || below > 0)
        none.kind = below > above ? SunCrossing::Kind::AlwaysBelow : SunCrossing::Kind::AlwaysAbove;
    return {rising ? SunCrossing{SunCrossing::Kind::Crossed, *rising} : none,
            setting ? SunCrossing{SunCrossing::Kind::Crossed, *setting} : none};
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

DayCrossings sunCrossings(bool civil, const GeoLocation &where, const QDate &date,
                          const QTimeZone &zone)
{
    return crossingsOn(civil ? kCivilHorizon : kRiseSetHorizon, where, date, zone);
}

SunCrossing sunCrossing(SunEvent event, const GeoLocation &where, const QDate &date,
                        const QTimeZone &zone)
{
    const double horizon =
        event == SunEvent::Sunrise || event == SunEvent::Sunset ? kRiseSetHorizon : kCivilHorizon;
    const DayCrossings crossings = crossingsOn(horizon, where, date, zone);
    return isRising(event) ? crossings.rising : crossings.setting;
}

} // namespace zerlin
