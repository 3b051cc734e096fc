#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/PollCursor.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QList>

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

// For every monitored repository of `selections` whose workflow runs alone were refused since they
// were last read (see GitHubPollScopeCheckpoint): the later of that read and the start of the
// look-back. Its runs count as new from there, though its other signals were read since.
RepositoryEventStarts workflowRunEventStarts(const GitHubPollScopeCheckpoint& checkpoint,
    const QList<RepositorySelection>& selections, Timestamp now, double lookback);

// Notes that a successful poll of the scope read every monitored repository of `selections` but
// the ones in `failed`; a repository whose workflow runs alone failed was read, but its runs keep
// the time they were last read until they can be read again. Entries older than the look-back are
// dropped: they tell no more than none.
void recordRepositoriesRead(GitHubPollScopeCheckpoint& checkpoint,
    const QList<RepositorySelection>& selections, const QList<RepositoryPollFailure>& failed, Timestamp now,
    double lookback);

} // namespace tarnwhistle
