/*
 * Builds the GraphQL texts and the date strings used to query GitHub. Fixed texts are assembled
 * once, on first call, in function-local statics and returned by reference, so later calls cost
 * nothing and share one string. Longer queries are joined from small selection helpers, and some
 * of these leave a brace open or start at one, so the pieces fit only in the order used here. The
 * state and detailed searches read subjects; the earlier-list queries continue backward from the
 * cursors that the backward selections report.
 */
#include "GitHubQueries.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace tarnwhistle::GitHubQueries {

namespace {

// The state searches' selection: what each open subject is, its count and where the page ends.
const QString& lightSearchFragment()
{
    // Both state queries append this fragment after their operation, so a field added here reaches
    // both, and its name must match their "...LightSearch" spreads. The check suites are those of
    // the last commit alone, which keeps the answer small.
    static const QString fragment = QStringLiteral(
        "fragment LightSearch on SearchResultItemConnection {\n"
        "  issueCount\n"
        "  pageInfo { hasNextPage endCursor }\n"
        "  nodes {\n"
        "    __typename\n"
        "    ... on Issue { id number title url createdAt updatedAt state repository { nameWithOwner } "
        "author { login } }\n"
        "    ... on PullRequest {\n"
        "      id number title url createdAt updatedAt state isDraft headRefOid repository { nameWithOwner } "
        "author { login }\n"
        "      commits(last: 1) { nodes { commit { checkSuites(first: 100) { nodes { status conclusion } } } "
        "} }\n"
        "    }\n"
        "  }\n"
        "}");
    return fragment;
}

} // namespace

const QString& statePollQuery()
{
    // Aliases let four searches travel in one request, each with its own member in the answer. The
    // search type ISSUE covers pull requests too, hence both inline fragments in the shared
    // selection. Each search has its own endCursor, from which stateSearchPageQuery can go on.
    static const QString query
        = QStringLiteral(
              "query TarnwhistleStatePoll($reviewRequests: String!, $assigned: String!, $ownPullRequests: "
              "String!, "
              "$reviewRequestedPullRequests: String!) {\n"
              "  reviewRequests: search(query: $reviewRequests, type: ISSUE, first: 30) { ...LightSearch }\n"
              "  assigned: search(query: $assigned, type: ISSUE, first: 30) { ...LightSearch }\n"
              "  ownPullRequests: search(query: $ownPullRequests, type: ISSUE, first: 30) { ...LightSearch "
              "}\n"
              "  reviewRequestedPullRequests: search(query: $reviewRequestedPullRequests, type: ISSUE, "
              "first: 30) "
              "{ ...LightSearch }\n"
              "}\n")
        + lightSearchFragment();
    return query;
}

const QString& stateSearchPageQuery()
{
    // "after" is declared non-null, so this text only continues a search that statePollQuery
    // began. A search with 250 results takes four requests: 30 from the poll, then 100, 100 and 20
    // from here.
    static const QString query
        = QStringLiteral(
              "query TarnwhistleStateSearchPage($query: String!, $after: String!) {\n"
              "  search(query: $query, type: ISSUE, first: 100, after: $after) { ...LightSearch }\n"
              "}\n")
        + lightSearchFragment();
    return query;
}

namespace {

// The comment selection shared by conversation comments and review-thread comments, at the
// given indentation.
QString commentNodes(const QString& indent)
{
    // Writes the "nodes" block alone: the caller opens the list with its arguments before it and
    // closes it after. GraphQL ignores the indentation, which only keeps the assembled text
    // readable.
    return indent + QStringLiteral("nodes {\n") + indent + QStringLiteral("  id\n") + indent
        + QStringLiteral("  bodyText\n") + indent + QStringLiteral("  url\n") + indent
        + QStringLiteral("  createdAt\n") + indent + QStringLiteral("  reactionGroups { viewerHasReacted }\n")
        + indent + QStringLiteral("  author { login }\n") + indent + QStringLiteral("}\n");
}

// The last 20 comments of an issue or a pull request's conversation.
QString conversationComments()
{
    // "last" counts from the end of the list. No pageInfo is selected, so the answer does not tell
    // whether older comments exist.
    return QStringLiteral("        comments(last: 20) {\n") + commentNodes(QStringLiteral("          "))
        + QStringLiteral("        }\n");
}

// What the search reads of an issue or a pull request (`type`) before the rest of its selection:
// the fields both have, with `own` (the lines of the type's own fields) after its state, and its
// conversation.
QString subjectFields(const QString& type, const QString& own)
{
    // The brace opened after the type name is left open on purpose, so that callers can add
    // further fields; each must append the closing line itself. `own` has to be whole lines ending
    // in a line break, or empty.
    return QStringLiteral("      ... on ") + type
        + QStringLiteral(" {\n"
                         "        id\n"
                         "        number\n"
                         "        title\n"
                         "        bodyText\n"
                         "        url\n"
                         "        createdAt\n"
                         "        updatedAt\n"
                         "        state\n")
        + own
        + QStringLiteral("        reactionGroups { viewerHasReacted }\n"
                         "        repository { nameWithOwner }\n"
                         "        author { login }\n")
        + conversationComments();
}

// What the search reads of an issue: its own fields and its conversation.
QString issueSelection()
{
    return subjectFields(QStringLiteral("Issue"), QString()) + QStringLiteral("      }\n");
}

// A pull request's last 20 reviews.
QString reviewsSelection()
{
    // No reactionGroups are selected for a review, unlike for comments, so this search says
    // nothing about reactions to the review itself.
    return QStringLiteral("        reviews(last: 20) {\n"
                          "          nodes {\n"
                          "            id\n"
                          "            bodyText\n"
                          "            url\n"
                          "            state\n"
                          "            submittedAt\n"
                          "            author { login }\n"
                          "          }\n"
                          "        }\n");
}

// A pull request's last 50 review threads, each with its last 50 comments.
QString reviewThreadsSelection()
{
    // The limits multiply: 50 threads of 50 comments are up to 2,500 comments for one pull
    // request, and 75,000 for a search page of 30. Raising any of the three numbers raises the
    // size of the whole query accordingly.
    return QStringLiteral("        reviewThreads(last: 50) {\n"
                          "          nodes {\n"
                          "            id\n"
                          "            isResolved\n"
                          "            resolvedBy { login }\n"
                          "            path\n"
                          "            comments(last: 50) {\n")
        + commentNodes(QStringLiteral("              "))
        + QStringLiteral("            }\n"
                         "          }\n"
                         "        }\n");
}

// What the search reads of a pull request: its own fields, its conversation, its reviews and its
// review threads.
QString pullRequestSelection()
{
    // Reviews and threads exist on pull requests only, so they are added here, after the shared
    // fields and before the brace that closes the inline fragment.
    return subjectFields(QStringLiteral("PullRequest"),
               QStringLiteral("        isDraft\n"
                              "        headRefOid\n"))
        + reviewsSelection() + reviewThreadsSelection() + QStringLiteral("      }\n");
}

QString buildSearchQuery()
{
    // __typename stands outside the inline fragments so that it is answered for each node,
    // whichever type it has. The last literal closes nodes, search and the operation, in that
    // order.
    return QStringLiteral("query TarnwhistleSearch($query: String!) {\n"
                          "  search(query: $query, type: ISSUE, first: 30) {\n"
                          "    nodes {\n"
                          "      __typename\n")
        + issueSelection() + pullRequestSelection()
        + QStringLiteral("    }\n"
                         "  }\n"
                         "}");
}

} // namespace

const QString& searchQuery()
{
    static const QString query = buildSearchQuery();
    return query;
}

const QString& backwardCommentList()
{
    // Begins at the brace because the field name and its arguments come from whoever embeds it.
    // startCursor is the value to send as "before" for the next older page, as long as
    // hasPreviousPage is true.
    static const QString list = QStringLiteral(
        "{ pageInfo { hasPreviousPage startCursor } nodes { id bodyText url createdAt reactionGroups { "
        "viewerHasReacted } author { login } } }");
    return list;
}

const QString& backwardReviewList()
{
    static const QString list = QStringLiteral(
        "{ pageInfo { hasPreviousPage startCursor } nodes { id bodyText url state submittedAt author { login "
        "} } }");
    return list;
}

const QString& backwardReviewThreadList()
{
    // The comments inside carry their own pageInfo, so a thread with more than 50 can be read
    // further by passing its id to earlierCommentsQuery, which accepts review threads as owners.
    static const QString list
        = QStringLiteral(
              "{ pageInfo { hasPreviousPage startCursor } nodes { id isResolved resolvedBy { login } "
              "path comments(last: 50) ")
        + backwardCommentList() + QStringLiteral(" } }");
    return list;
}

namespace {

// One list of the node "id" read further back: the 100 items before the variable "before", on
// each type of node that holds the list.
QString earlierListQuery(
    const char* operation, const QString& list, const QString& selection, const QList<const char*>& owners)
{
    // For the owner "PullRequest" and the list "reviews" the loop writes "... on PullRequest {
    // reviews(last: 100, before: $before) { ... } }".
    QString query = QStringLiteral("query ") + QLatin1String(operation)
        + QStringLiteral("($id: ID!, $before: String!) {\n  node(id: $id) {\n    __typename\n");
    // node(id:) returns an interface without these lists, so GraphQL demands an inline fragment
    // for each concrete type. A node whose type is not among the owners answers with its
    // __typename alone.
    for (const char* owner : owners) {
        query += QStringLiteral("    ... on ") + QLatin1String(owner) + QStringLiteral(" { ") + list
            + QStringLiteral("(last: 100, before: $before) ") + selection + QStringLiteral(" }\n");
    }
    return query + QStringLiteral("  }\n}");
}

} // namespace

const QString& earlierCommentsQuery()
{
    static const QString query = earlierListQuery("TarnwhistleEarlierComments", QStringLiteral("comments"),
        backwardCommentList(), {"Issue", "PullRequest", "PullRequestReviewThread"});
    return query;
}

const QString& earlierReviewsQuery()
{
    static const QString query = earlierListQuery(
        "TarnwhistleEarlierReviews", QStringLiteral("reviews"), backwardReviewList(), {"PullRequest"});
    return query;
}

const QString& earlierReviewThreadsQuery()
{
    static const QString query = earlierListQuery("TarnwhistleEarlierReviewThreads",
        QStringLiteral("reviewThreads"), backwardReviewThreadList(), {"PullRequest"});
    return query;
}

QString queryDate(Timestamp time)
{
    // Flooring before the cast matters for moments before 1970: half a millisecond before the
    // epoch becomes -1 and stays on 1969-12-31, where the cast alone would give 0 and the next
    // day.
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::floor(time.unixSeconds() * 1000.0)), Qt::UTC);
    // The C locale keeps the digits plain ASCII whatever language the system uses.
    return QLocale::c().toString(moment.date(), QStringLiteral("yyyy-MM-dd"));
}

QString queryTime(Timestamp time, SecondRounding rounding)
{
    // 12:00:00.4 becomes 12:00:01 when rounded up and 12:00:00 when rounded down. A moment on a
    // whole second is the same either way.
    const double seconds
        = rounding == SecondRounding::up ? std::ceil(time.unixSeconds()) : std::floor(time.unixSeconds());
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC);
    // The offset is fixed text, which holds only because the moment above is built in UTC.
    return QLocale::c().toString(moment, QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

} // namespace tarnwhistle::GitHubQueries
