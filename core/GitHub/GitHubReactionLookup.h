#pragma once

#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubRequests.h"
#include "Models/AuthSettings.h"
#include "Models/NotificationItem.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <stop_token>

namespace tarnwhistle {

// Asks GitHub which inbox items the viewer has reacted to, for the items no search of the poll
// has covered. The ids are those of GitHubReactions.h.
class GitHubReactionLookup final {
public:
    // `requests` must outlive the look-up and every call it runs.
    explicit GitHubReactionLookup(GitHubRequests& requests);

    GitHubReactionLookup(const GitHubReactionLookup&) = delete;
    GitHubReactionLookup& operator=(const GitHubReactionLookup&) = delete;

    // Of `items`, the GitHub mentions and review-thread replies that are not dismissed and not in
    // `excluding`: the ids of those whose comment or subject the viewer has reacted to.
    // Comments are asked 50 node ids, subjects 25 at a time.
    QCoro::Task<QSet<QString>> fetchViewerReactedItemIDs(QList<NotificationItem> items,
        QSet<QString> excluding, AuthSettings settings, std::stop_token stop = {});
    // The subject ids among `references` (at most 25) whose issue or pull request itself the
    // viewer has reacted to.
    QCoro::Task<QSet<QString>> fetchReactedSubjectIDs(
        QList<GitHubSubjectReference> references, AuthSettings settings, std::stop_token stop = {});

private:
    GitHubRequests& m_requests;
};

} // namespace tarnwhistle
