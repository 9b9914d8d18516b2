/*
 * Defines the service's logging category, with Info and above enabled by default.
 */
#include "service_log.h"

namespace zerlin {

Q_LOGGING_CATEGORY(lcService, "zerlin.service", QtInfoMsg)

} // namespace zerlin
