// zerlind on the board simulator under hostile clients of its control
// socket: a burst of history requests on a full history, and more idle
// connections than it serves. The frame times come from the simulator's
// log: the board must keep getting its frames every poll tick meanwhile.
#include "board_sim_process.h"
#include "switch_history.h"
#include "zerlind_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>

#include <memory>
#include <vector>

using namespace zerlin;

namespace {

constexpr int kWaitMs = 30000;
// The poll tick is 200 ms; the frames of one tick may come a little late on
// a busy machine, but never a whole second.
constexpr qint64 kMaxFrameGapMs = 1000;

qint64 largestGap(const QList<BoardSimProcess::LoggedFrame> &frames, qint64 fromMs)
{
    qint64 gap = 0;
    for (qsizetype i = 1; i < frames.size(); ++i) {
        if (frames[i].ms >= fromMs)
            gap = std::max(gap, frames[i].ms - frames[i - 1].ms);
    }
    return gap;
}

} // namespace

class TestZerlindUnderLoadE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void historyBurstLeavesTheFramesTheirCadence();
    void connectionsPastTheCapAreRefusedAndTheSocketStays();

private:
    std::unique_ptr<BoardSimProcess> m_board;
    std::unique_ptr<ZerlindProcess> m_service;
};

void TestZerlindUnderLoadE2e::initTestCase()
{
    m_board = std::make_unique<BoardSimProcess>();
    QVERIFY2(m_board->start({"--kind", "relay16", "--address", "1"}),
             qPrintable(m_board->output()));
    m_service = std::make_unique<ZerlindProcess>();
    QVERIFY(m_service->writeFullHistory());
    QVERIFY2(m_service->start(m_board->linkPath()), qPrintable(m_service->log()));
    QVERIFY2(m_service->waitUntilAnswering(), qPrintable(m_service->log()));
}

void TestZerlindUnderLoadE2e::cleanupTestCase()
{
    m_service.reset();
    m_board.reset();
}

void TestZerlindUnderLoadE2e::historyBurstLeavesTheFramesTheirCadence()
{
    const QList<BoardSimProcess::LoggedFrame> before = m_board->frames();
    QVERIFY(!before.isEmpty());
    const qint64 burstStart = before.constLast().ms;

    // 60 clients at once, each asking twice: under the cap of 64.
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 60; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(m_service->socketPath());
        QVERIFY(socket->waitForConnected(kWaitMs));
        socket->write(R"({"cmd":"history","last":100000})"
                      "\n"
                      R"({"cmd":"history","last":1000,"since":"2026-01-01T00:00:00+01:00"})"
                      "\n");
        socket->flush();
        clients.push_back(std::move(socket));
    }
    int answers = 0;
    for (auto &client : clients) {
        for (int n = 0; n < 2; ++n) {
            QVERIFY(QTest::qWaitFor([&] { return client->canReadLine(); }, kWaitMs));
            const QJsonObject answer = QJsonDocument::fromJson(client->readLine()).object();
            if (n == 0) { // more than the maximum asked: refused at once
                QCOMPARE(answer.value("ok"), QJsonValue(false));
                continue;
            }
            QVERIFY2(answer.value("ok").toBool(), qPrintable(answer.value("error").toString()));
            const QJsonArray lines = answer.value("lines").toArray();
            QCOMPARE(lines.size(), 1000);
            QCOMPARE(lines.last().toObject().value("state").toString(), QStringLiteral("off"));
            ++answers;
        }
    }
    QCOMPARE(answers, 60);
    // A few ticks after the burst, so that a stall at its end shows too.
    const qint64 burstEnd = m_board->frames().constLast().ms;
    QVERIFY(QTest::qWaitFor([&] { return m_board->frames().constLast().ms > burstEnd + 600; },
                            kWaitMs));
    const qint64 gap = largestGap(m_board->frames(), burstStart);
    QVERIFY2(gap < kMaxFrameGapMs, qPrintable(QStringLiteral("frames stopped for %1 ms").arg(gap)));
}

void TestZerlindUnderLoadE2e::connectionsPastTheCapAreRefusedAndTheSocketStays()
{
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 70; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(m_service->socketPath());
        QVERIFY(socket->waitForConnected(kWaitMs));
        clients.push_back(std::move(socket));
    }
    // The service takes them in the order they came: the last six are over
    // the cap and told so at once.
    for (int i = 64; i < 70; ++i) {
        QLocalSocket &client = *clients[size_t(i)];
        QVERIFY2(QTest::qWaitFor([&] { return client.canReadLine(); }, kWaitMs),
                 qPrintable(QString::number(i)));
        const QJsonObject answer = QJsonDocument::fromJson(client.readLine()).object();
        QCOMPARE(answer.value("ok"), QJsonValue(false));
        QVERIFY(answer.value("error").toString().contains("too many clients (64)"));
        QVERIFY(QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; },
                                kWaitMs));
    }
    // The 64 served stay served.
    clients[0]->write("{\"cmd\":\"status\"}\n");
    QVERIFY(QTest::qWaitFor([&] { return clients[0]->canReadLine(); }, kWaitMs));
    QVERIFY(QJsonDocument::fromJson(clients[0]->readLine()).object().value("ok").toBool());

    // Once they go, the socket is there and answers everyone again.
    clients.clear();
    QVERIFY(QTest::qWaitFor(
        [&] { return m_service->ask("{\"cmd\":\"status\"}").value("ok").toBool(); }, kWaitMs));
    QVERIFY(m_service->isRunning());
}

QTEST_GUILESS_MAIN(TestZerlindUnderLoadE2e)
#include "tst_zerlind_under_load_e2e.moc"
