#include "SlackTransportPolicy.h"

#include "Foundation/Json.h"
#include "Foundation/Text.h"
#include "Slack/SlackLogging.h"
#include "Slack/SlackResponses.h"
#include "Slack/SlackTimestamp.h"

#include <QMap>

namespace tarnwhistle {

namespace {

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

SlackTransportPolicy::SlackTransportPolicy(RetryTiming timing)
    : ServiceTransportPolicy({NotificationSource::slack, timing, &lcSlack, QStringLiteral("slack"), true})
{
}

std::optional<double> SlackTransportPolicy::retryAfterSeconds(const std::optional<QByteArray>& header)
{
    if (!header) {
        return std::nullopt;
    }
    return SlackTimestamp::seconds(QString::fromLatin1(*header));
}

AnswerRetry SlackTransportPolicy::retryAfterAnswer(const HTTPResponse& response, Timestamp) const
{
    if (response.statusCode != 429) {
        return AnswerRetry::none();
    }
    const std::optional<double> retryAfter = retryAfterSeconds(response.header("retry-after"));
    return retryAfter && *retryAfter > 0 ? AnswerRetry::after(*retryAfter) : AnswerRetry::backoff();
}

StoredAnswer SlackTransportPolicy::answerToStore(
    const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const
{
    const QUrl url = response.url.isValid() && !response.url.isEmpty() ? response.url : request.request.url;
    if (!response.isHTTP || url.isEmpty()) {
        return {};
    }
    QMap<QString, QString> headers;
    for (const auto& [name, value] : response.headers) {
        headers.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    StoredAnswer stored{CachedAPIResponse{request.cacheKey, url, std::nullopt, response.statusCode, headers,
                            response.body, now},
        std::nullopt};

    const std::optional<double> retryAfter = retryAfterSeconds(response.header("retry-after"));
    const bool rateLimited = response.statusCode == 429;
    if (!retryAfter && !rateLimited && !isSuccessStatus(response.statusCode)) {
        return stored;
    }
    const std::optional<QString> lastError = rateLimited ? validUTF8(response.body) : std::nullopt;
    stored.rateLimit = RateLimitBucket{rateLimitResource(request), std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, retryAfter, lastError, now};
    return stored;
}

bool SlackTransportPolicy::isRejectedToken(const HTTPResponse& response) const
{
    if (!response.isHTTP || !isSuccessStatus(response.statusCode)) {
        return false;
    }
    try {
        const SlackErrorEnvelope envelope = SlackErrorEnvelope::fromJson(parseJson(response.body));
        return !envelope.ok && envelope.error == QStringLiteral("token_expired");
    } catch (const DecodingError&) {
        // The client reports the unreadable answer itself.
        return false;
    }
}

} // namespace tarnwhistle
