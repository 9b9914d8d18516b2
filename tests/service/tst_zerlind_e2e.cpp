// zerlind as an operator runs it: the program itself against the board
// simulator on a pseudo-terminal, with a schedule, a history and a control
// socket of its own in a temporary folder. Schedules are written relative to
// the real clock, a few seconds ahead; what went on the wire comes from the
// simulator's frame log, what was recorded from the history file.
#include "board_sim_process.h"
#include "command.h"
#include "note_file.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include <signal.h>

using zerlin::NoteFile;

namespace {

using namespace std::chrono_literals;

// Upper bound for each wait on the service: starting it, waiting for it to finish, and waitUntil's
// default.
constexpr std::chrono::milliseconds kTimeout{15000};

// Compared without a line end, because historyText splits on '\n'.
const QByteArray kHistoryHeader = "time,route,name,state,reason,detail";

// Runs the event loop until `done` holds or the time is up; files are looked
// at every 50 ms, the program's output as it comes.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = kTimeout)
{
    // `done` is checked before each 50 ms slice, so a condition that already holds returns at
    // once. Each slice runs the event loop, which lets the readyRead handler collect the service's
    // stderr into the log.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeout.count())
            return false;
        QEventLoop loop;
        QTimer::singleShot(50ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets time pass with the event loop running.
void pass(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// A daily entry's record: state, daily, weekly, weekdays, route, date, time.
QString dailyRecord(int route, bool on, const QTime &at)
{
    // Fixed-width entry text. The state digit comes first, then the route padded to two digits and
    // the time as HHmmss; e.g. route 5 at 07:30:05 contributes "05" and "073005".
    return QLatin1String(on ? "1" : "0") + QLatin1String("100000000") +
           QStringLiteral("%1").arg(route, 2, 10, QLatin1Char('0')) + QLatin1String("00000000") +
           at.toString(QStringLiteral("HHmmss"));
}

// The whole second `seconds` from now, and its time of day.
QDateTime secondFromNow(int seconds)
{
    // Dropping the milliseconds makes the entry time a whole second; negative `seconds` give a
    // time in the past. Only the time of day goes into entries.
    const QDateTime now = QDateTime::currentDateTime().addSecs(seconds);
    return QDateTime(now.date(),
                     QTime(now.time().hour(), now.time().minute(), now.time().second()));
}

// One history line as written: time,route,name,state,reason,detail.
struct HistoryLine
{
    QByteArray text;
    QDateTime time;
    int route = 0;
    QString name;
    QString state;
    QString reason;
    QString detail;
};

// The service and its files in a folder of their own.
class Zerlind
{
public:
    explicit Zerlind(const QString &dir, const QString &name = QStringLiteral("zerlind"))
        : m_dir(dir)
        , m_name(name)
    {
        // Keeping the channels separate means only stderr is collected into m_log. The log is
        // appended as it arrives so nothing is lost between reads.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_log += m_process.readAllStandardError(); });
    }
    ~Zerlind()
    {
        // A still-running service is killed and awaited for up to 5 s, so the next test starts
        // without it holding the device.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString path(const QString &file) const { return m_dir + QLatin1Char('/') + file; }
    QString schedulePath() const { return path(QStringLiteral("Note.ini")); }
    QString historyPath() const { return path(m_name + QStringLiteral("-history.csv")); }

    // Starts the program on `device` with route names from a configuration
    // file, the schedule, history and socket in the folder, and `args`.
    bool start(const QString &device, const QStringList &args = {})
    {
        // The configuration is rewritten on each start. Only routes 1, 5 and 10 get names: one
        // that needs CSV quoting, a plain one and a non-ASCII one. All other routes are expected
        // to have an empty name.
        const QString config = path(m_name + QStringLiteral(".conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("[routes]\n1 = Pump, north\n5 = Gate\n10 = 水泵\n");
        file.close();
        // The program's path comes from the ZERLIND_PROGRAM macro. The extra `args` follow the
        // fixed ones.
        m_process.start(QStringLiteral(ZERLIND_PROGRAM),
                        QStringList{QStringLiteral("--config"), config, QStringLiteral("--device"),
                                    device, QStringLiteral("--schedule"), schedulePath(),
                                    QStringLiteral("--history"), historyPath(),
                                    QStringLiteral("--socket"),
                                    path(m_name + QStringLiteral(".sock"))} +
                            args);
        return m_process.waitForStarted(int(kTimeout.count()));
    }

    QProcess &process() { return m_process; }
    QString log()
    {
        // Reads any stderr not yet collected by the signal handler, so a call made between
        // event-loop runs still sees the latest output.
        m_log += m_process.readAllStandardError();
        return QString::fromUtf8(m_log);
    }
    bool waitForLog(const QString &text, int times = 1)
    {
        // Stops waiting as soon as the service exits, then checks the count again. An exited
        // service therefore gives false without waiting out kTimeout.
        return waitUntil([&] { return log().count(text) >= times || !isRunning(); }) &&
               log().count(text) >= times;
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void signal(int number) const { ::kill(pid_t(m_process.processId()), number); }

    // The history file's raw lines, the header first.
    QList<QByteArray> historyText() const
    {
        QFile file(historyPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // A file ending in '\n' leaves an empty last piece after the split, and that piece is
        // dropped. A last line without a line end is kept.
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }
    QList<HistoryLine> history() const
    {
        QList<HistoryLine> result;
        const QList<QByteArray> text = historyText();
        // Starts at 1 to skip the header.
        for (qsizetype i = 1; i < text.size(); ++i) {
            // Names with commas are quoted; the tests' names other than route
            // 1's have none, and route 1's is taken apart by the quotes.
            static const QRegularExpression line(
                QStringLiteral("^([^,]+),(\\d+),(\"[^\"]*\"|[^,]*),(on|off),([a-z]+),(.*)$"));
            const auto match = line.match(QString::fromUtf8(text[i]));
            HistoryLine entry;
            entry.text = text[i];
            // A line the pattern does not match is still appended, with only its text set. Its
            // route stays 0, which fails verifyHistoryFormat's range check.
            if (match.hasMatch()) {
                entry.time = QDateTime::fromString(match.captured(1), Qt::ISODate);
                entry.route = match.captured(2).toInt();
                // Removes the quotes, so "\"Pump, north\"" becomes "Pump, north".
                entry.name = match.captured(3).remove(QLatin1Char('"'));
                entry.state = match.captured(4);
                entry.reason = match.captured(5);
                entry.detail = match.captured(6);
            }
            result.append(entry);
        }
        return result;
    }
    QList<HistoryLine> history(const QString &reason) const
    {
        QList<HistoryLine> result;
        for (const HistoryLine &line : history()) {
            if (line.reason == reason)
                result.append(line);
        }
        return result;
    }
    bool waitForHistory(const QString &reason, const QString &detail = {}, int count = 1)
    {
        // Counts the lines with this reason and, if `detail` is given, that detail as well. For
        // example, reason "restore" with count 2 waits for two restore lines.
        const auto found = [&] {
            int n = 0;
            for (const HistoryLine &line : history(reason))
                n += detail.isEmpty() || line.detail == detail ? 1 : 0;
            return n >= count;
        };
        return waitUntil([&] { return found() || !isRunning(); }) && found();
    }

private:
    QString m_dir;
    QString m_name;
    QProcess m_process;
    QByteArray m_log;
};

quint16 outputsOf(const QByteArray &frame)
{
    // Reads bytes 5 and 6 as one big-endian 16-bit value, with route n at bit n - 1; e.g. 0x0201
    // means routes 1 and 10 are on. The frame must have at least seven bytes.
    return quint16((quint8(frame[5]) << 8) | quint8(frame[6]));
}

bool isSetAll(const QByteArray &frame)
{
    // Byte 2 of a frame holds its command code.
    return frame[2] == char(relay::CommandCode::SetAll);
}

bool isQuery(const QByteArray &frame)
{
    return frame[2] == char(relay::CommandCode::Query);
}

} // namespace

class TestZerlindE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startAdoptsTheBoardsStates();
    void restoreScheduleSetsTheStateTheScheduleLastSet();
    void scheduledSwitchGoesOutOnItsSecond();
    void reloadsAfterAnAtomicSaveAndOnSighup();
    void brokenFileKeepsTheScheduleInForce();
    void unplugAndReplugReassertsWithoutAdopting();
    void boardSwitchedByHandIsCorrectedOncePerChange();
    void sigtermStopsWithStatusZero();
    void ctrlCAndSigtermTogetherStopOnce();
    void secondServiceOnTheDeviceKeepsRetrying();

private:
    bool startBoard(const QStringList &args = {});
    bool startService(const QStringList &args = {});
    // Waits until the board's states are adopted and frames go out.
    bool waitUntilDriving();
    void writeSchedule(const QList<NoteFile::Record> &records) const;
    void verifyHistoryFormat();
    qint64 logEpochMs() const;

    // Held in optionals so that init builds fresh ones for each test and cleanup destroys them in
    // order: the service first, which kills it, then the simulator, then the folder.
    std::optional<QTemporaryDir> m_dir;
    std::optional<BoardSimProcess> m_board;
    std::optional<Zerlind> m_service;
};

void TestZerlindE2e::initTestCase()
{
    // The atomic save sets the old file aside into a trash; it is a test one.
    static QTemporaryDir home;
    QVERIFY(home.isValid());
    // The static folder lives for the whole run and stands in for the home and XDG folders, so the
    // trash used by the atomic save lands there. The two unset variables keep the child from
    // inheriting them from the test's environment.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    qunsetenv("JOURNAL_STREAM");
    qunsetenv("NOTIFY_SOCKET");
}

void TestZerlindE2e::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_board.emplace();
    m_service.emplace(m_dir->path());
}

void TestZerlindE2e::cleanup()
{
    // The service's stderr is printed only when the test failed, before the service is destroyed.
    if (QTest::currentTestFailed() && m_service)
        qWarning().noquote() << "zerlind's log:\n" << m_service->log();
    m_service.reset();
    m_board.reset();
    m_dir.reset();
}

bool TestZerlindE2e::startBoard(const QStringList &args)
{
    // A 16-relay board at address 1. Extra arguments such as --force are appended.
    return m_board->start(QStringList{QStringLiteral("--kind"), QStringLiteral("relay16"),
                                      QStringLiteral("--address"), QStringLiteral("1")} +
                          args);
}

bool TestZerlindE2e::startService(const QStringList &args)
{
    return m_service->start(m_board->linkPath(), args);
}

bool TestZerlindE2e::waitUntilDriving()
{
    // The service must log the adoption and the last frame seen on the wire must be a SetAll.
    return m_service->waitForLog(QStringLiteral("adopted the board's states")) && waitUntil([this] {
               const auto frames = m_board->frames();
               return !frames.isEmpty() && isSetAll(frames.back().frame);
           });
}

void TestZerlindE2e::writeSchedule(const QList<NoteFile::Record> &records) const
{
    QFile file(m_service->schedulePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(NoteFile::render(records));
}

qint64 TestZerlindE2e::logEpochMs() const
{
    // The simulator logs its start time in milliseconds since the epoch, and frame times count
    // from it. Returns 0 when the line is not there yet.
    static const QRegularExpression clockLine(QStringLiteral("clock: (\\d+) ms since the epoch"));
    const auto match = clockLine.match(m_board->output());
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Every line of the history is time,route,name,state,reason,detail with an
// ISO 8601 time that carries its offset.
void TestZerlindE2e::verifyHistoryFormat()
{
    const QList<QByteArray> text = m_service->historyText();
    QVERIFY(!text.isEmpty());
    QCOMPARE(text.front(), kHistoryHeader);
    // A whole-second time with a ±hh:mm offset; fractions or a "Z" would not match.
    static const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    for (const HistoryLine &line : m_service->history()) {
        QVERIFY2(line.route >= 1 && line.route <= 16, line.text.constData());
        QVERIFY2(time.match(QString::fromLatin1(line.text.left(line.text.indexOf(',')))).hasMatch(),
                 line.text.constData());
        QVERIFY2(line.time.isValid(), line.text.constData());
        // The names expected from the configuration file start() writes.
        const QString expectedName = line.route == 1    ? QStringLiteral("Pump, north")
                                     : line.route == 5  ? QStringLiteral("Gate")
                                     : line.route == 10 ? QStringLiteral("水泵")
                                                        : QString();
        QCOMPARE(line.name, expectedName);
    }
}

void TestZerlindE2e::startAdoptsTheBoardsStates()
{
    // 0x0201 puts routes 1 and 10 on, so adopt must record both as on even though the schedule
    // turned route 1 off a minute ago.
    QVERIFY(startBoard({QStringLiteral("--force"), QStringLiteral("0x0201")}));
    // The schedule says route 1 is off by now; with adopt it stays as the
    // board has it.
    const QDateTime earlier = secondFromNow(-60);
    writeSchedule({{QStringLiteral("0101"), dailyRecord(1, false, earlier.time())}});
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());
    // Gives more frames time to go out, so the SetAll check below covers more than one.
    pass(1500ms);

    const QList<HistoryLine> history = m_service->history();
    // Exactly 16 lines, one adopt per route, shows the past schedule entry did not fire as well.
    QCOMPARE(history.size(), 16);
    for (int route = 1; route <= 16; ++route) {
        const HistoryLine &line = history[route - 1];
        QCOMPARE(line.route, route);
        QCOMPARE(line.reason, QStringLiteral("adopt"));
        QCOMPARE(line.detail, QString());
        QCOMPARE(line.state,
                 route == 1 || route == 10 ? QStringLiteral("on") : QStringLiteral("off"));
    }
    verifyHistoryFormat();
    const QByteArray firstLine = m_service->historyText().value(1);
    // The raw text shows the quoted name: the comma inside it did not split the field.
    QVERIFY2(firstLine.endsWith(",1,\"Pump, north\",on,adopt,"), firstLine.constData());

    // The board was asked first, then told its own states back.
    const auto frames = m_board->frames();
    QVERIFY(!frames.isEmpty());
    QVERIFY(isQuery(frames.front().frame));
    // Frame 0 is the query; every later SetAll must carry the adopted 0x0201 back unchanged.
    for (qsizetype i = 1; i < frames.size(); ++i) {
        if (isSetAll(frames[i].frame))
            QCOMPARE(outputsOf(frames[i].frame), quint16(0x0201));
    }
    QVERIFY(m_service->log().contains(QStringLiteral("restore adopt")));
}

void TestZerlindE2e::restoreScheduleSetsTheStateTheScheduleLastSet()
{
    // The board starts with 0x000C, routes 3 and 4 on. The expected result is 0x0006: route 2 on
    // by entry 0201, route 4 off by the later entry 0402, and route 3 kept as the board had it.
    QVERIFY(startBoard({QStringLiteral("--force"), QStringLiteral("0x000C")}));
    // Route 2 was switched on two minutes ago; route 4 on and off again
    // since; route 3 has no entry and keeps what the board has.
    writeSchedule({
        {QStringLiteral("0201"), dailyRecord(2, true, secondFromNow(-120).time())},
        {QStringLiteral("0401"), dailyRecord(4, true, secondFromNow(-90).time())},
        {QStringLiteral("0402"), dailyRecord(4, false, secondFromNow(-60).time())},
    });
    QVERIFY(startService());
    QVERIFY(m_service->waitForHistory(QStringLiteral("restore"), {}, 2));
    QVERIFY(m_service->waitForLog(QStringLiteral("routes put into the schedule's state: start")));
    QVERIFY(waitUntil([this] {
        const auto frames = m_board->frames();
        return !frames.isEmpty() && isSetAll(frames.back().frame) &&
               outputsOf(frames.back().frame) == 0x0006;
    }));

    const QList<HistoryLine> restored = m_service->history(QStringLiteral("restore"));
    QCOMPARE(restored.size(), 2);
    QCOMPARE(restored[0].route, 2);
    QCOMPARE(restored[0].state, QStringLiteral("on"));
    QCOMPARE(restored[0].detail, QStringLiteral("0201"));
    QCOMPARE(restored[1].route, 4);
    QCOMPARE(restored[1].state, QStringLiteral("off"));
    QCOMPARE(restored[1].detail, QStringLiteral("0402"));
    // The restore lines come on top of one adopt line per route.
    QCOMPARE(m_service->history(QStringLiteral("adopt")).size(), 16);
    // Every SetAll carries the restored states; the adopted ones never went
    // out on their own.
    for (const auto &frame : m_board->frames()) {
        if (isSetAll(frame.frame))
            QCOMPARE(outputsOf(frame.frame), quint16(0x0006));
    }
    verifyHistoryFormat();
}

void TestZerlindE2e::scheduledSwitchGoesOutOnItsSecond()
{
    QVERIFY(startBoard());
    // Five seconds ahead leaves time for the start and adoption before the entry is due;
    // waitForHistory allows up to kTimeout for it.
    const QDateTime due = secondFromNow(5);
    writeSchedule({{QStringLiteral("0501"), dailyRecord(5, true, due.time())}});
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());
    QVERIFY(m_service->waitForHistory(QStringLiteral("schedule"), QStringLiteral("0501")));
    const QList<HistoryLine> fired = m_service->history(QStringLiteral("schedule"));
    QCOMPARE(fired.size(), 1);
    QCOMPARE(fired[0].route, 5);
    QCOMPARE(fired[0].state, QStringLiteral("on"));
    QVERIFY2(fired[0].text.endsWith(",5,Gate,on,schedule,0501"), fired[0].text.constData());
    qInfo("recorded %lld s after the entry's second",
          static_cast<long long>(fired[0].time.toSecsSinceEpoch() - due.toSecsSinceEpoch()));

    QVERIFY(waitUntil([this] {
        const auto frames = m_board->frames();
        // 0x0010 is route 5, the route the entry switches on.
        return !frames.isEmpty() && (outputsOf(frames.back().frame) & 0x0010);
    }));
    const qint64 epoch = logEpochMs();
    QVERIFY(epoch > 0);
    std::optional<qint64> delay;
    for (const auto &frame : m_board->frames()) {
        if (isSetAll(frame.frame) && (outputsOf(frame.frame) & 0x0010)) {
            // The wire time of the first SetAll carrying route 5 is the simulator epoch plus the
            // frame's offset, minus the due time. The result is only logged, not bounded.
            delay = epoch + frame.ms - due.toMSecsSinceEpoch();
            break;
        }
    }
    QVERIFY(delay);
    qInfo("scheduled second to the frame carrying it: %lld ms", static_cast<long long>(*delay));
    verifyHistoryFormat();
}

void TestZerlindE2e::reloadsAfterAnAtomicSaveAndOnSighup()
{
    QVERIFY(startBoard());
    // A fixed 03:00 entry that does not fire during the test; it makes the reload count "1 entries
    // before".
    writeSchedule({{QStringLiteral("0301"), dailyRecord(3, true, QTime(3, 0))}});
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());

    // Saved the way the window saves: a new file put in the old one's place.
    const QDateTime due = secondFromNow(6);
    // save() puts a new file in place of the old one, so the service has to notice the change even
    // though the file is replaced.
    NoteFile note(m_service->schedulePath());
    QVERIFY2(note.save({{QStringLiteral("0301"), dailyRecord(3, true, QTime(3, 0))},
                        {QStringLiteral("0601"), dailyRecord(6, true, due.time())}}),
             qPrintable(note.lastError()));
    QVERIFY(m_service->waitForLog(QStringLiteral("reload: 1 entries before, 2 after")));
    QVERIFY(m_service->waitForHistory(QStringLiteral("schedule"), QStringLiteral("0601")));
    QVERIFY(waitUntil([this] {
        const auto frames = m_board->frames();
        // 0x0020 is route 6, from the newly added entry 0601.
        return !frames.isEmpty() && (outputsOf(frames.back().frame) & 0x0020);
    }));

    m_service->signal(SIGHUP);
    QVERIFY(m_service->waitForLog(QStringLiteral("SIGHUP: reloading the schedule")));
    // SIGHUP reloads the unchanged file: 2 entries before and 2 after, and the service keeps
    // running.
    QVERIFY(m_service->waitForLog(QStringLiteral("reload: 2 entries before, 2 after")));
    QVERIFY(m_service->isRunning());
    verifyHistoryFormat();
}

void TestZerlindE2e::brokenFileKeepsTheScheduleInForce()
{
    QVERIFY(startBoard());
    const QDateTime due = secondFromNow(7);
    writeSchedule({{QStringLiteral("0701"), dailyRecord(7, true, due.time())}});
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());

    QFile file(m_service->schedulePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Writes a value the parser cannot take for key 0701. The refusal must name both the file and
    // the key.
    file.write("[Note]\r\n0701=switch route 7 on soon\r\n");
    file.close();
    QVERIFY(m_service->waitForLog(QStringLiteral("reload refused, the schedule in force stays:")));
    const QString log = m_service->log();
    const QString refusal = log.mid(log.indexOf(QStringLiteral("reload refused")));
    QVERIFY2(refusal.contains(m_service->schedulePath()) &&
                 refusal.contains(QStringLiteral("0701")),
             qPrintable(refusal));

    // The entry loaded before the broken write still fires at its second, and no successful
    // "reload: " line appears.
    QVERIFY(m_service->waitForHistory(QStringLiteral("schedule"), QStringLiteral("0701")));
    QCOMPARE(m_service->history(QStringLiteral("schedule")).front().route, 7);
    QVERIFY(!m_service->log().contains(QStringLiteral("reload: ")));
}

void TestZerlindE2e::unplugAndReplugReassertsWithoutAdopting()
{
    // 0x0100 puts route 9 on, and that is what is adopted.
    QVERIFY(startBoard({QStringLiteral("--force"), QStringLiteral("0x0100")}));
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());

    QVERIFY(m_board->command(QStringLiteral("unplug")));
    QVERIFY(m_service->waitForLog(QStringLiteral("port lost")));
    pass(300ms);
    const qsizetype before = m_board->frames().size();
    // Switched by hand meanwhile: the service's states go back on the board.
    QVERIFY(m_board->command(QStringLiteral("force 0x0003")));
    QVERIFY(m_board->command(QStringLiteral("replug")));
    QVERIFY(m_service->waitForLog(QStringLiteral("port back")));
    // Waits for five frames after the replug so the check covers several of them.
    QVERIFY(waitUntil([&] { return m_board->frames().size() >= before + 5; }));
    pass(1500ms);

    const auto frames = m_board->frames();
    for (qsizetype i = before; i < frames.size(); ++i) {
        QVERIFY2(isSetAll(frames[i].frame), "a frame after the replug was not a SetAll");
        QCOMPARE(outputsOf(frames[i].frame), quint16(0x0100));
    }
    const QString log = m_service->log();
    QCOMPARE(log.count(QStringLiteral("port lost")), 1);
    QCOMPARE(log.count(QStringLiteral("port back")), 1);
    QCOMPARE(log.count(QStringLiteral("adopted the board's states")), 1);
    QCOMPARE(m_service->history().size(), 16);
    QVERIFY(m_service->isRunning());
}

void TestZerlindE2e::boardSwitchedByHandIsCorrectedOncePerChange()
{
    QVERIFY(startBoard());
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());

    // A relay switched by hand and let go is put back by the next frame
    // before any reply can show it: nothing to correct.
    QVERIFY(m_board->command(QStringLiteral("force 0x0400")));
    pass(1000ms);
    QCOMPARE(m_service->history(QStringLiteral("corrected")).size(), 0);

    // Held by hand, the board keeps reporting it: one line per change.
    QVERIFY(m_board->command(QStringLiteral("hold 0x0200")));
    QVERIFY(m_board->command(QStringLiteral("force 0x0200")));
    QVERIFY(m_service->waitForHistory(QStringLiteral("corrected")));
    pass(1500ms);
    QCOMPARE(m_service->history(QStringLiteral("corrected")).size(), 1);
    QVERIFY(m_board->command(QStringLiteral("force 0x0000")));
    pass(1000ms);
    QVERIFY(m_board->command(QStringLiteral("force 0x0200")));
    QVERIFY(m_service->waitForHistory(QStringLiteral("corrected"), {}, 2));
    pass(1500ms);
    // Releasing the hold lets the service's frames turn route 10 off again, so the last frame
    // carries 0.
    QVERIFY(m_board->command(QStringLiteral("hold 0")));
    pass(1000ms);

    const QList<HistoryLine> corrected = m_service->history(QStringLiteral("corrected"));
    QCOMPARE(corrected.size(), 2);
    for (const HistoryLine &line : corrected) {
        QCOMPARE(line.route, 10);
        QCOMPARE(line.name, QStringLiteral("水泵"));
        QCOMPARE(line.state, QStringLiteral("off"));
        QCOMPARE(line.detail, QStringLiteral("board reported on"));
    }
    // Released, the relay is back off.
    const auto frames = m_board->frames();
    QCOMPARE(outputsOf(frames.back().frame), quint16(0));
    verifyHistoryFormat();
}

void TestZerlindE2e::sigtermStopsWithStatusZero()
{
    QVERIFY(startBoard());
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());

    QElapsedTimer elapsed;
    elapsed.start();
    // terminate() sends SIGTERM. The service must exit normally with status 0 and log that the
    // relays keep their states.
    m_service->process().terminate();
    QVERIFY(m_service->process().waitForFinished(int(kTimeout.count())));
    qInfo("stopped %lld ms after SIGTERM", static_cast<long long>(elapsed.elapsed()));
    QCOMPARE(m_service->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service->process().exitCode(), 0);
    QVERIFY(m_service->log().contains(QStringLiteral("stop: the relays keep their states")));
}

void TestZerlindE2e::ctrlCAndSigtermTogetherStopOnce()
{
    // A terminal's Ctrl+C and a script's kill reach the service together.
    QVERIFY(startBoard());
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());

    // Both signals arrive before the first is handled. There must be a single "stop: " line and
    // exit status 0.
    m_service->signal(SIGINT);
    m_service->signal(SIGTERM);
    QVERIFY(m_service->process().waitForFinished(int(kTimeout.count())));
    QCOMPARE(m_service->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service->process().exitCode(), 0);
    QCOMPARE(m_service->log().count(QStringLiteral("stop: ")), 1);
}

void TestZerlindE2e::secondServiceOnTheDeviceKeepsRetrying()
{
    QVERIFY(startBoard());
    QVERIFY(startService({QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(waitUntilDriving());

    // Same folder, different name: the second service has its own history, socket and
    // configuration but uses the same device.
    Zerlind second(m_dir->path(), QStringLiteral("second"));
    QVERIFY(
        second.start(m_board->linkPath(), {QStringLiteral("--restore"), QStringLiteral("adopt")}));
    QVERIFY(second.waitForLog(QStringLiteral("port not open:")));
    QVERIFY2(second.log().contains(QStringLiteral("in use by another program")),
             qPrintable(second.log()));
    pass(2500ms);
    QVERIFY(second.isRunning());
    // Over 2.5 s the second service keeps running and logs the failure only once, so later failed
    // tries are not logged again.
    QCOMPARE(second.log().count(QStringLiteral("port not open:")), 1);

    // Once the first one stops, the second one's retry takes the board.
    m_service->process().terminate();
    QVERIFY(m_service->process().waitForFinished(int(kTimeout.count())));
    QVERIFY(second.waitForLog(QStringLiteral("adopted the board's states")));
    second.process().terminate();
    QVERIFY(second.process().waitForFinished(int(kTimeout.count())));
}

QTEST_GUILESS_MAIN(TestZerlindE2e)
#include "tst_zerlind_e2e.moc"
