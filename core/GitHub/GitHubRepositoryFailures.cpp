/*
 * Sorts failures into those that concern a single repository and those that concern the whole
 * service, so that a loop over repositories can survive the first kind. The log passes each caught
 * client error to the classifier; a record that comes back is stored with a copy of the error, and
 * an empty result sends the error on to the caller. The final check compares stored failures with
 * attempts, so it belongs after the last attempt.
 */
#include "GitHubRepositoryFailures.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubLogging.h"

namespace tarnwhistle {

namespace {

// Looks for the phrase anywhere in a text, in any case: "API Rate Limit exceeded" counts. An empty
// list gives false, so a 403 without texts is taken as the repository's own.
bool mentionsRateLimit(const QList<QString>& texts)
{
    for (const QString& text : texts) {
        if (text.contains(QLatin1String("rate limit"), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool isRepositoryStatus(int statusCode, const QList<QString>& texts)
{
    switch (statusCode) {
    case 403:
        // A quota GitHub answers with 403 holds up every repository alike.
        return !mentionsRateLimit(texts);
    case 404:
    case 409:
    case 410:
    case 422:
    case 451:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<RepositoryPollFailure> repositoryPollFailure(
    const std::exception& error, const QString& repositoryFullName, GitHubNotificationPollScope scope)
{
    const auto* clientError = dynamic_cast<const GitHubAPIClientError*>(&error);
    if (!clientError) {
        return std::nullopt;
    }
    switch (clientError->kind()) {
    case GitHubAPIClientError::Kind::httpStatus:
        if (!isRepositoryStatus(clientError->statusCode(), clientError->texts())) {
            return std::nullopt;
        }
        return RepositoryPollFailure{
            repositoryFullName, scope, clientError->statusCode(), clientError->texts()};
    case GitHubAPIClientError::Kind::graphqlErrors:
        if (mentionsRateLimit(clientError->texts())) {
            return std::nullopt;
        }
        // Status 0 stands for a failure that came as GraphQL errors and has no HTTP status to
        // report.
        return RepositoryPollFailure{repositoryFullName, scope, 0, clientError->texts()};
    case GitHubAPIClientError::Kind::decoding:
    case GitHubAPIClientError::Kind::missingToken:
    case GitHubAPIClientError::Kind::invalidResponse:
        break;
    }
    return std::nullopt;
}

void RepositoryFailureLog::record(
    const std::exception_ptr& failure, const QString& repositoryFullName, const std::stop_token& stop)
{
    // Comes before the sorting, so that a requested stop ends the loop even when the failure would
    // have been kept.
    throwIfStopped(stop);
    try {
        std::rethrow_exception(failure);
    } catch (const GitHubAPIClientError& error) {
        std::optional<RepositoryPollFailure> own = repositoryPollFailure(error, repositoryFullName, m_scope);
        if (!own) {
            // A bare throw passes on the very exception being handled, with its full type.
            // Exceptions of other types do not enter this handler and leave by themselves.
            throw;
        }
        qCDebug(lcGitHub, "%s of the %s scope failed alone, the others go on: %s",
            qUtf8Printable(repositoryFullName), qUtf8Printable(rawValue(m_scope)),
            qUtf8Printable(loggedError(error)));
        m_failures.append(std::move(*own));
        m_lastError = error;
    }
}

void RepositoryFailureLog::throwIfAllFailed() const
{
    // With 3 attempted and 2 kept this returns quietly; with 3 and 3 it throws. An empty run, 0
    // attempted, is no failure.
    if (m_attempted > 0 && m_failures.size() >= m_attempted && m_lastError) {
        throw GitHubRepositoriesFailedError(*m_lastError, m_failures);
    }
}

} // namespace tarnwhistle
