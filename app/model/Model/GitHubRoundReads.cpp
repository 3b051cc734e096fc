#include "Model/GitHubRoundReads.h"

#include "Notifications/RepositoryLookback.h"

namespace tarnwhistle {

void GitHubRoundReads::noteScopeRead(GitHubNotificationPollScope scope, Timestamp at,
    QList<RepositorySelection> repositories, QList<RepositoryPollFailure> failed)
{
    m_scopes.insert(scope, {at, std::move(repositories), std::move(failed)});
}

GitHubOwedRunsChange GitHubRoundReads::applyTo(GitHubPollCheckpoint& checkpoint,
    const GitHubOwedWorkflowRuns& owed, const QList<RepositorySelection>& watched, Timestamp now,
    double lookback) const
{
    GitHubOwedRunsChange change;
    for (auto scope = m_scopes.cbegin(); scope != m_scopes.cend(); ++scope) {
        const ScopeRead& read = scope.value();
        // Before the scope's reads move: the runs refused now are owed from the previous read.
        if (scope.key() == GitHubNotificationPollScope::state) {
            const WorkflowRunReads runs
                = workflowRunReads(checkpoint.state, owed, read.repositories, read.failed, read.at, lookback);
            change.newlyOwed = runs.newlyOwed;
            for (const QString& repository : runs.read) {
                if (owed.sinceByRepository.contains(repository)) {
                    change.settled.insert(repository);
                }
            }
        }
        recordRepositoriesRead(checkpoint[scope.key()], read.repositories, read.failed, read.at, lookback);
        checkpoint[scope.key()].lastSuccessfulAt = read.at;
    }
    // A repository no longer watched is read again, if ever, from no earlier than the look-back:
    // an entry older than that tells no more than none.
    QSet<QString> watchedIDs;
    for (const RepositorySelection& selection : watched) {
        if (selection.isMonitored) {
            watchedIDs.insert(selection.repository.fullName.toLower());
        }
    }
    const Timestamp windowStart = now - lookback;
    for (auto entry = owed.sinceByRepository.cbegin(); entry != owed.sinceByRepository.cend(); ++entry) {
        if (entry.value() < windowStart && !watchedIDs.contains(entry.key())) {
            change.settled.insert(entry.key());
        }
    }
    return change;
}

} // namespace tarnwhistle
