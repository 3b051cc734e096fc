/*
 * Runs the all-in-one GitHub poll. For each monitored repository it makes the searches and reads
 * that the settings ask for, one after another, and gathers their signals in a CombinedPollState
 * that lives for this call. Search answers pass through its record method, which notes the
 * viewer's reactions before the nodes are used. After the last repository, active items are looked
 * up for reactions, and both sets of reactions are merged into the result. An exception from an
 * awaited call ends the whole poll.
 */
#include "GitHubAPIClient.h"

#include "Foundation/CancellationError.h"
#include "GitHubApprovalRuns.h"
#include "GitHubConversationSearch.h"
#include "GitHubReactions.h"

#include <QMap>

#include <algorithm>

namespace tarnwhistle {

namespace {

// What one all-in-one poll has gathered so far; nothing of it outlives the call.
struct CombinedPollState {
    QList<MentionCandidate> mentionCandidates;
    // Keyed by subject ID, so a pull request found by several searches is kept once, as the latest
    // answer showed it.
    QMap<QString, PullRequestSignal> pullRequests;
    QMap<QString, PullRequestSignal> reviewRequestPullRequests;
    QList<AssignedSubjectSignal> assignedSubjects;
    QList<WorkflowRunSignal> workflowRuns;
    QList<PendingDeploymentSignal> pendingDeployments;
    // Holds each run asked about, even when the answer listed no deployment, so "nothing pending"
    // can be told from "not asked".
    QSet<qint64> checkedRunIDs;
    QList<PullRequestCheckSignal> pullRequestChecks;
    ReactionItemState reactions;

    // Every answer first tells which comments and subjects the viewer has reacted to.
    const QList<SearchNode>& record(const GraphQLSearchResponse& answer)
    {
        const ReactionItemState found = reactionItemState(answer.search.nodes);
        reactions.reactedIDs.unite(found.reactedIDs);
        reactions.examinedIDs.unite(found.examinedIDs);
        // The reference points into `answer`, so callers keep the answer in a named variable while
        // they walk the nodes.
        return answer.search.nodes;
    }

    NotificationPollInput input(const QSet<QString>& lookedUpReactions) const
    {
        NotificationPollInput result;
        result.mentionCandidates = mentionCandidates;
        // The map yields its values in order of subject ID, not in the order the searches found
        // them.
        result.pullRequests = pullRequests.values();
        result.reviewRequestPullRequests = reviewRequestPullRequests.values();
        result.assignedSubjects = assignedSubjects;
        result.pullRequestChecks = pullRequestChecks;
        result.workflowRuns = workflowRuns;
        result.pendingDeployments = pendingDeployments;
        result.checkedPendingDeploymentRunIDs = checkedRunIDs;
        result.viewerReactedItemIDs = reactions.reactedIDs;
        result.viewerReactedItemIDs.unite(lookedUpReactions);
        // Both scopes are named whatever the settings switched off; a poll that failed on the way
        // never gets here.
        result.completedScopes
            = {GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations};
        return result;
    }
};

// Nodes that give no pull request signal are skipped, and a later node replaces an earlier one
// with the same subject ID.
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
    // For "repo:a/b updated:>=D" the result is "graphql:repo:a/b updated:>=", which the same
    // search shares whatever its date. The query has to contain ">=", as the cut is made right
    // after the first one.
    const QLatin1String qualifier(">=");
    return QStringLiteral("graphql:") + query.left(query.indexOf(qualifier) + qualifier.size());
}

} // namespace

QCoro::Task<NotificationPollInput> GitHubAPIClient::pollNotifications(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
    AuthSettings authSettings, std::stop_token stop)
{
    co_return co_await pollNotifications(std::move(account), std::move(repositories), std::move(settings),
        std::move(cursor), QList<NotificationItem>(), std::move(authSettings), stop);
}

QCoro::Task<NotificationPollInput> GitHubAPIClient::pollNotifications(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
    QList<NotificationItem> activeItems, AuthSettings authSettings, std::stop_token stop)
{
    // Read once before any request, so it is taken ahead of every answer this poll receives. Each
    // removal of superseded search answers below is given this same time.
    const Timestamp startedAt = m_clock.now();
    CombinedPollState state;
    for (const RepositorySelection& selection : repositories) {
        if (!selection.isMonitored) {
            continue;
        }
        // Checked before each repository, so a stopped poll starts no further one; the requests
        // within a repository are given the token themselves.
        throwIfStopped(stop);
        const GitHubRepository& repository = selection.repository;
        const Timestamp now = m_clock.now();
        const Timestamp mentionDate
            = cursor.searchEventBaseline(NotificationKind::mention, conversationDefaultLookback, now);
        // One search serves both thread replies and received reviews, so it starts at the earlier
        // baseline. With replies read up to 10:00 and reviews up to 09:00 it starts at 09:00, and
        // neither kind has a gap.
        const Timestamp conversationDate = std::min(
            cursor.searchEventBaseline(NotificationKind::reviewThreadReply, conversationDefaultLookback, now),
            cursor.searchEventBaseline(NotificationKind::reviewReceived, conversationDefaultLookback, now));
        const ConversationSearchVariables conversations
            = conversationSearchVariables(repository, account, mentionDate, conversationDate);
        const StateSearchVariables states = stateSearchVariables(repository, account, settings);

        if (settings.mentionEnabled) {
            const QList<QString> mentionSearches{
                conversations.issueMentions, conversations.pullRequestMentions};
            for (const QString& query : mentionSearches) {
                const GraphQLSearchResponse answer = co_await graphqlSearch(query, authSettings, stop);
                // Comes after the await, so a search that throws leaves the earlier answers in the
                // cache.
                removeSupersededResponsesQuietly(datedSearchKeyPrefix(query), startedAt);
                const QList<SearchNode>& nodes = state.record(answer);
                for (const SearchNode& node : nodes) {
                    if (std::optional<MentionCandidate> candidate = node.mentionCandidate()) {
                        state.mentionCandidates.append(std::move(*candidate));
                    }
                }
                putPullRequests(nodes, state.pullRequests);
            }
        }
        if (settings.reviewThreadRepliesEnabled || settings.reviewsOnOwnPullRequestsEnabled) {
            const GraphQLSearchResponse answer
                = co_await graphqlSearch(conversations.ownPullRequests, authSettings, stop);
            removeSupersededResponsesQuietly(datedSearchKeyPrefix(conversations.ownPullRequests), startedAt);
            putPullRequests(state.record(answer), state.pullRequests);
        }
        if (settings.reviewRequestsEnabled) {
            const GraphQLSearchResponse answer
                = co_await graphqlSearch(states.reviewRequests, authSettings, stop);
            putPullRequests(state.record(answer), state.reviewRequestPullRequests);
        }
        if (settings.assignedItemsEnabled) {
            const GraphQLSearchResponse answer = co_await graphqlSearch(states.assigned, authSettings, stop);
            for (const SearchNode& node : state.record(answer)) {
                if (std::optional<AssignedSubjectSignal> subject = node.assignedSubjectSignal()) {
                    state.assignedSubjects.append(std::move(*subject));
                }
            }
        }
        if (settings.workflowFailuresEnabled || settings.approvalRequestsEnabled) {
            const QList<WorkflowRunSignal> runs = co_await fetchWorkflowRuns(
                repository, authSettings, settings.approvalRequestsEnabled, stop);
            // Every fetched run goes into the result; the cap applies only to the deployment
            // requests below, made for at most 20 runs per repository.
            state.workflowRuns.append(runs);
            if (settings.approvalRequestsEnabled) {
                const Timestamp baseline
                    = cursor.baseline(NotificationKind::approvalRequested, conversationDefaultLookback, now);
                const QList<WorkflowRunSignal> selected = approvalRunSelection(runs, baseline);
                for (const WorkflowRunSignal& run : selected) {
                    state.checkedRunIDs.insert(run.id);
                    const QList<PendingDeploymentSignal> deployments
                        = co_await fetchPendingDeployments(run, authSettings, stop);
                    state.pendingDeployments.append(deployments);
                }
            }
        }
        if (settings.pullRequestCheckFailuresEnabled) {
            // Keyed by subject ID, so a pull request that is both the user's own and awaiting
            // their review has its checks fetched once.
            QMap<QString, PullRequestSignal> checkCandidates;
            const GraphQLSearchResponse own
                = co_await graphqlSearch(states.ownPullRequests, authSettings, stop);
            const QList<SearchNode>& ownNodes = state.record(own);
            putPullRequests(ownNodes, checkCandidates);
            putPullRequests(ownNodes, state.pullRequests);
            if (settings.reviewRequestsEnabled) {
                // The pull requests the review-request search found for this repository.
                for (const PullRequestSignal& pullRequest : state.reviewRequestPullRequests) {
                    // The map also holds finds from repositories polled earlier in this loop.
                    // Without this comparison their checks would be fetched again for each later
                    // repository.
                    if (pullRequest.repositoryFullName.compare(repository.fullName, Qt::CaseInsensitive)
                        == 0) {
                        checkCandidates.insert(pullRequest.subjectID(), pullRequest);
                    }
                }
            } else {
                // With review requests switched off nothing has searched for these yet. They serve
                // as check candidates only and stay out of the result's review requests.
                const GraphQLSearchResponse requested
                    = co_await graphqlSearch(states.reviewRequestedPullRequests, authSettings, stop);
                putPullRequests(state.record(requested), checkCandidates);
            }
            const QList<PullRequestCheckSignal> checks
                = co_await fetchPullRequestChecks(checkCandidates.values(), authSettings, stop);
            state.pullRequestChecks.append(checks);
        }
    }
    // Waits until all repositories are done, because only then does examinedIDs cover every
    // search; it tells the look-up which items have already been examined.
    const QSet<QString> lookedUp
        = co_await fetchViewerReactedItemIDs(activeItems, state.reactions.examinedIDs, authSettings, stop);
    NotificationPollInput input = state.input(lookedUp);
    co_return input;
}

} // namespace tarnwhistle
