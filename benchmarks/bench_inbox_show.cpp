// Showing the inbox must cost what the visible rows cost, not what the inbox holds: the list of
// 10,000 items (model reset, layout, first paint) is timed against a plain QListView over the same
// titles in a QStringListModel that, like the inbox list, tells the view its rows are all equally
// tall (uniform item sizes), so neither measures each row; the ratio of the two is printed (aim:
// at most 2).

#include "OffscreenBenchmarks.h"
#include "Views/NotificationList.h"

#include <QListView>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tarnwhistle;

namespace {

constexpr int itemCount = 10'000;
constexpr double aimedRatio = 2.0;
const QSize viewSize(640, 460);

QList<NotificationItem> makeItems()
{
    QList<NotificationItem> items;
    items.reserve(itemCount);
    const Timestamp start = Timestamp::now();
    for (int index = 0; index < itemCount; ++index) {
        const Timestamp at = start - 60.0 * index;
        items.append(NotificationItem::make(QStringLiteral("item-%1").arg(index), NotificationSource::github,
            NotificationKind::reviewRequested, QStringLiteral("acme/app"), QStringLiteral("acme/app"),
            QStringLiteral("acme/app"), QStringLiteral("Pull request number %1 wants your review").arg(index),
            QStringLiteral("PR requests your review"), QStringLiteral("octocat"), QString::number(index),
            QUrl(QStringLiteral("https://github.com/acme/app/pull/%1").arg(index)), at, at, index % 3 != 0));
    }
    return items;
}

const QList<NotificationItem>& items()
{
    static const QList<NotificationItem> shared = makeItems();
    return shared;
}

QStringList titles()
{
    QStringList result;
    for (const NotificationItem& item : items()) {
        result.append(item.title);
    }
    return result;
}

void BM_NotificationList(benchmark::State& state)
{
    for (auto _ : state) {
        NotificationListView view{NotificationItemActions{}};
        view.resize(viewSize);
        view.setItems(items());
        const QPixmap frame = view.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}
BENCHMARK(BM_NotificationList)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_PlainListView(benchmark::State& state)
{
    const QStringList strings = titles();
    for (auto _ : state) {
        QStringListModel model;
        QListView view;
        view.setUniformItemSizes(true);
        view.setModel(&model);
        view.resize(viewSize);
        model.setStringList(strings);
        const QPixmap frame = view.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}
BENCHMARK(BM_PlainListView)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return runOffscreenBenchmarks(argc, argv, [](const BestTimeReporter& reporter) {
        reporter.printAgainstFloor("BM_NotificationList", "inbox list shown with 10,000 items",
            "BM_PlainListView", "floor, plain list view with uniform item sizes", aimedRatio);
    });
}
