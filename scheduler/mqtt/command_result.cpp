/*
 * Names each outcome for the <base>/result payload and builds that JSON object from a result;
 * outcomeNames lists the names in enum order. A reason appears in the object only when it is not
 * empty.
 */
#include "command_result.h"

namespace zerlin {

QString CommandResult::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Accepted:
        return QStringLiteral("accepted");
    case Outcome::Pending:
        return QStringLiteral("pending");
    case Outcome::Refused:
        return QStringLiteral("refused");
    }
    return {};
}

QStringList CommandResult::outcomeNames()
{
    return {outcomeName(Outcome::Accepted), outcomeName(Outcome::Pending),
            outcomeName(Outcome::Refused)};
}

QJsonObject CommandResult::toJson() const
{
    QJsonObject object{{QStringLiteral("event_type"), outcomeName(outcome)},
                       {QStringLiteral("route"), route},
                       {QStringLiteral("command"), command}};
    if (!reason.isEmpty())
        object.insert(QStringLiteral("reason"), reason);
    return object;
}

} // namespace zerlin
