// The memory of the running program at rest with 10,000 stored items, after its inbox has been
// shown (without a tray, as here, the inbox opens as a window at start), against a bare Qt Widgets
// program that shows one tray icon and one label. Both are read from /proc/<pid>/smaps_rollup once
// each has settled (its threads have run less than 2 ms over a second): the resident size, aimed
// at no more than the bare program's plus 12 MB, and the private dirty memory (what the program
// itself wrote and no other process shares), aimed at no more than 12 MB.

#include "AimReport.h"
#include "ProgramProcess.h"
#include "SettledProcess.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

using namespace tarnwhistle;
using namespace tarnwhistle::benchmarks;

namespace {

struct Footprint {
    double resident = 0;
    double privateDirty = 0;
};

std::map<std::string, Footprint> footprints;

// Starts the program, waits until it has settled and reads its memory.
void measure(benchmark::State& state, const QString& program, const QStringList& arguments, int storedItems,
    const std::string& name)
{
    const ProgramHome home(storedItems);
    for (auto _ : state) {
        ProgramProcess process(program, arguments, home.environment());
        if (!process.waitUntilStarted() || !waitUntilIdle(process.pid())) {
            state.SkipWithError("the program did not start or did not settle");
            return;
        }
        const std::optional<double> resident = memoryFigure(process.pid(), "Rss:");
        const std::optional<double> privateDirty = memoryFigure(process.pid(), "Private_Dirty:");
        if (!resident || !privateDirty || !process.terminate()) {
            state.SkipWithError("the program's memory could not be read or it did not quit cleanly");
            return;
        }
        state.counters["resident_MB"] = *resident;
        state.counters["private_dirty_MB"] = *privateDirty;
        footprints[name] = {*resident, *privateDirty};
    }
}

void programAtRest(benchmark::State& state)
{
    measure(state, QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, 10'000, "program");
}
BENCHMARK(programAtRest)->Iterations(1)->Unit(benchmark::kMillisecond);

void bareTrayProgram(benchmark::State& state)
{
    measure(state, QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("tray")}, 0, "bare");
}
BENCHMARK(bareTrayProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto program = footprints.find("program");
    const auto bare = footprints.find("bare");
    if (program == footprints.end() || bare == footprints.end()) {
        return 0;
    }
    constexpr double residentAllowance = 12;
    constexpr double privateDirtyAim = 12;
    const Footprint& ours = program->second;
    const Footprint& floor = bare->second;
    std::printf("\nMemory at rest with 10,000 items (load average %s):\n", loadAverage().constData());
    std::printf("  resident:      %6.1f MB, bare Qt tray program %6.1f MB, ratio %.2fx, %+.1f MB   "
                "aim <= bare + %.0f MB   %s\n",
        ours.resident, floor.resident, ours.resident / floor.resident, ours.resident - floor.resident,
        residentAllowance, aimVerdict(ours.resident <= floor.resident + residentAllowance));
    std::printf("  private dirty: %6.1f MB, bare Qt tray program %6.1f MB, ratio %.2fx, %+.1f MB   "
                "aim <= %.0f MB   %s\n",
        ours.privateDirty, floor.privateDirty, ours.privateDirty / floor.privateDirty,
        ours.privateDirty - floor.privateDirty, privateDirtyAim,
        aimVerdict(ours.privateDirty <= privateDirtyAim));
    return 0;
}
