/*
 * Collects the site's holiday dates into one set. addDate takes single dates. addCalendar parses
 * iCalendar text with libical, walks each VEVENT and its first recurrence rule, and gathers the
 * covered days into a scratch set. That set is merged into m_dates only after the whole file has
 * been walked. Days from a calendar are kept only within kFirstYear to kLastYear; dates added one
 * by one are not bounded that way.
 */
#include "holiday_calendar.h"

#include <libical/ical.h>

#include <algorithm>
#include <memory>

namespace zerlin {

namespace {

// A calendar whose rules run daily for a century is no holiday list; this
// bounds the work of reading one.
constexpr int kMaxDays = 20000;

// These deleters free the parsed tree and the recurrence iterator on every return path, including
// each early `continue`.
struct ComponentFree
{
    void operator()(icalcomponent *component) const { icalcomponent_free(component); }
};
struct IteratorFree
{
    void operator()(icalrecur_iterator *iterator) const { icalrecur_iterator_free(iterator); }
};

// The fields are taken as written, with no zone conversion. A null or out-of-range time gives an
// invalid QDate.
QDate dateOf(const icaltimetype &time)
{
    return QDate(time.year, time.month, time.day);
}

// The days an event covers from `start`: its own day, or each day up to its
// end (exclusive) for an all-day event of several days.
int lengthInDays(icalcomponent *event, const icaltimetype &start)
{
    const icaltimetype end = icalcomponent_get_dtend(event);
    // A timed event, or an event without an end, counts as one day, even when it runs past
    // midnight.
    if (icaltime_is_null_time(end) || !start.is_date)
        return 1;
    // DTEND is exclusive. Example: an all-day event from 2024-12-24 to 2024-12-27 gives 3 days:
    // the 24th, 25th and 26th. An end on or before the start still counts 1, and anything past a
    // year stops at 366.
    const qint64 days = dateOf(start).daysTo(dateOf(end));
    return int(std::clamp<qint64>(days, 1, 366));
}

} // namespace

void HolidayCalendar::addDate(const QDate &date)
{
    // Invalid dates are dropped silently.
    if (date.isValid())
        m_dates.insert(date);
}

bool HolidayCalendar::addCalendar(const QByteArray &text, QString *error)
{
    std::unique_ptr<icalcomponent, ComponentFree> root(icalparser_parse_string(text.constData()));
    if (!root) {
        *error = QStringLiteral("no iCalendar data");
        return false;
    }
    icalcomponent *calendar = root.get();
    // The parser may hand back a wrapper component; the VCALENDAR is then looked for among its
    // children.
    if (icalcomponent_isa(calendar) != ICAL_VCALENDAR_COMPONENT)
        calendar = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
    if (!calendar) {
        *error = QStringLiteral("no VCALENDAR in the file");
        return false;
    }
    // kMaxDays bounds the days of this file alone, not the days already held from earlier calls.
    QSet<QDate> found;
    const auto add = [&](const QDate &date, int days) {
        // The bound is checked per day, so a long event can stop part-way. Days outside the years
        // are skipped and do not count towards the bound.
        for (int i = 0; i < days && found.size() < kMaxDays; ++i) {
            const QDate day = date.addDays(i);
            if (day.year() >= kFirstYear && day.year() <= kLastYear)
                found.insert(day);
        }
    };
    for (icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         event; event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        const icaltimetype start = icalcomponent_get_dtstart(event);
        // An event without a usable start is skipped; the rest of the file still counts.
        if (icaltime_is_null_time(start) || !dateOf(start).isValid())
            continue;
        const int days = lengthInDays(event, start);
        QSet<QDate> excluded;
        // Exceptions are compared by date only. An excluded occurrence drops all the days it would
        // cover.
        for (icalproperty *exdate = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY);
             exdate; exdate = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
            excluded.insert(dateOf(icalproperty_get_exdate(exdate)));
        // Only the first RRULE of an event is followed.
        icalproperty *rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        if (!rule) {
            add(dateOf(start), days);
            continue;
        }
        std::unique_ptr<icalrecur_iterator, IteratorFree> next(
            icalrecur_iterator_new(icalproperty_get_rrule(rule), start));
        if (!next)
            continue;
        // The walk ends at the rule's own end, past kLastYear, or at the bound. A rule without an
        // end is cut at kLastYear. Occurrences before kFirstYear are still walked, but add drops
        // them.
        for (icaltimetype at = icalrecur_iterator_next(next.get());
             !icaltime_is_null_time(at) && at.year <= kLastYear && found.size() < kMaxDays;
             at = icalrecur_iterator_next(next.get())) {
            if (!excluded.contains(dateOf(at)))
                add(dateOf(at), days);
        }
    }
    m_dates.unite(found);
    return true;
}

QList<QDate> HolidayCalendar::dates() const
{
    // QSet has no order, so the dates are sorted on each call.
    QList<QDate> sorted(m_dates.cbegin(), m_dates.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace zerlin
