#pragma once

// Runs the built program, or the bare Qt baseline, as a process of its own in a private home,
// and reads what the kernel counts for it.

#include "Cache/SQLiteNotificationStore.h"
#include "Models/NotificationItem.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarnwhistle::benchmarks {

// A store file of the program's with `count` inbox items (GitHub review requests in 40
// repositories), in the present format, made once and copied into as many homes as needed.
class StoreFile {
public:
    explicit StoreFile(int count)
    {
        if (count > 0) {
            SQLiteNotificationStore store(path());
            store.upsertItems(items(count));
        }
    }

    // The file; it does not exist for a count of none.
    QString path() const { return m_folder.filePath(QStringLiteral("Cache.sqlite")); }

    static QList<NotificationItem> items(int count)
    {
        const Timestamp base = Timestamp::now() - 86400;
        QList<NotificationItem> items;
        items.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QString repository = QStringLiteral("octo/repo-%1").arg(i % 40);
            items.append(
                NotificationItem::make(QStringLiteral("reviewRequested:%1#%2").arg(repository).arg(i),
                    NotificationSource::github, NotificationKind::reviewRequested, {}, {}, repository,
                    QStringLiteral("Improve the widget cache %1").arg(i),
                    QStringLiteral("PR requests your review"), QStringLiteral("octocat"),
                    QStringLiteral("%1#%2").arg(repository).arg(i),
                    QUrl(QStringLiteral("https://github.com/%1/pull/%2").arg(repository).arg(i)), base + i,
                    base + i + 30));
        }
        return items;
    }

private:
    QTemporaryDir m_folder;
};

// A home of its own for the program: its store (with `storedItemCount` inbox items, or a copy of a
// StoreFile), its settings, its instance lock. Every service host points at a closed port on the
// loopback, so nothing leaves the machine, and no session bus is reachable, so no keyring token
// is found, unless a desktop (TrayDesktop::apply) points the program at its own bus.
class ProgramHome {
public:
    explicit ProgramHome(int storedItemCount)
    {
        makeFolders();
        if (storedItemCount > 0) {
            SQLiteNotificationStore store(storePath());
            store.upsertItems(StoreFile::items(storedItemCount));
        }
    }

    explicit ProgramHome(const StoreFile& store)
    {
        makeFolders();
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            if (QFileInfo::exists(store.path() + suffix)) {
                QFile::copy(store.path() + suffix, storePath() + suffix);
            }
        }
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + m_home.filePath(QStringLiteral("runtime/no-bus")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarnwhistle.app.info=true"));
        QStringList hosts;
        for (const char* host : {"api.github.com", "github.com", "slack.com", "chat.googleapis.com",
                 "people.googleapis.com", "openidconnect.googleapis.com", "oauth2.googleapis.com",
                 "accounts.google.com", "tarnwhistle.app"}) {
            hosts.append(QString::fromLatin1(host) + QStringLiteral("=http://127.0.0.1:9"));
        }
        environment.insert(QStringLiteral("TARNWHISTLE_SERVICE_HOSTS"), hosts.join(QLatin1Char(',')));
        return environment;
    }

private:
    void makeFolders()
    {
        for (const char* folder : {"config", "data/Tarnwhistle", "cache", "runtime"}) {
            QDir().mkpath(m_home.filePath(QString::fromLatin1(folder)));
        }
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString storePath() const { return m_home.filePath(QStringLiteral("data/Tarnwhistle/Cache.sqlite")); }

    QTemporaryDir m_home;
};

// Context switches of one thread.
struct ThreadSwitches {
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};

// What the scheduler counts for one thread: its time on a CPU, to the nanosecond (the process's
// user and system times come in clock ticks of 10 ms, too coarse for a program at rest).
struct ThreadRuntime {
    qint64 nanoseconds = 0;
};

// CPU time (user and system, every thread, ended ones too) and the context switches of each live
// thread of a process.
struct ProcessCounters {
    double cpuSeconds = 0;
    QMap<qint64, ThreadSwitches> switchesByThread;
    QMap<qint64, ThreadRuntime> runtimeByThread;

    static std::optional<ProcessCounters> read(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        // The fields after the command name, which may itself hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) {
            return std::nullopt;
        }
        ProcessCounters counters;
        const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
        counters.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            const QString task = tasks.next();
            QFile status(task + QStringLiteral("/status"));
            if (!status.open(QIODevice::ReadOnly)) {
                continue;
            }
            ThreadSwitches switches;
            for (const QByteArray& entry : status.readAll().split('\n')) {
                if (entry.startsWith("voluntary_ctxt_switches:")) {
                    switches.voluntary = entry.mid(entry.indexOf(':') + 1).trimmed().toLongLong();
                } else if (entry.startsWith("nonvoluntary_ctxt_switches:")) {
                    switches.involuntary = entry.mid(entry.indexOf(':') + 1).trimmed().toLongLong();
                }
            }
            const qint64 thread = QFileInfo(task).fileName().toLongLong();
            counters.switchesByThread.insert(thread, switches);
            QFile schedstat(task + QStringLiteral("/schedstat"));
            if (schedstat.open(QIODevice::ReadOnly)) {
                counters.runtimeByThread.insert(
                    thread, {schedstat.readAll().split(' ').value(0).toLongLong()});
            }
        }
        return counters;
    }

    // Seconds on a CPU of every thread alive now since `earlier`, counted as the threads' switches
    // are; nothing when the kernel keeps no such count.
    std::optional<double> threadRuntimeGrowthSince(const ProcessCounters& earlier) const
    {
        if (runtimeByThread.isEmpty()) {
            return std::nullopt;
        }
        qint64 growth = 0;
        for (auto thread = runtimeByThread.cbegin(); thread != runtimeByThread.cend(); ++thread) {
            growth += thread.value().nanoseconds - earlier.runtimeByThread.value(thread.key()).nanoseconds;
        }
        return static_cast<double>(growth) / 1e9;
    }

    // The switches of the main thread (the process's own /proc/<pid>/status) since `earlier`.
    ThreadSwitches mainThreadGrowthSince(const ProcessCounters& earlier, qint64 pid) const
    {
        const ThreadSwitches now = switchesByThread.value(pid);
        const ThreadSwitches then = earlier.switchesByThread.value(pid);
        return {now.voluntary - then.voluntary, now.involuntary - then.involuntary};
    }

    // The switches of every thread alive now since `earlier` (a thread started since counts from
    // zero; one that ended since is left out, its share unknown).
    ThreadSwitches allThreadsGrowthSince(const ProcessCounters& earlier) const
    {
        ThreadSwitches growth;
        for (auto thread = switchesByThread.cbegin(); thread != switchesByThread.cend(); ++thread) {
            const ThreadSwitches then = earlier.switchesByThread.value(thread.key());
            growth.voluntary += thread.value().voluntary - then.voluntary;
            growth.involuntary += thread.value().involuntary - then.involuntary;
        }
        return growth;
    }
};

// One run of a program that announces "Started" on its error output once it is up.
class ProgramProcess {
public:
    ProgramProcess(
        const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // A benchmark stopped by a signal does not leave the program running.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_clock.start();
        m_process.start(program, arguments);
    }

    ~ProgramProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }

    // Seconds from the start of the process to its "Started" line, or nothing when it ended or
    // did not get there within a minute.
    std::optional<double> waitUntilStarted()
    {
        QByteArray output;
        while (m_clock.elapsed() < 60000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(1);
            output += m_process.readAllStandardError();
            if (output.contains("Started")) {
                return static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
            }
        }
        return std::nullopt;
    }

    // Seconds from the start of the process to its end, or nothing when it did not end cleanly.
    std::optional<double> waitUntilFinished()
    {
        if (!m_process.waitForFinished(60000) || m_process.exitStatus() != QProcess::NormalExit
            || m_process.exitCode() != 0) {
            return std::nullopt;
        }
        return static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
    }

    bool terminate()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        return waitUntilFinished().has_value();
    }

    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QElapsedTimer m_clock;
};

} // namespace tarnwhistle::benchmarks
