#pragma once

#include <QString>

#include <optional>

namespace zerlin {

// Raises the soft limit of open files to the hard one. The usual soft limit
// (1024) is a relic of select(); the service uses poll() and holds a
// descriptor per control client, broker connection and history read, so
// running out must not come before the system's real limit. Gives the limit
// now in force, or nothing when it cannot be read.
std::optional<quint64> raiseOpenFileLimit();

} // namespace zerlin
