// The resident memory of the running program, at rest with 10,000 stored items after its inbox
// has been shown (without a tray, as here, the inbox opens as a window at start), against a
// minimal Qt Widgets program that shows one tray icon and one label. Both are read from
// /proc/<pid>/status once each has settled; the difference is printed against its aim of 20 MB.

#include "ProgramProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

using namespace tarnwhistle;
using namespace tarnwhistle::benchmarks;

namespace {

std::map<std::string, double> residentMegabytes;

// VmRSS of the process, in megabytes.
std::optional<double> residentSize(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            const double kilobytes = line.mid(6).trimmed().split(' ').value(0).toDouble(&ok);
            return ok ? std::optional<double>(kilobytes / 1024.0) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Starts the program, lets it settle for a few seconds and reads its resident size.
void measure(benchmark::State& state, const QString& program, const QStringList& arguments, int storedItems,
    const std::string& name)
{
    const ProgramHome home(storedItems);
    for (auto _ : state) {
        ProgramProcess process(program, arguments, home.environment());
        if (!process.waitUntilStarted()) {
            state.SkipWithError("the program did not start");
            return;
        }
        // The model loads the store and the inbox draws its rows after the start line.
        QThread::sleep(3);
        const std::optional<double> resident = residentSize(process.pid());
        if (!resident || !process.terminate()) {
            state.SkipWithError("the program's memory could not be read or it did not quit cleanly");
            return;
        }
        state.counters["resident_MB"] = *resident;
        residentMegabytes[name] = *resident;
    }
}

void programAtRest(benchmark::State& state)
{
    measure(state, QStringLiteral(TARNWHISTLE_EXECUTABLE), {}, 10'000, "program");
}
BENCHMARK(programAtRest)->Iterations(1)->Unit(benchmark::kMillisecond);

void minimalTrayProgram(benchmark::State& state)
{
    measure(state, QStringLiteral(QT_BASELINE_EXECUTABLE), {QStringLiteral("tray")}, 0, "minimal");
}
BENCHMARK(minimalTrayProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto program = residentMegabytes.find("program");
    const auto minimal = residentMegabytes.find("minimal");
    if (program != residentMegabytes.end() && minimal != residentMegabytes.end()) {
        const double extra = program->second - minimal->second;
        std::printf("Resident memory: program with 10,000 items %.1f MB, minimal tray program %.1f MB, "
                    "%.1f MB more (aim: at most 20 MB more)\n",
            program->second, minimal->second, extra);
    }
    return 0;
}
