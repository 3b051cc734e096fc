#pragma once

#include "Transport/ServiceTransport.h"

namespace tarnwhistle {

// GitHub's rules on the transport: quotas per kind of request ("core", "search", "graphql")
// that GitHub reports in its headers, retries of rate-limited answers and of any answer that
// names a Retry-After, and every answer but a 304 kept in the response cache. No answer counts
// as a rejected token: the token is renewed before it expires, and a 401 is the answer.
class GitHubTransportPolicy final : public ServiceTransportPolicy {
public:
    explicit GitHubTransportPolicy(RetryTiming timing);

    QString rateLimitResource(const ServiceRequest& request) const override;
    // Only a stored bucket of the request's own quota holds it back.
    bool blocks(const RateLimitBucket& bucket, const QString& resource) const override;
    // A Retry-After above 0, whatever the status (a success too), is waited as it stands. A
    // 429, and a 403 that is a rate limit, wait until the answer's own quota frees, else the
    // back-off. No other answer is asked for again.
    AnswerRetry retryAfterAnswer(const HTTPResponse& response, Timestamp now) const override;
    // Every HTTP answer but a 304, under the request's cache key with its entity tag, and the
    // quota state it reports. A 304 leaves the stored answer and the quota as they were.
    StoredAnswer answerToStore(
        const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const override;

    // "graphql", "search" or "core": the quota the request draws on, named as GitHub names it
    // in "x-ratelimit-resource".
    static QString githubRateLimitResource(const HTTPRequest& request);
    // Asked only of 403 answers: GitHub's refusal for a spent quota rather than for a lack of
    // rights.
    static bool isRateLimitResponse(const HTTPResponse& response);
};

} // namespace tarnwhistle
