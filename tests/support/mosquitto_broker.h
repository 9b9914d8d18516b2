#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

// A Mosquitto broker of the test's own, as a child process: on 127.0.0.1 at
// a port that was free, with its own configuration file in a temporary
// folder (anonymous clients, no persistence), never the system's.
//
//     MosquittoBroker broker;
//     QVERIFY2(broker.start(), qPrintable(broker.output()));
//     ... connect to 127.0.0.1:broker.port() ...
//     broker.stop();  // and start() again: the same port
class MosquittoBroker
{
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    static QString programPath();
    static bool isInstalled();
    // A loopback port the system hands out as free just now (0 if none).
    static int freeLoopbackPort();

    // From the next start on, the listener speaks TLS only, with the
    // server's certificate and key given (PEM files).
    void useTls(const QString &certfile, const QString &keyfile);

    // Starts the broker and returns once it accepts connections. The first
    // start picks the port; later starts use the same one.
    bool start();
    // SIGTERM, as a service manager stops it; its clients lose their
    // connections.
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    // Everything the broker logged, for failure messages.
    QString output();

private:
    bool writeConfig();
    bool acceptsConnections() const;

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    int m_port = 0;
    QString m_certfile;
    QString m_keyfile;
};
