#pragma once

#include "Foundation/RawValueEnum.h"

#include <QHashFunctions>
#include <QString>

namespace tarnwhistle {

// The two parts a GitHub poll fetches separately: `state` (review requests, failed checks,
// assignments, failed workflows, approvals) and `conversations` (mentions, thread replies,
// reviews received).
enum class GitHubNotificationPollScope { state, conversations };

template <> struct EnumCases<GitHubNotificationPollScope> {
    static constexpr std::array values{
        GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations};
    static constexpr const char* typeName = "GitHubNotificationPollScope";
};

QString rawValue(GitHubNotificationPollScope scope);

inline size_t qHash(GitHubNotificationPollScope scope, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(scope), seed);
}

} // namespace tarnwhistle
