/*
 * Reads and writes one repository's monitoring choice as JSON and hashes it. Only the repository
 * itself must be present when reading.
 */
#include "RepositorySelection.h"

#include "Foundation/Json.h"
#include "Models/FilterSettings.h"

namespace tarnwhistle {

RepositorySelection RepositorySelection::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The values fill the struct by position, so their order must follow the member declarations.
    return {reader.required<GitHubRepository>("repository"), reader.value("isMonitored", false),
        reader.value("branchGlobs", FilterSettings::defaultBranchGlobs()),
        reader.value("monitorsEnvironments", true), reader.value("environmentGlobs", QList<QString>())};
}

QJsonObject RepositorySelection::toJson() const
{
    return JsonObjectWriter()
        .set("repository", repository)
        .set("isMonitored", isMonitored)
        .set("branchGlobs", branchGlobs)
        .set("monitorsEnvironments", monitorsEnvironments)
        .set("environmentGlobs", environmentGlobs);
}

// Covers the same five members as the defaulted `==`. A new member compared there can be left out
// here at the cost of collisions, but hashing something `==` ignores would break lookups.
size_t qHash(const RepositorySelection& selection, size_t seed) noexcept
{
    return qHashMulti(seed, selection.repository, selection.isMonitored, selection.branchGlobs,
        selection.monitorsEnvironments, selection.environmentGlobs);
}

} // namespace tarnwhistle
