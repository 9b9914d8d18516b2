#pragma once

#include "frame_scanner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdio>

class QSocketNotifier;

namespace relay::sim {

class BoardModel;
struct Faults;

// The board on a pseudo-terminal: the program opens the slave side (through
// a symbolic link with a stable name), the simulator reads frames from the
// master side and answers them there.
//
// The simulator keeps a slave descriptor of its own open while plugged: on
// Linux the master reports EIO while no process holds the slave, which would
// make every program close-and-reopen look like a dead line.
class PtyBoard : public QObject
{
    Q_OBJECT

public:
    PtyBoard(BoardModel &board, const Faults &faults, QObject *parent = nullptr);
    ~PtyBoard() override;

    // Creates a new pseudo-terminal and links linkPath to its slave. A stale
    // symbolic link is replaced; any other file at linkPath is left alone and
    // plugging fails.
    bool plug(const QString &linkPath);
    // The device disappears: the master is closed, which hangs up the
    // program's open slave, and the link is removed. Replies still on their
    // way are dropped.
    void unplug();
    bool isPlugged() const { return m_master >= 0; }

    QString linkPath() const { return m_linkPath; }
    QString slaveName() const { return m_slaveName; }
    QString errorString() const { return m_error; }
    QString description() const;

    // One line per frame received, flushed at once so that the cadence can
    // be watched while the simulator runs; a frame that overlaps is followed
    // by a line "<ms> overlap <count so far>".
    bool openLog(const QString &path);
    // Frames that arrived while the board was still due to answer an earlier
    // one (from receiving that frame to the end of writing its answer,
    // delay and split included): on a half-duplex line both would be lost.
    quint64 overlaps() const { return m_overlaps; }
    // When the log's clock stood at 0, in milliseconds since the epoch, so
    // that a program's own clock can be laid against the log's times.
    qint64 logStartMsSinceEpoch() const { return m_clockStartEpochMs; }

private:
    void readMaster();
    void handleFrame(const QByteArray &frame);
    void writeMaster(const QByteArray &bytes);
    void logFrame(const QByteArray &frame);
    void logLine(const QByteArray &text);
    void closeDescriptors();

    BoardModel &m_board;
    const Faults &m_faults;
    FrameScanner m_scanner;
    QElapsedTimer m_clock;
    qint64 m_clockStartEpochMs = 0;
    QSocketNotifier *m_notifier = nullptr;
    int m_master = -1;
    int m_slave = -1;
    // Bumped by every unplug so that timers armed for the old device fire
    // into nothing.
    quint64 m_generation = 0;
    int m_answersDue = 0; // answers received for and not yet written whole
    quint64 m_overlaps = 0;
    QString m_linkPath;
    QString m_slaveName;
    QString m_error;
    std::FILE *m_log = nullptr;
};

} // namespace relay::sim
