#include "GitHubPollCheckpoint.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

GitHubUnfinishedRead GitHubUnfinishedRead::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<Timestamp>("began"), reader.value<QMap<QString, Timestamp>>("searchesUpTo", {}),
        reader.value<QMap<QString, QString>>("listsBefore", {})};
}

QJsonObject GitHubUnfinishedRead::toJson() const
{
    return JsonObjectWriter()
        .set("began", began)
        .set("searchesUpTo", searchesUpTo)
        .set("listsBefore", listsBefore);
}

GitHubPollScopeCheckpoint GitHubPollScopeCheckpoint::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<Timestamp>("lastAttemptAt"), reader.optional<Timestamp>("lastSuccessfulAt"),
        reader.optional<QMap<QString, Timestamp>>("lastSuccessfulAtByRepository"),
        reader.value<QList<QString>>("owedRepositories", {}),
        reader.value<QMap<QString, GitHubUnfinishedRead>>("unfinishedReads", {})};
}

QJsonObject GitHubPollScopeCheckpoint::toJson() const
{
    return JsonObjectWriter()
        .set("lastAttemptAt", lastAttemptAt)
        .set("lastSuccessfulAt", lastSuccessfulAt)
        .set("lastSuccessfulAtByRepository", lastSuccessfulAtByRepository)
        .set("owedRepositories",
            owedRepositories.isEmpty() ? std::nullopt : std::optional<QList<QString>>(owedRepositories))
        .set("unfinishedReads",
            unfinishedReads.isEmpty() ? std::nullopt
                                      : std::optional<QMap<QString, GitHubUnfinishedRead>>(unfinishedReads));
}

std::optional<Timestamp> GitHubPollScopeCheckpoint::lastSuccessfulAtOf(
    const QString& repositoryFullName) const
{
    if (!lastSuccessfulAtByRepository) {
        return lastSuccessfulAt;
    }
    const auto found = lastSuccessfulAtByRepository->constFind(repositoryFullName.toLower());
    return found != lastSuccessfulAtByRepository->cend() ? std::optional(*found) : std::nullopt;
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

GitHubRepositoryReads GitHubRepositoryReads::of(const GitHubPollCheckpoint& checkpoint)
{
    return {
        checkpoint.state.lastSuccessfulAtByRepository, checkpoint.conversations.lastSuccessfulAtByRepository};
}

void GitHubRepositoryReads::fillIn(GitHubPollCheckpoint& checkpoint) const
{
    if (!checkpoint.state.lastSuccessfulAtByRepository) {
        checkpoint.state.lastSuccessfulAtByRepository = state;
    }
    if (!checkpoint.conversations.lastSuccessfulAtByRepository) {
        checkpoint.conversations.lastSuccessfulAtByRepository = conversations;
    }
}

GitHubRepositoryReads GitHubRepositoryReads::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.optional<QMap<QString, Timestamp>>("state"),
        reader.optional<QMap<QString, Timestamp>>("conversations")};
}

QJsonObject GitHubRepositoryReads::toJson() const
{
    return JsonObjectWriter().set("state", state).set("conversations", conversations);
}

void GitHubOwedWorkflowRuns::add(const GitHubOwedWorkflowRuns& other)
{
    for (auto entry = other.sinceByRepository.cbegin(); entry != other.sinceByRepository.cend(); ++entry) {
        if (!sinceByRepository.contains(entry.key())) {
            sinceByRepository.insert(entry.key(), entry.value());
        }
    }
}

GitHubOwedWorkflowRuns GitHubOwedWorkflowRuns::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QMap<QString, Timestamp>>("sinceByRepository")};
}

QJsonObject GitHubOwedWorkflowRuns::toJson() const
{
    return JsonObjectWriter().set("sinceByRepository", sinceByRepository);
}

} // namespace tarnwhistle
