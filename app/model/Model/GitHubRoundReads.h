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
    // Passed by the repositories' reads moving on (see workflowRunReads): owed from now on.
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
    // The scope's poll, completed at `at`, read every monitored repository of `repositories` but
    // the ones in `failed`.
    void noteScopeRead(GitHubNotificationPollScope scope, Timestamp at,
        QList<RepositorySelection> repositories, QList<RepositoryPollFailure> failed);
    bool isEmpty() const { return m_scopes.isEmpty(); }

    // Moves `checkpoint` on by what the round read, and says what that does to `owed`, the runs
    // owed when the round began. `watched` is the repository list as it stands now.
    GitHubOwedRunsChange applyTo(GitHubPollCheckpoint& checkpoint, const GitHubOwedWorkflowRuns& owed,
        const QList<RepositorySelection>& watched, Timestamp now, double lookback) const;

private:
    struct ScopeRead {
        Timestamp at;
        QList<RepositorySelection> repositories;
        QList<RepositoryPollFailure> failed;
    };

    QMap<GitHubNotificationPollScope, ScopeRead> m_scopes;
};

} // namespace tarnwhistle
