#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The answers of the control socket. Each is one JSON object on one line:
// {"ok":true,...} with the keys below, or {"ok":false,"error":"..."}. Times
// are ISO 8601 to the second with their UTC offset (zerlin::isoSeconds).
// The keys are stable; scripts read them (the README lists them).
namespace zerlin::control {

enum class PortState {
    Open,
    Lost, // the device went away; the service reopens it by itself
    Closed,
};

// The next time the schedule switches a route.
struct NextSwitch
{
    QDateTime time;
    bool on = false;
    QString entry; // the entry's key in Note.ini, e.g. "0301"
};

struct RouteStatus
{
    int route = 0;
    QString name; // empty when the route has none
    bool wanted = false;
    std::optional<bool> reported; // empty while the board does not answer
    // Wanted on, held off the board until its interlock group's dead time
    // has passed.
    bool pending = false;
    std::optional<NextSwitch> next;
    // The schedule leaves the route as it is until then.
    std::optional<QDateTime> pausedUntil;
    // The scheduled switch that will be left out.
    std::optional<NextSwitch> skipped;
};

struct StatusAnswer
{
    QString device;
    int address = 0;
    PortState port = PortState::Closed;
    bool boardAnswering = false;
    QString scheduleFile;
    int scheduleEntries = 0;
    QList<RouteStatus> routes;
};

// For set and all: the routes asked for, as they stand when answering.
// `confirmed` is false when the board did not report the new states in time.
struct SwitchAnswer
{
    QList<RouteStatus> routes;
    bool confirmed = true;
    QString note; // what was not done as asked, and why; empty when all was
};

struct PulseAnswer
{
    RouteStatus route;
    QDateTime offAt;
};

// For pause, skip and resume: the route as it stands after it.
struct HoldAnswer
{
    RouteStatus route;
};

struct ScheduledSwitch
{
    QDateTime time;
    int route = 0;
    QString name;
    bool on = false;
    QString entry;
    // A companion entry's rule as the web API writes it ("kind", "event",
    // "offset", ...); empty for Note.ini's entries.
    QJsonObject rule;
};

struct HistoryLine
{
    QDateTime time;
    int route = 0;
    QString name;
    bool on = false;
    QString reason; // adopt, restore, schedule, manual, ... (causeName)
    QString detail;
};

// The next switches, and the routes whose pause or skip holds some back
// (those switches are left out of `switches`).
struct NextAnswer
{
    QList<ScheduledSwitch> switches;
    QList<RouteStatus> held;
};

struct ReloadAnswer
{
    QString file;
    int entries = 0;
};

// The schedule's entries as the web API shows them: "version",
// "note_holidays", "routes":[{"route","entries":[...]}].
struct ScheduleAnswer
{
    QJsonObject schedule;
};

// For add and remove: the entry added (as "schedule" shows it) or the key
// removed, and the schedule's version after the edit.
struct EditAnswer
{
    QJsonObject added;
    std::optional<QString> removed;
    QString version;
};

QJsonObject toJson(const StatusAnswer &answer);
QJsonObject toJson(const SwitchAnswer &answer);
QJsonObject toJson(const PulseAnswer &answer);
QJsonObject toJson(const HoldAnswer &answer);
QJsonObject toJson(const NextAnswer &next);
QJsonObject toJson(const QList<HistoryLine> &history);
QJsonObject toJson(const ReloadAnswer &answer);
QJsonObject toJson(const ScheduleAnswer &answer);
QJsonObject toJson(const EditAnswer &answer);
QJsonObject errorAnswer(const QString &error);
// An answer as it goes on the wire: compact JSON, one line without its end.
QByteArray encodeAnswer(const QJsonObject &answer);
// encodeAnswer(toJson(history)), the same bytes, written directly: a
// thousand lines cost a fraction of the time their JSON objects would.
QByteArray encodeHistoryAnswer(const QList<HistoryLine> &history);

} // namespace zerlin::control
