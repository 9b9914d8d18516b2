#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <optional>

namespace zerlin {

// An entry with a random window switches on each day at a time drawn from
// [-N, +N] minutes around its own, to the second. The draw is a keyed hash
// of the site's seed, the entry and the date, so a restart or a reload on
// the same day gives the same time, and the times cannot be foreseen
// without the seed.
inline constexpr int kMaxRandomMinutes = 60;

// Seconds in [-minutes * 60, +minutes * 60]; 0 for a window of 0 minutes.
int randomOffsetSeconds(const QByteArray &seed, const QString &entryId, const QDate &date,
                        int minutes);

// The site's seed, kept in `path`: read when the file holds one, otherwise
// made from the system's random source and written there once, readable by
// its owner alone. Nothing, with `error` set naming the file, when it can
// be neither read nor made.
std::optional<QByteArray> loadOrCreateRandomSeed(const QString &path, QString *error);

} // namespace zerlin
