/*
 * Gives a poll scope its fixed text, from which the header's qHash also computes the hash.
 */
#include "GitHubNotificationPollScope.h"

namespace tarnwhistle {

QString rawValue(GitHubNotificationPollScope scope)
{
    switch (scope) {
    case GitHubNotificationPollScope::state:
        return QStringLiteral("state");
    case GitHubNotificationPollScope::conversations:
        return QStringLiteral("conversations");
    }
    return {};
}

} // namespace tarnwhistle
