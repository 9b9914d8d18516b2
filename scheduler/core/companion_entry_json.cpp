#include "companion_entry_json.h"

#include <QJsonArray>
#include <QTime>

namespace zerlin {

namespace {

QString minutesText(int secondOfDay)
{
    return QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000).toString(QStringLiteral("HH:mm"));
}

} // namespace

QJsonObject companionEntryJson(const CompanionEntry &entry)
{
    QJsonObject object{{"id", entry.id},
                       {"key", entry.id},
                       {"route", entry.route},
                       {"state", entry.energise ? QStringLiteral("on") : QStringLiteral("off")},
                       {"source", "companion"},
                       {"holidays", holidayPolicyName(entry.holidays)}};
    if (entry.kind == CompanionEntry::Kind::Clock) {
        object.insert(QStringLiteral("kind"), QStringLiteral("clock"));
        object.insert(QStringLiteral("time"), clockText(entry.secondOfDay));
    } else {
        object.insert(QStringLiteral("kind"), QStringLiteral("sun"));
        object.insert(QStringLiteral("event"), sunEventName(entry.event));
        object.insert(QStringLiteral("offset"), entry.offsetMinutes);
        if (entry.notBefore)
            object.insert(QStringLiteral("not_before"), minutesText(*entry.notBefore));
        if (entry.notAfter)
            object.insert(QStringLiteral("not_after"), minutesText(*entry.notAfter));
    }
    switch (entry.dayRule) {
    case DayRule::Daily:
        object.insert(QStringLiteral("days"), QStringLiteral("daily"));
        break;
    case DayRule::Weekly: {
        QJsonArray weekdays;
        for (int day = 1; day <= 7; ++day) {
            if (entry.weekdays & (1u << (day - 1)))
                weekdays.append(day);
        }
        object.insert(QStringLiteral("days"), QJsonObject{{"weekdays", weekdays}});
        break;
    }
    case DayRule::FixedDate:
        object.insert(QStringLiteral("days"),
                      QJsonObject{{"date", entry.date.toString(Qt::ISODate)}});
        break;
    }
    if (entry.randomMinutes != 0)
        object.insert(QStringLiteral("random"), entry.randomMinutes);
    if (entry.season)
        object.insert(QStringLiteral("season"), QJsonObject{{"from", entry.season->fromText()},
                                                            {"to", entry.season->toText()}});
    return object;
}

} // namespace zerlin
