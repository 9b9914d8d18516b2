// The control server on a real local socket in a temporary folder, with a
// fake handler behind it: framing, bad lines, many clients, order of
// answers, the idle timeout, the socket file's mode and its takeover rules.
#include "control_server.h"
#include "fake_control_handler.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>
#include <QRegularExpression>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace zerlin::control;
using namespace std::chrono_literals;

namespace {

// Every wait in this file gives up after 5 s. A missing answer then shows up as an empty object
// that neither isOk nor isError accepts, so a silent server fails the test instead of hanging it.
constexpr int kWaitMs = 5000;

// A client of the server under test. The server runs in this thread, so
// waiting spins the event loop instead of blocking in the socket.
class Client
{
public:
    // The constructor starts the connection but does not wait for it. Until the event loop spins
    // in answer() or waitForClose(), the server in this thread has not accepted it.
    explicit Client(const QString &path) { m_socket.connectToServer(path); }

    bool isConnected() const { return m_socket.state() == QLocalSocket::ConnectedState; }
    // flush hands the buffered bytes to the socket at once, so two send calls in a row reach the
    // server as one stream of lines.
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // The next answer line, or an empty object when none came in time.
    QJsonObject answer()
    {
        // qWaitFor spins the event loop, which is what lets the server read the request and write
        // its answer. A line that is not a JSON object also comes back as an empty object.
        if (!QTest::qWaitFor([this] { return m_socket.canReadLine(); }, kWaitMs))
            return {};
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }
    // Looks only at data already received, without waiting. The tests use it to show that an
    // answer has not come yet.
    bool hasAnswer() { return m_socket.canReadLine(); }
    // True only when the server closed the connection within kWaitMs, since the client never
    // closes it itself.
    bool waitForClose()
    {
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QLocalSocket::UnconnectedState; }, kWaitMs);
    }

private:
    QLocalSocket m_socket;
};

// "ok" must be exactly the boolean false, so a missing "ok" does not count. The error text must
// contain the given part.
bool isError(const QJsonObject &answer, const QString &part)
{
    return answer.value(QLatin1String("ok")) == QJsonValue(false) &&
           answer.value(QLatin1String("error")).toString().contains(part);
}

// Only a JSON true counts; a number 1 or a string would not.
bool isOk(const QJsonObject &answer)
{
    return answer.value(QLatin1String("ok")) == QJsonValue(true);
}

// A socket file that nobody listens on, as a killed service leaves it.
bool makeStaleSocket(const QString &path)
{
    // bind creates the socket file, and closing the descriptor without unlinking it leaves the
    // file with no listener. The zeroed address keeps the copied name terminated only while the
    // path is shorter than sun_path.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::copy(name.begin(), name.end(), address.sun_path);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

} // namespace

// Each slot gets a fresh temporary folder, fake handler and server from init, so no test sees
// another's clients or socket file.
class TestControlServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void statusGetsTheHandlersAnswerAndThePeersUid();
    void badLinesGetErrorsAndTheClientGoesOn_data();
    void badLinesGetErrorsAndTheClientGoesOn();
    void overLongLineGetsOneErrorAndTheNextLineIsServed();
    void endlessLineClosesOnlyThatClient();
    void manyClientsAreServedAtOnce();
    void answersKeepTheOrderOfRequestsWhileOneWaits();
    void answerAfterTheClientLeftIsDropped_data();
    void answerAfterTheClientLeftIsDropped();
    void droppedReplyStillGivesAnAnswer();
    void silentClientIsClosedAfterTheIdleTimeout();
    void clientWaitingForAnAnswerIsNotIdle();

    void socketFileIsReadAndWriteForUserAndGroupOnly();
    void staleSocketFileIsReplaced();
    void liveSocketIsNotTaken();
    void otherFileAtThePathIsLeftAlone();
    void closingRemovesTheSocketFile();

    void clientsPastTheCapAreRefusedAtOnce();
    void serverOutOfDescriptorsListensAgain();

private:
    // The run folder does not exist in a fresh temporary folder, so init's listen has to cope with
    // a missing parent folder.
    QString path() const { return m_dir->filePath(QStringLiteral("run/zerlind.sock")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeControlHandler> m_handler;
    // The server gets a raw pointer to the handler, so it must go before the handler does; cleanup
    // keeps that order.
    std::unique_ptr<ControlServer> m_server;
};

void TestControlServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_handler = std::make_unique<FakeControlHandler>();
    m_server = std::make_unique<ControlServer>(m_handler.get());
    QVERIFY2(m_server->listen(path()), qPrintable(m_server->errorString()));
}

void TestControlServer::cleanup()
{
    // The server is destroyed first, while its handler and the folder with its socket file still
    // exist.
    m_server.reset();
    m_handler.reset();
    m_dir.reset();
}

void TestControlServer::statusGetsTheHandlersAnswerAndThePeersUid()
{
    Client client(path());
    client.send("{\"cmd\":\"status\"}\n");
    const QJsonObject answer = client.answer();
    QVERIFY(isOk(answer));
    // The device value comes from the fake handler's status answer, passed through the server
    // unchanged.
    QCOMPARE(answer.value(QLatin1String("device")).toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(m_handler->peers.size(), 1);
    // Client and server are both this process, so the peer credentials the server reads must carry
    // this process's own uid.
    QCOMPARE(m_handler->peers[0].uid, std::optional<uint>(::getuid()));
    QCOMPARE(m_handler->peers[0].manualDetail(), QStringLiteral("ctl:%1").arg(::getuid()));
}

void TestControlServer::badLinesGetErrorsAndTheClientGoesOn_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("not JSON") << QByteArray("status") << "not JSON";
    // The explicit length 4 is needed because the bytes start with a NUL, where the char pointer
    // constructor would stop.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe{", 4) << "not JSON";
    QTest::newRow("not an object") << QByteArray("[42]") << "JSON object";
    QTest::newRow("unknown command") << QByteArray("{\"cmd\":\"format\"}") << "unknown command";
    // Route 99 is outside 1 to 16, so this line is valid JSON and a known command but is still
    // refused.
    QTest::newRow("bad argument") << QByteArray(
                                         "{\"cmd\":\"set\",\"routes\":[99],\"state\":\"on\"}")
                                  << "from 1 to 16";
}

void TestControlServer::badLinesGetErrorsAndTheClientGoesOn()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, errorPart);
    Client client(path());
    Client other(path());
    client.send(line + "\n");
    QVERIFY(isError(client.answer(), errorPart));
    // Not even the bad argument reaches the handler, so every row here is rejected before the
    // handler is asked.
    QVERIFY(m_handler->requests.isEmpty());

    // The other client is served after the error, and the same client then sends a CRLF-ended line
    // that must still be accepted.
    other.send("{\"cmd\":\"reload\"}\n");
    QVERIFY(isOk(other.answer()));
    client.send("{\"cmd\":\"status\"}\r\n");
    QVERIFY(isOk(client.answer()));
}

void TestControlServer::overLongLineGetsOneErrorAndTheNextLineIsServed()
{
    Client client(path());
    Client other(path());
    // 64 KiB of spaces is valid JSON padding; one byte more is too long.
    client.send(QByteArray(64 * 1024 + 1, ' ') + QByteArray(100 * 1024, 'x') + "\n" +
                "{\"cmd\":\"reload\"}\n");
    // The long line is 65537 spaces plus 102400 x's before its newline. It gets a single error,
    // not one per 64 KiB read, and the reload after it on the same connection is still answered.
    other.send("{\"cmd\":\"status\"}\n");
    QVERIFY(isOk(other.answer()));
    QVERIFY(isError(client.answer(), QStringLiteral("longer than 65536 bytes")));
    QVERIFY(isOk(client.answer()));
    QVERIFY(client.isConnected());

    // The limit itself is still a request.
    const QByteArray request = "{\"cmd\":\"next\"}";
    // The 14-byte request plus 65522 spaces is exactly 65536 bytes before the newline, the largest
    // line still served.
    client.send(request + QByteArray(64 * 1024 - request.size(), ' ') + "\n");
    QVERIFY(isOk(client.answer()));
}

void TestControlServer::endlessLineClosesOnlyThatClient()
{
    Client flooder(path());
    Client other(path());
    const QByteArray chunk(64 * 1024, 'x');
    // The flooder sends up to 24 chunks of 64 KiB with no newline, 1.5 MiB in all. qWait(0) lets
    // the server read between sends, and the loop stops as soon as the server drops the
    // connection.
    for (int i = 0; i < 24 && flooder.isConnected(); ++i) {
        flooder.send(chunk);
        QTest::qWait(0);
    }
    QVERIFY(flooder.waitForClose());
    other.send("{\"cmd\":\"status\"}\n");
    QVERIFY(isOk(other.answer()));
}

void TestControlServer::manyClientsAreServedAtOnce()
{
    std::vector<std::unique_ptr<Client>> clients;
    // All 40 clients connect before any of them sends, so the server holds 40 connections with
    // requests in flight at the same time.
    for (int i = 0; i < 40; ++i)
        clients.push_back(std::make_unique<Client>(path()));
    for (auto &client : clients)
        client->send("{\"cmd\":\"status\"}\n");
    for (auto &client : clients)
        QVERIFY(isOk(client->answer()));
    QCOMPARE(m_handler->requests.size(), 40);
    QCOMPARE(m_server->clientCount(), 40);
    clients.clear();
    // Destroying the clients closes their sockets; QTRY_COMPARE spins the loop until the server
    // has noticed every disconnect.
    QTRY_COMPARE(m_server->clientCount(), 0);
}

void TestControlServer::answersKeepTheOrderOfRequestsWhileOneWaits()
{
    // With holdSwitches the fake keeps a set request unanswered in held, with the reply it would
    // give in heldAnswer.
    m_handler->holdSwitches = true;
    Client client(path());
    Client other(path());
    client.send("{\"cmd\":\"set\",\"routes\":[\"pump\"],\"state\":\"on\"}\n"
                "{\"cmd\":\"status\"}\n");
    QTRY_VERIFY(m_handler->held.has_value());
    // Other clients are not held up by it.
    other.send("{\"cmd\":\"reload\"}\n");
    QVERIFY(isOk(other.answer()));
    QVERIFY(!client.hasAnswer());
    // The status queued behind the held set never reached the handler, so a client's next line
    // waits until its current request is answered.
    QCOMPARE(m_handler->requests.size(), 2); // the set and the other's reload

    m_handler->held->answer(*m_handler->heldAnswer);
    const QJsonObject set = client.answer();
    // Checking "confirmed" and then "device" tells the two answers apart, which proves they come
    // in the order of the requests.
    QVERIFY(set.contains(QLatin1String("confirmed")));
    const QJsonObject status = client.answer();
    QVERIFY(status.contains(QLatin1String("device")));
}

void TestControlServer::answerAfterTheClientLeftIsDropped_data()
{
    QTest::addColumn<bool>("encoded");
    QTest::newRow("an answer") << false;
    // As a history answer comes from its worker.
    QTest::newRow("an answer encoded already") << true;
}

void TestControlServer::answerAfterTheClientLeftIsDropped()
{
    QFETCH(bool, encoded);
    m_handler->holdSwitches = true;
    {
        Client client(path());
        client.send("{\"cmd\":\"set\",\"routes\":[1],\"state\":\"on\"}\n");
        QTRY_VERIFY(m_handler->held.has_value());
    }
    QTRY_COMPARE(m_server->clientCount(), 0);
    if (encoded)
        m_handler->held->answerEncoded(encodeAnswer(toJson(*m_handler->heldAnswer)));
    else
        m_handler->held->answer(*m_handler->heldAnswer);
    // Answering after the server dropped the client must not fail. The reply still records that it
    // was answered.
    QVERIFY(m_handler->held->isAnswered());
}

void TestControlServer::droppedReplyStillGivesAnAnswer()
{
    // The fake throws away the next reply object without answering it; the server must still send
    // an error and go on with the next line.
    m_handler->dropNextReply = true;
    Client client(path());
    client.send("{\"cmd\":\"status\"}\n{\"cmd\":\"status\"}\n");
    QVERIFY(isError(client.answer(), QStringLiteral("no answer")));
    QVERIFY(isOk(client.answer()));
}

void TestControlServer::silentClientIsClosedAfterTheIdleTimeout()
{
    m_server->setIdleTimeout(50ms);
    Client silent(path());
    QVERIFY(silent.waitForClose());
    Client busy(path());
    busy.send("{\"cmd\":\"status\"}\n");
    QVERIFY(isOk(busy.answer()));
    // Serving a request does not keep a client open for good: once answered and silent again, it
    // is closed after the timeout like any other.
    QVERIFY(busy.waitForClose());
}

void TestControlServer::clientWaitingForAnAnswerIsNotIdle()
{
    m_server->setIdleTimeout(50ms);
    m_handler->holdSwitches = true;
    Client client(path());
    client.send("{\"cmd\":\"set\",\"routes\":[1],\"state\":\"on\"}\n");
    QTRY_VERIFY(m_handler->held.has_value());
    // A silent client connected after the request is closed: the timeout
    // passed while the answer was pending.
    Client silent(path());
    // silent connected after the set was sent and was closed, so more than 50 ms passed while
    // client, waiting for its answer, stayed connected.
    QVERIFY(silent.waitForClose());
    QVERIFY(client.isConnected());
    m_handler->held->answer(*m_handler->heldAnswer);
    QVERIFY(isOk(client.answer()));
}

void TestControlServer::socketFileIsReadAndWriteForUserAndGroupOnly()
{
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path()).constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type; 0660
    // allows nothing for others.
    QCOMPARE(status.st_mode & 07777, mode_t(0660));
}

void TestControlServer::staleSocketFileIsReplaced()
{
    // Destroying the server removes its socket file, so the stale file made next is the only thing
    // at the path.
    m_server.reset();
    QVERIFY(!QFileInfo::exists(path()));
    QVERIFY(makeStaleSocket(path()));
    ControlServer server(m_handler.get());
    QVERIFY2(server.listen(path()), qPrintable(server.errorString()));
    Client client(path());
    client.send("{\"cmd\":\"status\"}\n");
    QVERIFY(isOk(client.answer()));
}

void TestControlServer::liveSocketIsNotTaken()
{
    ControlServer second(m_handler.get());
    // The path answers connections, so the second server must refuse it and leave the first
    // serving.
    QVERIFY(!second.listen(path()));
    QVERIFY2(second.errorString().contains(QStringLiteral("another service")),
             qPrintable(second.errorString()));
    Client client(path());
    client.send("{\"cmd\":\"status\"}\n");
    QVERIFY(isOk(client.answer()));
}

void TestControlServer::otherFileAtThePathIsLeftAlone()
{
    const QString other = m_dir->filePath(QStringLiteral("Note.ini"));
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Note]\r\n");
    file.close();
    ControlServer server(m_handler.get());
    QVERIFY(!server.listen(other));
    QVERIFY(server.errorString().contains(QStringLiteral("not a socket")));
    // "[Note]\r\n" is 8 bytes, so an unchanged size shows the file was neither truncated nor
    // replaced.
    QCOMPARE(QFileInfo(other).size(), 8);
}

void TestControlServer::closingRemovesTheSocketFile()
{
    m_server->close();
    QVERIFY(!QFileInfo::exists(path()));
}

void TestControlServer::clientsPastTheCapAreRefusedAtOnce()
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < ControlServer::kMaxClients; ++i)
        clients.push_back(std::make_unique<Client>(path()));
    QTRY_COMPARE(m_server->clientCount(), ControlServer::kMaxClients);

    Client refused(path());
    // The refused client first gets an error line naming the cap of 64, then is closed, and the
    // count of served clients stays unchanged.
    QVERIFY(isError(refused.answer(), QStringLiteral("too many clients (64)")));
    QVERIFY(refused.waitForClose());
    QCOMPARE(m_server->clientCount(), ControlServer::kMaxClients);

    // The clients served keep being served, and a place set free is taken.
    clients.front()->send("{\"cmd\":\"status\"}\n");
    QVERIFY(isOk(clients.front()->answer()));
    // Dropping the last client frees one place, which the next client then takes.
    clients.pop_back();
    QTRY_COMPARE(m_server->clientCount(), ControlServer::kMaxClients - 1);
    Client next(path());
    next.send("{\"cmd\":\"status\"}\n");
    QVERIFY(isOk(next.answer()));
}

// Runs the server into the descriptor limit: QLocalServer then stops
// listening and removes the socket file. Once descriptors are free again
// the check listens again at the same path. The clients' sockets are made
// before the limit drops and the free numbers below it are filled, so the
// server's third accept is the one that runs out.
void TestControlServer::serverOutOfDescriptorsListensAgain()
{
    // A very high cap means only running out of descriptors, never the server's own client limit,
    // can stop it accepting.
    m_server->setMaxClients(100000);
    constexpr int kClients = 64;
    std::vector<int> sockets;
    for (int i = 0; i < kClients; ++i) {
        // The client sockets are created before the limit is lowered, since afterwards they could
        // not be opened.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockets.push_back(fd);
    }
    std::vector<int> fillers;
    // closeAll runs on every way out, the skip included, so the descriptors made here do not
    // outlive the test.
    const auto closeAll = [&sockets, &fillers] {
        for (int fd : sockets)
            ::close(fd);
        for (int fd : fillers)
            ::close(fd);
        sockets.clear();
        fillers.clear();
    };
    int highest = -1;
    // The names in /proc/self/fd are the open descriptor numbers; the highest one sets the new
    // limit.
    const auto open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const auto &name : open)
        highest = std::max(highest, name.toInt());
    if (highest < 0) {
        closeAll();
        QSKIP("needs /proc/self/fd");
    }

    rlimit original{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit tight = original;
    // With, say, highest 70, no descriptor above 70 can be opened, so only the free numbers up to
    // 70 remain usable.
    tight.rlim_cur = rlim_t(highest + 1); // only the gaps below are left
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Fill the free numbers below the limit, leaving the server two to
    // accept with before it runs out.
    for (int fd = ::dup(sockets.front()); fd >= 0; fd = ::dup(sockets.front()))
        fillers.push_back(fd);
    // The emptiness check covers the case where fewer than two numbers were free.
    for (int i = 0; i < 2 && !fillers.empty(); ++i) {
        ::close(fillers.back());
        fillers.pop_back();
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path());
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    int connected = 0;
    // Each connect is followed by a wait until the server either accepted it or stopped listening;
    // a failed connect or a timeout ends the loop too.
    for (int fd : sockets) {
        if (!m_server->isListening())
            break;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            break;
        ++connected;
        const bool settled = QTest::qWaitFor(
            [&] { return !m_server->isListening() || m_server->clientCount() == connected; },
            kWaitMs);
        if (!settled)
            break;
    }
    // The results are taken before cleanup because a failing QVERIFY returns at once, which would
    // leave the descriptors open and the limit low.
    const bool stopped = !m_server->isListening();
    const bool fileGone = !QFileInfo::exists(path());
    closeAll();
    // All disconnects are seen before the limit is restored.
    QTRY_COMPARE(m_server->clientCount(), 0);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &original), 0);
    QVERIFY(stopped);
    QVERIFY(fileGone);

    // checkListening is expected to log a warning about having stopped listening. The test fails
    // if no such warning comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stopped listening")));
    m_server->checkListening();
    QVERIFY(m_server->isListening());
    Client client(path());
    client.send("{\"cmd\":\"status\"}\n");
    QVERIFY(isOk(client.answer()));
}

// Runs the slots with a QCoreApplication, no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(TestControlServer)
#include "tst_control_server.moc"
