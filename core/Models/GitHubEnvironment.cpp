/*
 * Converts deployment statuses, deployments, environments and their per-repository rows to and
 * from JSON, and hashes them. The types nest: a row holds environments, an environment its latest
 * deployment, and a deployment its latest status, so reading, writing and hashing a row work down
 * through all of them. The hash functions chain, each step passing its result on as the next seed,
 * so the order of the fields is part of the hash.
 */
#include "GitHubEnvironment.h"

#include "Foundation/Json.h"
#include "Foundation/Text.h"

#include <QTextBoundaryFinder>

namespace tarnwhistle {

namespace {

// Counted in graphemes, not in QChars.
constexpr int shortSHALength = 7;

// Presence and value, so an absent field never hashes like a present empty one.
template <class T> size_t hashOptional(size_t seed, const std::optional<T>& value) noexcept
{
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

} // namespace

GitHubDeploymentStatus GitHubDeploymentStatus::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Values go in by position, so two neighbours of one type, such as the two URLs, could be
    // swapped without a compile error.
    return {reader.required<QString>("state"), reader.optional<QString>("description"),
        reader.optional<QUrl>("targetURL"), reader.optional<QUrl>("environmentURL"),
        reader.required<Timestamp>("createdAt"), reader.required<Timestamp>("updatedAt")};
}

QJsonObject GitHubDeploymentStatus::toJson() const
{
    return JsonObjectWriter()
        .set("state", state)
        .set("description", description)
        .set("targetURL", targetURL)
        .set("environmentURL", environmentURL)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt);
}

QString GitHubDeploymentState::shortSHA() const
{
    // Each pass moves to the next grapheme boundary: "a1b2c3d4e5" stops at 7 and gives "a1b2c3d".
    // A text with fewer graphemes, or an empty one, runs out of boundaries and is returned whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, sha);
    qsizetype end = 0;
    for (int count = 0; count < shortSHALength; ++count) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) {
            return sha;
        }
        end = next;
    }
    // `end` lies on a boundary, so the cut never splits a surrogate pair or a combined character.
    return sha.left(end);
}

GitHubDeploymentState GitHubDeploymentState::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<qint64>("id"), reader.required<QString>("sha"), reader.required<QString>("ref"),
        reader.optional<QString>("actor"), reader.required<Timestamp>("createdAt"),
        reader.required<Timestamp>("updatedAt"), reader.optional<GitHubDeploymentStatus>("latestStatus")};
}

QJsonObject GitHubDeploymentState::toJson() const
{
    return JsonObjectWriter()
        .set("id", id)
        .set("sha", sha)
        .set("ref", ref)
        .set("actor", actor)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("latestStatus", latestStatus);
}

QString GitHubEnvironmentState::id() const
{
    // Lower-casing makes the ID independent of spelling: "Octo/App" with "Prod" and "octo/app"
    // with "prod" both give "octo/app:prod".
    return lowercased(repositoryFullName) + QLatin1Char(':') + lowercased(name);
}

GitHubEnvironmentState GitHubEnvironmentState::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("repositoryFullName"), reader.required<QString>("name"),
        reader.optional<QUrl>("htmlURL"), reader.optional<GitHubDeploymentState>("latestDeployment")};
}

QJsonObject GitHubEnvironmentState::toJson() const
{
    return JsonObjectWriter()
        .set("repositoryFullName", repositoryFullName)
        .set("name", name)
        .set("htmlURL", htmlURL)
        .set("latestDeployment", latestDeployment);
}

GitHubEnvironmentRow GitHubEnvironmentRow::make(GitHubRepository repository,
    QList<GitHubEnvironmentState> environments, std::optional<QList<QString>> availableEnvironmentNames,
    std::optional<QString> errorMessage)
{
    QList<QString> names;
    // A given list is taken as it is, even when empty; only an absent one falls back to the names
    // of `environments`, in their order.
    if (availableEnvironmentNames) {
        names = std::move(*availableEnvironmentNames);
    } else {
        // The names have to be copied before `environments` is moved into the row below.
        for (const GitHubEnvironmentState& environment : environments) {
            names.append(environment.name);
        }
    }
    return {std::move(repository), std::move(environments), std::move(names), std::move(errorMessage)};
}

GitHubEnvironmentRow GitHubEnvironmentRow::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Reading does not go through make, so the names are required here and are not derived from
    // the environments.
    return {reader.required<GitHubRepository>("repository"),
        reader.required<QList<GitHubEnvironmentState>>("environments"),
        reader.required<QList<QString>>("availableEnvironmentNames"),
        reader.optional<QString>("errorMessage")};
}

QJsonObject GitHubEnvironmentRow::toJson() const
{
    return JsonObjectWriter()
        .set("repository", repository)
        .set("environments", environments)
        .set("availableEnvironmentNames", availableEnvironmentNames)
        .set("errorMessage", errorMessage);
}

size_t qHash(const GitHubDeploymentStatus& status, size_t seed) noexcept
{
    // A field hashed here must also count in the equality comparison, or equal values could get
    // different hashes.
    seed = qHashMulti(seed, status.state);
    seed = hashOptional(seed, status.description);
    seed = hashOptional(seed, status.targetURL);
    seed = hashOptional(seed, status.environmentURL);
    return qHashMulti(seed, status.createdAt, status.updatedAt);
}

size_t qHash(const GitHubDeploymentState& deployment, size_t seed) noexcept
{
    seed = qHashMulti(seed, deployment.id, deployment.sha, deployment.ref);
    seed = hashOptional(seed, deployment.actor);
    seed = qHashMulti(seed, deployment.createdAt, deployment.updatedAt);
    // The status goes through its own overload above, so a change in any of its hashed fields
    // feeds into the deployment's hash as well.
    return hashOptional(seed, deployment.latestStatus);
}

size_t qHash(const GitHubEnvironmentState& environment, size_t seed) noexcept
{
    // The names are hashed as spelled, unlike in id(), so two states with the same ID can hash
    // differently.
    seed = qHashMulti(seed, environment.repositoryFullName, environment.name);
    seed = hashOptional(seed, environment.htmlURL);
    return hashOptional(seed, environment.latestDeployment);
}

size_t qHash(const GitHubEnvironmentRow& row, size_t seed) noexcept
{
    // The lists are hashed in order, so the same environments in another order count as a
    // different row.
    seed = qHashMulti(seed, row.repository, row.environments, row.availableEnvironmentNames);
    return hashOptional(seed, row.errorMessage);
}

} // namespace tarnwhistle
