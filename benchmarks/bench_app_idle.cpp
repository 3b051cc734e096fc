// The running program at rest: started with 10,000 items in its store and no window, then left
// alone for 60 seconds (TARNWHISTLE_IDLE_SECONDS to change it), with no token, so no poll falls
// in the window. Its CPU time and its wake-ups (the growth of the voluntary and involuntary
// context switches of its threads) over that time, against a bare Qt program that only runs an
// event loop. Aim: no more than the bare program.

#include "ProgramProcess.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

using namespace tarnwhistle;
using namespace tarnwhistle::benchmarks;

namespace {

constexpr int storedItemCount = 10'000;
// Let the start-up work (the store's load, the first timers) end before the quiet time counts.
constexpr int settleMilliseconds = 3000;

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

std::map<std::string, IdleCost> results;

void idle(benchmark::State& state, const std::string& key, const QString& program,
    const QStringList& arguments, int items)
{
    const ProgramHome home(items);
    for (auto _ : state) {
        ProgramProcess process(program, arguments, home.environment());
        if (!process.waitUntilStarted()) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMilliseconds));
        const std::optional<ProcessCounters> before = ProcessCounters::read(process.pid());
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
        const std::optional<ProcessCounters> after = ProcessCounters::read(process.pid());
        if (!before || !after || !process.terminate()) {
            state.SkipWithError("the program ended early or did not quit cleanly");
            return;
        }
        const IdleCost cost{after->cpuSeconds - before->cpuSeconds,
            after->mainThreadGrowthSince(*before, process.pid()), after->allThreadsGrowthSince(*before)};
        state.SetIterationTime(cost.cpuSeconds);
        state.counters["cpu_ms"] = cost.cpuSeconds * 1e3;
        state.counters["main_voluntary"] = static_cast<double>(cost.mainThread.voluntary);
        state.counters["main_involuntary"] = static_cast<double>(cost.mainThread.involuntary);
        state.counters["all_voluntary"] = static_cast<double>(cost.allThreads.voluntary);
        state.counters["all_involuntary"] = static_cast<double>(cost.allThreads.involuntary);
        results[key] = cost;
    }
}

void tarnwhistleIdle(benchmark::State& state)
{
    idle(state, "program", QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, storedItemCount);
}
BENCHMARK(tarnwhistleIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void bareQtEventLoopIdle(benchmark::State& state)
{
    idle(state, "bare", QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("loop")}, 0);
}
BENCHMARK(bareQtEventLoopIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void print(const char* label, const IdleCost& cost)
{
    std::printf("%-28s CPU %8.1f ms   wake-ups: main thread %lld voluntary + %lld involuntary, "
                "all threads %lld + %lld\n",
        label, cost.cpuSeconds * 1e3, static_cast<long long>(cost.mainThread.voluntary),
        static_cast<long long>(cost.mainThread.involuntary),
        static_cast<long long>(cost.allThreads.voluntary),
        static_cast<long long>(cost.allThreads.involuntary));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto program = results.find("program");
    const auto bare = results.find("bare");
    if (program != results.end() && bare != results.end()) {
        std::printf("\nIdle for %d s with no window (aim: the program no more than the bare event loop):\n",
            idleSeconds());
        print("Tarnwhistle, 10,000 items:", program->second);
        print("bare Qt event loop:", bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
