#pragma once

#include "schedule_holds.h"

#include <QString>

#include <sys/types.h>

namespace zerlin {

// The pauses and skips of the routes in a small JSON file of the service's
// state folder, so that they outlast a restart:
//   {"routes":[{"route":3,"pausedUntil":"2027-01-05T08:00:00+01:00"},
//              {"route":5,"skipped":{"at":"2026-12-17T18:00:00+01:00","state":"off",
//                                    "entry":"0502"}}]}
// Written whole through QSaveFile, so that a crash leaves the old file or
// the new one.
class ScheduleHoldFile
{
public:
    // Far more than sixteen routes' holds take.
    static constexpr qint64 kMaxBytes = 64 * 1024;

    explicit ScheduleHoldFile(QString path);

    const QString &path() const { return m_path; }

    // No holds when the file is missing; a file that cannot be read or does
    // not hold what this class writes is ignored whole, with one log line.
    RouteHolds load() const;
    // Written with `mode` whatever the umask; the error for a person, empty
    // when written.
    QString save(const RouteHolds &holds, mode_t mode) const;

    static QByteArray toJson(const RouteHolds &holds);
    // Empty when `json` is not a holds file.
    static std::optional<RouteHolds> fromJson(const QByteArray &json);

private:
    QString m_path;
};

} // namespace zerlin
