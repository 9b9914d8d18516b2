#pragma once

#include <QByteArray>

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

// The board simulator as a child process for end-to-end tests: a relay board
// on a pseudo-terminal behind <temporary dir>/board.tty, logging every frame
// it receives to <temporary dir>/frames.log.
//
//     BoardSimProcess board;
//     QVERIFY(board.start({"--kind", "relay16", "--address", "1"}));
//     board.exposeAsPort(1);             // RELAY_COM1 now names the link
//     QVERIFY(board.command("noise on")); // returns once the simulator took it
class BoardSimProcess
{
public:
    struct LoggedFrame
    {
        qint64 ms = 0;    // since the simulator started
        QByteArray frame; // the eight bytes as received
    };

    static constexpr std::chrono::milliseconds kTimeout{10000};

    BoardSimProcess();
    ~BoardSimProcess();
    BoardSimProcess(const BoardSimProcess &) = delete;
    BoardSimProcess &operator=(const BoardSimProcess &) = delete;

    static QString programPath();

    // Starts the simulator with the link and log in a fresh temporary folder
    // plus `args`; true once it reports the link ready.
    bool start(const QStringList &args = {});
    // Sends one command line (e.g. "split 30", "unplug") and waits until the
    // simulator acknowledges it; false if it refused it or did not answer.
    bool command(const QString &line);
    // Closes the simulator's standard input, as a run from /dev/null would.
    void closeInput() { m_process.closeWriteChannel(); }
    // Ends the simulator with SIGTERM, so it removes its link.
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    QString linkPath() const;
    QString logPath() const;
    // Points port n at the simulator: RELAY_COM<n> = linkPath().
    void exposeAsPort(int n) const;

    // Every frame the simulator has received so far, in order.
    QList<LoggedFrame> frames() const;
    // Frames so far that came while the board was still due to answer.
    int overlaps() const;

    // Everything the simulator wrote, for failure messages.
    QString output() const { return QString::fromLocal8Bit(m_stdout + m_stderr); }

private:
    bool waitFor(const std::function<bool()> &done);
    void collectOutput();
    int answers() const;

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};
