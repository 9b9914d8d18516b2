/*
 * Defines the web page's logging category, with info and more severe messages enabled by default.
 */
#include "web_log.h"

namespace zerlin::web {

Q_LOGGING_CATEGORY(lcWeb, "zerlin.web", QtInfoMsg)

} // namespace zerlin::web
