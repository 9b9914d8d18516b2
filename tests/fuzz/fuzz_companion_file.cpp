// Arbitrary companion file contents through the parser, every entry's text
// read back, the whole file rendered and read again, and each entry worked
// out on a day; the raw bytes also go to the iCalendar reader. Nothing may
// crash, and every property below holds.
#include "companion_file.h"
#include "companion_schedule.h"
#include "holiday_calendar.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>

using zerlin::CompanionEntry;
using zerlin::CompanionFile;

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_companion_file";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decode(bytes);

    QList<CompanionFile::NotTakenIn> notTakenIn;
    QString error;
    const CompanionFile::Contents contents = CompanionFile::parse(text, &notTakenIn, &error);
    check(contents.entries.size() == contents.entryLines.size());
    if (!error.isEmpty())
        check(contents.entries.isEmpty() && contents.holidayDates.isEmpty());
    for (const CompanionFile::NotTakenIn &line : notTakenIn)
        check(line.line >= 1 && !line.reason.isEmpty());

    // Every entry taken in is written as a text that gives it back.
    for (const CompanionEntry &entry : contents.entries) {
        const auto again = CompanionEntry::fromText(entry.id, entry.text());
        check(std::holds_alternative<CompanionEntry>(again));
        check(std::get<CompanionEntry>(again) == entry);
    }

    // The file as written reads back whole, with nothing left out.
    if (error.isEmpty()) {
        QList<CompanionFile::NotTakenIn> second;
        QString secondError;
        const CompanionFile::Contents reread = CompanionFile::parse(
            QString::fromUtf8(CompanionFile::render(contents)), &second, &secondError);
        check(secondError.isEmpty());
        check(second.isEmpty());
        check(reread.entries == contents.entries);
        check(reread.holidayDates == contents.holidayDates);
        check(reread.calendar == contents.calendar);
    }

    // Each entry on a day of the two changes of the clocks and midsummer:
    // a second of the day or nothing, never a crash.
    zerlin::CompanionSchedule::Settings settings;
    settings.location = zerlin::GeoLocation{69.6, 18.9};
    settings.seed = bytes.left(32);
    for (const QDate &date : contents.holidayDates)
        settings.holidays.addDate(date);
    const zerlin::CompanionSchedule schedule(contents.entries, settings);
    const QTimeZone zone("Europe/Oslo");
    for (const QDate date : {QDate(2027, 3, 28), QDate(2027, 6, 21), QDate(2027, 10, 31)}) {
        for (const zerlin::CompanionSchedule::Firing &firing : schedule.firingsOn(date, zone))
            check(firing.secondOfDay >= 0 && firing.secondOfDay < 86400);
    }

    zerlin::HolidayCalendar calendar;
    QString calendarError;
    if (!calendar.addCalendar(bytes, &calendarError))
        check(calendar.isEmpty());
    return 0;
}
