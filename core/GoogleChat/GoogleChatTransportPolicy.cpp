#include "GoogleChatTransportPolicy.h"

#include "Foundation/Text.h"
#include "GoogleChat/GoogleChatAPIClient.h"
#include "GoogleChat/GoogleChatLogging.h"
#include "GoogleChat/GoogleChatWireRecords.h"

#include <QRegularExpression>

#include <cmath>

namespace tarnwhistle {

std::optional<double> retryAfterSeconds(const HTTPResponse& response)
{
    static const QRegularExpression decimal(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    const std::optional<QByteArray> header = response.header("retry-after");
    if (!header) {
        return std::nullopt;
    }
    const QString value = QString::fromLatin1(*header);
    if (!decimal.match(value).hasMatch()) {
        return std::nullopt;
    }
    const double seconds = value.toDouble();
    if (std::isinf(seconds)) {
        return seconds > 0 ? GoogleChatAPIClient::maximumSleep : -GoogleChatAPIClient::maximumSleep;
    }
    return seconds;
}

GoogleChatTransportPolicy::GoogleChatTransportPolicy(RetryTiming timing)
    : ServiceTransportPolicy(
        {NotificationSource::googleChat, timing, &lcGoogleChat, QStringLiteral("googleChat"), false})
{
}

AnswerRetry GoogleChatTransportPolicy::retryAfterAnswer(const HTTPResponse& response, Timestamp) const
{
    if (const auto retryAfter = retryAfterSeconds(response); retryAfter && *retryAfter > 0) {
        return AnswerRetry::after(*retryAfter);
    }
    return response.statusCode == 429 ? AnswerRetry::backoff() : AnswerRetry::none();
}

StoredAnswer GoogleChatTransportPolicy::answerToStore(
    const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const
{
    if (!response.isHTTP) {
        return {};
    }
    const std::optional<double> retryAfter = retryAfterSeconds(response);
    const int status = response.statusCode;
    if (!retryAfter && !(status >= 200 && status <= 299) && status != 429) {
        return {};
    }
    RateLimitBucket bucket;
    bucket.resource = rateLimitResource(request);
    bucket.retryAfter = retryAfter;
    if (status == 429) {
        bucket.lastError = validUTF8(response.body);
    }
    bucket.updatedAt = now;
    return StoredAnswer{std::nullopt, bucket};
}

bool GoogleChatTransportPolicy::isRejectedToken(const HTTPResponse& response) const
{
    return response.isHTTP && response.statusCode == 401
        && failureText(response).contains(QLatin1StringView("invalid"), Qt::CaseInsensitive);
}

QString GoogleChatTransportPolicy::failureText(const HTTPResponse& response)
{
    // A body that is no error envelope only chooses the next text; nothing is lost, so nothing
    // is logged.
    try {
        return readJson<GoogleErrorEnvelope>(response.body).error.message;
    } catch (const DecodingError&) {
    }
    if (const auto text = validUTF8(response.body)) {
        return *text;
    }
    return localizedReasonPhrase(response.statusCode);
}

} // namespace tarnwhistle
