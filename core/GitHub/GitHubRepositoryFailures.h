#pragma once

#include "GitHub/GitHubAPIClientError.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Notifications/NotificationInputs.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The failure of one repository's request, when it belongs to that repository alone: GitHub did not
// find it (404, 410), refused it for reasons of its own (403 that is no quota, 409, 451) or could
// not search it (422, GraphQL errors that are no quota). Nothing for failures of the service as a
// whole (sign-in, quota, network, server errors, answers it cannot read) or a cancellation.
std::optional<RepositoryPollFailure> repositoryPollFailure(
    const std::exception& error, const QString& repositoryFullName, GitHubNotificationPollScope scope);

// Every monitored repository of a scope failed on its own. It is the last repository's error, so
// whoever takes it for that still can, and it names every repository that failed.
class GitHubRepositoriesFailedError : public GitHubAPIClientError {
public:
    GitHubRepositoriesFailedError(const GitHubAPIClientError& last, QList<RepositoryPollFailure> failures)
        : GitHubAPIClientError(last)
        , m_failures(std::move(failures))
    {
    }

    const QList<RepositoryPollFailure>& failures() const { return m_failures; }

private:
    QList<RepositoryPollFailure> m_failures;
};

// What a scope's loop over the monitored repositories met: a repository's own failure is kept and
// the loop goes on; any other failure ends the scope at once.
class RepositoryFailureLog {
public:
    explicit RepositoryFailureLog(GitHubNotificationPollScope scope)
        : m_scope(scope)
    {
    }

    // Keeps `failure` when it is the repository's own; otherwise rethrows it (a cancellation when
    // `stop` was requested meanwhile, whatever the failure).
    void record(
        const std::exception_ptr& failure, const QString& repositoryFullName, const std::stop_token& stop);
    // Throws GitHubRepositoriesFailedError when every one of `attempted` repositories failed.
    void throwIfAllFailed(qsizetype attempted) const;

    const QList<RepositoryPollFailure>& failures() const { return m_failures; }

private:
    GitHubNotificationPollScope m_scope;
    QList<RepositoryPollFailure> m_failures;
    std::optional<GitHubAPIClientError> m_lastError;
};

} // namespace tarnwhistle
