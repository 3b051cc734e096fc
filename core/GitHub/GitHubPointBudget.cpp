#include "GitHubPointBudget.h"

#include "GitHub/GitHubLogging.h"

#include <cmath>

namespace tarnwhistle {

GitHubPointBudget::GitHubPointBudget(GitHubRequests& requests, double share)
    : m_requests(requests)
    , m_share(share)
{
}

std::optional<RateLimitBucket> GitHubPointBudget::quota()
{
    RateLimitSnapshot snapshot;
    try {
        snapshot = m_requests.rateLimitSnapshot();
    } catch (const std::exception& error) {
        // Then the poll reads on, as without a reported quota.
        qCDebug(lcGitHub, "reading the GraphQL quota failed: %s", qUtf8Printable(loggedError(error)));
        return std::nullopt;
    }
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (bucket.resource == QLatin1String("graphql") && bucket.limit && *bucket.limit > 0
            && bucket.remaining && bucket.used) {
            return bucket;
        }
    }
    return std::nullopt;
}

bool GitHubPointBudget::allowsAnother()
{
    if (!m_begun) {
        return true;
    }
    const std::optional<RateLimitBucket> hour = quota();
    // A new hour begins with all of its points.
    if (!hour || (hour->resetAt && *hour->resetAt <= m_requests.gitHubClock().now())) {
        return true;
    }
    const double kept = std::ceil((1 - m_share) * double(*hour->limit));
    return double(*hour->remaining - m_costliest) >= kept;
}

void GitHubPointBudget::beginRepository()
{
    m_begun = true;
    m_before = quota();
}

void GitHubPointBudget::endRepository()
{
    const std::optional<RateLimitBucket> after = quota();
    // Counted within one hour only: across a reset the counter starts again.
    if (m_before && after && m_before->resetAt == after->resetAt && *after->used >= *m_before->used) {
        m_costliest = std::max(m_costliest, *after->used - *m_before->used);
    }
}

} // namespace tarnwhistle
