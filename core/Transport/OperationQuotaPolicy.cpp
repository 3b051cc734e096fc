/*
 * Turns one service answer into two decisions that the transport asks for in turn: what to store,
 * then whether to send again. Both read the wait through the subclass's retryAfter(), so they rest
 * on the same reading of the header. The quota record built here is among those the transport
 * looks through before a later send.
 */
#include "OperationQuotaPolicy.h"

#include "Foundation/Text.h"

#include <QMap>

namespace tarnwhistle {

OperationQuotaPolicy::OperationQuotaPolicy(ServiceTransportTraits traits, Rules rules)
    : ServiceTransportPolicy(std::move(traits))
    , m_rules(rules)
{
}

AnswerRetry OperationQuotaPolicy::retryAfterAnswer(const HTTPResponse& response, Timestamp) const
{
    const std::optional<double> seconds = retryAfter(response);
    // With the rule set, a 503 naming 30 s is sent again after 30 s; without it, the status check
    // below hands it to the caller.
    if (m_rules.retriesAnyRetryAfter && seconds && *seconds > 0) {
        return AnswerRetry::after(*seconds);
    }
    if (response.statusCode != 429) {
        return AnswerRetry::none();
    }
    // A 429 naming 0 s counts as naming no wait, so it takes the quota back-off instead of going
    // out again at once.
    return seconds && *seconds > 0 ? AnswerRetry::after(*seconds) : AnswerRetry::quotaBackoff();
}

StoredAnswer OperationQuotaPolicy::answerToStore(
    const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const
{
    // With nothing to store, the transport's keep() writes the log entry alone.
    if (!response.isHTTP) {
        return {};
    }
    StoredAnswer stored;
    if (m_rules.keepsAnswers) {
        stored.response = keptAnswer(response, request, now);
        // An answer with no address to keep it under is not kept at all, its quota neither.
        if (!stored.response) {
            return {};
        }
    }
    stored.rateLimit = operationQuota(response, request, now);
    return stored;
}

std::optional<CachedAPIResponse> OperationQuotaPolicy::keptAnswer(
    const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const
{
    const QUrl url = response.url.isValid() && !response.url.isEmpty() ? response.url : request.request.url;
    if (url.isEmpty()) {
        return std::nullopt;
    }
    QMap<QString, QString> headers;
    for (const auto& [name, value] : response.headers) {
        // insert() replaces, so a header repeated under the same spelling keeps its last value;
        // spellings that differ in case stay separate entries.
        headers.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return CachedAPIResponse{
        request.cacheKey, url, std::nullopt, response.statusCode, headers, response.body, now};
}

std::optional<RateLimitBucket> OperationQuotaPolicy::operationQuota(
    const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const
{
    const std::optional<double> seconds = retryAfter(response);
    const bool rateLimited = response.statusCode == 429;
    // A 500 without a wait, say, writes no record and so leaves a stored block as it was.
    if (!seconds && !rateLimited && !response.isSuccess()) {
        return std::nullopt;
    }
    RateLimitBucket bucket;
    bucket.resource = rateLimitResource(request);
    bucket.retryAfter = seconds;
    if (rateLimited) {
        bucket.lastError = validUTF8(response.body);
    }
    // The account stays unset here; the transport's answerToStore() stamps it before the record is
    // written.
    bucket.updatedAt = now;
    return bucket;
}

} // namespace tarnwhistle
