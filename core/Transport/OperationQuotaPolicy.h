#pragma once

#include "Transport/ServiceTransport.h"

#include <optional>

namespace tarnwhistle {

// The rules of the services that keep a quota record per operation (the service's quota name,
// ":" and the operation), held back also by a record for the whole service. The record is kept
// when an answer names a readable Retry-After (any value), is a 429 or succeeds, so that a
// success without Retry-After clears an earlier block of its operation; a 429 keeps its body as
// the last error. A rate-limited answer is asked for again after its Retry-After when that is
// above 0, else after the service's quota back-off. Each service reads its own Retry-After and says, in its
// `Rules`, what else it asks for again and whether it keeps its answers.
class OperationQuotaPolicy : public ServiceTransportPolicy {
public:
    struct Rules {
        // Any answer that names a Retry-After above 0 is asked for again after it, whatever its
        // status; otherwise only a 429 is.
        bool retriesAnyRetryAfter = false;
        // Every HTTP answer is kept in the response cache under the call's cache key, at the
        // request's address when the answer names none.
        bool keepsAnswers = false;
    };

    OperationQuotaPolicy(ServiceTransportTraits traits, Rules rules);

    AnswerRetry retryAfterAnswer(const HTTPResponse& response, Timestamp now) const final;
    StoredAnswer answerToStore(
        const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const final;

protected:
    // The answer's Retry-After in seconds, as the service reads the header; nothing when it
    // names none it can read.
    virtual std::optional<double> retryAfter(const HTTPResponse& response) const = 0;

private:
    std::optional<CachedAPIResponse> keptAnswer(
        const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const;
    std::optional<RateLimitBucket> operationQuota(
        const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const;

    Rules m_rules;
};

} // namespace tarnwhistle
