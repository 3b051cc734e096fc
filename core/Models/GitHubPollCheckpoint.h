#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GitHubNotificationPollScope.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwhistle {

// When a poll of one GitHub scope last started and last completed.
struct GitHubPollScopeCheckpoint {
    std::optional<Timestamp> lastAttemptAt;
    std::optional<Timestamp> lastSuccessfulAt;
    // When the scope last read each repository (by its lower-cased full name). Absent in a
    // checkpoint written before repositories were told apart: every repository then counts as read
    // at `lastSuccessfulAt`.
    std::optional<QMap<QString, Timestamp>> lastSuccessfulAtByRepository = std::nullopt;
    // For each repository whose workflow runs alone GitHub refused since they were last read (its
    // other signals were read later, as above): when its runs were last read, or the start of the
    // look-back then when they never were. The runs missed meanwhile are looked for from there once
    // they can be read. A repository not named here had its runs read with the rest.
    std::optional<QMap<QString, Timestamp>> workflowRunsReadAtByRepository = std::nullopt;

    // When the scope last read the repository (any letter case); nothing when it never did.
    std::optional<Timestamp> lastSuccessfulAtOf(const QString& repositoryFullName) const;

    static GitHubPollScopeCheckpoint fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubPollScopeCheckpoint&) const = default;
};

// The attempt and success times of both GitHub poll scopes; from them the app model decides
// which scopes are due.
struct GitHubPollCheckpoint {
    GitHubPollScopeCheckpoint state;
    GitHubPollScopeCheckpoint conversations;

    const GitHubPollScopeCheckpoint& operator[](GitHubNotificationPollScope scope) const;
    GitHubPollScopeCheckpoint& operator[](GitHubNotificationPollScope scope);

    // Both members are required: a checkpoint that lost one scope is not trusted.
    static GitHubPollCheckpoint fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubPollCheckpoint&) const = default;
};

// When each scope last read each repository, kept apart from the checkpoint: clearing the cache
// or signing out forgets when the scopes ran, but the cursor stays, and only these times tell a
// repository the polls have read from one they never read (which looks back the whole way).
struct GitHubRepositoryReads {
    std::optional<QMap<QString, Timestamp>> state;
    std::optional<QMap<QString, Timestamp>> conversations;
    // The state scope's `workflowRunsReadAtByRepository`.
    std::optional<QMap<QString, Timestamp>> stateWorkflowRuns = std::nullopt;

    // What `checkpoint` knows of the repositories' reads.
    static GitHubRepositoryReads of(const GitHubPollCheckpoint& checkpoint);
    // Gives each scope of `checkpoint` that knows of no repository's read the reads kept here.
    void fillIn(GitHubPollCheckpoint& checkpoint) const;

    static GitHubRepositoryReads fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubRepositoryReads&) const = default;
};

} // namespace tarnwhistle
