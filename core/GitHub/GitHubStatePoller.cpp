#include "GitHubStatePoller.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubLogging.h"
#include "GitHub/GitHubQueries.h"
#include "GitHub/GitHubRepositoryFailures.h"
#include "Notifications/NotificationRuleSupport.h"
#include "Support/ISO8601.h"

#include <QHash>

namespace tarnwhistle {

namespace {

// Pull requests keyed by subject id: a later find replaces an earlier one in place, and the
// result keeps the order in which each subject was first met.
class PullRequestsBySubject {
public:
    void put(const PullRequestSignal& pullRequest)
    {
        const QString key = pullRequest.subjectID();
        if (const auto found = m_index.constFind(key); found != m_index.cend()) {
            m_values[*found] = pullRequest;
            return;
        }
        m_index.insert(key, m_values.size());
        m_values.append(pullRequest);
    }
    const QList<PullRequestSignal>& values() const { return m_values; }

private:
    QHash<QString, qsizetype> m_index;
    QList<PullRequestSignal> m_values;
};

std::optional<qint64> runIDOfSubject(const QString& subjectID)
{
    const qsizetype start
        = (subjectID.startsWith(QLatin1Char('+')) || subjectID.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (start >= subjectID.size()) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < subjectID.size(); ++i) {
        if (subjectID.at(i) < QLatin1Char('0') || subjectID.at(i) > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 value = subjectID.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QHash<qint64, RunApprovalItems> activeApprovalItems(const QList<NotificationItem>& activeItems)
{
    QHash<qint64, RunApprovalItems> items;
    for (const NotificationItem& item : activeItems) {
        if (item.kind != NotificationKind::approvalRequested || item.isDismissed) {
            continue;
        }
        if (const std::optional<qint64> runID = runIDOfSubject(item.subjectID)) {
            RunApprovalItems& run = items[*runID];
            run.count += 1;
            run.runUpdatedAt = std::max(run.runUpdatedAt, item.updatedAt);
        }
    }
    return items;
}

// Subtracted from where a repository's runs were last read, so that a run created while that read
// went on is not passed over.
constexpr double workflowRunOverlap = 300;

// Per repository (lower-cased full name), how far back its runs are read: to where the scope last
// read it, going on where a listing stopped at its ceiling, and to the oldest run a standing
// workflow item names. An approval request is judged by its own run, read by its id.
QHash<QString, WorkflowRunReach> workflowRunReaches(const QList<RepositorySelection>& repositories,
    const QList<NotificationItem>& activeItems, std::optional<Timestamp> lastSuccessfulScopePollAt,
    const RepositoryEventStarts& repositoryStarts, const GitHubOwedWorkflowRuns& owedRuns, Timestamp now)
{
    QHash<QString, WorkflowRunReach> reaches;
    for (const RepositorySelection& selection : repositories) {
        const QString key = selection.repository.fullName.toLower();
        const auto start = repositoryStarts.constFind(key);
        const Timestamp readFrom = start != repositoryStarts.cend()
            ? *start
            : lastSuccessfulScopePollAt.value_or(now - rules::lookback);
        const auto resume = owedRuns.resumeByRepository.constFind(key);
        reaches.insert(key,
            {readFrom - workflowRunOverlap,
                resume != owedRuns.resumeByRepository.cend() ? std::optional(*resume) : std::nullopt});
    }
    for (const NotificationItem& item : activeItems) {
        const bool namesRun = item.kind == NotificationKind::workflowFailed
            || item.kind == NotificationKind::workflowStartFailed;
        if (item.isDismissed || !namesRun) {
            continue;
        }
        const std::optional<qint64> runID = runIDOfSubject(item.subjectID);
        const auto reach = reaches.find(item.repositoryFullName.toLower());
        if (!runID.has_value() || reach == reaches.end()) {
            continue;
        }
        reach->namedRunIDs.insert(runID.value());
    }
    return reaches;
}

// Per repository (lower-cased full name), the runs read by their id unless the listing brings
// them: the ones seen unfinished, and those of the standing approval requests.
QHash<QString, QSet<qint64>> followedRunIDs(
    const QList<NotificationItem>& activeItems, const GitHubOwedWorkflowRuns& owedRuns)
{
    QHash<QString, QSet<qint64>> followed;
    for (auto entry = owedRuns.followedRunIDsByRepository.cbegin();
         entry != owedRuns.followedRunIDsByRepository.cend(); ++entry) {
        followed[entry.key()].unite(QSet<qint64>(entry->cbegin(), entry->cend()));
    }
    for (const NotificationItem& item : activeItems) {
        if (item.kind != NotificationKind::approvalRequested || item.isDismissed) {
            continue;
        }
        if (const std::optional<qint64> runID = runIDOfSubject(item.subjectID)) {
            followed[item.repositoryFullName.toLower()].insert(*runID);
        }
    }
    return followed;
}

// The runs to follow after a round that read `runs`: the unfinished ones, unless they began before
// the look-back, where a run stuck that long is no longer awaited.
QList<qint64> unfinishedRunIDs(const QList<WorkflowRunSignal>& runs, Timestamp now)
{
    QList<qint64> ids;
    for (const WorkflowRunSignal& run : runs) {
        if (run.status && *run.status != QLatin1String("completed") && run.createdAt > now - rules::lookback
            && !ids.contains(run.id)) {
            ids.append(run.id);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The failed-checks items that stand (not dismissed), by id.
QSet<QString> openCheckFailureItemIDs(const QList<NotificationItem>& activeItems)
{
    QSet<QString> ids;
    for (const NotificationItem& item : activeItems) {
        if (item.kind == NotificationKind::pullRequestChecksFailed && !item.isDismissed) {
            ids.insert(item.id);
        }
    }
    return ids;
}

// Whether the check runs of a pull request's head commit are read: when a suite of it completed with
// a failure, and, while the failed-checks item of that commit stands, when a suite still runs. A job
// run again puts its whole suite back in progress while the suite's other jobs keep their results,
// failures among them, so only the check runs tell whether a check still fails. A pull request whose
// checks merely run, with no item standing, costs no request.
bool readsCheckRuns(const GraphQLCheckRollup& rollup, const PullRequestSignal& pullRequest,
    const QSet<QString>& openCheckFailures)
{
    if (rollup.hasCompletedFailure()) {
        return true;
    }
    return rollup.hasUnfinishedSuite() && pullRequest.headSHA
        && openCheckFailures.contains(
            rules::pullRequestChecksFailedItemID(pullRequest.subjectID(), *pullRequest.headSHA));
}

QList<SearchNode> nodesOf(const std::optional<GraphQLSearchResult>& result)
{
    return result ? result->nodes : QList<SearchNode>();
}

// A refusal of the repository's workflow runs alone: its searches answered, so a 403 that is no
// quota is about this kind of request (a sign-in without the Actions permission), and costs the
// runs and the deployments waiting on them, not the repository's other signals.
std::optional<RepositoryPollFailure> refusedWorkflowRuns(
    const GitHubAPIClientError& error, const GitHubRepository& repository)
{
    std::optional<RepositoryPollFailure> failure
        = repositoryPollFailure(error, repository.fullName, GitHubNotificationPollScope::state);
    if (!failure || failure->statusCode != 403) {
        return std::nullopt;
    }
    qCDebug(lcGitHub, "the workflow runs of %s were refused, its other signals count: %s",
        qUtf8Printable(repository.fullName), qUtf8Printable(loggedError(error)));
    failure->part = RepositoryPart::workflowRuns;
    return failure;
}

} // namespace

GitHubStatePoller::GitHubStatePoller(GitHubRequests& requests)
    : m_requests(requests)
    , m_pages(requests)
{
}

// ---- The state scope ------------------------------------------------------------------------

StateSearchVariables GitHubStatePoller::stateSearchVariables(
    const GitHubRepository& repository, const GitHubAccount& account, const FilterSettings& settings)
{
    const QString repo = QStringLiteral("repo:") + repository.fullName;
    QString reviewRequests = repo + QStringLiteral(" is:pr is:open");
    if (!settings.reviewRequestsIncludeDrafts) {
        reviewRequests += QStringLiteral(" draft:false");
    }
    reviewRequests += QStringLiteral(" review-requested:@me");
    return {reviewRequests, repo + QStringLiteral(" is:open assignee:@me sort:updated-desc"),
        repo + QStringLiteral(" is:pr is:open author:") + account.login
            + QStringLiteral(" sort:updated-desc"),
        repo + QStringLiteral(" is:pr is:open review-requested:@me sort:updated-desc")};
}

QCoro::Task<GraphQLStateSearchResponse> GitHubStatePoller::graphqlStateSearch(GitHubRepository repository,
    GitHubAccount account, FilterSettings settings, AuthSettings authSettings, std::stop_token stop)
{
    const StateSearchVariables variables = stateSearchVariables(repository, account, settings);
    co_return co_await m_requests.graphql<GraphQLStateSearchResponse>(GitHubQueries::statePollQuery(),
        variables.toJson(), QStringLiteral("graphql:state:") + repository.fullName, std::move(authSettings),
        stop);
}

QCoro::Task<GraphQLStateSearchResponse> GitHubStatePoller::readRemainingPages(GitHubRepository repository,
    StateSearchVariables variables, FilterSettings settings, GraphQLStateSearchResponse firstPages,
    AuthSettings authSettings, std::stop_token stop, RepositorySignals* found)
{
    // What stands is judged by what the searches show: each is read whole, past its first page,
    // where its kind of item is asked for. The pull-request searches serve the checks.
    struct Search {
        std::optional<GraphQLSearchResult> GraphQLStateSearchResponse::*result;
        QString text;
        const char* alias;
        NotificationKind kind;
        bool wanted;
    };
    const Search searches[] = {
        {&GraphQLStateSearchResponse::reviewRequests, variables.reviewRequests, "reviewRequests",
            NotificationKind::reviewRequested, settings.reviewRequestsEnabled},
        {&GraphQLStateSearchResponse::assigned, variables.assigned, "assigned",
            NotificationKind::assignedSubject, settings.assignedItemsEnabled},
        {&GraphQLStateSearchResponse::ownPullRequests, variables.ownPullRequests, "ownPullRequests",
            NotificationKind::pullRequestChecksFailed, settings.pullRequestCheckFailuresEnabled},
        {&GraphQLStateSearchResponse::reviewRequestedPullRequests, variables.reviewRequestedPullRequests,
            "reviewRequestedPullRequests", NotificationKind::pullRequestChecksFailed,
            settings.pullRequestCheckFailuresEnabled},
    };
    GraphQLStateSearchResponse answer = firstPages;
    for (const Search& search : searches) {
        std::optional<GraphQLSearchResult>& result = answer.*search.result;
        if (!search.wanted || !result) {
            continue;
        }
        const SearchPaging paging{GitHubQueries::stateSearchPageQuery(), search.text,
            QStringLiteral("graphql:state:") + repository.fullName + QLatin1Char(':')
                + QLatin1String(search.alias),
            std::nullopt};
        const SearchPages pages = co_await m_pages.read(paging, *result, authSettings, stop);
        result->nodes = pages.nodes;
        if (pages.isCut) {
            found->unfinishedSearches.insert(search.kind);
        }
    }
    co_return answer;
}

QList<PullRequestSignal> GitHubStatePoller::addSearchResults(const GraphQLStateSearchResponse& answer,
    const QSet<QString>& openCheckFailures, RepositorySignals& found)
{
    PullRequestsBySubject checkCandidates;
    const QList<SearchNode> reviewRequestNodes = nodesOf(answer.reviewRequests);
    const QList<SearchNode> assignedNodes = nodesOf(answer.assigned);
    for (const QList<SearchNode>& nodes : {reviewRequestNodes, assignedNodes, nodesOf(answer.ownPullRequests),
             nodesOf(answer.reviewRequestedPullRequests)}) {
        for (const SearchNode& node : nodes) {
            const std::optional<PullRequestSignal> pullRequest = node.pullRequestSignal();
            if (!pullRequest) {
                continue;
            }
            found.pullRequests.append(*pullRequest);
            const std::optional<GraphQLCheckRollup> rollup = node.checkRollup();
            if (rollup && readsCheckRuns(*rollup, *pullRequest, openCheckFailures)) {
                checkCandidates.put(*pullRequest);
            }
        }
    }
    for (const SearchNode& node : reviewRequestNodes) {
        if (const std::optional<PullRequestSignal> pullRequest = node.pullRequestSignal()) {
            found.reviewRequestPullRequests.append(*pullRequest);
        }
    }
    for (const SearchNode& node : assignedNodes) {
        if (const std::optional<AssignedSubjectSignal> subject = node.assignedSubjectSignal()) {
            found.assignedSubjects.append(*subject);
        }
    }
    return checkCandidates.values();
}

QCoro::Task<> GitHubStatePoller::addWorkflowRuns(GitHubRepository repository, FilterSettings settings,
    QHash<qint64, RunApprovalItems> approvalItems, WorkflowRunReach reach, QSet<qint64> followed,
    AuthSettings authSettings, std::stop_token stop, RepositorySignals* found)
{
    QList<WorkflowRunSignal> runs;
    try {
        const QSet<qint64> namedRunIDs = reach.namedRunIDs;
        const WorkflowRunListing fetched = co_await fetchWorkflowRuns(
            repository, authSettings, settings.approvalRequestsEnabled, std::move(reach), stop);
        if (fetched.stoppedAboveNamedRuns) {
            followed.unite(namedRunIDs);
        }
        // Only a listing with the runs of pull-request events may tell that a waiting run is gone.
        if (settings.approvalRequestsEnabled) {
            found->reachedRunID = fetched.reachedRunID;
        }
        found->stoppedAt = fetched.stoppedAt;
        runs = fetched.runs;
        QCoro::Task<QList<WorkflowRunSignal>> following
            = followedRuns(repository, fetched.runs, std::move(followed), authSettings, stop, found);
        runs.append(co_await std::move(following));
        found->followedRunIDs = unfinishedRunIDs(runs, m_requests.gitHubClock().now());
    } catch (const GitHubAPIClientError& error) {
        std::optional<RepositoryPollFailure> refused = refusedWorkflowRuns(error, repository);
        if (!refused) {
            throw;
        }
        found->refusedParts.append(std::move(*refused));
        runs.clear();
        found->lookedUpRunIDs.clear();
        found->stoppedAt.reset();
        found->followedRunIDs.reset();
    }
    found->workflowRuns.append(runs);
    if (!settings.approvalRequestsEnabled) {
        co_return;
    }
    for (const WorkflowRunSignal& run : runs) {
        // A run that already has its one approval item is not asked about again until it moves:
        // once a deployment is approved, the run may go on to wait for another environment.
        const RunApprovalItems standing = approvalItems.value(run.id);
        if (!run.isWaitingForApproval() || (standing.count == 1 && run.updatedAt <= standing.runUpdatedAt)) {
            continue;
        }
        found->checkedPendingDeploymentRunIDs.insert(run.id);
        found->pendingDeployments.append(co_await fetchPendingDeployments(run, authSettings, stop));
    }
}

QCoro::Task<GitHubStatePoller::RepositorySignals> GitHubStatePoller::pollRepository(
    RepositorySelection selection, GitHubAccount account, FilterSettings settings,
    QHash<qint64, RunApprovalItems> approvalItems, WorkflowRunReach runReach, QSet<qint64> followedRunIDs,
    QSet<QString> openCheckFailures, AuthSettings authSettings, std::stop_token stop)
{
    RepositorySignals found;
    const GraphQLStateSearchResponse firstPages
        = co_await graphqlStateSearch(selection.repository, account, settings, authSettings, stop);
    const GraphQLStateSearchResponse answer = co_await readRemainingPages(selection.repository,
        stateSearchVariables(selection.repository, account, settings), settings, firstPages, authSettings,
        stop, &found);
    const QList<PullRequestSignal> checkCandidates = addSearchResults(answer, openCheckFailures, found);
    if (settings.workflowFailuresEnabled || settings.approvalRequestsEnabled) {
        co_await addWorkflowRuns(selection.repository, settings, std::move(approvalItems),
            std::move(runReach), std::move(followedRunIDs), authSettings, stop, &found);
    }
    if (settings.pullRequestCheckFailuresEnabled) {
        found.pullRequestChecks.append(co_await fetchPullRequestChecks(checkCandidates, authSettings, stop));
    }
    co_return found;
}

// What one poll of the state scope has gathered from the repositories read so far; nothing of it
// outlives the call.
struct GitHubStatePoller::StatePollState {
    PullRequestsBySubject pullRequests;
    PullRequestsBySubject reviewRequestPullRequests;
    NotificationPollInput input;
    QList<RepositoryPollFailure> refusedParts;

    // What the repository `key` (its lower-cased full name), read from `readStart`, brought.
    void add(const RepositorySignals& found, const QString& key, Timestamp readStart)
    {
        for (const PullRequestSignal& pullRequest : found.pullRequests) {
            pullRequests.put(pullRequest);
        }
        for (const PullRequestSignal& pullRequest : found.reviewRequestPullRequests) {
            reviewRequestPullRequests.put(pullRequest);
        }
        input.assignedSubjects.append(found.assignedSubjects);
        input.workflowRuns.append(found.workflowRuns);
        if (found.reachedRunID) {
            input.workflowRunListingReaches.insert(key, *found.reachedRunID);
        }
        if (found.followedRunIDs) {
            input.followedWorkflowRunIDs.insert(key, *found.followedRunIDs);
        }
        if (found.stoppedAt) {
            input.workflowRunResumes.insert(key, *found.stoppedAt);
        }
        input.lookedUpWorkflowRunIDs.unite(found.lookedUpRunIDs);
        input.checkedPendingDeploymentRunIDs.unite(found.checkedPendingDeploymentRunIDs);
        input.pendingDeployments.append(found.pendingDeployments);
        input.pullRequestChecks.append(found.pullRequestChecks);
        refusedParts.append(found.refusedParts);
        input.repositoryReadStarts.insert(key, readStart);
        if (!found.unfinishedSearches.isEmpty()) {
            input.unfinishedSearches[key].unite(found.unfinishedSearches);
        }
    }

    // The poll's input, with the repositories that failed as a whole (`failed`).
    NotificationPollInput finished(const QList<RepositoryPollFailure>& failed)
    {
        input.pullRequests = pullRequests.values();
        input.reviewRequestPullRequests = reviewRequestPullRequests.values();
        input.completedScopes = {GitHubNotificationPollScope::state};
        input.failedRepositories = failed + refusedParts;
        return std::move(input);
    }
};

QCoro::Task<NotificationPollInput> GitHubStatePoller::poll(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings settings, QList<NotificationItem> activeItems,
    AuthSettings authSettings, std::stop_token stop, std::optional<Timestamp> lastSuccessfulScopePollAt,
    RepositoryEventStarts repositoryStarts, GitHubOwedWorkflowRuns owedRuns)
{
    StatePollState state;
    RepositoryFailureLog failures(GitHubNotificationPollScope::state);
    const QHash<qint64, RunApprovalItems> approvalItems = activeApprovalItems(activeItems);
    const QHash<QString, WorkflowRunReach> runReaches = workflowRunReaches(repositories, activeItems,
        lastSuccessfulScopePollAt, repositoryStarts, owedRuns, m_requests.gitHubClock().now());
    const QHash<QString, QSet<qint64>> followed = followedRunIDs(activeItems, owedRuns);
    const QSet<QString> openCheckFailures = openCheckFailureItemIDs(activeItems);
    for (const RepositorySelection& selection : repositories) {
        if (!selection.isMonitored) {
            continue;
        }
        throwIfStopped(stop);
        // The repository counts as read from here: what changes while it is read may be missed.
        const MonotonicTime readStart = m_requests.gitHubClock().monotonicNow();
        const QString key = selection.repository.fullName.toLower();
        QCoro::Task<RepositorySignals> reading = pollRepository(selection, account, settings, approvalItems,
            runReaches.value(key), followed.value(key), openCheckFailures, authSettings, stop);
        const std::optional<RepositorySignals> found
            = co_await failures.attempt(std::move(reading), selection.repository.fullName, stop);
        if (found) {
            // Dated once GitHub's answers told its time: the first read after a start begins before any.
            state.add(*found, key, m_requests.gitHubClock().timeAt(readStart));
        }
    }
    failures.throwIfAllFailed();
    co_return state.finished(failures.failures());
}

// ---- Checks ---------------------------------------------------------------------------------

QCoro::Task<QList<PullRequestCheckRunSignal>> GitHubStatePoller::fetchCheckRuns(
    GitHubRepository repository, QString headSHA, AuthSettings settings, std::stop_token stop)
{
    std::optional<QString> path = GitHubRequests::repositoryPath(repository) + QStringLiteral("/commits/")
        + GitHubRequests::pathSegment(headSHA) + QStringLiteral("/check-runs?per_page=100");
    QList<PullRequestCheckRunSignal> checkRuns;
    while (path) {
        const RESTPage<CheckRunsResponse> page
            = co_await m_requests.restPage<CheckRunsResponse>(*path, settings, stop);
        for (const CheckRunDTO& run : page.value.checkRuns) {
            std::optional<Timestamp> updated = ISO8601::parse(run.completedAt);
            if (!updated) {
                updated = ISO8601::parse(run.startedAt);
            }
            checkRuns.append({run.name.value_or(QStringLiteral("Check run")),
                run.status.value_or(QStringLiteral("unknown")), run.conclusion,
                run.detailsURL ? run.detailsURL : run.htmlURL, updated.value_or(Timestamp::distantPast())});
        }
        path = page.nextPath;
    }
    co_return checkRuns;
}

QCoro::Task<QList<PullRequestCheckSignal>> GitHubStatePoller::fetchPullRequestChecks(
    QList<PullRequestSignal> pullRequests, AuthSettings settings, std::stop_token stop)
{
    QList<PullRequestCheckSignal> checks;
    for (const PullRequestSignal& pullRequest : pullRequests) {
        if (!pullRequest.headSHA || pullRequest.headSHA->isEmpty()) {
            continue;
        }
        const GitHubRepository repository
            = GitHubRepository::fromFullName(pullRequest.repositoryFullName, false);
        QList<PullRequestCheckRunSignal> runs
            = co_await fetchCheckRuns(repository, *pullRequest.headSHA, settings, stop);
        if (runs.isEmpty()) {
            continue;
        }
        checks.append(PullRequestCheckSignal::make(pullRequest.repositoryFullName, pullRequest.number,
            pullRequest.title, pullRequest.author, pullRequest.url, *pullRequest.headSHA, std::move(runs)));
    }
    co_return checks;
}

} // namespace tarnwhistle
