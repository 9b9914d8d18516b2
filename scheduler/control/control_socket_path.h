#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace zerlin::control {

// Where the service listens by default: in its runtime directory under
// systemd (RuntimeDirectory=zerlin sets RUNTIME_DIRECTORY), else in the
// user's runtime directory. Empty when neither variable is set.
QString defaultSocketPath(
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Where the tool looks by default: the socket of a service run under the
// user's own account when there is one, else that of the system service.
QString
clientSocketPath(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

inline constexpr char kSystemSocketPath[] = "/run/zerlin/zerlind.sock";

} // namespace zerlin::control
