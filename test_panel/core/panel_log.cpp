/*
 * Defines the link log category; by default only warnings and worse appear.
 */
#include "panel_log.h"

Q_LOGGING_CATEGORY(lcPanel, "pomvek.link", QtWarningMsg)
