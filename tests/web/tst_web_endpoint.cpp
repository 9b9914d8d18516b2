// The HTTP layer on loopback: requests reach the handler decoded, answers
// go back also when given later, and the limits hold against clients that
// send too much, open too many connections or say nothing.
#include "qt_http_endpoint.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

using namespace zerlin::web;

namespace {

// Records every request and every accepted live socket so the tests can inspect them afterwards.
// With deferred set, it keeps the reply callback instead of answering, which lets a test answer
// later.
class RecordingHandler : public HttpHandler
{
public:
    // The request is stored before any answer is given, so a deferred request can still be
    // inspected. The "seen " + path body lets a test check that the decoded path came back.
    void handleRequest(const HttpRequest &request, HttpReply reply) override
    {
        requests.append(request);
        if (deferred) {
            pending.append(reply);
            return;
        }
        reply(HttpResponse::text(200, QStringLiteral("seen ") + request.path));
    }
    std::optional<HttpResponse> refuseLiveSocket(const HttpRequest &handshake) override
    {
        if (handshake.header("origin") == "http://127.0.0.1")
            return std::nullopt;
        return HttpResponse::text(403, QStringLiteral("not from here"));
    }
    void handleLiveSocket(LiveSocket *socket) override { sockets.append(socket); }

    // A test sets this after start() and before it sends the request.
    bool deferred = false;
    QList<HttpRequest> requests;
    QList<HttpReply> pending;
    QList<LiveSocket *> sockets;
};

} // namespace

class TestWebEndpoint : public QObject
{
    Q_OBJECT

private:
    // m_handler is declared before m_endpoint, so m_endpoint is destroyed first. The endpoint
    // holds only a raw pointer to the handler.
    std::unique_ptr<RecordingHandler> m_handler;
    std::unique_ptr<QtHttpEndpoint> m_endpoint;
    quint16 m_port = 0;

    // Each call builds a new handler and endpoint, replacing those of any earlier call.
    void start(HttpLimits limits = {})
    {
        m_handler = std::make_unique<RecordingHandler>();
        m_endpoint = std::make_unique<QtHttpEndpoint>(m_handler.get(), limits);
        QString error;
        // Port 0 lets the system pick a free port, which ports() then reports.
        QVERIFY2(m_endpoint->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        m_port = m_endpoint->ports().first();
    }

    // Returns nullptr if the connection is not made within 5 s.
    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket->waitForConnected(5000))
            return nullptr;
        return socket;
    }

    // Reads until the head has ended and the byte count implied by Content-Length has arrived.
    // qWaitFor keeps events flowing while it waits, so the in-thread server can work.
    static QByteArray readAnswer(QTcpSocket &socket)
    {
        // The server runs on this thread: wait with its events flowing.
        QByteArray answer;
        const bool whole = QTest::qWaitFor(
            [&] {
                answer += socket.readAll();
                return answer.contains("\r\n\r\n") && answer.size() >= expectedSize(answer);
            },
            5000);
        if (!whole)
            qWarning("no whole answer within 5 s: %s", answer.constData());
        return answer;
    }

    // For "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", headEnd is 34 and 16 skips
    // "content-length: ", giving 34 + 4 + 5 = 43, the whole answer. Without a head end or a
    // length, it returns one more than the current size, so the wait goes on until the timeout.
    static qsizetype expectedSize(const QByteArray &answer)
    {
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        const qsizetype at = answer.toLower().indexOf("content-length: ");
        if (headEnd < 0 || at < 0)
            return answer.size() + 1;
        return headEnd + 4 + answer.mid(at + 16, answer.indexOf("\r\n", at) - at - 16).toLongLong();
    }

private slots:
    // The path must arrive percent-decoded and without its query. The header is looked up by a
    // lowercase name although it was sent as "Content-Type".
    void aRequestReachesTheHandlerDecodedAndItsAnswerComesBack()
    {
        start();
        auto client = connectClient();
        QVERIFY(client);
        client->write("POST /api/routes/%E7%AC%AC1?x=1 HTTP/1.1\r\nHost: h\r\nContent-Type: "
                      "application/json\r\nContent-Length: 2\r\n\r\n{}");
        const QByteArray answer = readAnswer(*client);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
        QVERIFY(answer.endsWith("seen /api/routes/第1"));
        QCOMPARE(m_handler->requests.size(), 1);
        const HttpRequest &seen = m_handler->requests.first();
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.header("content-type"), QByteArray("application/json"));
        QCOMPARE(seen.body, QByteArray("{}"));
        QCOMPARE(seen.query.queryItemValue(QStringLiteral("x")), QStringLiteral("1"));
        QVERIFY(seen.peer.isLoopback());
    }

    void anAnswerGivenLaterStillArrives()
    {
        start();
        m_handler->deferred = true;
        auto client = connectClient();
        client->write("GET /later HTTP/1.1\r\nHost: h\r\n\r\n");
        // QTRY_COMPARE runs the event loop until the server has handed the request over. Only then
        // is the stored reply called.
        QTRY_COMPARE(m_handler->pending.size(), 1);
        m_handler->pending.first()(HttpResponse::text(409, QStringLiteral("late")));
        QVERIFY(readAnswer(*client).startsWith("HTTP/1.1 409 Conflict"));
    }

    void aRequestFarOverTheBodyLimitEndsItsConnection()
    {
        start();
        auto client = connectClient();
        QSignalSpy closed(client.get(), &QTcpSocket::disconnected);
        // The body is larger than the body and header limits combined, so it exceeds whichever
        // limit is applied first.
        const QByteArray body(HttpLimits::kMaxBodyBytes + HttpLimits::kMaxHeaderBytes + 4096, 'x');
        client->write("POST /api/x HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // The state check covers a close that happened before or without the spy seeing the
        // signal.
        QVERIFY(closed.wait(5000) || client->state() == QAbstractSocket::UnconnectedState);
        QVERIFY(m_handler->requests.isEmpty());
    }

    void connectionsOverTheCapAreClosedAtOnce()
    {
        HttpLimits limits;
        limits.maxConnections = 3;
        start(limits);
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 3; ++i)
            clients.push_back(connectClient());
        // Accepting is asynchronous, so the test waits until the server counts all three before
        // opening a fourth.
        QTRY_COMPARE(m_endpoint->connectionCount(), 3);
        auto extra = connectClient();
        QSignalSpy closed(extra.get(), &QTcpSocket::disconnected);
        QVERIFY(closed.wait(5000));
        // The ones inside still get answers.
        clients.front()->write("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
        QVERIFY(readAnswer(*clients.front()).startsWith("HTTP/1.1 200"));
        // Destroying the clients closes their sockets, and the count must fall back to 0.
        clients.clear();
        QTRY_COMPARE(m_endpoint->connectionCount(), 0);
    }

    void anIdleConnectionIsClosed()
    {
        HttpLimits limits;
        limits.idleTimeout = std::chrono::milliseconds(200);
        start(limits);
        auto client = connectClient();
        QSignalSpy closed(client.get(), &QTcpSocket::disconnected);
        // The client sends nothing, so only the 200 ms idle limit can close it within 5 s.
        QVERIFY(closed.wait(5000));
    }

    void aWebSocketReachesTheHandlerWithItsHandshake()
    {
        start();
        QWebSocket client(QStringLiteral("http://127.0.0.1"));
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(m_port)));
        request.setRawHeader("Cookie", "zerlin_session=abc");
        client.open(request);
        QTRY_COMPARE(m_handler->sockets.size(), 1);
        LiveSocket *live = m_handler->sockets.first();
        QCOMPARE(live->handshake().path, QStringLiteral("/api/live"));
        QCOMPARE(live->handshake().header("origin"), QByteArray("http://127.0.0.1"));
        QCOMPARE(live->handshake().cookie("zerlin_session"), QByteArray("abc"));
        QSignalSpy received(&client, &QWebSocket::textMessageReceived);
        live->sendText("{\"type\":\"status\"}");
        QVERIFY(received.wait(5000));
        QCOMPARE(received.first().first().toString(), QStringLiteral("{\"type\":\"status\"}"));
    }

    void aQuietWebSocketIsNotClosedAsIdle()
    {
        HttpLimits limits;
        limits.idleTimeout = std::chrono::milliseconds(100);
        start(limits);
        QWebSocket client(QStringLiteral("http://127.0.0.1"));
        QSignalSpy closed(&client, &QWebSocket::disconnected);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(m_port)));
        QTRY_COMPARE(m_handler->sockets.size(), 1);
        // 500 ms is five times the idle limit. An upgraded socket must survive it.
        QVERIFY(!closed.wait(500));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    }

    void aWebSocketTheHandlerRefusesIsNeverUpgraded()
    {
        start();
        QWebSocket client(QStringLiteral("http://evil.example"));
        QSignalSpy failed(&client, &QWebSocket::disconnected);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(m_port)));
        QVERIFY(failed.wait(5000));
        QVERIFY(m_handler->sockets.isEmpty());
        // A refused handshake reaches neither handleLiveSocket nor handleRequest.
        QVERIFY(m_handler->requests.isEmpty());
    }
};

// A core application without a GUI is enough here, since only networking and events are needed.
QTEST_GUILESS_MAIN(TestWebEndpoint)
#include "tst_web_endpoint.moc"
