/*
 * Reads Slack's answers for the transport: the wait a header demands, whether the token was
 * refused, and which workspace it belongs to. The base policy is set up with Slack's source, log
 * category and cache options, and the overrides here only inspect a response. Waits go through the
 * strict decimal parser, bodies through the JSON envelope types, and whatever cannot be read
 * yields no finding instead of an exception.
 */
#include "SlackTransportPolicy.h"

#include "Foundation/Json.h"
#include "Slack/SlackLogging.h"
#include "Slack/SlackResponses.h"
#include "Slack/SlackTimestamp.h"

namespace tarnwhistle {

SlackTransportPolicy::SlackTransportPolicy(RetryTiming timing)
    : OperationQuotaPolicy({NotificationSource::slack, timing, &lcSlack, QStringLiteral("slack"), true, {}},
        {.retriesAnyRetryAfter = false, .keepsAnswers = true})
{
}

std::optional<double> SlackTransportPolicy::retryAfterSeconds(const std::optional<QByteArray>& header)
{
    if (!header) {
        return std::nullopt;
    }
    // "30" gives 30, while the HTTP date form of the header gives nothing.
    return SlackTimestamp::seconds(QString::fromLatin1(*header));
}

std::optional<double> SlackTransportPolicy::retryAfter(const HTTPResponse& response) const
{
    return retryAfterSeconds(response.header("retry-after"));
}

bool SlackTransportPolicy::isRejectedToken(const HTTPResponse& response) const
{
    if (!response.isSuccess()) {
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

std::optional<QString> SlackTransportPolicy::workspaceNamed(
    const HTTPResponse& response, const ServiceRequest& request) const
{
    // Checked before parsing, so other methods' bodies are not decoded here.
    if (request.method != QLatin1String("auth.test") || !response.isSuccess()) {
        return std::nullopt;
    }
    try {
        const SlackAuthTestResponse answer = SlackAuthTestResponse::fromJson(parseJson(response.body));
        if (!answer.ok || answer.teamID.isEmpty()) {
            return std::nullopt;
        }
        return answer.teamID;
    } catch (const DecodingError&) {
        // A refusal carries no workspace; the client reports an unreadable answer itself.
        return std::nullopt;
    }
}

} // namespace tarnwhistle
