#pragma once

#include "Models/NotificationSource.h"
#include "Models/RateLimit.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// The last known state of every API quota, one bucket per resource.
class RateLimitLedger {
public:
    virtual ~RateLimitLedger() = default;

    // Replaces the stored bucket of the same resource.
    virtual void saveRateLimit(const RateLimitBucket& bucket) = 0;
    // Every stored bucket by resource name, dated now.
    virtual RateLimitSnapshot loadRateLimitSnapshot() = 0;
    // The account the requests of `source` go out for now, where the ledger tells a service's
    // accounts apart: a request's answer is stored with the account it was sent for, and the
    // ledger hands out only the buckets of the current one. Nothing where it does not.
    virtual std::optional<QString> currentAccount(NotificationSource) const { return std::nullopt; }
};

} // namespace tarnwhistle
