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

#include <stop_token>

namespace tarnwhistle {

// The most workflow runs of one repository a poll reads: five pages of 100. A listing that stops
// there says nothing of the runs it did not reach.
inline constexpr qsizetype workflowRunCeiling = 500;

// How far back a repository's workflow runs are read, newest created first: past every run created
// after `createdAfter`, and down to the run `runID` (GitHub numbers runs upward in the order they
// are created). Without either, one page is read.
struct WorkflowRunReach {
    std::optional<Timestamp> createdAfter;
    std::optional<qint64> runID;
};

// The runs one listing brought, and how far back it reached: to the run `reachedRunID`, or its end
// when that is 0.
struct WorkflowRunListing {
    QList<WorkflowRunSignal> runs;
    qint64 reachedRunID = 0;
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
    // run a standing item of `activeItems` names. A repository that fails
    // on its own is named in the input's failed repositories and the others go on; when all fail,
    // the poll fails with GitHubRepositoriesFailedError.
    QCoro::Task<NotificationPollInput> poll(GitHubAccount account, QList<RepositorySelection> repositories,
        FilterSettings settings, QList<NotificationItem> activeItems, AuthSettings authSettings,
        std::stop_token stop, std::optional<Timestamp> lastSuccessfulScopePollAt = std::nullopt,
        RepositoryEventStarts repositoryStarts = {});

    static StateSearchVariables stateSearchVariables(
        const GitHubRepository& repository, const GitHubAccount& account, const FilterSettings& settings);

    // Pages of 100 while GitHub lists more, until the listing reaches `reach` or holds
    // workflowRunCeiling runs.
    QCoro::Task<WorkflowRunListing> fetchWorkflowRuns(GitHubRepository repository, AuthSettings settings,
        bool includePullRequests, WorkflowRunReach reach = {}, std::stop_token stop = {});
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
        QSet<qint64> checkedPendingDeploymentRunIDs;
        QList<PendingDeploymentSignal> pendingDeployments;
        QList<PullRequestCheckSignal> pullRequestChecks;
        // The kinds of request GitHub refused for this repository alone while the rest answered.
        QList<RepositoryPollFailure> refusedParts;
        // The kinds of standing item whose searches did not come to their end.
        QSet<NotificationKind> unfinishedSearches;
    };

    // `approvalCounts`: active approval items per workflow run.
    QCoro::Task<RepositorySignals> pollRepository(RepositorySelection selection, GitHubAccount account,
        FilterSettings settings, QHash<qint64, int> approvalCounts, WorkflowRunReach runReach,
        AuthSettings authSettings, std::stop_token stop);
    // Sorts the search answer's nodes into `found`; the pull requests whose checks all
    // completed with a failure, each once, for the check-run look-up.
    static QList<PullRequestSignal> addSearchResults(
        const GraphQLStateSearchResponse& answer, RepositorySignals& found);
    // The repository's workflow runs and, for approval requests, the deployments waiting on
    // them. A refusal of the runs alone is noted in `found` and the poll goes on.
    QCoro::Task<> addWorkflowRuns(GitHubRepository repository, FilterSettings settings,
        QHash<qint64, int> approvalCounts, WorkflowRunReach reach, AuthSettings authSettings,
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
