/*
 * Sends sd_notify messages from a QObject whose QTimer repeats WATCHDOG=1 at a period taken from
 * systemd's watchdog interval. Pings begin only after startWatchdog(), and notifyStopping() stops
 * them before announcing shutdown. Without ZERLIN_HAVE_SYSTEMD every message is dropped and
 * startWatchdog() returns zero.
 */
#include "systemd_notifier.h"

#include <algorithm>

#ifdef ZERLIN_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace zerlin {

namespace {

void notify(const QByteArray &state)
{
#ifdef ZERLIN_HAVE_SYSTEMD
    // 0 leaves NOTIFY_SOCKET in the environment, so later calls still reach systemd. The result is
    // ignored.
    sd_notify(0, state.constData());
#else
    Q_UNUSED(state);
#endif
}

} // namespace

SystemdNotifier::SystemdNotifier(QObject *parent)
    : QObject(parent)
{
    connect(&m_watchdogTimer, &QTimer::timeout, this, &SystemdNotifier::pingWatchdog);
}

bool SystemdNotifier::isSupported()
{
#ifdef ZERLIN_HAVE_SYSTEMD
    return true;
#else
    return false;
#endif
}

void SystemdNotifier::notifyReady()
{
    notify("READY=1");
}

void SystemdNotifier::notifyStatus(const QString &status)
{
    QString line = status;
    // sd_notify takes one assignment per line, so a newline inside the status would start another
    // variable.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    notify("STATUS=" + line.toUtf8());
}

void SystemdNotifier::notifyStopping()
{
    m_watchdogTimer.stop();
    notify("STOPPING=1");
}

std::chrono::microseconds SystemdNotifier::startWatchdog()
{
    std::chrono::microseconds interval{0};
#ifdef ZERLIN_HAVE_SYSTEMD
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        interval = std::chrono::microseconds(usec);
#endif
    if (interval.count() <= 0)
        return interval;
    // WATCHDOG_USEC=30000000 gives a 15000 ms period. An interval under 2 ms halves to 0 ms, hence
    // the 1 ms floor.
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(interval / 2);
    m_watchdogTimer.start(std::max(half, std::chrono::milliseconds(1)));
    return interval;
}

std::chrono::milliseconds SystemdNotifier::pingInterval() const
{
    return m_watchdogTimer.isActive() ? m_watchdogTimer.intervalAsDuration()
                                      : std::chrono::milliseconds(0);
}

void SystemdNotifier::pingWatchdog()
{
    notify("WATCHDOG=1");
}

} // namespace zerlin
