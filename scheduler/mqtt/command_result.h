#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zerlin {

// What became of one message on <base>/route/<n>/set, published on
// <base>/result so that its sender sees a refusal or a deferral, not only
// the journal. The JSON object carries the outcome as `event_type`, the
// form Home Assistant's MQTT event entity reads.
struct CommandResult
{
    enum class Outcome {
        Accepted, // the service switched the route (the board confirms on the state topic)
        Pending,  // switched on, held off the board until its interlock group allows it
        Refused,  // nothing was switched; `reason` says why
    };

    Outcome outcome = Outcome::Refused;
    int route = 0;
    QString command; // the payload as it came, printable and cut short
    QString reason;  // empty when accepted

    QJsonObject toJson() const;
    static QString outcomeName(Outcome outcome);
    // Every outcome's name, for the event entity's `event_types`.
    static QStringList outcomeNames();
};

} // namespace zerlin
