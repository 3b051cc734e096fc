/*
 * Reads Google Chat answers for the transport's retry and sign-in decisions: how long a
 * Retry-After asks to wait, whether a 401 means the token is refused, and what text a failure
 * carries. The refusal test searches the text that failureText picks, so a change in that choice
 * also changes which 401s count as refused.
 */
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
    // A number too large for a double, such as "1e999", passes the pattern and converts to
    // infinity. Only that case is replaced by the limit; finite values, negative ones included, go
    // back unchanged.
    if (std::isinf(seconds)) {
        return seconds > 0 ? GoogleChatAPIClient::maximumSleep : -GoogleChatAPIClient::maximumSleep;
    }
    return seconds;
}

GoogleChatTransportPolicy::GoogleChatTransportPolicy(RetryTiming timing)
    : OperationQuotaPolicy({NotificationSource::googleChat, timing, &lcGoogleChat,
                               QStringLiteral("googleChat"), false, perMinuteQuotaBackoff},
        {.retriesAnyRetryAfter = true, .keepsAnswers = false})
{
}

std::optional<double> GoogleChatTransportPolicy::retryAfter(const HTTPResponse& response) const
{
    return retryAfterSeconds(response);
}

bool GoogleChatTransportPolicy::isRejectedToken(const HTTPResponse& response) const
{
    // The status is tested first, so the body is parsed only for a 401.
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
