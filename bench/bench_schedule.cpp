#include "companion_schedule.h"
#include "route_table.h"
#include "schedule_evaluator.h"
#include "schedule_model.h"
#include "schedule_store.h"
#include "table_route_switch.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

// A full schedule: 99 entries on each of the 16 routes, 1,584 in all, with
// every day rule and times spread over the day.

namespace {

zerlin::ScheduleEntry fullScheduleEntry(int route, int number)
{
    zerlin::ScheduleEntry e;
    e.route = int(route);
    e.energise = number % 2 == 0;
    switch (number % 3) {
    case 0:
        e.setDayRule(zerlin::DayRule::Daily);
        break;
    case 1:
        e.setDayRule(zerlin::DayRule::Weekly);
        e.weekdays = QStringLiteral("1010101");
        break;
    default:
        e.year = 2024;
        e.month = 5;
        e.day = int(1 + number % 28);
        break;
    }
    const int second = (route * 997 + number * 613) % 86400;
    e.hour = int(second / 3600);
    e.minute = int(second / 60 % 60);
    e.second = int(second % 60);
    return e;
}

// In store order: route by route, each numbered from 1.
QList<zerlin::ScheduleEntry> fullSchedule()
{
    QList<zerlin::ScheduleEntry> entries;
    for (int route = 1; route <= 16; ++route) {
        for (int number = 1; number <= 99; ++number) {
            entries.append(fullScheduleEntry(route, number));
            entries.last().number = number;
        }
    }
    return entries;
}

void fill(zerlin::ScheduleStore &store)
{
    for (const zerlin::ScheduleEntry &entry : fullSchedule())
        store.add(entry);
}

// A program folder and a home of its own, so the trash the save uses is a
// temporary one.
struct Sandbox
{
    Sandbox()
    {
        qputenv("HOME", dir.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("home/.local/share")).toLocal8Bit());
        QDir().mkpath(dir.filePath(QStringLiteral("prog")));
    }
    QString note() const { return dir.filePath(QStringLiteral("prog/Note.ini")); }
    void emptyTrash() const
    {
        QDir(dir.filePath(QStringLiteral("home/.local/share/Trash"))).removeRecursively();
    }

    QTemporaryDir dir;
};

void BM_LoadFullSchedule(benchmark::State &state)
{
    Sandbox sandbox;
    {
        zerlin::ScheduleStore writer(sandbox.note());
        fill(writer);
        writer.save();
    }
    for (auto _ : state) {
        zerlin::ScheduleStore store(sandbox.note());
        store.load();
        if (store.entries().size() != 1584)
            state.SkipWithError("the full schedule did not load");
        benchmark::DoNotOptimize(store.entries().data());
    }
}
BENCHMARK(BM_LoadFullSchedule)->Unit(benchmark::kMillisecond);

// Each save writes the whole file and sets the old one aside in the trash;
// the trash is emptied between saves, outside the timing, so it does not
// fill up with thousands of old copies.
void BM_SaveFullSchedule(benchmark::State &state)
{
    Sandbox sandbox;
    zerlin::ScheduleStore store(sandbox.note());
    fill(store);
    store.save();
    for (auto _ : state) {
        if (!store.save().saved)
            state.SkipWithError(qPrintable(store.noteFile().lastError()));
        state.PauseTiming();
        sandbox.emptyTrash();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveFullSchedule)->Unit(benchmark::kMillisecond);

// One tick over the full schedule; range(0) seconds are evaluated (1: on
// time, 6: a tick five seconds late catching up).
void BM_EvaluatorTick(benchmark::State &state)
{
    zerlin::ScheduleStore store{QString()};
    fill(store);
    testing::TableRouteSwitch routes;
    zerlin::ScheduleEvaluator evaluator(&store, &routes);
    const int seconds = int(state.range(0));
    QDateTime now(QDate(2024, 5, 6), QTime(8, 0, 0));
    evaluator.setClock([&now] { return now; });
    evaluator.setEnabled(true);
    for (auto _ : state) {
        now = now.addSecs(seconds);
        evaluator.tick();
    }
    benchmark::DoNotOptimize(routes.table.state(1));
}
BENCHMARK(BM_EvaluatorTick)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond);

// The model over the full schedule, in a zone with daylight saving. Each
// question is about a moment range(0) seconds after the one before: 61, as a
// service or a bridge asks again and again, or 33 days, so that the model
// works out the zone's wall clock afresh every time. The moments wrap within
// two years: 33 and 730 share no divisor, so every question of the 33-day
// step falls on a day not asked before, and on the years a schedule runs in
// (past 2037 Qt works out the zone's rules anew for every conversion).
constexpr qint64 kWrapSeconds = 730 * 86400;

QDateTime nextMoment(const QDateTime &start, qint64 &offset, qint64 step)
{
    offset = (offset + step) % kWrapSeconds;
    return start.addSecs(offset);
}

void BM_ModelStateAt(benchmark::State &state)
{
    const zerlin::ScheduleModel model(fullSchedule());
    const QDateTime start(QDate(2024, 5, 6), QTime(8, 0, 0), QTimeZone("Europe/Berlin"));
    qint64 offset = 0;
    const qint64 step = state.range(0);
    for (auto _ : state) {
        const QDateTime t = nextMoment(start, offset, step);
        const zerlin::ScheduleModel::RouteStates states = model.stateAt(t);
        if (!states[1])
            state.SkipWithError("route 1 was never set");
        benchmark::DoNotOptimize(states.data());
    }
}
BENCHMARK(BM_ModelStateAt)->Arg(61)->Arg(33 * 86400)->Unit(benchmark::kMicrosecond);

// The next range(1) switches of all routes, stepping as above.
void BM_ModelNextSwitches(benchmark::State &state)
{
    const zerlin::ScheduleModel model(fullSchedule());
    const QDateTime start(QDate(2024, 5, 6), QTime(8, 0, 0), QTimeZone("Europe/Berlin"));
    qint64 offset = 0;
    const qint64 step = state.range(0);
    const int count = int(state.range(1));
    for (auto _ : state) {
        const QDateTime t = nextMoment(start, offset, step);
        const QList<zerlin::ScheduleModel::Switch> next = model.nextSwitches(t, count);
        if (next.size() != count)
            state.SkipWithError("fewer switches than asked for");
        benchmark::DoNotOptimize(next.data());
    }
}
BENCHMARK(BM_ModelNextSwitches)
    ->Args({61, 100})
    ->Args({33 * 86400, 100})
    ->Unit(benchmark::kMicrosecond);

// 500 entries of the companion file beside the full Note.ini: every kind
// of time (clock, the four sun events with offsets and bounds), random
// windows, seasons and holiday rules, over all 16 routes; Berlin.
std::shared_ptr<const zerlin::CompanionSchedule> companionSchedule()
{
    static const char *const kWhen[] = {"sunrise", "sunset", "dawn", "dusk"};
    QList<zerlin::CompanionEntry> entries;
    for (int i = 0; i < 500; ++i) {
        QString text = QStringLiteral("route %1 %2 ")
                           .arg(1 + i % 16)
                           .arg(i % 2 ? QStringLiteral("on") : QStringLiteral("off"));
        if (i % 5 == 4)
            text += QStringLiteral("%1:%2:%3")
                        .arg(i % 24, 2, 10, QLatin1Char('0'))
                        .arg(i * 7 % 60, 2, 10, QLatin1Char('0'))
                        .arg(i * 13 % 60, 2, 10, QLatin1Char('0'));
        else
            text += QStringLiteral("%1 %2%3 not-before 04:00")
                        .arg(QString::fromLatin1(kWhen[i % 4]))
                        .arg(i % 3 ? QStringLiteral("+") : QStringLiteral("-"))
                        .arg(i % 120);
        text += i % 3 ? QStringLiteral(" daily") : QStringLiteral(" weekdays 1,2,3,4,5");
        if (i % 2)
            text += QStringLiteral(" random %1").arg(i % 61);
        if (i % 7 == 0)
            text += QStringLiteral(" season 11-01..02-28");
        if (i % 11 == 0)
            text += QStringLiteral(" holidays skip");
        entries.append(std::get<zerlin::CompanionEntry>(
            zerlin::CompanionEntry::fromText(QStringLiteral("c%1").arg(i), text)));
    }
    zerlin::CompanionSchedule::Settings settings;
    settings.location = zerlin::GeoLocation{52.52, 13.405};
    settings.seed = QByteArray(32, 'k');
    for (const QDate date : {QDate(2024, 5, 9), QDate(2024, 5, 20), QDate(2024, 12, 25)})
        settings.holidays.addDate(date);
    return std::make_shared<const zerlin::CompanionSchedule>(entries, settings);
}

// The full Note.ini and 500 companion entries: the state at a moment and
// the next 100 switches, stepping as above (a fresh companion schedule for
// each run, so that days are worked out as they come).
void BM_ModelMixedStateAt(benchmark::State &state)
{
    const zerlin::ScheduleModel model(fullSchedule(), companionSchedule());
    const QDateTime start(QDate(2024, 5, 6), QTime(8, 0, 0), QTimeZone("Europe/Berlin"));
    qint64 offset = 0;
    const qint64 step = state.range(0);
    for (auto _ : state) {
        const QDateTime t = nextMoment(start, offset, step);
        const zerlin::ScheduleModel::RouteStates states = model.stateAt(t);
        if (!states[1])
            state.SkipWithError("route 1 was never set");
        benchmark::DoNotOptimize(states.data());
    }
}
BENCHMARK(BM_ModelMixedStateAt)->Arg(61)->Arg(33 * 86400)->Unit(benchmark::kMicrosecond);

void BM_ModelMixedNextSwitches(benchmark::State &state)
{
    const zerlin::ScheduleModel model(fullSchedule(), companionSchedule());
    const QDateTime start(QDate(2024, 5, 6), QTime(8, 0, 0), QTimeZone("Europe/Berlin"));
    qint64 offset = 0;
    const qint64 step = state.range(0);
    const int count = int(state.range(1));
    for (auto _ : state) {
        const QDateTime t = nextMoment(start, offset, step);
        const QList<zerlin::ScheduleModel::Switch> next = model.nextSwitches(t, count);
        if (next.size() != count)
            state.SkipWithError("fewer switches than asked for");
        benchmark::DoNotOptimize(next.data());
    }
}
BENCHMARK(BM_ModelMixedNextSwitches)
    ->Args({61, 100})
    ->Args({33 * 86400, 100})
    ->Unit(benchmark::kMicrosecond);

// Route 16's companion entries hold in December only; the state of a June
// moment looks back half a year for it. A fresh model and companion
// schedule each time: the first question after a reload.
void BM_ModelSeasonalLookBack(benchmark::State &state)
{
    QList<zerlin::CompanionEntry> entries = companionSchedule()->entries();
    entries.removeIf([](const zerlin::CompanionEntry &entry) { return entry.route == 16; });
    for (const QString &text : {QStringLiteral("route 16 on sunset daily season 12-01..12-31"),
                                QStringLiteral("route 16 off 23:30:00 daily season 12-01..12-31")})
        entries.append(std::get<zerlin::CompanionEntry>(zerlin::CompanionEntry::fromText(
            QStringLiteral("winter%1").arg(entries.size()), text)));
    const zerlin::CompanionSchedule::Settings settings = companionSchedule()->settings();
    const QDateTime t(QDate(2024, 6, 15), QTime(12, 0, 0), QTimeZone("Europe/Berlin"));
    for (auto _ : state) {
        const zerlin::ScheduleModel model(
            fullSchedule(), std::make_shared<const zerlin::CompanionSchedule>(entries, settings));
        const zerlin::ScheduleModel::RouteStates states = model.stateAt(t);
        if (!states[16])
            state.SkipWithError("route 16 was never set");
        benchmark::DoNotOptimize(states.data());
    }
}
BENCHMARK(BM_ModelSeasonalLookBack)->Unit(benchmark::kMillisecond);

// A year of day plans as the service makes them (the state at the day's
// start, the switches up to its end, the notes), 365 days one after the
// other on a fresh model: the web page stepping through the year.
void BM_YearOfDayPlans(benchmark::State &state)
{
    const QTimeZone zone("Europe/Berlin");
    for (auto _ : state) {
        const auto companion = companionSchedule();
        const zerlin::ScheduleModel model(fullSchedule(), companion);
        qsizetype periods = 0;
        for (QDate date(2024, 1, 1); date.year() == 2024 && date.dayOfYear() <= 365;
             date = date.addDays(1)) {
            const QDateTime start = date.startOfDay(zone);
            const QDateTime end = date.addDays(1).startOfDay(zone);
            const zerlin::ScheduleModel::RouteStates states = model.stateAt(start);
            periods += std::count_if(states.begin(), states.end(),
                                     [](const auto &s) { return s && s->energised; });
            for (const zerlin::ScheduleModel::Switch &change :
                 model.nextSwitches(start, 16 * 99 + 500)) {
                if (change.at >= end)
                    break;
                periods += change.energised;
            }
            periods += companion->notesOn(date, zone).size();
        }
        benchmark::DoNotOptimize(periods);
    }
}
BENCHMARK(BM_YearOfDayPlans)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // The evaluator re-arms its timer on every tick; timers need an application.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
