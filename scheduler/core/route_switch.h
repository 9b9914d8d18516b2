#pragma once

#include <QMetaType>
#include <QString>

namespace zerlin {

// Why a route's wanted state changed.
enum class SwitchCause {
    Adopt,     // taken over from the board after an opening of the port
    Schedule,  // an entry of the schedule fired; the detail is its file key
    Manual,    // an operator's button or command; the detail says whose
    Restore,   // put back from a record kept across a restart
    Interlock, // released for another route of its interlock group, or
               // because the board reported two of a group energised
    MaxOn,     // on for longer than its longest on-time
};

// A word per cause for log lines and tools.
inline QString causeName(SwitchCause cause)
{
    switch (cause) {
    case SwitchCause::Adopt:
        return QStringLiteral("adopt");
    case SwitchCause::Schedule:
        return QStringLiteral("schedule");
    case SwitchCause::Manual:
        return QStringLiteral("manual");
    case SwitchCause::Interlock:
        return QStringLiteral("interlock");
    case SwitchCause::MaxOn:
        return QStringLiteral("max-on");
    case SwitchCause::Restore:
        break;
    }
    return QStringLiteral("restore");
}

// What the schedule needs of the routes: whether the board's states are
// still being adopted (nothing fires then), and a way to change a route's
// wanted state with its cause.
class RouteSwitch
{
public:
    virtual ~RouteSwitch() = default;

    virtual bool isAdopting() const = 0;
    virtual void setRoute(int route, bool energised, SwitchCause cause, const QString &detail) = 0;
};

} // namespace zerlin

Q_DECLARE_METATYPE(zerlin::SwitchCause)
