#pragma once

#include "Transport/OperationQuotaPolicy.h"

#include <QByteArray>

#include <optional>

namespace tarnwhistle {

// Slack's rules on the transport: a quota record per Web API method ("slack:" + method), held
// back also by a record for all of Slack, retries of 429 answers only, every answer kept in
// the response cache with a quota record when it is rate limited, names a Retry-After or
// succeeds, a token taken as rejected when Slack answers "token_expired", and the workspace of the
// token's account taken from what "auth.test" answers.
class SlackTransportPolicy final : public OperationQuotaPolicy {
public:
    // The stored answer and quota serve the next poll even when this one stops, so a stop that
    // arrives with an answer ends the request only once the answer is stored.
    explicit SlackTransportPolicy(RetryTiming timing);

    // A successful HTTP answer whose envelope is not ok with the error "token_expired". Slack
    // says so with HTTP 200; an answer that does not read as an envelope rejects nothing.
    bool isRejectedToken(const HTTPResponse& response) const override;
    // The "team_id" of a successful "auth.test": Slack counts its limits per workspace, for every
    // token of it. Nothing for any other answer.
    std::optional<QString> workspaceNamed(
        const HTTPResponse& response, const ServiceRequest& request) const override;

    // A server's Retry-After: a plain decimal number of seconds, nothing else (no blanks around
    // it, no infinity or NaN).
    static std::optional<double> retryAfterSeconds(const std::optional<QByteArray>& header);

protected:
    std::optional<double> retryAfter(const HTTPResponse& response) const override;
};

} // namespace tarnwhistle
