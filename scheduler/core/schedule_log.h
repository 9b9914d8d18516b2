#pragma once

#include <QLoggingCategory>

// Loads, saves and scheduled switches. Debug lines (one per firing entry)
// are off unless QT_LOGGING_RULES="zerlin.schedule.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSchedule)
