#pragma once

#include "Auth/TokenStore.h"
#include "Cache/ServiceStores.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "GitHub/GitHubClientProtocol.h"
#include "GitHub/GitHubConversationPoller.h"
#include "GitHub/GitHubDiscovery.h"
#include "GitHub/GitHubEnvironmentLoader.h"
#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubRESTRecords.h"
#include "GitHub/GitHubReactionLookup.h"
#include "GitHub/GitHubRequests.h"
#include "GitHub/GitHubStatePoller.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/NotificationItem.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The system's one GitHub client, as the app model sees it. Every request takes one road,
// GitHubRequests; the polls, the repository discovery and the environment rows are built on it.
// Requests of one operation run one after another; the client keeps no state of its own but
// the token renewal in flight, which concurrent callers share.
class GitHubAPIClient final : public GitHubClientProtocol {
public:
    static QUrl defaultAPIBase() { return QUrl(QStringLiteral("https://api.github.com")); }
    static QUrl defaultWebBase() { return QUrl(QStringLiteral("https://github.com")); }

    // The stores, the loader and the clock must outlive the client and every call it runs.
    // `webBase` is where the device flow renews tokens.
    GitHubAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
        Clock& clock = SystemClock::shared(), QUrl apiBase = defaultAPIBase(),
        QUrl webBase = defaultWebBase());
    ~GitHubAPIClient() override;

    GitHubAPIClient(const GitHubAPIClient&) = delete;
    GitHubAPIClient& operator=(const GitHubAPIClient&) = delete;

    // ---- What the app model uses ----------------------------------------------------------

    QCoro::Task<GitHubAccount> currentUser(AuthSettings settings, std::stop_token stop = {}) override;
    QCoro::Task<QList<GitHubRepository>> accessibleRepositories(
        AuthSettings settings, std::stop_token stop = {}) override;
    // Both scopes in one call.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
        AuthSettings authSettings, std::stop_token stop = {}) override;
    QCoro::Task<QList<GitHubEnvironmentRow>> repositoryEnvironments(
        QList<RepositorySelection> repositories, AuthSettings settings, std::stop_token stop = {}) override;
    QCoro::Task<QList<QString>> repositoryEnvironmentNames(
        GitHubRepository repository, AuthSettings settings, std::stop_token stop = {}) override;
    RateLimitSnapshot rateLimitSnapshot() override;
    // Both scopes in one call; the reactions of `activeItems` that no search covered are looked
    // up at the end.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
        QList<NotificationItem> activeItems, AuthSettings authSettings, std::stop_token stop = {});

    // Runs exactly one scope. The state scope reads neither the cursor nor the last poll time.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubNotificationPollScope scope,
        GitHubAccount account, QList<RepositorySelection> repositories, FilterSettings settings,
        PollCursor cursor, QList<NotificationItem> activeItems,
        std::optional<Timestamp> lastSuccessfulScopePollAt, AuthSettings authSettings,
        std::stop_token stop = {});

    // The parts of this client, for tests that drive one of them directly.
    GitHubRequests& requests() { return m_requests; }
    GitHubReactionLookup& reactionLookup() { return m_reactions; }
    GitHubStatePoller& statePoller() { return m_statePoller; }
    GitHubEnvironmentLoader& environmentLoader() { return m_environments; }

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

    GitHubRequests m_requests;
    GitHubReactionLookup m_reactions;
    GitHubStatePoller m_statePoller;
    GitHubConversationPoller m_conversationPoller;
    GitHubDiscovery m_discovery;
    GitHubEnvironmentLoader m_environments;
};

} // namespace tarnwhistle
