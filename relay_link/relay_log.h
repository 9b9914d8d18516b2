#pragma once

#include <QLoggingCategory>

// Frames out, replies in (debug, in hex) and serial errors (warning). Debug
// is off unless QT_LOGGING_RULES="relay.link.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcLink)
