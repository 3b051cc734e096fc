#pragma once

#include "Foundation/Json.h"
#include "Foundation/Timestamp.h"
#include "Models/GitHubEnvironment.h"

#include <QList>
#include <QMap>
#include <QString>

namespace tarnwhistle {

// The environment matrix as last shown, kept so the view has something to show at start-up.
struct CachedEnvironmentSnapshot {
    QList<GitHubEnvironmentRow> rows;
    // For each repository identifier, the environment names shown as its columns.
    QMap<QString, QList<QString>> environmentNamesByRepositoryID;
    Timestamp fetchedAt;

    // Every member is required.
    static CachedEnvironmentSnapshot fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const CachedEnvironmentSnapshot&) const = default;
};

} // namespace tarnwhistle
