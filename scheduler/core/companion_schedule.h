#pragma once

#include "companion_entry.h"
#include "holiday_calendar.h"
#include "sun_times.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace zerlin {

// The rules beyond Note.ini's fixed seconds, worked out day by day: when
// each entry of the companion file switches on a local day (its clock time,
// or the sun's moment with its offset, moved by its random window, kept
// within its bounds and its day), and whether Note.ini's entries run on a
// holiday. The schedule model and the evaluator both ask it, so they agree
// on every second.
//
// Days it worked out are kept; one object is not to be asked from two
// threads at once.
class CompanionSchedule
{
public:
    struct Settings
    {
        std::optional<GeoLocation> location;
        QByteArray seed; // of the random windows
        HolidayCalendar holidays;
        // [schedule] holidays = skip: Note.ini's entries rest on holidays.
        bool noteEntriesSkipHolidays = false;
    };

    // An entry's second on a day; the entries of one second in file order.
    struct Firing
    {
        int secondOfDay = 0;
        int entry = 0; // into entries()

        friend bool operator==(const Firing &, const Firing &) = default;
    };

    // What became of one entry on one day.
    struct Resolution
    {
        std::optional<int> secondOfDay; // nothing: it does not switch that day
        QString note; // why an entry due that day does not switch; empty otherwise
    };

    CompanionSchedule() = default;
    CompanionSchedule(QList<CompanionEntry> entries, Settings settings);

    const QList<CompanionEntry> &entries() const { return m_entries; }
    const Settings &settings() const { return m_settings; }
    bool isEmpty() const { return m_entries.isEmpty() && !m_settings.noteEntriesSkipHolidays; }

    bool isHoliday(const QDate &date) const { return m_settings.holidays.isHoliday(date); }
    bool noteEntriesRunOn(const QDate &date) const
    {
        return !m_settings.noteEntriesSkipHolidays || !isHoliday(date);
    }

    Resolution resolve(int entry, const QDate &date, const QTimeZone &zone) const;
    // The entries that switch on `date` in `zone`, by second, then file order.
    const QList<Firing> &firingsOn(const QDate &date, const QTimeZone &zone) const;
    // For each entry due on `date` that does not switch: its id and why.
    QList<std::pair<QString, QString>> notesOn(const QDate &date, const QTimeZone &zone) const;

private:
    // A crossing of the sun and the second of the local day it falls on.
    struct LocalCrossing
    {
        SunCrossing crossing;
        int secondOfDay = 0;
    };

    // The entry's second by its rules before its random window and bounds,
    // or why it has none.
    Resolution ruledSecond(int entry, const QDate &date, const QTimeZone &zone) const;
    // One calculation of the sun per day and event serves every entry.
    LocalCrossing crossingOn(SunEvent event, const QDate &date, const QTimeZone &zone) const;
    void keepFor(const QTimeZone &zone) const;

    QList<CompanionEntry> m_entries;
    Settings m_settings;
    mutable QTimeZone m_keptZone;
    mutable QHash<qint64, QList<Firing>> m_kept;    // by Julian day
    mutable QHash<qint64, LocalCrossing> m_keptSun; // by Julian day * 4 + event
};

} // namespace zerlin
