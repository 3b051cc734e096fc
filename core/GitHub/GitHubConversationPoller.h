#pragma once

#include "GitHub/GitHubConversationSearch.h"
#include "GitHub/GitHubReactionLookup.h"
#include "GitHub/GitHubReactions.h"
#include "GitHub/GitHubRequests.h"
#include "GitHub/GitHubSearchPages.h"
#include "Models/AuthSettings.h"
#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/NotificationItem.h"
#include "Models/PollCursor.h"
#include "Models/RepositorySelection.h"
#include "Notifications/NotificationInputs.h"

#include <QCoroTask>
#include <QList>
#include <QMap>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The conversations scope of the GitHub poll: mentions, replies in review threads and reviews
// received, found by one search per repository and completed by the reaction look-ups.
class GitHubConversationPoller final {
public:
    // `requests` and `reactions` must outlive the poller and every call it runs.
    GitHubConversationPoller(GitHubRequests& requests, GitHubReactionLookup& reactions);

    GitHubConversationPoller(const GitHubConversationPoller&) = delete;
    GitHubConversationPoller& operator=(const GitHubConversationPoller&) = delete;

    // The conversations scope, built with the reaction look-ups it relies on. The searches of a
    // repository in `repositoryStarts` reach back to its start where that is earlier. A repository
    // that fails on its own is named in the input's failed repositories and the others go on; when
    // all fail, the poll fails with GitHubRepositoriesFailedError. Once the poll has spent its share
    // of the hour's GraphQL points (see GitHubPointBudget), the repositories it has not begun are
    // left out of the input, neither read nor failed.
    // A repository whose read stops short of its end (a mention search cut at GitHub's 1,000
    // results, a list at earlierListCeiling) is left out of the input's read starts, owed from its
    // last read, and named in its unfinished reads; given back in `unfinished`, the next poll goes
    // on from there, and the repository counts as read from when its read first began once the
    // read is finished.
    QCoro::Task<NotificationPollInput> poll(GitHubAccount account, QList<RepositorySelection> repositories,
        FilterSettings settings, PollCursor cursor, QList<NotificationItem> activeItems,
        std::optional<Timestamp> lastSuccessfulScopePollAt, RepositoryEventStarts repositoryStarts,
        AuthSettings authSettings, std::stop_token stop, QMap<QString, GitHubUnfinishedRead> unfinished = {});

private:
    // What one repository's searches brought, before it joins the poll's input.
    struct RepositorySignals {
        QList<MentionCandidate> mentionCandidates;
        QList<PullRequestSignal> pullRequests;
        ReactionItemState reactions;
        // Where the read stopped short of its end, if it did (`began` unset).
        std::optional<GitHubUnfinishedRead> rest;
    };

    struct ConversationPollState;

    // One of a repository's conversation searches.
    struct ConversationSearch {
        // As asked: a mention search an earlier poll stopped short of its end goes on below there.
        QString text;
        // The same search not narrowed.
        QString wholeText;
        // Its name in the poll.
        const char* alias;
        Timestamp since;
        bool mentions;
    };

    // What one search read on past its first page brought.
    struct SearchReadOn {
        // The conversations, with their lists read back.
        QList<SearchNode> nodes;
        // The lists an earlier poll left unfinished that were read on.
        QSet<QString> continued;
        // The lists left unfinished at their ceiling, each with the cursor of its earliest item read.
        QMap<QString, QString> stoppedBefore;
        // Up to where a mention search stays owed, if it does.
        std::optional<Timestamp> owedUpTo = std::nullopt;
    };

    QCoro::Task<RepositorySignals> pollRepository(RepositorySelection selection, GitHubAccount account,
        ConversationSearchStarts starts, GitHubUnfinishedRead prior, AuthSettings authSettings,
        std::stop_token stop);
    // `search`, whose first page is `firstPage`, read on to its end or its start, with the
    // conversations' lists read back and, for a mention search narrowed below where the read
    // `prior` stopped, what moved above that bound since.
    QCoro::Task<SearchReadOn> readSearchOn(ConversationSearch search, GraphQLSearchResult firstPage,
        QString cacheKey, GitHubUnfinishedRead prior, AuthSettings authSettings, std::stop_token stop);
    // The mentions, reactions and pull requests the searches of `answer` hold.
    static RepositorySignals signalsOf(const GraphQLConversationSearchResponse& answer);

    GitHubRequests& m_requests;
    GitHubReactionLookup& m_reactions;
    GitHubSearchPages m_pages;
};

} // namespace tarnwhistle
