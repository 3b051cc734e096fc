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

void recordRepositoriesRead(GitHubPollScopeCheckpoint& checkpoint,
    const QList<RepositorySelection>& selections, const QList<RepositoryPollFailure>& failed, Timestamp now,
    double lookback)
{
    QSet<QString> failedIDs;
    for (const RepositoryPollFailure& failure : failed) {
        // A repository that answered all but one kind of request was read.
        if (failure.part == RepositoryPart::everything) {
            failedIDs.insert(failure.repositoryFullName.toLower());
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
    for (const RepositorySelection& selection : selections) {
        const QString id = selection.repository.fullName.toLower();
        if (selection.isMonitored && !failedIDs.contains(id)) {
            read.insert(id, now);
        }
    }
    const Timestamp windowStart = now - lookback;
    for (auto entry = read.begin(); entry != read.end();) {
        entry = *entry < windowStart ? read.erase(entry) : std::next(entry);
    }
    checkpoint.lastSuccessfulAtByRepository = read;
}

} // namespace tarnwhistle
