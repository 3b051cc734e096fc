#pragma once

#include "Models/GitHubRepository.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace tarnwhistle {

// The user's choice for one repository: whether it is monitored, which branches count for its
// workflow items, and whether and which deployment environments are shown.
struct RepositorySelection {
    GitHubRepository repository;
    bool isMonitored = false;
    QList<QString> branchGlobs;
    bool monitorsEnvironments = true;
    // Empty shows every environment.
    QList<QString> environmentGlobs;

    // The repository's identity.
    QString id() const { return repository.id(); }

    // Missing members take their defaults (not monitored, the default branch globs,
    // environments on, no environment globs); a present empty list stays empty.
    static RepositorySelection fromJson(const QJsonValue& value);
    // Always all five members.
    QJsonObject toJson() const;

    bool operator==(const RepositorySelection&) const = default;
};

size_t qHash(const RepositorySelection& selection, size_t seed = 0) noexcept;

} // namespace tarnwhistle
