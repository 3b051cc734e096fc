#include "GitHubConversationPoller.h"

#include "Foundation/CancellationError.h"
#include "GitHubConversationSearch.h"
#include "GitHubReactions.h"

#include <QMap>

namespace tarnwhistle {

GitHubConversationPoller::GitHubConversationPoller(GitHubRequests& requests, GitHubReactionLookup& reactions)
    : m_requests(requests)
    , m_reactions(reactions)
{
}

QCoro::Task<NotificationPollInput> GitHubConversationPoller::poll(GitHubAccount account,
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
            = conversationSearchStarts(cursor, lastSuccessfulScopePollAt, m_requests.clock().now());
        const QJsonObject variables = conversationSearchVariables(
            selection.repository, account, starts.mentions, starts.ownPullRequests)
                                          .toJson();
        const QString cacheKey = QStringLiteral("graphql:conversations:") + selection.repository.fullName;
        const GraphQLConversationSearchResponse answer
            = co_await m_requests.graphql<GraphQLConversationSearchResponse>(
                conversationPollQuery(), variables, cacheKey, authSettings, stop);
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
    const QSet<QString> lookedUp = co_await m_reactions.fetchViewerReactedItemIDs(
        activeItems, reactions.examinedIDs, authSettings, stop);
    NotificationPollInput input;
    input.mentionCandidates = std::move(mentionCandidates);
    input.pullRequests = pullRequests.values();
    input.viewerReactedItemIDs = reactions.reactedIDs;
    input.viewerReactedItemIDs.unite(lookedUp);
    input.completedScopes = {GitHubNotificationPollScope::conversations};
    co_return input;
}

} // namespace tarnwhistle
