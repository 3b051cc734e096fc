/*
 * Takes each record by value, corrects the times later than `now` and returns the result, so the
 * caller's own record stays as it was. Two treatments are used: forgetLater removes a time that
 * dates something read, and owedFromTheStart moves a time that dates something owed to the distant
 * past. A time equal to `now` is kept by both.
 */
#include "BelievedRecords.h"

namespace tarnwhistle {

namespace {

void forgetLater(std::optional<Timestamp>& time, Timestamp now)
{
    if (time && *time > now) {
        time.reset();
    }
}

template <class Key> void forgetLater(QMap<Key, Timestamp>& times, Timestamp now)
{
    for (auto entry = times.begin(); entry != times.end();) {
        // erase returns the entry after the removed one, so either branch steps forward exactly
        // once and none is skipped.
        entry = *entry > now ? times.erase(entry) : std::next(entry);
    }
}

template <class Key> void owedFromTheStart(QMap<Key, Timestamp>& since, Timestamp now)
{
    for (Timestamp& time : since) {
        if (time > now) {
            // The entry is moved back instead of erased, because without it nothing would say that
            // the key is owed.
            time = Timestamp::distantPast();
        }
    }
}

GitHubPollScopeCheckpoint believedAt(GitHubPollScopeCheckpoint scope, Timestamp now)
{
    forgetLater(scope.lastAttemptAt, now);
    if (scope.lastSuccessfulAt && *scope.lastSuccessfulAt > now) {
        scope.lastSuccessfulAt.reset();
        // Written before repositories were told apart, it said every repository was read then.
        if (!scope.lastSuccessfulAtByRepository) {
            // An empty map says that no repository was read, while an absent one would leave the
            // record in its older form.
            scope.lastSuccessfulAtByRepository.emplace();
        }
    }
    if (scope.lastSuccessfulAtByRepository) {
        forgetLater(*scope.lastSuccessfulAtByRepository, now);
    }
    return scope;
}

} // namespace

PollCursor believedAt(PollCursor cursor, Timestamp now)
{
    forgetLater(cursor.lastSuccessfulPollAt, now);
    forgetLater(cursor.lastSeenByKind, now);
    return cursor;
}

GitHubPollCheckpoint believedAt(GitHubPollCheckpoint checkpoint, Timestamp now)
{
    return {
        believedAt(std::move(checkpoint.state), now), believedAt(std::move(checkpoint.conversations), now)};
}

GitHubRepositoryReads believedAt(GitHubRepositoryReads reads, Timestamp now)
{
    // Both scopes get the same treatment, and an absent map stays absent.
    for (std::optional<QMap<QString, Timestamp>>* scope : {&reads.state, &reads.conversations}) {
        if (*scope) {
            forgetLater(**scope, now);
        }
    }
    return reads;
}

GitHubOwedWorkflowRuns believedAt(GitHubOwedWorkflowRuns owed, Timestamp now)
{
    owedFromTheStart(owed.sinceByRepository, now);
    return owed;
}

OwedChatPlaces believedAt(OwedChatPlaces owed, Timestamp now)
{
    for (QMap<NotificationKind, Timestamp>& kinds : owed.sinceByPlace) {
        owedFromTheStart(kinds, now);
    }
    return owed;
}

RateLimitSnapshot believedAt(RateLimitSnapshot snapshot, Timestamp now)
{
    // With `now` at 12:00, a bucket updated at 12:05 loses its wait, while one updated at 11:59
    // keeps it.
    for (RateLimitBucket& bucket : snapshot.buckets) {
        // Its end lies further ahead than its own length exactly when it was dated after now.
        if (bucket.retryAfter && bucket.updatedAt > now) {
            bucket.retryAfter.reset();
        }
    }
    return snapshot;
}

} // namespace tarnwhistle
