// The memory of the running program once its start has settled, as users run it, against a bare
// Qt program on the same desktop. Both run in tray mode on a TrayDesktop of their own (an X
// server, a private session bus with a panel's StatusNotifierWatcher, which each one's tray icon
// must register with, and an unlocked keyring holding a GitHub token, so the program reads a token
// and polls at start; every service host is a closed port on the loopback, so that poll fails at
// once and nothing leaves the machine); the inbox is not shown. Each start has a fresh home.
// Measured, in turns, 9 starts each (TARNWHISTLE_STARTS for more) of the program with an empty
// store, the program with 10,000 stored items, and the bare program ("qt_baseline tray": one tray
// icon and one label), each read from /proc/<pid>/smaps_rollup once it has settled (a second in
// which its threads ran less than 2 ms); medians with their spread:
// - the private dirty memory (what the process itself wrote and shares with no other process)
//   with 10,000 items, aimed at no more than the bare program's plus 8 MB;
// - the resident size with an empty store and with 10,000 items, beside the bare program's; no aim.

#include "AimReport.h"
#include "TrayStarts.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace tarnwhistle;
using namespace tarnwhistle::benchmarks;

namespace {

// The most private dirty memory the program may have beyond the bare program's.
constexpr double privateDirtyAllowanceMegabytes = 8;

std::unique_ptr<TrayDesktop> desktop;
std::unique_ptr<StoreFile> emptyStore;
std::unique_ptr<StoreFile> itemsStore;
StartsInTurns starts;
bool anyFailure = false;

Spread spreadOf(const std::string& key, double StartSample::*figure)
{
    return Spread::of(starts.samples[key], [figure](const StartSample& sample) { return sample.*figure; });
}

void memoryAtRest(benchmark::State& state)
{
    for (auto _ : state) {
        starts = startInTurns(*desktop,
            {{"empty", QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, emptyStore.get()},
                {"items", QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, itemsStore.get()},
                {"bare", QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("tray")}, emptyStore.get()}},
            startCount());
        if (!starts.failure.isEmpty()) {
            anyFailure = true;
            state.SkipWithError(starts.failure.toUtf8().constData());
            return;
        }
    }
    for (const char* key : {"empty", "items", "bare"}) {
        state.counters[std::string(key) + "_resident_MB"]
            = spreadOf(key, &StartSample::residentMegabytes).median;
        state.counters[std::string(key) + "_private_dirty_MB"]
            = spreadOf(key, &StartSample::privateDirtyMegabytes).median;
    }
}
BENCHMARK(memoryAtRest)->Iterations(1)->Unit(benchmark::kSecond);

void printSpread(const char* label, const Spread& spread)
{
    std::printf("  %-34s %6.1f MB (%.1f-%.1f)", label, spread.median, spread.minimum, spread.maximum);
}

// The program's figure beside the bare program's, and the difference of their medians.
double printBesideBare(const char* label, const Spread& program, const Spread& bare)
{
    printSpread(label, program);
    std::printf("   bare %.1f MB (%.1f-%.1f)   %+.1f MB", bare.median, bare.minimum, bare.maximum,
        program.median - bare.median);
    return program.median - bare.median;
}

void printMemory()
{
    const Spread bareResident = spreadOf("bare", &StartSample::residentMegabytes);
    const Spread barePrivate = spreadOf("bare", &StartSample::privateDirtyMegabytes);
    if (bareResident.count == 0 || spreadOf("items", &StartSample::residentMegabytes).count == 0) {
        return;
    }
    std::printf("\nMemory at rest, tray mode, keyring with a GitHub token, median of %lld starts (min-max), "
                "load average %s:\n",
        static_cast<long long>(bareResident.count), loadAverage().constData());
    const double beyond = printBesideBare(
        "private dirty, 10,000 items:", spreadOf("items", &StartSample::privateDirtyMegabytes), barePrivate);
    std::printf("   aim <= bare + %.0f MB   %s\n", privateDirtyAllowanceMegabytes,
        aimVerdict(beyond <= privateDirtyAllowanceMegabytes));
    printBesideBare(
        "private dirty, empty store:", spreadOf("empty", &StartSample::privateDirtyMegabytes), barePrivate);
    std::printf("   (no aim)\n");
    printBesideBare(
        "resident, empty store:", spreadOf("empty", &StartSample::residentMegabytes), bareResident);
    std::printf("   (no aim)\n");
    printBesideBare(
        "resident, 10,000 items:", spreadOf("items", &StartSample::residentMegabytes), bareResident);
    std::printf("   (no aim)\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    desktop = std::make_unique<TrayDesktop>(TrayDesktop::Keyring::withGitHubToken);
    if (!desktop->failure().isEmpty()) {
        std::fprintf(stderr, "bench_app_memory: cannot measure, %s\n", qPrintable(desktop->failure()));
        return 1;
    }
    emptyStore = std::make_unique<StoreFile>(0);
    itemsStore = std::make_unique<StoreFile>(storedItemCount);
    benchmark::RunSpecifiedBenchmarks();
    desktop.reset();
    printMemory();
    benchmark::Shutdown();
    return anyFailure ? 1 : 0;
}
