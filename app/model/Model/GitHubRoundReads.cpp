#include "Model/GitHubRoundReads.h"

#include "Model/PollCostRules.h"
#include "Notifications/RepositoryLookback.h"

#include <algorithm>

namespace tarnwhistle {

namespace {

// The monitored repositories of a scope's poll, begun at `startedAt`, that it neither read nor saw
// fail as a whole, and that were not read lately either (see gitHubRepositoryStillOwed) or that a
// poll stopped short of their end (`unfinished`).
// `before` is the scope's checkpoint as the poll found it.
QList<QString> leftRepositories(const GitHubPollScopeCheckpoint& before, Timestamp startedAt,
    const QList<RepositorySelection>& repositories, const RepositoryEventStarts& readStarts,
    const QList<RepositoryPollFailure>& failed, const QMap<QString, GitHubUnfinishedRead>& unfinished)
{
    QSet<QString> failedIDs;
    for (const RepositoryPollFailure& failure : failed) {
        if (failure.part == RepositoryPart::everything) {
            failedIDs.insert(failure.repositoryFullName.toLower());
        }
    }
    QList<QString> left;
    for (const RepositorySelection& selection : repositories) {
        const QString id = selection.repository.fullName.toLower();
        if (selection.isMonitored && !readStarts.contains(id) && !failedIDs.contains(id) && !left.contains(id)
            && (unfinished.contains(id) || before.unfinishedReads.contains(id)
                || gitHubRepositoryStillOwed(before.lastSuccessfulAtOf(id), startedAt))) {
            left.append(id);
        }
    }
    return left;
}

// What a repository no longer watched leaves behind: it is read again, if ever, from no earlier
// than the look-back (from `windowStart`), where an entry older than that tells no more than none;
// nor does a read of it left unfinished go on, nor are its runs followed.
void forgetUnwatched(GitHubPollCheckpoint& checkpoint, const GitHubOwedWorkflowRuns& owed,
    const QList<RepositorySelection>& watched, Timestamp windowStart, GitHubOwedRunsChange& change)
{
    QSet<QString> watchedIDs;
    for (const RepositorySelection& selection : watched) {
        if (selection.isMonitored) {
            watchedIDs.insert(selection.repository.fullName.toLower());
        }
    }
    for (GitHubPollScopeCheckpoint* scope : {&checkpoint.state, &checkpoint.conversations}) {
        for (auto entry = scope->unfinishedReads.begin(); entry != scope->unfinishedReads.end();) {
            entry = watchedIDs.contains(entry.key()) ? std::next(entry) : scope->unfinishedReads.erase(entry);
        }
    }
    for (auto entry = owed.sinceByRepository.cbegin(); entry != owed.sinceByRepository.cend(); ++entry) {
        if (entry.value() < windowStart && !watchedIDs.contains(entry.key())) {
            change.settled.insert(entry.key());
        }
    }
    for (auto entry = owed.followedRunIDsByRepository.cbegin();
         entry != owed.followedRunIDsByRepository.cend(); ++entry) {
        if (!watchedIDs.contains(entry.key())) {
            change.newlyOwed.followedRunIDsByRepository.insert(entry.key(), {});
        }
    }
}

} // namespace

void GitHubRoundReads::noteScopeRead(GitHubNotificationPollScope scope, Timestamp startedAt,
    QList<RepositorySelection> repositories, const NotificationPollInput& read)
{
    m_scopes.insert(scope,
        {startedAt, std::move(repositories), read.repositoryReadStarts, read.failedRepositories,
            read.workflowRunResumes, read.followedWorkflowRunIDs, read.unfinishedReads});
}

QMap<GitHubNotificationPollScope, Timestamp> GitHubRoundReads::seenUntil() const
{
    QMap<GitHubNotificationPollScope, Timestamp> until;
    for (auto scope = m_scopes.cbegin(); scope != m_scopes.cend(); ++scope) {
        Timestamp earliest = scope->startedAt;
        for (const Timestamp& start : scope->readStarts) {
            earliest = std::min(earliest, start);
        }
        until.insert(scope.key(), earliest);
    }
    return until;
}

void GitHubRoundReads::moveOwedRuns(const ScopeRead& read, const GitHubPollScopeCheckpoint& before,
    const GitHubOwedWorkflowRuns& owed, double lookback, GitHubOwedRunsChange& change)
{
    const WorkflowRunReads runs = workflowRunReads(
        before, owed, read.repositories, read.failed, read.startedAt, lookback, read.runListingStops);
    change.newlyOwed = runs.newlyOwed;
    for (auto followed = read.followedRunIDs.cbegin(); followed != read.followedRunIDs.cend(); ++followed) {
        change.newlyOwed.followedRunIDsByRepository.insert(followed.key(), followed.value());
    }
    for (const QString& repository : runs.read) {
        if (owed.sinceByRepository.contains(repository) || owed.resumeByRepository.contains(repository)) {
            change.settled.insert(repository);
        }
    }
}

void GitHubRoundReads::moveScopeOn(const ScopeRead& read, GitHubPollScopeCheckpoint& scope, double lookback)
{
    const QList<QString> left = leftRepositories(
        scope, read.startedAt, read.repositories, read.readStarts, read.failed, read.unfinished);
    recordRepositoriesRead(scope, read.repositories, read.readStarts, read.startedAt, lookback);
    scope.lastSuccessfulAt = read.startedAt;
    scope.owedRepositories = left;
    // A read finished is no longer unfinished, and one that failed begins again from the
    // repository's last read (where it stopped may be what GitHub refused); one the poll did not
    // begin still is.
    QMap<QString, GitHubUnfinishedRead>& unfinished = scope.unfinishedReads;
    for (auto started = read.readStarts.cbegin(); started != read.readStarts.cend(); ++started) {
        unfinished.remove(started.key());
    }
    for (const RepositoryPollFailure& failure : read.failed) {
        if (failure.part == RepositoryPart::everything) {
            unfinished.remove(failure.repositoryFullName.toLower());
        }
    }
    unfinished.insert(read.unfinished);
}

GitHubOwedRunsChange GitHubRoundReads::applyTo(GitHubPollCheckpoint& checkpoint,
    const GitHubOwedWorkflowRuns& owed, const QList<RepositorySelection>& watched, Timestamp now,
    double lookback) const
{
    GitHubOwedRunsChange change;
    for (auto scope = m_scopes.cbegin(); scope != m_scopes.cend(); ++scope) {
        // Before the scope's reads move: the runs refused now are owed from the previous read.
        if (scope.key() == GitHubNotificationPollScope::state) {
            moveOwedRuns(scope.value(), checkpoint.state, owed, lookback, change);
        }
        moveScopeOn(scope.value(), checkpoint[scope.key()], lookback);
    }
    forgetUnwatched(checkpoint, owed, watched, now - lookback, change);
    return change;
}

} // namespace tarnwhistle
