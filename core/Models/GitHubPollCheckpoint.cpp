#include "GitHubPollCheckpoint.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

GitHubPollScopeCheckpoint GitHubPollScopeCheckpoint::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<Timestamp>("lastAttemptAt"), reader.optional<Timestamp>("lastSuccessfulAt")};
}

QJsonObject GitHubPollScopeCheckpoint::toJson() const
{
    return JsonObjectWriter().set("lastAttemptAt", lastAttemptAt).set("lastSuccessfulAt", lastSuccessfulAt);
}

const GitHubPollScopeCheckpoint& GitHubPollCheckpoint::operator[](GitHubNotificationPollScope scope) const
{
    return scope == GitHubNotificationPollScope::state ? state : conversations;
}

GitHubPollScopeCheckpoint& GitHubPollCheckpoint::operator[](GitHubNotificationPollScope scope)
{
    return scope == GitHubNotificationPollScope::state ? state : conversations;
}

GitHubPollCheckpoint GitHubPollCheckpoint::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<GitHubPollScopeCheckpoint>("state"),
        reader.required<GitHubPollScopeCheckpoint>("conversations")};
}

QJsonObject GitHubPollCheckpoint::toJson() const
{
    return JsonObjectWriter().set("state", state).set("conversations", conversations);
}

} // namespace tarnwhistle
