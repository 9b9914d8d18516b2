/*
 * Tests the reconnect backoff and the MQTT client. They check the backoff sequence, retries
 * against a port that refuses every connection, the backoff reset after a real connection, refusal
 * to publish or subscribe while disconnected, and TLS with certificates made by the openssl
 * command-line tool. Tests that need a mosquitto broker or openssl skip when it is missing, and
 * each started client is stopped before the test ends.
 */
#include "mosquitto_broker.h"
#include "mqtt_client.h"
#include "reconnect_backoff.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using zerlin::MqttClient;
using zerlin::ReconnectBackoff;

class TestMqttClient : public QObject
{
    Q_OBJECT

private slots:
    void backoffDoublesFromOneSecondToAMinute();
    void backoffStartsAgainAfterReset();
    void unreachableBrokerIsRetriedWithTheBackoff();
    void connectionResetsTheBackoffAndALossRetriesAfterOneSecond();
    void nothingIsQueuedWhileDisconnected();
    void tlsConnectionCarriesMessages();
    void tlsWithAnUnknownAuthorityFails();

private:
    bool makeCertificates(const QString &dir);
};

void TestMqttClient::backoffDoublesFromOneSecondToAMinute()
{
    ReconnectBackoff backoff;
    QList<qint64> delays;
    for (int i = 0; i < 9; ++i)
        delays.append(backoff.next().count());
    // The delay doubles from one second and is capped at 60, so 32 doubled to 64 comes out as 60,
    // and so does every later call.
    QCOMPARE(delays, (QList<qint64>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

void TestMqttClient::backoffStartsAgainAfterReset()
{
    ReconnectBackoff backoff;
    backoff.next();
    backoff.next();
    backoff.reset();
    // The two earlier calls gave 1s and 2s; after reset the sequence begins again at 1s, not 4s.
    QCOMPARE(backoff.next(), 1s);
}

// Nothing listens on the port: every attempt is refused at once. The test
// runs the reconnect timer's handler itself instead of waiting for it.
void TestMqttClient::unreachableBrokerIsRetriedWithTheBackoff()
{
    MqttClient::Options options;
    options.host = "127.0.0.1";
    options.port = 1; // tcpmux: never served on a test machine
    options.clientId = "tst_mqtt_client";
    MqttClient client(options);
    QSignalSpy failed(&client, &MqttClient::connectFailed);
    QSignalSpy scheduled(&client, &MqttClient::reconnectScheduled);

    client.start();
    QList<int> delays;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each refused attempt emits reconnectScheduled once, so the count after attempt n is n +
        // 1; QTRY polls the event loop until the refusal arrives.
        QTRY_COMPARE(scheduled.size(), attempt + 1);
        QCOMPARE(client.state(), MqttClient::State::WaitingToReconnect);
        // The signal's first argument and pendingReconnectDelay() must agree, both in whole
        // seconds.
        QCOMPARE(client.pendingReconnectDelay().count(), scheduled.last().at(0).toInt());
        delays.append(scheduled.last().at(0).toInt());
        // The eighth attempt is not retried, so exactly eight failures and eight delays are seen.
        if (attempt < 7)
            client.reconnectNow();
    }
    QCOMPARE(delays, (QList<int>{1, 2, 4, 8, 16, 32, 60, 60}));
    QCOMPARE(failed.size(), 8);
    // Each failure carries a reason; only the first is checked for being non-empty.
    QVERIFY(!failed.first().at(0).toString().isEmpty());

    client.stop();
    QCOMPARE(client.state(), MqttClient::State::Stopped);
    // stop() leaves no retry pending, so the reported delay drops to zero.
    QCOMPARE(client.pendingReconnectDelay(), 0s);
}

void TestMqttClient::connectionResetsTheBackoffAndALossRetriesAfterOneSecond()
{
    if (!MosquittoBroker::isInstalled())
        QSKIP("mosquitto is not installed (scripts/install-deps)");
    MosquittoBroker broker;
    // Starting and then stopping the broker gives host() and port() values where, for the moment,
    // connections are refused.
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    broker.stop();

    MqttClient::Options options;
    options.host = broker.host();
    options.port = broker.port();
    options.clientId = "tst_mqtt_client";
    MqttClient client(options);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy lost(&client, &MqttClient::disconnected);
    QSignalSpy scheduled(&client, &MqttClient::reconnectScheduled);

    client.start();
    QTRY_COMPARE(scheduled.size(), 1);
    client.reconnectNow();
    QTRY_COMPARE(scheduled.size(), 2);
    // Two refusals have consumed 1s and then 2s from the backoff.
    QCOMPARE(client.pendingReconnectDelay(), 2s);

    QVERIFY2(broker.start(), qPrintable(broker.output()));
    // reconnectNow() skips the 2s wait, so the restarted broker is reached at once.
    client.reconnectNow();
    QTRY_COMPARE(connected.size(), 1);
    QVERIFY(client.isConnected());
    // The broker is expected to accept MQTT 5.
    QCOMPARE(client.protocolVersion(), 5);

    broker.stop();
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(client.state(), MqttClient::State::WaitingToReconnect);
    // The successful connection reset the backoff, so the loss waits 1s rather than continuing at
    // 4s.
    QCOMPARE(client.pendingReconnectDelay(), 1s);
    client.stop();
}

void TestMqttClient::nothingIsQueuedWhileDisconnected()
{
    MqttClient::Options options;
    options.host = "127.0.0.1";
    options.port = 1;
    options.clientId = "tst_mqtt_client";
    MqttClient client(options);
    // The client was never started: publish and subscribe both report false instead of holding the
    // request for later.
    QVERIFY(!client.publish("a/b", "x", true, 1));
    QVERIFY(!client.subscribe("a/#", 1));
}

// A test authority and a certificate for 127.0.0.1 signed by it, plus a
// second authority that signed nothing.
bool TestMqttClient::makeCertificates(const QString &dir)
{
    // An openssl step counts as done only if it finishes within 30 s and exits with status 0.
    const auto run = [&](const QStringList &args) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir);
        openssl.start("openssl", args);
        return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
    };
    // P-256 keys, and -nodes leaves the private keys unencrypted so no passphrase is needed to
    // read them.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QFile ext(dir + "/ext");
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write("subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\n") < 0)
        return false;
    ext.close();
    // The order matters: the CA must exist before it signs the server request. The steps run
    // through && and stop at the first failure; -CAcreateserial creates the serial file that
    // signing needs.
    return run(QStringList{"req", "-x509"} + ec +
               QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                           "/CN=ca"}) &&
           run(QStringList{"req", "-x509"} + ec +
               QStringList{"-keyout", "other.key", "-out", "other.crt", "-days", "2", "-subj",
                           "/CN=other"}) &&
           run(QStringList{"req"} + ec +
               QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                           "/CN=127.0.0.1"}) &&
           run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "ext"});
}

void TestMqttClient::tlsConnectionCarriesMessages()
{
    if (!MosquittoBroker::isInstalled() || QStandardPaths::findExecutable("openssl").isEmpty())
        QSKIP("mosquitto or openssl is not installed");
    // The directory and every certificate in it are removed when the test returns.
    QTemporaryDir dir;
    QVERIFY(makeCertificates(dir.path()));
    MosquittoBroker broker;
    broker.useTls(dir.filePath("server.crt"), dir.filePath("server.key"));
    QVERIFY2(broker.start(), qPrintable(broker.output()));

    MqttClient::Options options;
    options.host = broker.host();
    options.port = broker.port();
    options.tls = true;
    // Only the authority that signed server.crt is trusted, so verification succeeds.
    options.cafile = dir.filePath("ca.crt");
    options.clientId = "tst_mqtt_client";
    MqttClient client(options);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy received(&client, &MqttClient::messageReceived);
    client.start();
    QTRY_COMPARE(connected.size(), 1);
    // Subscribing first lets the client receive its own publish back through the tls/# filter.
    QVERIFY(client.subscribe("tls/#", 1));
    QVERIFY(client.publish("tls/echo", "over TLS", false, 1));
    QTRY_COMPARE(received.size(), 1);
    // The second argument of messageReceived holds the payload.
    QCOMPARE(received[0].at(1).toByteArray(), QByteArray("over TLS"));
    client.stop();
}

void TestMqttClient::tlsWithAnUnknownAuthorityFails()
{
    if (!MosquittoBroker::isInstalled() || QStandardPaths::findExecutable("openssl").isEmpty())
        QSKIP("mosquitto or openssl is not installed");
    QTemporaryDir dir;
    QVERIFY(makeCertificates(dir.path()));
    MosquittoBroker broker;
    broker.useTls(dir.filePath("server.crt"), dir.filePath("server.key"));
    QVERIFY2(broker.start(), qPrintable(broker.output()));

    MqttClient::Options options;
    options.host = broker.host();
    options.port = broker.port();
    options.tls = true;
    // other.crt signed nothing the broker presents, so the server certificate cannot be verified.
    options.cafile = dir.filePath("other.crt");
    options.clientId = "tst_mqtt_client";
    MqttClient client(options);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy failed(&client, &MqttClient::connectFailed);
    client.start();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(connected.size(), 0);
    // A failed TLS handshake takes the same retry path as a refused TCP connection.
    QCOMPARE(client.state(), MqttClient::State::WaitingToReconnect);
    client.stop();
}

QTEST_GUILESS_MAIN(TestMqttClient)
#include "tst_mqtt_client.moc"
