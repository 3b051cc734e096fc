#include "AdaptivePollCadence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tarnwhistle {

namespace {

// 2^63, the first double beyond the signed 64-bit range.
constexpr double int64Limit = 9223372036854775808.0;

// Beyond this the doubling overflows to infinity for any minimum worth having; clamping first
// keeps the scaling defined for any count.
constexpr qint64 largestBackOffExponent = 2048;

// The calls of `limit` that polling leaves untouched, at least 1; nothing when the reserve is
// not a finite 64-bit number (a ratio that is not a number, or one so large for the limit
// that the product leaves the range).
std::optional<qint64> reserveCalls(double reserveRatio, qint64 limit)
{
    const double reserve = std::ceil(reserveRatio * static_cast<double>(limit));
    if (!std::isfinite(reserve) || reserve >= int64Limit || reserve < -int64Limit) {
        return std::nullopt;
    }
    return std::max<qint64>(static_cast<qint64>(reserve), 1);
}

// `remaining` less the reserve; nothing where the difference leaves the 64-bit range.
std::optional<qint64> usableCalls(qint64 remaining, qint64 reserve)
{
    qint64 usable = 0;
    if (__builtin_sub_overflow(remaining, reserve, &usable)) {
        return std::nullopt;
    }
    return usable;
}

class Proposals {
public:
    // A proposal that is not a number comes from a configuration that is not one either;
    // waiting the longest is the safe reading of it.
    void add(double delay)
    {
        const double wait = std::isnan(delay) ? infinity : delay;
        m_largest = m_largest ? std::max(*m_largest, wait) : wait;
    }
    std::optional<double> largest() const { return m_largest; }

private:
    static constexpr double infinity = std::numeric_limits<double>::infinity();
    std::optional<double> m_largest;
};

// The quota rule for one bucket without a demanded wait.
std::optional<double> quotaProposal(
    const RateLimitBucket& bucket, qint64 cost, double reserveRatio, Timestamp now)
{
    if (!bucket.limit || !bucket.remaining || !bucket.resetAt || *bucket.limit < 1) {
        return std::nullopt;
    }
    const double untilReset = *bucket.resetAt - now;
    // A reset that is past, or not a number, leaves nothing to spread.
    if (!(untilReset > 0)) {
        return std::nullopt;
    }
    const double exhaustedWait = (1 + reserveRatio) * untilReset;
    const std::optional<qint64> reserve = reserveCalls(reserveRatio, *bucket.limit);
    if (!reserve) {
        return exhaustedWait;
    }
    const std::optional<qint64> usable = usableCalls(*bucket.remaining, *reserve);
    if (!usable || *usable < cost) {
        return exhaustedWait;
    }
    const qint64 polls = *usable / cost;
    return untilReset / static_cast<double>(polls);
}

} // namespace

double AdaptivePollCadence::delay(const QList<RateLimitBucket>& buckets, qint64 estimatedRequestCost,
    qint64 recentRateLimitCount, Timestamp now) const
{
    const qint64 cost = std::max<qint64>(estimatedRequestCost, 1);
    Proposals proposals;
    for (const RateLimitBucket& bucket : buckets) {
        if (bucket.retryAfter) {
            // A demanded wait decides alone for its bucket, even after it has passed.
            const double wait = (bucket.updatedAt + *bucket.retryAfter) - now;
            if (wait > 0) {
                proposals.add((1 + reserveRatio) * wait);
            }
            continue;
        }
        if (const std::optional<double> proposal = quotaProposal(bucket, cost, reserveRatio, now)) {
            proposals.add(*proposal);
        }
    }
    if (recentRateLimitCount >= 1) {
        const qint64 exponent = maximumRecentRateLimitEvents < 0
            ? 0
            : std::min(recentRateLimitCount, maximumRecentRateLimitEvents);
        proposals.add(
            std::ldexp(minimumInterval, static_cast<int>(std::min(exponent, largestBackOffExponent))));
    }
    double value = proposals.largest().value_or(minimumInterval);
    if (value < minimumInterval) {
        value = minimumInterval;
    }
    if (value > maximumInterval) {
        value = maximumInterval;
    }
    return value;
}

} // namespace tarnwhistle
