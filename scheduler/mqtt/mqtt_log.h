/*
 * Declares the lcMqtt logging category for every file that logs MQTT.
 */
#pragma once

#include <QLoggingCategory>

namespace zerlin {
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)
} // namespace zerlin
