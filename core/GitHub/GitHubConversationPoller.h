#pragma once

#include "GitHub/GitHubReactionLookup.h"
#include "GitHub/GitHubRequests.h"
#include "Models/AuthSettings.h"
#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/NotificationItem.h"
#include "Models/PollCursor.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QCoroTask>
#include <QList>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The conversations scope of the GitHub poll: mentions, replies in review threads and reviews
// received, found by one search per repository and completed by the reaction look-ups.
class GitHubConversationPoller final {
public:
    // `requests` and `reactions` must outlive the poller and every call it runs.
    GitHubConversationPoller(GitHubRequests& requests, GitHubReactionLookup& reactions);

    GitHubConversationPoller(const GitHubConversationPoller&) = delete;
    GitHubConversationPoller& operator=(const GitHubConversationPoller&) = delete;

    // The conversations scope, built with the reaction look-ups it relies on.
    QCoro::Task<NotificationPollInput> poll(GitHubAccount account, QList<RepositorySelection> repositories,
        FilterSettings settings, PollCursor cursor, QList<NotificationItem> activeItems,
        std::optional<Timestamp> lastSuccessfulScopePollAt, AuthSettings authSettings, std::stop_token stop);

private:
    GitHubRequests& m_requests;
    GitHubReactionLookup& m_reactions;
};

} // namespace tarnwhistle
