/*
 * Defines the relay.link category; messages below warning are off unless logging rules enable
 * them.
 */
#include "relay_log.h"

Q_LOGGING_CATEGORY(lcLink, "relay.link", QtWarningMsg)
