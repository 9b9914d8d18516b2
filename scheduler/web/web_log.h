/*
 * Declares the web page's logging category so that every web file logs under it.
 */
#pragma once

#include <QLoggingCategory>

namespace zerlin::web {

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

} // namespace zerlin::web
