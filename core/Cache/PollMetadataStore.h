#pragma once

#include "Cache/CachedEnvironmentSnapshot.h"
#include "Foundation/Timestamp.h"
#include "Models/ChatReadMarks.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/NotificationSource.h"
#include "Models/OwedChatPlaces.h"
#include "Models/PollCursor.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tarnwhistle {

// What the polls remember between runs: the cursor, GitHub's checkpoint and the last
// environment snapshot. The records of what was read come back as far as they can be believed at
// the present (see BelievedRecords): a time later than now, written while the clock ran ahead,
// counts as never read.
class PollMetadataStore {
public:
    virtual ~PollMetadataStore() = default;

    virtual PollCursor loadCursor() = 0;
    virtual void saveCursor(const PollCursor& cursor) = 0;
    virtual GitHubPollCheckpoint loadGitHubPollCheckpoint() = 0;
    // Also keeps the checkpoint's per-repository reads apart (see GitHubRepositoryReads), and adds
    // the workflow runs the scope's poll found owed to those owed already, all in one transaction:
    // the repositories' reads never move on without the runs they owe.
    virtual void saveGitHubPollCheckpoint(
        const GitHubPollCheckpoint& checkpoint, const GitHubOwedWorkflowRuns& newlyOwed = {})
        = 0;
    // Forgets the checkpoint; the reads kept apart stay, as the cursor does.
    virtual void clearGitHubPollCheckpoint() = 0;
    // The reads of the last checkpoint saved with any, whether or not it was cleared since.
    virtual GitHubRepositoryReads loadGitHubRepositoryReads() = 0;
    // The workflow runs owed (see GitHubOwedWorkflowRuns); neither clearing the checkpoint nor the
    // cache forgets them.
    virtual GitHubOwedWorkflowRuns loadOwedWorkflowRuns() = 0;
    // No longer owes the runs of `repositories` (lower-cased full names): to be called once what
    // a poll that read them brought is stored, or once nothing of them can be owed any more.
    virtual void settleOwedWorkflowRuns(const QSet<QString>& repositories) = 0;
    virtual void saveEnvironmentSnapshot(const CachedEnvironmentSnapshot& snapshot) = 0;
    // The stored snapshot unless it is older than `maxAge` seconds at `now`, or dated after `now`
    // (the clock was set back since, and how old it is cannot be told); a too old one stays stored.
    virtual std::optional<CachedEnvironmentSnapshot> loadEnvironmentSnapshot(
        std::optional<double> maxAge, Timestamp now)
        = 0;
    virtual void clearEnvironmentSnapshot() = 0;

    // The places a chat source's polls owe (see OwedChatPlaces), one record per source under a key
    // of its own. Clearing the cache keeps them, as it keeps the cursor they stand beside; resetting
    // all data forgets them.

    // A record that cannot be read counts as none: it is logged, and the next update writes anew.
    virtual OwedChatPlaces loadOwedChatPlaces(NotificationSource source) = 0;
    // In one transaction: no longer owes the places of `settled`, then adds `newlyOwed` (a place and
    // kind owed already keeps its earlier time). To be called once what the poll that read them
    // found is stored, and before the cursor moves past what the places owe.
    virtual void updateOwedChatPlaces(
        NotificationSource source, const OwedChatPlaces& newlyOwed, const QSet<QString>& settled)
        = 0;

    // How far a chat source's reads of its places reached (see ChatReadMarks), one record per
    // source under a key of its own, kept and forgotten as what the places owe is. A mark that lags
    // only has the next read page back further, so it is written after what the places owe.

    // A record that cannot be read counts as none: it is logged, and the next update writes anew.
    virtual ChatReadMarks loadChatReadMarks(NotificationSource source) = 0;
    // In one transaction: the places of `dropped` lose their marks and progress, those of `reached`
    // take theirs (see ChatReadMarks::move).
    virtual void updateChatReadMarks(
        NotificationSource source, const ChatReadMarks& reached, const QSet<QString>& dropped)
        = 0;

    // Forgets, in one transaction, what `source`'s polls have read, which only held for the account
    // they read it for: the cursor's times of the source's kinds and, for GitHub, the checkpoint,
    // the repositories' reads and the owed workflow runs, for a chat source what its places owe and
    // how far their reads reached. The waits the source's service asked of that account go too (the
    // rate-limit records of its quotas, see RateLimitBucket::belongs): another account's quota is
    // its own. The other sources' records stay, and so does the cursor's last successful poll. A
    // cursor that cannot be read is left as it is.
    virtual void forgetReadsOf(NotificationSource source) = 0;
};

} // namespace tarnwhistle
