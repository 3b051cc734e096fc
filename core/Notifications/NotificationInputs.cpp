/*
 * Supplies the behaviour behind the plain records of a GitHub poll: enum texts, verdicts on check
 * runs and workflow runs, merging of poll inputs, and hashes. Verdicts build on one another, from
 * a single check run up to the pull request's whole set, and keep no state outside the records
 * they read. Merging builds a new input from two, and where both know the same subject or
 * repository each field has its own rule for which value stays. The lookups on a poll input then
 * answer per repository, whatever letter case the caller uses.
 */
#include "Notifications/NotificationInputs.h"

#include "Notifications/SignalHashing.h"

#include <QHash>

#include <algorithm>

namespace tarnwhistle {

// The switch has no default, so a compiler can warn when a new state is not handled. `unknown`
// breaks out to the last return, which also catches a value outside the enumeration. The header's
// qHash for this enum hashes this text, so two states sharing one text would also share a hash.
QString rawValue(PullRequestState state)
{
    switch (state) {
    case PullRequestState::open:
        return QStringLiteral("OPEN");
    case PullRequestState::closed:
        return QStringLiteral("CLOSED");
    case PullRequestState::merged:
        return QStringLiteral("MERGED");
    case PullRequestState::unknown:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

QString rawValue(PullRequestReviewState state)
{
    switch (state) {
    case PullRequestReviewState::approved:
        return QStringLiteral("APPROVED");
    case PullRequestReviewState::changesRequested:
        return QStringLiteral("CHANGES_REQUESTED");
    case PullRequestReviewState::commented:
        return QStringLiteral("COMMENTED");
    case PullRequestReviewState::dismissed:
        return QStringLiteral("DISMISSED");
    // Pending shares the fallback return, so a value outside the enumeration reads as "PENDING"
    // too.
    case PullRequestReviewState::pending:
        break;
    }
    return QStringLiteral("PENDING");
}

QString rawValue(AssignedSubjectKind kind)
{
    return kind == AssignedSubjectKind::issue ? QStringLiteral("issue") : QStringLiteral("pullRequest");
}

// These texts are in snake case, unlike the enumerators: `timedOut` becomes "timed_out". The
// check-run and start-failure tests further down compare against the same spellings.
QString rawValue(WorkflowConclusion conclusion)
{
    switch (conclusion) {
    case WorkflowConclusion::success:
        return QStringLiteral("success");
    case WorkflowConclusion::failure:
        return QStringLiteral("failure");
    case WorkflowConclusion::timedOut:
        return QStringLiteral("timed_out");
    case WorkflowConclusion::cancelled:
        return QStringLiteral("cancelled");
    case WorkflowConclusion::skipped:
        return QStringLiteral("skipped");
    case WorkflowConclusion::neutral:
        return QStringLiteral("neutral");
    case WorkflowConclusion::actionRequired:
        return QStringLiteral("action_required");
    case WorkflowConclusion::startupFailure:
        return QStringLiteral("startup_failure");
    case WorkflowConclusion::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString subjectIdentifier(const QString& repositoryFullName, qint64 number)
{
    // Built in place: the poll rules make one of these for every pull request and issue.
    QString identifier;
    // 21 is one character for '#' plus 20 for the longest qint64, which is a minus sign and 19
    // digits, so the appends never outgrow the buffer.
    identifier.reserve(repositoryFullName.size() + 21);
    identifier.append(repositoryFullName).append(QLatin1Char('#'));
    identifier.append(QString::number(number));
    return identifier;
}

namespace {

// Takes a plain QString, so callers holding an optional status must test that it is set before
// dereferencing it.
bool equalsIgnoringCase(const QString& text, QLatin1StringView expected)
{
    return text.compare(expected, Qt::CaseInsensitive) == 0;
}

} // namespace

// ---- MentionCandidate ---------------------------------------------------------------------

MentionCandidate MentionCandidate::make(QString repositoryFullName, QString subjectID, QString title,
    QString bodyText, QList<IssueCommentSignal> comments, std::optional<QUrl> url,
    std::optional<Timestamp> createdAt, Timestamp updatedAt, bool viewerHasReacted)
{
    // The values fill the struct in declaration order. The first four are all QString, so
    // reordering those fields in the header would still compile and silently swap their contents.
    return {std::move(repositoryFullName), std::move(subjectID), std::move(title), std::move(bodyText),
        std::move(comments), std::move(url), createdAt.value_or(updatedAt), updatedAt, viewerHasReacted};
}

// ---- Check runs ---------------------------------------------------------------------------

bool PullRequestCheckRunSignal::isCompleted() const
{
    // Says that the run ended, not how: a failed run is completed as well.
    return equalsIgnoringCase(status, QLatin1StringView("completed"));
}

// Judges the conclusion alone and does not look at the status. Whether the other runs have ended
// is the question `allChecksCompleted` answers.
bool PullRequestCheckRunSignal::isFailure() const
{
    if (!conclusion) {
        return false;
    }
    const QString lower = conclusion->toLower();
    return lower == QLatin1StringView("failure") || lower == QLatin1StringView("timed_out");
}

PullRequestCheckSignal PullRequestCheckSignal::make(QString repositoryFullName, qint64 number, QString title,
    std::optional<QString> author, std::optional<QUrl> url, QString headSHA,
    QList<PullRequestCheckRunSignal> checkRuns, std::optional<Timestamp> updatedAt)
{
    // The latest time must be worked out before the return statement, because `checkRuns` is moved
    // from there. Starting at the distant past lets any real time win and leaves that value
    // standing for an empty list.
    Timestamp latest = Timestamp::distantPast();
    for (const PullRequestCheckRunSignal& run : checkRuns) {
        latest = std::max(latest, run.updatedAt);
    }
    return {std::move(repositoryFullName), number, std::move(title), std::move(author), std::move(url),
        std::move(headSHA), std::move(checkRuns), updatedAt.value_or(latest)};
}

bool PullRequestCheckSignal::allChecksCompleted() const
{
    // `std::all_of` is true for an empty range, so without the first test a pull request with no
    // checks at all would count as completed.
    return !checkRuns.isEmpty()
        && std::all_of(checkRuns.cbegin(), checkRuns.cend(),
            [](const PullRequestCheckRunSignal& run) { return run.isCompleted(); });
}

QList<QString> PullRequestCheckSignal::failedCheckNames() const
{
    QList<QString> names;
    for (const PullRequestCheckRunSignal& run : checkRuns) {
        if (run.isFailure()) {
            names.append(run.name);
        }
    }
    return names;
}

// Walks the runs in the same order as `failedCheckNames`, so the address belongs to the first name
// in that list. It stops at that run even when it has no address, rather than borrowing one from a
// later failure.
std::optional<QUrl> PullRequestCheckSignal::firstFailedCheckURL() const
{
    for (const PullRequestCheckRunSignal& run : checkRuns) {
        if (run.isFailure()) {
            return run.url;
        }
    }
    return std::nullopt;
}

// With failures at 10:00 and 10:05 and a pass at 10:20 the result is 10:05, while the fallback
// time in `make` would be 10:20.
Timestamp PullRequestCheckSignal::failedAt() const
{
    Timestamp latest = Timestamp::distantPast();
    for (const PullRequestCheckRunSignal& run : checkRuns) {
        if (run.isFailure()) {
            latest = std::max(latest, run.updatedAt);
        }
    }
    return latest;
}

// ---- Workflow runs ------------------------------------------------------------------------

bool WorkflowRunSignal::isWaitingForApproval() const
{
    // The status is optional and is tested before it is read. A run without one can still count
    // through its conclusion.
    if (status && equalsIgnoringCase(*status, QLatin1StringView("waiting"))) {
        return true;
    }
    return conclusion == WorkflowConclusion::actionRequired;
}

// Accepts the start failure from either field, the parsed conclusion or the raw status text.
bool WorkflowRunSignal::failedToStart() const
{
    if (conclusion == WorkflowConclusion::startupFailure) {
        return true;
    }
    return status && equalsIgnoringCase(*status, QLatin1StringView("startup_failure"));
}

bool WorkflowRunSignal::isPullRequestEvent() const
{
    // A prefix test, so "pull_request_target" and "pull_request_review" count along with
    // "pull_request". A run without an event is not a pull-request run.
    return event && event->startsWith(QLatin1StringView("pull_request"), Qt::CaseSensitive);
}

bool WorkflowRunSignal::supersedes(const WorkflowRunSignal& other) const
{
    // A run never replaces itself, even when two records of the same id carry different times.
    if (id == other.id || isPullRequestEvent() || other.isPullRequestEvent()) {
        return false;
    }
    // Repository names match in any letter case, but the workflow name and branch below must match
    // exactly, since Git branch names are case-sensitive.
    if (repositoryFullName.compare(other.repositoryFullName, Qt::CaseInsensitive) != 0) {
        return false;
    }
    if (name != other.name || branch != other.branch) {
        return false;
    }
    // Creation time decides and the update time only breaks a tie. Both comparisons are strict, so
    // of two runs at most one supersedes the other, and with both times equal neither does.
    return createdAt > other.createdAt || (createdAt == other.createdAt && updatedAt > other.updatedAt);
}

// ---- Poll input --------------------------------------------------------------------------

QList<PullRequestSignal> mergedPullRequests(
    const QList<PullRequestSignal>& first, const QList<PullRequestSignal>& second)
{
    QList<PullRequestSignal> result;
    result.reserve(first.size() + second.size());
    QHash<QString, qsizetype> positionBySubject;
    positionBySubject.reserve(first.size() + second.size());
    // Example: [A#1, B#2] followed by [B#2 with reviews, C#3] gives [A#1, B#2 with reviews, C#3].
    // The newer B#2 takes the old slot, so the order of first appearance holds.
    const auto put = [&](const PullRequestSignal& pullRequest) {
        const QString subject = pullRequest.subjectID();
        const auto found = positionBySubject.constFind(subject);
        if (found != positionBySubject.cend()) {
            result[*found] = pullRequest;
            return;
        }
        // The size is read before the append, which makes it the index the new record is about to
        // get.
        positionBySubject.insert(subject, result.size());
        result.append(pullRequest);
    };
    for (const PullRequestSignal& pullRequest : first) {
        put(pullRequest);
    }
    // The second list must go through after the first, because the last record put for a subject
    // is the one that stays.
    for (const PullRequestSignal& pullRequest : second) {
        put(pullRequest);
    }
    return result;
}

NotificationPollInput NotificationPollInput::merged(const NotificationPollInput& other) const
{
    NotificationPollInput result;
    result.mentionCandidates = mentionCandidates + other.mentionCandidates;
    result.pullRequests = mergedPullRequests(pullRequests, other.pullRequests);
    // Merged apart from `pullRequests`, so a pull request present in both lists keeps a record in
    // each.
    result.reviewRequestPullRequests
        = mergedPullRequests(reviewRequestPullRequests, other.reviewRequestPullRequests);
    result.assignedSubjects = assignedSubjects + other.assignedSubjects;
    result.pullRequestChecks = pullRequestChecks + other.pullRequestChecks;
    result.workflowRuns = workflowRuns + other.workflowRuns;
    result.pendingDeployments = pendingDeployments + other.pendingDeployments;
    result.checkedPendingDeploymentRunIDs
        = checkedPendingDeploymentRunIDs + other.checkedPendingDeploymentRunIDs;
    result.viewerReactedItemIDs = viewerReactedItemIDs + other.viewerReactedItemIDs;
    result.completedScopes = completedScopes + other.completedScopes;
    result.failedRepositories = failedRepositories + other.failedRepositories;
    // For a repository in both inputs, `insert` replaces this input's value with the one from
    // `other` and does not join the two. The resumes and unfinished reads below follow the same
    // rule, so the order of the operands matters.
    result.followedWorkflowRunIDs = followedWorkflowRunIDs;
    result.followedWorkflowRunIDs.insert(other.followedWorkflowRunIDs);
    result.workflowRunResumes = workflowRunResumes;
    result.workflowRunResumes.insert(other.workflowRunResumes);
    result.lookedUpWorkflowRunIDs = lookedUpWorkflowRunIDs + other.lookedUpWorkflowRunIDs;
    result.unfinishedSearches = unfinishedSearches;
    for (auto entry = other.unfinishedSearches.cbegin(); entry != other.unfinishedSearches.cend(); ++entry) {
        // `operator[]` creates an empty set for a repository not yet known, so its kinds are added
        // either way, and a kind unfinished in one input stays unfinished in the result.
        result.unfinishedSearches[entry.key()].unite(entry.value());
    }
    // Two listings of one repository's runs reach as far as the deeper one.
    result.workflowRunListingReaches = workflowRunListingReaches;
    for (auto entry = other.workflowRunListingReaches.cbegin();
         entry != other.workflowRunListingReaches.cend(); ++entry) {
        const auto known = result.workflowRunListingReaches.constFind(entry.key());
        // A smaller run number means a deeper listing: reaches of 900 and 400 merge to 400, and 0,
        // a listing read to its end, wins over any positive number.
        if (known == result.workflowRunListingReaches.cend() || entry.value() < *known) {
            result.workflowRunListingReaches.insert(entry.key(), entry.value());
        }
    }
    // Read by both, a repository counts as read from the earlier start.
    result.repositoryReadStarts = repositoryReadStarts;
    for (auto entry = other.repositoryReadStarts.cbegin(); entry != other.repositoryReadStarts.cend();
         ++entry) {
        const auto known = result.repositoryReadStarts.constFind(entry.key());
        // A repository missing on one side simply takes the other side's start; absence is not
        // treated as an earlier time.
        if (known == result.repositoryReadStarts.cend() || entry.value() < *known) {
            result.repositoryReadStarts.insert(entry.key(), entry.value());
        }
    }
    result.unfinishedReads = unfinishedReads;
    result.unfinishedReads.insert(other.unfinishedReads);
    return result;
}

bool NotificationPollInput::workflowRunListingReached(const QString& repositoryFullName, qint64 runID) const
{
    const auto reached = workflowRunListingReaches.constFind(repositoryFullName.toLower());
    // A repository without an entry was not listed and gives false, which differs from an entry of
    // 0. With a reach of 500, run 500 is covered and run 499 is not.
    return reached != workflowRunListingReaches.cend() && *reached <= runID;
}

bool NotificationPollInput::searchUnfinished(const QString& repositoryFullName, NotificationKind kind) const
{
    // `value` gives an empty set for a repository without an entry, so the answer is then false.
    return unfinishedSearches.value(repositoryFullName.toLower()).contains(kind);
}

bool NotificationPollInput::repositoryFailed(
    const QString& repositoryFullName, GitHubNotificationPollScope scope) const
{
    return std::any_of(failedRepositories.cbegin(), failedRepositories.cend(),
        [&repositoryFullName, scope](const RepositoryPollFailure& failure) {
            // A refusal of the workflow runs alone does not count here, because the repository's
            // other signals were still read. Failures keep the name as given, not lowered like the
            // hash keys, hence the comparison in any letter case.
            return failure.scope == scope && failure.part == RepositoryPart::everything
                && failure.repositoryFullName.compare(repositoryFullName, Qt::CaseInsensitive) == 0;
        });
}

// ---- Hashing ------------------------------------------------------------------------------

using signalhashing::fields;

// Hashed fields must also take part in `operator==`, or equal records could hash differently; the
// defaulted comparison covers them all.
template <class Place> size_t qHash(const CommentSignal<Place>& v, size_t seed)
{
    return fields(seed, v.id, v.author, v.bodyText, v.url, v.createdAt, v.viewerHasReacted);
}

// The template's body is in this source file, so other files can link only against the
// instantiations named here. A new kind of comment needs its own line.
template size_t qHash(const IssueCommentSignal& value, size_t seed);
template size_t qHash(const ReviewThreadCommentSignal& value, size_t seed);

size_t qHash(const MentionCandidate& v, size_t seed)
{
    return fields(seed, v.repositoryFullName, v.subjectID, v.title, v.bodyText, v.comments, v.url,
        v.createdAt, v.updatedAt, v.viewerHasReacted);
}

size_t qHash(const PullRequestReviewSignal& v, size_t seed)
{
    return fields(seed, v.id, v.author, v.state, v.bodyText, v.url, v.submittedAt);
}

size_t qHash(const ReviewThreadSignal& v, size_t seed)
{
    return fields(seed, v.id, v.isResolved, v.resolvedBy, v.path, v.comments);
}

// The reviews and threads are hashed too, so records that differ only in their conversation are
// not treated alike by design of the field list.
size_t qHash(const PullRequestSignal& v, size_t seed)
{
    return fields(seed, v.repositoryFullName, v.number, v.title, v.author, v.url, v.updatedAt, v.state,
        v.isDraft, v.headSHA, v.reviews, v.reviewThreads);
}

size_t qHash(const AssignedSubjectSignal& v, size_t seed)
{
    return fields(seed, v.repositoryFullName, v.number, v.title, v.kind, v.author, v.url, v.updatedAt);
}

size_t qHash(const PullRequestCheckRunSignal& v, size_t seed)
{
    return fields(seed, v.name, v.status, v.conclusion, v.url, v.updatedAt);
}

size_t qHash(const PullRequestCheckSignal& v, size_t seed)
{
    return fields(
        seed, v.repositoryFullName, v.number, v.title, v.author, v.url, v.headSHA, v.checkRuns, v.updatedAt);
}

size_t qHash(const WorkflowRunSignal& v, size_t seed)
{
    return fields(seed, v.id, v.repositoryFullName, v.name, v.title, v.branch, v.actor, v.triggeringActor,
        v.event, v.status, v.conclusion, v.htmlURL, v.createdAt, v.updatedAt);
}

// The run goes in as a whole through its own overload above, so two environments waiting on the
// same run differ by their own fields.
size_t qHash(const PendingDeploymentSignal& v, size_t seed)
{
    return fields(seed, v.run, v.environmentID, v.environmentName, v.currentUserCanApprove, v.reviewers);
}

} // namespace tarnwhistle
