#pragma once

#include <QLoggingCategory>

// The test panel's link: opening, closing, commands queued, the module
// falling silent and answering again (debug); failed openings (warning).
// Debug is off unless QT_LOGGING_RULES="pomvek.link.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPanel)
