#pragma once

#include "Models/RateLimit.h"

namespace tarnwhistle {

// The last known state of every API quota, one bucket per resource.
class RateLimitLedger {
public:
    virtual ~RateLimitLedger() = default;

    // Replaces the stored bucket of the same resource.
    virtual void saveRateLimit(const RateLimitBucket& bucket) = 0;
    // Every stored bucket by resource name, dated now.
    virtual RateLimitSnapshot loadRateLimitSnapshot() = 0;
};

} // namespace tarnwhistle
