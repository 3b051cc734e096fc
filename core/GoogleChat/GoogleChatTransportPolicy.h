#pragma once

#include "Transport/OperationQuotaPolicy.h"

#include <optional>

namespace tarnwhistle {

// Google's rules on the transport: a quota record per operation ("googleChat:" + operation),
// held back also by a record for all of Google Chat, retries after any Retry-After (a success's
// too) and of 429 answers, no answer kept but its quota record, and a token taken as rejected
// when a 401 calls it invalid.
class GoogleChatTransportPolicy final : public OperationQuotaPolicy {
public:
    // Google's quotas are per user and minute, and its 429 answers name no wait: they are waited
    // out as Google advises, with a truncated exponential back-off that reaches past a minute.
    // The waits are 1, 2, 4, 8 and 16 s, each with up to a second more at random, then 32 s
    // twice: 95 to 100 s in all, over eight sends.
    static constexpr QuotaBackoff perMinuteQuotaBackoff{7, 1, 32, 1};

    explicit GoogleChatTransportPolicy(RetryTiming timing);

    // A 401 whose failure text contains "invalid" in any letter case; another 401 rejects
    // nothing and is handed on as it is.
    bool isRejectedToken(const HTTPResponse& response) const override;

    // What a failed answer says: Google's error message, else the body as text, else the
    // status phrase.
    static QString failureText(const HTTPResponse& response);

protected:
    std::optional<double> retryAfter(const HTTPResponse& response) const override;
};

// A Retry-After value: the whole text a decimal number, no surrounding blanks. An infinite
// value reads as the longest wait.
std::optional<double> retryAfterSeconds(const HTTPResponse& response);

} // namespace tarnwhistle
