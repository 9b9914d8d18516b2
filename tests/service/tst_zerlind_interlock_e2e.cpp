// zerlind on the board simulator with a motor on routes 3 and 4: what the
// board receives when the motor is turned around, and what the history
// says about it.
#include "board_sim_process.h"
#include "command.h"
#include "switch_history.h"
#include "zerlind_process.h"

#include <QTest>

#include <optional>

using zerlin::SwitchCause;
using zerlin::SwitchRecord;

namespace {

// Dead time configured for the motor group below; the frame that energises route 4 must come at
// least this long after the frame that releases route 3.
constexpr qint64 kDeadTimeMs = 500;

// One SetAll frame as the board simulator logged it: its log time in ms and the 16-bit output mask
// it carried.
struct SetAllFrame
{
    qint64 ms = 0;
    quint16 outputs = 0;
};

// Decodes each logged frame and keeps, in log order, only those that decode and are SetAll
// commands; frames that fail to decode or carry another command are dropped.
QList<SetAllFrame> setAllFrames(const QList<BoardSimProcess::LoggedFrame> &frames)
{
    QList<SetAllFrame> result;
    for (const BoardSimProcess::LoggedFrame &frame : frames) {
        const std::optional<relay::Command> command = relay::Command::decode(frame.frame);
        if (command && command->command == relay::CommandCode::SetAll)
            result.append({frame.ms, command->outputs()});
    }
    return result;
}

// Route numbers start at 1 and map to bit route-1 of the mask. For example, outputs 0x0004 has bit
// 2 set, so route 3 is on and route 4 is off.
bool on(quint16 outputs, int route)
{
    return (outputs >> (route - 1) & 1) != 0;
}

} // namespace

class TestZerlindInterlockE2e : public QObject
{
    Q_OBJECT

private slots:
    void turningTheMotorAroundReleasesBeforeItEnergises();
};

void TestZerlindInterlockE2e::turningTheMotorAroundReleasesBeforeItEnergises()
{
    BoardSimProcess board;
    QVERIFY2(board.start({"--kind", "relay16", "--address", "1"}), qPrintable(board.output()));
    ZerlindProcess service;
    // Routes 3 and 4 are named Forward and Reverse and placed in the interlock group motor, so
    // energising one must first release the other, with the dead time in between.
    QVERIFY2(service.start(board.linkPath(),
                           QStringLiteral("[schedule]\nrestore = adopt\n"
                                          "[routes]\n3 = Forward\n4 = Reverse\n"
                                          "[interlock]\nmotor = 3,4\nmotor.dead_time = %1ms\n")
                               .arg(kDeadTimeMs)),
             qPrintable(service.log()));
    QVERIFY2(service.waitUntilAnswering(), qPrintable(service.log()));

    ZerlindProcess::CtlRun run = service.ctl({"on", "3"});
    QVERIFY2(run.exitStatus == 0, qPrintable(run.err + service.log()));
    // The route is turned around by name, and the ctl output must name the route it switched.
    run = service.ctl({"on", "reverse"});
    QVERIFY2(run.exitStatus == 0, qPrintable(run.err + service.log()));
    QVERIFY2(run.out.contains(QLatin1String("Reverse")), qPrintable(run.out));

    const QList<SetAllFrame> frames = setAllFrames(board.frames());
    qsizetype forwardOn = -1;
    qsizetype forwardOff = -1;
    qsizetype reverseOn = -1;
    // Looks for three frame indexes in order: the first frame with route 3 on, the first later
    // frame with it off, then the first frame after that with route 4 on. Each else-if only moves
    // forward once the index before it has been found, and every frame is also checked never to
    // have both bits set.
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QVERIFY2(!(on(frames[i].outputs, 3) && on(frames[i].outputs, 4)),
                 "a frame energised both directions");
        if (forwardOn < 0 && on(frames[i].outputs, 3))
            forwardOn = i;
        else if (forwardOn >= 0 && forwardOff < 0 && !on(frames[i].outputs, 3))
            forwardOff = i;
        else if (forwardOff >= 0 && reverseOn < 0 && on(frames[i].outputs, 4))
            reverseOn = i;
    }
    QVERIFY(forwardOn >= 0);
    QVERIFY(forwardOff > forwardOn);
    QVERIFY(reverseOn > forwardOff);
    // The board released 3 when the frame that releases it arrived; its
    // report of that comes later still, and the dead time runs from there.
    const qint64 apart = frames[reverseOn].ms - frames[forwardOff].ms;
    QVERIFY2(apart >= kDeadTimeMs, qPrintable(QStringLiteral("%1 ms apart").arg(apart)));

    const QList<SwitchRecord> records = zerlin::SwitchHistoryReader(service.historyPath()).all();
    QVERIFY(records.size() >= 3);
    // The interlock release is the second-to-last record, written before the manual switch-on of
    // route 4 that forced it; its detail names the route that caused the release.
    const SwitchRecord &released = records[records.size() - 2];
    QCOMPARE(released.route, 3);
    QCOMPARE(released.on, false);
    QCOMPARE(released.reason, SwitchCause::Interlock);
    QCOMPARE(released.detail, QStringLiteral("route 4 on"));
    QCOMPARE(records.last().route, 4);
    QCOMPARE(records.last().name, QStringLiteral("Reverse"));
    QCOMPARE(records.last().on, true);
    QCOMPARE(records.last().reason, SwitchCause::Manual);

    // Both at once is refused, and nothing changes.
    run = service.ctl({"on", "3", "4"});
    // The refusal gives exit status 1, and comparing the history size with the earlier count shows
    // that no record was added.
    QCOMPARE(run.exitStatus, 1);
    QVERIFY2(run.err.contains(QLatin1String("interlock group motor")), qPrintable(run.err));
    QCOMPARE(zerlin::SwitchHistoryReader(service.historyPath()).all().size(), records.size());
}

QTEST_GUILESS_MAIN(TestZerlindInterlockE2e)
#include "tst_zerlind_interlock_e2e.moc"
