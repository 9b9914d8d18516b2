#include "system_serial_port.h"

#include <QFileInfo>
#include <QLockFile>
#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace relay {

namespace {

// The name QSerialPort derives its lock file from: a path under /dev loses
// that prefix, any other path is kept whole.
QString portNameOf(const QString &systemLocation)
{
    const QString dev = QStringLiteral("/dev/");
    return systemLocation.startsWith(dev) ? systemLocation.mid(dev.size()) : systemLocation;
}

#ifdef Q_OS_UNIX
QString userName(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// Whether the user `uid` may open `device` for writing by its mode, owner
// and group: a lock left by one who may not is no real user's lock.
bool mayOpen(uid_t uid, const QString &device)
{
    struct stat status
    {
    };
    if (uid == 0 || ::stat(QFile::encodeName(device).constData(), &status) != 0)
        return true;
    if (status.st_mode & S_IWOTH)
        return true;
    if (uid == status.st_uid)
        return status.st_mode & S_IWUSR;
    if (!(status.st_mode & S_IWGRP))
        return false;
    const passwd *entry = ::getpwuid(uid);
    if (!entry)
        return false;
    int count = 64;
    QList<gid_t> groups(count);
    if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(count);
    return groups.contains(status.st_gid);
}
#endif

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
#ifdef Q_OS_UNIX
    // The lock file is advisory and any local user may plant one; an
    // exclusive lock on the device itself can only be taken by whoever may
    // open it. Every program of ours takes it, so two of them never share a
    // board whatever the lock files say.
    if (::flock(int(m_port->handle()), LOCK_EX | LOCK_NB) != 0) {
        m_port->close();
        m_error = errno == EWOULDBLOCK
                      ? tr("%1: in use by another program (it holds the device locked)").arg(device)
                      : QStringLiteral("%1: %2").arg(device,
                                                     QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
#endif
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
        const bool known = lock.getLockInfo(&pid, &host, &app) && pid > 0;
        QString message = known
                              ? tr("%1: in use by another program (process %2)").arg(named).arg(pid)
                              : tr("%1: in use by another program").arg(named);
        message += lockFileAdvice(path, known ? pid : 0, systemLocation);
        return message;
    }
    if (m_port->errorString().contains(QLatin1String("busy"), Qt::CaseInsensitive))
        return tr("%1: in use by another program").arg(named);
    return {};
}

QString SystemSerialPort::lockFileAdvice(const QString &lockPath, qint64 pid,
                                         const QString &systemLocation)
{
#ifdef Q_OS_UNIX
    // QSerialPort cannot be told to pass over a lock file it cannot remove
    // (one of another user in the sticky /var/lock): say whose it is, and
    // when it is no real user's, how to clear it.
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(lockPath).constData(), &status) != 0)
        return {};
    const QString owner = userName(status.st_uid);
    QString advice = tr("; lock file %1 of user %2").arg(lockPath, owner);
    if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        advice += tr("; that process is gone and the lock is stale: remove it (sudo rm %1)")
                      .arg(lockPath);
    else if (!mayOpen(status.st_uid, systemLocation))
        advice += tr("; %1 may not open the device, so it is no real lock: remove it "
                     "(sudo rm %2)")
                      .arg(owner, lockPath);
    return advice;
#else
    Q_UNUSED(lockPath);
    Q_UNUSED(pid);
    Q_UNUSED(systemLocation);
    return {};
#endif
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
    // QSerialPort hands its buffer to the device on the next pass of the event
    // loop; a frame leaves now, not after whatever that pass runs first. A
    // write the device refuses is told through errorOccurred, as on that pass.
    m_port->flush();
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
