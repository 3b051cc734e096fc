// Dismissing the items a poll found gone, against upserting the same items: on a store of 10,000
// items in a real file, a poll that finds 2,800 of them gone should not cost more to put away
// than one upsert of those items does. Both start from the same stored state, copied from one
// prepared file before each run, and both end with the data on disk.

#include "BestTimeReporter.h"
#include "Cache/SQLiteNotificationStore.h"

#include "ReviewRequestItems.h"
#include <QFile>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

using namespace tarnwhistle;

namespace {

constexpr int storedCount = 10'000;
// Seven of every 25 stored items are gone: 2,800 of 10,000.
constexpr int goneOutOf25 = 7;
// Dismissing them may cost at most this many times the upsert of the same items.
constexpr double aimRatio = 1.2;
const Timestamp base = Timestamp::fromUnixSeconds(1'800'000'000);

bool isGone(int index)
{
    return index % 25 < goneOutOf25;
}

QList<NotificationItem> makeStoredItems()
{
    return reviewRequestItems(storedCount, base);
}

const QList<NotificationItem>& storedItems()
{
    static const QList<NotificationItem> value = makeStoredItems();
    return value;
}

const QList<NotificationItem>& goneItems()
{
    static const QList<NotificationItem> value = [] {
        QList<NotificationItem> gone;
        for (int i = 0; i < storedCount; ++i) {
            if (isGone(i)) {
                gone.append(storedItems().at(i));
            }
        }
        return gone;
    }();
    return value;
}

const QSet<QString>& goneIDs()
{
    static const QSet<QString> value = [] {
        QSet<QString> ids;
        for (const NotificationItem& item : goneItems()) {
            ids.insert(item.id);
        }
        return ids;
    }();
    return value;
}

// The store every run starts from: all items stored, the write-ahead log folded into the file.
class PreparedStore {
public:
    PreparedStore()
    {
        SQLiteNotificationStore store(templatePath());
        store.upsertItems(storedItems());
    }

    // A fresh copy of the prepared file, opened as the program opens its store.
    std::unique_ptr<SQLiteNotificationStore> openCopy()
    {
        const QString path = m_directory.filePath(QStringLiteral("run.sqlite"));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(path + QLatin1String(suffix));
        }
        if (!QFile::copy(templatePath(), path)) {
            return nullptr;
        }
        return std::make_unique<SQLiteNotificationStore>(path);
    }

private:
    QString templatePath() const { return m_directory.filePath(QStringLiteral("prepared.sqlite")); }

    QTemporaryDir m_directory;
};

PreparedStore& prepared()
{
    static PreparedStore value;
    return value;
}

template <class Operation> void runOnFreshCopies(benchmark::State& state, Operation operation)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<SQLiteNotificationStore> store = prepared().openCopy();
        if (!store) {
            state.SkipWithError("the prepared store could not be copied");
            break;
        }
        state.ResumeTiming();
        operation(*store);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * goneItems().size());
}

void dismissGoneItems(benchmark::State& state)
{
    runOnFreshCopies(state, [](SQLiteNotificationStore& store) { store.dismiss(goneIDs()); });
}

// The floor: one poll's upsert of the same, already stored items.
void upsertSameItems(benchmark::State& state)
{
    runOnFreshCopies(state, [](SQLiteNotificationStore& store) { store.upsertItems(goneItems()); });
}

BENCHMARK(upsertSameItems)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(dismissGoneItems)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BestTimeReporter reporter;
    if (!reporter.runSpecifiedBenchmarks(argc, argv)) {
        return 1;
    }
    const std::optional<double> upsert = reporter.best("upsertSameItems");
    const std::optional<double> dismiss = reporter.best("dismissGoneItems");
    if (!upsert || !dismiss) {
        return 0; // a filter left one of the two out
    }
    std::printf("\n%lld of %d stored items: ", static_cast<long long>(goneItems().size()), storedCount);
    benchmarks::printAgainstFloor(
        "dismissing them", *dismiss, "upserting the same items (the floor)", *upsert, aimRatio);
    return 0;
}
