#pragma once

#include "Transport/ServiceTransport.h"

#include <QByteArray>

#include <optional>

namespace tarnwhistle {

// Slack's rules on the transport: a quota record per Web API method ("slack:" + method), held
// back also by a record for all of Slack, retries of 429 answers only, and every answer kept in
// the response cache with a quota record when it is rate limited, names a Retry-After or
// succeeds.
class SlackTransportPolicy final : public ServiceTransportPolicy {
public:
    explicit SlackTransportPolicy(RetryTiming timing)
        : m_timing(timing)
    {
    }

    NotificationSource source() const override { return NotificationSource::slack; }
    RetryTiming timing() const override { return m_timing; }
    const QLoggingCategory& logCategory() const override;

    QString rateLimitResource(const ServiceRequest& request) const override;
    // The method's own record and one named "slack".
    bool blocks(const RateLimitBucket& bucket, const QString& resource) const override;
    // Only a 429 is asked for again: after its Retry-After when that is above 0, else after
    // the back-off.
    AnswerRetry retryAfterAnswer(const HTTPResponse& response, Timestamp now) const override;
    // Every HTTP answer under the call's cache key (at the request's address when the answer
    // names none). The method's quota record follows when the answer names a readable
    // Retry-After (any value), is a 429 or succeeds; a success without Retry-After clears an
    // earlier block of its method.
    StoredAnswer answerToStore(
        const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const override;
    // The stored answer and quota serve the next poll even when this one stops.
    bool endsOnStopOnceStored() const override { return true; }

    // A server's Retry-After: a plain decimal number of seconds, nothing else (no blanks around
    // it, no infinity or NaN).
    static std::optional<double> retryAfterSeconds(const std::optional<QByteArray>& header);

private:
    RetryTiming m_timing;
};

} // namespace tarnwhistle
