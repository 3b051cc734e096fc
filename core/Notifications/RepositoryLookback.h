#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/PollCursor.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QHash>
#include <QList>
#include <QSet>

// Which repositories a GitHub scope has not read lately, so that their events are looked for as
// far back as the look-back reaches rather than from where the shared cursor stands: a repository
// monitored only now has a past the cursor never saw.

namespace tarnwhistle {

// For every monitored repository of `selections`: the later of the scope's last read of it and
// the start of the look-back; a repository the scope read a moment ago gets that moment, which
// never reaches back past the cursor. A checkpoint of `scope` that knows of no read at all, while
// `cursor` has seen items of the scope's kinds, lost them (cleared before the reads were kept apart
// from it, see GitHubRepositoryReads): the cursor then still knows where to resume, and no
// repository reaches further back.
RepositoryEventStarts repositoryEventStarts(const GitHubPollScopeCheckpoint& checkpoint,
    GitHubNotificationPollScope scope, const PollCursor& cursor, const QList<RepositorySelection>& selections,
    Timestamp now, double lookback);

// For every monitored repository of `selections` whose workflow runs are owed: the later of when
// they were last read and the start of the look-back. Its runs count as new from there, though its
// other signals were read since.
RepositoryEventStarts workflowRunEventStarts(const GitHubOwedWorkflowRuns& owed,
    const QList<RepositorySelection>& selections, Timestamp now, double lookback);

// What a successful poll of the state scope did to the monitored repositories' workflow runs.
struct WorkflowRunReads {
    // The repositories whose runs it read (lower-cased full names): the runs they owed are
    // delivered once the poll's items are stored.
    QSet<QString> read;
    // The repositories whose runs alone it was refused, or whose listing stopped at its ceiling
    // (with where), and that owed none yet, from where their runs were last read (see
    // GitHubOwedWorkflowRuns): owed from before the scope's reads move on.
    GitHubOwedWorkflowRuns newlyOwed;

    bool operator==(const WorkflowRunReads&) const = default;
};

// Which repositories of `selections` a successful poll of the state scope, which could not read
// those in `failed` and whose listings of those in `stopped` stopped at their ceiling, read the runs
// of and which ones it owes from now on. `checkpoint` is the state scope's before the poll is
// recorded.
WorkflowRunReads workflowRunReads(const GitHubPollScopeCheckpoint& checkpoint,
    const GitHubOwedWorkflowRuns& owed, const QList<RepositorySelection>& selections,
    const QList<RepositoryPollFailure>& failed, Timestamp now, double lookback,
    const QHash<QString, WorkflowRunResume>& stopped = {});

// Notes that a successful poll of the scope read each monitored repository of `selections` that
// `readAt` names (lower-cased full names), from the moment given there, when its read began: what
// changed while a repository was read counts as not seen. A repository whose workflow runs alone
// failed was read (its runs are owed, see workflowRunReads); the others keep their entries. Entries
// older than the look-back are dropped: they tell no more than none.
void recordRepositoriesRead(GitHubPollScopeCheckpoint& checkpoint,
    const QList<RepositorySelection>& selections, const RepositoryEventStarts& readAt, Timestamp now,
    double lookback);

} // namespace tarnwhistle
