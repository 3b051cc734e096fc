#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GitHubNotificationPollScope.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwhistle {

// Where a poll stopped reading one repository's conversations before their end: at the 1,000
// results GitHub hands over of a search, or at the most of a list one poll reads further back. The
// repository stays owed from its last read, and the next poll goes on from where this one stopped
// rather than reading the same first part again.
struct GitHubUnfinishedRead {
    // When the read began: once it is finished, the repository counts as read from here.
    Timestamp began;
    // Per search cut before its end (by its name in the poll): the oldest update it reached. The
    // next poll reads only the results updated at or before it.
    QMap<QString, Timestamp> searchesUpTo = {};
    // Per list left unfinished (its kind, a colon and the id of the node that holds it): the cursor
    // of the earliest item read. The next poll reads that list on before it.
    QMap<QString, QString> listsBefore = {};

    static GitHubUnfinishedRead fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubUnfinishedRead&) const = default;
};

// When a poll of one GitHub scope last started and last completed.
struct GitHubPollScopeCheckpoint {
    std::optional<Timestamp> lastAttemptAt;
    std::optional<Timestamp> lastSuccessfulAt;
    // When the scope last read each repository (by its lower-cased full name). Absent in a
    // checkpoint written before repositories were told apart: every repository then counts as read
    // at `lastSuccessfulAt`.
    std::optional<QMap<QString, Timestamp>> lastSuccessfulAtByRepository = std::nullopt;
    // The repositories (lower-cased full names) a poll of the scope left for the next poll, which
    // reads them alone: a catch-up that would have spent more of the hour's points than a poll
    // may. Each is read from where its last read began, as a repository that failed is.
    QList<QString> owedRepositories = {};
    // The reads of owed repositories (lower-cased full names) a poll began but could not finish.
    QMap<QString, GitHubUnfinishedRead> unfinishedReads = {};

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

    // What `checkpoint` knows of the repositories' reads.
    static GitHubRepositoryReads of(const GitHubPollCheckpoint& checkpoint);
    // Gives each scope of `checkpoint` that knows of no repository's read the reads kept here.
    void fillIn(GitHubPollCheckpoint& checkpoint) const;

    static GitHubRepositoryReads fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubRepositoryReads&) const = default;
};

// Where a listing of a repository's workflow runs, newest created first, stopped at its ceiling:
// the last run it read, that run's place in the listing then (0 for the first) and the newest run
// the listing held. Every run from `runID` up to `newestRunID` was read; the older ones are owed.
struct WorkflowRunResume {
    qint64 runID = 0;
    qint64 position = 0;
    qint64 newestRunID = 0;

    static WorkflowRunResume fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const WorkflowRunResume&) const = default;
};

// The workflow runs a poll still owes: for each repository (by its lower-cased full name) whose runs
// alone GitHub refused while its other signals were read, when its runs were last read, or the
// start of the look-back then when they never were. The runs missed meanwhile are looked for from
// there once they can be read, and an entry goes only when what they brought is stored, or once its
// repository is no longer watched and its time lies before the look-back. A repository not named
// here had its runs read with the rest.
//
// Kept under a key of its own rather than in the checkpoint or the reads kept beside it: a version
// that does not know it rewrites those without it, and clearing the cache or signing out forgets the
// checkpoint, while the runs stay owed.
//
// Beside them, what a listing could not reach and the runs seen while they ran, so that each is
// read later on: a listing that stopped at its ceiling resumes below the run it stopped at, and a
// run seen unfinished is read by its id until it ends, wherever it has fallen in the listing.
struct GitHubOwedWorkflowRuns {
    QMap<QString, Timestamp> sinceByRepository;
    // Per repository whose runs are owed because a listing stopped at its ceiling: where it stopped.
    QMap<QString, WorkflowRunResume> resumeByRepository = {};
    // Per repository: the runs seen unfinished, read by their id until they end.
    QMap<QString, QList<qint64>> followedRunIDsByRepository = {};

    bool isEmpty() const
    {
        return sinceByRepository.isEmpty() && resumeByRepository.isEmpty()
            && followedRunIDsByRepository.isEmpty();
    }
    // Adds the times of `other` this one lacks (an entry already owed keeps its time); its resumes
    // and followed runs replace this one's for the repositories it names (an empty list of followed
    // runs follows none).
    void add(const GitHubOwedWorkflowRuns& other);
    // The repositories' runs are read up to date: nothing of them is owed but the runs followed.
    void settle(const QString& repository);

    static GitHubOwedWorkflowRuns fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const GitHubOwedWorkflowRuns&) const = default;
};

} // namespace tarnwhistle
