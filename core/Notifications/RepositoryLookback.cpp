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
        starts.insert(
            selection.repository.fullName.toLower(), read && *read > windowStart ? *read : windowStart);
    }
    return starts;
}

RepositoryEventStarts workflowRunEventStarts(const GitHubPollScopeCheckpoint& checkpoint,
    const QList<RepositorySelection>& selections, Timestamp now, double lookback)
{
    RepositoryEventStarts starts;
    if (!checkpoint.workflowRunsReadAtByRepository) {
        return starts;
    }
    const QMap<QString, Timestamp>& runsRead = *checkpoint.workflowRunsReadAtByRepository;
    const Timestamp windowStart = now - lookback;
    for (const RepositorySelection& selection : selections) {
        const QString id = selection.repository.fullName.toLower();
        const auto read = runsRead.constFind(id);
        if (selection.isMonitored && read != runsRead.cend()) {
            starts.insert(id, *read > windowStart ? *read : windowStart);
        }
    }
    return starts;
}

void recordRepositoriesRead(GitHubPollScopeCheckpoint& checkpoint,
    const QList<RepositorySelection>& selections, const QList<RepositoryPollFailure>& failed, Timestamp now,
    double lookback)
{
    QSet<QString> failedIDs;
    QSet<QString> refusedRunsIDs;
    for (const RepositoryPollFailure& failure : failed) {
        const QString id = failure.repositoryFullName.toLower();
        // A repository that answered all but one kind of request was read.
        if (failure.part == RepositoryPart::everything) {
            failedIDs.insert(id);
        } else if (failure.part == RepositoryPart::workflowRuns) {
            refusedRunsIDs.insert(id);
        }
    }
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
    QMap<QString, Timestamp> runsRead
        = checkpoint.workflowRunsReadAtByRepository.value_or(QMap<QString, Timestamp>());
    const Timestamp windowStart = now - lookback;
    for (const RepositorySelection& selection : selections) {
        const QString id = selection.repository.fullName.toLower();
        if (!selection.isMonitored || failedIDs.contains(id)) {
            continue;
        }
        if (!refusedRunsIDs.contains(id)) {
            runsRead.remove(id);
        } else if (!runsRead.contains(id)) {
            // The runs stay where the repository was read before; one never read reaches back the
            // whole look-back, as it would have had the runs answered.
            const auto before = read.constFind(id);
            runsRead.insert(id, before != read.cend() && *before > windowStart ? *before : windowStart);
        }
        read.insert(id, now);
    }
    for (auto entry = read.begin(); entry != read.end();) {
        entry = *entry < windowStart ? read.erase(entry) : std::next(entry);
    }
    // Runs refused for longer than the look-back still reach back the whole of it, as long as the
    // repository's own read is known; without it the repository reaches back that far anyway.
    for (auto entry = runsRead.begin(); entry != runsRead.end();) {
        entry = read.contains(entry.key()) ? std::next(entry) : runsRead.erase(entry);
    }
    checkpoint.lastSuccessfulAtByRepository = read;
    checkpoint.workflowRunsReadAtByRepository
        = runsRead.isEmpty() ? std::nullopt : std::optional<QMap<QString, Timestamp>>(runsRead);
}

} // namespace tarnwhistle
