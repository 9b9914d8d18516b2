#pragma once

#include <QObject>

class QSocketNotifier;

namespace zerlin {

// Brings SIGTERM, SIGINT and SIGHUP into the Qt event loop. A signal handler
// may do next to nothing, so it only writes the signal's number into a pipe;
// the event loop reads it there and emits terminate() or hangup() like any
// other event. One instance per process; the previous handlers come back when
// it is destroyed.
class UnixSignals : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignals(QObject *parent = nullptr);
    ~UnixSignals() override;

    // False when the pipe or a handler could not be set up.
    bool isActive() const { return m_active; }

signals:
    void terminate(); // SIGTERM or SIGINT: stop cleanly
    void hangup();    // SIGHUP: reload the schedule

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};

} // namespace zerlin
