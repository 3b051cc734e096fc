// Classifying and reconciling one GitHub poll must grow linearly with the poll and the inbox:
// the same workload is run at 1× (2,000 signals across 50 repositories against 10,000 stored
// items) and at 10×, and the ratio of the two times must stay at or below 12.

#include "BestTimeReporter.h"
#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/NotificationItem.h"
#include "Models/PollCursor.h"
#include "Notifications/NotificationClassifier.h"
#include "Notifications/NotificationReconciler.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace tarnwhistle;

namespace {

constexpr int repositoryCount = 50;
constexpr int signalsAtScaleOne = 2000;
constexpr int storedItemsAtScaleOne = 10000;
// Ten times the data at linear cost gives a ratio of 10, so 12 leaves a fifth on top for noise,
// while a step that grew with the square would head towards 100.
constexpr double maximumRatio = 12.0;

const Timestamp start = Timestamp::fromReferenceSeconds(800'000'000);
const QString viewer = QStringLiteral("octo");

// One full set of inputs for the classifier and the reconciler. makeWorkload() fills it once per
// scale and the timed loop only reads it, so every iteration sees the same data.
struct Workload {
    NotificationPollInput input;
    QList<NotificationItem> existingItems;
    QHash<QString, QList<QString>> repositoryBranchGlobs;
    PollCursor cursor;
};

QString repositoryName(int index)
{
    return QStringLiteral("org%1/repo%2").arg(index % 7).arg(index % repositoryCount);
}

QString author(int index)
{
    // Every fifth event is the viewer's own.
    return index % 5 == 0 ? viewer : QStringLiteral("user%1").arg(index % 97);
}

Timestamp at(int index)
{
    return start + 60.0 * index;
}

PullRequestSignal pullRequestSignal(int index, const QString& pullRequestAuthor)
{
    PullRequestSignal signal;
    signal.repositoryFullName = repositoryName(index);
    signal.number = index;
    signal.title = QStringLiteral("Pull request %1").arg(index);
    signal.author = pullRequestAuthor;
    signal.updatedAt = at(index);
    signal.state = index % 11 == 0 ? PullRequestState::merged : PullRequestState::open;
    signal.isDraft = index % 13 == 0;
    signal.headSHA = QStringLiteral("sha%1").arg(index);
    return signal;
}

// The viewer writes comments 0 and 2 and author() picks the other two: thread 1 runs octo, user2,
// octo, user4. In thread 4 comment 1 falls to the viewer as well.
ReviewThreadSignal threadSignal(int index)
{
    ReviewThreadSignal thread;
    thread.id = QStringLiteral("thread%1").arg(index);
    thread.isResolved = index % 4 == 0;
    thread.resolvedBy = author(index + 1);
    thread.path = QStringLiteral("src/file%1.cpp").arg(index % 30);
    for (int c = 0; c < 4; ++c) {
        thread.comments.append(
            {QStringLiteral("tc%1-%2").arg(index).arg(c), c % 2 == 0 ? viewer : author(index + c),
                QStringLiteral("looks good"), std::nullopt, at(index + c), c == 3 && index % 9 == 0});
    }
    return thread;
}

// Derives every value from loop indices, with no randomness, so repeated runs get the same data.
// The poll is built first, then the stored items, whose keys are put together by hand to follow
// the ids used in the poll; a changed id or SHA format has to be changed in both halves.
Workload makeWorkload(int scale)
{
    Workload workload;
    // One pass of the loop adds eight signals: a mention candidate, two pull requests, an assigned
    // subject, a set of checks, two workflow runs and a deployment. That makes 250 passes for
    // 2,000 signals, and 2,500 at scale 10.
    const int signalsPerKind = signalsAtScaleOne * scale / 8;
    NotificationPollInput& input = workload.input;
    input.completedScopes = {GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations};

    for (int i = 0; i < signalsPerKind; ++i) {
        QList<IssueCommentSignal> comments;
        for (int c = 0; c < 3; ++c) {
            comments.append({QStringLiteral("ic%1-%2").arg(i).arg(c), author(i + c),
                c == 1 ? QStringLiteral("ping @OCTO please") : QStringLiteral("no mention here"),
                std::nullopt, at(i + c), false});
        }
        input.mentionCandidates.append(
            MentionCandidate::make(repositoryName(i), QStringLiteral("%1#%2").arg(repositoryName(i)).arg(i),
                QStringLiteral("Issue %1").arg(i), i % 3 == 0 ? QStringLiteral("cc @octo") : QString(),
                comments, std::nullopt, at(i), at(i + 5), false));

        // Six in ten belong to the viewer: the even ones, and also 9, 19 and so on, where author(i
        // + 1) lands on a multiple of five.
        PullRequestSignal own = pullRequestSignal(i, i % 2 == 0 ? viewer : author(i + 1));
        // The second index is shifted by signalsPerKind to keep thread ids unique: at scale 1 pull
        // request 3 holds threads 3 and 253.
        own.reviewThreads = {threadSignal(i), threadSignal(i + signalsPerKind)};
        own.reviews = {
            {QStringLiteral("rv%1-a").arg(i), author(i + 2), PullRequestReviewState::approved, {},
                std::nullopt, at(i + 1)},
            {QStringLiteral("rv%1-b").arg(i), author(i + 3), PullRequestReviewState::changesRequested, {},
                std::nullopt, at(i + 2)},
            {QStringLiteral("rv%1-c").arg(i), author(i + 4), PullRequestReviewState::commented, {},
                std::nullopt, at(i + 3)},
        };
        input.pullRequests.append(own);
        // The offsets of 100,000 to 400,000 keep the number ranges of the kinds apart. A range
        // holds at most 5,000 entries here, the workflow runs at scale 10, so they cannot run into
        // each other.
        input.reviewRequestPullRequests.append(pullRequestSignal(i + 100000, author(i + 7)));

        input.assignedSubjects.append({repositoryName(i), i + 200000, QStringLiteral("Assigned %1").arg(i),
            i % 2 == 0 ? AssignedSubjectKind::issue : AssignedSubjectKind::pullRequest, author(i),
            std::nullopt, at(i)});

        QList<PullRequestCheckRunSignal> runs;
        for (int r = 0; r < 5; ++r) {
            // check2 fails in every set, and with i divisible by three all five fail, so each set
            // holds at least one failure.
            runs.append({QStringLiteral("check%1").arg(r), QStringLiteral("completed"),
                r == 2 || i % 3 == 0 ? QStringLiteral("failure") : QStringLiteral("success"), std::nullopt,
                at(i + r)});
        }
        input.pullRequestChecks.append(PullRequestCheckSignal::make(repositoryName(i), i,
            QStringLiteral("PR %1").arg(i), viewer, std::nullopt, QStringLiteral("sha%1").arg(i), runs));

        for (int w = 0; w < 2; ++w) {
            const int id = 2 * i + w;
            WorkflowRunSignal run;
            run.id = 300000 + id;
            run.repositoryFullName = repositoryName(id);
            run.name = QStringLiteral("Workflow %1").arg(id % 5);
            run.title = QStringLiteral("Run %1").arg(id);
            run.branch = id % 4 == 0 ? QStringLiteral("feature/%1").arg(id % 10) : QStringLiteral("main");
            run.actor = author(id);
            run.triggeringActor = id % 3 == 0 ? viewer : author(id + 1);
            run.event = id % 6 == 0 ? QStringLiteral("pull_request") : QStringLiteral("push");
            // Of eight consecutive runs one waits for action, three fail (such as 2, 4 and 6) and
            // the four odd ones succeed.
            run.status = id % 8 == 0 ? QStringLiteral("waiting") : QStringLiteral("completed");
            run.conclusion = id % 8 == 0 ? WorkflowConclusion::actionRequired
                : id % 2 == 0            ? WorkflowConclusion::failure
                                         : WorkflowConclusion::success;
            run.createdAt = at(id);
            run.updatedAt = at(id + 1);
            input.workflowRuns.append(run);
        }
        // last() is the second run of this pass, so deployment 400000 + i belongs to run 300001 +
        // 2i.
        input.pendingDeployments.append({input.workflowRuns.last(), 400000 + i,
            QStringLiteral("env%1").arg(i % 4), i % 2 == 0, {viewer}});
        input.checkedPendingDeploymentRunIDs.insert(input.workflowRuns.last().id);
        if (i % 10 == 0) {
            input.viewerReactedItemIDs.insert(QStringLiteral("mention:ic%1-1").arg(i));
        }
    }

    for (int r = 0; r < repositoryCount; ++r) {
        workload.repositoryBranchGlobs.insert(repositoryName(r).toLower(),
            r % 10 == 0 ? QList<QString>{} : FilterSettings::defaultBranchGlobs());
    }

    // Stored items of every GitHub kind, half of them naming subjects of this poll, and some
    // chat items, which the reconciler skips.
    const QList<NotificationKind> kinds = allCases<NotificationKind>();
    const int storedCount = storedItemsAtScaleOne * scale;
    workload.existingItems.reserve(storedCount);
    for (int i = 0; i < storedCount; ++i) {
        const NotificationKind kind = kinds[i % kinds.size()];
        // Dividing by the number of kinds first pairs a subject with each kind in turn before the
        // next subject starts. The range is twice signalsPerKind, 0 to 499 at scale 1: that covers
        // every run of the poll, but the numbers in input.pullRequests end at 249, so the upper
        // half names pull requests missing there.
        const int subject = (i / kinds.size()) % (2 * signalsPerKind);
        QString key;
        QString subjectID = QStringLiteral("%1#%2").arg(repositoryName(subject)).arg(subject);
        switch (kind) {
        case NotificationKind::mention:
        case NotificationKind::reviewThreadReply:
            key = QStringLiteral("tc%1-1").arg(subject);
            break;
        case NotificationKind::reviewReceived:
            // Both key forms occur: subject 12 is stored under the pull request, org5/repo12#12,
            // and subject 13 under its first review, rv13-a.
            key = subject % 2 == 0 ? subjectID : QStringLiteral("rv%1-a").arg(subject);
            break;
        case NotificationKind::pullRequestChecksFailed:
            key = QStringLiteral("%1@sha%2").arg(subjectID).arg(subject);
            break;
        case NotificationKind::workflowFailed:
        case NotificationKind::workflowStartFailed:
            subjectID = QString::number(300000 + subject);
            key = QStringLiteral("%1/actions/%2").arg(repositoryName(subject), subjectID);
            break;
        case NotificationKind::approvalRequested:
            subjectID = QString::number(300000 + subject);
            // Pairs run and environment as the poll does: odd subject 7 gives 300007-400003, the
            // deployment of pass 3. An even subject names a run without a pending deployment.
            key = QStringLiteral("%1-%2").arg(subjectID).arg(400000 + subject / 2);
            break;
        default:
            key = subjectID;
            break;
        }
        // The kind in front of the key keeps ids apart where two kinds share a key, as mentions
        // and thread replies do above.
        workload.existingItems.append(
            NotificationItem::make(rawValue(kind) + QLatin1Char(':') + key, NotificationSource::github, kind,
                std::nullopt, std::nullopt, repositoryName(subject), QStringLiteral("Stored %1").arg(i),
                QStringLiteral("detail"), std::nullopt, subjectID, std::nullopt, at(subject)));
    }

    workload.cursor.lastSuccessfulPollAt = start;
    return workload;
}

// The rules run once per poll, minutes apart, on data the poll has just built: nothing of it is
// still in the processor's caches from the previous call. Each iteration therefore starts with
// caches filled by unrelated data, so that both sizes are measured the way they run and the
// smaller one does not profit from fitting in the cache between iterations.
constexpr std::size_t evictionBytes = std::size_t(256) << 20;

void evictCaches(std::vector<char>& buffer)
{
    // One write per 64 bytes, the usual cache line size, is enough to pull in the whole line; 256
    // MiB takes about 4.2 million of them.
    for (std::size_t i = 0; i < buffer.size(); i += 64) {
        buffer[i] = static_cast<char>(buffer[i] + 1);
    }
    // Makes the compiler treat the writes as observed, so it cannot drop the loop.
    benchmark::ClobberMemory();
}

// Times one classification and the reconciliation that takes its result, as one figure. Both
// result containers are destroyed inside the loop body, so freeing them counts too.
void classifyAndReconcile(benchmark::State& state)
{
    const Workload workload = makeWorkload(static_cast<int>(state.range(0)));
    GitHubAccount account;
    account.login = viewer;
    const FilterSettings settings;
    const Timestamp now = start + 3600;
    qsizetype classifiedCount = 0;
    qsizetype staleCount = 0;
    std::vector<char> evictionBuffer(evictionBytes, 1);
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches(evictionBuffer);
        state.ResumeTiming();
        const QList<NotificationItem> classified = NotificationClassifier().classify(
            workload.input, account, settings, workload.cursor, workload.repositoryBranchGlobs, now);
        const QSet<QString> stale = NotificationReconciler().staleItemIDs(workload.existingItems, classified,
            workload.input, account, settings, workload.repositoryBranchGlobs);
        classifiedCount = classified.size();
        staleCount = stale.size();
        benchmark::DoNotOptimize(classifiedCount);
        benchmark::DoNotOptimize(staleCount);
    }
    state.counters["classified"] = static_cast<double>(classifiedCount);
    state.counters["stale"] = static_cast<double>(staleCount);
    state.counters["signals"] = signalsAtScaleOne * static_cast<double>(state.range(0));
    state.counters["storedItems"] = storedItemsAtScaleOne * static_cast<double>(state.range(0));
}

// The best of several repetitions: other work on the machine only ever slows a run down.
BENCHMARK(classifyAndReconcile)->Arg(1)->Arg(10)->Repetitions(7)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // By default the allocator hands freed memory above 128 KiB back to the kernel, so every
    // iteration of the larger workload would pay page faults to get it back while the smaller
    // one stays below that line. Keeping the memory measures the rules, not the kernel.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Blocks from 32 MiB up, the eviction buffer among them, still get a mapping of their own.
    // Setting these values also stops glibc from adjusting the thresholds by itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);

    // Initialize() removes the flags it knows from argv; an argument left over after that ends the
    // program with status 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Each scale is kept under its argument.
    BestTimeReporter reporter(BestTimeReporter::realTime, [](const auto& run) { return run.run_name.args; });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::optional<double> small = reporter.best("1");
    const std::optional<double> large = reporter.best("10");
    if (!small || !large) {
        return 0; // a filter left one of the two scales out
    }
    const double ratio = *large / *small;
    std::printf("1x: %.3f ms, 10x: %.3f ms, ratio %.2f (at most %.0f for linear growth)\n", *small * 1e3,
        *large * 1e3, ratio, maximumRatio);
    // The exit status is the verdict: 2 ms against 24 ms gives 12.0 and passes, 25 ms gives 12.5
    // and fails.
    return ratio <= maximumRatio ? 0 : 1;
}
