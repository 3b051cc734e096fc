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

// When an item of a list read from its end happened: a comment's creation, a review's submission,
// and for a review thread its earliest comment read (the thread began then or before).
std::optional<Timestamp> timeOf(const GraphQLComment& comment)
{
    return ISO8601::parse(comment.createdAt);
}

std::optional<Timestamp> timeOf(const GraphQLReview& review)
{
    return ISO8601::parse(review.submittedAt);
}

std::optional<Timestamp> timeOf(const GraphQLReviewThread& thread)
{
    std::optional<Timestamp> earliest;
    for (const GraphQLComment& comment : thread.comments.nodes) {
        const std::optional<Timestamp> created = timeOf(comment);
        if (!created) {
            return std::nullopt;
        }
        earliest = earliest ? std::min(*earliest, *created) : *created;
    }
    return earliest;
}

// The items read so far are all later than the reach, and more lie before them. One without a
// readable time tells nothing, and ends the list where it stands.
template <class Node> bool wantsEarlier(const GraphQLConnection<Node>& list, Timestamp since)
{
    if (list.nodes.isEmpty() || !list.pageInfo || !list.pageInfo->hasPreviousPage.value_or(false)
        || !list.pageInfo->startCursor) {
        return false;
    }
    return std::all_of(list.nodes.cbegin(), list.nodes.cend(), [since](const Node& node) {
        const std::optional<Timestamp> at = timeOf(node);
        return at && *at > since;
    });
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

GitHubSearchPages::GitHubSearchPages(GitHubRequests& requests)
    : m_requests(requests)
{
}

QCoro::Task<SearchPages> GitHubSearchPages::read(
    SearchPaging paging, GraphQLSearchResult first, AuthSettings settings, std::stop_token stop)
{
    SearchPages pages;
    QHash<QString, qsizetype> positions;
    qsizetype handedOver = 0;
    qint64 matched = 0;
    const auto take = [&](const GraphQLSearchResult& page) {
        for (const SearchNode& node : page.nodes) {
            if (const auto known = positions.constFind(node.id); known != positions.cend()) {
                pages.nodes[*known] = node;
                continue;
            }
            positions.insert(node.id, pages.nodes.size());
            pages.nodes.append(node);
        }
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

QCoro::Task<QList<SearchNode>> GitHubSearchPages::withEarlierLists(
    QList<SearchNode> nodes, ConversationReach reach, AuthSettings settings, std::stop_token stop)
{
    for (SearchNode& node : nodes) {
        if (reach.conversationComments && node.comments && wantsEarlier(*node.comments, reach.since)) {
            node.comments = co_await earlier(node.id, *node.comments, reach, settings, stop);
        }
        if (node.reviews && wantsEarlier(*node.reviews, reach.since)) {
            node.reviews = co_await earlier(node.id, *node.reviews, reach, settings, stop);
        }
        if (!node.reviewThreads) {
            continue;
        }
        // The threads first, so that those read further back have their comments read back too.
        if (wantsEarlier(*node.reviewThreads, reach.since)) {
            node.reviewThreads = co_await earlier(node.id, *node.reviewThreads, reach, settings, stop);
        }
        for (GraphQLReviewThread& thread : node.reviewThreads->nodes) {
            if (wantsEarlier(thread.comments, reach.since)) {
                thread.comments = co_await earlier(thread.id, thread.comments, reach, settings, stop);
            }
        }
    }
    co_return nodes;
}

template <class Node>
QCoro::Task<GraphQLConnection<Node>> GitHubSearchPages::earlier(QString ownerID, GraphQLConnection<Node> list,
    ConversationReach reach, AuthSettings settings, std::stop_token stop)
{
    qsizetype added = 0;
    while (added < earlierListCeiling && wantsEarlier(list, reach.since)) {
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
    co_return list;
}

} // namespace tarnwhistle
