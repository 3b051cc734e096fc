#pragma once

#include "GitHub/GitHubGraphQLRecords.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubRepository.h"
#include "Models/PollCursor.h"

#include <QString>

#include <optional>

// The searches of the conversations scope: mentions in recently updated issues and pull
// requests, and the user's own recently updated pull requests with their reviews and threads.

namespace tarnwhistle {

// How far back a search reaches when nothing has been seen yet.
inline constexpr double conversationDefaultLookback = 604800;
// Subtracted from every search start, so that an item updated while the previous poll ran is
// not missed.
inline constexpr double conversationSearchOverlap = 300;

// From when on the two kinds of search look.
struct ConversationSearchStarts {
    Timestamp mentions;
    Timestamp ownPullRequests;

    bool operator==(const ConversationSearchStarts&) const = default;
};

// The last successful poll of the scope when there is one, else the cursor's baselines, and
// in both cases the overlap earlier. `repositoryStart`, the start of a repository the scope has not
// read since, moves both earlier when it lies earlier.
ConversationSearchStarts conversationSearchStarts(const PollCursor& cursor,
    std::optional<Timestamp> lastSuccessfulScopePollAt, Timestamp now,
    std::optional<Timestamp> repositoryStart = std::nullopt);

// The three search strings of one repository, dated by day in GMT.
ConversationSearchVariables conversationSearchVariables(const GitHubRepository& repository,
    const GitHubAccount& account, Timestamp mentionsSince, Timestamp ownPullRequestsSince);

// One of the mention searches of conversationSearchVariables narrowed to the results updated at
// or before `upTo`, to the second: where an earlier poll's read of it stopped.
QString mentionSearchUpTo(const QString& search, Timestamp upTo);
// One of the mention searches of conversationSearchVariables narrowed to the results updated at
// or after `from`, to the second: what moved while an earlier poll's read of it was unfinished.
QString mentionSearchFrom(const QString& search, Timestamp from);

// "TarnwhistleConversationPoll": the three searches with full detail of every node.
const QString& conversationPollQuery();
// "TarnwhistleConversationSearchPage": one of the conversation searches, its page of up to 100
// results after the variable "after", or its first page without it.
const QString& conversationSearchPageQuery();

} // namespace tarnwhistle
