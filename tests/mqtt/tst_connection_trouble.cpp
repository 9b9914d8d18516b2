// What the service says when the broker connection fails or keeps being
// taken away: the cause named, and a client id shared with another client
// told apart from an ordinary loss.
#include "connection_flap_detector.h"
#include "mqtt_error.h"

#include <QTest>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <netdb.h>

#include <cerrno>

using namespace zerlin;
using namespace std::chrono_literals;

// Every case builds its own detector and time point, so the class holds no state.
class TestConnectionTrouble : public QObject
{
    Q_OBJECT

private slots:
    void failureNamesItsCause_data();
    void failureNamesItsCause();
    void dropsRightAfterConnectingAreSaidOnce();
    void connectionsThatStayUpAreNoFlapping();
    void dropsSpreadOverMoreThanTheWindowAreNoFlapping();
};

// Each row gives a library return code and the errno saved with it; the text must start with the
// cause word and contain the part, and an empty part matches any text.
void TestConnectionTrouble::failureNamesItsCause_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("savedErrno");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("part");
    // With MOSQ_ERR_ERRNO the cause comes from the saved errno, so one code gives timeout, refused
    // or unreachable depending on that errno.
    QTest::newRow("timeout") << int(MOSQ_ERR_ERRNO) << ETIMEDOUT << "timeout: "
                             << "";
    QTest::newRow("refused") << int(MOSQ_ERR_ERRNO) << ECONNREFUSED << "refused: "
                             << "";
    QTest::newRow("no route") << int(MOSQ_ERR_ERRNO) << EHOSTUNREACH << "unreachable: "
                              << "";
    // For MOSQ_ERR_EAI the second value is a resolver code, and the text must carry gai_strerror's
    // own message for it.
    QTest::newRow("DNS") << int(MOSQ_ERR_EAI) << EAI_NONAME
                         << "DNS: " << QString::fromLocal8Bit(gai_strerror(EAI_NONAME));
    QTest::newRow("TLS") << int(MOSQ_ERR_TLS) << 0 << "TLS: "
                         << "";
    QTest::newRow("TLS handshake") << int(MOSQ_ERR_TLS_HANDSHAKE) << 0 << "TLS: "
                                   << "";
    QTest::newRow("keep-alive") << int(MOSQ_ERR_KEEPALIVE) << 0 << "timeout: "
                                << "";
    QTest::newRow("bad password") << int(MOSQ_ERR_AUTH) << 0 << "refused: "
                                  << "";
    // This code is an MQTT reason code, not a library error; the text must name the broker's
    // disconnect along with the reason code's name and number.
    QTest::newRow("session taken over")
        << int(MQTT_RC_SESSION_TAKEN_OVER) << 0 << "the broker disconnected: "
        << "Session taken over (reason code 142)";
    QTest::newRow("connection lost") << int(MOSQ_ERR_CONN_LOST) << 0 << ""
                                     << "lost";
    // A code the mapping does not cover must still give a text that names the number.
    QTest::newRow("a code the library does not know") << 99 << 0 << "libmosquitto error 99"
                                                      << "";
}

void TestConnectionTrouble::failureNamesItsCause()
{
    QFETCH(int, code);
    QFETCH(int, savedErrno);
    QFETCH(QString, start);
    QFETCH(QString, part);
    const QString text = describeMqttError(code, savedErrno);
    QVERIFY2(text.startsWith(start), qPrintable(text));
    QVERIFY2(text.contains(part), qPrintable(text));
    // The generic "Unknown error" wording must not appear in any row, even in rows whose cause is
    // an errno.
    QVERIFY2(!text.contains(QStringLiteral("Unknown error")), qPrintable(text));
}

void TestConnectionTrouble::dropsRightAfterConnectingAreSaidOnce()
{
    // Each of ten connections is lost 200 ms after it is made and retried a second later; only the
    // third loss reports flapping, and the rest of the same run stays quiet.
    ConnectionFlapDetector flaps;
    ConnectionFlapDetector::TimePoint now{1h};
    QList<bool> said;
    for (int i = 0; i < 10; ++i) {
        flaps.connected(now);
        now += 200ms;
        said.append(flaps.lost(now));
        now += 1s; // the reconnect
    }
    QCOMPARE(said,
             (QList<bool>{false, false, true, false, false, false, false, false, false, false}));

    // Once a connection stays up the trouble is over, and a new run is said again.
    flaps.connected(now);
    // A connection that stays up ten minutes ends the run and its loss is not reported; the next
    // three short drops again report on the third.
    now += 10min;
    QVERIFY(!flaps.lost(now));
    for (int i = 0; i < 3; ++i) {
        flaps.connected(now);
        now += 100ms;
        said.append(flaps.lost(now));
    }
    QCOMPARE(said.mid(10), (QList<bool>{false, false, true}));
}

void TestConnectionTrouble::connectionsThatStayUpAreNoFlapping()
{
    ConnectionFlapDetector flaps;
    ConnectionFlapDetector::TimePoint now{1h};
    for (int i = 0; i < 10; ++i) {
        flaps.connected(now);
        // A connection that lasts exactly kShortLived is not counted as short-lived, so ten such
        // losses report nothing.
        now += ConnectionFlapDetector::kShortLived;
        QVERIFY(!flaps.lost(now));
    }
}

void TestConnectionTrouble::dropsSpreadOverMoreThanTheWindowAreNoFlapping()
{
    ConnectionFlapDetector flaps;
    ConnectionFlapDetector::TimePoint now{1h};
    for (int i = 0; i < 10; ++i) {
        flaps.connected(now);
        // Each drop still comes one second after connecting, but 41 s separate the attempts, so
        // the ten drops spread over about 410 s and never count as a run.
        now += 1s;
        QVERIFY(!flaps.lost(now));
        now += 40s; // the broker away for a while before the next attempt
    }
}

QTEST_GUILESS_MAIN(TestConnectionTrouble)
#include "tst_connection_trouble.moc"
