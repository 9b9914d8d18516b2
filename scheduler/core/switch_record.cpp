/*
 * Translates switch causes to and from their history words through one shared table, and writes
 * route states and times the way history lines carry them.
 */
#include "switch_record.h"

#include <cstdlib>

namespace zerlin {

namespace {

struct CauseName
{
    SwitchCause cause;
    const char *name;
};

// One table serves both directions, so a word read back names the cause that wrote it;
// causeFromName matches exactly, case included, and a cause left out here would be written as an
// empty word.
constexpr CauseName kCauseNames[] = {
    {SwitchCause::Adopt, "adopt"},         {SwitchCause::Restore, "restore"},
    {SwitchCause::Schedule, "schedule"},   {SwitchCause::Manual, "manual"},
    {SwitchCause::Corrected, "corrected"}, {SwitchCause::Interlock, "interlock"},
    {SwitchCause::MaxOn, "max-on"},        {SwitchCause::Pause, "pause"},
    {SwitchCause::Skip, "skip"},           {SwitchCause::Resume, "resume"},
};

QString twoDigitNumber(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString causeName(SwitchCause cause)
{
    for (const CauseName &entry : kCauseNames) {
        if (entry.cause == cause)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

std::optional<SwitchCause> causeFromName(const QString &name)
{
    for (const CauseName &entry : kCauseNames) {
        if (name == QLatin1String(entry.name))
            return entry.cause;
    }
    return std::nullopt;
}

QString stateWord(bool energised)
{
    return energised ? QStringLiteral("on") : QStringLiteral("off");
}

QString isoSeconds(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    // Qt writes a zero offset as "Z"; the offset is put together here.
    const int offset = time.offsetFromUtc();
    // The sign comes from the offset itself, so an offset of -1800 s gives 30 minutes and
    // "-00:30", and -19800 s gives "-05:30".
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + twoDigitNumber(minutes / 60) +
           QLatin1Char(':') + twoDigitNumber(minutes % 60);
}

} // namespace zerlin
