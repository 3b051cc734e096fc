#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/OwedChatPlaces.h"
#include "Models/PollCursor.h"
#include "Models/RateLimit.h"

// The records of what the polls have read, as far as they can be believed at `now`. Their times
// come from the clock of the machine that wrote them, and a time later than now was written while
// that clock ran ahead (a disk shared with a system that keeps the hardware clock in local time
// does it every time that system runs): it tells nothing of what was read, and would hold every
// later search back until the clock catches up with it. So such a time is not believed. What it
// dated counts as never read: a cursor's kind or last poll has no entry, a scope was neither
// attempted nor completed, a repository was never read, and a repository's runs or a chat place
// are owed from the distant past, which every reading of them brings forward to the start of its
// look-back. The items such a read finds again are stored already and are not announced again.

namespace tarnwhistle {

PollCursor believedAt(PollCursor cursor, Timestamp now);
GitHubPollCheckpoint believedAt(GitHubPollCheckpoint checkpoint, Timestamp now);
GitHubRepositoryReads believedAt(GitHubRepositoryReads reads, Timestamp now);
GitHubOwedWorkflowRuns believedAt(GitHubOwedWorkflowRuns owed, Timestamp now);
OwedChatPlaces believedAt(OwedChatPlaces owed, Timestamp now);

// A wait a service asked for lasts its `retryAfter` from the answer, and no wait can end later than
// that from now: one that does was dated by a clock that ran ahead, and would hold the service's
// requests back until the clock catches up with it, up to a day. Such a bucket keeps what it says
// of the quota but not its wait; if the wait still holds, the service's next answer asks for it
// again.
RateLimitSnapshot believedAt(RateLimitSnapshot snapshot, Timestamp now);

} // namespace tarnwhistle
