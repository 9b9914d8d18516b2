#include "sun_times.h"

#include <QDateTime>

#include <libnova/precession.h>
#include <libnova/rise_set.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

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

// The sun's centre above (or below) the horizon at `utc`, in degrees.
double altitudeAt(double utc, ln_lnlat_posn &observer)
{
    const double julianDay = kUnixEpochJulianDay + utc / 86400.0;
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
// brought to the day's frame is good to seconds: from libnova's answer the
// crossing is found with it by the secant method, the altitude being nearly
// straight in time over minutes, in three or four steps.
qint64 refinedCrossing(qint64 guess, double horizon, ln_lnlat_posn &observer)
{
    constexpr double kFirstStep = 300;
    constexpr double kTrustedDistance = 3600;
    double before = double(guess);
    double beforeAbove = altitudeAt(before, observer) - horizon;
    double at = before + kFirstStep;
    double above = altitudeAt(at, observer) - horizon;
    for (int step = 0; step < 8 && std::abs(at - before) >= 0.5; ++step) {
        if (above == beforeAbove)
            return guess;
        const double next = at - above * (at - before) / (above - beforeAbove);
        before = at;
        beforeAbove = above;
        at = next;
        above = altitudeAt(at, observer) - horizon;
    }
    // Where the sun only grazes the horizon the method may stray: libnova's
    // answer is kept then.
    if (!std::isfinite(at) || std::abs(at - double(guess)) > kTrustedDistance)
        return guess;
    return qint64(std::llround(at));
}

// The sun's place as libnova's rise and set take it. They ask for it at 0 h
// UT of the day before, the day and the day after, the same three moments
// for either horizon and two of them again for the next day: the last few
// answers are kept (per thread, as libnova takes a plain function).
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
        const int outcome = ln_get_body_rst_horizon(julianDayOf(dayStart) + step, &observer,
                                                    rememberedSolarEquCoords, horizon, &rst);
        if (outcome != 0) {
            ++(outcome > 0 ? above : below);
            continue;
        }
        if (!rising && near(utcOf(rst.rise))) {
            const qint64 utc = refinedCrossing(utcOf(rst.rise), horizon, observer);
            if (inDay(utc))
                rising = utc;
        }
        if (!setting && near(utcOf(rst.set))) {
            const qint64 utc = refinedCrossing(utcOf(rst.set), horizon, observer);
            if (inDay(utc))
                setting = utc;
        }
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
