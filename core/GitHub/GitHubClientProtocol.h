#pragma once

#include "Models/AuthSettings.h"
#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubEnvironment.h"
#include "Models/GitHubRepository.h"
#include "Models/PollCursor.h"
#include "Models/RateLimit.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <stop_token>

namespace tarnwhistle {

// What the app model uses of the GitHub client. Every call may be cancelled through `stop`;
// a cancelled call ends with CancellationError or the transport's cancelled error.
class GitHubClientProtocol {
public:
    virtual ~GitHubClientProtocol() = default;

    virtual QCoro::Task<GitHubAccount> currentUser(AuthSettings settings, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<QList<GitHubRepository>> accessibleRepositories(
        AuthSettings settings, std::stop_token stop = {})
        = 0;
    virtual QCoro::Task<NotificationPollInput> pollNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
        AuthSettings authSettings, std::stop_token stop = {})
        = 0;
    virtual QCoro::Task<QList<GitHubEnvironmentRow>> repositoryEnvironments(
        QList<RepositorySelection> repositories, AuthSettings settings, std::stop_token stop = {})
        = 0;
    virtual QCoro::Task<QList<QString>> repositoryEnvironmentNames(
        GitHubRepository repository, AuthSettings settings, std::stop_token stop = {})
        = 0;
    // The stored buckets of every source; no request.
    virtual RateLimitSnapshot rateLimitSnapshot() = 0;
};

} // namespace tarnwhistle
