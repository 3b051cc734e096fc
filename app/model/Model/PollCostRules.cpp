#include "PollCostRules.h"

#include <QHash>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwhistle {

namespace {

constexpr double lowestStateScopeInterval = 300;
constexpr double conversationsScopeInterval = 3600;
constexpr qint64 conversationsScopeShare = 12;
// The back-off of a loop whose login slot the keyring did not answer for.
constexpr double firstKeyringRetryDelay = 5;
constexpr double longestKeyringRetryDelay = 300;

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

// Integer division rounding towards positive infinity, for either sign.
qint64 ceilDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return value % divisor > 0 ? quotient + 1 : quotient;
}

// The first bucket of each resource. The store keeps one per resource, but a snapshot put
// together elsewhere may repeat one; counting both would count its requests twice.
QHash<QString, const RateLimitBucket*> firstBucketPerResource(const RateLimitSnapshot& snapshot)
{
    QHash<QString, const RateLimitBucket*> index;
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (!index.contains(bucket.resource)) {
            index.insert(bucket.resource, &bucket);
        }
    }
    return index;
}

// How soon before its due time a scope is read. The loop's wait counts from when the round it
// follows began, and that round attempted its scopes a moment later: the loop wakes that moment
// before they are due, and passing them by would put them off a whole cadence.
constexpr double dueWithin = 1;

bool isDue(const GitHubPollScopeCheckpoint& scope, double interval, Timestamp now)
{
    // Due times count from the last attempt, failed or not, so a failing scope is not retried
    // on every turn of the loop.
    return !scope.lastAttemptAt || now + dueWithin > *scope.lastAttemptAt + interval;
}

} // namespace

QString gitHubRateLimitAPIName(const RateLimitSnapshot& snapshot, Timestamp now)
{
    const RateLimitBucket* graphql = nullptr;
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (!bucket.belongs(NotificationSource::github)) {
            continue;
        }
        // A blocked bucket is the one the user is waiting on, whatever comes before it.
        if (bucket.isBlocked(now)) {
            return bucket.apiDisplayName();
        }
        if (!graphql && bucket.resource.compare(QLatin1String("graphql"), Qt::CaseInsensitive) == 0) {
            graphql = &bucket;
        }
    }
    return graphql ? graphql->apiDisplayName() : QStringLiteral("GitHub API");
}

std::optional<qint64> observedRateLimitCost(
    NotificationSource source, const std::optional<RateLimitSnapshot>& before, const RateLimitSnapshot& after)
{
    if (!before || before->buckets.isEmpty()) {
        return std::nullopt;
    }
    const auto earlier = firstBucketPerResource(*before);
    const auto later = firstBucketPerResource(after);
    qint64 sum = 0;
    for (const RateLimitBucket& bucket : after.buckets) {
        // Only the first bucket of a resource counts; its duplicates are skipped here.
        if (later.value(bucket.resource) != &bucket || !bucket.belongs(source)) {
            continue;
        }
        const RateLimitBucket* previous = earlier.value(bucket.resource);
        if (!previous || !previous->used || !bucket.used) {
            continue;
        }
        // A counter that went down belongs to a new quota window and says nothing about how
        // many requests were made.
        if (*bucket.used > *previous->used) {
            qint64 used = 0;
            if (qSubOverflow(*bucket.used, *previous->used, &used)) {
                used = std::numeric_limits<qint64>::max();
            }
            sum = saturatingAdd(sum, used);
        }
    }
    return sum > 0 ? std::optional<qint64>(sum) : std::nullopt;
}

QList<GitHubNotificationPollScope> gitHubScopesDue(
    const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force, double stateScopeDelay)
{
    if (force) {
        return {GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations};
    }
    // A delay that is not a number falls back to the lowest interval rather than making the
    // state scope never due.
    const double stateInterval = std::isnan(stateScopeDelay)
        ? lowestStateScopeInterval
        : std::max(stateScopeDelay, lowestStateScopeInterval);
    QList<GitHubNotificationPollScope> due;
    if (isDue(checkpoint.state, stateInterval, now)) {
        due.append(GitHubNotificationPollScope::state);
    }
    if (isDue(checkpoint.conversations, conversationsScopeInterval, now)
        || !checkpoint.conversations.owedRepositories.isEmpty()) {
        due.append(GitHubNotificationPollScope::conversations);
    }
    return due;
}

QList<RepositorySelection> gitHubScopeRepositories(GitHubNotificationPollScope scope,
    const GitHubPollCheckpoint& checkpoint, Timestamp now, bool force,
    const QList<RepositorySelection>& repositories)
{
    const GitHubPollScopeCheckpoint& read = checkpoint[scope];
    const QList<QString>& owed = read.owedRepositories;
    QList<RepositorySelection> chosen;
    if (force || owed.isEmpty() || scope != GitHubNotificationPollScope::conversations
        || isDue(checkpoint.conversations, conversationsScopeInterval, now)) {
        chosen = repositories;
    } else {
        for (const RepositorySelection& selection : repositories) {
            if (owed.contains(selection.repository.fullName.toLower())) {
                chosen.append(selection);
            }
        }
    }
    // A round that cannot read them all leaves the last ones for later: those read longest ago (or
    // never) go first, so that whatever starts a round, forced or not, none is passed over for long.
    const auto lastRead = [&read](const RepositorySelection& selection) {
        return read.lastSuccessfulAtOf(selection.repository.fullName).value_or(Timestamp::distantPast());
    };
    std::stable_sort(chosen.begin(), chosen.end(),
        [&lastRead](const RepositorySelection& a, const RepositorySelection& b) {
            return lastRead(a) < lastRead(b);
        });
    return chosen;
}

bool gitHubRepositoryStillOwed(std::optional<Timestamp> lastRead, Timestamp roundStart)
{
    return !lastRead || *lastRead <= roundStart - conversationsScopeInterval;
}

qint64 gitHubPollRequestCost(qint64 stateCost, qint64 conversationsCost)
{
    return saturatingAdd(stateCost, ceilDiv(conversationsCost, conversationsScopeShare));
}

qint64 learnedGitHubScopeCost(qint64 currentEstimate, qint64 observedCost)
{
    if (observedCost <= 0) {
        return currentEstimate;
    }
    // observed × 1.25 rounded up, in whole numbers so that large counts stay exact.
    return saturatingAdd(observedCost, ceilDiv(observedCost, 4));
}

double slackMessageWaitEstimate(qsizetype monitoredChannels)
{
    // The whole minutes the limit holds a poll up: the reads after each minute's first 50 wait for
    // the minute's end.
    const qint64 heldMinutes = std::max<qint64>(monitoredChannels - 1, 0) / slackChannelReadsPerMinute;
    const double poll = 60.0 * static_cast<double>(heldMinutes);
    return poll + slackNewestReadInterval + poll;
}

double keyringRetryDelay(int failedReads)
{
    double delay = firstKeyringRetryDelay;
    for (int read = 1; read < failedReads && delay < longestKeyringRetryDelay; ++read) {
        delay *= 2;
    }
    return std::min(delay, longestKeyringRetryDelay);
}

} // namespace tarnwhistle
