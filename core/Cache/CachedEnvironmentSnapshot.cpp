/*
 * Converts environment rows, the names listed by repository ID and their fetch time to JSON and
 * back; reading requires all three, so an incomplete snapshot is an error, not a partial result.
 */
#include "CachedEnvironmentSnapshot.h"

namespace tarnwhistle {

CachedEnvironmentSnapshot CachedEnvironmentSnapshot::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QList<GitHubEnvironmentRow>>("rows"),
        reader.required<QMap<QString, QList<QString>>>("environmentNamesByRepositoryID"),
        reader.required<Timestamp>("fetchedAt")};
}

QJsonObject CachedEnvironmentSnapshot::toJson() const
{
    return JsonObjectWriter()
        .set("rows", rows)
        .set("environmentNamesByRepositoryID", environmentNamesByRepositoryID)
        .set("fetchedAt", fetchedAt);
}

} // namespace tarnwhistle
