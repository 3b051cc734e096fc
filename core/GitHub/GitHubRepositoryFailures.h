#pragma once

#include "GitHub/GitHubAPIClientError.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Notifications/NotificationInputs.h"

#include <QCoroTask>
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

    // Awaits the read of one repository, which counts as attempted: what it brought, or nothing when
    // it failed on its own, which is kept. Any other failure is rethrown, as `record` does. What a
    // repository gathered counts only once all of its requests have answered: a repository that
    // failed halfway has no say at all in the poll.
    template <class Signals>
    QCoro::Task<std::optional<Signals>> attempt(
        QCoro::Task<Signals> read, QString repositoryFullName, std::stop_token stop)
    {
        ++m_attempted;
        std::optional<Signals> found;
        std::exception_ptr failure;
        try {
            found = co_await std::move(read);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            record(failure, repositoryFullName, stop);
        }
        co_return found;
    }
    // Keeps `failure` when it is the repository's own; otherwise rethrows it (a cancellation when
    // `stop` was requested meanwhile, whatever the failure).
    void record(
        const std::exception_ptr& failure, const QString& repositoryFullName, const std::stop_token& stop);
    // Throws GitHubRepositoriesFailedError when every repository attempted failed.
    void throwIfAllFailed() const;

    const QList<RepositoryPollFailure>& failures() const { return m_failures; }

private:
    GitHubNotificationPollScope m_scope;
    qsizetype m_attempted = 0;
    QList<RepositoryPollFailure> m_failures;
    std::optional<GitHubAPIClientError> m_lastError;
};

} // namespace tarnwhistle
