#include "Notifications/NotificationReconciler.h"

#include "Notifications/BranchGlob.h"
#include "Notifications/NotificationRuleSupport.h"

#include <charconv>

namespace tarnwhistle {

namespace {

// What still stands after this poll, and where the stored items' subjects are found.
struct PollView {
    QSet<QString> activeReviewRequests;
    QSet<QString> activeCheckFailures;
    QSet<QString> activeAssignments;
    QSet<QString> activeApprovals;
    QSet<QString> supersededApprovalReviews;
    QHash<QString, const PullRequestSignal*> pullRequestBySubject;
    // Keys are views of the identifiers in the poll input, which outlives the call.
    QHash<QStringView, const ReviewThreadSignal*> threadByCommentID;
    QHash<qint64, const WorkflowRunSignal*> runByID;
};

QSet<QString> activeReviewRequestItemIDs(const NotificationPollInput& input, const FilterSettings& settings)
{
    QSet<QString> ids;
    if (!settings.reviewRequestsEnabled) {
        return ids;
    }
    ids.reserve(input.reviewRequestPullRequests.size());
    for (const PullRequestSignal& pullRequest : input.reviewRequestPullRequests) {
        if (!pullRequest.isClosedOrMerged()) {
            ids.insert(rules::reviewRequestedItemID(pullRequest));
        }
    }
    return ids;
}

QSet<QString> activePullRequestCheckFailureItemIDs(
    const NotificationPollInput& input, const FilterSettings& settings)
{
    QSet<QString> ids;
    if (!settings.pullRequestCheckFailuresEnabled) {
        return ids;
    }
    ids.reserve(input.pullRequestChecks.size());
    // Failures stand while another check runs, as one that reacts to an edit of the pull request
    // runs again: only checks that no longer fail put the item away.
    for (const PullRequestCheckSignal& checks : input.pullRequestChecks) {
        if (!checks.failedCheckNames().isEmpty()) {
            ids.insert(rules::pullRequestChecksFailedItemID(checks));
        }
    }
    return ids;
}

QSet<QString> activeAssignedItemIDs(const NotificationPollInput& input, const FilterSettings& settings)
{
    QSet<QString> ids;
    if (!settings.assignedItemsEnabled) {
        return ids;
    }
    ids.reserve(input.assignedSubjects.size());
    for (const AssignedSubjectSignal& subject : input.assignedSubjects) {
        ids.insert(rules::assignedSubjectItemID(subject));
    }
    return ids;
}

QSet<QString> activeApprovalItemIDs(
    const NotificationPollInput& input, const GitHubAccount& account, const FilterSettings& settings)
{
    QSet<QString> ids;
    if (!settings.approvalRequestsEnabled) {
        return ids;
    }
    ids.reserve(input.pendingDeployments.size());
    for (const PendingDeploymentSignal& deployment : input.pendingDeployments) {
        if (!deployment.currentUserCanApprove) {
            continue;
        }
        if (settings.approvalRequestsOnlyForViewerTriggeredRuns
            && !rules::isViewer(deployment.run.actor, account.login)
            && !rules::isViewer(deployment.run.triggeringActor, account.login)) {
            continue;
        }
        ids.insert(rules::approvalRequestedItemID(deployment));
    }
    return ids;
}

// Approving reviews on the viewer's open pull requests once had items of their own; an item
// that gathers a pull request's approvals makes those obsolete.
QSet<QString> supersededApprovalReviewItemIDs(const QList<NotificationItem>& existingItems,
    const QList<NotificationItem>& classifiedItems, const NotificationPollInput& input,
    const GitHubAccount& account, const FilterSettings& settings)
{
    QSet<QString> ids;
    if (!settings.reviewsOnOwnPullRequestsEnabled) {
        return ids;
    }
    QSet<QString> gatheringItemIDs;
    const auto collect = [&gatheringItemIDs](const QList<NotificationItem>& items) {
        for (const NotificationItem& item : items) {
            if (item.kind == NotificationKind::reviewReceived && !item.isDismissed
                && item.id == rules::reviewReceivedSubjectItemID(item.subjectID)) {
                gatheringItemIDs.insert(item.id);
            }
        }
    };
    collect(existingItems);
    collect(classifiedItems);
    if (gatheringItemIDs.isEmpty()) {
        return ids;
    }
    for (const PullRequestSignal& pullRequest : input.pullRequests) {
        if (!rules::isViewer(pullRequest.author, account.login) || pullRequest.isClosedOrMerged()
            || !gatheringItemIDs.contains(rules::reviewReceivedSubjectItemID(pullRequest.subjectID()))) {
            continue;
        }
        for (const PullRequestReviewSignal& review : pullRequest.reviews) {
            if (review.state == PullRequestReviewState::approved
                && !rules::isViewer(review.author, account.login)) {
                ids.insert(rules::reviewReceivedReviewItemID(review.id));
            }
        }
    }
    return ids;
}

void buildLookUps(const NotificationPollInput& input, PollView& view)
{
    qsizetype commentCount = 0;
    for (const QList<PullRequestSignal>* list : {&input.pullRequests, &input.reviewRequestPullRequests}) {
        for (const PullRequestSignal& pullRequest : *list) {
            for (const ReviewThreadSignal& thread : pullRequest.reviewThreads) {
                commentCount += thread.comments.size();
            }
        }
    }
    view.pullRequestBySubject.reserve(input.pullRequests.size() + input.reviewRequestPullRequests.size());
    view.threadByCommentID.reserve(commentCount);
    view.runByID.reserve(input.workflowRuns.size());

    // Later entries replace earlier ones, in this order: the user's pull requests, then those
    // requesting a review.
    for (const QList<PullRequestSignal>* list : {&input.pullRequests, &input.reviewRequestPullRequests}) {
        for (const PullRequestSignal& pullRequest : *list) {
            view.pullRequestBySubject.insert(pullRequest.subjectID(), &pullRequest);
            for (const ReviewThreadSignal& thread : pullRequest.reviewThreads) {
                for (const ReviewThreadCommentSignal& comment : thread.comments) {
                    view.threadByCommentID.insert(QStringView(comment.id), &thread);
                }
            }
        }
    }
    for (const WorkflowRunSignal& run : input.workflowRuns) {
        view.runByID.insert(run.id, &run);
    }
}

// The rest of a conversation item's identifier after "<kind>:", when it names a comment of a
// review thread the poll saw.
const ReviewThreadSignal* threadOfCommentItem(
    const NotificationItem& item, const PollView& view, QStringView& commentID)
{
    const QString kindName = rawValue(item.kind);
    const qsizetype separator = kindName.size();
    if (item.id.size() <= separator || item.id.at(separator) != QLatin1Char(':')
        || !item.id.startsWith(kindName)) {
        return nullptr;
    }
    commentID = QStringView(item.id).mid(separator + 1);
    return view.threadByCommentID.value(commentID, nullptr);
}

bool isStaleMention(const NotificationItem& item, const NotificationPollInput& input, const PollView& view,
    const GitHubAccount& account)
{
    if (input.viewerReactedItemIDs.contains(item.id)) {
        return true;
    }
    QStringView commentID;
    const ReviewThreadSignal* thread = threadOfCommentItem(item, view, commentID);
    // A resolved thread ends the mention, whoever resolved it.
    return thread
        && (thread->isResolved || NotificationReconciler::viewerCommented(commentID, *thread, account));
}

bool isStaleReply(const NotificationItem& item, const NotificationPollInput& input, const PollView& view,
    const GitHubAccount& account)
{
    if (input.viewerReactedItemIDs.contains(item.id)) {
        return true;
    }
    QStringView commentID;
    const ReviewThreadSignal* thread = threadOfCommentItem(item, view, commentID);
    if (!thread) {
        return false;
    }
    // Only the viewer resolving the thread settles a reply to the viewer.
    const bool resolvedByViewer = thread->isResolved && rules::isViewer(thread->resolvedBy, account.login);
    return resolvedByViewer || NotificationReconciler::viewerCommented(commentID, *thread, account);
}

bool isStaleReview(const NotificationItem& item, const PollView& view)
{
    const PullRequestSignal* pullRequest = view.pullRequestBySubject.value(item.subjectID, nullptr);
    return pullRequest
        && (pullRequest->isClosedOrMerged() || view.supersededApprovalReviews.contains(item.id));
}

bool workflowRunQualifies(const NotificationItem& item, const WorkflowRunSignal& run,
    const rules::WorkflowSupersession& supersession, const GitHubAccount& account,
    const FilterSettings& settings, const QHash<QString, QList<QString>>& repositoryBranchGlobs)
{
    if (!settings.workflowFailuresEnabled) {
        return false;
    }
    const bool failedToStart = run.failedToStart();
    if (item.kind == NotificationKind::workflowFailed) {
        const bool failed
            = run.conclusion == WorkflowConclusion::failure || run.conclusion == WorkflowConclusion::timedOut;
        if (!failed || failedToStart) {
            return false;
        }
    } else if (!failedToStart) {
        return false;
    }
    if (run.isPullRequestEvent()
        || !(rules::isViewer(run.actor, account.login)
            || rules::isViewer(run.triggeringActor, account.login))) {
        return false;
    }
    const auto repositoryGlobs = repositoryBranchGlobs.constFind(run.repositoryFullName.toLower());
    const QList<QString>& globs
        = repositoryGlobs != repositoryBranchGlobs.cend() ? *repositoryGlobs : settings.branchGlobs;
    return BranchGlob::matches(run.branch, globs) && !supersession.isSuperseded(run);
}

// A workflow item's subject is its run's identifier written in decimal; only that exact text
// names the run (no sign, no leading zeros).
const WorkflowRunSignal* runOfWorkflowItem(const NotificationItem& item, const PollView& view)
{
    const QString& text = item.subjectID;
    const std::optional<qint64> runID = NotificationReconciler::parseRunID(text);
    const qsizetype firstDigit = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    const bool canonical = runID && !text.startsWith(QLatin1Char('+'))
        && (text.size() == firstDigit + 1 || text.at(firstDigit) != QLatin1Char('0'))
        && text != QLatin1String("-0");
    if (!canonical) {
        return nullptr;
    }
    return view.runByID.value(*runID, nullptr);
}

bool isStaleApproval(const NotificationItem& item, const NotificationPollInput& input, const PollView& view)
{
    const std::optional<qint64> runID = NotificationReconciler::parseRunID(item.subjectID);
    if (!runID || view.activeApprovals.contains(item.id)) {
        return false;
    }
    const bool askedForDeployments = input.checkedPendingDeploymentRunIDs.contains(*runID);
    const WorkflowRunSignal* run = view.runByID.value(*runID, nullptr);
    if (run) {
        return !run->isWaitingForApproval() || askedForDeployments;
    }
    // A run asked for by its id, or that the listing reached, yet not held is gone, and nothing
    // waits on it; one the poll did not read at all is judged by a later poll that does.
    return askedForDeployments || input.lookedUpWorkflowRunIDs.contains(*runID)
        || input.workflowRunListingReached(item.repositoryFullName, *runID);
}

// What the rules of every kind judge a stored item by: the poll and what was computed of it.
struct StaleEvidence {
    const NotificationPollInput& input;
    const PollView& view;
    const rules::WorkflowSupersession& supersession;
    const GitHubAccount& account;
    const FilterSettings& settings;
    const QHash<QString, QList<QString>>& repositoryBranchGlobs;
};

// Only a poll that completed the item's scope and heard from its repository judges the item: a
// repository the poll did not see keeps its items until it answers again, and so do the kinds whose
// search there did not come to its end, whatever it showed.
bool isJudgedByPoll(const NotificationItem& item, const NotificationPollInput& input)
{
    const std::optional<GitHubNotificationPollScope> scope = rules::scopeOf(item.kind);
    return scope && input.completedScopes.contains(*scope)
        && !input.repositoryFailed(item.repositoryFullName, *scope)
        && !input.searchUnfinished(item.repositoryFullName, item.kind);
}

bool isStaleItem(const NotificationItem& item, const StaleEvidence& evidence)
{
    const PollView& view = evidence.view;
    switch (item.kind) {
    case NotificationKind::mention:
        return isStaleMention(item, evidence.input, view, evidence.account);
    case NotificationKind::reviewThreadReply:
        return isStaleReply(item, evidence.input, view, evidence.account);
    case NotificationKind::reviewReceived:
        return isStaleReview(item, view);
    case NotificationKind::reviewRequested:
        return !view.activeReviewRequests.contains(item.id);
    case NotificationKind::pullRequestChecksFailed:
        return !view.activeCheckFailures.contains(item.id);
    case NotificationKind::assignedSubject:
        return !view.activeAssignments.contains(item.id);
    case NotificationKind::workflowFailed:
    case NotificationKind::workflowStartFailed:
        if (const WorkflowRunSignal* run = runOfWorkflowItem(item, view)) {
            return !workflowRunQualifies(item, *run, evidence.supersession, evidence.account,
                evidence.settings, evidence.repositoryBranchGlobs);
        }
        return false;
    case NotificationKind::approvalRequested:
        return isStaleApproval(item, evidence.input, view);
    default:
        return false;
    }
}

} // namespace

QSet<QString> NotificationReconciler::staleItemIDs(const QList<NotificationItem>& existingItems,
    const QList<NotificationItem>& classifiedItems, const NotificationPollInput& input,
    const GitHubAccount& account, const FilterSettings& settings,
    const QHash<QString, QList<QString>>& repositoryBranchGlobs) const
{
    PollView view;
    view.activeReviewRequests = activeReviewRequestItemIDs(input, settings);
    view.activeCheckFailures = activePullRequestCheckFailureItemIDs(input, settings);
    view.activeAssignments = activeAssignedItemIDs(input, settings);
    view.activeApprovals = activeApprovalItemIDs(input, account, settings);
    view.supersededApprovalReviews
        = supersededApprovalReviewItemIDs(existingItems, classifiedItems, input, account, settings);
    buildLookUps(input, view);
    const rules::WorkflowSupersession supersession(input.workflowRuns);

    const StaleEvidence evidence{input, view, supersession, account, settings, repositoryBranchGlobs};

    // Gathered in a list and turned into a set once, so the set is sized once.
    QList<const QString*> stale;
    for (const NotificationItem& item : existingItems) {
        if (!item.isDismissed && isJudgedByPoll(item, input) && isStaleItem(item, evidence)) {
            stale.append(&item.id);
        }
    }
    QSet<QString> result;
    result.reserve(stale.size());
    for (const QString* id : stale) {
        result.insert(*id);
    }
    return result;
}

bool NotificationReconciler::viewerCommented(
    QStringView commentID, const ReviewThreadSignal& thread, const GitHubAccount& account)
{
    // The reference is the earliest comment with that identifier (the first in time order).
    std::optional<Timestamp> reference;
    for (const ReviewThreadCommentSignal& comment : thread.comments) {
        if (comment.id == commentID && (!reference || comment.createdAt < *reference)) {
            reference = comment.createdAt;
        }
    }
    if (!reference) {
        return false;
    }
    for (const ReviewThreadCommentSignal& comment : thread.comments) {
        if (rules::isViewer(comment.author, account.login) && comment.createdAt > *reference) {
            return true;
        }
    }
    return false;
}

std::optional<qint64> NotificationReconciler::parseRunID(const QString& text)
{
    // Characters outside Latin-1 become "?", which is no digit either.
    const QByteArray latin = text.toLatin1();
    if (latin.isEmpty()) {
        return std::nullopt;
    }
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    const char* digits = begin;
    if (*digits == '+' || *digits == '-') {
        ++digits;
    }
    if (digits == end) {
        return std::nullopt;
    }
    for (const char* c = digits; c != end; ++c) {
        if (*c < '0' || *c > '9') {
            return std::nullopt;
        }
    }
    // from_chars reads a leading minus but not a plus.
    const char* numberStart = (*begin == '+') ? digits : begin;
    qint64 value = 0;
    const auto [position, error] = std::from_chars(numberStart, end, value);
    if (error != std::errc() || position != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace tarnwhistle
