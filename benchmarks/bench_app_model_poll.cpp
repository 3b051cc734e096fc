// One full GitHub poll of the app model: 20 monitored repositories with 25 review requests each,
// in an inbox that holds 10,000 items, through the real client against GitHub on the loopback,
// the rules, the store, the cursor and the new-item detection. Measured in CPU time of the whole
// process (the client's transfers run on Qt's network thread) less that of the thread the fake
// GitHub answers on, against the floor of the store's own work for the same poll: reading the
// inbox and upserting the poll's items. Beside it, the part of the figure that Qt's network
// thread took (sending, receiving and, with the loopback GitHub closing every connection, one
// TCP connection per request), which the floor does not contain.
//
// The steady case, as a running program meets it most of the time: a poll that finds nothing new,
// because GitHub answers what it answered the poll before (checked: the inbox's items are the same
// after it, and it asks what the floor asks). Its floor is the GitHub client's own part of the
// same poll: the same HTTP exchanges with the same answers, built and decoded by the client, scope
// by scope with the cursor, checkpoint and items the poll had, but its bookkeeping (call log, rate
// limits, cached answers) kept in memory and no store, rules or inbox behind it. Aim: the steady
// poll costs at most 1.3 times its floor. Both are measured as above, and the network thread's
// part of each is shown.

#include "BestTimeReporter.h"
#include "Cache/APICallLogStore.h"
#include "Cache/APIResponseCache.h"
#include "Cache/RateLimitLedger.h"
#include "Cache/SQLiteNotificationStore.h"
#include "GitHub/GitHubAPIClient.h"
#include "Model/AppModel.h"
#include "Notifications/NotificationRuleSupport.h"
#include "Notifications/RepositoryLookback.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/MemoryTokenStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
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
// A poll that finds nothing new may cost at most this many times the client's own part of it.
constexpr double steadyAimRatio = 1.3;

// The model after its first poll: every review request is stored and announced, so each timed
// poll is the steady state of a running program.
struct PolledInbox {
    AppModelFixture fixture;
    FakeGitHubService github;
    UserSettings settings;
    QList<NotificationItem> gitHubItems;

    QThread serverThread;
    clockid_t serverClock = CLOCK_THREAD_CPUTIME_ID;

    PolledInbox()
    {
        github.start();
        QList<QString> repositories;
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

// The store's part of the steady poll: upserting the poll's items, each of which the store holds as
// it would write it.
void storeUpsertOfStoredItems(benchmark::State& state)
{
    const auto store = inbox().fixture.openStore();
    const QList<NotificationItem>& items = inbox().gitHubItems;
    for (auto _ : state) {
        if (!store->upsertItems(items).isEmpty()) {
            state.SkipWithError("the store wrote items it held");
            return;
        }
    }
}
BENCHMARK(storeUpsertOfStoredItems)->MeasureProcessCPUTime()->Repetitions(5)->Unit(benchmark::kMillisecond);

// What a GitHub client keeps besides its answers, kept in memory: the quotas and the cached
// answers (the client's conditional requests depend on them); the call log keeps nothing.
class InMemoryBookkeeping final : public RateLimitLedger, public APIResponseCache, public APICallLogStore {
public:
    void saveRateLimit(const RateLimitBucket& bucket) override { m_buckets.insert(bucket.resource, bucket); }
    RateLimitSnapshot loadRateLimitSnapshot() override { return {m_buckets.values(), Timestamp::now()}; }

    void saveAPIResponse(const CachedAPIResponse& response) override
    {
        m_responses.insert(response.key, response);
    }
    std::optional<CachedAPIResponse> loadAPIResponse(const QString& key) override
    {
        const auto found = m_responses.constFind(key);
        return found == m_responses.cend() ? std::nullopt : std::optional<CachedAPIResponse>(*found);
    }
    void removeAPIResponses(const QString& keyPrefix, const QString& keptKey) override
    {
        m_responses.removeIf([&](const QHash<QString, CachedAPIResponse>::iterator& entry) {
            return entry.key().startsWith(keyPrefix) && entry.key() != keptKey;
        });
    }
    void removeAPIResponses(const QString& keyPrefix, Timestamp fetchedBefore) override
    {
        m_responses.removeIf([&](const QHash<QString, CachedAPIResponse>::iterator& entry) {
            return entry.key().startsWith(keyPrefix) && entry.value().fetchedAt < fetchedBefore;
        });
    }

    void recordAPICall(
        NotificationSource, const QString&, const QUrl&, std::optional<int>, Timestamp) override
    {
    }
    QList<APICallCounter> loadAPICallCounters(Timestamp) override { return {}; }
    qint64 loadRateLimitedAPICallCount(NotificationSource, Timestamp, Timestamp) override { return 0; }
    QList<APICallLogEntry> loadRecentAPICalls(int) override { return {}; }

private:
    QHash<QString, RateLimitBucket> m_buckets;
    QHash<QString, CachedAPIResponse> m_responses;
};

// The GitHub client alone, over the model's network loader and clock, signed in with the same
// token and reading the same fake GitHub, with its bookkeeping in memory.
struct ClientAlone {
    MemoryTokenStore tokens;
    InMemoryBookkeeping bookkeeping;
    GitHubAPIClient client;

    explicit ClientAlone(PolledInbox& polled)
        : client(tokens, bookkeeping, polled.fixture.loader, polled.fixture.clock, polled.github.baseURL(),
            polled.github.baseURL())
    {
        tokens.token = AppModelFixture::token();
    }
};

// One poll's work, measured as the poll of the model is: the CPU time of the process less that of
// the fake GitHub's thread, and that of Qt's network threads, summed over the iterations.
struct PollCost {
    double withoutServer = 0;
    double network = 0;
    qsizetype requests = 0;
    // The requests of the last poll, each as its method, path and poll scope, in sorted order.
    QStringList lastRequests;

    template <class Poll> void add(PolledInbox& polled, Poll&& poll)
    {
        const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double server = cpuSeconds(polled.serverClock);
        const double networkBefore = networkThreadSeconds();
        const qsizetype requestsBefore = polled.github.requestCount();
        poll();
        withoutServer
            += (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (cpuSeconds(polled.serverClock) - server);
        network += networkThreadSeconds() - networkBefore;
        requests += polled.github.requestCount() - requestsBefore;
        lastRequests.clear();
        for (qsizetype index = requestsBefore; index < polled.github.requestCount(); ++index) {
            const LoopbackHTTPServer::Request& request = polled.github.requests().at(index);
            const std::optional<GitHubNotificationPollScope> scope = FakeGitHubService::scopeOf(request);
            lastRequests.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path()
                + QStringLiteral(" scope ")
                + (scope ? QString::number(static_cast<int>(*scope)) : QString()));
        }
        lastRequests.sort();
    }

    void report(benchmark::State& state) const
    {
        const auto perPoll = [&](double value) {
            return benchmark::Counter(value / static_cast<double>(state.iterations()));
        };
        state.counters["cpu_without_server_ms"] = perPoll(withoutServer * 1e3);
        state.counters["network_thread_ms"] = perPoll(network * 1e3);
        state.counters["requests"] = perPoll(static_cast<double>(requests));
    }
};

// The requests of the last timed poll of each benchmark that keeps them.
std::map<std::string, QStringList> requestsOfLastPoll;

// A poll that finds nothing new: the fake GitHub answers as it did the poll before.
void gitHubPollFindingNothingNew(benchmark::State& state)
{
    PolledInbox& polled = inbox();
    AppModel& model = *polled.fixture.model;
    PollCost cost;
    for (auto _ : state) {
        state.PauseTiming();
        const QList<NotificationItem> before = model.inbox().items();
        state.ResumeTiming();
        cost.add(polled, [&] { awaitTask(model.github().refresh()); });
        state.PauseTiming();
        const bool unchanged = model.inbox().items() == before;
        state.ResumeTiming();
        if (!unchanged) {
            state.SkipWithError("the poll changed the inbox: it found something new");
            return;
        }
    }
    cost.report(state);
    requestsOfLastPoll["gitHubPollFindingNothingNew"] = cost.lastRequests;
    if (model.inbox().lastError() || model.inbox().items().size() != storedItemCount) {
        state.SkipWithError("the poll did not keep the inbox whole");
    }
}
BENCHMARK(gitHubPollFindingNothingNew)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// The floor of the steady poll: the GitHub client's part of it, every scope the poll runs, with
// the cursor, checkpoint and inbox items the model's poll starts from.
void gitHubClientAlone(benchmark::State& state)
{
    PolledInbox& polled = inbox();
    AppModel& model = *polled.fixture.model;
    if (!model.github().account()) {
        state.SkipWithError("the model is not signed in to GitHub");
        return;
    }
    const GitHubAccount account = *model.github().account();
    const QList<NotificationItem> items = model.inbox().items();
    const auto store = polled.fixture.openStore();
    const PollCursor cursor = store->loadCursor();
    const GitHubPollCheckpoint checkpoint = store->loadGitHubPollCheckpoint();
    ClientAlone alone(polled);
    const auto pollEveryScope = [&] {
        for (const GitHubNotificationPollScope scope :
            {GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations}) {
            benchmark::DoNotOptimize(awaitTask(alone.client.pollNotifications(scope, account,
                polled.settings.repositories, polled.settings.filters, cursor, items,
                checkpoint[scope].lastSuccessfulAt, polled.settings.auth, {},
                repositoryEventStarts(checkpoint[scope], scope, cursor, polled.settings.repositories,
                    polled.fixture.clock.now(), rules::lookback))));
        }
    };
    // Its conditional requests find their cached answers, as the model's do.
    pollEveryScope();
    PollCost cost;
    for (auto _ : state) {
        cost.add(polled, pollEveryScope);
    }
    cost.report(state);
    requestsOfLastPoll["gitHubClientAlone"] = cost.lastRequests;
}
BENCHMARK(gitHubClientAlone)->MeasureProcessCPUTime()->Repetitions(5)->Unit(benchmark::kMillisecond);

// The poll's CPU time without the fake GitHub's own; the CPU time for the others.
double cpuWithoutServer(const benchmark::BenchmarkReporter::Run& run)
{
    const auto withoutServer = run.counters.find("cpu_without_server_ms");
    return withoutServer != run.counters.end() ? withoutServer->second.value / 1e3
                                               : BestTimeReporter::cpuTime(run);
}

// Keeps, beside the best times, what the best repetition of each benchmark counted: the network
// threads' part of it and the requests of one poll.
class PollReporter : public BestTimeReporter {
public:
    using BestTimeReporter::BestTimeReporter;

    struct Parts {
        double cpu = std::numeric_limits<double>::infinity();
        double network = 0;
        double requests = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto network = run.counters.find("network_thread_ms");
            if (run.run_type != Run::RT_Iteration || run.error_occurred || network == run.counters.end()) {
                continue;
            }
            Parts& best = m_best[functionName(run)];
            if (cpuWithoutServer(run) < best.cpu) {
                const auto requests = run.counters.find("requests");
                best = {cpuWithoutServer(run), network->second.value / 1e3,
                    requests == run.counters.end() ? 0 : requests->second.value};
            }
        }
        BestTimeReporter::ReportRuns(runs);
    }

    std::optional<Parts> partsOf(const std::string& name) const
    {
        const auto found = m_best.find(name);
        return found == m_best.end() ? std::nullopt : std::optional<Parts>(found->second);
    }

private:
    std::map<std::string, Parts> m_best;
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
        if (const std::optional<PollReporter::Parts> parts = reporter.partsOf("gitHubPollCycle")) {
            std::printf("of the poll's %.2f ms, Qt's network thread took %.2f ms (%.2f times the floor)\n",
                *poll * 1e3, parts->network * 1e3, parts->network / *floor);
        }
    }

    const std::optional<PollReporter::Parts> steady = reporter.partsOf("gitHubPollFindingNothingNew");
    const std::optional<PollReporter::Parts> client = reporter.partsOf("gitHubClientAlone");
    bool sameExchanges = true;
    if (steady && client) {
        std::printf("\n");
        benchmarks::printAgainstFloor(
            QStringLiteral("Steady GitHub poll of %1 repositories in an inbox of %2 items, nothing new, "
                           "CPU (the fake GitHub's own left out)")
                .arg(repositoryCount)
                .arg(storedItemCount)
                .toStdString(),
            steady->cpu, "the GitHub client's own part of it, no store (the floor)", client->cpu,
            steadyAimRatio);
        std::printf("of these, Qt's network thread took %.2f ms of the poll and %.2f ms of the floor; "
                    "requests per poll: %.0f, per floor: %.0f\n",
            steady->network * 1e3, client->network * 1e3, steady->requests, client->requests);
        sameExchanges
            = requestsOfLastPoll["gitHubPollFindingNothingNew"] == requestsOfLastPoll["gitHubClientAlone"];
        if (!sameExchanges) {
            std::printf("the floor did not make the poll's requests: it is not that poll's floor\n");
        }
    }
    polledInbox.reset();
    return sameExchanges ? 0 : 1;
}
