/*
 * Works out, for each monitored repository, the moment from which its GitHub events count as new,
 * and keeps the record those moments are taken from. A start is the later of a remembered read and
 * `now - lookback`, so it never lies before the window. Workflow runs are followed apart, through
 * the owed record, because a repository can be read while its runs are refused. Lower-cased full
 * names serve as keys, so letter case does not split a repository in two. workflowRunReads needs
 * the checkpoint as it stood before recordRepositoriesRead changes it, since it takes the previous
 * read from there.
 */
#include "Notifications/RepositoryLookback.h"

#include "Notifications/NotificationRuleSupport.h"

#include <QSet>

#include <algorithm>

namespace tarnwhistle {

RepositoryEventStarts repositoryEventStarts(const GitHubPollScopeCheckpoint& checkpoint,
    GitHubNotificationPollScope scope, const PollCursor& cursor, const QList<RepositorySelection>& selections,
    Timestamp now, double lookback)
{
    RepositoryEventStarts starts;
    // Neither form of the record exists: not the single time, nor the map by repository. A map
    // that is present but empty still counts as a record and skips this exit.
    if (!checkpoint.lastSuccessfulAt && !checkpoint.lastSuccessfulAtByRepository) {
        const QList<NotificationKind> seen = cursor.lastSeenByKind.keys();
        if (std::any_of(seen.cbegin(), seen.cend(),
                [scope](NotificationKind kind) { return rules::scopeOf(kind) == scope; })) {
            return starts;
        }
    }
    const Timestamp windowStart = now - lookback;
    for (const RepositorySelection& selection : selections) {
        if (!selection.isMonitored) {
            continue;
        }
        const std::optional<Timestamp> read = checkpoint.lastSuccessfulAtOf(selection.repository.fullName);
        // With `now` at 10000 and a look-back of 3600, a read at 8000 gives 8000, while a read at
        // 5000, or none, gives 6400.
        starts.insert(
            selection.repository.fullName.toLower(), read && *read > windowStart ? *read : windowStart);
    }
    return starts;
}

RepositoryEventStarts workflowRunEventStarts(const GitHubOwedWorkflowRuns& owed,
    const QList<RepositorySelection>& selections, Timestamp now, double lookback)
{
    RepositoryEventStarts starts;
    const Timestamp windowStart = now - lookback;
    for (const RepositorySelection& selection : selections) {
        const QString id = selection.repository.fullName.toLower();
        const auto since = owed.sinceByRepository.constFind(id);
        // A repository that owes nothing gets no entry here, whereas repositoryEventStarts would
        // give it the window's start.
        if (selection.isMonitored && since != owed.sinceByRepository.cend()) {
            starts.insert(id, *since > windowStart ? *since : windowStart);
        }
    }
    return starts;
}

WorkflowRunReads workflowRunReads(const GitHubPollScopeCheckpoint& checkpoint,
    const GitHubOwedWorkflowRuns& owed, const QList<RepositorySelection>& selections,
    const QList<RepositoryPollFailure>& failed, Timestamp now, double lookback,
    const QHash<QString, WorkflowRunResume>& stopped)
{
    QSet<QString> unreadIDs;
    QSet<QString> refusedRunsIDs;
    for (const RepositoryPollFailure& failure : failed) {
        const QString id = failure.repositoryFullName.toLower();
        if (failure.part == RepositoryPart::workflowRuns) {
            refusedRunsIDs.insert(id);
        } else {
            unreadIDs.insert(id);
        }
    }
    WorkflowRunReads reads;
    const Timestamp windowStart = now - lookback;
    for (const RepositorySelection& selection : selections) {
        const QString id = selection.repository.fullName.toLower();
        // A failure in another part than the runs leaves the repository out of both results, even
        // when its runs were refused too: what it owed before stays untouched.
        if (!selection.isMonitored || unreadIDs.contains(id)) {
            continue;
        }
        const auto stop = stopped.constFind(id);
        if (stop != stopped.cend()) {
            // What the listing did not reach stays owed; the next one goes on where it stopped.
            reads.newlyOwed.resumeByRepository.insert(id, *stop);
        }
        // Runs count as read only when they were neither refused nor cut short. A repository that
        // already owes runs gets no new start below, so a second failure in a row does not offer a
        // later one and skip the runs between.
        if (!refusedRunsIDs.contains(id) && stop == stopped.cend()) {
            reads.read.insert(id);
        } else if (!owed.sinceByRepository.contains(id)) {
            // The runs stay where the repository was read before; one never read reaches back the
            // whole look-back, as it would have had the runs answered.
            const std::optional<Timestamp> before = checkpoint.lastSuccessfulAtOf(id);
            reads.newlyOwed.sinceByRepository.insert(
                id, before && *before > windowStart ? *before : windowStart);
        }
    }
    return reads;
}

void recordRepositoriesRead(GitHubPollScopeCheckpoint& checkpoint,
    const QList<RepositorySelection>& selections, const RepositoryEventStarts& readAt, Timestamp now,
    double lookback)
{
    QMap<QString, Timestamp> read;
    if (checkpoint.lastSuccessfulAtByRepository) {
        read = *checkpoint.lastSuccessfulAtByRepository;
    } else if (checkpoint.lastSuccessfulAt) {
        // Written before repositories were told apart: what it read then is what is monitored now.
        for (const RepositorySelection& selection : selections) {
            if (selection.isMonitored) {
                read.insert(selection.repository.fullName.toLower(), *checkpoint.lastSuccessfulAt);
            }
        }
    }
    // Runs after the older entries are carried over, so that this poll's reading moments replace
    // them.
    for (const RepositorySelection& selection : selections) {
        const QString id = selection.repository.fullName.toLower();
        const auto readFrom = readAt.constFind(id);
        if (selection.isMonitored && readFrom != readAt.cend()) {
            read.insert(id, *readFrom);
        }
    }
    const Timestamp windowStart = now - lookback;
    // `erase` returns the entry after the removed one, which is why the loop header does not
    // advance. An entry exactly at the window's start is kept.
    for (auto entry = read.begin(); entry != read.end();) {
        entry = *entry < windowStart ? read.erase(entry) : std::next(entry);
    }
    // Set even when `read` is empty: from then on the map is present, and the single time is no
    // longer consulted above.
    checkpoint.lastSuccessfulAtByRepository = read;
}

} // namespace tarnwhistle
