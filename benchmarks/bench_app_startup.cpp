// The start of the program, with an empty store and with 10,000 stored items, against a bare Qt
// program: the CPU time from the start of the process until it has settled (its threads have run
// less than 2 ms over a second), beside a bare Qt program that shows one tray icon and one label;
// and the real time from the start of the process to the model started (the program's "Started"
// line), beside a bare Qt program that creates its QApplication and quits. Each figure is the best
// of its runs; the ratios are printed against their aims.

#include "AimReport.h"
#include "ProgramProcess.h"
#include "SettledProcess.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using namespace tarnwhistle;
using namespace tarnwhistle::benchmarks;

namespace {

std::map<std::string, double> bestSeconds;

void keepBest(const std::string& name, double seconds)
{
    const auto found = bestSeconds.find(name);
    bestSeconds[name] = found == bestSeconds.end() ? seconds : std::min(found->second, seconds);
}

std::optional<double> best(const std::string& name)
{
    const auto found = bestSeconds.find(name);
    return found == bestSeconds.end() ? std::nullopt : std::optional<double>(found->second);
}

// CPU time from the start of the process until it has settled.
void measureStartToIdle(benchmark::State& state, const QString& program, const QStringList& arguments,
    int storedItems, const std::string& name)
{
    const ProgramHome home(storedItems);
    for (auto _ : state) {
        ProgramProcess process(program, arguments, home.environment());
        if (!process.waitUntilStarted()) {
            state.SkipWithError("the program did not start");
            return;
        }
        const std::optional<double> cpu = waitUntilIdle(process.pid());
        if (!cpu || !process.terminate()) {
            state.SkipWithError("the program did not settle or did not quit cleanly");
            return;
        }
        state.SetIterationTime(*cpu);
        state.counters["cpu_ms"] = *cpu * 1e3;
        keepBest(name, *cpu);
    }
}

void programStartToIdle(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(0));
    measureStartToIdle(
        state, QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, items, "idle items:" + std::to_string(items));
}
BENCHMARK(programStartToIdle)
    ->Arg(0)
    ->Arg(10'000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void bareTrayProgramStartToIdle(benchmark::State& state)
{
    measureStartToIdle(
        state, QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("tray")}, 0, "idle bare");
}
BENCHMARK(bareTrayProgramStartToIdle)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void programStart(benchmark::State& state)
{
    const ProgramHome home(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ProgramProcess process(QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, home.environment());
        const std::optional<double> started = process.waitUntilStarted();
        if (!started || !process.terminate()) {
            state.SkipWithError("the program did not start or did not quit cleanly");
            return;
        }
        state.SetIterationTime(*started);
        keepBest("items:" + std::to_string(state.range(0)), *started);
    }
}
BENCHMARK(programStart)->Arg(0)->Arg(10'000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void minimalQtApplication(benchmark::State& state)
{
    const ProgramHome home(0);
    for (auto _ : state) {
        ProgramProcess process(
            QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("quit")}, home.environment());
        const std::optional<double> finished = process.waitUntilFinished();
        if (!finished) {
            state.SkipWithError("the minimal program did not end cleanly");
            return;
        }
        state.SetIterationTime(*finished);
        keepBest("minimal", *finished);
    }
}
BENCHMARK(minimalQtApplication)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

void printStartToIdle()
{
    const std::optional<double> bare = best("idle bare");
    if (!bare || *bare <= 0) {
        return;
    }
    std::printf("\nStart to idle, CPU time, best of 5 (load average %s):\n", loadAverage().constData());
    std::printf("  %-26s %8.1f ms\n", "bare Qt tray program:", *bare * 1e3);
    const struct {
        const char* key;
        const char* label;
        double aim;
    } cases[] = {{"idle items:0", "empty store:", 1.5}, {"idle items:10000", "10,000 items:", 3.0}};
    for (const auto& entry : cases) {
        if (const std::optional<double> cpu = best(entry.key)) {
            const double ratio = *cpu / *bare;
            std::printf("  %-26s %8.1f ms   ratio %.2fx   aim <= %.1fx bare   %s\n", entry.label, *cpu * 1e3,
                ratio, entry.aim, aimVerdict(ratio <= entry.aim));
        }
    }
}

void printStartToStarted()
{
    const std::optional<double> minimal = best("minimal");
    if (!minimal || *minimal <= 0) {
        return;
    }
    std::printf("\nProcess start to model started, real time, best of 10 (minimal QApplication: %.1f ms):\n",
        *minimal * 1e3);
    for (const char* key : {"items:0", "items:10000"}) {
        if (const std::optional<double> started = best(key)) {
            std::printf("  %-26s %8.1f ms   ratio %.1fx\n",
                std::string(key) == "items:0" ? "empty store:" : "10,000 items:", *started * 1e3,
                *started / *minimal);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printStartToIdle();
    printStartToStarted();
    benchmark::Shutdown();
    return 0;
}
