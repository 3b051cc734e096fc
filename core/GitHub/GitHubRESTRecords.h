#pragma once

#include "GitHub/GitHubWire.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// GitHub's REST answers as the client reads them: each record names its wire members and reads
// nothing else. Dates stay the text GitHub sent; the client parses them when it converts a
// record, so an odd date never fails a page.

namespace tarnwhistle {

struct UserDTO {
    QString login;
    std::optional<QString> name;
    std::optional<QUrl> avatarURL;
    std::optional<QUrl> htmlURL;
    static UserDTO fromWire(const githubwire::WireObject& r);
};

struct InstallationDTO {
    qint64 id = 0;
    static InstallationDTO fromWire(const githubwire::WireObject& r);
};

struct InstallationsResponse {
    QList<InstallationDTO> installations;
    static InstallationsResponse fromWire(const githubwire::WireObject& r);
};

struct RepositoryDTO {
    QString fullName;
    bool privateRepository = false;
    std::optional<QUrl> htmlURL;
    static RepositoryDTO fromWire(const githubwire::WireObject& r);
};

struct InstallationRepositoriesResponse {
    QList<RepositoryDTO> repositories;
    static InstallationRepositoriesResponse fromWire(const githubwire::WireObject& r);
};

struct RESTActor {
    std::optional<QString> login;
    static RESTActor fromWire(const githubwire::WireObject& r);
};

struct RESTRepository {
    QString fullName;
    static RESTRepository fromWire(const githubwire::WireObject& r);
};

struct WorkflowRunDTO {
    qint64 id = 0;
    std::optional<QString> name;
    std::optional<QString> displayTitle;
    std::optional<QString> headBranch;
    std::optional<QString> event;
    std::optional<QString> status;
    std::optional<QString> conclusion;
    std::optional<QUrl> htmlURL;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    // When its latest attempt started: running it again moves it, nothing else does.
    std::optional<QString> runStartedAt;
    std::optional<RESTActor> actor;
    std::optional<RESTActor> triggeringActor;
    std::optional<RESTRepository> repository;
    static WorkflowRunDTO fromWire(const githubwire::WireObject& r);
};

struct WorkflowRunsResponse {
    QList<WorkflowRunDTO> workflowRuns;
    static WorkflowRunsResponse fromWire(const githubwire::WireObject& r);
};

struct EnvironmentDTO {
    qint64 id = 0;
    QString name;
    std::optional<QUrl> htmlURL;
    static EnvironmentDTO fromWire(const githubwire::WireObject& r);
};

struct EnvironmentsResponse {
    QList<EnvironmentDTO> environments;
    static EnvironmentsResponse fromWire(const githubwire::WireObject& r);
};

// A user reviewer carries a login, a team reviewer a name.
struct ReviewerIdentity {
    std::optional<QString> login;
    std::optional<QString> name;
    static ReviewerIdentity fromWire(const githubwire::WireObject& r);
};

struct ReviewerDTO {
    ReviewerIdentity reviewer;
    static ReviewerDTO fromWire(const githubwire::WireObject& r);
};

struct PendingDeploymentDTO {
    EnvironmentDTO environment;
    std::optional<bool> currentUserCanApprove;
    std::optional<QList<ReviewerDTO>> reviewers;
    static PendingDeploymentDTO fromWire(const githubwire::WireObject& r);
};

// Every member is optional, the identifier too.
struct CheckRunDTO {
    std::optional<qint64> id;
    std::optional<QString> name;
    std::optional<QString> status;
    std::optional<QString> conclusion;
    std::optional<QUrl> htmlURL;
    std::optional<QUrl> detailsURL;
    std::optional<QString> startedAt;
    std::optional<QString> completedAt;
    static CheckRunDTO fromWire(const githubwire::WireObject& r);
};

struct CheckRunsResponse {
    QList<CheckRunDTO> checkRuns;
    static CheckRunsResponse fromWire(const githubwire::WireObject& r);
};

struct DeploymentDTO {
    qint64 id = 0;
    std::optional<QString> sha;
    std::optional<QString> ref;
    QString environment;
    std::optional<RESTActor> creator;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    static DeploymentDTO fromWire(const githubwire::WireObject& r);
};

struct DeploymentStatusDTO {
    // Kept as GitHub wrote it; an unfamiliar state still decodes.
    QString stateValue;
    std::optional<QString> description;
    std::optional<QUrl> targetURL;
    std::optional<QUrl> environmentURL;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    static DeploymentStatusDTO fromWire(const githubwire::WireObject& r);
};

} // namespace tarnwhistle
