#pragma once

#include "GitHub/GitHubRequests.h"
#include "Models/RateLimit.h"

#include <optional>

namespace tarnwhistle {

// The most of the hour's GraphQL points (5,000 a token) one poll of the conversations scope
// spends: two fifths. A quiet poll of 20 busy repositories costs about a fifth; a catch-up (days
// off, or the first poll after a sign-in with its week of look-back) that would cost more leaves
// the repositories it has not begun for the next poll, so that three fifths of the hour stay for
// the state scope's polls and the reserve the cadence keeps.
inline constexpr double conversationsPointShare = 0.4;

// Keeps one poll within its share of the hour's GraphQL points, as GitHub's answers report the
// hour in their quota headers. A poll always begins its first repository; it begins another only
// while the hour would keep the rest of its points after one more repository as costly as the
// costliest so far. Without a reported quota every repository is begun.
class GitHubPointBudget {
public:
    // `requests` must outlive the budget.
    explicit GitHubPointBudget(GitHubRequests& requests, double share = conversationsPointShare);

    // Whether the poll may begin another repository now.
    bool allowsAnother();
    // Around each repository's read, to learn what a repository costs.
    void beginRepository();
    void endRepository();

private:
    // The hour's GraphQL quota as the last answer reported it.
    std::optional<RateLimitBucket> quota();

    GitHubRequests& m_requests;
    double m_share;
    bool m_begun = false;
    std::optional<RateLimitBucket> m_before;
    qint64 m_costliest = 0;
};

} // namespace tarnwhistle
