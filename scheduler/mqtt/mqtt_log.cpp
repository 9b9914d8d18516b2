/*
 * Defines the zerlin.mqtt category; below info level it is off by default.
 */
#include "mqtt_log.h"

namespace zerlin {
Q_LOGGING_CATEGORY(lcMqtt, "zerlin.mqtt", QtInfoMsg)
} // namespace zerlin
