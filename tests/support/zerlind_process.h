#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

// The zerlind service as a child process for end-to-end tests and
// benchmarks, with everything it keeps in a fresh temporary folder: its
// configuration, Note.ini, the history, the control socket and its log.
// zerlinctl runs against it as a process too.
//
//     ZerlindProcess service;
//     QVERIFY(service.start(board.linkPath(), "[routes]\n3 = Pump\n"));
//     QVERIFY(service.waitUntilAnswering());
//     const ZerlindProcess::CtlRun run = service.ctl({"on", "pump"});
class ZerlindProcess
{
public:
    struct CtlRun
    {
        int exitStatus = -1; // -1 when it crashed or did not end in time
        QString out;
        QString err;
    };

    static constexpr std::chrono::milliseconds kTimeout{20000};

    ZerlindProcess();
    ~ZerlindProcess();
    ZerlindProcess(const ZerlindProcess &) = delete;
    ZerlindProcess &operator=(const ZerlindProcess &) = delete;

    static QString programPath();
    static QString ctlPath();

    // Writes the configuration (the board at `device`, address 1, the
    // socket, schedule and history in the folder, then `extra`, e.g. a
    // [routes] section) and starts the service with it and `args`. True
    // once its control socket is there.
    bool start(const QString &device, const QString &extra = {}, const QStringList &args = {});
    // Starts it again with the configuration of the last start.
    bool restart();
    // SIGTERM, as systemd stops it; the socket goes with it.
    void stop();
    // SIGKILL: a crash that leaves the socket file behind.
    void kill();
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // 0 while it does not run; for signals of the test's own (SIGSTOP, SIGCONT).
    qint64 processId() const { return m_process.processId(); }

    // Fills the history, before start(), with five files of about a megabyte,
    // as a service that ran for months leaves them: schedule lines of
    // alternating states from 2026-01-01T00:00:00+01:00, one a second, the
    // newest an off.
    bool writeFullHistory() const;

    // Asks for the status over the socket until the board answers.
    bool waitUntilAnswering();
    // One answer of the service to one request line, or an empty object.
    QJsonObject ask(const QByteArray &requestLine) const;

    // zerlinctl with --socket pointed at this service, in UTC, without
    // colour; `prefix` runs it through another program, e.g. as another
    // user (testing::otherUserPrefix()).
    CtlRun ctl(const QStringList &arguments, const QStringList &prefix = {}) const;

    QString dir() const { return m_dir.path(); }
    QString socketPath() const;
    QString schedulePath() const;
    QString historyPath() const;
    // What the service logged, for failure messages.
    QString log() const;

    // The environment both programs run in: UTC, runtime and configuration
    // folders inside the temporary folder.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QStringList m_arguments;
};
