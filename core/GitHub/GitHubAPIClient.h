#pragma once

#include "Auth/TokenStore.h"
#include "Cache/ServiceStores.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "GitHub/GitHubCombinedPoller.h"
#include "GitHub/GitHubConversationPoller.h"
#include "GitHub/GitHubDiscovery.h"
#include "GitHub/GitHubEnvironmentLoader.h"
#include "GitHub/GitHubReactionLookup.h"
#include "GitHub/GitHubRequests.h"
#include "GitHub/GitHubStatePoller.h"
#include "Models/AuthSettings.h"
#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubEnvironment.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GitHubRepository.h"
#include "Models/NotificationItem.h"
#include "Models/PollCursor.h"
#include "Models/RateLimit.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The system's one GitHub client, as the app model sees it. It owns the road every request
// takes (GitHubRequests) and the parts built on it: the poller of each scope, the all-in-one
// poller, the reaction look-up, the discovery of the user and their repositories, and the
// environment loader; each call goes to its part.
// Requests of one operation run one after another; the client keeps no state of its own but
// the token renewal in flight, which concurrent callers share.
class GitHubAPIClient final {
public:
    static QUrl defaultAPIBase() { return QUrl(QStringLiteral("https://api.github.com")); }
    static QUrl defaultWebBase() { return QUrl(QStringLiteral("https://github.com")); }

    // The stores, the loader and the clocks must outlive the client and every call it runs.
    // `webBase` is where the device flow renews tokens. `gitHubClock` is GitHub's time, which the
    // polls date their reads and a token its expiry by; `clock`'s when none is given.
    GitHubAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
        Clock& clock = SystemClock::shared(), QUrl apiBase = defaultAPIBase(),
        QUrl webBase = defaultWebBase(), Clock* gitHubClock = nullptr);
    ~GitHubAPIClient();

    GitHubAPIClient(const GitHubAPIClient&) = delete;
    GitHubAPIClient& operator=(const GitHubAPIClient&) = delete;

    // ---- What the app model uses ----------------------------------------------------------
    // Every call may be cancelled through `stop`; a cancelled call ends with CancellationError
    // or the transport's cancelled error.

    // The signed-in user.
    QCoro::Task<GitHubAccount> currentUser(AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<QList<GitHubRepository>> accessibleRepositories(
        AuthSettings settings, std::stop_token stop = {});
    // Both scopes in one call.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
        AuthSettings authSettings, std::stop_token stop = {});
    QCoro::Task<QList<GitHubEnvironmentRow>> repositoryEnvironments(
        QList<RepositorySelection> repositories, AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<QList<QString>> repositoryEnvironmentNames(
        GitHubRepository repository, AuthSettings settings, std::stop_token stop = {});
    // The stored buckets of every source; no request.
    RateLimitSnapshot rateLimitSnapshot();
    // GitHub's time, as its answers told it: what is compared with GitHub's own times reads it.
    Clock& gitHubClock() { return m_requests.gitHubClock(); }
    // Both scopes in one call; the reactions of `activeItems` that no search covered are looked
    // up at the end.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
        QList<NotificationItem> activeItems, AuthSettings authSettings, std::stop_token stop = {});

    // Runs exactly one scope. The state scope reads no cursor; the last poll time and the
    // repositories' own starts tell it how far back the workflow runs are read, as they move the
    // conversation searches of a repository earlier. `unfinishedReads` are the conversations scope's
    // reads an earlier poll stopped short of their end (see GitHubConversationPoller::poll);
    // `owedRuns` where the state scope's listings go on and which runs it follows.
    // Repositories that fail on their own are named in the result and the others go on; when every
    // monitored repository failed, the scope fails with GitHubRepositoriesFailedError.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubNotificationPollScope scope,
        GitHubAccount account, QList<RepositorySelection> repositories, FilterSettings settings,
        PollCursor cursor, QList<NotificationItem> activeItems,
        std::optional<Timestamp> lastSuccessfulScopePollAt, AuthSettings authSettings,
        std::stop_token stop = {}, RepositoryEventStarts repositoryStarts = {},
        QMap<QString, GitHubUnfinishedRead> unfinishedReads = {}, GitHubOwedWorkflowRuns owedRuns = {});

    // The parts of this client, for tests that drive one of them directly.
    GitHubRequests& requests() { return m_requests; }
    GitHubReactionLookup& reactionLookup() { return m_reactions; }
    GitHubStatePoller& statePoller() { return m_statePoller; }
    GitHubEnvironmentLoader& environmentLoader() { return m_environments; }

private:
    // In the order they are built: each part holds references to parts above it, which the
    // client keeps alive for as long as any of its calls runs.
    GitHubRequests m_requests;
    GitHubReactionLookup m_reactions;
    GitHubStatePoller m_statePoller;
    GitHubConversationPoller m_conversationPoller;
    GitHubDiscovery m_discovery;
    GitHubEnvironmentLoader m_environments;
    GitHubCombinedPoller m_combinedPoller;
};

} // namespace tarnwhistle
