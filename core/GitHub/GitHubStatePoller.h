#pragma once

#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubRESTRecords.h"
#include "GitHub/GitHubRequests.h"
#include "GitHub/GitHubSearchPages.h"
#include "Models/AuthSettings.h"
#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubRepository.h"
#include "Models/NotificationItem.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The most workflow runs of one repository a poll reads: five pages of 100. A listing that stops
// there says nothing of the runs it did not reach.
inline constexpr qsizetype workflowRunCeiling = 500;

// How far back a repository's workflow runs are read, newest created first: past every run created
// after `createdAfter`, and down to the run `runID()` (GitHub numbers runs upward in the order they
// are created). Without either, one page is read. With `resume`, what an earlier listing read
// before it stopped at its ceiling is passed over: once the listing comes down to the newest run
// that one held, it goes on below the run where it stopped.
struct WorkflowRunReach {
    std::optional<Timestamp> createdAfter;
    std::optional<WorkflowRunResume> resume = std::nullopt;
    // The runs standing items name: where the ceiling stops the listing above them, they are read by
    // their id.
    QSet<qint64> namedRunIDs = {};

    // The oldest of the named runs, if any.
    std::optional<qint64> runID() const
    {
        if (namedRunIDs.isEmpty()) {
            return std::nullopt;
        }
        return *std::min_element(namedRunIDs.cbegin(), namedRunIDs.cend());
    }
};

// The runs one listing brought, and how far back it reached: to the run `reachedRunID`, or its end
// when that is 0, without a gap. `stoppedAt` says where it stopped when the ceiling stopped it
// before it reached as far back as its runs' creation asked (what lies below is owed);
// `stoppedAboveNamedRuns` that it stopped there after that, above a run the reach names.
struct WorkflowRunListing {
    QList<WorkflowRunSignal> runs;
    qint64 reachedRunID = 0;
    std::optional<WorkflowRunResume> stoppedAt;
    bool stoppedAboveNamedRuns = false;
};

// The active approval items of one workflow run: how many, and the latest update of the run they
// were made from.
struct RunApprovalItems {
    int count = 0;
    Timestamp runUpdatedAt = Timestamp::distantPast();
};

// The state scope of the GitHub poll: review requests, assignments, the user's own pull
// requests and their checks, workflow runs and the deployments waiting on them. Its steps are
// shared with the all-in-one poll.
class GitHubStatePoller final {
public:
    // `requests` must outlive the poller and every call it runs.
    explicit GitHubStatePoller(GitHubRequests& requests);

    GitHubStatePoller(const GitHubStatePoller&) = delete;
    GitHubStatePoller& operator=(const GitHubStatePoller&) = delete;

    // One state search per monitored repository, then the runs, deployments and checks the
    // settings ask for. A repository's runs are read back to where the scope last read it
    // (`repositoryStarts`, else `lastSuccessfulScopePollAt`, else the look-back) and to the oldest
    // failed run a standing item of `activeItems` names. A listing that stopped at its ceiling before
    // goes on where it stopped (see `owedRuns`). A pull request's check runs are read while a check
    // suite of its head commit completed with a failure, or runs while the failed-checks item of
    // `activeItems` for that commit stands. The runs `owedRuns` follows and those of the
    // standing approval requests are read by their id when the listing does not bring them; the
    // ones seen unfinished are followed from then on. A repository that fails
    // on its own is named in the input's failed repositories and the others go on; when all fail,
    // the poll fails with GitHubRepositoriesFailedError.
    QCoro::Task<NotificationPollInput> poll(GitHubAccount account, QList<RepositorySelection> repositories,
        FilterSettings settings, QList<NotificationItem> activeItems, AuthSettings authSettings,
        std::stop_token stop, std::optional<Timestamp> lastSuccessfulScopePollAt = std::nullopt,
        RepositoryEventStarts repositoryStarts = {}, GitHubOwedWorkflowRuns owedRuns = {});

    static StateSearchVariables stateSearchVariables(
        const GitHubRepository& repository, const GitHubAccount& account, const FilterSettings& settings);

    // Pages of 100 while GitHub lists more, until the listing reaches `reach` or holds
    // workflowRunCeiling runs.
    QCoro::Task<WorkflowRunListing> fetchWorkflowRuns(GitHubRepository repository, AuthSettings settings,
        bool includePullRequests, WorkflowRunReach reach = {}, std::stop_token stop = {});
    // One run by its id, wherever it stands in the listing; nothing when GitHub has it no more.
    QCoro::Task<std::optional<WorkflowRunSignal>> fetchWorkflowRun(
        GitHubRepository repository, qint64 runID, AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<QList<PendingDeploymentSignal>> fetchPendingDeployments(
        WorkflowRunSignal run, AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<QList<PullRequestCheckRunSignal>> fetchCheckRuns(
        GitHubRepository repository, QString headSHA, AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<QList<PullRequestCheckSignal>> fetchPullRequestChecks(
        QList<PullRequestSignal> pullRequests, AuthSettings settings, std::stop_token stop = {});

private:
    // What one repository's requests brought, before it joins the poll's input.
    struct RepositorySignals {
        QList<PullRequestSignal> pullRequests;
        QList<PullRequestSignal> reviewRequestPullRequests;
        QList<AssignedSubjectSignal> assignedSubjects;
        QList<WorkflowRunSignal> workflowRuns;
        // How far back the runs were listed, when they were.
        std::optional<qint64> reachedRunID;
        // When the runs were read: the ones to follow from now on, and where the listing stopped at
        // its ceiling, when it did.
        std::optional<QList<qint64>> followedRunIDs;
        std::optional<WorkflowRunResume> stoppedAt;
        QSet<qint64> lookedUpRunIDs;
        QSet<qint64> checkedPendingDeploymentRunIDs;
        QList<PendingDeploymentSignal> pendingDeployments;
        QList<PullRequestCheckSignal> pullRequestChecks;
        // The kinds of request GitHub refused for this repository alone while the rest answered.
        QList<RepositoryPollFailure> refusedParts;
        // The kinds of standing item whose searches did not come to their end.
        QSet<NotificationKind> unfinishedSearches;
    };

    struct StatePollState;

    // `approvalItems`: active approval items per workflow run; `openCheckFailures`: the ids of the
    // failed-checks items that stand.
    QCoro::Task<RepositorySignals> pollRepository(RepositorySelection selection, GitHubAccount account,
        FilterSettings settings, QHash<qint64, RunApprovalItems> approvalItems, WorkflowRunReach runReach,
        QSet<qint64> followedRunIDs, QSet<QString> openCheckFailures, AuthSettings authSettings,
        std::stop_token stop);
    // Sorts the search answer's nodes into `found`; the pull requests whose check runs are read,
    // each once: those with a check suite that completed with a failure, and those whose standing
    // failed-checks item (in `openCheckFailures`) names a head commit with a suite still running.
    static QList<PullRequestSignal> addSearchResults(const GraphQLStateSearchResponse& answer,
        const QSet<QString>& openCheckFailures, RepositorySignals& found);
    // The repository's workflow runs, with the runs to follow (`followed`) the listing did not
    // bring read by their id, and, for approval requests, the deployments waiting on them. A
    // refusal of the runs alone is noted in `found` and the poll goes on.
    QCoro::Task<> addWorkflowRuns(GitHubRepository repository, FilterSettings settings,
        QHash<qint64, RunApprovalItems> approvalItems, WorkflowRunReach reach, QSet<qint64> followed,
        AuthSettings authSettings, std::stop_token stop, RepositorySignals* found);
    // The runs of `followed` that `listed` does not hold, read by their id; those GitHub no longer
    // has are noted in `found` as looked up.
    QCoro::Task<QList<WorkflowRunSignal>> followedRuns(GitHubRepository repository,
        QList<WorkflowRunSignal> listed, QSet<qint64> followed, AuthSettings authSettings,
        std::stop_token stop, RepositorySignals* found);
    QCoro::Task<GraphQLStateSearchResponse> graphqlStateSearch(GitHubRepository repository,
        GitHubAccount account, FilterSettings settings, AuthSettings authSettings, std::stop_token stop);
    // `firstPages` with every search whose items the settings ask for read to its end; the kinds
    // of those that could not be are noted in `found`.
    QCoro::Task<GraphQLStateSearchResponse> readRemainingPages(GitHubRepository repository,
        StateSearchVariables variables, FilterSettings settings, GraphQLStateSearchResponse firstPages,
        AuthSettings authSettings, std::stop_token stop, RepositorySignals* found);
    static WorkflowRunSignal workflowRunSignal(const WorkflowRunDTO& run);

    GitHubRequests& m_requests;
    GitHubSearchPages m_pages;
};

} // namespace tarnwhistle
