#pragma once

#include "Foundation/Timestamp.h"
#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubRequests.h"
#include "Models/AuthSettings.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The most results of one search a poll reads: GitHub hands over no more than 1,000 of any search,
// whatever it matched.
inline constexpr qsizetype searchResultCeiling = 1000;
// The most items of one list read back beyond what its search brought, in one poll: the comments of
// a conversation or review thread, and the reviews or review threads of a pull request. Ten pages
// of 100 each; what lies further back is left to a later poll, which goes on from there.
inline constexpr qsizetype earlierListCeiling = 1000;

// One search of a poll, to be read past the first page its poll's operation brought.
struct SearchPaging {
    // The operation that asks for one further page, with the variables "query" and "after" (the
    // first page without "after").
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

// `nodes` and then the subjects of `more` not among them. A subject met again (results moved on
// between two pages, or another search brought it too) keeps its place and takes its later version.
void mergeBySubject(QList<SearchNode>& nodes, const QList<SearchNode>& more);

// How far back the lists of the conversations a search found are read (their comments, a pull
// request's reviews, and each review thread's comments): until one item lies at or before `since`,
// or none is left. The review threads of a pull request updated after `since` are read to their
// beginning: they are listed in the order they began, and a new reply may come in any of them.
struct ConversationReach {
    Timestamp since;
    // The conversations' own comments too; otherwise only the pull requests' reviews and threads.
    bool conversationComments = true;
    QString cacheKey;
    // Lists an earlier poll left unfinished (see GitHubUnfinishedRead::listsBefore): read on before
    // the cursor given, rather than again from their end.
    QMap<QString, QString> continueBefore = {};
};

// What reading the conversations' lists further back brought.
struct EarlierLists {
    QList<SearchNode> nodes;
    // The lists of `ConversationReach::continueBefore` met among the nodes.
    QSet<QString> continued;
    // The lists left unfinished at earlierListCeiling, each with the cursor of its earliest item
    // read.
    QMap<QString, QString> stoppedBefore;
};

// Reads what one page of a GitHub search, or the first page of a conversation's lists, left
// behind. A page that holds all there is (or reaches back far enough) costs nothing more: further
// pages are asked for only while a page is full and reaches back too little.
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
    // The same from the search's first page, asked for with the paging's operation without "after".
    QCoro::Task<SearchPages> readFromStart(SearchPaging paging, AuthSettings settings, std::stop_token stop);

    // `nodes` with each list of a conversation (its comments, reviews and review threads, and
    // each thread's comments) read further back as `reach` says, at most earlierListCeiling items
    // more per list. A conversation or thread gone meanwhile keeps what was read of it.
    QCoro::Task<EarlierLists> withEarlierLists(
        QList<SearchNode> nodes, ConversationReach reach, AuthSettings settings, std::stop_token stop);

private:
    // One list read further back, and whether it stopped at the ceiling with more left to read.
    template <class Node> struct EarlierPage {
        GraphQLConnection<Node> list;
        bool stoppedAtCeiling = false;
    };

    // `list`, the list `key` of the node `ownerID` read from its end, read further back (from
    // where an earlier poll left it, if it did). Notes what it met and where it stopped in `lists`.
    template <class Node>
    QCoro::Task<GraphQLConnection<Node>> readBack(QString key, QString ownerID, GraphQLConnection<Node> list,
        const ConversationReach& reach, EarlierLists& lists, AuthSettings settings, std::stop_token stop);
    template <class Node>
    QCoro::Task<EarlierPage<Node>> earlier(QString ownerID, GraphQLConnection<Node> list,
        ConversationReach reach, AuthSettings settings, std::stop_token stop);

    GitHubRequests& m_requests;
};

} // namespace tarnwhistle
