// Store throughput: one poll's worth of inbox items upserted and read back, against the floor
// of a plain prepared INSERT OR REPLACE of the same rows, and the diagnostics' recent-calls
// query against a full day's call log.

#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Cache/SQLiteTransaction.h"

#include "ReviewRequestItems.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace tarnwhistle;

namespace {

constexpr int itemCount = 10'000;
constexpr int logSize = 100'000;
const Timestamp base = Timestamp::fromUnixSeconds(1'800'000'000);

QList<NotificationItem> makeItems()
{
    return reviewRequestItems(itemCount, base);
}

// Built on first use and then shared, so the upsert, the floor and the load all work on the same
// rows.
const QList<NotificationItem>& items()
{
    static const QList<NotificationItem> value = makeItems();
    return value;
}

// Every round gets a new file, so each upsert meets an empty store; with one file the second round
// would find its rows already there. Creating and closing the store happens while the clock stands
// still.
void upsertItems(benchmark::State& state)
{
    QTemporaryDir directory;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<SQLiteNotificationStore>(
            directory.filePath(QStringLiteral("u%1.sqlite").arg(++round)));
        state.ResumeTiming();
        store->upsertItems(items());
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}
// Wall-clock time counts the waiting for the disk, which processor time leaves out. It also puts
// /real_time at the end of the benchmark's name, which main() looks up.
BENCHMARK(upsertItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain prepared INSERT OR REPLACE of the same rows in one transaction, on a connection set
// up like the store's: no look-up of stored state, no upsert rule. With `preEncoded` the JSON
// payloads are made before the clock starts, which leaves only what SQLite itself costs.
void insertOrReplaceFloor(benchmark::State& state, bool preEncoded)
{
    QTemporaryDir directory;
    QList<QByteArray> payloads;
    if (preEncoded) {
        for (const NotificationItem& item : items()) {
            // Appended in the order of items(), so payloads.at(i) belongs to item i below.
            payloads.append(serializeJson(item.toJson()));
        }
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = directory.filePath(QStringLiteral("f%1.sqlite").arg(++round));
        {
            // Opening and closing the store once creates the tables; the rows then go in over a
            // bare connection.
            SQLiteNotificationStore schemaOnly(path);
        }
        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        database.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        // Unlike the WAL journal mode, which SQLite records in the file, this setting holds for
        // one connection only and has to be made on each. With FULL the commit waits until the log
        // is synced.
        database.execute(QStringLiteral("PRAGMA synchronous = FULL"));
        state.ResumeTiming();
        // One transaction around all rows means one commit to sync, not 10,000.
        SQLiteTransaction transaction(database, SQLiteTransaction::Kind::write);
        SQLiteStatement insert = database.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO notification_items (id, source, kind, context_id, context_label, "
            "repository_full_name, subject_id, is_unread, is_dismissed, created_at, updated_at, payload) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (qsizetype i = 0; i < items().size(); ++i) {
            const NotificationItem& item = items().at(i);
            // SQLite refuses new bindings on a statement that has been stepped and not reset. The
            // values below follow the column list in order, twelve for twelve placeholders.
            insert.reset();
            insert
                .bindAll(item.id, rawValue(item.source), rawValue(item.kind), item.contextID,
                    item.contextLabel, item.repositoryFullName, item.subjectID, item.isUnread,
                    item.isDismissed, item.createdAt.unixSeconds(), item.updatedAt.unixSeconds(),
                    preEncoded ? payloads.at(i) : serializeJson(item.toJson()))
                .run();
        }
        transaction.commit();
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}
BENCHMARK_CAPTURE(insertOrReplaceFloor, rowsFromItems, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(insertOrReplaceFloor, payloadsPreEncoded, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void loadItems(benchmark::State& state)
{
    QTemporaryDir directory;
    SQLiteNotificationStore store(directory.filePath(QStringLiteral("load.sqlite")));
    // Filled once before the loop; the iterations only read, so they can share the store.
    store.upsertItems(items());
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.loadItems(false));
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}
BENCHMARK(loadItems)->Unit(benchmark::kMillisecond)->UseRealTime();

void recentCallsOfAFullLog(benchmark::State& state)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("log.sqlite"));
    {
        SQLiteNotificationStore schemaOnly(path);
    }
    {
        // A day's worth of calls, filled directly: recording them one transaction at a time
        // would only measure the disk.
        SQLiteDatabase database = SQLiteDatabase::openFile(path);
        SQLiteTransaction transaction(database, SQLiteTransaction::Kind::write);
        SQLiteStatement insert
            = database.prepare(QStringLiteral("INSERT INTO api_call_logs (source, method, url, status_code, "
                                              "occurred_at) VALUES (?, ?, ?, ?, ?)"));
        const QString sources[]
            = {QStringLiteral("github"), QStringLiteral("slack"), QStringLiteral("googleChat")};
        for (int i = 0; i < logSize; ++i) {
            insert.reset();
            // Calls lie 0.8 seconds apart, so 100,000 of them span 80,000 seconds, a little over
            // 22 hours. Later rows have later times, which makes the last twelve inserted the most
            // recent ones.
            insert
                .bindAll(sources[i % 3], QStringLiteral("GET"),
                    QStringLiteral("https://api.github.com/repos/octo/repo/actions/runs?page=%1").arg(i), 200,
                    (base + i * 0.8).unixSeconds())
                .run();
        }
        transaction.commit();
    }
    SQLiteNotificationStore store(path);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.loadRecentAPICalls(12));
    }
}
BENCHMARK(recentCallsOfAFullLog)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints the runs as usual and remembers each one's time per iteration for the ratio.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the library hands over the single runs and their aggregates, of
            // which only the median is kept; without them there is no aggregate and the one run
            // counts.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((median || single) && run.iterations > 0) {
                // The accumulated time is in seconds over all iterations, so dividing gives the
                // time of one; the library scales its aggregates to allow the same division. The
                // run name carries no suffix for the median, so both cases share one key.
                seconds[run.run_name.str()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    // Several repetitions by default: the ratio is taken between medians, which a busy
    // machine disturbs far less than single runs.
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    // Placed right behind the program name, ahead of the caller's arguments, so a
    // --benchmark_repetitions given on the command line is parsed later and wins. The string must
    // stay alive because the list only holds a pointer into it.
    arguments.insert(arguments.begin() + 1, repetitions.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto upsert = reporter.seconds.find("upsertItems/real_time");
    const auto floor = reporter.seconds.find("insertOrReplaceFloor/rowsFromItems/real_time");
    const auto sqliteOnly = reporter.seconds.find("insertOrReplaceFloor/payloadsPreEncoded/real_time");
    // A filter can leave either side out, and then no ratio is printed; the check for zero guards
    // the division.
    if (upsert != reporter.seconds.end() && floor != reporter.seconds.end() && floor->second > 0) {
        std::printf("\nupsertItems of %d items: %.1f ms; plain INSERT OR REPLACE of the same rows: %.1f ms; "
                    "ratio %.2fx (aim: at most 1.5x)\n",
            itemCount, upsert->second * 1e3, floor->second * 1e3, upsert->second / floor->second);
    }
    if (upsert != reporter.seconds.end() && sqliteOnly != reporter.seconds.end() && sqliteOnly->second > 0) {
        std::printf(
            "the same with the JSON payloads encoded beforehand (SQLite alone): %.1f ms; ratio %.2fx\n",
            sqliteOnly->second * 1e3, upsert->second / sqliteOnly->second);
    }
    const auto recent = reporter.seconds.find("recentCallsOfAFullLog/real_time");
    if (recent != reporter.seconds.end()) {
        std::printf("12 most recent of %d logged calls: %.1f us\n", logSize, recent->second * 1e6);
    }
    benchmark::Shutdown();
    // The ratios are only printed: a missed aim does not change the exit status.
    return 0;
}
