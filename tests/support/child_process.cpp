/*
 * Runs test children through QProcess with bounded waits, and builds the prefix that drops a root
 * test run to an unprivileged user. The stop and kill helpers return at once when the child is not
 * running.
 */
#include "child_process.h"

#include <QStandardPaths>

#include <unistd.h>

namespace testing {

bool startChild(QProcess &process, const QString &program, const QStringList &arguments,
                std::chrono::milliseconds timeout)
{
    process.start(program, arguments);
    return process.waitForStarted(int(timeout.count()));
}

void stopChild(QProcess &process, std::chrono::milliseconds timeout)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // A child still running after SIGTERM's wait gets SIGKILL, then a second wait so it has
    // normally ended before the helper returns.
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        process.waitForFinished(int(timeout.count()));
    }
}

void killChild(QProcess &process, std::chrono::milliseconds timeout)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(int(timeout.count()));
}

std::optional<QStringList> otherUserPrefix()
{
    // getuid() is the real user id, so a non-root run gets the empty prefix without looking for
    // setpriv.
    if (::getuid() != 0)
        return QStringList();
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return std::nullopt;
    return QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups")};
}

} // namespace testing
