/*
 * Polls each monitored repository in turn with separate searches and requests for runs and checks,
 * and turns the finds into one NotificationPollInput. poll() awaits its steps one after another;
 * each returns a CombinedPollState of its own, which poll() adds to the running one before the
 * next step begins. That order matters, since the check step reuses the review requests the state
 * step has added. The settings decide which steps send anything. Nothing here catches an
 * exception, so a failed or stopped step ends the whole poll and no partial input comes out.
 */
#include "GitHubCombinedPoller.h"

#include "Foundation/CancellationError.h"
#include "GitHubApprovalRuns.h"
#include "GitHubConversationSearch.h"
#include "GitHubReactions.h"

#include <QMap>

#include <algorithm>

namespace tarnwhistle {

namespace {

// Files the pull requests among `nodes` under their subject ID and passes over a node for which
// pullRequestSignal() gives nothing. A subject already in the map is overwritten, so the order of
// calls decides which version stays.
void putPullRequests(const QList<SearchNode>& nodes, QMap<QString, PullRequestSignal>& into)
{
    for (const SearchNode& node : nodes) {
        if (std::optional<PullRequestSignal> pullRequest = node.pullRequestSignal()) {
            into.insert(pullRequest->subjectID(), std::move(*pullRequest));
        }
    }
}

// The cache keys of the searches dated "updated:>=" up to the date: a search of a later day
// supersedes the answer of an earlier one, which would otherwise stay in the cache for good.
QString datedSearchKeyPrefix(const QString& query)
{
    // The query must contain this qualifier. For "repo:o/r is:issue updated:>=DAY
    // sort:updated-desc" the prefix is "graphql:repo:o/r is:issue updated:>=", which is the same
    // on any day and still tells repositories and kinds of search apart.
    const QLatin1String qualifier(">=");
    return QStringLiteral("graphql:") + query.left(query.indexOf(qualifier) + qualifier.size());
}

// The conversation searches of one repository: mentions since the mention baseline, the own
// pull requests since the earlier of the reply and review baselines.
ConversationSearchVariables combinedConversationVariables(
    const GitHubRepository& repository, const GitHubAccount& account, const PollCursor& cursor, Timestamp now)
{
    const Timestamp mentionDate
        = cursor.searchEventBaseline(NotificationKind::mention, conversationDefaultLookback, now);
    // One search serves both kinds, so it must reach back to the earlier baseline: with replies at
    // 10:00 and reviews at 08:00 it starts at 08:00, as a start at 10:00 would miss reviews from
    // the two hours between.
    const Timestamp conversationDate = std::min(
        cursor.searchEventBaseline(NotificationKind::reviewThreadReply, conversationDefaultLookback, now),
        cursor.searchEventBaseline(NotificationKind::reviewReceived, conversationDefaultLookback, now));
    return conversationSearchVariables(repository, account, mentionDate, conversationDate);
}

} // namespace

// What one all-in-one poll has gathered; nothing of it outlives the call. Each step of the poll
// gathers into one of its own, which the poll then adds to the whole, in the order of the steps.
struct GitHubCombinedPoller::CombinedPollState {
    QList<MentionCandidate> mentionCandidates;
    QMap<QString, PullRequestSignal> pullRequests;
    // Kept apart from `pullRequests` because input() hands them on as a list of their own and
    // reviewRequestsIn() reads only these.
    QMap<QString, PullRequestSignal> reviewRequestPullRequests;
    QList<AssignedSubjectSignal> assignedSubjects;
    QList<WorkflowRunSignal> workflowRuns;
    QList<PendingDeploymentSignal> pendingDeployments;
    // Holds each run whose deployments were asked for, including runs that had none, so that
    // "checked and empty" can be told from "not checked".
    QSet<qint64> checkedRunIDs;
    QList<PullRequestCheckSignal> pullRequestChecks;
    ReactionItemState reactions;

    // Every answer first tells which comments and subjects the viewer has reacted to.
    const QList<SearchNode>& record(const GraphQLSearchResponse& answer)
    {
        const ReactionItemState found = reactionItemState(answer.search.nodes);
        reactions.reactedIDs.unite(found.reactedIDs);
        reactions.examinedIDs.unite(found.examinedIDs);
        // The reference points into `answer`, so the caller must keep the answer in a variable of
        // its own for as long as it walks the nodes.
        return answer.search.nodes;
    }

    // What a later step found: lists go on, and a pull request found again replaces the earlier.
    void add(const CombinedPollState& later)
    {
        mentionCandidates.append(later.mentionCandidates);
        pullRequests.insert(later.pullRequests);
        reviewRequestPullRequests.insert(later.reviewRequestPullRequests);
        assignedSubjects.append(later.assignedSubjects);
        workflowRuns.append(later.workflowRuns);
        pendingDeployments.append(later.pendingDeployments);
        checkedRunIDs.unite(later.checkedRunIDs);
        pullRequestChecks.append(later.pullRequestChecks);
        reactions.reactedIDs.unite(later.reactions.reactedIDs);
        reactions.examinedIDs.unite(later.reactions.examinedIDs);
    }

    // The pull requests the review-request search found for `repository`.
    QList<PullRequestSignal> reviewRequestsIn(const GitHubRepository& repository) const
    {
        QList<PullRequestSignal> found;
        for (const PullRequestSignal& pullRequest : reviewRequestPullRequests) {
            // The map holds the finds of all repositories polled so far; without this filter the
            // checks of earlier repositories would be fetched again for each later one. Repository
            // names on GitHub ignore case, hence the comparison.
            if (pullRequest.repositoryFullName.compare(repository.fullName, Qt::CaseInsensitive) == 0) {
                found.append(pullRequest);
            }
        }
        return found;
    }

    NotificationPollInput input(const QSet<QString>& lookedUpReactions) const
    {
        NotificationPollInput result;
        result.mentionCandidates = mentionCandidates;
        result.pullRequests = pullRequests.values();
        result.reviewRequestPullRequests = reviewRequestPullRequests.values();
        result.assignedSubjects = assignedSubjects;
        result.pullRequestChecks = pullRequestChecks;
        result.workflowRuns = workflowRuns;
        result.pendingDeployments = pendingDeployments;
        result.checkedPendingDeploymentRunIDs = checkedRunIDs;
        result.viewerReactedItemIDs = reactions.reactedIDs;
        result.viewerReactedItemIDs.unite(lookedUpReactions);
        // Both scopes can be claimed because poll() gets here only after the steps for each
        // monitored repository have returned.
        result.completedScopes
            = {GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations};
        return result;
    }
};

GitHubCombinedPoller::GitHubCombinedPoller(
    GitHubRequests& requests, GitHubStatePoller& statePoller, GitHubReactionLookup& reactions)
    : m_requests(requests)
    , m_statePoller(statePoller)
    , m_reactions(reactions)
{
}

// The arguments are taken by value because this is a coroutine: it can suspend at each co_await,
// and references to a caller's temporaries could dangle by the time it resumes. With no monitored
// repository the loop does nothing, yet the reaction lookup is still called.
QCoro::Task<NotificationPollInput> GitHubCombinedPoller::poll(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
    QList<NotificationItem> activeItems, AuthSettings authSettings, std::stop_token stop)
{
    // Dates what the searches store, by the clock the store's answers are dated by.
    const Timestamp startedAt = m_requests.clock().now();
    CombinedPollState state;
    for (const RepositorySelection& selection : repositories) {
        if (!selection.isMonitored) {
            continue;
        }
        throwIfStopped(stop);
        const GitHubRepository& repository = selection.repository;
        // Read again for each repository, and from gitHubClock() rather than the clock behind
        // `startedAt`; it serves as the present when the event baselines are worked out.
        const Timestamp now = m_requests.gitHubClock().now();
        const ConversationSearchVariables conversations
            = combinedConversationVariables(repository, account, cursor, now);
        const StateSearchVariables states
            = GitHubStatePoller::stateSearchVariables(repository, account, settings);

        const CombinedPollState conversationFinds
            = co_await combinedConversationSearches(conversations, settings, startedAt, authSettings, stop);
        state.add(conversationFinds);
        const CombinedPollState stateFinds
            = co_await combinedStateSearches(states, settings, authSettings, stop);
        state.add(stateFinds);
        if (settings.workflowFailuresEnabled || settings.approvalRequestsEnabled) {
            const Timestamp baseline
                = cursor.baseline(NotificationKind::approvalRequested, conversationDefaultLookback, now);
            const CombinedPollState runFinds = co_await combinedWorkflowRuns(
                repository, settings.approvalRequestsEnabled, baseline, authSettings, stop);
            state.add(runFinds);
        }
        if (settings.pullRequestCheckFailuresEnabled) {
            // An absent list and an empty one mean different things to
            // combinedPullRequestChecks(): absent makes it run a search itself, empty says the
            // search ran and found nothing in this repository.
            std::optional<QList<PullRequestSignal>> reviewRequests;
            if (settings.reviewRequestsEnabled) {
                // Relies on `stateFinds` having been added above; taken earlier, the list would
                // lack this repository's requests.
                reviewRequests = state.reviewRequestsIn(repository);
            }
            const CombinedPollState checkFinds
                = co_await combinedPullRequestChecks(states, reviewRequests, authSettings, stop);
            state.add(checkFinds);
        }
    }
    // Called once after the loop, so that `examinedIDs` covers the answers for all repositories
    // before the rest is looked up.
    const QSet<QString> lookedUp = co_await m_reactions.fetchViewerReactedItemIDs(
        activeItems, state.reactions.examinedIDs, authSettings, stop);
    NotificationPollInput input = state.input(lookedUp);
    co_return input;
}

QCoro::Task<GitHubCombinedPoller::CombinedPollState> GitHubCombinedPoller::combinedConversationSearches(
    ConversationSearchVariables conversations, FilterSettings settings, Timestamp startedAt,
    AuthSettings authSettings, std::stop_token stop)
{
    CombinedPollState found;
    if (settings.mentionEnabled) {
        const QList<QString> mentionSearches{conversations.issueMentions, conversations.pullRequestMentions};
        for (const QString& query : mentionSearches) {
            const GraphQLSearchResponse answer = co_await m_requests.graphqlSearch(query, authSettings, stop);
            // Comes after the co_await, so an exception from the search leaves the stored answers
            // alone. The prefix stands for this one search in this one repository.
            m_requests.removeSupersededResponsesQuietly(datedSearchKeyPrefix(query), startedAt);
            const QList<SearchNode>& nodes = found.record(answer);
            for (const SearchNode& node : nodes) {
                if (std::optional<MentionCandidate> candidate = node.mentionCandidate()) {
                    found.mentionCandidates.append(std::move(*candidate));
                }
            }
            putPullRequests(nodes, found.pullRequests);
        }
    }
    if (settings.reviewThreadRepliesEnabled || settings.reviewsOnOwnPullRequestsEnabled) {
        const GraphQLSearchResponse answer
            = co_await m_requests.graphqlSearch(conversations.ownPullRequests, authSettings, stop);
        m_requests.removeSupersededResponsesQuietly(
            datedSearchKeyPrefix(conversations.ownPullRequests), startedAt);
        putPullRequests(found.record(answer), found.pullRequests);
    }
    co_return found;
}

QCoro::Task<GitHubCombinedPoller::CombinedPollState> GitHubCombinedPoller::combinedStateSearches(
    StateSearchVariables states, FilterSettings settings, AuthSettings authSettings, std::stop_token stop)
{
    CombinedPollState found;
    if (settings.reviewRequestsEnabled) {
        const GraphQLSearchResponse answer
            = co_await m_requests.graphqlSearch(states.reviewRequests, authSettings, stop);
        putPullRequests(found.record(answer), found.reviewRequestPullRequests);
    }
    if (settings.assignedItemsEnabled) {
        const GraphQLSearchResponse answer
            = co_await m_requests.graphqlSearch(states.assigned, authSettings, stop);
        for (const SearchNode& node : found.record(answer)) {
            if (std::optional<AssignedSubjectSignal> subject = node.assignedSubjectSignal()) {
                found.assignedSubjects.append(std::move(*subject));
            }
        }
    }
    co_return found;
}

QCoro::Task<GitHubCombinedPoller::CombinedPollState> GitHubCombinedPoller::combinedWorkflowRuns(
    GitHubRepository repository, bool approvalRequestsEnabled, Timestamp approvalBaseline,
    AuthSettings authSettings, std::stop_token stop)
{
    CombinedPollState found;
    const WorkflowRunListing listing = co_await m_statePoller.fetchWorkflowRuns(
        repository, authSettings, approvalRequestsEnabled, {}, stop);
    const QList<WorkflowRunSignal>& runs = listing.runs;
    found.workflowRuns = runs;
    // Without approval requests the listing alone is the result; `checkedRunIDs` stays empty,
    // which says that no run's deployments were checked.
    if (!approvalRequestsEnabled) {
        co_return found;
    }
    // Each selected run costs a call of its own, awaited one after another, so the size of the
    // selection bounds how long this step takes.
    const QList<WorkflowRunSignal> selected = approvalRunSelection(runs, approvalBaseline);
    for (const WorkflowRunSignal& run : selected) {
        found.checkedRunIDs.insert(run.id);
        const QList<PendingDeploymentSignal> deployments
            = co_await m_statePoller.fetchPendingDeployments(run, authSettings, stop);
        found.pendingDeployments.append(deployments);
    }
    co_return found;
}

QCoro::Task<GitHubCombinedPoller::CombinedPollState> GitHubCombinedPoller::combinedPullRequestChecks(
    StateSearchVariables states, std::optional<QList<PullRequestSignal>> reviewRequests,
    AuthSettings authSettings, std::stop_token stop)
{
    CombinedPollState found;
    // Keyed by subject ID so that a pull request found both ways is checked once: with own pull
    // requests A and B and requested ones B and C, three are checked, not four.
    QMap<QString, PullRequestSignal> checkCandidates;
    const GraphQLSearchResponse own
        = co_await m_requests.graphqlSearch(states.ownPullRequests, authSettings, stop);
    const QList<SearchNode>& ownNodes = found.record(own);
    putPullRequests(ownNodes, checkCandidates);
    // The user's own pull requests also go on as pull request signals, while the requested ones
    // below are only candidates for checks.
    putPullRequests(ownNodes, found.pullRequests);
    if (reviewRequests) {
        for (const PullRequestSignal& pullRequest : *reviewRequests) {
            checkCandidates.insert(pullRequest.subjectID(), pullRequest);
        }
    } else {
        // Reached when the review-request setting is off. What it finds feeds the checks and
        // reactions alone and stays out of `reviewRequestPullRequests`, so the poll reports no
        // review requests from it.
        const GraphQLSearchResponse requested
            = co_await m_requests.graphqlSearch(states.reviewRequestedPullRequests, authSettings, stop);
        putPullRequests(found.record(requested), checkCandidates);
    }
    const QList<PullRequestCheckSignal> checks
        = co_await m_statePoller.fetchPullRequestChecks(checkCandidates.values(), authSettings, stop);
    found.pullRequestChecks = checks;
    co_return found;
}

} // namespace tarnwhistle
