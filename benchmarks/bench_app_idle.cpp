// The running program at rest, as users run it: in tray mode on a desktop of its own (a private
// session bus, an X server and a panel's StatusNotifierWatcher, which the program's tray icon
// registers with, and an unlocked keyring), nothing connected (the keyring holds no token: a
// connected program's first poll would fail against the closed loopback port and its retries
// would fall into the quiet time), once with an empty store and once with 10,000 items. Once
// its start-up work has ended it is left alone for two minutes, measured one after the other
// (60 seconds each; TARNWHISTLE_IDLE_SECONDS to change it): its CPU time and its wake-ups (the
// growth of the context switches of its main thread and of all its threads) in each, beside a bare
// Qt program that shows one tray icon on the same desktop. The first minute still holds what the
// start leaves behind; the second is the program at rest, and a wake-up that recurs shows in it.
// Aim, on the second minute: CPU no more than 1.2 times the bare program's, and no wake-up the
// bare program does not have: nothing is due.
//
// Then on a desktop without a keyring (nothing serves the Secret Service on its bus, and the bus
// cannot start one, as on a minimal window manager's session), where the program cannot read its
// login slots and waits for a keyring to come up: the program with an empty store and the bare
// program, each for three minutes. Its reads of a keyring that is there but does not answer back
// off to five minutes, so minutes 2 and 3 together are measured as its rest. Aim there: no wake-up
// and no CPU beyond the bare program's.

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
#include <optional>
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

// The first minute after the start, and the minutes after it that count as the program's rest.
struct IdleMinutes {
    IdleCost first;
    IdleCost rest;
};

// The desktop the programs run on now. One at a time: each serves the panel's watcher through a
// connection of the same name.
std::unique_ptr<TrayDesktop> currentDesktop;
std::optional<TrayDesktop::Keyring> currentKeyring;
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

// The desktop with `keyring`, made when the one before had another.
TrayDesktop& desktopWith(TrayDesktop::Keyring keyring)
{
    if (!currentDesktop || currentKeyring != keyring) {
        currentDesktop.reset();
        currentDesktop = std::make_unique<TrayDesktop>(keyring);
        currentKeyring = keyring;
    }
    return *currentDesktop;
}

// Runs `program` on the desktop with `keyring`: its first minute after settling, then
// `restMinutes` more as one span.
void idle(benchmark::State& state, const std::string& key, const QString& program,
    const QStringList& arguments, int items, TrayDesktop::Keyring keyring = TrayDesktop::Keyring::empty,
    int restMinutes = 1)
{
    const TrayDesktop& desktop = desktopWith(keyring);
    if (!desktop.failure().isEmpty()) {
        fail(state, QStringLiteral("no desktop to run on: ") + desktop.failure());
        return;
    }
    const ProgramHome home(items);
    QProcessEnvironment environment = home.environment();
    desktop.apply(environment);
    for (auto _ : state) {
        ProgramProcess process(program, arguments, environment);
        // Known only while the process runs.
        const qint64 pid = process.pid();
        if (!process.waitUntilStarted()) {
            fail(state, QStringLiteral("the program did not start"));
            return;
        }
        if (!desktop.waitForItemOf(pid, trayIconMilliseconds)) {
            fail(state,
                QStringLiteral("the program showed no tray icon: it is not in tray mode (items: %1)")
                    .arg(desktop.registeredItems().join(QLatin1Char(','))));
            return;
        }
        if (!settle(pid)) {
            fail(state, QStringLiteral("the program ended while it started"));
            return;
        }
        const std::optional<ProcessCounters> start = ProcessCounters::read(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
        const std::optional<ProcessCounters> middle = ProcessCounters::read(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds() * restMinutes));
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
        const IdleCost& cost = minutes.rest;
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

// Minutes 2 and 3 are its rest: a keyring read that backs off would fall into them.
constexpr int restMinutesWithoutKeyring = 2;

void tarnwhistleIdleWithoutKeyring(benchmark::State& state)
{
    idle(state, "no keyring", QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, 0, TrayDesktop::Keyring::none,
        restMinutesWithoutKeyring);
}
BENCHMARK(tarnwhistleIdleWithoutKeyring)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void bareQtTrayIdleWithoutKeyring(benchmark::State& state)
{
    idle(state, "bare, no keyring", QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("tray")}, 0,
        TrayDesktop::Keyring::none, restMinutesWithoutKeyring);
}
BENCHMARK(bareQtTrayIdleWithoutKeyring)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// `count` over `minutes` of measurement, as a count a minute.
double perMinute(qint64 count, int minutes)
{
    return static_cast<double>(count) * 60.0 / (idleSeconds() * minutes);
}

void print(const char* label, const IdleCost& cost, int minutes)
{
    std::printf("  %-28s CPU %7.2f ms   wake-ups a minute: main thread %5.1f (+%5.1f preempted), "
                "all threads %5.1f (+%5.1f preempted)\n",
        label, cost.cpuSeconds * 1e3, perMinute(cost.mainThread.voluntary, minutes),
        perMinute(cost.mainThread.involuntary, minutes), perMinute(cost.allThreads.voluntary, minutes),
        perMinute(cost.allThreads.involuntary, minutes));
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

// Without a keyring the program has nothing to do at rest: not one wake-up, and not a nanosecond
// of CPU, beyond the bare program's.
void compareAtRest(const char* label, const IdleCost& program, const IdleCost& bare)
{
    const qint64 wakeUps = program.allThreads.voluntary - bare.allThreads.voluntary;
    const double cpu = program.cpuSeconds - bare.cpuSeconds;
    std::printf("%-16s %lld wake-ups and %.3f ms CPU beyond the bare tray program's (aim: none and none): "
                "%s\n",
        label, static_cast<long long>(std::max<qint64>(wakeUps, 0)), std::max(cpu, 0.0) * 1e3,
        aimVerdict(wakeUps <= 0 && cpu <= 0));
}

// The report of the desktop with a keyring, then of the one without.
void report()
{
    const auto bare = results.find("bare");
    if (bare != results.end()) {
        const std::pair<const char*, const char*> programs[]{
            {"empty", "Tarnwhistle, empty store:"}, {"items", "Tarnwhistle, 10,000 items:"}};
        for (const auto& [title, minute] :
            {std::pair{"The first minute after the start", &IdleMinutes::first},
                std::pair{"The second minute, at rest", &IdleMinutes::rest}}) {
            std::printf("\n%s (%d s, tray mode, nothing connected):\n", title, idleSeconds());
            for (const auto& [key, label] : programs) {
                if (const auto program = results.find(key); program != results.end()) {
                    print(label, program->second.*minute, 1);
                }
            }
            print("bare Qt tray program:", bare->second.*minute, 1);
        }
        std::printf("\nAt rest:\n");
        for (const auto& [key, label] :
            {std::pair{"empty", "Empty store:"}, std::pair{"items", "10,000 items:"}}) {
            if (const auto program = results.find(key); program != results.end()) {
                compare(label, program->second.rest, bare->second.rest);
            }
        }
    }
    const auto program = results.find("no keyring");
    const auto bareWithout = results.find("bare, no keyring");
    if (program == results.end() || bareWithout == results.end()) {
        return;
    }
    std::printf(
        "\nWithout a keyring on the desktop (tray mode, empty store), the first minute after the start "
        "(%d s):\n",
        idleSeconds());
    print("Tarnwhistle:", program->second.first, 1);
    print("bare Qt tray program:", bareWithout->second.first, 1);
    std::printf("Minutes 2 and 3, at rest (%d s):\n", idleSeconds() * restMinutesWithoutKeyring);
    print("Tarnwhistle:", program->second.rest, restMinutesWithoutKeyring);
    print("bare Qt tray program:", bareWithout->second.rest, restMinutesWithoutKeyring);
    std::printf("\nAt rest without a keyring:\n");
    compareAtRest("Empty store:", program->second.rest, bareWithout->second.rest);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    currentDesktop.reset();
    report();
    benchmark::Shutdown();
    return anyFailure ? 1 : 0;
}
