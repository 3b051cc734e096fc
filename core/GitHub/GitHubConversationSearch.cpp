/*
 * Decides how far back a repository's conversation searches reach, writes their search strings,
 * narrows a mention search by time and supplies the GraphQL documents that run them. The starts
 * are worked out first and the strings are then dated from them. The narrowing functions edit the
 * text of a finished string, so they depend on the exact "updated:>=" form written here. Both
 * documents end in the same fragment, so a result carries the same fields whether it came with the
 * combined query or with a single page.
 */
#include "GitHubConversationSearch.h"

#include "GitHubQueries.h"

#include <QRegularExpression>

#include <algorithm>

namespace tarnwhistle {

ConversationSearchStarts conversationSearchStarts(const PollCursor& cursor,
    std::optional<Timestamp> lastSuccessfulScopePollAt, Timestamp now,
    std::optional<Timestamp> repositoryStart)
{
    ConversationSearchStarts starts;
    // A successful poll sets both starts alike, and the cursor's baselines are then not consulted
    // at all.
    if (lastSuccessfulScopePollAt) {
        starts = {*lastSuccessfulScopePollAt, *lastSuccessfulScopePollAt};
    } else {
        const Timestamp mentions
            = cursor.searchEventBaseline(NotificationKind::mention, conversationDefaultLookback, now);
        const Timestamp replies = cursor.searchEventBaseline(
            NotificationKind::reviewThreadReply, conversationDefaultLookback, now);
        const Timestamp reviews
            = cursor.searchEventBaseline(NotificationKind::reviewReceived, conversationDefaultLookback, now);
        // One search over the user's pull requests finds both replies and reviews, so it starts at
        // the earlier baseline: with replies at 5000 and reviews at 4000 it starts at 4000.
        starts = {mentions, std::min(replies, reviews)};
    }
    if (repositoryStart) {
        // Taking the minimum means a repository start can only widen the searches; one later than
        // a start leaves that start as it is.
        starts = {
            std::min(starts.mentions, *repositoryStart), std::min(starts.ownPullRequests, *repositoryStart)};
    }
    // The overlap comes off last, so it also applies to a start taken from the repository: 10000
    // becomes 9700.
    return {starts.mentions - conversationSearchOverlap, starts.ownPullRequests - conversationSearchOverlap};
}

ConversationSearchVariables conversationSearchVariables(const GitHubRepository& repository,
    const GitHubAccount& account, Timestamp mentionsSince, Timestamp ownPullRequestsSince)
{
    const QString repo = QStringLiteral("repo:") + repository.fullName;
    const QString mentionDate = GitHubQueries::queryDate(mentionsSince);
    // The strings fill the result by position, so their order must match the members of
    // ConversationSearchVariables. Only the mention searches ask for the most recently updated
    // results first.
    return {
        repo + QStringLiteral(" is:issue updated:>=") + mentionDate + QStringLiteral(" sort:updated-desc"),
        repo + QStringLiteral(" is:pr updated:>=") + mentionDate + QStringLiteral(" sort:updated-desc"),
        repo + QStringLiteral(" is:pr author:") + account.login + QStringLiteral(" updated:>=")
            + GitHubQueries::queryDate(ownPullRequestsSince)};
}

namespace {

// The mention search with its "updated:>=START" replaced by `bound`, in which \\1 stands for START.
QString withUpdatedBound(const QString& search, const QString& bound)
{
    // The group takes everything after ">=" up to the next space, so the "sort:" term behind it
    // survives. A string without "updated:>=" comes back unchanged, which means that a search
    // already turned into a range by mentionSearchUpTo cannot be narrowed a second time.
    static const QRegularExpression since(QStringLiteral("\\bupdated:>=(\\S+)"));
    QString bounded = search;
    return bounded.replace(since, bound);
}

} // namespace

QString mentionSearchUpTo(const QString& search, Timestamp upTo)
{
    // "updated:>=START" becomes the range "updated:START..END".
    return withUpdatedBound(search,
        QStringLiteral("updated:\\1..") + GitHubQueries::queryTime(upTo, GitHubQueries::SecondRounding::up));
}

QString mentionSearchFrom(const QString& search, Timestamp from)
{
    // The old start is dropped, not kept as a lower limit, and the search stays open towards the
    // present. Rounding down keeps results from the bound's own second: 100.4 becomes 100.
    return withUpdatedBound(search,
        QStringLiteral("updated:>=") + GitHubQueries::queryTime(from, GitHubQueries::SecondRounding::down));
}

namespace {

// The conversation searches' selection: every subject with its comments, reviews and review
// threads; each list read from its end tells where it begins, so that a conversation busier than
// one page is read further back.
const QString& detailedSearchFragment()
{
    // Built once, on the first call, and kept for the rest of the program, so the returned
    // reference stays valid.
    static const QString fragment = [] {
        const QString& comments = GitHubQueries::backwardCommentList();
        return QStringLiteral("fragment DetailedSearch on SearchResultItemConnection {\n"
                              "  issueCount\n"
                              "  pageInfo { hasNextPage endCursor }\n"
                              "  nodes {\n"
                              "    __typename\n"
                              "    ... on Issue {\n"
                              "      id number title bodyText url createdAt updatedAt state reactionGroups { "
                              "viewerHasReacted }\n"
                              "      repository { nameWithOwner } author { login }\n"
                              "      comments(last: 20) ")
            + comments
            + QStringLiteral(
                "\n"
                "    }\n"
                "    ... on PullRequest {\n"
                "      id number title bodyText url createdAt updatedAt state isDraft headRefOid "
                "reactionGroups { viewerHasReacted }\n"
                "      repository { nameWithOwner } author { login }\n"
                "      comments(last: 20) ")
            + comments + QStringLiteral("\n      reviews(last: 20) ") + GitHubQueries::backwardReviewList()
            + QStringLiteral("\n      reviewThreads(last: 50) ") + GitHubQueries::backwardReviewThreadList()
            + QStringLiteral("\n"
                             "    }\n"
                             "  }\n"
                             "}");
    }();
    return fragment;
}

} // namespace

const QString& conversationPollQuery()
{
    // The aliases let one query run the `search` field three times and tell the answers apart. It
    // takes no cursor, so it can only bring each search's first 30 results.
    static const QString query
        = QStringLiteral(
              "query TarnwhistleConversationPoll($issueMentions: String!, $pullRequestMentions: String!, "
              "$ownPullRequests: String!) {\n"
              "  issueMentions: search(query: $issueMentions, type: ISSUE, first: 30) { ...DetailedSearch }\n"
              "  pullRequestMentions: search(query: $pullRequestMentions, type: ISSUE, first: 30) { "
              "...DetailedSearch }\n"
              "  ownPullRequests: search(query: $ownPullRequests, type: ISSUE, first: 30) { "
              "...DetailedSearch }\n"
              "}\n")
        + detailedSearchFragment();
    return query;
}

const QString& conversationSearchPageQuery()
{
    // `$after` is nullable, so leaving it out asks for the first page.
    static const QString query
        = QStringLiteral(
              "query TarnwhistleConversationSearchPage($query: String!, $after: String) {\n"
              "  search(query: $query, type: ISSUE, first: 100, after: $after) { ...DetailedSearch }\n"
              "}\n")
        + detailedSearchFragment();
    return query;
}

} // namespace tarnwhistle
