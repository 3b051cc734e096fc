#pragma once

#include "Foundation/Timestamp.h"
#include "Model/ChatSourceHost.h"
#include "Model/PollErrors.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/RateLimit.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwhistle {

// What GitHub asks of the model that owns it beyond what a chat source asks: the cadence that
// decides which scopes are due and learns what each costs, the rate limits the inbox shows, and
// the parts of the error line that only GitHub's poll and environment matrix touch. The inbox's
// store, cursor, status line and hand-over of new items serve GitHub's poll as they serve the
// chat polls.
class GitHubSourceHost : public ChatSourceHost {
public:
    // The scopes whose checkpoint says they are due at `now`; every scope when `force`.
    virtual QList<GitHubNotificationPollScope> dueGitHubScopes(
        const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force)
        = 0;
    // The store's count of GitHub calls, or the last known one when the store cannot be read.
    virtual qint64 gitHubCallTotal() = 0;
    // Learns what one scope cost from the calls and quotas since `previousTotal` and
    // `previousRateLimitSnapshot`.
    virtual void learnGitHubScopeCost(GitHubNotificationPollScope scope, qint64 previousTotal,
        const std::optional<RateLimitSnapshot>& previousRateLimitSnapshot)
        = 0;
    // The stored rate limits, or the ones shown when the store cannot be read.
    virtual RateLimitSnapshot storedOrShownRateLimitSnapshot() = 0;
    // The name of the GitHub quota the shown rate limits say is exhausted, for the error texts.
    virtual QString gitHubRateLimitName() const = 0;
    virtual void showRateLimitSnapshot(RateLimitSnapshot snapshot) = 0;
    // The inbox as stored, leaving the baseline of new items as it is.
    virtual void reloadInbox() = 0;
    // Whether the inbox holds what the store holds, as far as the store can tell.
    virtual bool inboxMatchesStore() = 0;
    // What is unread now becomes the baseline of new items, and nothing is announced.
    virtual void takeUnreadAsSeen() = 0;
    // After a failed GitHub poll: the inbox as stored, and the rate limits `readRateLimits`
    // gives, as far as they can be read.
    virtual void reloadAfterFailedGitHubPoll(std::function<RateLimitSnapshot()> readRateLimits) = 0;
    // Whether any source is signed in, or has a token to sign in with.
    virtual bool hasAnyConnectedSource() const = 0;
    // The status line as it reads now.
    virtual QString shownStatus() const = 0;
    // Whether the keyring did not answer for some source's login slot, so that a token may be
    // stored that nothing can read now.
    virtual bool hasUnreadableToken() const = 0;
    // `error` stands for `area` until it ends cleanly; the error line takes it only when it
    // shows the polls' errors, so that what an action said meanwhile keeps the line.
    virtual void keepPollError(PollErrorArea area, QString error) = 0;
    // `area` no longer stands on an error; the line stays as it is.
    virtual void dropPollError(PollErrorArea area) = 0;
    // A signed-out GitHub's poll and environment errors no longer stand, together; the line
    // follows when it showed them.
    virtual void forgetGitHubPollErrors() = 0;
    // Unticks a default repository the user never ticked or unticked, once, and saves the
    // settings; false, changing nothing, for any other repository.
    virtual bool leaveUnchosenDefaultRepository(const QString& fullName) = 0;
};

} // namespace tarnwhistle
