// The running program at rest, as users run it: in tray mode on a desktop of its own (a private
// session bus, an X server and a panel's StatusNotifierWatcher, which the program's tray icon
// registers with, and an unlocked keyring), nothing connected (the keyring holds no token: a
// connected program's first poll would fail against the closed loopback port and its retries
// would fall into the quiet time; without a keyring at all the program would keep trying to read
// one), once with an empty store and once with 10,000 items. Once
// its start-up work has ended it is left alone for two minutes, measured one after the other
// (60 seconds each; TARNWHISTLE_IDLE_SECONDS to change it): its CPU time and its wake-ups (the
// growth of the context switches of its main thread and of all its threads) in each, beside a bare
// Qt program that shows one tray icon on the same desktop. The first minute still holds what the
// start leaves behind; the second is the program at rest, and a wake-up that recurs shows in it.
// Aim, on the second minute: CPU no more than 1.2 times the bare program's, and no wake-up the
// bare program does not have: nothing is due.

#include "AimReport.h"
#include "ProgramProcess.h"
#include "TrayDesktop.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace tarnwhistle;
using namespace tarnwhistle::benchmarks;

namespace {

constexpr int storedItemCount = 10'000;
// However quickly the start-up work ends, the quiet time starts no earlier than this.
constexpr int minimumSettleMilliseconds = 3000;
// The start-up work has ended when a second passes with less CPU than this.
constexpr double quietSecondCpu = 0.002;
constexpr int maximumSettleMilliseconds = 30000;
// How long a program has to show its tray icon once it says it started.
constexpr int trayIconMilliseconds = 10000;
// The aim on CPU at rest, against the bare tray program.
constexpr double aimRatio = 1.2;

int idleSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("TARNWHISTLE_IDLE_SECONDS");
    return seconds > 0 ? seconds : 60;
}

struct IdleCost {
    double cpuSeconds = 0;
    ThreadSwitches mainThread;
    ThreadSwitches allThreads;
};

// The two minutes after the start.
struct IdleMinutes {
    IdleCost first;
    IdleCost second;
};

std::unique_ptr<TrayDesktop> desktop;
std::map<std::string, IdleMinutes> results;
bool anyFailure = false;

// CPU seconds of the process so far, to the nanosecond where the kernel counts it.
std::optional<double> cpuSeconds(qint64 pid)
{
    const std::optional<ProcessCounters> counters = ProcessCounters::read(pid);
    if (!counters) {
        return std::nullopt;
    }
    return counters->threadRuntimeGrowthSince(ProcessCounters{}).value_or(counters->cpuSeconds);
}

// Waits until the start-up work has ended: a whole second with next to no CPU.
bool settle(qint64 pid)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(minimumSettleMilliseconds));
    std::optional<double> last = cpuSeconds(pid);
    for (int waited = minimumSettleMilliseconds; waited < maximumSettleMilliseconds; waited += 1000) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::optional<double> now = cpuSeconds(pid);
        if (!last || !now) {
            return false;
        }
        if (*now - *last < quietSecondCpu) {
            return true;
        }
        last = now;
    }
    // Still busy: measured anyway, the figure shows it.
    return true;
}

void fail(benchmark::State& state, const QString& why)
{
    anyFailure = true;
    state.SkipWithError(why.toUtf8().constData());
}

void idle(benchmark::State& state, const std::string& key, const QString& program,
    const QStringList& arguments, int items)
{
    if (!desktop || !desktop->failure().isEmpty()) {
        fail(state, QStringLiteral("no desktop to run on"));
        return;
    }
    const ProgramHome home(items);
    QProcessEnvironment environment = home.environment();
    desktop->apply(environment);
    for (auto _ : state) {
        ProgramProcess process(program, arguments, environment);
        // Known only while the process runs.
        const qint64 pid = process.pid();
        if (!process.waitUntilStarted()) {
            fail(state, QStringLiteral("the program did not start"));
            return;
        }
        if (!desktop->waitForItemOf(pid, trayIconMilliseconds)) {
            fail(state,
                QStringLiteral("the program showed no tray icon: it is not in tray mode (items: %1)")
                    .arg(desktop->registeredItems().join(QLatin1Char(','))));
            return;
        }
        if (!settle(pid)) {
            fail(state, QStringLiteral("the program ended while it started"));
            return;
        }
        const std::optional<ProcessCounters> start = ProcessCounters::read(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
        const std::optional<ProcessCounters> middle = ProcessCounters::read(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
        const std::optional<ProcessCounters> end = ProcessCounters::read(pid);
        if (!start || !middle || !end || !process.terminate()) {
            fail(state, QStringLiteral("the program ended early or did not quit cleanly"));
            return;
        }
        const auto between = [pid](const ProcessCounters& before, const ProcessCounters& after) {
            return IdleCost{
                after.threadRuntimeGrowthSince(before).value_or(after.cpuSeconds - before.cpuSeconds),
                after.mainThreadGrowthSince(before, pid), after.allThreadsGrowthSince(before)};
        };
        const IdleMinutes minutes{between(*start, *middle), between(*middle, *end)};
        const IdleCost& cost = minutes.second;
        state.SetIterationTime(cost.cpuSeconds);
        state.counters["cpu_ms"] = cost.cpuSeconds * 1e3;
        state.counters["main_voluntary"] = static_cast<double>(cost.mainThread.voluntary);
        state.counters["main_involuntary"] = static_cast<double>(cost.mainThread.involuntary);
        state.counters["all_voluntary"] = static_cast<double>(cost.allThreads.voluntary);
        state.counters["all_involuntary"] = static_cast<double>(cost.allThreads.involuntary);
        state.counters["first_minute_cpu_ms"] = minutes.first.cpuSeconds * 1e3;
        results[key] = minutes;
    }
}

void tarnwhistleIdleEmptyStore(benchmark::State& state)
{
    idle(state, "empty", QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, 0);
}
BENCHMARK(tarnwhistleIdleEmptyStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void tarnwhistleIdle10000Items(benchmark::State& state)
{
    idle(state, "items", QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, storedItemCount);
}
BENCHMARK(tarnwhistleIdle10000Items)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void bareQtTrayIdle(benchmark::State& state)
{
    idle(state, "bare", QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("tray")}, 0);
}
BENCHMARK(bareQtTrayIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double perMinute(qint64 count)
{
    return static_cast<double>(count) * 60.0 / idleSeconds();
}

void print(const char* label, const IdleCost& cost)
{
    std::printf("  %-28s CPU %7.2f ms   wake-ups a minute: main thread %5.1f (+%5.1f preempted), "
                "all threads %5.1f (+%5.1f preempted)\n",
        label, cost.cpuSeconds * 1e3, perMinute(cost.mainThread.voluntary),
        perMinute(cost.mainThread.involuntary), perMinute(cost.allThreads.voluntary),
        perMinute(cost.allThreads.involuntary));
}

// The program at rest against the bare one: its CPU ratio, and whether it wakes where the bare
// one does not (a thread's own wake-ups are its voluntary switches; preemptions come from the
// machine). A bare program that used no measurable CPU counts as this much, so that the ratio
// says something.
constexpr double cpuFloorSeconds = 0.0001;

void compare(const char* label, const IdleCost& program, const IdleCost& bare)
{
    const double ratio = program.cpuSeconds / std::max(bare.cpuSeconds, cpuFloorSeconds);
    const bool quiet = program.allThreads.voluntary <= bare.allThreads.voluntary;
    std::printf("%-16s CPU %.2fx the bare tray program's (aim <= %.1fx; a floor of %.1f ms), %s: %s\n", label,
        ratio, aimRatio, cpuFloorSeconds * 1e3,
        quiet ? "no wake-up beyond the bare program's" : "wakes where the bare program does not",
        aimVerdict(ratio <= aimRatio && quiet));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    desktop = std::make_unique<TrayDesktop>(TrayDesktop::Keyring::empty);
    if (!desktop->failure().isEmpty()) {
        std::fprintf(stderr, "bench_app_idle: cannot measure, %s\n", qPrintable(desktop->failure()));
        desktop.reset();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    desktop.reset();
    const auto bare = results.find("bare");
    if (bare != results.end()) {
        const std::pair<const char*, const char*> programs[]{
            {"empty", "Tarnwhistle, empty store:"}, {"items", "Tarnwhistle, 10,000 items:"}};
        for (const auto& [title, minute] :
            {std::pair{"The first minute after the start", &IdleMinutes::first},
                std::pair{"The second minute, at rest", &IdleMinutes::second}}) {
            std::printf("\n%s (%d s, tray mode, nothing connected):\n", title, idleSeconds());
            for (const auto& [key, label] : programs) {
                if (const auto program = results.find(key); program != results.end()) {
                    print(label, program->second.*minute);
                }
            }
            print("bare Qt tray program:", bare->second.*minute);
        }
        std::printf("\nAt rest:\n");
        for (const auto& [key, label] :
            {std::pair{"empty", "Empty store:"}, std::pair{"items", "10,000 items:"}}) {
            if (const auto program = results.find(key); program != results.end()) {
                compare(label, program->second.second, bare->second.second);
            }
        }
    }
    benchmark::Shutdown();
    return anyFailure ? 1 : 0;
}
