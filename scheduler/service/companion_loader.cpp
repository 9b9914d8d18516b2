/*
 * Builds the companion schedule from the companion file named in the service's configuration,
 * together with the location, the seed and the holiday settings. A missing file gives an empty
 * schedule. An unreadable or oversized file, an entry that follows the sun without a location, or
 * a holiday calendar that cannot be read gives no schedule and an error naming the file and line.
 * companionConfigError runs the same load before the service starts, only to catch the missing
 * location.
 */
#include "companion_loader.h"

#include "companion_file.h"
#include "safe_file_store.h"

namespace zerlin {

namespace {

// A country's holidays for a century fit in a fraction of this.
constexpr qint64 kMaxCalendarSize = 4 * 1024 * 1024;

} // namespace

CompanionLoad loadCompanionSchedule(const ServiceConfig &config, const QByteArray &seed)
{
    CompanionLoad load;
    // The settings are filled before the file is read, because the empty schedule for a missing
    // file needs them too.
    CompanionSchedule::Settings settings;
    settings.location = config.location;
    settings.seed = seed;
    settings.noteEntriesSkipHolidays = config.noteEntriesSkipHolidays;
    // Without a path (a service made by hand) there is no companion file.
    const CompanionFile::LoadReport report = config.companionPath.isEmpty()
                                                 ? CompanionFile::LoadReport{}
                                                 : CompanionFile(config.companionPath).load();
    switch (report.status) {
    case SafeFileStore::ReadStatus::Missing:
        load.schedule =
            std::make_shared<const CompanionSchedule>(QList<CompanionEntry>{}, std::move(settings));
        return load;
    case SafeFileStore::ReadStatus::Unreadable:
    case SafeFileStore::ReadStatus::TooLarge:
        load.error = report.error;
        return load;
    case SafeFileStore::ReadStatus::Read:
        break;
    }
    // Lines the file left out are passed on once it was read, even when a later step ends in an
    // error.
    for (const CompanionFile::NotTakenIn &line : report.notTakenIn)
        load.notTakenIn.append(QStringLiteral("line %1: %2").arg(line.line).arg(line.reason));
    const CompanionFile::Contents &contents = report.contents;
    // With a location set, this loop is skipped. Without one, only the first sun entry is
    // reported, at its own line from entryLines, naming configPath, or zerlind.conf when the
    // service has no configuration file.
    if (!config.location) {
        for (qsizetype i = 0; i < contents.entries.size(); ++i) {
            if (contents.entries.at(i).kind != CompanionEntry::Kind::Sun)
                continue;
            load.error = QStringLiteral("%1:%2: entry '%3' follows the sun; set [location] "
                                        "latitude and longitude in %4")
                             .arg(config.companionPath)
                             .arg(contents.entryLines.value(i))
                             .arg(contents.entries.at(i).id, config.configPath.isEmpty()
                                                                 ? QStringLiteral("zerlind.conf")
                                                                 : config.configPath);
            load.configFault = true;
            return load;
        }
    }
    // The file's own holiday dates go into the same holiday set as the calendar's, before the
    // calendar is read.
    for (const QDate &date : contents.holidayDates)
        settings.holidays.addDate(date);
    if (!contents.calendar.isEmpty()) {
        const QString path = CompanionFile::calendarPath(config.companionPath, contents.calendar);
        SafeFileStore calendar(path, kMaxCalendarSize);
        const SafeFileStore::Contents read = calendar.read();
        QString why;
        // Unlike a missing companion file, a missing calendar is an error.
        if (read.status == SafeFileStore::ReadStatus::Missing)
            why = QStringLiteral("%1: no such file").arg(path);
        else if (read.status != SafeFileStore::ReadStatus::Read)
            why = read.error;
        else if (QString error; !settings.holidays.addCalendar(read.bytes, &error))
            why = QStringLiteral("%1: %2").arg(path, error);
        if (!why.isEmpty()) {
            load.error = QStringLiteral("%1:%2: the holiday calendar cannot be read: %3")
                             .arg(config.companionPath)
                             .arg(contents.calendarLine)
                             .arg(why);
            // A calendar that fails drops the whole schedule, not just its holidays.
            return load;
        }
    }
    load.schedule =
        std::make_shared<const CompanionSchedule>(contents.entries, std::move(settings));
    return load;
}

std::optional<ConfigError> companionConfigError(const ServiceConfig &config)
{
    // With a location, no entry can cause this fault, so the file is not read at all.
    if (config.location)
        return std::nullopt;
    // An empty seed will do, since only configFault is looked at and the schedule is thrown away.
    const CompanionLoad load = loadCompanionSchedule(config, {});
    if (!load.configFault)
        return std::nullopt;
    // The message names the companion file and line itself.
    return ConfigError{QString(), 0, load.error};
}

} // namespace zerlin
