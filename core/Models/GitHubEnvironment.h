#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GitHubRepository.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// One deployment status as GitHub reports it.
struct GitHubDeploymentStatus {
    // Stored unchanged: "success", "failure", "error", "inactive", "in_progress", "queued", "pending".
    QString state;
    std::optional<QString> description;
    std::optional<QUrl> targetURL;
    std::optional<QUrl> environmentURL;
    Timestamp createdAt;
    Timestamp updatedAt;

    static GitHubDeploymentStatus fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubDeploymentStatus&) const = default;
};

// One deployment with its most recent status.
struct GitHubDeploymentState {
    // GitHub's number of the deployment.
    qint64 id = 0;
    QString sha;
    QString ref;
    std::optional<QString> actor;
    Timestamp createdAt;
    Timestamp updatedAt;
    std::optional<GitHubDeploymentStatus> latestStatus;

    // The first seven user-perceived characters of `sha`.
    QString shortSHA() const;

    static GitHubDeploymentState fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubDeploymentState&) const = default;
};

// One environment cell of the matrix.
struct GitHubEnvironmentState {
    QString repositoryFullName;
    QString name;
    std::optional<QUrl> htmlURL;
    std::optional<GitHubDeploymentState> latestDeployment;

    // Full name and environment name, both lower-cased, joined by ":".
    QString id() const;

    static GitHubEnvironmentState fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubEnvironmentState&) const = default;
};

// One repository's row of the matrix.
struct GitHubEnvironmentRow {
    GitHubRepository repository;
    QList<GitHubEnvironmentState> environments;
    // Every environment the repository has, before the selection's globs are applied.
    QList<QString> availableEnvironmentNames;
    // Why the row's data is incomplete; absent when nothing went wrong.
    std::optional<QString> errorMessage;

    // Without a list of names the row takes the names of its cells, in their order.
    static GitHubEnvironmentRow make(GitHubRepository repository, QList<GitHubEnvironmentState> environments,
        std::optional<QList<QString>> availableEnvironmentNames = std::nullopt,
        std::optional<QString> errorMessage = std::nullopt);

    // The repository's identity.
    QString id() const { return repository.id(); }

    static GitHubEnvironmentRow fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubEnvironmentRow&) const = default;
};

size_t qHash(const GitHubDeploymentStatus& status, size_t seed = 0) noexcept;
size_t qHash(const GitHubDeploymentState& deployment, size_t seed = 0) noexcept;
size_t qHash(const GitHubEnvironmentState& environment, size_t seed = 0) noexcept;
size_t qHash(const GitHubEnvironmentRow& row, size_t seed = 0) noexcept;

} // namespace tarnwhistle
