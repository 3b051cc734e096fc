#pragma once

// Starts of a program as a user's session starts it: on a TrayDesktop (its own X server, private
// session bus, panel watcher and, as the benchmarks here set it up, an unlocked keyring holding a
// GitHub token), in a fresh home each time, every service host on a closed port of the loopback.
// Each start is measured from exec until the program has settled, and the starts of the programs
// compared are made in turns, so that a change of the machine's load falls on all of them alike.

#include "ProgramProcess.h"
#include "SettledProcess.h"
#include "TrayDesktop.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarnwhistle::benchmarks {

// What one start cost, read once the program had settled: its threads ran less than 2 ms over a
// second. The CPU time is that of every thread alive then (the scheduler's count, to the
// nanosecond), the memory from /proc/<pid>/smaps_rollup.
struct StartSample {
    // Real time from exec to the program's "Started" line.
    double startedSeconds = 0;
    double cpuSeconds = 0;
    double residentMegabytes = 0;
    // What the process itself wrote and shares with no other.
    double privateDirtyMegabytes = 0;
};

// A sample, or why there is none.
struct StartOutcome {
    std::optional<StartSample> sample;
    QString failure;
};

// How long a program has to show its tray icon once it says it started.
inline constexpr int trayIconMilliseconds = 10000;

// The items in the store of the larger start.
inline constexpr int storedItemCount = 10'000;

// Starts of each program: 9, or more through TARNWHISTLE_STARTS.
inline int startCount()
{
    return std::max(qEnvironmentVariableIntValue("TARNWHISTLE_STARTS"), 9);
}

// One start of `program` in a fresh home (with a copy of `store`) on `desktop`. The program must
// show its tray icon there, which tells that it runs in tray mode as it does for users.
inline StartOutcome startOnDesktop(
    const TrayDesktop& desktop, const QString& program, const QStringList& arguments, const StoreFile& store)
{
    const ProgramHome home(store);
    QProcessEnvironment environment = home.environment();
    desktop.apply(environment);
    ProgramProcess process(program, arguments, environment);
    // Known only while the process runs.
    const qint64 pid = process.pid();
    const std::optional<double> started = process.waitUntilStarted();
    if (!started) {
        return {std::nullopt, QStringLiteral("the program did not start")};
    }
    if (!desktop.waitForItemOf(pid, trayIconMilliseconds)) {
        return {std::nullopt,
            QStringLiteral("the program showed no tray icon: it is not in tray mode (items: %1)")
                .arg(desktop.registeredItems().join(QLatin1Char(',')))};
    }
    const std::optional<double> cpu = waitUntilIdle(pid);
    if (!cpu) {
        return {std::nullopt, QStringLiteral("the program ended or did not settle within 30 s")};
    }
    const std::optional<double> resident = memoryFigure(pid, "Rss:");
    const std::optional<double> privateDirty = memoryFigure(pid, "Private_Dirty:");
    if (!resident || !privateDirty) {
        return {std::nullopt, QStringLiteral("the program's memory could not be read")};
    }
    if (!process.terminate()) {
        return {std::nullopt, QStringLiteral("the program did not quit cleanly on SIGTERM")};
    }
    return {StartSample{*started, *cpu, *resident, *privateDirty}, {}};
}

// A program to start, in a home with the store it is given.
struct StartedProgram {
    std::string key;
    QString program;
    QStringList arguments;
    const StoreFile* store = nullptr;
};

// The samples of starts taken in turns, by program, or the first failure.
struct StartsInTurns {
    std::map<std::string, QList<StartSample>> samples;
    QString failure;
};

// One round of starts: each program once, beginning with program `round` (modulo their number);
// the samples go into `into`. False, with the failure noted, when one failed.
inline bool startRound(
    const TrayDesktop& desktop, const QList<StartedProgram>& programs, int round, StartsInTurns& into)
{
    for (qsizetype turn = 0; turn < programs.size(); ++turn) {
        const StartedProgram& started = programs.at((round + turn) % programs.size());
        const StartOutcome outcome
            = startOnDesktop(desktop, started.program, started.arguments, *started.store);
        if (!outcome.sample) {
            into.failure = QString::fromStdString(started.key) + QStringLiteral(": ") + outcome.failure;
            return false;
        }
        into.samples[started.key].append(*outcome.sample);
    }
    return true;
}

// `rounds` rounds of starts: each program is started once a round, and round r begins with
// program r, so that none is always the first after the benchmark's own pause.
inline StartsInTurns startInTurns(
    const TrayDesktop& desktop, const QList<StartedProgram>& programs, int rounds)
{
    StartsInTurns result;
    for (int round = 0; round < rounds; ++round) {
        if (!startRound(desktop, programs, round, result)) {
            break;
        }
    }
    return result;
}

// The median of some figures and their spread.
struct Spread {
    double median = 0;
    double minimum = 0;
    double maximum = 0;
    qsizetype count = 0;

    static Spread of(QList<double> values)
    {
        if (values.isEmpty()) {
            return {};
        }
        std::sort(values.begin(), values.end());
        const qsizetype middle = values.size() / 2;
        const double median
            = values.size() % 2 == 1 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
        return {median, values.constFirst(), values.constLast(), values.size()};
    }

    // The figure of each sample, spread.
    static Spread of(
        const QList<StartSample>& samples, const std::function<double(const StartSample&)>& figure)
    {
        QList<double> values;
        for (const StartSample& sample : samples) {
            values.append(figure(sample));
        }
        return of(values);
    }
};

// The machine's load average over 1, 5 and 15 minutes, as the kernel states it.
inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

} // namespace tarnwhistle::benchmarks
