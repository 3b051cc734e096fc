// One full GitHub poll of the app model: 20 monitored repositories with 25 review requests each,
// in an inbox that holds 10,000 items, through the real client against GitHub on the loopback,
// the rules, the store, the cursor and the new-item detection. Measured in CPU time of the whole
// process (the client's transfers run on Qt's network thread) less that of the thread the fake
// GitHub answers on, against the floor of the store's own work for the same poll: reading the
// inbox and upserting the poll's items. Beside it, the part of the figure that Qt's network
// thread took (sending, receiving and, with the loopback GitHub closing every connection, one
// TCP connection per request), which the floor does not contain.

#include "BestTimeReporter.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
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

// The CPU time of Qt's network threads so far, from the scheduler's account of each thread.
double networkThreadSeconds()
{
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (!name.open(QIODevice::ReadOnly) || !name.readAll().startsWith("QNetworkAccess")) {
            continue;
        }
        QFile account(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (account.open(QIODevice::ReadOnly)) {
            seconds += account.readAll().split(' ').value(0).toDouble() * 1e-9;
        }
    }
    return seconds;
}

void gitHubPollCycle(benchmark::State& state)
{
    PolledInbox& polled = inbox();
    AppModel& model = *polled.fixture.model;
    double withoutServer = 0;
    double network = 0;
    for (auto _ : state) {
        const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double server = cpuSeconds(polled.serverClock);
        const double networkBefore = networkThreadSeconds();
        awaitTask(model.github().refresh());
        withoutServer
            += (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (cpuSeconds(polled.serverClock) - server);
        network += networkThreadSeconds() - networkBefore;
    }
    const auto perPoll = [&](double seconds) {
        return benchmark::Counter(seconds * 1e3 / static_cast<double>(state.iterations()));
    };
    state.counters["cpu_without_server_ms"] = perPoll(withoutServer);
    state.counters["network_thread_ms"] = perPoll(network);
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

// Keeps, beside the best times, the network threads' part of the poll's best repetition.
class PollReporter : public BestTimeReporter {
public:
    using BestTimeReporter::BestTimeReporter;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto network = run.counters.find("network_thread_ms");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && network != run.counters.end()
                && cpuWithoutServer(run) < m_bestPoll) {
                m_bestPoll = cpuWithoutServer(run);
                m_network = network->second.value / 1e3;
            }
        }
        BestTimeReporter::ReportRuns(runs);
    }

    std::optional<double> networkOfBestPoll() const { return m_network; }

private:
    double m_bestPoll = std::numeric_limits<double>::infinity();
    std::optional<double> m_network;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    PollReporter reporter(cpuWithoutServer);
    if (!reporter.runSpecifiedBenchmarks(argc, argv)) {
        return 1;
    }

    const std::optional<double> poll = reporter.best("gitHubPollCycle");
    const std::optional<double> floor = reporter.best("storeLoadAndUpsert");
    if (poll && floor) {
        benchmarks::printAgainstFloor(
            QStringLiteral("GitHub poll of %1 repositories in an inbox of %2 items, "
                           "CPU (the fake GitHub's own left out)")
                .arg(repositoryCount)
                .arg(storedItemCount)
                .toStdString(),
            *poll, "the store's own load and upsert (the floor)", *floor, aimRatio);
        if (const std::optional<double> network = reporter.networkOfBestPoll()) {
            std::printf("of the poll's %.2f ms, Qt's network thread took %.2f ms (%.2f times the floor)\n",
                *poll * 1e3, *network * 1e3, *network / *floor);
        }
    }
    polledInbox.reset();
    return 0;
}
