#pragma once

// What the kernel counts for a running process once it has settled: the CPU time its threads
// have run, to the nanosecond, and its resident and private dirty memory. Its CPU time in clock
// ticks and the context switches of its threads are in ProgramProcess.h.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <optional>

namespace tarnwhistle::benchmarks {

// Nanoseconds every live thread of the process has run (the scheduler's own count, finer than
// the clock ticks of /proc/<pid>/stat); a thread that has already ended is not counted. Nothing
// when the process is gone.
inline std::optional<qint64> threadRunTime(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists()) {
        return std::nullopt;
    }
    qint64 total = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly)) {
            total += schedstat.readAll().split(' ').value(0).toLongLong();
        }
    }
    return total;
}

// Waits until the process has run less than `quietNanoseconds` over `window` milliseconds and
// gives the CPU seconds its threads had run by then; nothing when it ended or never settled within
// `limit` milliseconds.
inline std::optional<double> waitUntilIdle(
    qint64 pid, int window = 1000, qint64 quietNanoseconds = 2'000'000, int limit = 30'000)
{
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> before = threadRunTime(pid);
    while (before && clock.elapsed() < limit) {
        QThread::msleep(static_cast<unsigned long>(window));
        const std::optional<qint64> after = threadRunTime(pid);
        if (!after) {
            return std::nullopt;
        }
        if (*after - *before < quietNanoseconds) {
            return static_cast<double>(*before) / 1e9;
        }
        before = after;
    }
    return std::nullopt;
}

// One line of /proc/<pid>/smaps_rollup ("Rss:", "Private_Dirty:", ...) in megabytes.
inline std::optional<double> memoryFigure(qint64 pid, const QByteArray& key)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        if (line.startsWith(key)) {
            bool ok = false;
            const double kilobytes = line.mid(key.size()).trimmed().split(' ').value(0).toDouble(&ok);
            return ok ? std::optional<double>(kilobytes / 1024.0) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace tarnwhistle::benchmarks
