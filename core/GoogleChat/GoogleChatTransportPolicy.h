#pragma once

#include "Transport/ServiceTransport.h"

#include <optional>

namespace tarnwhistle {

// Google's rules on the transport: a quota record per operation ("googleChat:" + operation),
// held back also by a record for all of Google Chat, retries after any Retry-After (a success's
// too) and of 429 answers, no answer kept but its quota record, and a token taken as rejected
// when a 401 calls it invalid.
class GoogleChatTransportPolicy final : public ServiceTransportPolicy {
public:
    explicit GoogleChatTransportPolicy(RetryTiming timing);

    // A Retry-After above 0 is waited whatever the status; otherwise a 429 waits the back-off.
    AnswerRetry retryAfterAnswer(const HTTPResponse& response, Timestamp now) const override;
    // The operation's quota record, when the answer names a readable Retry-After (any value), is
    // a 429 or succeeds; a success without Retry-After clears an earlier block.
    StoredAnswer answerToStore(
        const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const override;
    // A 401 whose failure text contains "invalid" in any letter case; another 401 rejects
    // nothing and is handed on as it is.
    bool isRejectedToken(const HTTPResponse& response) const override;

    // What a failed answer says: Google's error message, else the body as text, else the
    // status phrase.
    static QString failureText(const HTTPResponse& response);
};

// A Retry-After value: the whole text a decimal number, no surrounding blanks. An infinite
// value reads as the longest wait.
std::optional<double> retryAfterSeconds(const HTTPResponse& response);

} // namespace tarnwhistle
