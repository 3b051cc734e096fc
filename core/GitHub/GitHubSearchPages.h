#pragma once

#include "Foundation/Timestamp.h"
#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubRequests.h"
#include "Models/AuthSettings.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The most results of one search a poll reads: GitHub hands over no more than 1,000 of any search,
// whatever it matched.
inline constexpr qsizetype searchResultCeiling = 1000;
// The most comments of one conversation or review thread read back beyond what its search brought.
inline constexpr qsizetype earlierCommentCeiling = 1000;

// One search of a poll, to be read past the first page its poll's operation brought.
struct SearchPaging {
    // The operation that asks for one further page, with the variables "query" and "after".
    QString pageQuery;
    QString searchText;
    // Where the pages' answers are stored (never to be read back).
    QString cacheKey;
    // For a search sorted by last update, newest first: the moment from which its results matter.
    // Its pages end at the first one that reaches back before it. Without, the search is read to
    // its end.
    std::optional<Timestamp> reachBackTo;
};

// What one search brought over its pages.
struct SearchPages {
    // Each subject once, where it was first met; met again (the results moved on between two
    // pages), it keeps its later version.
    QList<SearchNode> nodes;
    // The search may hold results it did not show: it matched more than it handed over (GitHub's
    // 1,000, or results that moved between two pages and were passed over), or its pages stopped
    // at the ceiling. Never so for a search that ended where it reached back far enough.
    bool isCut = false;
};

// How far back the comments of the conversations a search found are read: until one lies at or
// before `since`, or none is left.
struct CommentReach {
    Timestamp since;
    // The conversations' own comments too; otherwise those of their review threads only.
    bool conversationComments = true;
    QString cacheKey;
};

// Reads what one page of a GitHub search, or one page of a conversation's comments, left behind.
// A page that holds all there is (or reaches back far enough) costs nothing more: further pages
// are asked for only while a page is full and reaches back too little.
class GitHubSearchPages final {
public:
    // `requests` must outlive this and every call it runs.
    explicit GitHubSearchPages(GitHubRequests& requests);

    GitHubSearchPages(const GitHubSearchPages&) = delete;
    GitHubSearchPages& operator=(const GitHubSearchPages&) = delete;

    // The search whose first page is `first`, read page by page (100 results each) while GitHub
    // says more follow, the last page still reaches no further back than the search's reach, and
    // the search has brought fewer than searchResultCeiling results.
    QCoro::Task<SearchPages> read(
        SearchPaging paging, GraphQLSearchResult first, AuthSettings settings, std::stop_token stop);

    // `nodes` with the comments of each conversation and review thread read further back where
    // everything they hold is later than `reach.since`. A conversation or thread gone meanwhile
    // keeps what was read of it.
    QCoro::Task<QList<SearchNode>> withEarlierComments(
        QList<SearchNode> nodes, CommentReach reach, AuthSettings settings, std::stop_token stop);

private:
    QCoro::Task<GraphQLConnection<GraphQLComment>> earlierComments(QString nodeID,
        GraphQLConnection<GraphQLComment> comments, CommentReach reach, AuthSettings settings,
        std::stop_token stop);

    GitHubRequests& m_requests;
};

} // namespace tarnwhistle
