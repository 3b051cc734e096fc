// One full GitHub poll of the app model: 20 monitored repositories with 25 review requests each,
// in an inbox that holds 10,000 items, through the real client against GitHub on the loopback,
// the rules, the store, the cursor and the new-item detection. Measured in CPU time of the whole
// process (the client's transfers run on Qt's network thread) less that of the thread the fake
// GitHub answers on, against the floor of the store's own work for the same poll: reading the
// inbox and upserting the poll's items.

#include "BestTimeReporter.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <pthread.h>
#include <time.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

constexpr int repositoryCount = 20;
constexpr int requestsPerRepository = 25;
constexpr int storedItemCount = 10'000;
// The poll may cost at most this many times the store's own part of it.
constexpr double aimRatio = 1.5;

// The model after its first poll: every review request is stored and announced, so each timed
// poll is the steady state of a running program.
struct PolledInbox {
    AppModelFixture fixture;
    FakeGitHubService github;
    QList<NotificationItem> gitHubItems;

    QThread serverThread;
    clockid_t serverClock = CLOCK_THREAD_CPUTIME_ID;

    PolledInbox()
    {
        github.start();
        QList<QString> repositories;
        UserSettings settings;
        settings.repositories.clear();
        for (int index = 0; index < repositoryCount; ++index) {
            const QString name = QStringLiteral("octo/repo-%1").arg(index);
            repositories.append(name);
            RepositorySelection selection;
            selection.repository = GitHubRepository::fromFullName(name, false);
            selection.isMonitored = true;
            selection.branchGlobs = FilterSettings::defaultBranchGlobs();
            settings.repositories.append(selection);
            for (int number = 1; number <= requestsPerRepository; ++number) {
                github.addReviewRequest(name,
                    {number, QStringLiteral("Improve the widget cache %1").arg(number),
                        QStringLiteral("hubot"), fixture.clock.now() - 60 - number, false});
            }
        }
        github.setRepositories(repositories);
        fixture.endpoints.gitHubAPI = github.baseURL();
        fixture.endpoints.gitHubWeb = github.baseURL();
        fixture.githubTokens->token = AppModelFixture::token();
        fixture.saveSettings(settings);
        seedOtherSources();
        fixture.make();
        answerOnOwnThread();
        awaitTask(fixture.model->github().refresh());
        for (const NotificationItem& item : fixture.model->inbox().items()) {
            if (item.source == NotificationSource::github) {
                gitHubItems.append(item);
            }
        }
    }

    ~PolledInbox()
    {
        // Back to the main thread before the thread ends, so the server is destroyed where it lives.
        QThread* main = QThread::currentThread();
        QMetaObject::invokeMethod(
            &github.server(), [this, main] { github.server().moveToThread(main); },
            Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    }

    // The fake GitHub answers on a thread of its own, whose CPU time is then left out.
    void answerOnOwnThread()
    {
        github.server().moveToThread(&serverThread);
        serverThread.start();
        pthread_t thread{};
        QMetaObject::invokeMethod(
            &github.server(), [] { return pthread_self(); }, Qt::BlockingQueuedConnection, &thread);
        pthread_getcpuclockid(thread, &serverClock);
    }

    // The rest of the inbox: Slack threads, which the GitHub poll reads but never judges.
    void seedOtherSources()
    {
        QList<NotificationItem> items;
        const int count = storedItemCount - repositoryCount * requestsPerRepository;
        for (int index = 0; index < count; ++index) {
            const Timestamp at = fixture.clock.now() - 3600 - index;
            items.append(NotificationItem::make(QStringLiteral("slack:C%1:%2").arg(index % 50).arg(index),
                NotificationSource::slack, NotificationKind::slackCustomerThread,
                QStringLiteral("C%1").arg(index % 50), QStringLiteral("#customer-%1").arg(index % 50),
                QString(), QStringLiteral("Customer thread %1").arg(index),
                QStringLiteral("A question about the export"), QStringLiteral("dana"), QString::number(index),
                std::nullopt, at, at, index % 3 == 0));
        }
        fixture.openStore()->upsertItems(items);
    }
};

// Made on first use and ended in main, while the event loop can still run its shut-down.
std::unique_ptr<PolledInbox> polledInbox;

PolledInbox& inbox()
{
    if (!polledInbox) {
        polledInbox = std::make_unique<PolledInbox>();
    }
    return *polledInbox;
}

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void gitHubPollCycle(benchmark::State& state)
{
    PolledInbox& polled = inbox();
    AppModel& model = *polled.fixture.model;
    double withoutServer = 0;
    for (auto _ : state) {
        const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double server = cpuSeconds(polled.serverClock);
        awaitTask(model.github().refresh());
        withoutServer
            += (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (cpuSeconds(polled.serverClock) - server);
    }
    state.counters["cpu_without_server_ms"]
        = benchmark::Counter(withoutServer * 1e3 / static_cast<double>(state.iterations()));
    if (model.inbox().lastError() || model.inbox().items().size() != storedItemCount) {
        state.SkipWithError("the poll did not keep the inbox whole");
    }
}
BENCHMARK(gitHubPollCycle)->MeasureProcessCPUTime()->Repetitions(5)->Unit(benchmark::kMillisecond);

void storeLoadAndUpsert(benchmark::State& state)
{
    const auto store = inbox().fixture.openStore();
    const QList<NotificationItem>& items = inbox().gitHubItems;
    for (auto _ : state) {
        store->upsertItems(items);
        benchmark::DoNotOptimize(store->loadItems(false));
    }
}
BENCHMARK(storeLoadAndUpsert)->MeasureProcessCPUTime()->Repetitions(5)->Unit(benchmark::kMillisecond);

// The poll's CPU time without the fake GitHub's own; the CPU time for the others.
double cpuWithoutServer(const benchmark::BenchmarkReporter::Run& run)
{
    const auto withoutServer = run.counters.find("cpu_without_server_ms");
    return withoutServer != run.counters.end() ? withoutServer->second.value / 1e3
                                               : BestTimeReporter::cpuTime(run);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    BestTimeReporter reporter(cpuWithoutServer);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::optional<double> poll = reporter.best("gitHubPollCycle");
    const std::optional<double> floor = reporter.best("storeLoadAndUpsert");
    if (poll && floor) {
        const double ratio = *poll / *floor;
        std::printf(
            "GitHub poll of %d repositories in an inbox of %d items: %.2f ms CPU (the fake GitHub's "
            "own left out); the store's own load and upsert (the floor): %.2f ms; ratio %.2f (aim: at most "
            "%.1f, aim %s)\n",
            repositoryCount, storedItemCount, *poll * 1e3, *floor * 1e3, ratio, aimRatio,
            ratio <= aimRatio ? "reached" : "NOT reached");
    }
    polledInbox.reset();
    return 0;
}
