#include "GitHubSearchPages.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubQueries.h"
#include "Support/ISO8601.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>

namespace tarnwhistle {

namespace {

bool hasNextPage(const std::optional<GraphQLPageInfo>& info)
{
    return info && info->hasNextPage.value_or(false);
}

// Results come newest update first: a result updated before the reach tells that the rest of
// the search lies before it too. One without a readable time tells nothing.
bool reachesBackTo(const SearchNode& node, Timestamp reach)
{
    const std::optional<Timestamp> updated = ISO8601::parse(node.updatedAt);
    return updated && *updated < reach;
}

// When an item of a list read from its end happened: a comment's creation, a review's submission.
std::optional<Timestamp> timeOf(const GraphQLComment& comment)
{
    return ISO8601::parse(comment.createdAt);
}

std::optional<Timestamp> timeOf(const GraphQLReview& review)
{
    return ISO8601::parse(review.submittedAt);
}

bool holdsMore(const std::optional<GraphQLPageInfo>& info)
{
    return info && info->hasPreviousPage.value_or(false) && info->startCursor;
}

// The items read so far are all later than the reach, and more lie before them. One without a
// readable time tells nothing, and ends the list where it stands.
template <class Node> bool wantsEarlier(const GraphQLConnection<Node>& list, Timestamp since)
{
    if (list.nodes.isEmpty() || !holdsMore(list.pageInfo)) {
        return false;
    }
    return std::all_of(list.nodes.cbegin(), list.nodes.cend(), [since](const Node& node) {
        const std::optional<Timestamp> at = timeOf(node);
        return at && *at > since;
    });
}

// Review threads are listed in the order they began, and a reply does not move its thread: a thread
// begun long ago may hold a new reply, so nothing on a page tells that the threads before it are
// quiet. The list is read to its beginning.
template <> bool wantsEarlier(const GraphQLConnection<GraphQLReviewThread>& list, Timestamp)
{
    return !list.nodes.isEmpty() && holdsMore(list.pageInfo);
}

// The key of a list in GitHubUnfinishedRead::listsBefore.
QString listKey(const char* kind, const QString& ownerID)
{
    return QLatin1String(kind) + QLatin1Char(':') + ownerID;
}

// The operation that reads a list of its kind further back, and where its answer holds the page.
template <class Node> struct EarlierList;

template <> struct EarlierList<GraphQLComment> {
    static const QString& query() { return GitHubQueries::earlierCommentsQuery(); }
    static auto page(const GraphQLEarlierListResponse::Owner& owner) { return owner.comments; }
};

template <> struct EarlierList<GraphQLReview> {
    static const QString& query() { return GitHubQueries::earlierReviewsQuery(); }
    static auto page(const GraphQLEarlierListResponse::Owner& owner) { return owner.reviews; }
};

template <> struct EarlierList<GraphQLReviewThread> {
    static const QString& query() { return GitHubQueries::earlierReviewThreadsQuery(); }
    static auto page(const GraphQLEarlierListResponse::Owner& owner) { return owner.reviewThreads; }
};

// A conversation or thread deleted since its search answers null with a NOT_FOUND error.
bool isGoneNode(const QJsonValue& error)
{
    const QJsonObject object = error.toObject();
    const QJsonArray path = object.value(QStringLiteral("path")).toArray();
    return object.value(QStringLiteral("type")).toString() == QLatin1String("NOT_FOUND") && path.size() == 1
        && path.first().toString() == QLatin1String("node");
}

} // namespace

void mergeBySubject(QList<SearchNode>& nodes, const QList<SearchNode>& more)
{
    QHash<QString, qsizetype> positions;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        positions.insert(nodes.at(i).id, i);
    }
    for (const SearchNode& node : more) {
        if (const auto known = positions.constFind(node.id); known != positions.cend()) {
            nodes[*known] = node;
            continue;
        }
        positions.insert(node.id, nodes.size());
        nodes.append(node);
    }
}

GitHubSearchPages::GitHubSearchPages(GitHubRequests& requests)
    : m_requests(requests)
{
}

QCoro::Task<SearchPages> GitHubSearchPages::read(
    SearchPaging paging, GraphQLSearchResult first, AuthSettings settings, std::stop_token stop)
{
    SearchPages pages;
    qsizetype handedOver = 0;
    qint64 matched = 0;
    const auto take = [&](const GraphQLSearchResult& page) {
        mergeBySubject(pages.nodes, page.nodes);
        handedOver += page.nodes.size();
        matched = std::max(matched, page.issueCount.value_or(0));
    };
    take(first);
    std::optional<GraphQLPageInfo> info = first.pageInfo;
    std::optional<SearchNode> last = first.nodes.isEmpty() ? std::nullopt : std::optional(first.nodes.last());
    bool stoppedShort = false;
    while (hasNextPage(info)) {
        if (paging.reachBackTo && last && reachesBackTo(*last, *paging.reachBackTo)) {
            co_return pages;
        }
        // A page that says more follow but brought nothing, or no place to go on from, would be
        // asked for again and again.
        if (handedOver >= searchResultCeiling || !last || !info->endCursor) {
            stoppedShort = true;
            break;
        }
        throwIfStopped(stop);
        const QJsonObject variables{
            {QStringLiteral("query"), paging.searchText}, {QStringLiteral("after"), *info->endCursor}};
        const GraphQLSearchResponse page = co_await m_requests.graphql<GraphQLSearchResponse>(
            paging.pageQuery, variables, paging.cacheKey, settings, stop);
        take(page.search);
        info = page.search.pageInfo;
        last = page.search.nodes.isEmpty() ? std::nullopt : std::optional(page.search.nodes.last());
    }
    pages.isCut = stoppedShort || pages.nodes.size() < matched;
    co_return pages;
}

QCoro::Task<SearchPages> GitHubSearchPages::readFromStart(
    SearchPaging paging, AuthSettings settings, std::stop_token stop)
{
    throwIfStopped(stop);
    const QJsonObject variables{{QStringLiteral("query"), paging.searchText}};
    const GraphQLSearchResponse first = co_await m_requests.graphql<GraphQLSearchResponse>(
        paging.pageQuery, variables, paging.cacheKey, settings, stop);
    co_return co_await read(std::move(paging), first.search, std::move(settings), std::move(stop));
}

QCoro::Task<EarlierLists> GitHubSearchPages::withEarlierLists(
    QList<SearchNode> nodes, ConversationReach reach, AuthSettings settings, std::stop_token stop)
{
    EarlierLists lists;
    for (SearchNode& node : nodes) {
        if (reach.conversationComments && node.comments) {
            node.comments = co_await readBack(
                listKey("comments", node.id), node.id, *node.comments, reach, lists, settings, stop);
        }
        if (node.reviews) {
            node.reviews = co_await readBack(
                listKey("reviews", node.id), node.id, *node.reviews, reach, lists, settings, stop);
        }
        if (!node.reviewThreads) {
            continue;
        }
        // The threads first, so that those read further back have their comments read back too. A
        // pull request that has not changed since the reach holds no new reply in any thread.
        const std::optional<Timestamp> updated = ISO8601::parse(node.updatedAt);
        if (!updated || *updated > reach.since) {
            node.reviewThreads = co_await readBack(listKey("reviewThreads", node.id), node.id,
                *node.reviewThreads, reach, lists, settings, stop);
        }
        for (GraphQLReviewThread& thread : node.reviewThreads->nodes) {
            thread.comments = co_await readBack(
                listKey("comments", thread.id), thread.id, thread.comments, reach, lists, settings, stop);
        }
    }
    lists.nodes = std::move(nodes);
    co_return lists;
}

template <class Node>
QCoro::Task<GraphQLConnection<Node>> GitHubSearchPages::readBack(QString key, QString ownerID,
    GraphQLConnection<Node> list, const ConversationReach& reach, EarlierLists& lists, AuthSettings settings,
    std::stop_token stop)
{
    if (!wantsEarlier(list, reach.since)) {
        co_return list;
    }
    // What lies between the list's end and where an earlier poll stopped was read then.
    if (const auto before = reach.continueBefore.constFind(key); before != reach.continueBefore.cend()) {
        lists.continued.insert(key);
        list.pageInfo->startCursor = *before;
    }
    EarlierPage<Node> page = co_await earlier(ownerID, std::move(list), reach, settings, stop);
    if (page.stoppedAtCeiling) {
        lists.stoppedBefore.insert(key, *page.list.pageInfo->startCursor);
    }
    co_return std::move(page.list);
}

template <class Node>
QCoro::Task<GitHubSearchPages::EarlierPage<Node>> GitHubSearchPages::earlier(QString ownerID,
    GraphQLConnection<Node> list, ConversationReach reach, AuthSettings settings, std::stop_token stop)
{
    qsizetype added = 0;
    while (wantsEarlier(list, reach.since)) {
        if (added >= earlierListCeiling) {
            co_return EarlierPage<Node>{std::move(list), true};
        }
        throwIfStopped(stop);
        const QJsonObject variables{
            {QStringLiteral("id"), ownerID}, {QStringLiteral("before"), *list.pageInfo->startCursor}};
        const QByteArray body = co_await m_requests.graphqlBody(
            EarlierList<Node>::query(), variables, reach.cacheKey, settings, stop);
        const GraphQLEarlierListResponse answer = GitHubRequests::graphqlData<GraphQLEarlierListResponse>(
            body,
            [](const QJsonArray& errors) { return std::all_of(errors.cbegin(), errors.cend(), isGoneNode); });
        const std::optional<GraphQLConnection<Node>> page
            = answer.node ? EarlierList<Node>::page(*answer.node) : std::nullopt;
        if (!page || page->nodes.isEmpty()) {
            break;
        }
        list.nodes = page->nodes + list.nodes;
        list.pageInfo = page->pageInfo;
        added += page->nodes.size();
    }
    co_return EarlierPage<Node>{std::move(list), false};
}

} // namespace tarnwhistle
