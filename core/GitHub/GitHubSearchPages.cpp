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

// The comments read so far are all later than the reach, and more lie before them.
bool wantsEarlierComments(const GraphQLConnection<GraphQLComment>& comments, Timestamp since)
{
    if (comments.nodes.isEmpty() || !comments.pageInfo || !comments.pageInfo->hasPreviousPage.value_or(false)
        || !comments.pageInfo->startCursor) {
        return false;
    }
    return std::all_of(
        comments.nodes.cbegin(), comments.nodes.cend(), [since](const GraphQLComment& comment) {
            const std::optional<Timestamp> created = ISO8601::parse(comment.createdAt);
            return created && *created > since;
        });
}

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

QCoro::Task<QList<SearchNode>> GitHubSearchPages::withEarlierComments(
    QList<SearchNode> nodes, CommentReach reach, AuthSettings settings, std::stop_token stop)
{
    for (SearchNode& node : nodes) {
        if (reach.conversationComments && node.comments
            && wantsEarlierComments(*node.comments, reach.since)) {
            node.comments = co_await earlierComments(node.id, *node.comments, reach, settings, stop);
        }
        if (!node.reviewThreads) {
            continue;
        }
        for (GraphQLReviewThread& thread : node.reviewThreads->nodes) {
            if (wantsEarlierComments(thread.comments, reach.since)) {
                thread.comments = co_await earlierComments(thread.id, thread.comments, reach, settings, stop);
            }
        }
    }
    co_return nodes;
}

QCoro::Task<GraphQLConnection<GraphQLComment>> GitHubSearchPages::earlierComments(QString nodeID,
    GraphQLConnection<GraphQLComment> comments, CommentReach reach, AuthSettings settings,
    std::stop_token stop)
{
    qsizetype added = 0;
    while (added < earlierCommentCeiling && wantsEarlierComments(comments, reach.since)) {
        throwIfStopped(stop);
        const QJsonObject variables{
            {QStringLiteral("id"), nodeID}, {QStringLiteral("before"), *comments.pageInfo->startCursor}};
        const QByteArray body = co_await m_requests.graphqlBody(
            GitHubQueries::earlierCommentsQuery(), variables, reach.cacheKey, settings, stop);
        const GraphQLEarlierCommentsResponse answer
            = GitHubRequests::graphqlData<GraphQLEarlierCommentsResponse>(body, [](const QJsonArray& errors) {
                  return std::all_of(errors.cbegin(), errors.cend(), isGoneNode);
              });
        if (!answer.node || !answer.node->comments || answer.node->comments->nodes.isEmpty()) {
            break;
        }
        const GraphQLConnection<GraphQLComment>& page = *answer.node->comments;
        comments.nodes = page.nodes + comments.nodes;
        comments.pageInfo = page.pageInfo;
        added += page.nodes.size();
    }
    co_return comments;
}

} // namespace tarnwhistle
