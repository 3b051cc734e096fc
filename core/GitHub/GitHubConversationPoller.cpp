#include "GitHubConversationPoller.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubPointBudget.h"
#include "GitHub/GitHubRepositoryFailures.h"
#include "GitHubConversationSearch.h"
#include "GitHubReactions.h"

#include <QMap>

namespace tarnwhistle {

GitHubConversationPoller::GitHubConversationPoller(GitHubRequests& requests, GitHubReactionLookup& reactions)
    : m_requests(requests)
    , m_reactions(reactions)
    , m_pages(requests)
{
}

QCoro::Task<GitHubConversationPoller::RepositorySignals> GitHubConversationPoller::pollRepository(
    RepositorySelection selection, GitHubAccount account, ConversationSearchStarts starts,
    AuthSettings authSettings, std::stop_token stop)
{
    const ConversationSearchVariables variables
        = conversationSearchVariables(selection.repository, account, starts.mentions, starts.ownPullRequests);
    const QString cacheKey = QStringLiteral("graphql:conversations:") + selection.repository.fullName;
    GraphQLConversationSearchResponse answer = co_await m_requests.graphql<GraphQLConversationSearchResponse>(
        conversationPollQuery(), variables.toJson(), cacheKey, authSettings, stop);
    // A busy repository or conversation holds more since the search's start than one page shows:
    // the mention searches, newest first, are read on until they reach back to their start, the
    // own pull requests to their end, and each conversation's comments, reviews and review threads
    // back to the start.
    struct Search {
        std::optional<GraphQLSearchResult> GraphQLConversationSearchResponse::*result;
        QString text;
        const char* alias;
        Timestamp since;
        bool mentions;
    };
    const Search searches[] = {
        {&GraphQLConversationSearchResponse::issueMentions, variables.issueMentions, "issueMentions",
            starts.mentions, true},
        {&GraphQLConversationSearchResponse::pullRequestMentions, variables.pullRequestMentions,
            "pullRequestMentions", starts.mentions, true},
        {&GraphQLConversationSearchResponse::ownPullRequests, variables.ownPullRequests, "ownPullRequests",
            starts.ownPullRequests, false},
    };
    for (const Search& search : searches) {
        std::optional<GraphQLSearchResult>& result = answer.*search.result;
        if (!result) {
            continue;
        }
        const SearchPaging paging{conversationSearchPageQuery(), search.text,
            cacheKey + QLatin1Char(':') + QLatin1String(search.alias),
            search.mentions ? std::optional(search.since) : std::nullopt};
        const SearchPages pages = co_await m_pages.read(paging, *result, authSettings, stop);
        const ConversationReach reach{search.since, search.mentions, cacheKey + QStringLiteral(":comments")};
        result->nodes = co_await m_pages.withEarlierLists(pages.nodes, reach, authSettings, stop);
    }
    RepositorySignals found;
    for (const std::optional<GraphQLSearchResult>* search :
        {&answer.issueMentions, &answer.pullRequestMentions}) {
        if (!*search) {
            continue;
        }
        for (const SearchNode& node : (*search)->nodes) {
            if (std::optional<MentionCandidate> candidate = node.mentionCandidate()) {
                found.mentionCandidates.append(std::move(*candidate));
            }
        }
    }
    for (const std::optional<GraphQLSearchResult>* search :
        {&answer.issueMentions, &answer.pullRequestMentions, &answer.ownPullRequests}) {
        if (!*search) {
            continue;
        }
        const ReactionItemState reactions = reactionItemState((*search)->nodes);
        found.reactions.reactedIDs.unite(reactions.reactedIDs);
        found.reactions.examinedIDs.unite(reactions.examinedIDs);
        for (const SearchNode& node : (*search)->nodes) {
            if (std::optional<PullRequestSignal> pullRequest = node.pullRequestSignal()) {
                found.pullRequests.append(std::move(*pullRequest));
            }
        }
    }
    co_return found;
}

QCoro::Task<NotificationPollInput> GitHubConversationPoller::poll(GitHubAccount account,
    QList<RepositorySelection> repositories, FilterSettings, PollCursor cursor,
    QList<NotificationItem> activeItems, std::optional<Timestamp> lastSuccessfulScopePollAt,
    RepositoryEventStarts repositoryStarts, AuthSettings authSettings, std::stop_token stop)
{
    QList<MentionCandidate> mentionCandidates;
    // Keyed by subject id: a pull request found by both pull-request searches keeps the
    // version of the later one.
    QMap<QString, PullRequestSignal> pullRequests;
    ReactionItemState reactions;
    RepositoryEventStarts readStarts;
    RepositoryFailureLog failures(GitHubNotificationPollScope::conversations);
    GitHubPointBudget budget(m_requests);
    qsizetype attempted = 0;
    for (const RepositorySelection& selection : repositories) {
        if (!selection.isMonitored) {
            continue;
        }
        throwIfStopped(stop);
        // Left for the next poll, which reads it from where its last read began.
        if (!budget.allowsAnother()) {
            continue;
        }
        ++attempted;
        const auto repositoryStart = repositoryStarts.constFind(selection.repository.fullName.toLower());
        const ConversationSearchStarts starts
            = conversationSearchStarts(cursor, lastSuccessfulScopePollAt, m_requests.clock().now(),
                repositoryStart != repositoryStarts.cend() ? std::optional(*repositoryStart) : std::nullopt);
        // The repository counts as read from here: what changes while it is read may be missed.
        const Timestamp readStart = m_requests.clock().now();
        budget.beginRepository();
        std::optional<RepositorySignals> found;
        std::exception_ptr failure;
        try {
            found = co_await pollRepository(selection, account, starts, authSettings, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        budget.endRepository();
        if (failure) {
            failures.record(failure, selection.repository.fullName, stop);
            continue;
        }
        readStarts.insert(selection.repository.fullName.toLower(), readStart);
        mentionCandidates.append(found->mentionCandidates);
        reactions.reactedIDs.unite(found->reactions.reactedIDs);
        reactions.examinedIDs.unite(found->reactions.examinedIDs);
        for (const PullRequestSignal& pullRequest : std::as_const(found->pullRequests)) {
            pullRequests.insert(pullRequest.subjectID(), pullRequest);
        }
    }
    failures.throwIfAllFailed(attempted);
    const QSet<QString> lookedUp = co_await m_reactions.fetchViewerReactedItemIDs(
        activeItems, reactions.examinedIDs, authSettings, stop);
    NotificationPollInput input;
    input.mentionCandidates = std::move(mentionCandidates);
    input.pullRequests = pullRequests.values();
    input.viewerReactedItemIDs = reactions.reactedIDs;
    input.viewerReactedItemIDs.unite(lookedUp);
    input.completedScopes = {GitHubNotificationPollScope::conversations};
    input.failedRepositories = failures.failures();
    input.repositoryReadStarts = std::move(readStarts);
    co_return input;
}

} // namespace tarnwhistle
