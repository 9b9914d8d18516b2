#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The requests of the control socket: one JSON object per line, parsed once
// into these typed values and encoded from them by the tool.
namespace zerlin::control {

inline constexpr int kFirstRoute = 1;
inline constexpr int kLastRoute = 16;
inline constexpr int kMaxPulseSeconds = 86400;
inline constexpr int kDefaultNextCount = 10;
inline constexpr int kMaxNextCount = 1000;
inline constexpr int kDefaultHistoryLast = 20;
// The service answers at most this many history lines.
inline constexpr int kMaxHistoryLast = 1000;
inline constexpr qsizetype kMaxRouteNameLength = 256;
// An entry's text, key or name, and a schedule's version, are at most this
// long.
inline constexpr qsizetype kMaxEntryTextLength = 1024;

// A route as the caller named it: its number (1–16, checked here) or its
// configured name (resolved by the service, which knows the names).
using RouteRef = std::variant<int, QString>;

enum class SwitchState {
    On,
    Off,
    Toggle,
};

struct StatusRequest
{
    bool operator==(const StatusRequest &) const = default;
};

struct SetRequest
{
    QList<RouteRef> routes;
    SwitchState state = SwitchState::On;
    // Answer only once the board reports the new states, or the wait ran out.
    bool wait = true;
    bool operator==(const SetRequest &) const = default;
};

struct AllRequest
{
    bool on = false;
    bool operator==(const AllRequest &) const = default;
};

struct PulseRequest
{
    RouteRef route;
    int seconds = 1;
    bool operator==(const PulseRequest &) const = default;
};

struct NextRequest
{
    int count = kDefaultNextCount;
    bool operator==(const NextRequest &) const = default;
};

struct HistoryRequest
{
    // The newest `last` lines, of those at or after `since` when given.
    // Without either the request means the last kDefaultHistoryLast lines.
    std::optional<int> last;
    std::optional<QDateTime> since;
    bool operator==(const HistoryRequest &) const = default;
};

struct ReloadRequest
{
    bool operator==(const ReloadRequest &) const = default;
};

// pause, skip and resume: a route's schedule held back, or let go again.
struct HoldRequest
{
    enum class Action {
        Pause, // until `until`
        Skip,  // the route's next scheduled switch
        Resume,
    };
    Action action = Action::Pause;
    RouteRef route;
    std::optional<QDateTime> until; // a pause's, and only a pause's
    bool operator==(const HoldRequest &) const = default;
};

// The schedule's entries, of Note.ini and of the companion file.
struct ScheduleRequest
{
    bool operator==(const ScheduleRequest &) const = default;
};

// add and remove: one entry of the schedule. An entry comes as a line of the
// companion file says it ("route 3 on sunset +15 not-after 22:30 daily");
// where it is kept is the service's choice. With `version` (as "schedule"
// answered it) the edit is refused when the schedule changed since.
struct EditRequest
{
    enum class Action {
        Add,
        Remove,
    };
    Action action = Action::Add;
    QString entry; // add: the entry's text
    QString id;    // add: a new companion entry's name; empty: the service names it
    QString key;   // remove: the entry's key
    std::optional<QString> version;
    bool operator==(const EditRequest &) const = default;
};

using Request =
    std::variant<StatusRequest, SetRequest, AllRequest, PulseRequest, NextRequest, HistoryRequest,
                 ReloadRequest, HoldRequest, ScheduleRequest, EditRequest>;

struct ParsedRequest
{
    std::optional<Request> request;
    QString error; // why the line is not a request, when `request` is empty
};

// Strict: anything but a JSON object with a known "cmd" and exactly the
// arguments of that command, each of the right type and within its range,
// is an error that says what is wrong.
ParsedRequest parseRequest(const QByteArray &line);

// The line for a request, without the newline; parseRequest gives it back.
QByteArray encodeRequest(const Request &request);

// An ISO 8601 time as requests carry it; with no offset it is local time.
// Invalid when the text is not one.
QDateTime parseTime(const QString &text);

QString routeRefText(const RouteRef &route);
QString switchStateName(SwitchState state);
// "pause", "skip", "resume": the command of a hold.
QString holdCommand(HoldRequest::Action action);

} // namespace zerlin::control
