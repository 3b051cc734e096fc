#pragma once

#include "Foundation/Timestamp.h"
#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/NotificationItem.h"
#include "Models/PollCursor.h"
#include "Notifications/NotificationInputs.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace tarnwhistle {

// Per poll scope, the repositories whose events count as new from an earlier time than the shared
// cursor says (see RepositoryEventStarts).
struct RepositoryLookbacks {
    RepositoryEventStarts state;
    RepositoryEventStarts conversations;
    // The workflow runs of the repositories named here count as new from earlier than their other
    // state signals do: GitHub refused the runs alone while the rest was read.
    RepositoryEventStarts workflowRuns = {};

    // Where each repository's workflow runs count as new from: where its state signals do, or
    // earlier where its runs were last read before a refusal.
    RepositoryEventStarts workflowRunStarts() const;

    bool operator==(const RepositoryLookbacks&) const = default;
};

// Turns what one GitHub poll saw into the GitHub inbox items that stand now. A set of rules,
// one per kind, each run only while its filter switch is on; one item per identifier survives
// and the result is ordered newest first. Keeps nothing between calls.
class NotificationClassifier {
public:
    // `repositoryBranchGlobs` holds, per repository full name in lower case, the branch globs of
    // the user's selection for that repository. `now` only feeds the cursor's baselines; `lookbacks`
    // reach further back than the cursor for the repositories they name.
    QList<NotificationItem> classify(const NotificationPollInput& input, const GitHubAccount& account,
        const FilterSettings& settings, const PollCursor& cursor,
        const QHash<QString, QList<QString>>& repositoryBranchGlobs, Timestamp now = Timestamp::now(),
        const RepositoryLookbacks& lookbacks = {}) const;

    // The rules, in the order the frame runs them.
    static QList<NotificationItem> mentionItems(const QList<MentionCandidate>& candidates,
        const GitHubAccount& account, const PollCursor& cursor, const QSet<QString>& viewerReactedItemIDs,
        Timestamp now, const RepositoryEventStarts& repositoryStarts = {});
    static QList<NotificationItem> reviewThreadReplyItems(const QList<PullRequestSignal>& pullRequests,
        const GitHubAccount& account, const PollCursor& cursor, const QSet<QString>& viewerReactedItemIDs,
        Timestamp now, const RepositoryEventStarts& repositoryStarts = {});
    static QList<NotificationItem> reviewRequestItems(const QList<PullRequestSignal>& pullRequests);
    static QList<NotificationItem> reviewItems(const QList<PullRequestSignal>& pullRequests,
        const GitHubAccount& account, const PollCursor& cursor, Timestamp now,
        const RepositoryEventStarts& repositoryStarts = {});
    static QList<NotificationItem> pullRequestCheckFailureItems(const QList<PullRequestCheckSignal>& checks,
        const PollCursor& cursor, Timestamp now, const RepositoryEventStarts& repositoryStarts = {});
    static QList<NotificationItem> assignedItems(const QList<AssignedSubjectSignal>& subjects);
    static QList<NotificationItem> workflowFailureItems(const QList<WorkflowRunSignal>& runs,
        const GitHubAccount& account, const FilterSettings& settings, const PollCursor& cursor,
        const QHash<QString, QList<QString>>& repositoryBranchGlobs, Timestamp now,
        const RepositoryEventStarts& repositoryStarts = {});
    static QList<NotificationItem> approvalItems(const QList<PendingDeploymentSignal>& deployments,
        const GitHubAccount& account, const FilterSettings& settings);

    // "<author> requested changes" / "<author> left a review comment"; "Someone" without author.
    static QString reviewDetail(const std::optional<QString>& author, PullRequestReviewState state);
    // Every approver once, earliest first, followed by " approved your PR".
    static QString reviewApprovalDetail(const QList<PullRequestReviewSignal>& approvals);
    // The first three names, how many more, and " failed after all PR checks completed": the text of
    // FailedChecksDetail, which the store reads back.
    static QString pullRequestCheckDetail(const QList<QString>& failedCheckNames);
    static QString workflowFailureDetail(const WorkflowRunSignal& run);
};

} // namespace tarnwhistle
