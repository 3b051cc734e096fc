/*
 * Decodes the paging parts of GraphQL answers: where a list's page begins and ends, a search's
 * nodes with their count, and an owner's older comments, reviews or review threads. Page
 * information and search results can be read in two ways, from a parsed object with fromWire or
 * straight from the JSON reader with fromDirect, and both must agree on which members are
 * required. The older lists are decoded here from a parsed object only.
 */
#include "GitHubGraphQLRecords.h"

// The answers' records that tell where a page stands: the page information of a list, a search's
// page with its count, and the lists read further back.

namespace tarnwhistle {

using githubwire::directOptional;
using githubwire::directRequired;

GraphQLPageInfo GraphQLPageInfo::fromWire(const githubwire::WireObject& r)
{
    return {r.optional<bool>("hasNextPage"), r.optional<QString>("endCursor"),
        r.optional<bool>("hasPreviousPage"), r.optional<QString>("startCursor")};
}

GraphQLPageInfo GraphQLPageInfo::fromDirect(DirectJsonReader& in)
{
    GraphQLPageInfo info;
    // The callback gets a name's position in this list, so the cases must follow its order. The
    // mask is 0 because no member here is required.
    in.members({"hasNextPage", "endCursor", "hasPreviousPage", "startCursor"}, 0, [&](int member) {
        switch (member) {
        case 0:
            info.hasNextPage = directOptional<bool>(in);
            break;
        case 1:
            info.endCursor = directOptional<QString>(in);
            break;
        case 2:
            info.hasPreviousPage = directOptional<bool>(in);
            break;
        default:
            info.startCursor = directOptional<QString>(in);
        }
    });
    return info;
}

GraphQLSearchResult GraphQLSearchResult::fromWire(const githubwire::WireObject& r)
{
    return {r.required<QList<SearchNode>>("nodes"), r.optional<qint64>("issueCount"),
        r.optional<GraphQLPageInfo>("pageInfo")};
}

GraphQLSearchResult GraphQLSearchResult::fromDirect(DirectJsonReader& in)
{
    GraphQLSearchResult result;
    // Bit 0 of the mask stands for "nodes", the one member read with directRequired; the count and
    // the page information may be missing.
    in.members({"nodes", "issueCount", "pageInfo"}, 0b1, [&](int member) {
        switch (member) {
        case 0:
            result.nodes = directRequired<QList<SearchNode>>(in);
            break;
        case 1:
            result.issueCount = directOptional<qint64>(in);
            break;
        default:
            result.pageInfo = directOptional<GraphQLPageInfo>(in);
        }
    });
    return result;
}

GraphQLEarlierListResponse::Owner GraphQLEarlierListResponse::Owner::fromWire(const githubwire::WireObject& r)
{
    // All three lists are optional, so an answer that carries just one of them still decodes.
    return {r.optional<GraphQLConnection<GraphQLComment>>("comments"),
        r.optional<GraphQLConnection<GraphQLReview>>("reviews"),
        r.optional<GraphQLConnection<GraphQLReviewThread>>("reviewThreads")};
}

GraphQLEarlierListResponse GraphQLEarlierListResponse::fromWire(const githubwire::WireObject& r)
{
    // An answer without the node decodes to an empty owner instead of failing.
    return {r.optional<Owner>("node")};
}

} // namespace tarnwhistle
