/*
 * Builds the control socket's JSON answers: each toJson turns an answer struct into an object,
 * ok() adds "ok":true, and route lists go through routesJson and routeJson, so every route has the
 * same shape in every answer. encodeAnswer writes any such object as one compact line.
 * encodeHistoryAnswer writes the bytes of a history answer directly, with keys in the sorted order
 * QJsonObject gives them. It falls back to QJsonDocument for any string or time it cannot copy
 * plainly.
 */
#include "control_answer.h"

#include "switch_record.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdlib>

namespace zerlin::control {

namespace {

// Every enum value has a case; the empty string is returned only for a value outside the enum.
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

// Since QJsonObject sorts its keys, "ok" lands in the same place whatever was inserted first; an
// "ok" already in the object is overwritten.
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
    // A missing report becomes "unknown", while a missing pause, next or skipped switch becomes
    // JSON null, so scripts always find every key.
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

// As QJsonDocument writes a string: plain ASCII is copied, anything else is
// left to it.
void appendJsonString(QByteArray &json, const QString &text)
{
    // Printable ASCII other than quote and backslash needs no escaping, so its bytes can be copied
    // as they are; for example "Pump 2" is copied, while a name with a tab or an umlaut goes to
    // QJsonDocument.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\';
    });
    if (!plain) {
        // Compact output of a one-element array is ["..."]; dropping its first and last byte
        // leaves the string quoted and escaped exactly as QJsonDocument writes it.
        const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        json.append(quoted.constData() + 1, quoted.size() - 2); // without [ ]
        return;
    }
    json += '"';
    for (const QChar c : text)
        json += char(c.unicode());
    json += '"';
}

void appendDigits(QByteArray &json, int value, int width)
{
    // Fills digits from the right with zero padding, so 7 at width 2 gives "07". Width must be at
    // most 4, and callers keep values within it: only years from 1000 to 9999 and offsets under
    // 100 hours get here.
    char digits[4];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = char('0' + value % 10);
    json.append(digits, width);
}

// As isoSeconds() writes it, quoted.
void appendJsonTime(QByteArray &json, const QDateTime &time)
{
    const QDate date = time.isValid() ? time.date() : QDate();
    const int offset = time.isValid() ? time.offsetFromUtc() : 0;
    // The offset is in seconds and its sign is written apart, so -19800 gives 330 minutes and
    // "-05:30". A zero offset is written here as "+00:00".
    const int minutes = std::abs(offset) / 60;
    // Years of other widths, and no time at all, as isoSeconds() has them.
    if (!time.isValid() || date.year() < 1000 || date.year() > 9999 || minutes / 60 > 99) {
        appendJsonString(json, isoSeconds(time));
        return;
    }
    const QTime clock = time.time();
    json += '"';
    appendDigits(json, date.year(), 4);
    json += '-';
    appendDigits(json, date.month(), 2);
    json += '-';
    appendDigits(json, date.day(), 2);
    json += 'T';
    appendDigits(json, clock.hour(), 2);
    json += ':';
    appendDigits(json, clock.minute(), 2);
    json += ':';
    appendDigits(json, clock.second(), 2);
    json += offset < 0 ? '-' : '+';
    appendDigits(json, minutes / 60, 2);
    json += ':';
    appendDigits(json, minutes % 60, 2);
    json += '"';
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
    // The single route still goes out as a one-element "routes" list, the same shape set and all
    // answer with.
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
        // Only companion entries carry a rule, so Note.ini entries have no "rule" key at all.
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

QJsonObject toJson(const ScheduleAnswer &answer)
{
    return ok(answer.schedule);
}

QJsonObject toJson(const EditAnswer &answer)
{
    QJsonObject object{{"version", answer.version}};
    // Exactly one of "removed" and "entry" is written; "entry" is written, even if empty, whenever
    // no key was removed.
    if (answer.removed)
        object.insert(QLatin1String("removed"), *answer.removed);
    else
        object.insert(QLatin1String("entry"), answer.added);
    return ok(object);
}

QJsonObject errorAnswer(const QString &error)
{
    return {{"ok", false}, {"error", error}};
}

QByteArray encodeAnswer(const QJsonObject &answer)
{
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QByteArray encodeHistoryAnswer(const QList<HistoryLine> &history)
{
    // QJsonObject keeps its keys in order: they are written so here.
    QByteArray json;
    // The reserve is only a size estimate for a typical line; longer lines just make the array
    // grow.
    json.reserve(32 + history.size() * 144);
    json += R"({"lines":[)";
    for (const HistoryLine &line : history) {
        // Before the first line the last byte is '[', after any line it is '}', so commas separate
        // lines only.
        if (json.back() == '}')
            json += ',';
        // Keys come in alphabetical order (detail, name, reason, route, state, time), the order
        // QJsonObject gives the toJson(history) objects.
        json += R"({"detail":)";
        appendJsonString(json, line.detail);
        json += R"(,"name":)";
        appendJsonString(json, line.name);
        json += R"(,"reason":)";
        appendJsonString(json, line.reason);
        json += R"(,"route":)";
        json += QByteArray::number(line.route);
        json += R"(,"state":)";
        appendJsonString(json, stateWord(line.on));
        json += R"(,"time":)";
        appendJsonTime(json, line.time);
        json += '}';
    }
    // "ok" sorts after "lines", so it closes the object as it would in encodeAnswer's output.
    json += R"(],"ok":true})";
    return json;
}

} // namespace zerlin::control
