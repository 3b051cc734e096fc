/*
 * Polls the conversations scope with one GraphQL query per monitored repository, holding three
 * searches under their own aliases. conversationSearchStarts() picks how far back to look,
 * conversationSearchVariables() turns that into search texts, and conversationPollQuery() supplies
 * the fixed query they are sent with. pollConversationNotifications() sorts the returned nodes
 * into mention candidates, pull requests and reactions, then looks up the reactions still open. An
 * exception from any repository ends the whole poll.
 */
#include "GitHubAPIClient.h"

#include "Foundation/CancellationError.h"
#include "GitHubConversationSearch.h"
#include "GitHubReactions.h"

#include <QMap>

namespace tarnwhistle {

ConversationSearchStarts conversationSearchStarts(
    const PollCursor& cursor, std::optional<Timestamp> lastSuccessfulScopePollAt, Timestamp now)
{
    // An earlier successful poll outranks the cursor: both searches start at its time less the
    // overlap, so the stretches of two polls lap over and a change near the seam is read twice
    // rather than missed. The cursor's baselines count only when no such poll is known.
    if (lastSuccessfulScopePollAt) {
        const Timestamp start = *lastSuccessfulScopePollAt - conversationSearchOverlap;
        return {start, start};
    }
    const Timestamp mentions
        = cursor.searchEventBaseline(NotificationKind::mention, conversationDefaultLookback, now);
    const Timestamp replies
        = cursor.searchEventBaseline(NotificationKind::reviewThreadReply, conversationDefaultLookback, now);
    const Timestamp reviews
        = cursor.searchEventBaseline(NotificationKind::reviewReceived, conversationDefaultLookback, now);
    // The own pull requests serve replies and reviews alike, so they start at the earlier of the
    // two. With mentions at 12:00, replies at 10:00 and reviews at 08:00, the starts are 12:00 and
    // 08:00, each less the overlap.
    return {mentions - conversationSearchOverlap, std::min(replies, reviews) - conversationSearchOverlap};
}

ConversationSearchVariables conversationSearchVariables(const GitHubRepository& repository,
    const GitHubAccount& account, Timestamp mentionsSince, Timestamp ownPullRequestsSince)
{
    const QString repo = QStringLiteral("repo:") + repository.fullName;
    const QString mentionDate = GitHubAPIClient::queryDate(mentionsSince);
    // The first two texts name no user: they bring whatever was updated, and mentionCandidate()
    // picks from it. Newest first matters because conversationPollQuery() reads only 30 results,
    // so a cut loses the oldest. datedSearchKeyPrefix() cuts at ">=", so nothing that changes from
    // day to day may stand before it.
    return {
        repo + QStringLiteral(" is:issue updated:>=") + mentionDate + QStringLiteral(" sort:updated-desc"),
        repo + QStringLiteral(" is:pr updated:>=") + mentionDate + QStringLiteral(" sort:updated-desc"),
        repo + QStringLiteral(" is:pr author:") + account.login + QStringLiteral(" updated:>=")
            + GitHubAPIClient::queryDate(ownPullRequestsSince)};
}

const QString& conversationPollQuery()
{
    // Built once and returned by reference for the life of the program. The variable names must
    // match the keys toJson() writes, and the aliases the fields read from the answer. One
    // fragment gives all three searches the same shape.
    static const QString query = QStringLiteral(
        "query TarnwhistleConversationPoll($issueMentions: String!, $pullRequestMentions: String!, "
        "$ownPullRequests: String!) {\n"
        "  issueMentions: search(query: $issueMentions, type: ISSUE, first: 30) { ...DetailedSearch }\n"
        "  pullRequestMentions: search(query: $pullRequestMentions, type: ISSUE, first: 30) { "
        "...DetailedSearch }\n"
        "  ownPullRequests: search(query: $ownPullRequests, type: ISSUE, first: 30) { ...DetailedSearch }\n"
        "}\n"
        "fragment DetailedSearch on SearchResultItemConnection {\n"
        "  nodes {\n"
        "    __typename\n"
        "    ... on Issue {\n"
        "      id number title bodyText url createdAt updatedAt state reactionGroups { viewerHasReacted }\n"
        "      repository { nameWithOwner } author { login }\n"
        "      comments(last: 20) { nodes { id bodyText url createdAt reactionGroups { viewerHasReacted } "
        "author { login } } }\n"
        "    }\n"
        "    ... on PullRequest {\n"
        "      id number title bodyText url createdAt updatedAt state isDraft headRefOid "
        "reactionGroups { viewerHasReacted }\n"
        "      repository { nameWithOwner } author { login }\n"
        "      comments(last: 20) { nodes { id bodyText url createdAt reactionGroups { viewerHasReacted } "
        "author { login } } }\n"
        "      reviews(last: 20) { nodes { id bodyText url state submittedAt author { login } } }\n"
        "      reviewThreads(last: 50) { nodes { id isResolved resolvedBy { login } path comments(last: 50) "
        "{ nodes { id bodyText url createdAt reactionGroups { viewerHasReacted } author { login } } } } }\n"
        "    }\n"
        "  }\n"
        "}");
    return query;
}

// The filter settings are left unnamed and unused, so all three searches run whatever is switched
// on.
QCoro::Task<NotificationPollInput> GitHubAPIClient::pollConversationNotifications(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings, PollCursor cursor,
    QList<NotificationItem> activeItems, std::optional<Timestamp> lastSuccessfulScopePollAt,
    AuthSettings authSettings, std::stop_token stop)
{
    QList<MentionCandidate> mentionCandidates;
    // Keyed by subject id: a pull request found by both pull-request searches keeps the
    // version of the later one.
    QMap<QString, PullRequestSignal> pullRequests;
    ReactionItemState reactions;
    for (const RepositorySelection& selection : repositories) {
        if (!selection.isMonitored) {
            continue;
        }
        throwIfStopped(stop);
        const ConversationSearchStarts starts
            = conversationSearchStarts(cursor, lastSuccessfulScopePollAt, m_clock.now());
        const QJsonObject variables = conversationSearchVariables(
            selection.repository, account, starts.mentions, starts.ownPullRequests)
                                          .toJson();
        // Holds no date, so the key stays the same from poll to poll while the dates in the
        // variables move on.
        const QString cacheKey = QStringLiteral("graphql:conversations:") + selection.repository.fullName;
        const GraphQLConversationSearchResponse answer = co_await graphql<GraphQLConversationSearchResponse>(
            conversationPollQuery(), variables, cacheKey, authSettings, stop);
        // Own pull requests are left out here, so being the author does not by itself make a
        // mention candidate. The pointers avoid copying the results, and an absent search is
        // skipped.
        for (const std::optional<GraphQLSearchResult>* search :
            {&answer.issueMentions, &answer.pullRequestMentions}) {
            if (!*search) {
                continue;
            }
            for (const SearchNode& node : (*search)->nodes) {
                if (std::optional<MentionCandidate> candidate = node.mentionCandidate()) {
                    mentionCandidates.append(std::move(*candidate));
                }
            }
        }
        for (const std::optional<GraphQLSearchResult>* search :
            {&answer.issueMentions, &answer.pullRequestMentions, &answer.ownPullRequests}) {
            if (!*search) {
                continue;
            }
            const ReactionItemState found = reactionItemState((*search)->nodes);
            reactions.reactedIDs.unite(found.reactedIDs);
            reactions.examinedIDs.unite(found.examinedIDs);
            for (const SearchNode& node : (*search)->nodes) {
                if (std::optional<PullRequestSignal> pullRequest = node.pullRequestSignal()) {
                    pullRequests.insert(pullRequest->subjectID(), std::move(*pullRequest));
                }
            }
        }
    }
    // Waits for the whole loop, since only then does `examinedIDs` hold what the answers of all
    // repositories covered.
    const QSet<QString> lookedUp
        = co_await fetchViewerReactedItemIDs(activeItems, reactions.examinedIDs, authSettings, stop);
    NotificationPollInput input;
    input.mentionCandidates = std::move(mentionCandidates);
    input.pullRequests = pullRequests.values();
    input.viewerReactedItemIDs = reactions.reactedIDs;
    input.viewerReactedItemIDs.unite(lookedUp);
    // Claims this scope alone, and only once each monitored repository has answered.
    input.completedScopes = {GitHubNotificationPollScope::conversations};
    co_return input;
}

} // namespace tarnwhistle
