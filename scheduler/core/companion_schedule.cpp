/*
 * Works out when each companion entry fires on a given local date. ruledSecond checks the route,
 * the day rule and holidays, then takes a clock entry's second or looks up the sun's crossing.
 * resolve adds the seeded random offset, then applies not_before and not_after and clamps the
 * result to the day. firingsOn and crossingOn cache their results per Julian day in mutable maps,
 * which keepFor empties when the zone changes or the maps grow large. notesOn explains why a due
 * entry gets no time.
 */
#include "companion_schedule.h"

#include "local_clock.h"
#include "random_offset.h"
#include "routes.h"

#include <QDateTime>

#include <algorithm>

namespace zerlin {

namespace {

// Days kept before the cache starts afresh: a year and more of look-back
// and look-ahead.
constexpr qsizetype kKeptDays = 1000;

// NotThisDay gets the general message, which the caller uses only for kinds other than Crossed.
QString whyNoCrossing(SunCrossing::Kind kind, SunEvent event)
{
    const QString name = sunEventName(event);
    switch (kind) {
    case SunCrossing::Kind::AlwaysAbove:
        return QStringLiteral("no %1 on this day: the sun stays above its horizon").arg(name);
    case SunCrossing::Kind::AlwaysBelow:
        return QStringLiteral("no %1 on this day: the sun stays below its horizon").arg(name);
    case SunCrossing::Kind::NotThisDay:
    case SunCrossing::Kind::Crossed:
        break;
    }
    return QStringLiteral("no %1 on this day: it falls on the day before or after").arg(name);
}

} // namespace

CompanionSchedule::CompanionSchedule(QList<CompanionEntry> entries, Settings settings)
    : m_entries(std::move(entries))
    , m_settings(std::move(settings))
{}

CompanionSchedule::Resolution CompanionSchedule::ruledSecond(int index, const QDate &date,
                                                             const QTimeZone &zone) const
{
    const CompanionEntry &entry = m_entries.at(index);
    // An entry that is not due returns no second and no note, so notesOn stays silent about it.
    if (!isRoute(entry.route) || !entry.isDueOn(date, isHoliday(date)))
        return {};
    if (entry.kind != CompanionEntry::Kind::Sun)
        return {entry.secondOfDay, QString()};
    if (!m_settings.location)
        return {std::nullopt, QStringLiteral("no location is set for the sun")};
    const LocalCrossing local = crossingOn(entry.event, date, zone);
    if (local.crossing.kind != SunCrossing::Kind::Crossed)
        return {std::nullopt, whyNoCrossing(local.crossing.kind, entry.event)};
    // The offset turns minutes into seconds; for example, sunset at 70200 (19:30) plus 15 gives
    // 71100. The result may leave the day, and resolve clamps it.
    return {local.secondOfDay + entry.offsetMinutes * 60, QString()};
}

CompanionSchedule::Resolution CompanionSchedule::resolve(int index, const QDate &date,
                                                         const QTimeZone &zone) const
{
    Resolution ruled = ruledSecond(index, date, zone);
    if (!ruled.secondOfDay)
        return ruled;
    const CompanionEntry &entry = m_entries.at(index);
    // The random offset is derived from the settings seed, the entry's id and the date.
    int second = *ruled.secondOfDay +
                 randomOffsetSeconds(m_settings.seed, entry.id, date, entry.randomMinutes);
    // The window applies after the random offset, so the bound wins; for example, a time of 17:10
    // with not_before 18:00 gives 18:00.
    if (entry.notBefore)
        second = std::max(second, *entry.notBefore);
    if (entry.notAfter)
        second = std::min(second, *entry.notAfter);
    // An offset or a window never carries an entry into another day.
    return {std::clamp<int>(second, 0, int(kSecondsPerDay) - 1), QString()};
}

void CompanionSchedule::keepFor(const QTimeZone &zone) const
{
    // The sun cache holds one slot per event per day, hence its limit of four times the day limit.
    if (m_keptZone != zone || m_kept.size() >= kKeptDays || m_keptSun.size() >= 4 * kKeptDays) {
        m_kept.clear();
        m_keptSun.clear();
        m_keptZone = zone;
    }
}

CompanionSchedule::LocalCrossing CompanionSchedule::crossingOn(SunEvent event, const QDate &date,
                                                               const QTimeZone &zone) const
{
    keepFor(zone);
    const qint64 key = date.toJulianDay() * 4 + int(event);
    const auto kept = m_keptSun.constFind(key);
    if (kept != m_keptSun.cend())
        return *kept;
    // Where a moment falls on the zone's clock is slow to find: once per
    // crossing, not once per entry.
    const auto local = [&zone](const SunCrossing &crossing) {
        if (crossing.kind != SunCrossing::Kind::Crossed)
            return LocalCrossing{crossing, 0};
        const QDateTime at = QDateTime::fromSecsSinceEpoch(crossing.utc, zone);
        return LocalCrossing{crossing, at.time().msecsSinceStartOfDay() / 1000};
    };
    // One sunCrossings call yields both the rising and the setting, and both are stored. Asking
    // for sunrise therefore also caches sunset.
    const bool civil = event == SunEvent::Dawn || event == SunEvent::Dusk;
    const DayCrossings both = sunCrossings(civil, *m_settings.location, date, zone);
    const qint64 day = date.toJulianDay() * 4;
    m_keptSun.insert(day + int(civil ? SunEvent::Dawn : SunEvent::Sunrise), local(both.rising));
    m_keptSun.insert(day + int(civil ? SunEvent::Dusk : SunEvent::Sunset), local(both.setting));
    return m_keptSun.value(key);
}

const QList<CompanionSchedule::Firing> &CompanionSchedule::firingsOn(const QDate &date,
                                                                     const QTimeZone &zone) const
{
    keepFor(zone);
    const qint64 day = date.toJulianDay();
    auto kept = m_kept.find(day);
    if (kept != m_kept.end())
        return *kept;
    QList<Firing> firings;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (const std::optional<int> second = resolve(i, date, zone).secondOfDay)
            firings.append({*second, i});
    }
    // The sort is stable, so entries that share a second keep their list order.
    std::stable_sort(firings.begin(), firings.end(), [](const Firing &a, const Firing &b) {
        return a.secondOfDay < b.secondOfDay;
    });
    return *m_kept.insert(day, firings);
}

QList<std::pair<QString, QString>> CompanionSchedule::notesOn(const QDate &date,
                                                              const QTimeZone &zone) const
{
    QList<std::pair<QString, QString>> notes;
    // The random window moves a time but never takes one away.
    for (int i = 0; i < m_entries.size(); ++i) {
        // A due entry with a clock second gets an empty note, so only sun entries without a time
        // are reported.
        const Resolution resolution = ruledSecond(i, date, zone);
        if (!resolution.note.isEmpty())
            notes.append({m_entries.at(i).id, resolution.note});
    }
    return notes;
}

} // namespace zerlin
