#pragma once

#include "Models/GitHubNotificationPollScope.h"
#include "Models/NotificationKind.h"
#include "Notifications/NotificationInputs.h"

#include <QHash>
#include <QString>

#include <optional>
#include <utility>

// Helpers the GitHub classifier and reconciler share, so that the identifiers the reconciler
// rebuilds are exactly the ones the classifier gave its items.

namespace tarnwhistle::rules {

// How far back a search or a failure counts when the cursor has nothing for a kind: 7 days.
inline constexpr double lookback = 604800.0;

// A login belongs to the signed-in user when it equals the account's login regardless of
// letter case; an absent login never does.
bool isViewer(const std::optional<QString>& login, const QString& viewerLogin);

// The poll scope that can see the subjects of a GitHub kind; nothing for the chat kinds.
std::optional<GitHubNotificationPollScope> scopeOf(NotificationKind kind);

QString itemID(NotificationKind kind, const QString& key);

QString reviewRequestedItemID(const PullRequestSignal& pullRequest);
QString pullRequestChecksFailedItemID(const PullRequestCheckSignal& checks);
// The failed-checks item of the pull request `subjectID` at its head commit `headSHA`.
QString pullRequestChecksFailedItemID(const QString& subjectID, const QString& headSHA);
QString assignedSubjectItemID(const AssignedSubjectSignal& subject);
QString workflowItemID(NotificationKind kind, const WorkflowRunSignal& run);
QString approvalRequestedItemID(const PendingDeploymentSignal& deployment);
// The one item that gathers the approvals of a pull request.
QString reviewReceivedSubjectItemID(const QString& subjectID);
// The item of one review that requests changes or comments.
QString reviewReceivedReviewItemID(const QString& reviewID);

// Answers "does a newer run of the same workflow replace this run?" for every run of one list
// in constant time, after one pass over the list.
class WorkflowSupersession {
public:
    explicit WorkflowSupersession(const QList<WorkflowRunSignal>& runs);

    // True when some run of the list with another identifier supersedes `run`.
    bool isSuperseded(const WorkflowRunSignal& run) const;

private:
    using Recency = std::pair<Timestamp, Timestamp>; // created, then updated

    struct Newest {
        qint64 id = 0;
        Recency recency;
    };
    // The newest run of a workflow and the newest run with another identifier: together they
    // answer for every identifier which other run is the newest.
    struct Group {
        std::optional<Newest> first;
        std::optional<Newest> second;
        void add(qint64 id, Recency recency);
    };

public:
    // One workflow on one branch of one repository (its name regardless of letter case).
    struct Workflow {
        QString repository;
        QString name;
        QString branch;
        bool operator==(const Workflow&) const = default;
    };

private:
    static Workflow workflowOf(const WorkflowRunSignal& run);

    QHash<Workflow, Group> m_groups;
};

size_t qHash(const WorkflowSupersession::Workflow& workflow, size_t seed = 0) noexcept;

} // namespace tarnwhistle::rules
