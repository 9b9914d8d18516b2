#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What the tests' helpers that run one of our programs as a child process
// (the board simulator, zerlind) share: starting it, and ending it as a
// supervisor would.
namespace testing {

// Starts `program` with `arguments`; true once it runs.
bool startChild(QProcess &process, const QString &program, const QStringList &arguments,
                std::chrono::milliseconds timeout);

// SIGTERM, as systemd or a terminal's user ends it, so that it cleans up;
// SIGKILL when it has not ended within `timeout`.
void stopChild(QProcess &process, std::chrono::milliseconds timeout);

// SIGKILL: a crash that leaves behind whatever it had made.
void killChild(QProcess &process, std::chrono::milliseconds timeout);

// The command prefix that runs a program as a user who owns none of the
// test's files and is in none of their groups. File permissions do not bind
// root, so a test of a refusal by a file's mode needs it: as root it is
// setpriv to nobody (65534), otherwise empty. std::nullopt as root where
// setpriv is missing: the test cannot be made and is skipped.
std::optional<QStringList> otherUserPrefix();

} // namespace testing
