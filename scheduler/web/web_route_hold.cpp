// The page's pause, skip and resume of a route's schedule.

#include "web_api.h"
#include "web_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zerlin::web {

// Replies 400 unless the body holds one key, which is pause, skip or resume, with a usable value.
// It replies 409 with the door's reason when the door refuses. Otherwise it replies 200 with the
// route's new snapshot as the only element of a routes array.
void WebApi::holdRoute(Call &call, int route, const QJsonObject &body)
{
    const auto refuse = [&](int status, const QString &message) {
        call.reply(HttpResponse::json(status, compact({{"error", message}})));
    };
    const bool pause = body.contains(QLatin1String("pause"));
    const bool skip = body.contains(QLatin1String("skip"));
    const bool resume = body.contains(QLatin1String("resume"));
    // Both checks are needed. The count refuses two actions sent together. The size refuses a
    // stray key beside a valid one, such as {"skip":true,"x":1}, and also a body holding only an
    // unknown key.
    if (int(pause) + int(skip) + int(resume) != 1 || body.size() != 1) {
        refuse(400, QStringLiteral("send one of {\"pause\":TIME}, {\"skip\":true} or "
                                   "{\"resume\":true}"));
        return;
    }
    // The door records the action under this name, "web:" followed by the session's user name.
    const QString who = QStringLiteral("web:%1").arg(call.session.user);
    HoldResult result;
    if (pause) {
        // Without an offset the time is the service's local time.
        const QDateTime until =
            QDateTime::fromString(body.value(QLatin1String("pause")).toString(), Qt::ISODate);
        if (!until.isValid()) {
            refuse(400, QStringLiteral("pause is a time such as 2027-01-05T08:00:00+01:00"));
            return;
        }
        result = m_door->pause(route, until, who);
    } else if (body.value(skip ? QLatin1String("skip") : QLatin1String("resume")) !=
               QJsonValue(true)) {
        refuse(400, QStringLiteral("%1 is true").arg(skip ? "skip" : "resume"));
        return;
    } else {
        result = skip ? m_door->skipNext(route, who) : m_door->resume(route, who);
    }
    // HoldResult holds either a Refusal or the updated RouteSnapshot, and a refusal becomes 409
    // Conflict.
    if (const auto *refusal = std::get_if<Refusal>(&result)) {
        refuse(409, refusal->reason);
        return;
    }
    call.reply(HttpResponse::json(
        200, compact({{"ok", true},
                      {"routes", QJsonArray{routeJson(std::get<RouteSnapshot>(result))}}})));
}

} // namespace zerlin::web
