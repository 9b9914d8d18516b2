/*
 * Turns the zerlind service's JSON answer to one zerlinctl request into the text the tool prints
 * and the exit status it ends with. formatAnswer is the entry point. With json it keeps the answer
 * as one indented document, even a refusal. Otherwise answerText picks a formatter by which
 * alternative of the request variant was sent. Each formatter builds rows of Cells for
 * renderTable, which pads columns by displayWidth and wraps coloured cells in ANSI escapes. Fields
 * are read through text(), so numbers and strings both come out as text and missing keys come out
 * empty.
 */
#include "ctl_output.h"

#include "ctl_command_line.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <variant>

namespace zerlin::ctl {

namespace {

using control::Request;

// Gives the ANSI select-graphic-rendition sequence for a colour; renderTable closes each painted
// cell with the reset code, so no colour leaks into the padding.
QString escape(Colour colour)
{
    switch (colour) {
    case Colour::None:
        return {};
    case Colour::Green:
        return QStringLiteral("\x1b[32m");
    case Colour::Red:
        return QStringLiteral("\x1b[31m");
    case Colour::Yellow:
        return QStringLiteral("\x1b[33m");
    case Colour::Bold:
        return QStringLiteral("\x1b[1m");
    }
    // Reached only for a value outside the enum, which then paints nothing.
    return {};
}

// A code point outside these ranges counts as one terminal place in displayWidth, whatever it is.
bool isWide(char32_t c)
{
    // The East Asian wide and full-width blocks a route name may use.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Only "off" is red; any other state, including an empty or unforeseen one such as "silent" or
// "lost", falls through to yellow.
Colour stateColour(const QString &state)
{
    if (state == QLatin1String("on") || state == QLatin1String("open") ||
        state == QLatin1String("answering"))
        return Colour::Green;
    if (state == QLatin1String("off"))
        return Colour::Red;
    return Colour::Yellow;
}

Cell state(const QString &text)
{
    return {text, stateColour(text)};
}

Cell heading(const QString &text)
{
    return {text, Colour::Bold};
}

// A missing key, null or boolean gives an empty string. A JSON number goes through
// QJsonValue::toInteger, so 3 gives "3", but a fractional 2.5 is not whole and gives "0".
QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
}

// A route without a name shows "-" so its NAME cell is never blank.
QString nameText(const QJsonObject &object)
{
    const QString name = text(object, "name");
    return name.isEmpty() ? QStringLiteral("-") : name;
}

// A person reads times in the machine's own time zone, to the second.
QString localTime(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // An empty or unparsable time is shown exactly as it came instead of vanishing from the table.
    if (!time.isValid())
        return iso;
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString nextText(const QJsonValue &next)
{
    // A missing or null next switch is "-", which nextWithHold tests for; otherwise "<time>
    // <state> (<entry>)".
    if (!next.isObject())
        return QStringLiteral("-");
    const QJsonObject object = next.toObject();
    return QStringLiteral("%1 %2 (%3)")
        .arg(localTime(text(object, "time")), text(object, "state"), text(object, "entry"));
}

// The end of a pause as a person sets it: to the minute, unless it has seconds.
QString pauseEnd(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // As in localTime, text that is not an ISO time is shown unchanged.
    if (!time.isValid())
        return iso;
    const QDateTime local = time.toLocalTime();
    return local.toString(local.time().second() == 0 ? QStringLiteral("yyyy-MM-dd hh:mm")
                                                     : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// "paused until …" or "skipped …"; empty for a route nothing holds back.
QString holdText(const QJsonObject &route)
{
    const QJsonValue until = route.value(QLatin1String("paused_until"));
    // paused_until is checked first, so a route with both a pause and a skip shows only the pause.
    if (until.isString())
        return QStringLiteral("paused until %1").arg(pauseEnd(until.toString()));
    const QJsonValue skipped = route.value(QLatin1String("skipped"));
    if (skipped.isObject())
        return QStringLiteral("skipped %1").arg(nextText(skipped));
    return {};
}

// The next switch, after what holds the route back.
QString nextWithHold(const QJsonObject &route)
{
    const QString hold = holdText(route);
    const QString next = nextText(route.value(QLatin1String("next")));
    if (hold.isEmpty())
        return next;
    // With a hold and no next switch only the hold shows; with both, e.g. "paused until … ; then
    // …", the hold comes first.
    return next == QLatin1String("-") ? hold : QStringLiteral("%1; then %2").arg(hold, next);
}

// withNext adds the NEXT column, which statusText asks for and set/all answers leave out.
QString routesTable(const QJsonArray &routes, bool withNext, bool colour)
{
    QList<QList<Cell>> rows;
    QList<Cell> head{heading("ROUTE"), heading("NAME"), heading("WANTED"), heading("REPORTED")};
    if (withNext)
        head.append(heading("NEXT"));
    rows.append(head);
    for (const QJsonValue &value : routes) {
        const QJsonObject route = value.toObject();
        Cell wanted = state(text(route, "wanted"));
        // A pending route's wanted cell turns yellow with "(pending)" whatever its state, so "on"
        // shows as a yellow "on (pending)".
        if (route.value(QLatin1String("pending")).toBool()) {
            wanted.text += QStringLiteral(" (pending)");
            wanted.colour = Colour::Yellow;
        }
        QList<Cell> row{
            {text(route, "route")}, {nameText(route)}, wanted, state(text(route, "reported"))};
        if (withNext)
            row.append({nextWithHold(route)});
        rows.append(row);
    }
    return renderTable(rows, colour);
}

QString statusText(const QJsonObject &answer, bool colour)
{
    const QJsonObject schedule = answer.value(QLatin1String("schedule")).toObject();
    // A two-column table with the labels bold in the first column. A missing schedule object
    // leaves its file and count empty, giving ", entries".
    const QList<QList<Cell>> facts{
        {heading("Device"),
         {QStringLiteral("%1, address %2").arg(text(answer, "device"), text(answer, "address"))}},
        {heading("Port"), state(text(answer, "port"))},
        {heading("Board"), state(text(answer, "board"))},
        {heading("Schedule"),
         {QStringLiteral("%1, %2 entries").arg(text(schedule, "file"), text(schedule, "entries"))}},
    };
    // A blank line separates the device facts from the routes table.
    return renderTable(facts, colour) + QLatin1Char('\n') +
           routesTable(answer.value(QLatin1String("routes")).toArray(), true, colour);
}

// The routes whose reported state is not the wanted one yet: those held
// back by their interlock group (pending) and the others.
QStringList unconfirmedRoutes(const QJsonArray &routes, bool pending)
{
    QStringList numbers;
    for (const QJsonValue &value : routes) {
        const QJsonObject route = value.toObject();
        // Compares as text, so a route lacking both fields counts as confirmed. A route without
        // "pending" counts as not pending. Example: wanted "on", reported "off", pending true
        // lands only in the list for pending = true.
        if (text(route, "reported") != text(route, "wanted") &&
            route.value(QLatin1String("pending")).toBool() == pending)
            numbers.append(text(route, "route"));
    }
    return numbers;
}

QString pulseText(const QJsonObject &answer)
{
    // Describes only the first route of the answer; an empty routes array gives an empty number
    // and the name "-".
    const QJsonObject route = answer.value(QLatin1String("routes")).toArray().at(0).toObject();
    return QStringLiteral("route %1 (%2) on, off at %3\n")
        .arg(text(route, "route"), nameText(route), localTime(text(answer, "off_at")));
}

// How an entry's time comes about: "sunset +15 min, not after 22:00",
// "07:00:00 ±10 min".
QString howText(const QJsonObject &rule)
{
    QString how;
    if (text(rule, "kind") == QLatin1String("sun")) {
        how = text(rule, "event");
        // Offset is in minutes: -20 becomes " -20 min" through the sign and std::abs, +15 becomes
        // " +15 min", and 0 adds nothing.
        const int offset = rule.value(QLatin1String("offset")).toInt();
        if (offset != 0)
            how += QStringLiteral(" %1%2 min").arg(offset > 0 ? "+" : "-").arg(std::abs(offset));
        if (rule.contains(QLatin1String("not_before")))
            how += QStringLiteral(", not before ") + text(rule, "not_before");
        if (rule.contains(QLatin1String("not_after")))
            how += QStringLiteral(", not after ") + text(rule, "not_after");
    } else {
        how = text(rule, "time");
    }
    // A random spread of zero or below, or one missing, adds nothing.
    if (const int random = rule.value(QLatin1String("random")).toInt(); random > 0)
        how += QStringLiteral(" ±%1 min").arg(random);
    return how;
}

// How a companion entry's time comes about, and the time it gives:
// "sunset +15 min → 17:02:41", "07:00:00 ±10 min → 07:04:12"; empty for
// Note.ini's entries, whose time is their own.
QString ruleText(const QJsonObject &item)
{
    const QJsonObject rule = item.value(QLatin1String("rule")).toObject();
    if (rule.isEmpty())
        return {};
    const QString how = howText(rule);
    // Parsed with Qt::ISODate; an unparsable time yields an empty string after the arrow, since an
    // invalid QDateTime formats to nothing.
    const QDateTime at = QDateTime::fromString(text(item, "time"), Qt::ISODate);
    return QStringLiteral("%1 → %2").arg(how,
                                         at.toLocalTime().toString(QStringLiteral("hh:mm:ss")));
}

QString nextTable(const QJsonArray &switches, bool colour)
{
    // An empty list prints one line instead of a table with only headings.
    if (switches.isEmpty())
        return QStringLiteral("nothing scheduled\n");
    // The column of rules only when a companion entry is among the switches.
    bool withRules = false;
    // One companion entry is enough to add WHEN to the heading and to every row; Note.ini rows
    // then get an empty cell from ruleText.
    for (const QJsonValue &value : switches)
        withRules |= value.toObject().contains(QLatin1String("rule"));
    QList<QList<Cell>> rows{
        {heading("TIME"), heading("ROUTE"), heading("NAME"), heading("STATE"), heading("ENTRY")}};
    if (withRules)
        rows.first().append(heading("WHEN"));
    for (const QJsonValue &value : switches) {
        const QJsonObject item = value.toObject();
        rows.append({{localTime(text(item, "time"))},
                     {text(item, "route")},
                     {nameText(item)},
                     state(text(item, "state")),
                     {text(item, "entry")}});
        if (withRules)
            rows.last().append({ruleText(item)});
    }
    return renderTable(rows, colour);
}

QString heldText(const QJsonArray &held)
{
    QString out;
    // One line per held route, appended after the switch table; an empty array adds nothing.
    for (const QJsonValue &value : held) {
        const QJsonObject route = value.toObject();
        out += QStringLiteral("route %1 (%2) %3\n")
                   .arg(text(route, "route"), nameText(route), holdText(route));
    }
    return out;
}

QString holdAnswerText(const control::HoldRequest &request, const QJsonObject &answer)
{
    const QJsonObject route = answer.value(QLatin1String("routes")).toArray().at(0).toObject();
    const QString which =
        QStringLiteral("route %1 (%2)").arg(text(route, "route"), nameText(route));
    // A resumed route has no hold to show, so its wanted state is printed in its place.
    if (request.action == control::HoldRequest::Action::Resume)
        return QStringLiteral("%1 follows its schedule: wanted %2, next %3\n")
            .arg(which, text(route, "wanted"), nextText(route.value(QLatin1String("next"))));
    return QStringLiteral("%1 %2, next %3\n")
        .arg(which, holdText(route), nextText(route.value(QLatin1String("next"))));
}

QString historyTable(const QJsonArray &lines, bool colour)
{
    if (lines.isEmpty())
        return QStringLiteral("no history\n");
    QList<QList<Cell>> rows{{heading("TIME"), heading("ROUTE"), heading("NAME"), heading("STATE"),
                             heading("REASON"), heading("DETAIL")}};
    for (const QJsonValue &value : lines) {
        const QJsonObject line = value.toObject();
        rows.append({{localTime(text(line, "time"))},
                     {text(line, "route")},
                     {nameText(line)},
                     state(text(line, "state")),
                     {text(line, "reason")},
                     {text(line, "detail")}});
    }
    return renderTable(rows, colour);
}

QString reloadText(const QJsonObject &answer)
{
    return QStringLiteral("reloaded %1: %2 entries\n")
        .arg(text(answer, "file"), text(answer, "entries"));
}

// The days of an entry and what else limits them: "daily", "Mon Wed Fri",
// "2027-01-05", then ", season 11-01..02-28", ", holidays only".
QString daysText(const QJsonObject &entry)
{
    // Weekdays come as 1 for Monday through 7 for Sunday; numbers outside 1..7 are dropped, so [1,
    // 3, 9] gives "Mon Wed".
    static const char *const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const QJsonValue days = entry.value(QLatin1String("days"));
    QString out;
    // A string such as "daily" is printed as is; an object with "date" is a single day; anything
    // else is read as a weekday list.
    if (days.isString()) {
        out = days.toString();
    } else if (days.toObject().contains(QLatin1String("date"))) {
        out = text(days.toObject(), "date");
    } else {
        QStringList names;
        for (const QJsonValue &day : days.toObject().value(QLatin1String("weekdays")).toArray()) {
            if (day.toInt() >= 1 && day.toInt() <= 7)
                names.append(QString::fromLatin1(kWeekdays[day.toInt() - 1]));
        }
        out = names.join(QLatin1Char(' '));
    }
    if (entry.contains(QLatin1String("season"))) {
        const QJsonObject season = entry.value(QLatin1String("season")).toObject();
        out += QStringLiteral(", season %1..%2").arg(text(season, "from"), text(season, "to"));
    }
    // "run" or no holidays field adds nothing; any other value, e.g. "only", adds ", holidays
    // only".
    if (const QString holidays = text(entry, "holidays");
        !holidays.isEmpty() && holidays != QLatin1String("run"))
        out += QStringLiteral(", holidays ") + holidays;
    return out;
}

QString fileText(const QJsonObject &entry)
{
    // Anything other than "note", a missing source included, is counted as the companion file.
    return text(entry, "source") == QLatin1String("note") ? QStringLiteral("Note.ini")
                                                          : QStringLiteral("companion");
}

QString scheduleTable(const QJsonObject &answer, bool colour)
{
    QList<QList<Cell>> rows{{heading("ENTRY"), heading("ROUTE"), heading("STATE"), heading("WHEN"),
                             heading("DAYS"), heading("FILE")}};
    // Entries of all routes go into one table, in the order the answer lists routes and their
    // entries.
    for (const QJsonValue &route : answer.value(QLatin1String("routes")).toArray()) {
        for (const QJsonValue &value : route.toObject().value(QLatin1String("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            rows.append({{text(entry, "key")},
                         {text(entry, "route")},
                         state(text(entry, "state")),
                         {howText(entry)},
                         {daysText(entry)},
                         {fileText(entry)}});
        }
    }
    // Only the heading row means no route had an entry.
    if (rows.size() == 1)
        return QStringLiteral("no entries\n");
    return renderTable(rows, colour);
}

QString editText(const QJsonObject &answer)
{
    // An answer carrying "removed" is a removal, even if it also carries an entry.
    if (answer.contains(QLatin1String("removed")))
        return QStringLiteral("removed %1\n").arg(text(answer, "removed"));
    const QJsonObject entry = answer.value(QLatin1String("entry")).toObject();
    return QStringLiteral("added %1 to %2: route %3 %4 %5, %6\n")
        .arg(text(entry, "key"), fileText(entry), text(entry, "route"), text(entry, "state"),
             howText(entry), daysText(entry));
}

QString answerText(const Request &request, const QJsonObject &answer, bool colour)
{
    const QJsonArray routes = answer.value(QLatin1String("routes")).toArray();
    // Each request alternative gets its own formatter; any alternative not tested below ends at
    // reloadText.
    if (std::holds_alternative<control::StatusRequest>(request))
        return statusText(answer, colour);
    if (std::holds_alternative<control::SetRequest>(request) ||
        std::holds_alternative<control::AllRequest>(request)) {
        QString out = routesTable(routes, false, colour);
        if (const QString note = answer.value(QLatin1String("note")).toString(); !note.isEmpty())
            out += note + QLatin1Char('\n');
        // Example: routes 3 and 4 pending give "routes 3, 4 pending: on once the interlock's dead
        // time has passed".
        const QStringList pending = unconfirmedRoutes(routes, true);
        if (!pending.isEmpty())
            out +=
                QStringLiteral("%1 %2 pending: on once the interlock's dead time has passed\n")
                    .arg(pending.size() == 1 ? QStringLiteral("route") : QStringLiteral("routes"),
                         pending.join(QStringLiteral(", ")));
        return out;
    }
    if (std::holds_alternative<control::PulseRequest>(request))
        return pulseText(answer);
    if (std::holds_alternative<control::NextRequest>(request))
        return nextTable(answer.value(QLatin1String("switches")).toArray(), colour) +
               heldText(answer.value(QLatin1String("held")).toArray());
    if (const auto *hold = std::get_if<control::HoldRequest>(&request))
        return holdAnswerText(*hold, answer);
    if (std::holds_alternative<control::HistoryRequest>(request))
        return historyTable(answer.value(QLatin1String("lines")).toArray(), colour);
    if (std::holds_alternative<control::ScheduleRequest>(request))
        return scheduleTable(answer, colour);
    if (std::holds_alternative<control::EditRequest>(request))
        return editText(answer);
    return reloadText(answer);
}

} // namespace

int displayWidth(const QString &text)
{
    int width = 0;
    // toUcs4 makes a character outside the basic plane one code point, so it counts once.
    // Characters in isWide's ranges count two, so a three-character CJK name takes six places.
    for (const char32_t c : text.toUcs4())
        width += isWide(c) ? 2 : 1;
    return width;
}

QString renderTable(const QList<QList<Cell>> &rows, bool colour)
{
    // Widths span all rows, headings included; rows may differ in length and simply add columns as
    // they go.
    QList<int> widths;
    for (const QList<Cell> &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            // Widths are measured on the text alone, so escape codes added later never shift the
            // columns.
            widths[i] = std::max(widths[i], displayWidth(row[i].text));
        }
    }
    QString out;
    for (const QList<Cell> &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            const Cell &cell = row[i];
            const bool painted = colour && cell.colour != Colour::None;
            line +=
                painted ? escape(cell.colour) + cell.text + QStringLiteral("\x1b[0m") : cell.text;
            // The last cell of a row gets no padding, so lines carry no trailing spaces. Example:
            // column width 8 and cell "on" give 8 - 2 + 2 = 8 spaces after it.
            if (i + 1 < row.size())
                line += QString(widths[i] - displayWidth(cell.text) + 2, QLatin1Char(' '));
        }
        out += line + QLatin1Char('\n');
    }
    return out;
}

Output formatAnswer(const Request &request, const QJsonObject &answer, bool json, bool colour)
{
    Output output;
    // In JSON mode the document is set before the ok check, so a script also gets a refusal's
    // answer on standard output.
    if (json)
        output.out = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Indented));
    // A missing or false "ok" is a refusal. In text mode nothing goes to standard output then; the
    // reason goes to the problem line with exit status 1.
    if (!answer.value(QLatin1String("ok")).toBool()) {
        const QString error = answer.value(QLatin1String("error")).toString();
        output.problem = QStringLiteral("the service refused: %1")
                             .arg(error.isEmpty() ? QStringLiteral("no reason given") : error);
        output.exitStatus = kExitRefused;
        return output;
    }
    if (!json)
        output.out = answerText(request, answer, colour);
    const QJsonArray answered = answer.value(QLatin1String("routes")).toArray();
    const QStringList routes = unconfirmedRoutes(answered, false);
    // Routes still pending were deferred, not refused: they go on by
    // themselves.
    const bool onlyDeferred = routes.isEmpty() && !unconfirmedRoutes(answered, true).isEmpty();
    // Only an explicit false counts; an answer without "confirmed" is never reported as
    // unconfirmed. Example: non-pending route 5 unconfirmed gives "the board did not confirm route
    // 5 in time" and exit 1, after the table was printed.
    if (answer.value(QLatin1String("confirmed")) == QJsonValue(false) && !onlyDeferred) {
        output.problem =
            QStringLiteral("the board did not confirm %1 %2 in time")
                .arg(routes.size() == 1 ? QStringLiteral("route") : QStringLiteral("routes"),
                     routes.join(QStringLiteral(", ")));
        output.exitStatus = kExitRefused;
    }
    return output;
}

bool wantColour(bool stdoutIsTerminal, const QByteArray &noColor)
{
    // https://no-color.org: any non-empty NO_COLOR turns colours off.
    return stdoutIsTerminal && noColor.isEmpty();
}

} // namespace zerlin::ctl
