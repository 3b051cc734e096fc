#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

namespace tarnwhistle {

// What the owed workflow runs become once a round's items are stored.
struct GitHubOwedRunsChange {
    // Passed by the repositories' reads moving on (see workflowRunReads): owed from now on; with
    // where listings stopped and the runs followed now, per repository whose runs were listed.
    GitHubOwedWorkflowRuns newlyOwed;
    // No longer owed (lower-cased full names): read by the round, or of a repository no longer
    // watched whose entry lies before the look-back, where nothing of it can be owed.
    QSet<QString> settled;

    bool operator==(const GitHubOwedRunsChange&) const = default;
};

// What one GitHub round read, kept aside until the items it brought are stored. Only then do the
// scopes' successes and the repositories' reads move on, the runs those reads pass by become
// owed and the owed runs the round read are given up: a round dropped before its items are stored
// (a quit, a reset, a store that refused them) moves none of them, and the next round reads again
// from where they stood.
class GitHubRoundReads {
public:
    // The scope's poll of `repositories`, begun at `startedAt`, read each repository its
    // `repositoryReadStarts` names from the moment given there. Of the monitored ones, a repository it
    // neither read nor saw fail as a whole (see `failed`) it left for the next poll: unless it was read
    // lately (see gitHubRepositoryStillOwed), it is owed from its last read. Those in its
    // `unfinishedReads` it began but stopped short of their end: they are owed, and the next poll goes
    // on there. What `read` says of the workflow runs (where listings stopped, the runs to follow)
    // moves the owed runs on.
    void noteScopeRead(GitHubNotificationPollScope scope, Timestamp startedAt,
        QList<RepositorySelection> repositories, const NotificationPollInput& read);
    bool isEmpty() const { return m_scopes.isEmpty(); }

    // Per scope the round read: up to when it saw everything of every repository it read, the
    // earliest moment one of their reads began. A kind's cursor moves no further: what came later
    // in a repository read earlier was not seen.
    QMap<GitHubNotificationPollScope, Timestamp> seenUntil() const;

    // Moves `checkpoint` on by what the round read, and says what that does to `owed`, the runs
    // owed when the round began. `watched` is the repository list as it stands now.
    GitHubOwedRunsChange applyTo(GitHubPollCheckpoint& checkpoint, const GitHubOwedWorkflowRuns& owed,
        const QList<RepositorySelection>& watched, Timestamp now, double lookback) const;

private:
    struct ScopeRead {
        Timestamp startedAt;
        QList<RepositorySelection> repositories;
        RepositoryEventStarts readStarts;
        QList<RepositoryPollFailure> failed;
        QHash<QString, WorkflowRunResume> runListingStops;
        QHash<QString, QList<qint64>> followedRunIDs;
        QMap<QString, GitHubUnfinishedRead> unfinished;
    };

    // What the state scope's `read` does to the owed runs `owed`, its checkpoint (`before`) as the
    // round found it.
    static void moveOwedRuns(const ScopeRead& read, const GitHubPollScopeCheckpoint& before,
        const GitHubOwedWorkflowRuns& owed, double lookback, GitHubOwedRunsChange& change);
    // Moves the checkpoint of the scope that made `read` on.
    static void moveScopeOn(const ScopeRead& read, GitHubPollScopeCheckpoint& scope, double lookback);

    QMap<GitHubNotificationPollScope, ScopeRead> m_scopes;
};

} // namespace tarnwhistle
