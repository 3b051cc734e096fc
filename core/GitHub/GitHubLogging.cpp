/*
 * Turns requests and errors into short texts for log lines under one logging category. Requests
 * are cut down to method and path; errors are told apart by their dynamic type, the specific types
 * before the general one, so that their reduced wording is chosen first.
 */
#include "GitHubLogging.h"

#include "Auth/DeviceFlowError.h"
#include "GitHub/GitHubAPIClientError.h"

namespace tarnwhistle {

Q_LOGGING_CATEGORY(lcGitHub, "tarnwhistle.github", QtWarningMsg)

QString loggedRequest(const HTTPRequest& request)
{
    return QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path();
}

QString loggedRequest(QByteArrayView method, const QString& pathAndQuery)
{
    // "/search/issues?q=abc" is cut to "/search/issues"; without a question mark the whole text is
    // kept.
    const qsizetype query = pathAndQuery.indexOf(QLatin1Char('?'));
    return QString::fromLatin1(method) + QLatin1Char(' ')
        + pathAndQuery.left(query < 0 ? pathAndQuery.size() : query);
}

QString loggedError(const std::exception& error)
{
    if (const auto* client = dynamic_cast<const GitHubAPIClientError*>(&error)) {
        switch (client->kind()) {
        case GitHubAPIClientError::Kind::httpStatus:
            return QStringLiteral("GitHub returned HTTP %1").arg(client->statusCode());
        case GitHubAPIClientError::Kind::graphqlErrors:
            // Gives just the number of messages, since their wording came with the answer.
            return QStringLiteral("GitHub returned %1 GraphQL errors").arg(client->texts().size());
        // value(1) gives an empty string when there is no second text, where at(1) would be out of
        // range.
        case GitHubAPIClientError::Kind::decoding:
            // The second text is the reader's "$.member: expected Type"; the first, the request
            // path with its query.
            return QStringLiteral("Could not decode the answer: ") + client->texts().value(1);
        case GitHubAPIClientError::Kind::missingToken:
        case GitHubAPIClientError::Kind::invalidResponse:
            return client->errorDescription();
        }
    }
    if (const auto* flow = dynamic_cast<const DeviceFlowError*>(&error)) {
        switch (flow->kind()) {
        case DeviceFlowError::Kind::httpStatus:
            return QStringLiteral("GitHub returned HTTP %1").arg(flow->statusCode());
        // A fixed text stands in for this kind's own description.
        case DeviceFlowError::Kind::unexpected:
            return QStringLiteral("GitHub Device Flow error");
        default:
            return flow->errorDescription();
        }
    }
    if (const auto* transport = dynamic_cast<const HTTPTransportError*>(&error)) {
        // A new error made from the kind alone leaves behind any detail the caught one carries.
        return HTTPTransportError(transport->kind()).errorDescription();
    }
    // Must stay after the casts above, or an error that is also a LocalizedError would be logged
    // with its full description.
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

} // namespace tarnwhistle
