#include "control_answer.h"

#include "switch_record.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zerlin::control {

namespace {

QString portName(PortState port)
{
    switch (port) {
    case PortState::Open:
        return QStringLiteral("open");
    case PortState::Lost:
        return QStringLiteral("lost");
    case PortState::Closed:
        return QStringLiteral("closed");
    }
    return {};
}

QJsonObject ok(QJsonObject object)
{
    object.insert(QLatin1String("ok"), true);
    return object;
}

// Null when there is none.
QJsonValue switchJson(const std::optional<NextSwitch> &change)
{
    if (!change)
        return {};
    return QJsonObject{{"time", isoSeconds(change->time)},
                       {"state", stateWord(change->on)},
                       {"entry", change->entry}};
}

QJsonValue routeJson(const RouteStatus &route)
{
    return QJsonObject{
        {"route", route.route},
        {"name", route.name},
        {"wanted", stateWord(route.wanted)},
        {"reported", route.reported ? stateWord(*route.reported) : QStringLiteral("unknown")},
        {"pending", route.pending},
        {"next", switchJson(route.next)},
        {"paused_until",
         route.pausedUntil ? QJsonValue(isoSeconds(*route.pausedUntil)) : QJsonValue()},
        {"skipped", switchJson(route.skipped)}};
}

QJsonArray routesJson(const QList<RouteStatus> &routes)
{
    QJsonArray array;
    for (const RouteStatus &route : routes)
        array.append(routeJson(route));
    return array;
}

} // namespace

QJsonObject toJson(const StatusAnswer &answer)
{
    return ok({{"device", answer.device},
               {"address", answer.address},
               {"port", portName(answer.port)},
               {"board", answer.boardAnswering ? "answering" : "silent"},
               {"schedule",
                QJsonObject{{"file", answer.scheduleFile}, {"entries", answer.scheduleEntries}}},
               {"routes", routesJson(answer.routes)}});
}

QJsonObject toJson(const SwitchAnswer &answer)
{
    QJsonObject object =
        ok({{"routes", routesJson(answer.routes)}, {"confirmed", answer.confirmed}});
    if (!answer.note.isEmpty())
        object.insert(QLatin1String("note"), answer.note);
    return object;
}

QJsonObject toJson(const PulseAnswer &answer)
{
    return ok({{"routes", routesJson({answer.route})}, {"off_at", isoSeconds(answer.offAt)}});
}

QJsonObject toJson(const HoldAnswer &answer)
{
    return ok({{"routes", routesJson({answer.route})}});
}

QJsonObject toJson(const NextAnswer &next)
{
    QJsonArray switches;
    for (const ScheduledSwitch &item : next.switches) {
        QJsonObject object{{"time", isoSeconds(item.time)},
                           {"route", item.route},
                           {"name", item.name},
                           {"state", stateWord(item.on)},
                           {"entry", item.entry}};
        if (!item.rule.isEmpty())
            object.insert(QStringLiteral("rule"), item.rule);
        switches.append(object);
    }
    return ok({{"switches", switches}, {"held", routesJson(next.held)}});
}

QJsonObject toJson(const QList<HistoryLine> &history)
{
    QJsonArray lines;
    for (const HistoryLine &line : history) {
        lines.append(QJsonObject{{"time", isoSeconds(line.time)},
                                 {"route", line.route},
                                 {"name", line.name},
                                 {"state", stateWord(line.on)},
                                 {"reason", line.reason},
                                 {"detail", line.detail}});
    }
    return ok({{"lines", lines}});
}

QJsonObject toJson(const ReloadAnswer &answer)
{
    return ok({{"file", answer.file}, {"entries", answer.entries}});
}

QJsonObject errorAnswer(const QString &error)
{
    return {{"ok", false}, {"error", error}};
}

QByteArray encodeAnswer(const QJsonObject &answer)
{
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

} // namespace zerlin::control
