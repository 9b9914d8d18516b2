#pragma once

#include "companion_schedule.h"
#include "service_config.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zerlin {

// The companion file of the service's schedule, with its holiday calendar
// and the service's settings, made into the companion schedule the model and
// the evaluator follow.
struct CompanionLoad
{
    // Null when the file could not be taken: `error` says why.
    std::shared_ptr<const CompanionSchedule> schedule;
    QString error; // naming the file and line
    // The error is one of the configuration: an entry follows the sun and
    // zerlind.conf has no location.
    bool configFault = false;
    // Lines not taken in, "line N: why".
    QStringList notTakenIn;
};

// A missing companion file is an empty one.
CompanionLoad loadCompanionSchedule(const ServiceConfig &config, const QByteArray &seed);

// The error that stops the service before it starts: an entry that follows
// the sun without a location. Nothing when there is none.
std::optional<ConfigError> companionConfigError(const ServiceConfig &config);

} // namespace zerlin
