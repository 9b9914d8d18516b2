#include "port_mapping.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace relay {

QString deviceForPort(int portNumber)
{
    if (portNumber <= 0)
        return {};
    const QByteArray override = qgetenv(("RELAY_COM" + QByteArray::number(portNumber)).constData());
    if (!override.isEmpty()) {
        const QString device = QString::fromLocal8Bit(override);
        // QSerialPort puts "/dev/" before a bare name ("ttyUSB0"); a relative
        // path, or a bare name that exists here, is made absolute so that it
        // means the file the operator named.
        const QFileInfo info(device);
        if (QDir::isRelativePath(device) && (device.contains(QLatin1Char('/')) || info.exists()))
            return info.absoluteFilePath();
        return device;
    }
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(portNumber);
#else
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

} // namespace relay
