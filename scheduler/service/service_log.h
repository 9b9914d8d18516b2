#pragma once

#include <QLoggingCategory>

namespace zerlin {

// The service's own lines: start, port, board, switches, reloads, stop.
// Info and above are on by default; QT_LOGGING_RULES can change that.
Q_DECLARE_LOGGING_CATEGORY(lcService)

} // namespace zerlin
