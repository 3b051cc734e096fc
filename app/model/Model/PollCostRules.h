#pragma once

#include "Foundation/Timestamp.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/NotificationSource.h"
#include "Models/RateLimit.h"
#include "Models/RepositorySelection.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarnwhistle {

// The GitHub API a rate-limit message should name: the first blocked GitHub bucket, else the
// GraphQL bucket (the API the polls spend most on), else the plain "GitHub API".
QString gitHubRateLimitAPIName(const RateLimitSnapshot& snapshot, Timestamp now);

// The requests of `source` that the rate-limit counters show between two snapshots, or none when
// they show nothing (no earlier snapshot, no shared bucket, or only counters that went down
// because a new quota window began). Each snapshot counts the first bucket of a resource only.
std::optional<qint64> observedRateLimitCost(NotificationSource source,
    const std::optional<RateLimitSnapshot>& before, const RateLimitSnapshot& after);

// The GitHub scopes to poll now, `state` before `conversations`; all of them when `force`.
// `stateScopeDelay` is the GitHub cadence's present delay, so the state scope is polled no more
// often than the rate limits allow, and never more often than every 300 s. A scope that owes
// repositories an earlier poll left to it is due with the state scope.
QList<GitHubNotificationPollScope> gitHubScopesDue(
    const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force, double stateScopeDelay);

// The repositories of `repositories` a due scope reads: all of them, or, when the scope is due
// only for the repositories an earlier poll left to it, those alone; the ones the scope read
// longest ago first (never read before any), else in list order.
QList<RepositorySelection> gitHubScopeRepositories(GitHubNotificationPollScope scope,
    const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force,
    const QList<RepositorySelection>& repositories);

// Whether a repository a round begun at `roundStart` left unread is owed, to be read by the rounds
// that follow before the scope is due again: when it was never read, or not within the hour a
// scope waits between its own rounds. One read more recently waits for the next round, which
// begins with it. As every round begins with the repositories read longest ago and begins one at
// least, of N repositories none waits more than N rounds, and no more than two when a round's share
// reaches half of them.
bool gitHubRepositoryStillOwed(std::optional<Timestamp> lastRead, Timestamp roundStart);

// The requests one GitHub poll is expected to cost, averaged over the poll loop: the
// conversations scope runs about once an hour, a twelfth of the loop's five-minute turns.
qint64 gitHubPollRequestCost(qint64 stateCost, qint64 conversationsCost);

// A scope's new estimate after it cost `observedCost` requests: a quarter more than observed,
// rounded up, for headroom. It follows what the scope costs now, so that the quiet polls after a
// catch-up bring the cadence back to what they warrant; a poll that cost nothing seen keeps it.
qint64 learnedGitHubScopeCost(qint64 currentEstimate, qint64 observedCost);

// Slack answers about this many reads of channel histories a minute (per workspace).
constexpr int slackChannelReadsPerMinute = 50;

// How far apart quiet Slack polls come (the least the loop waits after a poll), and how often a long
// scan reads the channels' newest messages again while it reads its threads.
constexpr double slackNewestReadInterval = 60;

// The longest a message in one of `monitoredChannels` waits before it shows when Slack answers at
// once: a poll reads the channels one after another, no more of them a minute than Slack's limit
// allows, and shows what they hold when it ends; the next poll comes a minute after it. A message
// posted just after its channel was read is read by the next poll, and shown when that one ends:
// a minute where one minute's reads take them all (50 channels), three where two minutes' do
// (60 channels). What the polls measure replaces it once they have (see SlackMessageWait).
double slackMessageWaitEstimate(qsizetype monitoredChannels);

// How long a loop waits before it reads a login slot again that the keyring did not answer for,
// after `failedReads` such reads in a row (1 or more): a few seconds at first, since at login the
// keyring is often still starting or being unlocked, then twice as long each time, up to five
// minutes.
double keyringRetryDelay(int failedReads);

} // namespace tarnwhistle
