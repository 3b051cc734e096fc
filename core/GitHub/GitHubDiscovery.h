#pragma once

#include "GitHub/GitHubRequests.h"
#include "Models/AuthSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubRepository.h"

#include <QCoroTask>
#include <QList>

#include <stop_token>

namespace tarnwhistle {

// Who the signed-in user is and which repositories they can reach: those of the app's
// installations, or the user's own when there are none.
class GitHubDiscovery final {
public:
    // `requests` must outlive the discovery and every call it runs.
    explicit GitHubDiscovery(GitHubRequests& requests);

    GitHubDiscovery(const GitHubDiscovery&) = delete;
    GitHubDiscovery& operator=(const GitHubDiscovery&) = delete;

    QCoro::Task<GitHubAccount> currentUser(AuthSettings settings, std::stop_token stop);
    QCoro::Task<QList<GitHubRepository>> accessibleRepositories(AuthSettings settings, std::stop_token stop);

private:
    GitHubRequests& m_requests;
};

} // namespace tarnwhistle
