#include "control_socket_path.h"

#include <QFileInfo>

namespace zerlin::control {

namespace {

const QString kSocketName = QStringLiteral("zerlind.sock");

QString userSocketPath(const QProcessEnvironment &environment)
{
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty())
        return {};
    return runtime + QStringLiteral("/zerlin/") + kSocketName;
}

} // namespace

QString defaultSocketPath(const QProcessEnvironment &environment)
{
    // systemd lists several directories separated by colons when a unit
    // names several; ours names one, and the first is it.
    const QString runtime =
        environment.value(QStringLiteral("RUNTIME_DIRECTORY")).section(QLatin1Char(':'), 0, 0);
    if (!runtime.isEmpty())
        return runtime + QLatin1Char('/') + kSocketName;
    return userSocketPath(environment);
}

QString clientSocketPath(const QProcessEnvironment &environment)
{
    const QString user = userSocketPath(environment);
    if (!user.isEmpty() && QFileInfo::exists(user))
        return user;
    return QString::fromLatin1(kSystemSocketPath);
}

} // namespace zerlin::control
