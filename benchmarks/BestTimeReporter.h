#pragma once

#include "AimReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwhistle {

// Prints as the console reporter does and keeps, per benchmark, the best time per iteration over
// its repetitions, so that a benchmark's main can compare two of them.
class BestTimeReporter : public benchmark::ConsoleReporter {
public:
    // Which time of a run counts, and under which name it is kept.
    using Seconds = std::function<double(const Run&)>;
    using Key = std::function<std::string(const Run&)>;

    static double realTime(const Run& run)
    {
        return run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    static double cpuTime(const Run& run)
    {
        return run.cpu_accumulated_time / static_cast<double>(run.iterations);
    }
    static std::string functionName(const Run& run) { return run.run_name.function_name; }

    explicit BestTimeReporter(Seconds seconds = realTime, Key key = functionName)
        : m_seconds(std::move(seconds))
        , m_key(std::move(key))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const double seconds = m_seconds(run);
                const auto [entry, inserted] = m_best.try_emplace(m_key(run), seconds);
                if (!inserted) {
                    entry->second = std::min(entry->second, seconds);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Runs the benchmarks the command line selects and reports them here; false when the command
    // line holds an argument the benchmark library does not know.
    bool runSpecifiedBenchmarks(int& argc, char** argv)
    {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return false;
        }
        benchmark::RunSpecifiedBenchmarks(this);
        benchmark::Shutdown();
        return true;
    }

    // Nothing when a filter left the benchmark out.
    std::optional<double> best(const std::string& key) const
    {
        const auto found = m_best.find(key);
        return found == m_best.end() ? std::nullopt : std::optional<double>(found->second);
    }

    // The aim line of the best times kept under `figureKey` and `floorKey`; nothing when a filter
    // left one of the two out.
    void printAgainstFloor(const std::string& figureKey, const std::string& figure,
        const std::string& floorKey, const std::string& floor, double aimedRatio) const
    {
        const std::optional<double> measured = best(figureKey);
        const std::optional<double> plain = best(floorKey);
        if (measured && plain) {
            benchmarks::printAgainstFloor(figure, *measured, floor, *plain, aimedRatio);
        }
    }

private:
    Seconds m_seconds;
    Key m_key;
    std::map<std::string, double> m_best;
};

} // namespace tarnwhistle
