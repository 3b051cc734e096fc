// From the start of the process to the model started (the program's "Started" line), with an
// empty store and with 10,000 stored items, against a minimal Qt program that creates its
// QApplication and quits. Real time; the ratio to the minimal program is printed.

#include "ProgramProcess.h"

#include <QCoreApplication>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto minimal = bestSeconds.find("minimal");
    if (minimal != bestSeconds.end() && minimal->second > 0) {
        std::printf("\nProcess start to model started, best of 10 (minimal QApplication: %.1f ms):\n",
            minimal->second * 1e3);
        for (const char* key : {"items:0", "items:10000"}) {
            const auto found = bestSeconds.find(key);
            if (found != bestSeconds.end()) {
                std::printf("  %-14s %8.1f ms   ratio %.1fx\n",
                    std::string(key) == "items:0" ? "empty store:" : "10,000 items:", found->second * 1e3,
                    found->second / minimal->second);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
