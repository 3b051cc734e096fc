/*
 * Turns the GitHub signals of one poll into inbox items. The classify method runs the rule behind
 * each enabled setting, gathers the results in one list and keeps a single item per identifier,
 * newest first. Mentions, thread replies, reviews, failed checks and finished workflow failures
 * must be later than a baseline, which comes from the cursor and can lie earlier for single
 * repositories. Review requests, assignments, approvals and runs that failed to start have no such
 * window. The rules share no state, and the cursor is only read.
 */
#include "Notifications/NotificationClassifier.h"

#include "Foundation/Text.h"
#include "Models/FailedChecksDetail.h"
#include "Notifications/BranchGlob.h"
#include "Notifications/NotificationRuleSupport.h"

#include <algorithm>

namespace tarnwhistle {

namespace {

// Everything the rules put into an item besides the fixed GitHub values.
struct ItemFields {
    // The rules fill these members by position, so their order matters at every call of makeItem:
    // title and detail are both strings and would swap without a compile error.
    NotificationKind kind;
    QString id;
    QString repositoryFullName;
    QString title;
    QString detail;
    std::optional<QString> actor;
    QString subjectID;
    std::optional<QUrl> url;
    // The item's only time, so it also decides which of two items with the same identifier stays
    // and where the item is sorted.
    Timestamp time;
};

// From when on an event of one kind counts as new: the cursor's baseline, or a repository's own
// start where that lies earlier.
class EventBaseline {
public:
    EventBaseline(Timestamp cursorBaseline, const RepositoryEventStarts& repositoryStarts)
        : m_cursorBaseline(cursorBaseline)
        , m_repositoryStarts(repositoryStarts)
    {
    }

    // A repository's start can only move the baseline back. With a cursor baseline of 10:00, a
    // start of 08:00 gives 08:00, while a start of 12:00 still gives 10:00. The name is looked up
    // in lower case, so the map must have lower-case keys.
    Timestamp operator()(const QString& repositoryFullName) const
    {
        if (m_repositoryStarts.isEmpty()) {
            return m_cursorBaseline;
        }
        const auto start = m_repositoryStarts.constFind(repositoryFullName.toLower());
        return start != m_repositoryStarts.cend() && *start < m_cursorBaseline ? *start : m_cursorBaseline;
    }

private:
    Timestamp m_cursorBaseline;
    // Held by reference: the map passed in must outlive this object.
    const RepositoryEventStarts& m_repositoryStarts;
};

NotificationItem makeItem(ItemFields fields)
{
    // The repository names the place and its label; the event time is both creation and change.
    return NotificationItem::make(std::move(fields.id), NotificationSource::github, fields.kind, std::nullopt,
        std::nullopt, std::move(fields.repositoryFullName), std::move(fields.title), std::move(fields.detail),
        std::move(fields.actor), std::move(fields.subjectID), std::move(fields.url), fields.time, fields.time,
        true, false);
}

std::optional<QUrl> firstPresent(const std::optional<QUrl>& preferred, const std::optional<QUrl>& fallback)
{
    return preferred ? preferred : fallback;
}

QString titleOrName(const WorkflowRunSignal& run)
{
    return run.title.isEmpty() ? run.name : run.title;
}

// GitHub names whoever re-ran a workflow as the triggering actor, so the item of a re-run credits
// that person and not the one who started the run first.
std::optional<QString> triggeringActorOrActor(const WorkflowRunSignal& run)
{
    return run.triggeringActor ? run.triggeringActor : run.actor;
}

// Either role is enough. A run the viewer started and a colleague re-ran still counts as the
// viewer's, although its item names the colleague.
bool viewerStartedRun(const WorkflowRunSignal& run, const QString& viewerLogin)
{
    return rules::isViewer(run.actor, viewerLogin) || rules::isViewer(run.triggeringActor, viewerLogin);
}

// One item per identifier: the one changed last, the earliest of equal times. Groups keep the
// position of their first item, then a stable sort puts the newest first, so items of equal
// times come out in the order the rules produced them. The sort moves small keys rather than
// whole items.
QList<NotificationItem> newestPerIdentifier(QList<NotificationItem> items)
{
    QList<NotificationItem> kept;
    kept.reserve(items.size());
    QHash<QString, qsizetype> positionByID;
    positionByID.reserve(items.size());
    for (NotificationItem& item : items) {
        const auto found = positionByID.constFind(item.id);
        if (found == positionByID.cend()) {
            // Must come before the append: kept.size() is now the index the item is about to get,
            // and its identifier has not been moved away yet.
            positionByID.insert(item.id, kept.size());
            kept.append(std::move(item));
        } else if (item.updatedAt > kept[*found].updatedAt) {
            // Replaces the item in its old slot, so the index stored for the identifier stays
            // right.
            kept[*found] = std::move(item);
        }
    }

    // Pairs each time with an index into kept. From a at 5, b at 7 and a at 9, kept holds a at 9
    // and b at 7, and the pairs are (9, 0) and (7, 1).
    QList<std::pair<Timestamp, qsizetype>> order;
    order.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        order.append({kept[i].updatedAt, i});
    }
    std::stable_sort(
        order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<NotificationItem> sorted;
    sorted.reserve(kept.size());
    for (const auto& entry : order) {
        // Each index occurs once in the order, so no item is moved from twice.
        sorted.append(std::move(kept[entry.second]));
    }
    return sorted;
}

// The mention token of the viewer: "@" and the login in lower case.
bool mentions(const QString& text, const QString& token)
{
    return text.toLower().contains(token);
}

} // namespace

// Joins both maps, and the earlier start wins where a repository is in both. With a at 10 in
// state, and a at 8 and b at 9 in workflowRuns, the result is a at 8 and b at 9. The members
// themselves stay unchanged, as the work is done on a copy.
RepositoryEventStarts RepositoryLookbacks::workflowRunStarts() const
{
    RepositoryEventStarts starts = state;
    for (auto run = workflowRuns.cbegin(); run != workflowRuns.cend(); ++run) {
        const auto known = starts.constFind(run.key());
        // The stored start is read before the insert, which may invalidate the iterator.
        if (known == starts.cend() || *run < *known) {
            starts.insert(run.key(), *run);
        }
    }
    return starts;
}

// Each rule gets the repository starts that fit its events: conversations for mentions, thread
// replies and reviews, state for checks, and state joined with the workflow runs for workflow
// failures. The order of the rules shows in the result only between items of equal time.
QList<NotificationItem> NotificationClassifier::classify(const NotificationPollInput& input,
    const GitHubAccount& account, const FilterSettings& settings, const PollCursor& cursor,
    const QHash<QString, QList<QString>>& repositoryBranchGlobs, Timestamp now,
    const RepositoryLookbacks& lookbacks) const
{
    QList<NotificationItem> items;
    if (settings.mentionEnabled) {
        items.append(mentionItems(input.mentionCandidates, account, cursor, input.viewerReactedItemIDs, now,
            lookbacks.conversations));
    }
    if (settings.reviewThreadRepliesEnabled) {
        items.append(reviewThreadReplyItems(
            input.pullRequests, account, cursor, input.viewerReactedItemIDs, now, lookbacks.conversations));
    }
    if (settings.reviewRequestsEnabled) {
        items.append(reviewRequestItems(input.reviewRequestPullRequests));
    }
    if (settings.reviewsOnOwnPullRequestsEnabled) {
        items.append(reviewItems(input.pullRequests, account, cursor, now, lookbacks.conversations));
    }
    if (settings.pullRequestCheckFailuresEnabled) {
        items.append(pullRequestCheckFailureItems(input.pullRequestChecks, cursor, now, lookbacks.state));
    }
    if (settings.assignedItemsEnabled) {
        items.append(assignedItems(input.assignedSubjects));
    }
    if (settings.workflowFailuresEnabled) {
        // The joined map is a temporary that lives until this statement ends, which is long enough
        // for the reference the rule's EventBaseline keeps to it.
        items.append(workflowFailureItems(input.workflowRuns, account, settings, cursor,
            repositoryBranchGlobs, now, lookbacks.workflowRunStarts()));
    }
    if (settings.approvalRequestsEnabled) {
        items.append(approvalItems(input.pendingDeployments, account, settings));
    }
    // Rules may produce one identifier more than once, for example when a pull request is listed
    // twice in the input; such repeats are dropped here and not in the rules.
    return newestPerIdentifier(std::move(items));
}

// ---- Mentions -----------------------------------------------------------------------------

QList<NotificationItem> NotificationClassifier::mentionItems(const QList<MentionCandidate>& candidates,
    const GitHubAccount& account, const PollCursor& cursor, const QSet<QString>& viewerReactedItemIDs,
    Timestamp now, const RepositoryEventStarts& repositoryStarts)
{
    const EventBaseline baselineOf(
        cursor.searchEventBaseline(NotificationKind::mention, rules::lookback, now), repositoryStarts);
    // A login of "Octo-Cat" gives "@octo-cat". The lower case is needed because the text is
    // lowered before the search.
    const QString token = QLatin1Char('@') + account.login.toLower();
    QList<NotificationItem> items;
    for (const MentionCandidate& candidate : candidates) {
        const Timestamp baseline = baselineOf(candidate.repositoryFullName);
        // The comparison is strict, so a text created exactly at the baseline is not new. The
        // creation time decides, so a mention edited into an older text does not count.
        const bool textCounts = candidate.createdAt > baseline && mentions(candidate.bodyText, token);
        // Points into the candidate's own comment list, which does not change while the item is
        // built. It stays null when no new comment mentions the viewer.
        const IssueCommentSignal* latest = nullptr;
        for (const IssueCommentSignal& comment : candidate.comments) {
            // Finds the newest mentioning comment whatever the order of the list; of equal times
            // the first one stays.
            if (comment.createdAt > baseline && mentions(comment.bodyText, token)
                && (!latest || comment.createdAt > latest->createdAt)) {
                latest = &comment;
            }
        }
        if (!textCounts && !latest) {
            continue;
        }
        // A mention in a comment stands for the whole candidate, also when its text mentions too.
        const QString id
            = rules::itemID(NotificationKind::mention, latest ? latest->id : candidate.subjectID);
        // Only a reaction to the thing the item stands for counts. If a comment mentions the
        // viewer, a reaction to the opening text does not hide the item.
        const bool reacted = latest ? latest->viewerHasReacted : candidate.viewerHasReacted;
        // The set holds item identifiers, so it is searched with the identifier just built. A
        // reaction to the newest mention drops the whole candidate; there is no step back to an
        // older mention without one.
        if (reacted || viewerReactedItemIDs.contains(id)) {
            continue;
        }
        if (latest) {
            // Opens the comment itself where it has a link, and otherwise the issue or pull
            // request around it.
            items.append(
                makeItem({NotificationKind::mention, id, candidate.repositoryFullName, candidate.title,
                    QLatin1String("Mentioned by ") + latest->author.value_or(QStringLiteral("someone")),
                    latest->author, candidate.subjectID, firstPresent(latest->url, candidate.url),
                    latest->createdAt}));
        } else {
            items.append(makeItem({NotificationKind::mention, id, candidate.repositoryFullName,
                candidate.title, QStringLiteral("Mentioned in the thread"), std::nullopt, candidate.subjectID,
                candidate.url, candidate.createdAt}));
        }
    }
    return items;
}

// ---- Review-thread replies ----------------------------------------------------------------

QList<NotificationItem> NotificationClassifier::reviewThreadReplyItems(
    const QList<PullRequestSignal>& pullRequests, const GitHubAccount& account, const PollCursor& cursor,
    const QSet<QString>& viewerReactedItemIDs, Timestamp now, const RepositoryEventStarts& repositoryStarts)
{
    // Yields at most one item per unresolved thread: the newest reply by someone else that follows
    // the viewer's last comment and lies after the baseline.
    const EventBaseline baselineOf(
        cursor.searchEventBaseline(NotificationKind::reviewThreadReply, rules::lookback, now),
        repositoryStarts);
    QList<NotificationItem> items;
    for (const PullRequestSignal& pullRequest : pullRequests) {
        const Timestamp baseline = baselineOf(pullRequest.repositoryFullName);
        for (const ReviewThreadSignal& thread : pullRequest.reviewThreads) {
            if (thread.isResolved) {
                continue;
            }
            // Sorts pointers, so the comments are neither copied nor reordered in the input. The
            // search below depends on time order, which is established here and not expected of
            // the input.
            QList<const ReviewThreadCommentSignal*> ordered;
            ordered.reserve(thread.comments.size());
            for (const ReviewThreadCommentSignal& comment : thread.comments) {
                ordered.append(&comment);
            }
            std::stable_sort(ordered.begin(), ordered.end(),
                [](const ReviewThreadCommentSignal* a, const ReviewThreadCommentSignal* b) {
                    return a->createdAt < b->createdAt;
                });
            // Ends as the index of the viewer's last comment, or -1 if the viewer never wrote in
            // the thread, in which case the thread is skipped.
            qsizetype lastByViewer = -1;
            for (qsizetype i = 0; i < ordered.size(); ++i) {
                if (rules::isViewer(ordered[i]->author, account.login)) {
                    lastByViewer = i;
                }
            }
            if (lastByViewer < 0) {
                continue;
            }
            const ReviewThreadCommentSignal* latest = nullptr;
            // Replies before the viewer's last comment count as answered. With viewer, Bob,
            // viewer, Ann in time order, lastByViewer is 2 and only Ann's reply at index 3 is
            // looked at. If the viewer wrote last, the loop does not run and the thread gives no
            // item.
            for (qsizetype i = lastByViewer + 1; i < ordered.size(); ++i) {
                const ReviewThreadCommentSignal* reply = ordered[i];
                if (!rules::isViewer(reply->author, account.login) && reply->createdAt > baseline
                    && (!latest || reply->createdAt > latest->createdAt)) {
                    latest = reply;
                }
            }
            if (!latest) {
                continue;
            }
            const QString id = rules::itemID(NotificationKind::reviewThreadReply, latest->id);
            // A reaction to the newest reply settles the thread, even if an earlier reply has
            // none.
            if (latest->viewerHasReacted || viewerReactedItemIDs.contains(id)) {
                continue;
            }
            QString detail = latest->author.value_or(QStringLiteral("Someone"))
                + QLatin1String(" replied to your review thread");
            if (thread.path) {
                detail += QLatin1String(" in ") + *thread.path;
            }
            items.append(makeItem({NotificationKind::reviewThreadReply, id, pullRequest.repositoryFullName,
                pullRequest.title, detail, latest->author, pullRequest.subjectID(),
                firstPresent(latest->url, pullRequest.url), latest->createdAt}));
        }
    }
    return items;
}

// ---- Reviews received ---------------------------------------------------------------------

QList<NotificationItem> NotificationClassifier::reviewItems(const QList<PullRequestSignal>& pullRequests,
    const GitHubAccount& account, const PollCursor& cursor, Timestamp now,
    const RepositoryEventStarts& repositoryStarts)
{
    const EventBaseline baselineOf(
        cursor.searchEventBaseline(NotificationKind::reviewReceived, rules::lookback, now), repositoryStarts);
    QList<NotificationItem> items;
    // Approvals per pull request, in the order the pull requests were first met.
    QList<QString> approvedSubjects;
    // Approvals are copied into the lists, while the hash below keeps pointers into the pull
    // requests passed in, which stay in place during the call.
    QHash<QString, QList<PullRequestReviewSignal>> approvalsBySubject;
    QHash<QString, const PullRequestSignal*> pullRequestBySubject;

    for (const PullRequestSignal& pullRequest : pullRequests) {
        // Only the viewer's own pull requests that are still open can give items here.
        if (!rules::isViewer(pullRequest.author, account.login) || pullRequest.isClosedOrMerged()) {
            continue;
        }
        const QString subjectID = pullRequest.subjectID();
        const Timestamp baseline = baselineOf(pullRequest.repositoryFullName);
        for (const PullRequestReviewSignal& review : pullRequest.reviews) {
            // Drops reviews at or before the baseline as well as the viewer's own, so an older
            // approval is also missing from the names in the approval item.
            if (!(review.submittedAt > baseline) || rules::isViewer(review.author, account.login)) {
                continue;
            }
            switch (review.state) {
            // Each of these reviews becomes an item of its own under the review's identifier,
            // whereas approvals are collected and become one item per pull request after the loop.
            case PullRequestReviewState::changesRequested:
            case PullRequestReviewState::commented:
                items.append(makeItem({NotificationKind::reviewReceived,
                    rules::reviewReceivedReviewItemID(review.id), pullRequest.repositoryFullName,
                    pullRequest.title, reviewDetail(review.author, review.state), review.author, subjectID,
                    firstPresent(review.url, pullRequest.url), review.submittedAt}));
                break;
            case PullRequestReviewState::approved:
                // Has to run before the subscript below, which creates the missing entry. The
                // other way round, the subject would always be found and never reach
                // approvedSubjects.
                if (!approvalsBySubject.contains(subjectID)) {
                    approvedSubjects.append(subjectID);
                }
                approvalsBySubject[subjectID].append(review);
                // Replaces an earlier entry, so if one subject occurs twice in the input, the item
                // takes its title and link from the later one.
                pullRequestBySubject.insert(subjectID, &pullRequest);
                break;
            // Dismissed and pending reviews give no item.
            case PullRequestReviewState::dismissed:
            case PullRequestReviewState::pending:
                break;
            }
        }
    }

    for (const QString& subjectID : approvedSubjects) {
        // A subject is listed only together with its first approval, so the list is not empty and
        // the pull request pointer is set.
        const QList<PullRequestReviewSignal>& approvals = approvalsBySubject[subjectID];
        const PullRequestSignal& pullRequest = *pullRequestBySubject.value(subjectID);
        const PullRequestReviewSignal* latest = &approvals.first();
        for (const PullRequestReviewSignal& approval : approvals) {
            if (approval.submittedAt > latest->submittedAt) {
                latest = &approval;
            }
        }
        // The identifier comes from the subject and not from a review, so a further approval gives
        // the same identifier with a newer time. The detail names everyone who approved, the actor
        // is only the latest of them.
        items.append(
            makeItem({NotificationKind::reviewReceived, rules::reviewReceivedSubjectItemID(subjectID),
                pullRequest.repositoryFullName, pullRequest.title, reviewApprovalDetail(approvals),
                latest->author, pullRequest.subjectID(), pullRequest.url, latest->submittedAt}));
    }
    return items;
}

// Called for requested changes and comments only; any state but changesRequested gets the comment
// wording.
QString NotificationClassifier::reviewDetail(
    const std::optional<QString>& author, PullRequestReviewState state)
{
    const QString who = author.value_or(QStringLiteral("Someone"));
    if (state == PullRequestReviewState::changesRequested) {
        return who + QLatin1String(" requested changes");
    }
    return who + QLatin1String(" left a review comment");
}

// Names each approver once, in order of first approval. Bob at 1, "Ann" at 3 and "ann" at 5 give
// "Bob, Ann approved your PR".
QString NotificationClassifier::reviewApprovalDetail(const QList<PullRequestReviewSignal>& approvals)
{
    QList<const PullRequestReviewSignal*> ordered;
    ordered.reserve(approvals.size());
    for (const PullRequestReviewSignal& approval : approvals) {
        ordered.append(&approval);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const PullRequestReviewSignal* a, const PullRequestReviewSignal* b) {
            return a->submittedAt < b->submittedAt;
        });
    QStringList names;
    QSet<QString> seen;
    for (const PullRequestReviewSignal* approval : ordered) {
        // Approvals without a usable name are left out of the list, and "Someone" appears only
        // when no name remains at all.
        if (!approval->author) {
            continue;
        }
        const QString name = trimmed(*approval->author);
        if (name.isEmpty()) {
            continue;
        }
        // Folded only for the comparison; the text shows the spelling of the earliest approval.
        const QString folded = name.toCaseFolded();
        if (seen.contains(folded)) {
            continue;
        }
        seen.insert(folded);
        names.append(name);
    }
    if (names.isEmpty()) {
        names.append(QStringLiteral("Someone"));
    }
    return names.join(QLatin1String(", ")) + QLatin1String(" approved your PR");
}

// ---- Review requests ----------------------------------------------------------------------

QList<NotificationItem> NotificationClassifier::reviewRequestItems(
    const QList<PullRequestSignal>& pullRequests)
{
    // No baseline applies: each open pull request passed in gives an item on every call, however
    // old the request is. It is dated by the pull request's last update, so any later update moves
    // it up the list.
    QList<NotificationItem> items;
    for (const PullRequestSignal& pullRequest : pullRequests) {
        if (pullRequest.isClosedOrMerged()) {
            continue;
        }
        items.append(makeItem({NotificationKind::reviewRequested, rules::reviewRequestedItemID(pullRequest),
            pullRequest.repositoryFullName, pullRequest.title,
            pullRequest.isDraft ? QStringLiteral("Draft PR requests your review")
                                : QStringLiteral("PR requests your review"),
            pullRequest.author, pullRequest.subjectID(), pullRequest.url, pullRequest.updatedAt}));
    }
    return items;
}

// ---- Failed checks ------------------------------------------------------------------------

QList<NotificationItem> NotificationClassifier::pullRequestCheckFailureItems(
    const QList<PullRequestCheckSignal>& checks, const PollCursor& cursor, Timestamp now,
    const RepositoryEventStarts& repositoryStarts)
{
    const EventBaseline baselineOf(
        cursor.baseline(NotificationKind::pullRequestChecksFailed, rules::lookback, now), repositoryStarts);
    QList<NotificationItem> items;
    for (const PullRequestCheckSignal& signal : checks) {
        // A failure is held back until all checks are completed, so the item lists every failed
        // check at once and not just the first to fail.
        if (!(signal.updatedAt > baselineOf(signal.repositoryFullName)) || !signal.allChecksCompleted()) {
            continue;
        }
        const QList<QString> failed = signal.failedCheckNames();
        if (failed.isEmpty()) {
            continue;
        }
        // Leads to the first failed check where that has a link, and otherwise to the pull
        // request. The window above is tested against updatedAt, but the item is dated by the
        // failure.
        items.append(makeItem({NotificationKind::pullRequestChecksFailed,
            rules::pullRequestChecksFailedItemID(signal), signal.repositoryFullName, signal.title,
            pullRequestCheckDetail(failed), signal.author, signal.subjectID(),
            firstPresent(signal.firstFailedCheckURL(), signal.url), signal.failedAt()}));
    }
    return items;
}

QString NotificationClassifier::pullRequestCheckDetail(const QList<QString>& failedCheckNames)
{
    return FailedChecksDetail::of(failedCheckNames).text();
}

// ---- Assignments --------------------------------------------------------------------------

QList<NotificationItem> NotificationClassifier::assignedItems(const QList<AssignedSubjectSignal>& subjects)
{
    // As with review requests there is no baseline; each subject passed in becomes exactly one
    // item.
    QList<NotificationItem> items;
    items.reserve(subjects.size());
    for (const AssignedSubjectSignal& subject : subjects) {
        items.append(makeItem({NotificationKind::assignedSubject, rules::assignedSubjectItemID(subject),
            subject.repositoryFullName, subject.title,
            subject.kind == AssignedSubjectKind::pullRequest ? QStringLiteral("PR assigned to you")
                                                             : QStringLiteral("Issue assigned to you"),
            subject.author, subject.subjectID(), subject.url, subject.updatedAt}));
    }
    return items;
}

// ---- Workflow runs ------------------------------------------------------------------------

QList<NotificationItem> NotificationClassifier::workflowFailureItems(const QList<WorkflowRunSignal>& runs,
    const GitHubAccount& account, const FilterSettings& settings, const PollCursor& cursor,
    const QHash<QString, QList<QString>>& repositoryBranchGlobs, Timestamp now,
    const RepositoryEventStarts& repositoryStarts)
{
    const EventBaseline baselineOf(
        cursor.baseline(NotificationKind::workflowFailed, rules::lookback, now), repositoryStarts);
    // Built from all runs before any is filtered, so a run can be superseded by one that gives no
    // item itself, for example one that did not fail.
    const rules::WorkflowSupersession supersession(runs);
    QList<NotificationItem> items;
    for (const WorkflowRunSignal& run : runs) {
        const bool failedToStart = run.failedToStart();
        // A run that never started has no time window: it stays a problem until it is replaced.
        const bool failed = failedToStart
            || ((run.conclusion == WorkflowConclusion::failure
                    || run.conclusion == WorkflowConclusion::timedOut)
                && run.updatedAt > baselineOf(run.repositoryFullName));
        // Whatever the kind of failure, a run must not come from a pull request event, must not be
        // superseded and must have been started or re-run by the viewer.
        if (!failed || run.isPullRequestEvent() || supersession.isSuperseded(run)
            || !viewerStartedRun(run, account.login)) {
            continue;
        }
        const auto repositoryGlobs = repositoryBranchGlobs.constFind(run.repositoryFullName.toLower());
        const QList<QString>& globs
            = repositoryGlobs != repositoryBranchGlobs.cend() ? *repositoryGlobs : settings.branchGlobs;
        if (!BranchGlob::matches(run.branch, globs)) {
            continue;
        }
        const NotificationKind kind
            = failedToStart ? NotificationKind::workflowStartFailed : NotificationKind::workflowFailed;
        // Dated by its latest attempt: GitHub moves a run's `updatedAt` without one too, which is
        // nothing new to the user.
        items.append(makeItem({kind, rules::workflowItemID(kind, run), run.repositoryFullName,
            titleOrName(run), workflowFailureDetail(run), triggeringActorOrActor(run),
            QString::number(run.id), run.htmlURL, run.attemptStartedAt.value_or(run.updatedAt)}));
    }
    return items;
}

// A run named "CI" on main gives "CI failed on main", or "CI failed to start on main" if it never
// ran.
QString NotificationClassifier::workflowFailureDetail(const WorkflowRunSignal& run)
{
    return run.name
        + (run.failedToStart() ? QLatin1String(" failed to start on ") : QLatin1String(" failed on "))
        + run.branch;
}

// ---- Deployments awaiting approval --------------------------------------------------------

QList<NotificationItem> NotificationClassifier::approvalItems(
    const QList<PendingDeploymentSignal>& deployments, const GitHubAccount& account,
    const FilterSettings& settings)
{
    // Neither cursor nor baseline is involved: a deployment gives an item on every call for as
    // long as it is passed in and the viewer can approve it.
    QList<NotificationItem> items;
    for (const PendingDeploymentSignal& deployment : deployments) {
        if (!deployment.currentUserCanApprove) {
            continue;
        }
        // With the setting on, being allowed to approve is not enough; the viewer must also have
        // started or re-run the workflow.
        if (settings.approvalRequestsOnlyForViewerTriggeredRuns
            && !viewerStartedRun(deployment.run, account.login)) {
            continue;
        }
        const WorkflowRunSignal& run = deployment.run;
        // The subject is the run's number, so deployments of one run to several environments share
        // it, and the environment is named in the detail.
        items.append(makeItem({NotificationKind::approvalRequested,
            rules::approvalRequestedItemID(deployment), run.repositoryFullName, titleOrName(run),
            QLatin1String("Approval needed for ") + deployment.environmentName, triggeringActorOrActor(run),
            QString::number(run.id), run.htmlURL, run.updatedAt}));
    }
    return items;
}

} // namespace tarnwhistle
