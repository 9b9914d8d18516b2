/*
 * Turns the routes' pauses and skips into JSON and back, and reads and writes them at one file
 * path. toJson writes only held routes. fromJson refuses the whole text on any bad element, so
 * load returns either every hold in the file or none. save writes through QSaveFile with an
 * explicit file mode and reports failure as a message, not a flag.
 */
#include "schedule_hold_file.h"

#include "schedule_log.h"
#include "switch_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zerlin {

namespace {

// Null unless the value is a string that Qt reads as an ISO date; a non-string gives an empty
// string and so an invalid moment as well.
std::optional<QDateTime> momentFrom(const QJsonValue &value)
{
    const QDateTime moment = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!value.isString() || !moment.isValid())
        return std::nullopt;
    return moment;
}

} // namespace

ScheduleHoldFile::ScheduleHoldFile(QString path)
    : m_path(std::move(path))
{}

QByteArray ScheduleHoldFile::toJson(const RouteHolds &holds)
{
    QJsonArray routes;
    // Slot 0 is never written, and a route with neither hold is left out, so no holds give
    // {"routes":[]}.
    for (int route = 1; route <= kRouteCount; ++route) {
        const RouteHold &hold = holds[size_t(route)];
        if (!hold.isHeld())
            continue;
        QJsonObject object{{QStringLiteral("route"), route}};
        if (hold.pausedUntil)
            object.insert(QStringLiteral("pausedUntil"), isoSeconds(*hold.pausedUntil));
        if (hold.skipped)
            object.insert(QStringLiteral("skipped"),
                          QJsonObject{{QStringLiteral("at"), isoSeconds(hold.skipped->at)},
                                      {QStringLiteral("state"), stateWord(hold.skipped->energised)},
                                      {QStringLiteral("entry"), hold.skipped->entryKey}});
        routes.append(object);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("routes"), routes}}).toJson();
}

std::optional<RouteHolds> ScheduleHoldFile::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const QJsonValue routes = document.object().value(QStringLiteral("routes"));
    if (error.error != QJsonParseError::NoError || !routes.isArray())
        return std::nullopt;
    RouteHolds holds{};
    for (const QJsonValue &value : routes.toArray()) {
        const QJsonObject object = value.toObject();
        // A missing or non-numeric route reads as 0, which isRoute refuses. A route that is
        // already held means it came twice, and the whole text is refused.
        const int route = object.value(QStringLiteral("route")).toInt(0);
        if (!isRoute(route) || holds[size_t(route)].isHeld())
            return std::nullopt;
        RouteHold &hold = holds[size_t(route)];
        if (object.contains(QStringLiteral("pausedUntil"))) {
            hold.pausedUntil = momentFrom(object.value(QStringLiteral("pausedUntil")));
            if (!hold.pausedUntil)
                return std::nullopt;
        }
        if (object.contains(QStringLiteral("skipped"))) {
            const QJsonObject skipped = object.value(QStringLiteral("skipped")).toObject();
            const std::optional<QDateTime> at = momentFrom(skipped.value(QStringLiteral("at")));
            const QString state = skipped.value(QStringLiteral("state")).toString();
            // The state must be one of the two words toJson writes; a missing entry reads as an
            // empty key.
            if (!at || (state != stateWord(true) && state != stateWord(false)))
                return std::nullopt;
            hold.skipped = ScheduleModel::Switch{*at, route, state == stateWord(true),
                                                 skipped.value(QStringLiteral("entry")).toString()};
        }
        // An object with neither hold, or with both, is not something toJson writes, so the whole
        // text is refused.
        if (!hold.isHeld() || (hold.pausedUntil && hold.skipped))
            return std::nullopt;
    }
    return holds;
}

RouteHolds ScheduleHoldFile::load() const
{
    QFile file(m_path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSchedule).noquote()
            << "pauses and skips not read, none kept:" << m_path << file.errorString();
        return {};
    }
    // One byte over the bound is read, so a file of exactly kMaxBytes passes while a longer one,
    // e.g. 65537 bytes, is refused rather than parsed cut short.
    const QByteArray bytes = file.read(kMaxBytes + 1);
    const std::optional<RouteHolds> holds =
        bytes.size() > kMaxBytes ? std::nullopt : fromJson(bytes);
    if (!holds) {
        qCWarning(lcSchedule).noquote()
            << "pauses and skips not read, none kept:" << m_path << "does not hold them";
        return {};
    }
    return *holds;
}

QString ScheduleHoldFile::save(const RouteHolds &holds, mode_t mode) const
{
    // The result is not checked; a folder that could not be made shows up as open's error below.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: %2").arg(m_path, file.errorString());
    // The new file takes the service's mode, whatever the umask or the mode
    // of the file it replaces.
    if (::fchmod(file.handle(), mode) != 0) {
        // errno is read at once, before cancelWriting can change it; cancelling leaves the file
        // being replaced as it was.
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return QStringLiteral("%1: %2").arg(m_path, error);
    }
    const QByteArray bytes = toJson(holds);
    // A short write or a failed commit leaves the old file in place; an empty string means the
    // holds were written.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("%1: %2").arg(m_path, file.errorString());
    return {};
}

} // namespace zerlin
