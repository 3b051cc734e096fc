#pragma once

#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubReactionLookup.h"
#include "GitHub/GitHubRequests.h"
#include "GitHub/GitHubStatePoller.h"
#include "Models/AuthSettings.h"
#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubRepository.h"
#include "Models/NotificationItem.h"
#include "Models/PollCursor.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QCoroTask>
#include <QList>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The all-in-one poll: both scopes in one pass over the monitored repositories, from detailed
// searches and the state poller's steps.
class GitHubCombinedPoller final {
public:
    // `requests`, `statePoller` and `reactions` must outlive the poller and every call it runs.
    GitHubCombinedPoller(
        GitHubRequests& requests, GitHubStatePoller& statePoller, GitHubReactionLookup& reactions);

    GitHubCombinedPoller(const GitHubCombinedPoller&) = delete;
    GitHubCombinedPoller& operator=(const GitHubCombinedPoller&) = delete;

    // Both scopes in one call; the reactions of `activeItems` that no search covered are looked
    // up at the end.
    QCoro::Task<NotificationPollInput> poll(GitHubAccount account, QList<RepositorySelection> repositories,
        FilterSettings settings, PollCursor cursor, QList<NotificationItem> activeItems,
        AuthSettings authSettings, std::stop_token stop);

private:
    // The steps of the all-in-one poll for one repository, each returning what it gathered.
    struct CombinedPollState;
    // The mention searches and the search of the user's own recently updated pull requests.
    QCoro::Task<CombinedPollState> combinedConversationSearches(ConversationSearchVariables conversations,
        FilterSettings settings, Timestamp startedAt, AuthSettings authSettings, std::stop_token stop);
    // The review-request and assigned searches.
    QCoro::Task<CombinedPollState> combinedStateSearches(StateSearchVariables states, FilterSettings settings,
        AuthSettings authSettings, std::stop_token stop);
    // The recent runs and, with approval requests on, the deployments the selected runs wait on.
    QCoro::Task<CombinedPollState> combinedWorkflowRuns(GitHubRepository repository,
        bool approvalRequestsEnabled, Timestamp approvalBaseline, AuthSettings authSettings,
        std::stop_token stop);
    // The checks of the user's open pull requests and of those awaiting the user's review;
    // `reviewRequests` are the latter when the review-request search already found them.
    QCoro::Task<CombinedPollState> combinedPullRequestChecks(StateSearchVariables states,
        std::optional<QList<PullRequestSignal>> reviewRequests, AuthSettings authSettings,
        std::stop_token stop);

    GitHubRequests& m_requests;
    GitHubStatePoller& m_statePoller;
    GitHubReactionLookup& m_reactions;
};

} // namespace tarnwhistle
