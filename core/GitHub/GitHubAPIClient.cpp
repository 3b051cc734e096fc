/*
 * Forwards each client call to the part that does the work; its one decision is which poller
 * serves a scope. The parts are all built on the same GitHubRequests object, and two of the
 * pollers also use other parts. Arguments are taken by value and moved on, so a waiting call does
 * not depend on the caller's own variables, and the stop token travels along so that the caller
 * can cancel.
 */
#include "GitHubAPIClient.h"

namespace tarnwhistle {

// Members are initialised in the order the header declares them, whatever the order of this list.
// m_requests has to come first, m_reactions before m_conversationPoller, and both m_statePoller
// and m_reactions before m_combinedPoller, or a part would be handed one that is not built yet.
// Destruction runs in reverse.
GitHubAPIClient::GitHubAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
    Clock& clock, QUrl apiBase, QUrl webBase, Clock* gitHubClock)
    : m_requests(tokenStore, stores, dataLoader, clock, std::move(apiBase), std::move(webBase), gitHubClock)
    , m_reactions(m_requests)
    , m_statePoller(m_requests)
    , m_conversationPoller(m_requests, m_reactions)
    , m_discovery(m_requests)
    , m_environments(m_requests)
    , m_combinedPoller(m_requests, m_statePoller, m_reactions)
{
}

GitHubAPIClient::~GitHubAPIClient() = default;

QCoro::Task<GitHubAccount> GitHubAPIClient::currentUser(AuthSettings settings, std::stop_token stop)
{
    co_return co_await m_discovery.currentUser(std::move(settings), stop);
}

QCoro::Task<QList<GitHubRepository>> GitHubAPIClient::accessibleRepositories(
    AuthSettings settings, std::stop_token stop)
{
    co_return co_await m_discovery.accessibleRepositories(std::move(settings), stop);
}

QCoro::Task<QList<GitHubEnvironmentRow>> GitHubAPIClient::repositoryEnvironments(
    QList<RepositorySelection> repositories, AuthSettings settings, std::stop_token stop)
{
    co_return co_await m_environments.repositoryEnvironments(
        std::move(repositories), std::move(settings), stop);
}

QCoro::Task<QList<QString>> GitHubAPIClient::repositoryEnvironmentNames(
    GitHubRepository repository, AuthSettings settings, std::stop_token stop)
{
    co_return co_await m_environments.repositoryEnvironmentNames(
        std::move(repository), std::move(settings), stop);
}

RateLimitSnapshot GitHubAPIClient::rateLimitSnapshot()
{
    return m_requests.rateLimitSnapshot();
}

// ---- The polls ------------------------------------------------------------------------------

QCoro::Task<NotificationPollInput> GitHubAPIClient::pollNotifications(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
    AuthSettings authSettings, std::stop_token stop)
{
    // The empty list selects the overload that takes active items, so both forms share one path
    // through the combined poller.
    co_return co_await pollNotifications(std::move(account), std::move(repositories), std::move(settings),
        std::move(cursor), QList<NotificationItem>(), std::move(authSettings), stop);
}

QCoro::Task<NotificationPollInput> GitHubAPIClient::pollNotifications(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
    QList<NotificationItem> activeItems, AuthSettings authSettings, std::stop_token stop)
{
    co_return co_await m_combinedPoller.poll(std::move(account), std::move(repositories), std::move(settings),
        std::move(cursor), std::move(activeItems), std::move(authSettings), stop);
}

QCoro::Task<NotificationPollInput> GitHubAPIClient::pollNotifications(GitHubNotificationPollScope scope,
    GitHubAccount account, QList<RepositorySelection> repositories, FilterSettings settings,
    PollCursor cursor, QList<NotificationItem> activeItems,
    std::optional<Timestamp> lastSuccessfulScopePollAt, AuthSettings authSettings, std::stop_token stop,
    RepositoryEventStarts repositoryStarts, QMap<QString, GitHubUnfinishedRead> unfinishedReads,
    GitHubOwedWorkflowRuns owedRuns)
{
    // Any scope other than conversations goes to the state poller. Arguments the chosen scope has
    // no use for are dropped without notice: owedRuns has no effect on a conversations poll, and
    // neither cursor nor unfinishedReads has any on a state poll.
    if (scope == GitHubNotificationPollScope::conversations) {
        co_return co_await m_conversationPoller.poll(std::move(account), std::move(repositories),
            std::move(settings), std::move(cursor), std::move(activeItems), lastSuccessfulScopePollAt,
            std::move(repositoryStarts), std::move(authSettings), stop, std::move(unfinishedReads));
    }
    co_return co_await m_statePoller.poll(std::move(account), std::move(repositories), std::move(settings),
        std::move(activeItems), std::move(authSettings), stop, lastSuccessfulScopePollAt,
        std::move(repositoryStarts), std::move(owedRuns));
}

} // namespace tarnwhistle
