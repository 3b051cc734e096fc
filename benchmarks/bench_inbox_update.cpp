// A poll that brings many new items must cost the inbox list about what showing the new list from
// scratch costs a plain list. The inbox list holds 10,000 GitHub items; then a first Slack poll
// brings 5,000 items whose times fall between them, so the new list of 15,000 interleaves old and
// new items one by one (5,000 separate runs of insertions). Timed: handing the new list to the
// inbox list with its view shown, up to the view's layout of the rows, against a full reset of a
// plain QStringListModel of the same titles with its view (uniform item sizes, as the inbox has).

#include "OffscreenBenchmarks.h"
#include "Views/NotificationList.h"

#include <QListView>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace tarnwhistle;

namespace {

constexpr int githubCount = 10'000;
constexpr int slackCount = 5'000;
// The aim: applying the change costs no more than showing the whole new list afresh in a plain
// list view.
constexpr double aimedRatio = 1.0;
const QSize viewSize(640, 460);

struct Lists {
    QList<NotificationItem> before;
    QList<NotificationItem> after;
    QStringList beforeTitles;
    QStringList afterTitles;
};

NotificationItem githubItem(int index, Timestamp at)
{
    return NotificationItem::make(QStringLiteral("github-%1").arg(index), NotificationSource::github,
        NotificationKind::reviewRequested, QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("acme/app"), QStringLiteral("Pull request number %1 wants your review").arg(index),
        QStringLiteral("PR requests your review"), QStringLiteral("octocat"), QString::number(index),
        QUrl(QStringLiteral("https://github.com/acme/app/pull/%1").arg(index)), at, at, index % 3 != 0);
}

NotificationItem slackItem(int index, Timestamp at)
{
    return NotificationItem::make(QStringLiteral("slack-%1").arg(index), NotificationSource::slack,
        NotificationKind::slackMention, QStringLiteral("C%1").arg(index % 40),
        QStringLiteral("#support-%1").arg(index % 40), QString(),
        QStringLiteral("Mention number %1 in a channel").arg(index), QStringLiteral("Ada mentioned you"),
        QStringLiteral("Ada"), QString::number(index),
        QUrl(QStringLiteral("https://acme.slack.com/archives/C1/p%1").arg(index)), at, at, true);
}

const Lists& lists()
{
    static const Lists shared = [] {
        Lists made;
        const Timestamp start = Timestamp::fromUnixSeconds(1'800'000'000);
        for (int index = 0; index < githubCount; ++index) {
            made.before.append(githubItem(index, start - 60.0 * index));
        }
        // Every Slack item falls between two GitHub items: 5,000 runs of one insertion each.
        made.after = made.before;
        for (int index = 0; index < slackCount; ++index) {
            made.after.append(slackItem(index, start - 120.0 * index - 30.0));
        }
        std::stable_sort(made.after.begin(), made.after.end(),
            [](const NotificationItem& left, const NotificationItem& right) {
                return left.updatedAt > right.updatedAt;
            });
        for (const NotificationItem& item : made.before) {
            made.beforeTitles.append(item.title);
        }
        for (const NotificationItem& item : made.after) {
            made.afterTitles.append(item.title);
        }
        return made;
    }();
    return shared;
}

void BM_InboxListUpdate(benchmark::State& state)
{
    const Lists& data = lists();
    NotificationListView view{NotificationItemActions{}};
    view.resize(viewSize);
    view.show();
    for (auto _ : state) {
        state.PauseTiming();
        view.setItems(data.before);
        view.doItemsLayout();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        view.setItems(data.after);
        view.doItemsLayout();
        benchmark::DoNotOptimize(view.model()->rowCount());
    }
    if (view.model()->rowCount() != data.after.size()) {
        state.SkipWithError("the inbox list did not take the new list");
    }
}
BENCHMARK(BM_InboxListUpdate)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_PlainListReset(benchmark::State& state)
{
    const Lists& data = lists();
    QStringListModel model;
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(viewSize);
    view.show();
    for (auto _ : state) {
        state.PauseTiming();
        model.setStringList(data.beforeTitles);
        view.doItemsLayout();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        model.setStringList(data.afterTitles);
        view.doItemsLayout();
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_PlainListReset)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return runOffscreenBenchmarks(argc, argv, [](const BestTimeReporter& reporter) {
        reporter.printAgainstFloor("BM_InboxListUpdate",
            "inbox list update (10,000 -> 15,000 items, 5,000 interleaved)", "BM_PlainListReset",
            "floor, plain list reset to the same titles", aimedRatio);
    });
}
