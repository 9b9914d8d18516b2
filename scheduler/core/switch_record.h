#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

namespace zerlin {

// Why a route's wanted state changed.
enum class SwitchCause {
    Adopt,     // taken over from the board after an opening of the port
    Restore,   // put into the schedule's state at start, after a clock jump or a stall
    Schedule,  // an entry of the schedule fired; the detail is its file key
    Manual,    // an operator's button or command; the detail says whose
    Corrected, // the board had switched by other means and was put back
    Interlock, // released for another route of its interlock group (detail:
               // "route 4 on"), or because the board reported two of a group
               // energised
    MaxOn,     // on for longer than its longest on-time; the detail is the limit
    // The three below are lines of the history that may change nothing: the
    // state is the route's as it stands after them.
    Pause,  // its schedule paused (detail: "until <time> by <who>")
    Skip,   // its next scheduled switch skipped (detail: "<entry> <state> at <time> by
            // <who>")
    Resume, // put into the schedule's state as a pause ends, or a pause or skip
            // cancelled (detail: who, or "pause ended")
};

// The word for a cause in the history, the log lines, zerlinctl's answers
// and MQTT events: "adopt", "restore", "schedule", "manual", "corrected",
// "interlock", "max-on", "pause", "skip", "resume".
QString causeName(SwitchCause cause);
std::optional<SwitchCause> causeFromName(const QString &name);

// A route's state as every text of the system writes it: "on" or "off".
QString stateWord(bool energised);

// ISO 8601 to the second with the UTC offset always written out ("+00:00",
// never "Z"), so that every time reads the same and says which local time
// the schedule saw: "2026-03-01T08:30:00+01:00". Empty for an invalid time.
QString isoSeconds(const QDateTime &time);

// One change of a route's wanted state, one line of the history file:
//   time,route,name,state,reason,detail
//   2026-03-01T08:30:00+01:00,3,Pump,on,schedule,0301
struct SwitchRecord
{
    QDateTime time; // with its UTC offset
    int route = 0;  // 1 to 16
    QString name;   // the route's name, may be empty
    bool on = false;
    SwitchCause reason = SwitchCause::Schedule;
    QString detail;

    bool operator==(const SwitchRecord &) const = default;
};

} // namespace zerlin

Q_DECLARE_METATYPE(zerlin::SwitchCause)
