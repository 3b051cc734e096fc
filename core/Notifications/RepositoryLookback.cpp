#include "Notifications/RepositoryLookback.h"

#include <QSet>

namespace tarnwhistle {

RepositoryEventStarts repositoryEventStarts(const GitHubPollScopeCheckpoint& checkpoint,
    const QList<RepositorySelection>& selections, Timestamp now, double lookback)
{
    const Timestamp windowStart = now - lookback;
    RepositoryEventStarts starts;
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
        failedIDs.insert(failure.repositoryFullName.toLower());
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
