/*
 * Turns the service's snapshots, scheduled switches, switch records and day plans into the JSON
 * objects and CSV text the web page reads. Times go out through isoSeconds, and a field with
 * nothing set goes out as JSON null. statusJson starts from boardJson and adds one routeJson per
 * route, and dayJson reuses historyLineJson for its marks. History can also go out as CSV, where
 * each free-text field passes through a quoting helper. The functions keep no state between calls,
 * so they can be called in any order.
 */
#include "web_json.h"

#include "companion_entry_json.h"

#include "switch_record.h"

#include <QJsonDocument>

namespace zerlin::web {

namespace {

// The apostrophe goes in before quoting. So "=1,2" becomes '=1,2 and is then wrapped as "'=1,2",
// and a"b becomes "a""b". Empty text comes back empty and unquoted.
QByteArray csvField(const QString &text)
{
    QString field = text;
    // A spreadsheet runs a cell that starts with one of these as a formula.
    if (!field.isEmpty() && QStringLiteral("=+-@").contains(field.front()))
        field.prepend(QLatin1Char('\''));
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
        field.contains(QLatin1Char('\n')))
        field = QLatin1Char('"') + field.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                QLatin1Char('"');
    return field.toUtf8();
}

} // namespace

// Unknown leaves the switch and falls through to the word below.
QString stateName(RouteState state)
{
    switch (state) {
    case RouteState::Energised:
        return stateWord(true);
    case RouteState::Released:
        return stateWord(false);
    case RouteState::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Closed leaves the switch and shares the final return with any other value.
QString linkName(relay::SerialChannel::State link)
{
    switch (link) {
    case relay::SerialChannel::State::Open:
        return QStringLiteral("open");
    case relay::SerialChannel::State::Lost:
        return QStringLiteral("lost");
    case relay::SerialChannel::State::Closed:
        break;
    }
    return QStringLiteral("closed");
}

QJsonObject routeJson(const RouteSnapshot &route)
{
    QJsonValue next; // null: nothing scheduled for the route
    if (route.next) {
        next = QJsonObject{{"time", isoSeconds(route.next->at)},
                           {"state", stateWord(route.next->energised)},
                           {"entry", route.next->entryKey}};
    }
    QJsonObject object{{"route", route.route},
                       {"name", route.name},
                       {"wanted", stateName(route.wanted)},
                       {"reported", stateName(route.reported)},
                       {"pending", route.pending},
                       {"pulsing", route.pulsing},
                       {"next", next}};
    // off_at is present only while a pulse has an end time. paused_until and skipped are always
    // present and are null when unset, so the page can tell "none" from a missing field.
    if (route.pulseEndsAt)
        object.insert(QLatin1String("off_at"), isoSeconds(*route.pulseEndsAt));
    object.insert(QLatin1String("paused_until"),
                  route.pausedUntil ? QJsonValue(isoSeconds(*route.pausedUntil)) : QJsonValue());
    QJsonValue skipped;
    if (route.skipped)
        skipped = QJsonObject{{"time", isoSeconds(route.skipped->at)},
                              {"state", stateWord(route.skipped->energised)},
                              {"entry", route.skipped->entryKey}};
    object.insert(QLatin1String("skipped"), skipped);
    return object;
}

QJsonObject boardJson(const ServiceSnapshot &snapshot)
{
    // port reports the serial link's state, while board reports whether the board itself answers.
    // The link can be open while the board stays silent.
    return {{"device", snapshot.device},
            {"address", snapshot.address},
            {"port", linkName(snapshot.link)},
            {"board", snapshot.boardAnswering ? "answering" : "silent"},
            {"adopting", snapshot.adopting}};
}

QJsonObject statusJson(const ServiceSnapshot &snapshot)
{
    QJsonObject object = boardJson(snapshot);
    object.insert(QLatin1String("schedule"), QJsonObject{{"file", snapshot.scheduleFile},
                                                         {"entries", snapshot.scheduleEntries}});
    QJsonArray routes;
    for (const RouteSnapshot &route : snapshot.routes)
        routes.append(routeJson(route));
    object.insert(QLatin1String("routes"), routes);
    return object;
}

// name is passed in separately because the switch carries only its route number.
QJsonObject switchJson(const ScheduleModel::Switch &item, const QString &name)
{
    return {{"time", isoSeconds(item.at)},
            {"route", item.route},
            {"name", name},
            {"state", stateWord(item.energised)},
            {"entry", item.entryKey}};
}

QJsonObject historyLineJson(const SwitchRecord &record)
{
    return {{"time", isoSeconds(record.time)},
            {"route", record.route},
            {"name", record.name},
            {"state", stateWord(record.on)},
            {"reason", causeName(record.reason)},
            {"detail", record.detail}};
}

QByteArray historyCsv(const QList<SwitchRecord> &records)
{
    // Rows end with CRLF and the header names the columns in the same order as each row. Only
    // time, name and detail go through csvField. route is a number, and state and reason are
    // written as given.
    QByteArray csv = "time,route,name,state,reason,detail\r\n";
    for (const SwitchRecord &record : records) {
        csv += csvField(isoSeconds(record.time)) + ',' + QByteArray::number(record.route) + ',' +
               csvField(record.name) + ',' + stateWord(record.on).toLatin1() + ',' +
               causeName(record.reason).toLatin1() + ',' + csvField(record.detail) + "\r\n";
    }
    return csv;
}

QJsonObject dayJson(const DayPlan &plan, const QList<SwitchRecord> &marks)
{
    QJsonArray routes;
    // Routes are numbered from 1, and plan.routes and plan.paused are read at that number. Those
    // arrays must therefore hold kRouteCount + 1 entries, and entry 0 is never read.
    for (int route = 1; route <= kRouteCount; ++route) {
        QJsonArray periods;
        for (const OnPeriod &period : plan.routes[size_t(route)])
            periods.append(
                QJsonObject{{"from", isoSeconds(period.from)}, {"to", isoSeconds(period.to)}});
        QJsonObject routeDay{{"route", route}, {"on", periods}};
        if (const std::optional<OnPeriod> &paused = plan.paused[size_t(route)])
            routeDay.insert(QLatin1String("paused"), QJsonObject{{"from", isoSeconds(paused->from)},
                                                                 {"to", isoSeconds(paused->to)}});
        routes.append(routeDay);
    }
    QJsonArray history;
    for (const SwitchRecord &record : marks)
        history.append(historyLineJson(record));
    QJsonArray notes;
    for (const DayPlan::Note &note : plan.notes)
        notes.append(QJsonObject{{"entry", note.entry}, {"note", note.text}});
    // The day's wall-clock hours, as the service's zone has them: 23 or 25
    // on a change day, the changed hour's number where it starts.
    QJsonArray hours;
    // addSecs steps in absolute time, so every tick is one real hour apart even when the
    // wall-clock hour repeats or is skipped.
    for (QDateTime at = plan.start; at < plan.end; at = at.addSecs(3600))
        hours.append(QJsonObject{{"time", isoSeconds(at)}, {"hour", at.time().hour()}});
    // hours is the true length of the day. For example, 90000 seconds / 3600 gives 25.0 on a
    // change day where the clock goes back.
    return {{"date", plan.start.date().toString(Qt::ISODate)},
            {"ticks", hours},
            {"start", isoSeconds(plan.start)},
            {"end", isoSeconds(plan.end)},
            {"hours", double(plan.start.secsTo(plan.end)) / 3600.0},
            {"routes", routes},
            {"notes", notes},
            {"history", history}};
}

// Compact output has no spaces or newlines, so the whole object fits on one line.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace zerlin::web
