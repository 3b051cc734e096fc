/*
 * Builds the text identifiers under which items are stored and looked up, and decides which login,
 * poll scope and newer run apply to an item. Every identifier goes through one function that joins
 * kind and key, so equal inputs give equal text and items can be matched by plain comparison.
 * Supersession works in two steps: the constructor folds the runs into one group per workflow, and
 * later queries only read those groups.
 */
#include "Notifications/NotificationRuleSupport.h"

namespace tarnwhistle::rules {

bool isViewer(const std::optional<QString>& login, const QString& viewerLogin)
{
    return login && login->compare(viewerLogin, Qt::CaseInsensitive) == 0;
}

std::optional<GitHubNotificationPollScope> scopeOf(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::mention:
    case NotificationKind::reviewThreadReply:
    case NotificationKind::reviewReceived:
        return GitHubNotificationPollScope::conversations;
    case NotificationKind::reviewRequested:
    case NotificationKind::pullRequestChecksFailed:
    case NotificationKind::assignedSubject:
    case NotificationKind::workflowFailed:
    case NotificationKind::workflowStartFailed:
    case NotificationKind::approvalRequested:
        return GitHubNotificationPollScope::state;
    // Without a scope the reconciler never judges these items, so they are never reported stale.
    case NotificationKind::slackMention:
    case NotificationKind::slackCustomerThread:
    case NotificationKind::slackCustomerQuestion:
    case NotificationKind::googleChatMention:
    case NotificationKind::googleChatCustomerThread:
    case NotificationKind::googleChatDirectMessage:
        break;
    }
    return std::nullopt;
}

QString itemID(NotificationKind kind, const QString& key)
{
    const QString kindName = rawValue(kind);
    QString id;
    id.reserve(kindName.size() + 1 + key.size());
    // The reconciler cuts a comment's identifier out after the kind name and colon, so this layout
    // must stay in step with it.
    id.append(kindName).append(QLatin1Char(':')).append(key);
    return id;
}

QString reviewRequestedItemID(const PullRequestSignal& pullRequest)
{
    return itemID(NotificationKind::reviewRequested, pullRequest.subjectID());
}

QString pullRequestChecksFailedItemID(const PullRequestCheckSignal& checks)
{
    return pullRequestChecksFailedItemID(checks.subjectID(), checks.headSHA);
}

QString pullRequestChecksFailedItemID(const QString& subjectID, const QString& headSHA)
{
    // The commit is part of the key, so failures on a new head get a new item and the old head's
    // identifier drops out of the active set.
    return itemID(NotificationKind::pullRequestChecksFailed, subjectID + QLatin1Char('@') + headSHA);
}

QString assignedSubjectItemID(const AssignedSubjectSignal& subject)
{
    return itemID(NotificationKind::assignedSubject, subject.subjectID());
}

QString workflowItemID(NotificationKind kind, const WorkflowRunSignal& run)
{
    return itemID(kind, run.repositoryFullName + QLatin1String("/actions/") + QString::number(run.id));
}

QString approvalRequestedItemID(const PendingDeploymentSignal& deployment)
{
    // Run 42 waiting on environments 7 and 9 gives two items, with keys "42-7" and "42-9".
    return itemID(NotificationKind::approvalRequested,
        QString::number(deployment.run.id) + QLatin1Char('-') + QString::number(deployment.environmentID));
}

QString reviewReceivedSubjectItemID(const QString& subjectID)
{
    return itemID(NotificationKind::reviewReceived, subjectID);
}

QString reviewReceivedReviewItemID(const QString& reviewID)
{
    return itemID(NotificationKind::reviewReceived, reviewID);
}

// ---- WorkflowSupersession -----------------------------------------------------------------

void WorkflowSupersession::Group::add(qint64 id, Recency recency)
{
    // Raising the first entry cannot break the order, so no swap is needed.
    if (first && first->id == id) {
        first->recency = std::max(first->recency, recency);
        return;
    }
    if (second && second->id == id) {
        second->recency = std::max(second->recency, recency);
    } else if (!second || second->recency < recency) {
        second = Newest{id, recency};
    }
    // Restores first >= second. Adding runs 1, 2, 3 with recencies 10, 20, 15 leaves run 2 first
    // and run 3 second.
    if (!first || first->recency < second->recency) {
        std::swap(first, second);
    }
}

WorkflowSupersession::Workflow WorkflowSupersession::workflowOf(const WorkflowRunSignal& run)
{
    // Folding leaves an already folded name shared rather than copied.
    return {run.repositoryFullName.toCaseFolded(), run.name, run.branch};
}

size_t qHash(const WorkflowSupersession::Workflow& workflow, size_t seed) noexcept
{
    return qHashMulti(seed, workflow.repository, workflow.name, workflow.branch);
}

WorkflowSupersession::WorkflowSupersession(const QList<WorkflowRunSignal>& runs)
{
    m_groups.reserve(runs.size());
    for (const WorkflowRunSignal& run : runs) {
        if (!run.isPullRequestEvent()) {
            m_groups[workflowOf(run)].add(run.id, {run.createdAt, run.updatedAt});
        }
    }
}

bool WorkflowSupersession::isSuperseded(const WorkflowRunSignal& run) const
{
    if (run.isPullRequestEvent()) {
        return false;
    }
    const auto found = m_groups.constFind(workflowOf(run));
    if (found == m_groups.cend()) {
        return false;
    }
    const Group& group = *found;
    // A run is never measured against itself, even if listed twice.
    const std::optional<Newest>& newestOther
        = (group.first && group.first->id == run.id) ? group.second : group.first;
    // Creation time decides and update time only breaks ties; runs equal in both do not supersede
    // each other.
    return newestOther && Recency{run.createdAt, run.updatedAt} < newestOther->recency;
}

} // namespace tarnwhistle::rules
