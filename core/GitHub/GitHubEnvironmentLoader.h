#pragma once

#include "GitHub/GitHubRESTRecords.h"
#include "GitHub/GitHubRequests.h"
#include "Models/AuthSettings.h"
#include "Models/GitHubEnvironment.h"
#include "Models/GitHubRepository.h"
#include "Models/RepositorySelection.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The environments of the monitored repositories, each with its latest deployment and that
// deployment's latest status, as rows the environments view shows.
class GitHubEnvironmentLoader final {
public:
    // `requests` must outlive the loader and every call it runs.
    explicit GitHubEnvironmentLoader(GitHubRequests& requests);

    GitHubEnvironmentLoader(const GitHubEnvironmentLoader&) = delete;
    GitHubEnvironmentLoader& operator=(const GitHubEnvironmentLoader&) = delete;

    QCoro::Task<QList<GitHubEnvironmentRow>> repositoryEnvironments(
        QList<RepositorySelection> repositories, AuthSettings settings, std::stop_token stop);
    QCoro::Task<QList<QString>> repositoryEnvironmentNames(
        GitHubRepository repository, AuthSettings settings, std::stop_token stop);

    // The latest deployment of each of `environments` that has one, keyed by the lower-cased
    // environment name.
    QCoro::Task<QMap<QString, DeploymentDTO>> fetchLatestDeployments(GitHubRepository repository,
        QList<EnvironmentDTO> environments, AuthSettings settings, std::stop_token stop = {});

private:
    QCoro::Task<std::optional<DeploymentDTO>> fetchLatestDeployment(
        GitHubRepository repository, QString environmentName, AuthSettings settings, std::stop_token stop);
    QCoro::Task<std::optional<GitHubDeploymentStatus>> fetchDeploymentStatus(
        GitHubRepository repository, qint64 deploymentID, AuthSettings settings, std::stop_token stop);
    QCoro::Task<QList<EnvironmentDTO>> fetchEnvironments(
        GitHubRepository repository, AuthSettings settings, std::stop_token stop);
    QCoro::Task<GitHubEnvironmentRow> fetchEnvironmentRow(
        RepositorySelection selection, AuthSettings settings, std::stop_token stop);

    // The latest deployment of each of a repository's environments, or why it could not be read.
    struct DeploymentHistory {
        QMap<QString, DeploymentDTO> deployments;
        std::optional<QString> message;
    };
    // The environments are worth showing without their deployments: a failure other than a
    // cancellation or a stop leaves the history empty, with its message.
    QCoro::Task<DeploymentHistory> fetchDeploymentHistory(GitHubRepository repository,
        QList<EnvironmentDTO> environments, AuthSettings settings, std::stop_token stop);
    // Each of `environments` with its deployment among `deployments` (keyed by the lower-cased
    // environment name) and that deployment's latest status, in the order of `environments`.
    QCoro::Task<QList<GitHubEnvironmentState>> fetchEnvironmentStates(GitHubRepository repository,
        QList<EnvironmentDTO> environments, QMap<QString, DeploymentDTO> deployments, AuthSettings settings,
        std::stop_token stop);
    // The deployment's latest status; none when it has none or it could not be read, short of a
    // cancellation or a stop.
    QCoro::Task<std::optional<GitHubDeploymentStatus>> fetchReadableDeploymentStatus(
        GitHubRepository repository, qint64 deploymentID, AuthSettings settings, std::stop_token stop);

    GitHubRequests& m_requests;
};

} // namespace tarnwhistle
