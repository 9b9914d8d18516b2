/*
 * Tests that a RouteController never lets two routes of one interlock group be energised together,
 * using a fake serial port and a clock that only the test moves. Each test opens the controller,
 * adopts the board's relays from the first reply, then asks for routes and checks the all-states
 * frames written to the port, the wanted and pending states and the signals. Replies are fed into
 * the port to stand for the board's answers, so dead times and the reply time are crossed to the
 * millisecond. The last test runs a seeded random walk and checks each frame it causes against the
 * group rules.
 */
#include "fake_serial_port.h"
#include "frame_builders.h"
#include "route_controller.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <deque>
#include <optional>

using zerlin::InterlockGroup;
using zerlin::RouteController;
using zerlin::RouteState;
using zerlin::SwitchCause;
using namespace std::chrono_literals;

namespace {

// Bit of a 1-based route in the relay word: route 1 is bit 0, and route 4 gives 0x0008.
constexpr quint16 r(int route)
{
    return quint16(1u << (route - 1));
}

// The relay word of an all-states frame ("55 01 13 00 00 HH LL CS").
quint16 outputsOf(const QByteArray &frame)
{
    // High byte at index 5, low byte at index 6. The quint8 casts stop a negative char from
    // spreading its sign into the upper bits, so bytes 0x01 and 0x08 give 0x0108.
    return quint16(quint8(frame[5]) << 8 | quint8(frame[6]));
}

bool isSetAll(const QByteArray &frame)
{
    // Only 8-byte frames with the SetAll code carry a relay word; framesSince skips every other
    // write.
    return frame.size() == 8 && frame[2] == char(relay::CommandCode::SetAll);
}

// Three groups with their dead times. Routes 6 and 9 to 16 belong to none, which the all-on and
// adoption tests rely on.
const QList<InterlockGroup> kGroups = {
    {QStringLiteral("motor"), {3, 4}, 500ms},
    {QStringLiteral("gate"), {7, 8}, 1000ms},
    {QStringLiteral("valves"), {1, 2, 5}, 250ms},
};

} // namespace

class TestRouteControllerInterlock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void switchingOnReleasesTheOthersOfItsGroupFirst();
    void theOnFrameLeavesWhenTheDeadTimeEnds();
    void theOnFrameWaitsForTheBoardsAnswerAndLeavesWithIt_data();
    void theOnFrameWaitsForTheBoardsAnswerAndLeavesWithIt();
    void aRouteWaitingForItsPartnerIsPending();
    void allOnLeavesInterlockedRoutesOff();
    void adoptingOneOfAGroupKeepsItOn_data();
    void adoptingOneOfAGroupKeepsItOn();
    void adoptingTwoOfAGroupSendsNeitherBack();
    void everyFrameKeepsGroupsApartWhateverAsksAndHoweverTheBoardAnswers_data();
    void everyFrameKeepsGroupsApartWhateverAsksAndHoweverTheBoardAnswers();

private:
    // The only way time moves: the controller reads m_now through the clock set in init.
    void advance(std::chrono::milliseconds by) { m_now += by; }
    void openAndAdopt(quint16 board);
    QList<quint16> framesSince(qsizetype first) const;

    FakeSerialPort *m_port = nullptr;
    RouteController *m_controller = nullptr;
    // Starts at one hour. The random walk also uses this start value as the release time of every
    // route.
    RouteController::MonotonicClock::result_type m_now{std::chrono::hours(1)};
};

// Groups and clock are set on a fresh controller before any test opens it.
void TestRouteControllerInterlock::init()
{
    m_port = new FakeSerialPort;
    m_controller = new RouteController(m_port);
    m_controller->setInterlockGroups(kGroups);
    m_controller->setMonotonicClock([this] { return m_now; });
}

void TestRouteControllerInterlock::cleanup()
{
    delete m_controller;
    m_controller = nullptr;
    m_port = nullptr;
}

// The first poll is answered with the given relay word. Once adoption is over, the controller's
// wanted states start from that word.
void TestRouteControllerInterlock::openAndAdopt(quint16 board)
{
    QVERIFY(m_controller->open(1, 1));
    m_controller->pollTick();
    m_port->feed(testing::reply(board));
    QVERIFY(!m_controller->isAdopting());
}

// Passing the written count taken before an action isolates the relay words of the frames that
// action caused.
QList<quint16> TestRouteControllerInterlock::framesSince(qsizetype first) const
{
    QList<quint16> words;
    for (qsizetype i = first; i < m_port->written.size(); ++i) {
        if (isSetAll(m_port->written[i]))
            words.append(outputsOf(m_port->written[i]));
    }
    return words;
}

// With route 3 on, asking for 4 first releases 3 (cause Interlock, reason "route 4 on"), then
// energises 4, in that order. The frame sent then is 0, because 4 still waits for the dead time.
void TestRouteControllerInterlock::switchingOnReleasesTheOthersOfItsGroupFirst()
{
    openAndAdopt(r(3));
    QSignalSpy changes(m_controller, &RouteController::wantedChanged);
    m_controller->setRoute(4, true, SwitchCause::Manual, QStringLiteral("ctl:1000"));
    QCOMPARE(m_controller->wanted(3), RouteState::Released);
    QCOMPARE(m_controller->wanted(4), RouteState::Energised);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes[0][0].toInt(), 3);
    QCOMPARE(changes[0][2].value<SwitchCause>(), SwitchCause::Interlock);
    QCOMPARE(changes[0][3].toString(), QStringLiteral("route 4 on"));
    QCOMPARE(changes[1][0].toInt(), 4);
    QCOMPARE(changes[1][2].value<SwitchCause>(), SwitchCause::Manual);
    m_controller->pollTick();
    QCOMPARE(framesSince(0).constLast(), quint16(0));
}

// The release frame goes out at the poll, and the reply 40 ms later reports 3 released. The 500 ms
// motor dead time counts from that report: after 499 ms no frame is written, and at 500 ms exactly
// one frame with 0x0008 is written.
void TestRouteControllerInterlock::theOnFrameLeavesWhenTheDeadTimeEnds()
{
    openAndAdopt(r(3));
    m_controller->setRoute(4, true, SwitchCause::Schedule, QStringLiteral("0401"));
    m_controller->pollTick();
    advance(40ms);
    m_port->feed(testing::reply(0)); // 3 reported released
    const qsizetype afterRelease = m_port->written.size();
    advance(499ms);
    m_controller->recheckInterlocks();
    QCOMPARE(m_port->written.size(), afterRelease);
    advance(1ms);
    m_controller->recheckInterlocks();
    QCOMPARE(framesSince(afterRelease), QList<quint16>{r(4)});
    QVERIFY(!m_controller->isPending(4));
}

void TestRouteControllerInterlock::theOnFrameWaitsForTheBoardsAnswerAndLeavesWithIt_data()
{
    // Two ways a due reply ends: the board answers, or the channel's reply time expires.
    QTest::addColumn<bool>("answered"); // else the reply time runs out
    QTest::newRow("the answer comes") << true;
    QTest::newRow("the reply time runs out") << false;
}

// The dead time ends while the board still owes an answer to a poll frame. The on-frame must not
// go out then, and route 4 stays pending. It leaves with the reply, or when the reply time is up.
void TestRouteControllerInterlock::theOnFrameWaitsForTheBoardsAnswerAndLeavesWithIt()
{
    QFETCH(bool, answered);
    openAndAdopt(r(3));
    m_controller->setRoute(4, true, SwitchCause::Manual, QStringLiteral("ctl:1000"));
    m_controller->sendWantedNow();
    advance(20ms);
    // 20 ms after the release frame, the board reports 3 released; the 500 ms dead time starts
    // here.
    m_port->feed(testing::reply(0));
    advance(499ms);
    m_controller->pollTick(); // a frame the board is due to answer
    const qsizetype beforeEnd = m_port->written.size();
    QVERIFY(m_controller->channel()->isReplyDue());
    advance(1ms);
    m_controller->recheckInterlocks(); // the dead time is over
    m_controller->sendWantedNow();
    // No frame was written although the dead time is over, because a reply is still due.
    QCOMPARE(m_port->written.size(), beforeEnd);
    QVERIFY(m_controller->isPending(4));
    advance(10ms);
    if (answered)
        m_port->feed(testing::reply(0));
    else
        m_controller->channel()->replyTimeUp();
    QCOMPARE(framesSince(beforeEnd), QList<quint16>{r(4)});
    QVERIFY(!m_controller->isPending(4));
}

// Gate group, 1000 ms dead time. pendingChanged fires once when 8 starts waiting for 7's release
// and once when its frame goes out.
void TestRouteControllerInterlock::aRouteWaitingForItsPartnerIsPending()
{
    openAndAdopt(r(7));
    QSignalSpy pending(m_controller, &RouteController::pendingChanged);
    m_controller->setRoute(8, true, SwitchCause::Manual, QStringLiteral("mqtt"));
    m_controller->pollTick();
    QVERIFY(m_controller->isPending(8));
    QVERIFY(!m_controller->isPending(7));
    QCOMPARE(pending.count(), 1);
    m_port->feed(testing::reply(0));
    // 1000 ms after the report of 7's release, the next poll sends route 8 alone.
    advance(1000ms);
    m_controller->pollTick();
    QVERIFY(!m_controller->isPending(8));
    QCOMPARE(framesSince(0).constLast(), r(8));
    QCOMPARE(pending.count(), 2);
}

// Turning all routes on leaves every grouped route released, including 3, which was on, since no
// group may have two on. Only routes outside groups are energised. The expected word is 0xFFFF
// without 0x00DF, that is 0xFF20.
void TestRouteControllerInterlock::allOnLeavesInterlockedRoutesOff()
{
    openAndAdopt(r(3));
    m_controller->setAllRoutes(true, SwitchCause::Manual, QStringLiteral("ctl:0"));
    for (const int route : {1, 2, 3, 4, 5, 7, 8})
        QCOMPARE(m_controller->wanted(route), RouteState::Released);
    for (const int route : {6, 9, 16})
        QCOMPARE(m_controller->wanted(route), RouteState::Energised);
    m_controller->pollTick();
    QCOMPARE(framesSince(0).constLast(),
             quint16(0xFFFF & ~(r(1) | r(2) | r(3) | r(4) | r(5) | r(7) | r(8))));
}

void TestRouteControllerInterlock::adoptingOneOfAGroupKeepsItOn_data()
{
    QTest::addColumn<quint16>("board");
    QTest::newRow("the motor's reverse") << r(4);
    QTest::newRow("a gate and a valve") << quint16(r(8) | r(5));
    QTest::newRow("every group's first and a free route") << quint16(r(3) | r(7) | r(1) | r(6));
}

// A service started while the motor runs must not stop it for the dead
// time: the board's states are taken as they stand.
void TestRouteControllerInterlock::adoptingOneOfAGroupKeepsItOn()
{
    QFETCH(quint16, board);
    openAndAdopt(board);
    // Everything written after adoption must equal the adopted word: nothing is released for a
    // dead time and no route is left pending.
    const qsizetype adopted = m_port->written.size();
    m_controller->sendWantedNow();
    m_controller->pollTick();
    m_port->feed(testing::reply(board));
    m_controller->pollTick();
    const QList<quint16> frames = framesSince(adopted);
    QVERIFY(!frames.isEmpty());
    for (const quint16 word : frames)
        QCOMPARE(word, board);
    for (int route = 1; route <= zerlin::kRouteCount; ++route)
        QVERIFY(!m_controller->isPending(route));
}

// Two routes of one group on at adoption: both stay wanted Energised, but the frame carries
// neither, only route 9 (0x0100).
void TestRouteControllerInterlock::adoptingTwoOfAGroupSendsNeitherBack()
{
    openAndAdopt(r(3) | r(4) | r(9));
    QCOMPARE(m_controller->wanted(3), RouteState::Energised);
    QCOMPARE(m_controller->wanted(4), RouteState::Energised);
    m_controller->pollTick();
    QCOMPARE(framesSince(0).constLast(), r(9));
}

void TestRouteControllerInterlock::
    everyFrameKeepsGroupsApartWhateverAsksAndHoweverTheBoardAnswers_data()
{
    // Fixed seeds, so a failing walk repeats exactly.
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {1u, 7u, 42u, 2026u, 65535u})
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

// The board applies every frame as it is written and answers with its
// relays after a random delay, or not at all; requests come from every
// source at random moments, the dead-time timer and the end of an event-loop
// pass (the at-once send) at random moments after their time, and the reply
// time runs out 50 ms after a frame. Whatever happens, no frame energises two
// routes of a group, the board has had every other route of a group released
// for at least the dead time when a frame energises one, and no frame goes
// out while the board is due to answer the one before.
void TestRouteControllerInterlock::everyFrameKeepsGroupsApartWhateverAsksAndHoweverTheBoardAnswers()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    using Time = RouteController::MonotonicClock::result_type;
    struct Reply
    {
        Time due;
        quint16 outputs;
    };

    // A random start may adopt two routes of one group on, as adoptingTwoOfAGroupSendsNeitherBack
    // does.
    quint16 board = quint16(random.bounded(0x10000));
    // When the board released each route, and when the first reply after
    // that reported it released. A late reply made before the release looks
    // the same as one made after it (replies carry no sequence number); the
    // relay is released by the time it arrives, so it counts as the report.
    std::array<Time, zerlin::kRouteCount + 1> releasedAt;
    // Routes off at the start count as released at the start moment, and as reported then.
    releasedAt.fill(m_now);
    std::array<std::optional<Time>, zerlin::kRouteCount + 1> reportedReleasedAt;
    for (int route = 1; route <= zerlin::kRouteCount; ++route) {
        if (!(board & r(route)))
            reportedReleasedAt[route] = m_now;
    }
    std::deque<Reply> replies;
    // From a frame until a reply comes in or the reply time is up.
    bool replyDue = false;
    Time lastFrameAt = m_now;
    qsizetype seen = 0;
    quint16 lastFrame = board;
    // Frames that switch a grouped route from off to on; the end of the walk checks how many there
    // were.
    int onFrames = 0;

    // Every write makes a reply due and must not come while one is due. For a SetAll frame, a
    // route newly on relative to the last SetAll frame needs each partner to be off on the board,
    // released at least the group's dead time earlier, and reported released at least the dead
    // time earlier. A quarter of replies are lost, and the rest come due 0 to 399 ms later.
    const auto takeFrames = [&] {
        for (; seen < m_port->written.size(); ++seen) {
            const QByteArray &frame = m_port->written[seen];
            QVERIFY2(!replyDue, "a frame while the board was due to answer");
            replyDue = true;
            lastFrameAt = m_now;
            // A write that is not SetAll leaves the board as it is.
            quint16 next = board;
            if (isSetAll(frame)) {
                next = outputsOf(frame);
                for (const InterlockGroup &group : kGroups) {
                    int on = 0;
                    for (const int route : group.routes) {
                        if (!(next & r(route)))
                            continue;
                        ++on;
                        // Already on in the last frame: not a switch-on, so no dead-time check
                        // applies.
                        if (lastFrame & r(route))
                            continue;
                        ++onFrames;
                        for (const int other : group.routes) {
                            if (other == route)
                                continue;
                            QVERIFY2(!(board & r(other)), "energised beside its partner");
                            QVERIFY2(m_now - releasedAt[other] >= group.deadTime,
                                     "energised within the dead time");
                            QVERIFY2(reportedReleasedAt[other], "energised before a report");
                            QVERIFY2(m_now - *reportedReleasedAt[other] >= group.deadTime,
                                     "energised within the dead time after the report");
                        }
                    }
                    QVERIFY2(on <= 1, qPrintable(QStringLiteral("frame %1 energises %2 of %3")
                                                     .arg(next, 4, 16, QLatin1Char('0'))
                                                     .arg(on)
                                                     .arg(group.name)));
                }
                lastFrame = next;
            }
            // A route going from on to off gets its release time. A route on in the frame loses
            // its report, so a later release needs a fresh reply.
            for (int route = 1; route <= zerlin::kRouteCount; ++route) {
                if ((board & r(route)) && !(next & r(route)))
                    releasedAt[route] = m_now;
                if (next & r(route))
                    reportedReleasedAt[route].reset();
            }
            board = next;
            if (random.bounded(100) < 25)
                continue; // this reply is lost
            replies.push_back({m_now + std::chrono::milliseconds(random.bounded(400)), board});
        }
    };
    // Replies are delivered in order once due. A reply counts as the report of a release only if
    // it shows the route off, the board has it off now, and no report is held yet, so the first
    // such reply sets the time.
    const auto deliverReplies = [&] {
        while (!replies.empty() && replies.front().due <= m_now) {
            for (int route = 1; route <= zerlin::kRouteCount; ++route) {
                if (!(replies.front().outputs & r(route)) && !reportedReleasedAt[route] &&
                    !(board & r(route)))
                    reportedReleasedAt[route] = m_now;
            }
            const quint16 outputs = replies.front().outputs;
            replies.pop_front();
            replyDue = false;
            m_port->feed(testing::reply(outputs));
            // A reply may send a frame at once (a dead time ended).
            takeFrames();
        }
    };

    QVERIFY(m_controller->open(1, 1));
    m_controller->pollTick();
    // Written frames are cleared after the first poll, so seen indexes frames from adoption on.
    m_port->written.clear();
    m_port->feed(testing::reply(board));
    const SwitchCause causes[] = {SwitchCause::Manual, SwitchCause::Schedule, SwitchCause::Restore,
                                  SwitchCause::MaxOn};
    // 20000 steps of 0 to 59 ms each.
    for (int step = 0; step < 20000; ++step) {
        advance(std::chrono::milliseconds(random.bounded(60)));
        deliverReplies();
        takeFrames();
        // Stands in for the channel's timer: kReplyTime after the last frame, the due reply is
        // given up.
        if (replyDue && m_now - lastFrameAt >= relay::SerialChannel::kReplyTime) {
            replyDue = false;
            m_controller->channel()->replyTimeUp();
            takeFrames();
        }
        // A QVERIFY inside a lambda returns only from the lambda, so failures are checked here to
        // stop the walk.
        if (QTest::currentTestFailed())
            return;
        // 35 % setRoute on routes 1 to 9 (the upper bound is exclusive), 3 % set all, 17 % send at
        // once, 25 % poll, 20 % recheck interlocks.
        const int action = int(random.bounded(100));
        if (action < 35) {
            m_controller->setRoute(int(random.bounded(1, 10)), random.bounded(2) == 0,
                                   causes[random.bounded(4)], QStringLiteral("p"));
        } else if (action < 38) {
            m_controller->setAllRoutes(random.bounded(2) == 0, SwitchCause::Manual,
                                       QStringLiteral("p"));
        } else if (action < 55) {
            m_controller->sendWantedNow();
        } else if (action < 80) {
            m_controller->pollTick();
        } else {
            m_controller->recheckInterlocks();
        }
        takeFrames();
        if (QTest::currentTestFailed())
            return;
    }
    // The walk did switch interlocked routes on, often.
    QVERIFY2(onFrames > 200, qPrintable(QString::number(onFrames)));
}

QTEST_GUILESS_MAIN(TestRouteControllerInterlock)
#include "tst_route_controller_interlock.moc"
