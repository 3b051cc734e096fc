// What GitHub rounds of the app model cost in GitHub's GraphQL points and in requests, for 20 busy
// repositories, through the real client, store and cadence against GitHub on the loopback, which
// charges each operation the points GitHub publishes for it:
//
// - a quiet round, in which nothing new happened since the round before;
// - the first round after a weekend off, and how many rounds it takes to catch up;
// - the first round after a sign-in, with its week of look-back, and how many rounds it takes.
//
// Beside each, the GitHub cadence the next quiet round leaves (the seconds the loop waits). Aim: a
// quiet round costs what it always did, no round spends more than the share of the hour's points a
// conversations catch-up may take, and the quiet rounds after a catch-up get a quiet round's cadence.

#include "GitHub/GitHubPointBudget.h"
#include "Model/AppModel.h"
#include "Model/PollScheduler.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

constexpr int repositoryCount = 20;
// Standing in each repository all the time: review requests of the user.
constexpr int reviewRequestsPerRepository = 25;
// Updated in each repository over a weekend, and over a week.
constexpr int weekendIssuesPerRepository = 150;
constexpr int weekIssuesPerRepository = 300;
// The loop's rounds are five minutes apart; a catch-up that takes more is cut off here.
constexpr int mostRounds = 40;

// What a scenario measured.
struct Figures {
    qint64 points = 0;
    qint64 requests = 0;
    // The most points one round of the scenario spent.
    qint64 costliestRound = 0;
    int rounds = 0;
    double cadence = 0;
};

std::map<std::string, Figures> figuresByScenario;

// The model signed in to GitHub on the loopback, which charges its points by the model's clock,
// with 20 monitored repositories that each hold review requests for the user.
struct BusyRepositories {
    AppModelFixture fixture;
    FakeGitHubService github;
    QList<QString> names;

    BusyRepositories()
    {
        for (int index = 0; index < repositoryCount; ++index) {
            names.append(QStringLiteral("octo/repo-%1").arg(index));
        }
        fixture.serveGitHub(github, names.first());
        github.setRepositories(names);
        UserSettings settings;
        for (const QString& name : names) {
            RepositorySelection selection;
            selection.repository = GitHubRepository::fromFullName(name, false);
            selection.isMonitored = true;
            settings.repositories.append(selection);
            for (int number = 1; number <= reviewRequestsPerRepository; ++number) {
                github.addReviewRequest(name,
                    {number, QStringLiteral("Improve the cache %1").arg(number), QStringLiteral("hubot"),
                        fixture.clock.now() - 8 * 86400 - number, false});
            }
        }
        fixture.saveSettings(settings);
        fixture.githubTokens->token = AppModelFixture::token();
        fixture.make();
    }

    AppModel& model() { return *fixture.model; }

    // Each repository's issues updated from `from` on, a minute apart, the first of them mentioning
    // the user.
    void addActivity(Timestamp from, int issues)
    {
        static int nextNumber = 1000;
        for (const QString& name : names) {
            github.addMention(
                name, {nextNumber++, QStringLiteral("Look here"), QStringLiteral("hubot"), from});
            for (int issue = 1; issue < issues; ++issue) {
                github.addIssue(name,
                    {nextNumber++, QStringLiteral("Report %1").arg(issue), QStringLiteral("carl"),
                        from + 60.0 * issue});
            }
        }
    }

    // The loop's rounds, five minutes apart, until the conversations scope owes nothing; the
    // first is forced (a sign-in's) when `force`.
    Figures roundsUntilCaughtUp(bool force)
    {
        Figures figures;
        const qint64 points = github.graphQLPointsCharged();
        const qint64 requests = github.requestCount();
        do {
            const qint64 before = github.graphQLPointsCharged();
            awaitTask(model().github().refresh(force && figures.rounds == 0));
            figures.costliestRound = std::max(figures.costliestRound, github.graphQLPointsCharged() - before);
            ++figures.rounds;
            fixture.clock.advance(300);
        } while (figures.rounds < mostRounds
            && !fixture.openStore()->loadGitHubPollCheckpoint().conversations.owedRepositories.isEmpty());
        figures.points = github.graphQLPointsCharged() - points;
        figures.requests = github.requestCount() - requests;
        return figures;
    }

    // The next quiet round, in a new hour of points, and the cadence it leaves.
    double cadenceAfterQuietRound()
    {
        fixture.clock.advance(3600);
        awaitTask(model().github().refresh(false));
        return model().polls().pollingDelay(NotificationSource::github);
    }
};

void report(benchmark::State& state, const std::string& name, const Figures& figures)
{
    state.counters["points"] = double(figures.points);
    state.counters["requests"] = double(figures.requests);
    state.counters["rounds"] = figures.rounds;
    state.counters["costliest_round_points"] = double(figures.costliestRound);
    state.counters["next_quiet_cadence_s"] = figures.cadence;
    figuresByScenario[name] = figures;
}

void quietRound(benchmark::State& state)
{
    for (auto _ : state) {
        BusyRepositories busy;
        busy.roundsUntilCaughtUp(true);
        busy.fixture.clock.advance(3600);
        Figures figures = busy.roundsUntilCaughtUp(false);
        figures.cadence = busy.cadenceAfterQuietRound();
        report(state, "quiet round", figures);
    }
}

void roundAfterAWeekendOff(benchmark::State& state)
{
    for (auto _ : state) {
        BusyRepositories busy;
        busy.roundsUntilCaughtUp(true);
        const Timestamp left = busy.fixture.clock.now();
        busy.fixture.clock.advance(2.5 * 86400);
        busy.addActivity(left + 3600, weekendIssuesPerRepository);
        Figures figures = busy.roundsUntilCaughtUp(false);
        figures.cadence = busy.cadenceAfterQuietRound();
        report(state, "after a weekend off", figures);
    }
}

void firstRoundAfterASignIn(benchmark::State& state)
{
    for (auto _ : state) {
        BusyRepositories busy;
        busy.addActivity(busy.fixture.clock.now() - 6 * 86400, weekIssuesPerRepository);
        Figures figures = busy.roundsUntilCaughtUp(true);
        figures.cadence = busy.cadenceAfterQuietRound();
        report(state, "first after a sign-in", figures);
    }
}

BENCHMARK(quietRound)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(roundAfterAWeekendOff)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(firstRoundAfterASignIn)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const qint64 share = qint64(conversationsPointShare * double(FakeGitHubService::graphQLPointLimit));
    std::printf("\nGitHub rounds of %d busy repositories; a round may spend %lld of the hour's %lld "
                "GraphQL points\n",
        repositoryCount, static_cast<long long>(share),
        static_cast<long long>(FakeGitHubService::graphQLPointLimit));
    std::printf("%-24s %8s %9s %7s %16s %22s\n", "round", "points", "requests", "rounds", "costliest round",
        "next quiet cadence (s)");
    bool withinShare = true;
    for (const char* name : {"quiet round", "after a weekend off", "first after a sign-in"}) {
        const auto found = figuresByScenario.find(name);
        if (found == figuresByScenario.end()) {
            continue;
        }
        const Figures& figures = found->second;
        std::printf("%-24s %8lld %9lld %7d %16lld %22.0f\n", name, static_cast<long long>(figures.points),
            static_cast<long long>(figures.requests), figures.rounds,
            static_cast<long long>(figures.costliestRound), figures.cadence);
        withinShare = withinShare && figures.costliestRound <= share;
    }
    std::printf("aim (no round spends more than the share): %s\n", withinShare ? "met" : "missed");
    return withinShare ? 0 : 1;
}
