/*
 * Keeps the bookkeeping of GitHub polling between runs: when each scope last read each repository,
 * which reads stopped half-way and which workflow runs are still owed. The types nest, so a
 * checkpoint writes its two scopes and a scope writes its unfinished reads, each through its own
 * toJson and back through fromJson. Repository times can also be copied out of a checkpoint with
 * `of` and put back later with `fillIn`. Owed workflow runs form a separate record that grows
 * through `add` and shrinks through `settle`.
 */
#include "GitHubPollCheckpoint.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

// The values are matched to the members by position, so their order here must follow the
// declaration. Only `began` is required; a read cut short in searches alone needs no list cursors,
// and the reverse.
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
    // An empty list or map is passed on as an absent value, and fromJson falls back to an empty
    // one, so "nothing owed" and "no such key" mean the same. `lastSuccessfulAtByRepository` stays
    // optional instead, because absent and empty differ there.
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
    // Only an absent map falls back to the scope-wide time. With a map that holds just
    // "acme/tools", asking for "Acme/Tools" finds its time, while "acme/site" gives nothing even
    // if `lastSuccessfulAt` is set.
    if (!lastSuccessfulAtByRepository) {
        return lastSuccessfulAt;
    }
    const auto found = lastSuccessfulAtByRepository->constFind(repositoryFullName.toLower());
    return found != lastSuccessfulAtByRepository->cend() ? std::optional(*found) : std::nullopt;
}

// Every scope other than `state` lands on `conversations`, so a scope added to the enum would
// share that record until it gets a branch here and in the overload below.
const GitHubPollScopeCheckpoint& GitHubPollCheckpoint::operator[](GitHubNotificationPollScope scope) const
{
    return scope == GitHubNotificationPollScope::state ? state : conversations;
}

// The reference points into this checkpoint: writing through it changes the stored scope, and it
// must not outlive the checkpoint.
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
    // The test is for an absent map, not an empty one: a scope that holds an empty map keeps it.
    // Each scope is decided alone, so one may be filled while the other stays.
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
        // The time already held wins even when the other differs. If this record owes "acme/tools"
        // since 10:00 and the other says 12:00, 10:00 stays, so runs missed between the two are
        // still looked for.
        if (!sinceByRepository.contains(entry.key())) {
            sinceByRepository.insert(entry.key(), entry.value());
        }
    }
    for (auto entry = other.resumeByRepository.cbegin(); entry != other.resumeByRepository.cend(); ++entry) {
        resumeByRepository.insert(entry.key(), entry.value());
    }
    for (auto entry = other.followedRunIDsByRepository.cbegin();
         entry != other.followedRunIDsByRepository.cend(); ++entry) {
        // An empty list acts as an order to stop following, so it removes the entry rather than
        // storing an empty list that would keep isEmpty() false.
        if (entry->isEmpty()) {
            followedRunIDsByRepository.remove(entry.key());
        } else {
            followedRunIDsByRepository.insert(entry.key(), entry.value());
        }
    }
}

// The key is used as given, without lower-casing, so the caller must pass the lower-cased full
// name. A name that is not held changes nothing.
void GitHubOwedWorkflowRuns::settle(const QString& repository)
{
    sinceByRepository.remove(repository);
    resumeByRepository.remove(repository);
}

GitHubOwedWorkflowRuns GitHubOwedWorkflowRuns::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Written before listings resumed and runs were followed, it holds the times alone.
    return {reader.required<QMap<QString, Timestamp>>("sinceByRepository"),
        reader.value<QMap<QString, WorkflowRunResume>>("resumeByRepository", {}),
        reader.value<QMap<QString, QList<qint64>>>("followedRunIDsByRepository", {})};
}

QJsonObject GitHubOwedWorkflowRuns::toJson() const
{
    JsonObjectWriter writer;
    writer.set("sinceByRepository", sinceByRepository);
    // The two later maps are written only when they hold something, matching the empty defaults in
    // fromJson; the times are written even when empty because fromJson requires them.
    if (!resumeByRepository.isEmpty()) {
        writer.set("resumeByRepository", resumeByRepository);
    }
    if (!followedRunIDsByRepository.isEmpty()) {
        writer.set("followedRunIDsByRepository", followedRunIDsByRepository);
    }
    return writer;
}

WorkflowRunResume WorkflowRunResume::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<qint64>("runID"), reader.required<qint64>("position"),
        reader.required<qint64>("newestRunID")};
}

QJsonObject WorkflowRunResume::toJson() const
{
    return JsonObjectWriter().set("runID", runID).set("position", position).set("newestRunID", newestRunID);
}

} // namespace tarnwhistle
