#pragma once

#include "Foundation/Timestamp.h"
#include "Models/RateLimit.h"

#include <QList>

namespace tarnwhistle {

// How long a source waits before its next poll: as often as its quotas allow, never sooner
// than `minimumInterval` and never later than `maximumInterval`.
struct AdaptivePollCadence {
    double minimumInterval = 0;
    double maximumInterval = 0;
    // The part of each quota polling leaves untouched, and the margin added to forced waits.
    double reserveRatio = 0;
    // The largest back-off exponent.
    qint64 maximumRecentRateLimitEvents = 0;

    // The longest of: a demanded retry wait (with margin); each quota's usable calls spread
    // over the time to its reset (an exhausted quota waits past its reset); the minimum doubled
    // once per recent rate-limit event. Reads no clock; with bounds that are numbers, every
    // input, however extreme, gives a delay between them (the maximum when the minimum exceeds it).
    double delay(const QList<RateLimitBucket>& buckets, qint64 estimatedRequestCost,
        qint64 recentRateLimitCount, Timestamp now) const;

    bool operator==(const AdaptivePollCadence&) const = default;
};

} // namespace tarnwhistle
