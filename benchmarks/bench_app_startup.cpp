// The start of the program as users start it, against a bare Qt program on the same desktop. Both
// run in tray mode on a TrayDesktop of their own (an X server, a private session bus with a
// panel's StatusNotifierWatcher, which each one's tray icon must register with, and an unlocked
// keyring holding a GitHub token, so the program reads a token and polls at start; every service
// host is a closed port on the loopback, so that poll fails at once and nothing leaves the
// machine). Each start has a fresh home. Measured, in turns, 9 starts each (TARNWHISTLE_STARTS
// for more) of the program with an empty store, the program with 10,000 stored items, and the bare
// program ("qt_baseline tray": one tray icon and one label):
// - the CPU time of all its threads from exec until it has settled (a second in which they ran
//   less than 2 ms), the median with its spread, against the bare program's; aims: at most 1.6
//   times the bare program's with an empty store, at most 2.5 times with 10,000 items;
// - the real time from exec to the program's "Started" line (its model started), beside a
//   minimal QApplication that is created on the same desktop and quits at once ("qt_baseline
//   quit", from exec to its end; one run after each round of starts); no aim.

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

std::unique_ptr<TrayDesktop> desktop;
std::unique_ptr<StoreFile> emptyStore;
std::unique_ptr<StoreFile> itemsStore;
StartsInTurns starts;
QList<double> minimalSeconds;
bool anyFailure = false;

void fail(benchmark::State& state, const QString& why)
{
    anyFailure = true;
    state.SkipWithError(why.toUtf8().constData());
}

double medianMilliseconds(const std::string& key, double StartSample::*figure)
{
    return Spread::of(starts.samples[key], [figure](const StartSample& sample) { return sample.*figure; })
               .median
        * 1e3;
}

// A QApplication created on the desktop that quits at once: the real time from exec to its end.
std::optional<double> minimalApplicationRun()
{
    const ProgramHome home(*emptyStore);
    QProcessEnvironment environment = home.environment();
    desktop->apply(environment);
    ProgramProcess process(QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("quit")}, environment);
    return process.waitUntilFinished();
}

// Rounds of starts: the program with an empty store, with 10,000 items and the bare tray program in
// turns, then the minimal QApplication.
void startToIdle(benchmark::State& state)
{
    const QList<StartedProgram> programs{
        {"empty", QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, emptyStore.get()},
        {"items", QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, itemsStore.get()},
        {"bare", QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("tray")}, emptyStore.get()}};
    for (auto _ : state) {
        for (int round = 0; round < startCount(); ++round) {
            if (!startRound(*desktop, programs, round, starts)) {
                fail(state, starts.failure);
                return;
            }
            const std::optional<double> finished = minimalApplicationRun();
            if (!finished) {
                fail(state, QStringLiteral("the minimal QApplication did not end cleanly"));
                return;
            }
            minimalSeconds.append(*finished);
        }
    }
    for (const char* key : {"empty", "items", "bare"}) {
        state.counters[std::string(key) + "_cpu_ms"] = medianMilliseconds(key, &StartSample::cpuSeconds);
    }
    state.counters["empty_started_ms"] = medianMilliseconds("empty", &StartSample::startedSeconds);
    state.counters["items_started_ms"] = medianMilliseconds("items", &StartSample::startedSeconds);
    state.counters["minimal_ms"] = Spread::of(minimalSeconds).median * 1e3;
}
BENCHMARK(startToIdle)->Iterations(1)->Unit(benchmark::kSecond);

void printSpread(const char* label, const Spread& spread)
{
    std::printf("  %-24s %8.1f ms (%.1f-%.1f)", label, spread.median * 1e3, spread.minimum * 1e3,
        spread.maximum * 1e3);
}

void printStartToIdle()
{
    const auto cpu = [](const StartSample& sample) { return sample.cpuSeconds; };
    const Spread bare = Spread::of(starts.samples["bare"], cpu);
    if (bare.count == 0 || bare.median <= 0) {
        return;
    }
    std::printf("\nCPU from exec to idle, tray mode, keyring with a GitHub token, median of %lld starts "
                "(min-max), load average %s:\n",
        static_cast<long long>(bare.count), loadAverage().constData());
    printSpread("bare Qt tray program:", bare);
    std::printf("\n");
    const struct {
        const char* key;
        const char* label;
        double aim;
    } cases[] = {{"empty", "empty store:", 1.6}, {"items", "10,000 items:", 2.5}};
    for (const auto& entry : cases) {
        const Spread program = Spread::of(starts.samples[entry.key], cpu);
        if (program.count == 0) {
            continue;
        }
        const double ratio = program.median / bare.median;
        printSpread(entry.label, program);
        std::printf("   ratio %.2fx the bare program's   aim <= %.1fx   %s\n", ratio, entry.aim,
            aimVerdict(ratio <= entry.aim));
    }
}

void printStartToStarted()
{
    const Spread minimal = Spread::of(minimalSeconds);
    if (minimal.count == 0 || minimal.median <= 0) {
        return;
    }
    std::printf(
        "\nReal time from exec to \"Started\" (the model started), median of %lld starts (min-max):\n",
        static_cast<long long>(minimal.count));
    printSpread("minimal QApplication:", minimal);
    std::printf("   (exec to its end)\n");
    for (const auto& [key, label] :
        {std::pair{"empty", "empty store:"}, std::pair{"items", "10,000 items:"}}) {
        const Spread program = Spread::of(
            starts.samples[key], [](const StartSample& sample) { return sample.startedSeconds; });
        if (program.count == 0) {
            continue;
        }
        printSpread(label, program);
        std::printf("   ratio %.1fx\n", program.median / minimal.median);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    desktop = std::make_unique<TrayDesktop>(TrayDesktop::Keyring::withGitHubToken);
    if (!desktop->failure().isEmpty()) {
        std::fprintf(stderr, "bench_app_startup: cannot measure, %s\n", qPrintable(desktop->failure()));
        return 1;
    }
    emptyStore = std::make_unique<StoreFile>(0);
    itemsStore = std::make_unique<StoreFile>(storedItemCount);
    benchmark::RunSpecifiedBenchmarks();
    desktop.reset();
    printStartToIdle();
    printStartToStarted();
    benchmark::Shutdown();
    return anyFailure ? 1 : 0;
}
