#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace zerlin {

// Tells systemd how the service is doing (sd_notify): READY=1 once it runs,
// STATUS= a one-line summary, WATCHDOG=1 from the event loop, STOPPING=1 on
// the way out. Built without libsystemd, or run outside systemd (no
// NOTIFY_SOCKET), every call does nothing.
class SystemdNotifier : public QObject
{
    Q_OBJECT

public:
    explicit SystemdNotifier(QObject *parent = nullptr);

    // True when built with libsystemd.
    static bool isSupported();

    void notifyReady();
    void notifyStatus(const QString &status);
    void notifyStopping();

    // When systemd asks for watchdog pings (WatchdogSec=, WATCHDOG_USEC), a
    // timer pings at half the interval from the event loop, so a stuck loop
    // stops the pings and systemd restarts the service. Returns the interval
    // systemd asked for, or zero when it asked for none.
    std::chrono::microseconds startWatchdog();
    std::chrono::milliseconds pingInterval() const;
    void pingWatchdog();

private:
    QTimer m_watchdogTimer;
};

} // namespace zerlin
