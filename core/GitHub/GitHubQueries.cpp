#include "GitHubQueries.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace tarnwhistle::GitHubQueries {

namespace {

// The state searches' selection: what each open subject is, its count and where the page ends.
const QString& lightSearchFragment()
{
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
    return indent + QStringLiteral("nodes {\n") + indent + QStringLiteral("  id\n") + indent
        + QStringLiteral("  bodyText\n") + indent + QStringLiteral("  url\n") + indent
        + QStringLiteral("  createdAt\n") + indent + QStringLiteral("  reactionGroups { viewerHasReacted }\n")
        + indent + QStringLiteral("  author { login }\n") + indent + QStringLiteral("}\n");
}

QString buildSearchQuery()
{
    const QString issueComments = QStringLiteral("        comments(last: 20) {\n")
        + commentNodes(QStringLiteral("          ")) + QStringLiteral("        }\n");
    QString text = QStringLiteral("query TarnwhistleSearch($query: String!) {\n"
                                  "  search(query: $query, type: ISSUE, first: 30) {\n"
                                  "    nodes {\n"
                                  "      __typename\n"
                                  "      ... on Issue {\n"
                                  "        id\n"
                                  "        number\n"
                                  "        title\n"
                                  "        bodyText\n"
                                  "        url\n"
                                  "        createdAt\n"
                                  "        updatedAt\n"
                                  "        state\n"
                                  "        reactionGroups { viewerHasReacted }\n"
                                  "        repository { nameWithOwner }\n"
                                  "        author { login }\n");
    text += issueComments;
    text += QStringLiteral("      }\n"
                           "      ... on PullRequest {\n"
                           "        id\n"
                           "        number\n"
                           "        title\n"
                           "        bodyText\n"
                           "        url\n"
                           "        createdAt\n"
                           "        updatedAt\n"
                           "        state\n"
                           "        isDraft\n"
                           "        headRefOid\n"
                           "        reactionGroups { viewerHasReacted }\n"
                           "        repository { nameWithOwner }\n"
                           "        author { login }\n");
    text += issueComments;
    text += QStringLiteral("        reviews(last: 20) {\n"
                           "          nodes {\n"
                           "            id\n"
                           "            bodyText\n"
                           "            url\n"
                           "            state\n"
                           "            submittedAt\n"
                           "            author { login }\n"
                           "          }\n"
                           "        }\n"
                           "        reviewThreads(last: 50) {\n"
                           "          nodes {\n"
                           "            id\n"
                           "            isResolved\n"
                           "            resolvedBy { login }\n"
                           "            path\n"
                           "            comments(last: 50) {\n");
    text += commentNodes(QStringLiteral("              "));
    text += QStringLiteral("            }\n"
                           "          }\n"
                           "        }\n"
                           "      }\n"
                           "    }\n"
                           "  }\n"
                           "}");
    return text;
}

} // namespace

const QString& searchQuery()
{
    static const QString query = buildSearchQuery();
    return query;
}

const QString& earlierCommentsQuery()
{
    static const QString query = [] {
        const QString comments = QStringLiteral(
            " { comments(last: 100, before: $before) { pageInfo { hasPreviousPage startCursor } "
            "nodes { id bodyText url createdAt reactionGroups { viewerHasReacted } author { login } } } }\n");
        return QStringLiteral("query TarnwhistleEarlierComments($id: ID!, $before: String!) {\n"
                              "  node(id: $id) {\n"
                              "    __typename\n")
            + QStringLiteral("    ... on Issue") + comments + QStringLiteral("    ... on PullRequest")
            + comments + QStringLiteral("    ... on PullRequestReviewThread") + comments
            + QStringLiteral("  }\n}");
    }();
    return query;
}

QString queryDate(Timestamp time)
{
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::floor(time.unixSeconds() * 1000.0)), Qt::UTC);
    return QLocale::c().toString(moment.date(), QStringLiteral("yyyy-MM-dd"));
}

} // namespace tarnwhistle::GitHubQueries
