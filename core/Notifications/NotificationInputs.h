#pragma once

#include "Foundation/RawValueEnum.h"
#include "Foundation/Timestamp.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/GitHubPollCheckpoint.h"
#include "Models/NotificationKind.h"

#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// What one GitHub poll saw, as plain records ("signals") that the classifier turns into inbox
// items and the reconciler judges stored items against. Texts are kept exactly as the service
// gave them: nothing is trimmed and no letter case changes.

namespace tarnwhistle {

// ---- Enumerations -------------------------------------------------------------------------

enum class PullRequestState { open, closed, merged, unknown };
enum class PullRequestReviewState { approved, changesRequested, commented, dismissed, pending };
enum class AssignedSubjectKind { issue, pullRequest };
enum class WorkflowConclusion {
    success,
    failure,
    timedOut,
    cancelled,
    skipped,
    neutral,
    actionRequired,
    startupFailure,
    unknown,
};

template <> struct EnumCases<PullRequestState> {
    static constexpr std::array values{PullRequestState::open, PullRequestState::closed,
        PullRequestState::merged, PullRequestState::unknown};
    static constexpr const char* typeName = "PullRequestState";
};

template <> struct EnumCases<PullRequestReviewState> {
    static constexpr std::array values{PullRequestReviewState::approved,
        PullRequestReviewState::changesRequested, PullRequestReviewState::commented,
        PullRequestReviewState::dismissed, PullRequestReviewState::pending};
    static constexpr const char* typeName = "PullRequestReviewState";
};

template <> struct EnumCases<AssignedSubjectKind> {
    static constexpr std::array values{AssignedSubjectKind::issue, AssignedSubjectKind::pullRequest};
    static constexpr const char* typeName = "AssignedSubjectKind";
};

template <> struct EnumCases<WorkflowConclusion> {
    static constexpr std::array values{
        WorkflowConclusion::success,
        WorkflowConclusion::failure,
        WorkflowConclusion::timedOut,
        WorkflowConclusion::cancelled,
        WorkflowConclusion::skipped,
        WorkflowConclusion::neutral,
        WorkflowConclusion::actionRequired,
        WorkflowConclusion::startupFailure,
        WorkflowConclusion::unknown,
    };
    static constexpr const char* typeName = "WorkflowConclusion";
};

QString rawValue(PullRequestState state);
QString rawValue(PullRequestReviewState state);
QString rawValue(AssignedSubjectKind kind);
QString rawValue(WorkflowConclusion conclusion);

inline size_t qHash(PullRequestState value, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(value), seed);
}
inline size_t qHash(PullRequestReviewState value, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(value), seed);
}
inline size_t qHash(AssignedSubjectKind value, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(value), seed);
}
inline size_t qHash(WorkflowConclusion value, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(value), seed);
}

// The one text that names an issue or pull request everywhere: "owner/name#number".
QString subjectIdentifier(const QString& repositoryFullName, qint64 number);

// ---- Conversation records -----------------------------------------------------------------

// One comment as a poll fetched it. A conversation comment and a review-thread comment carry
// the same fields, yet each is a type of its own so that neither is passed where the other
// belongs; `Place` only tells the two apart.
template <class Place> struct CommentSignal {
    QString id;
    std::optional<QString> author;
    QString bodyText;
    std::optional<QUrl> url;
    Timestamp createdAt;
    bool viewerHasReacted = false;

    bool operator==(const CommentSignal&) const = default;
};

struct IssueCommentPlace;
struct ReviewThreadCommentPlace;

// One comment of an issue's or pull request's conversation.
using IssueCommentSignal = CommentSignal<IssueCommentPlace>;
// One comment of a review thread.
using ReviewThreadCommentSignal = CommentSignal<ReviewThreadCommentPlace>;

// An issue or pull request whose text or comments may mention the signed-in user.
struct MentionCandidate {
    QString repositoryFullName;
    QString subjectID;
    QString title;
    QString bodyText;
    QList<IssueCommentSignal> comments;
    std::optional<QUrl> url;
    Timestamp createdAt;
    Timestamp updatedAt;
    bool viewerHasReacted = false;

    // The service does not always say when an item was opened; its last change stands in then.
    static MentionCandidate make(QString repositoryFullName, QString subjectID, QString title,
        QString bodyText, QList<IssueCommentSignal> comments, std::optional<QUrl> url,
        std::optional<Timestamp> createdAt, Timestamp updatedAt, bool viewerHasReacted);

    bool operator==(const MentionCandidate&) const = default;
};

// One submitted review of a pull request.
struct PullRequestReviewSignal {
    QString id;
    std::optional<QString> author;
    PullRequestReviewState state = PullRequestReviewState::commented;
    QString bodyText;
    std::optional<QUrl> url;
    Timestamp submittedAt;

    bool operator==(const PullRequestReviewSignal&) const = default;
};

// A conversation on a line of a pull request's changes.
struct ReviewThreadSignal {
    QString id;
    bool isResolved = false;
    std::optional<QString> resolvedBy;
    std::optional<QString> path;
    QList<ReviewThreadCommentSignal> comments;

    bool operator==(const ReviewThreadSignal&) const = default;
};

// ---- State records ------------------------------------------------------------------------

struct PullRequestSignal {
    QString repositoryFullName;
    qint64 number = 0;
    QString title;
    std::optional<QString> author;
    std::optional<QUrl> url;
    Timestamp updatedAt;
    PullRequestState state = PullRequestState::unknown;
    bool isDraft = false;
    std::optional<QString> headSHA;
    QList<PullRequestReviewSignal> reviews;
    QList<ReviewThreadSignal> reviewThreads;

    QString subjectID() const { return subjectIdentifier(repositoryFullName, number); }
    // An unknown state counts as still open.
    bool isClosedOrMerged() const
    {
        return state == PullRequestState::closed || state == PullRequestState::merged;
    }

    bool operator==(const PullRequestSignal&) const = default;
};

// An open issue or pull request assigned to the signed-in user.
struct AssignedSubjectSignal {
    QString repositoryFullName;
    qint64 number = 0;
    QString title;
    AssignedSubjectKind kind = AssignedSubjectKind::issue;
    std::optional<QString> author;
    std::optional<QUrl> url;
    Timestamp updatedAt;

    QString subjectID() const { return subjectIdentifier(repositoryFullName, number); }

    bool operator==(const AssignedSubjectSignal&) const = default;
};

struct PullRequestCheckRunSignal {
    QString name;
    QString status;
    std::optional<QString> conclusion;
    std::optional<QUrl> url;
    Timestamp updatedAt;

    bool isCompleted() const;
    // "failure" and "timed_out" in any letter case; cancelled or skipped runs are no failure.
    bool isFailure() const;

    bool operator==(const PullRequestCheckRunSignal&) const = default;
};

// The check runs of one pull request at its head commit.
struct PullRequestCheckSignal {
    QString repositoryFullName;
    qint64 number = 0;
    QString title;
    std::optional<QString> author;
    std::optional<QUrl> url;
    QString headSHA;
    QList<PullRequestCheckRunSignal> checkRuns;
    Timestamp updatedAt;

    // Without a time of its own the record carries the time of its latest check run (the
    // distant past when it has none).
    static PullRequestCheckSignal make(QString repositoryFullName, qint64 number, QString title,
        std::optional<QString> author, std::optional<QUrl> url, QString headSHA,
        QList<PullRequestCheckRunSignal> checkRuns, std::optional<Timestamp> updatedAt = std::nullopt);

    QString subjectID() const { return subjectIdentifier(repositoryFullName, number); }
    // At least one run, and every run completed.
    bool allChecksCompleted() const;
    // Names of the failing runs in run order, repeats kept.
    QList<QString> failedCheckNames() const;
    // The address of the first failing run only; absent when that run has none.
    std::optional<QUrl> firstFailedCheckURL() const;
    // When the latest failing run failed (the distant past without one): checks that pass again,
    // as those that react to an edit of the pull request do, leave it where it was.
    Timestamp failedAt() const;

    bool operator==(const PullRequestCheckSignal&) const = default;
};

// One run of a repository's automation.
struct WorkflowRunSignal {
    qint64 id = 0;
    QString repositoryFullName;
    QString name;
    QString title;
    QString branch;
    std::optional<QString> actor;
    std::optional<QString> triggeringActor;
    std::optional<QString> event;
    std::optional<QString> status;
    WorkflowConclusion conclusion = WorkflowConclusion::unknown;
    std::optional<QUrl> htmlURL;
    Timestamp createdAt = Timestamp::distantPast();
    Timestamp updatedAt = Timestamp::distantPast();
    // When its latest attempt started, where GitHub says: unlike `updatedAt`, only another attempt
    // moves it.
    std::optional<Timestamp> attemptStartedAt;

    // Its status reads "waiting" in any letter case, or it ended needing an action.
    bool isWaitingForApproval() const;
    bool failedToStart() const;
    // Runs started by pull-request activity; the event name's letter case counts.
    bool isPullRequestEvent() const;
    // A newer run of the same workflow on the same branch of the same repository replaces
    // this one's outcome; runs of pull-request events take no part.
    bool supersedes(const WorkflowRunSignal& other) const;

    bool operator==(const WorkflowRunSignal&) const = default;
};

// One deployment of a waiting run that waits for a reviewer's approval.
struct PendingDeploymentSignal {
    WorkflowRunSignal run;
    qint64 environmentID = 0;
    QString environmentName;
    bool currentUserCanApprove = false;
    QList<QString> reviewers;

    bool operator==(const PendingDeploymentSignal&) const = default;
};

// What of a repository a scope could not read.
enum class RepositoryPart {
    // Nothing: the repository's signals are all missing.
    everything,
    // Its workflow runs (and so the deployments waiting on them) alone: GitHub refused that kind of
    // request, typically for want of the Actions permission, while the searches answered.
    workflowRuns,
};

// A monitored repository whose own requests failed in one scope of a poll: GitHub refused or did
// not find that repository alone, so the other repositories' signals still count, and none of its
// stored items is judged by what it did not answer.
struct RepositoryPollFailure {
    QString repositoryFullName;
    GitHubNotificationPollScope scope = GitHubNotificationPollScope::state;
    // The HTTP status of the failed answer; 0 when GitHub answered with GraphQL errors instead.
    int statusCode = 0;
    // What GitHub said, as it came: the body of the HTTP answer, or the GraphQL error messages.
    QList<QString> messages;
    RepositoryPart part = RepositoryPart::everything;

    bool operator==(const RepositoryPollFailure&) const = default;
};

// Per repository (its full name in lower case): the time from which its events count as new even
// where the shared cursor has moved past it, because the scope has not read the repository since
// (a repository monitored only now, or again after a while).
using RepositoryEventStarts = QHash<QString, Timestamp>;

// Everything one GitHub poll gathered: one scope, or the merge of several. An input with every
// list and set empty is the neutral start of a merge.
struct NotificationPollInput {
    QList<MentionCandidate> mentionCandidates;
    // The signed-in user's pull requests: open ones from the state scope, recently updated ones
    // with their reviews and review threads from the conversations scope.
    QList<PullRequestSignal> pullRequests;
    QList<PullRequestSignal> reviewRequestPullRequests;
    QList<AssignedSubjectSignal> assignedSubjects;
    QList<PullRequestCheckSignal> pullRequestChecks;
    QList<WorkflowRunSignal> workflowRuns;
    QList<PendingDeploymentSignal> pendingDeployments;
    // Waiting runs whose pending deployments this poll asked for; such a run without an entry in
    // `pendingDeployments` has nothing waiting.
    QSet<qint64> checkedPendingDeploymentRunIDs;
    QSet<QString> viewerReactedItemIDs;
    QSet<GitHubNotificationPollScope> completedScopes;
    // Repositories of a completed scope that failed on their own, wholly or in part; the signals of
    // what failed are missing.
    QList<RepositoryPollFailure> failedRepositories;
    // Per repository (its full name in lower case), the kinds of standing item whose searches could
    // not be read to their end: GitHub hands over no more than 1,000 results of a search, and
    // results that moved while a search was read page by page may have been passed over. What
    // such a search did not show may still stand.
    QHash<QString, QSet<NotificationKind>> unfinishedSearches;
    // Per repository (its full name in lower case) whose workflow runs were listed: the run the
    // listing reached back to, or 0 when it was read to its end. GitHub numbers runs upward in the
    // order they are created, so a run of that number or above that the listing does not hold is
    // gone; of the runs below it the listing tells nothing.
    QHash<QString, qint64> workflowRunListingReaches;
    // Per repository whose runs were read (its full name in lower case): the runs seen unfinished,
    // to be read by their id until they end; and, when its listing stopped at its ceiling before it
    // reached back as far as asked, where (the runs below are owed).
    QHash<QString, QList<qint64>> followedWorkflowRunIDs;
    QHash<QString, WorkflowRunResume> workflowRunResumes;
    // The runs asked for by their id: one of them the poll does not hold is gone.
    QSet<qint64> lookedUpWorkflowRunIDs;
    // Per repository the scope read (its full name in lower case): when its read began, the moment
    // from which it counts as read. A monitored repository of the poll that neither is here nor
    // failed as a whole was left for a later poll.
    RepositoryEventStarts repositoryReadStarts;
    // Per repository whose read stopped short of its end (its full name in lower case): where the
    // next poll goes on. Such a repository is not in `repositoryReadStarts`: it stays owed.
    QMap<QString, GitHubUnfinishedRead> unfinishedReads;

    // Whether the repository (any letter case) failed as a whole in `scope`.
    bool repositoryFailed(const QString& repositoryFullName, GitHubNotificationPollScope scope) const;
    // Whether the repository's (any letter case) runs were listed back to the run `runID` or
    // beyond.
    bool workflowRunListingReached(const QString& repositoryFullName, qint64 runID) const;
    // Whether the search for standing items of `kind` in the repository (any letter case) was not
    // read to its end.
    bool searchUnfinished(const QString& repositoryFullName, NotificationKind kind) const;

    // This input followed by `other`: lists are concatenated, sets united, and the two pull
    // request lists keep one record per subject identifier, the later one replacing the earlier
    // whole (so a conversations record with its reviews replaces the state record without).
    // Neither operand changes.
    NotificationPollInput merged(const NotificationPollInput& other) const;
};

// One record per subject identifier, at the position where the identifier first occurs; a later
// record replaces an earlier one whole, also when one list holds an identifier twice.
QList<PullRequestSignal> mergedPullRequests(
    const QList<PullRequestSignal>& first, const QList<PullRequestSignal>& second);

template <class Place> size_t qHash(const CommentSignal<Place>& value, size_t seed = 0);
size_t qHash(const MentionCandidate& value, size_t seed = 0);
size_t qHash(const PullRequestReviewSignal& value, size_t seed = 0);
size_t qHash(const ReviewThreadSignal& value, size_t seed = 0);
size_t qHash(const PullRequestSignal& value, size_t seed = 0);
size_t qHash(const AssignedSubjectSignal& value, size_t seed = 0);
size_t qHash(const PullRequestCheckRunSignal& value, size_t seed = 0);
size_t qHash(const PullRequestCheckSignal& value, size_t seed = 0);
size_t qHash(const WorkflowRunSignal& value, size_t seed = 0);
size_t qHash(const PendingDeploymentSignal& value, size_t seed = 0);

} // namespace tarnwhistle
