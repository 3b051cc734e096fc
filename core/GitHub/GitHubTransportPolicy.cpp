/*
 * Sorts GitHub requests by the rate limit they count against, and decides from an answer how long
 * to wait before a retry and what to store. The resource name derived from a request's path is
 * matched against the one in a bucket, so both must be spelled alike. The same bucket reading of
 * an answer's headers, status and body serves the retry wait and the stored answer.
 */
#include "GitHubTransportPolicy.h"

#include "GitHub/GitHubLogging.h"
#include "GitHub/GitHubResponseHeaders.h"

namespace tarnwhistle {

using namespace GitHubResponseHeaders;

GitHubTransportPolicy::GitHubTransportPolicy(RetryTiming timing)
    : ServiceTransportPolicy({NotificationSource::github, timing, &lcGitHub, {}, false, {}})
{
}

QString GitHubTransportPolicy::rateLimitResource(const ServiceRequest& request) const
{
    return githubRateLimitResource(request.request);
}

bool GitHubTransportPolicy::blocks(const RateLimitBucket& bucket, const QString& resource) const
{
    // A spent "search" bucket leaves "core" and "graphql" requests free to go.
    return bucket.resource == resource;
}

QString GitHubTransportPolicy::githubRateLimitResource(const HTTPRequest& request)
{
    const QString path = request.url.path();
    if (path == QLatin1String("/graphql")) {
        return QStringLiteral("graphql");
    }
    // `/search/issues` gives "search", `/repos/a/b/actions/runs` falls through to "core".
    if (path.startsWith(QLatin1String("/search"))) {
        return QStringLiteral("search");
    }
    return QStringLiteral("core");
}

bool GitHubTransportPolicy::isRateLimitResponse(const HTTPResponse& response)
{
    if (response.header("retry-after")) {
        return true;
    }
    if (response.header("x-ratelimit-remaining") == QByteArray("0")) {
        return true;
    }
    // Invalid bytes become replacement characters; the words looked for are plain ASCII.
    const QString body = QString::fromUtf8(response.body).toLower();
    return body.contains(QLatin1String("rate limit")) || body.contains(QLatin1String("secondary rate"));
}

AnswerRetry GitHubTransportPolicy::retryAfterAnswer(const HTTPResponse& response, Timestamp now) const
{
    const HeaderMap headers = stringHeaders(response.headers);
    const std::optional<double> retryAfter = numberValue(caseInsensitiveValue(headers, u"retry-after"));
    // A positive wait counts whatever the status; zero or an unreadable value falls through to the
    // checks below.
    if (retryAfter && *retryAfter > 0) {
        return AnswerRetry::after(*retryAfter);
    }
    const int status = response.statusCode;
    // A 403 can also be a plain refusal of permission, which a retry would not change, so it needs
    // signs of a rate limit; a 429 needs none.
    if (status != 429 && !(status == 403 && isRateLimitResponse(response))) {
        return AnswerRetry::none();
    }
    if (const std::optional<RateLimitBucket> bucket = rateLimitBucket(headers, status, response.body, now)) {
        if (const std::optional<Timestamp> until = bucket->blockedUntil()) {
            const double wait = *until - now;
            // A reset at or before `now` gives no usable wait, which leaves the backoff.
            if (wait > 0) {
                return AnswerRetry::after(wait);
            }
        }
    }
    return AnswerRetry::backoff();
}

StoredAnswer GitHubTransportPolicy::answerToStore(
    const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const
{
    // A 304 has no body, so storing it would put an empty answer under the cache key.
    if (!response.isHTTP || response.url.isEmpty() || response.statusCode == 304) {
        return {};
    }
    const HeaderMap headers = stringHeaders(response.headers);
    return StoredAnswer{
        CachedAPIResponse{request.cacheKey, response.url, caseInsensitiveValue(headers, u"etag"),
            response.statusCode, headers, response.body, now},
        rateLimitBucket(headers, response.statusCode, response.body, now)};
}

} // namespace tarnwhistle
