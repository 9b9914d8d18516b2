#include "system_serial_port.h"

#include <QFileInfo>
#include <QLockFile>
#include <QSerialPort>

namespace relay {

namespace {

// The name QSerialPort derives its lock file from: a path under /dev loses
// that prefix, any other path is kept whole.
QString portNameOf(const QString &systemLocation)
{
    const QString dev = QStringLiteral("/dev/");
    return systemLocation.startsWith(dev) ? systemLocation.mid(dev.size()) : systemLocation;
}

} // namespace

SystemSerialPort::SystemSerialPort(QObject *parent)
    : SerialPort(parent)
    , m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &SerialPort::readyRead);
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { handleError(error); });
}

SystemSerialPort::~SystemSerialPort() = default;

bool SystemSerialPort::open(const QString &device)
{
    if (m_port->isOpen())
        m_port->close();
    m_device = device;
    if (device.isEmpty()) {
        m_error = tr("No serial device named");
        return false;
    }
    // A link to the device (a by-id name, the simulator's link) opens the
    // device itself, so that the lock names the device and not the link.
#ifdef Q_OS_WIN
    // COMn names no file; Windows opens a port exclusively anyway.
    const QString location = device;
#else
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QString location = canonical.isEmpty() ? device : canonical;
#endif
    m_port->setPortName(location);
    m_port->setBaudRate(QSerialPort::Baud9600);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString inUse = m_port->error() == QSerialPort::PermissionError
                                  ? inUseMessage(device, location)
                                  : QString();
        m_error =
            inUse.isEmpty() ? QStringLiteral("%1: %2").arg(device, m_port->errorString()) : inUse;
        return false;
    }
    m_port->clear(QSerialPort::AllDirections);
    m_error.clear();
    return true;
}

QString SystemSerialPort::lockFilePath(const QString &systemLocation)
{
    // The folders QSerialPort (Qt 6) looks in for its QLockFile, in its order.
    static const QStringList folders{
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
    };
    QString name = portNameOf(systemLocation);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString &folder : folders) {
        const QString path = folder + QStringLiteral("/LCK..") + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

QString SystemSerialPort::inUseMessage(const QString &device, const QString &systemLocation) const
{
    // Qt reports a device locked by another program as a permission error
    // ("Permission error while locking the device"); the kernel's exclusive
    // mode reports it as busy. Both mean the same to the operator.
    const QString path = lockFilePath(systemLocation);
    const QString named =
        device == systemLocation ? device : QStringLiteral("%1 (%2)").arg(device, systemLocation);
    if (!path.isEmpty()) {
        QLockFile lock(path);
        qint64 pid = 0;
        QString host;
        QString app;
        if (lock.getLockInfo(&pid, &host, &app) && pid > 0)
            return tr("%1: in use by another program (process %2)").arg(named).arg(pid);
        return tr("%1: in use by another program").arg(named);
    }
    if (m_port->errorString().contains(QLatin1String("busy"), Qt::CaseInsensitive))
        return tr("%1: in use by another program").arg(named);
    return {};
}

void SystemSerialPort::close()
{
    if (m_port->isOpen())
        m_port->close();
}

bool SystemSerialPort::isOpen() const
{
    return m_port->isOpen();
}

bool SystemSerialPort::write(const QByteArray &bytes)
{
    if (!m_port->isOpen()) {
        m_error = tr("%1: not open").arg(m_device);
        return false;
    }
    if (m_port->write(bytes) != bytes.size()) {
        m_error = QStringLiteral("%1: %2").arg(m_device, m_port->errorString());
        return false;
    }
    return true;
}

qint64 SystemSerialPort::bytesAvailable() const
{
    return m_port->isOpen() ? m_port->bytesAvailable() : 0;
}

QByteArray SystemSerialPort::read(qint64 maxSize)
{
    return m_port->isOpen() ? m_port->read(maxSize) : QByteArray();
}

void SystemSerialPort::clearInput()
{
    if (!m_port->isOpen())
        return;
    // clear() empties both Qt's buffer and the driver's.
    m_port->clear(QSerialPort::Input);
}

QString SystemSerialPort::errorString() const
{
    return m_error;
}

void SystemSerialPort::handleError(int error)
{
    // A failed opening is reported by open() itself.
    if (error == QSerialPort::NoError || !m_port->isOpen())
        return;
    m_error = QStringLiteral("%1: %2").arg(m_device, m_port->errorString());
    emit errorOccurred(m_error);
    // A resource error on an open port means the device is gone (adapter
    // unplugged, simulator stopped). QSerialPort stops reading but stays
    // "open"; the channel decides what to do about it.
    // On Linux a hung-up tty (USB adapter pulled, pseudo-terminal closed)
    // reads as end of file, which Qt 6.4 reports as a read error, again on
    // every notification while the port stays open; it is the same loss.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)
        emit deviceLost();
}

} // namespace relay
