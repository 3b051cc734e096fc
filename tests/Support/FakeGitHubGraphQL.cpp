// The fake GitHub's GraphQL API: the searches, paged as GitHub pages them, the subjects' comments,
// reviews and review threads as much of them as each list asks for, and the look-ups by node id.

#include "FakeGitHubService.h"

#include "FakeGitHubWire.h"

#include "Support/ISO8601.h"

#include <QJsonDocument>

#include <algorithm>

namespace tarnwhistle::testing {

using namespace fakegithub;

namespace {

// GitHub's largest page of any list, and the most results of one search it hands over.
constexpr int largestPage = 100;
constexpr qsizetype searchResultLimit = 1000;

// Tells whether a subject meets every term of a search. A term that is not set lets everything
// through, so each check first asks whether its term is there.
template <class Subject> bool matches(const SearchTerms& terms, const Subject& subject)
{
    if (terms.matchesNothing) {
        return false;
    }
    if (terms.pullRequests && *terms.pullRequests != subject.isPullRequest) {
        return false;
    }
    // An issue fails this term whichever way it is set: asking for non-drafts still means pull
    // requests only.
    if (terms.draft && (!subject.isPullRequest || *terms.draft != subject.isDraft)) {
        return false;
    }
    if (terms.reviewRequestedOfViewer && !subject.reviewRequested) {
        return false;
    }
    // Only the subject's author is lower-cased here, so the term has to arrive in lower case
    // already.
    if (terms.author && *terms.author != lower(subject.author)) {
        return false;
    }
    // Both ends are inclusive: a subject updated at exactly the given moment matches, so
    // neighbouring time windows that share a bound both return it.
    return (!terms.updatedSince || subject.updatedAt >= *terms.updatedSince)
        && (!terms.updatedUntil || subject.updatedAt <= *terms.updatedUntil);
}

// An empty list of groups stands for a subject or comment nobody has reacted to. Callers add their
// own members, such as the id, to the returned object.
QJsonObject noReactions()
{
    return {{QStringLiteral("reactionGroups"), QJsonArray()}};
}

QJsonObject emptyConnection()
{
    return {{QStringLiteral("nodes"), QJsonArray()}};
}

// Cursors are opaque to the client; here they name a position in a list.
QString cursorAt(const char* list, qsizetype position)
{
    // The list's name goes into the cursor with the position, as "comment:7" in Base64, so that
    // positionOf can tell which list a cursor belongs to.
    return QString::fromLatin1((QByteArray(list) + ':' + QByteArray::number(position)).toBase64());
}

// The reverse of cursorAt. A cursor of another list, a missing number or a negative one gives
// nothing, and the caller picks the fallback: the searches start from the beginning, the lists
// read backward from their end.
std::optional<qsizetype> positionOf(const char* list, const QString& cursor)
{
    const QByteArray text = QByteArray::fromBase64(cursor.toLatin1());
    const QByteArray prefix = QByteArray(list) + ':';
    bool ok = false;
    // The colon is part of the prefix, so a list whose name merely begins with this one's is not
    // taken for it. When the prefix is missing, ok stays false and the -1 is never handed out.
    const qsizetype position = text.startsWith(prefix) ? text.mid(prefix.size()).toLongLong(&ok) : -1;
    return ok && position >= 0 ? std::optional(position) : std::nullopt;
}

// The refusal comes with status 200 and null data, so a client has to read the errors to notice
// it. For 150 results of a search it reads "Requesting 150 records on the `search` connection
// exceeds the `first` limit of 100 records."
Reply tooLargeAPage(const QString& argument, const QString& connection, int count)
{
    return jsonAnswer(200,
        QJsonObject{{QStringLiteral("data"), QJsonValue()},
            {QStringLiteral("errors"),
                QJsonArray{graphqlError(QStringLiteral("EXCESSIVE_PAGE_SIZE"), QJsonArray(),
                    QStringLiteral(
                        "Requesting %1 records on the `%2` connection exceeds the `%3` limit of 100 "
                        "records.")
                        .arg(count)
                        .arg(connection, argument))}}});
}

// GitHub's refusal of the first connection in `query` asked for more than a page's worth, by a
// number or a variable; nothing when every one asks for at most 100.
std::optional<Reply> excessivePage(const QString& query, const QJsonObject& variables)
{
    // The argument list may hold no parentheses of its own, so each match is a name directly
    // followed by one flat list of arguments. The operation's variable declarations match too, but
    // harmlessly: in "$first: Int!" the value read is "Int", which converts to 0.
    static const QRegularExpression field(QStringLiteral(R"((\w+)\s*\(([^()]*)\))"));
    static const QRegularExpression bound(QStringLiteral(R"(\b(first|last)\s*:\s*(\$?\w+))"));
    QRegularExpressionMatchIterator fields = field.globalMatch(query);
    while (fields.hasNext()) {
        const QRegularExpressionMatch connection = fields.next();
        QRegularExpressionMatchIterator bounds = bound.globalMatch(connection.captured(2));
        while (bounds.hasNext()) {
            const QRegularExpressionMatch asked = bounds.next();
            const QString value = asked.captured(2);
            // A value starting with $ is looked up among the variables without that sign; a
            // variable that is absent or not a number counts as 0 and so passes. For "first:
            // $count" with count at 101, the query is refused.
            const qint64 count = value.startsWith(QLatin1Char('$'))
                ? variables.value(value.mid(1)).toInteger()
                : value.toLongLong();
            if (count > largestPage) {
                return tooLargeAPage(asked.captured(1), connection.captured(1), int(count));
            }
        }
    }
    return std::nullopt;
}

// The N of the first "<list>(<bound>: N" in `query` from `from` on, `bound` being "first" or
// "last"; nothing when the query asks for no such list there.
std::optional<int> boundArgument(
    const QString& query, const QString& list, QLatin1String bound, qsizetype from = 0)
{
    // Only a number written out as the first argument is found. A variable, or another argument
    // ahead of the bound, gives nothing, as if the list had not been asked for.
    const QRegularExpression number(QStringLiteral(R"(\(\s*%1\s*:\s*(\d+))").arg(bound));
    const qsizetype at = query.indexOf(list + QLatin1Char('('), from);
    if (at < 0) {
        return std::nullopt;
    }
    // The match has to begin at this list's own parenthesis. Without the anchor, asking for the
    // "last" of comments in "comments(first: 3) reviews(last: 5)" would run on and return the 5 of
    // reviews.
    const QRegularExpressionMatch match = number.match(query, at + list.size(),
        QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    return match.hasMatch() ? std::optional(match.captured(1).toInt()) : std::nullopt;
}

std::optional<int> lastArgument(const QString& query, const QString& list, qsizetype from = 0)
{
    return boundArgument(query, list, QLatin1String("last"), from);
}

// The last `count` items of `all` before `end` (an index into it), as a list read from its end.
QJsonObject backwardPage(const QJsonArray& all, const char* list, qsizetype end, int count)
{
    // With 12 items, end 12 and count 5, the page holds items 7 to 11 and its start cursor names
    // 7. Passing that as the next end gives 2 to 6, then 0 and 1, where start is 0 and
    // hasPreviousPage turns false. A count larger than what is left is cut off at the list's
    // beginning.
    const qsizetype start = std::max<qsizetype>(0, end - count);
    QJsonArray nodes;
    for (qsizetype i = start; i < end; ++i) {
        nodes.append(all.at(i));
    }
    // The start cursor names the page's first item, which becomes the exclusive end of the page
    // before it, so pages neither overlap nor skip. An empty page has no first item and gets a
    // null cursor, though hasPreviousPage can still be true when the count was 0.
    const QJsonObject pageInfo{{QStringLiteral("hasPreviousPage"), start > 0},
        {QStringLiteral("startCursor"), start < end ? QJsonValue(cursorAt(list, start)) : QJsonValue()}};
    return {{QStringLiteral("pageInfo"), pageInfo}, {QStringLiteral("nodes"), nodes}};
}

// Turns stored comments into GraphQL nodes in their stored order. Cursors are indexes into this
// array, so that order must stay the same between two pages. Serves a subject's own comments and
// those of a review thread alike.
template <class StoredComment> QJsonArray commentNodes(const QList<StoredComment>& comments)
{
    QJsonArray nodes;
    for (const auto& stored : comments) {
        nodes.append(QJsonObject{{QStringLiteral("id"), stored.id},
            {QStringLiteral("bodyText"), stored.comment.bodyText},
            {QStringLiteral("url"), webURL(QStringLiteral("comments/") + stored.id)},
            {QStringLiteral("createdAt"), ISO8601::string(stored.comment.createdAt)},
            {QStringLiteral("reactionGroups"), QJsonArray()},
            {QStringLiteral("author"), QJsonObject{{QStringLiteral("login"), stored.comment.author}}}});
    }
    return nodes;
}

// The last `count` comments before `end` (an index into `comments`), as a list read from its end.
template <class StoredComment>
QJsonObject commentsConnection(const QList<StoredComment>& comments, qsizetype end, int count)
{
    return backwardPage(commentNodes(comments), "comment", end, count);
}

// The same for reviews, which carry a state and the time they were submitted in place of a
// creation time and reactions.
template <class StoredReview> QJsonArray reviewNodes(const QList<StoredReview>& reviews)
{
    QJsonArray nodes;
    for (const auto& stored : reviews) {
        nodes.append(QJsonObject{{QStringLiteral("id"), stored.id},
            {QStringLiteral("bodyText"), stored.review.bodyText},
            {QStringLiteral("url"), webURL(QStringLiteral("reviews/") + stored.id)},
            {QStringLiteral("state"), stored.review.state},
            {QStringLiteral("submittedAt"), ISO8601::string(stored.review.submittedAt)},
            {QStringLiteral("author"), QJsonObject{{QStringLiteral("login"), stored.review.author}}}});
    }
    return nodes;
}

// Each thread with the last `commentCount` of its comments.
template <class Thread> QJsonArray threadNodes(const QList<Thread>& threads, int commentCount)
{
    QJsonArray nodes;
    for (const Thread& thread : threads) {
        nodes.append(QJsonObject{{QStringLiteral("id"), thread.id}, {QStringLiteral("isResolved"), false},
            {QStringLiteral("resolvedBy"), QJsonValue()}, {QStringLiteral("path"), thread.path},
            {QStringLiteral("comments"),
                commentsConnection(thread.comments, thread.comments.size(), commentCount)}});
    }
    return nodes;
}

} // namespace

// Picks the answer by looking for fixed pieces of text in the query; nothing parses GraphQL here.
// A query must therefore spell these fields exactly so, without a space before the parenthesis or
// the colon. Whatever fits none of them goes to searchAnswer, which reports an unknown operation
// if it finds no search either.
Reply FakeGitHubService::graphqlAnswer(const Request& request) const
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return jsonAnswer(
            400, QJsonObject{{QStringLiteral("message"), QStringLiteral("Problems parsing JSON")}});
    }
    const QString query = document.object().value(QStringLiteral("query")).toString();
    const QJsonObject variables = document.object().value(QStringLiteral("variables")).toObject();
    // The page sizes are checked before the query's kind is known, so one list that asks for too
    // much refuses the whole query and no partial data is returned.
    if (std::optional<Reply> refusal = excessivePage(query, variables)) {
        return std::move(*refusal);
    }
    if (query.contains(QLatin1String("nodes(ids:"))) {
        return reactedNodesAnswer(variables);
    }
    if (query.contains(QLatin1String("node(id:"))) {
        return earlierListAnswer(query, variables);
    }
    if (query.contains(QLatin1String("repository(owner:"))) {
        return subjectReactionsAnswer(variables);
    }
    return searchAnswer(query, variables);
}

// Answers a look-up of many nodes by id. The ids held by the service are gathered first, from the
// subjects' own comments and from those in review threads, then each asked id is checked against
// that set.
Reply FakeGitHubService::reactedNodesAnswer(const QJsonObject& variables) const
{
    // Only comments are looked up by node id; nobody has reacted to those the service holds.
    QSet<QString> commentIDs;
    for (const RepositoryContent& repository : m_content) {
        for (const Subject& subject : repository.subjects) {
            for (const StoredComment& comment : subject.comments) {
                commentIDs.insert(comment.id);
            }
            for (const ReviewThread& thread : subject.reviewThreads) {
                for (const StoredComment& comment : thread.comments) {
                    commentIDs.insert(comment.id);
                }
            }
        }
    }
    QJsonArray nodes;
    QJsonArray errors;
    const QJsonArray ids = variables.value(QStringLiteral("ids")).toArray();
    // The nodes answer the ids position by position. For a known and an unknown id the result is
    // the node followed by null, with one error whose path is ["nodes", 1]. Dropping the null
    // would shift every later node onto the wrong id.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString id = ids.at(i).toString();
        if (commentIDs.contains(id)) {
            QJsonObject node = noReactions();
            // The id's prefix alone tells the two kinds apart: IC_ is a comment on the issue or
            // pull request itself, anything else in the set is a review comment.
            node.insert(QStringLiteral("__typename"),
                id.startsWith(QLatin1String("IC_")) ? QStringLiteral("IssueComment")
                                                    : QStringLiteral("PullRequestReviewComment"));
            node.insert(QStringLiteral("id"), id);
            nodes.append(node);
            continue;
        }
        nodes.append(QJsonValue());
        errors.append(graphqlError(QStringLiteral("NOT_FOUND"), QJsonArray{QStringLiteral("nodes"), i},
            QStringLiteral("Could not resolve to a node with the global id of '%1'.").arg(id)));
    }
    QJsonObject answer{{QStringLiteral("data"), QJsonObject{{QStringLiteral("nodes"), nodes}}}};
    // The errors member appears only when something failed; data and errors can stand side by side
    // in one answer.
    if (!errors.isEmpty()) {
        answer.insert(QStringLiteral("errors"), errors);
    }
    return jsonAnswer(200, answer);
}

// Gives the page before a cursor for one list of one node. The id names either a subject, for its
// comments, reviews or review threads, or a review thread, for its comments. The cursors are those
// handed out with the search results or by an earlier answer from here.
Reply FakeGitHubService::earlierListAnswer(const QString& query, const QJsonObject& variables) const
{
    // The list must be asked for with a written number for last, followed by a variable for
    // before, in that order. A nested "comments(last: 5)" has no before and does not match, so for
    // a page of review threads the outer list is the one found.
    static const QRegularExpression selection(QStringLiteral(
        R"((comments|reviews|reviewThreads)\s*\(\s*last\s*:\s*(\d+)\s*,\s*before\s*:\s*\$(\w+)\s*\))"));
    const QRegularExpressionMatch asked = selection.match(query);
    const QString id = variables.value(QStringLiteral("id")).toString();
    if (!asked.hasMatch()) {
        return jsonAnswer(200,
            QJsonObject{{QStringLiteral("errors"),
                QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("Unknown operation")}}}}});
    }
    const QString list = asked.captured(1);
    const int count = asked.captured(2).toInt();
    if (count > largestPage) {
        return tooLargeAPage(QStringLiteral("last"), list, count);
    }
    const QString before = variables.value(asked.captured(3)).toString();
    // The list's name in the query becomes the member of the answer, while cursorList is the name
    // inside the cursor. The latter must agree with what subjectNode uses ("comment", "review",
    // "thread"), or its cursors would not be recognised here.
    const auto answerWith = [&](const QString& typeName, const QJsonArray& all, const char* cursorList) {
        // A missing or foreign cursor reads from the very end of the list, and a position past the
        // end is pulled back to it, so backwardPage never gets an index outside the array.
        const qsizetype end = std::min(positionOf(cursorList, before).value_or(all.size()), all.size());
        const QJsonObject node{
            {QStringLiteral("__typename"), typeName}, {list, backwardPage(all, cursorList, end, count)}};
        return jsonAnswer(
            200, QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("node"), node}}}});
    };
    for (const RepositoryContent& repository : m_content) {
        for (const Subject& subject : repository.subjects) {
            const QString subjectID
                = repository.fullName + QLatin1Char('#') + QString::number(subject.number);
            const QString typeName
                = subject.isPullRequest ? QStringLiteral("PullRequest") : QStringLiteral("Issue");
            // The id is put together just as subjectNode does it, for example PR_owner/name#12.
            // The two must change together, or the ids given out by a search could no longer be
            // looked up.
            if (id == (subject.isPullRequest ? QStringLiteral("PR_") : QStringLiteral("I_")) + subjectID) {
                if (list == QLatin1String("comments")) {
                    return answerWith(typeName, commentNodes(subject.comments), "comment");
                }
                // An issue has no reviews or review threads. Leaving the loop drops the rest of
                // this repository's subjects, and with no match elsewhere the answer is NOT_FOUND.
                if (!subject.isPullRequest) {
                    break;
                }
                if (list == QLatin1String("reviews")) {
                    return answerWith(typeName, reviewNodes(subject.reviews), "review");
                }
                // The search for the nested count starts after the matched reviewThreads
                // arguments, so it reads the comments wanted of each thread. A query that asks for
                // none gets 0.
                const int commentCount
                    = lastArgument(query, QStringLiteral("comments"), asked.capturedEnd()).value_or(0);
                return answerWith(typeName, threadNodes(subject.reviewThreads, commentCount), "thread");
            }
            // The id may also be that of a review thread, of which only the comments can be paged.
            for (const ReviewThread& thread : subject.reviewThreads) {
                if (thread.id == id && list == QLatin1String("comments")) {
                    return answerWith(
                        QStringLiteral("PullRequestReviewThread"), commentNodes(thread.comments), "comment");
                }
            }
        }
    }
    // A node that is not found is null in the data and is also reported as an error, still with
    // status 200.
    return jsonAnswer(200,
        QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("node"), QJsonValue()}}},
            {QStringLiteral("errors"),
                QJsonArray{graphqlError(QStringLiteral("NOT_FOUND"), QJsonArray{QStringLiteral("node")},
                    QStringLiteral("Could not resolve to a node with the global id of '%1'.").arg(id))}}});
}

// Answers for many subjects at once, each named by a numbered set of variables: owner0, name0 and
// number0 fill the member subject0, and so on.
Reply FakeGitHubService::subjectReactionsAnswer(const QJsonObject& variables) const
{
    QJsonObject data;
    QJsonArray errors;
    // The numbering has to run from 0 without a gap: with owner0 and owner2 but no owner1, only
    // the first is answered.
    for (int i = 0; variables.contains(QStringLiteral("owner%1").arg(i)); ++i) {
        const QString alias = QStringLiteral("subject%1").arg(i);
        const QString repository = variables.value(QStringLiteral("owner%1").arg(i)).toString()
            + QLatin1Char('/') + variables.value(QStringLiteral("name%1").arg(i)).toString();
        const qint64 number = variables.value(QStringLiteral("number%1").arg(i)).toInteger();
        const RepositoryContent* found = content(repository);
        // An unknown repository makes the whole alias null with a single error, while a known
        // repository with an unknown number gives an object whose two fields are both null, with
        // an error for each.
        if (!found) {
            data.insert(alias, QJsonValue());
            errors.append(graphqlError(QStringLiteral("NOT_FOUND"), QJsonArray{alias},
                QStringLiteral("Could not resolve to a Repository with the name '%1'.").arg(repository)));
            continue;
        }
        // The number is checked for first because value() would return a default-made subject for
        // a missing one, which would pass for a real issue or pull request.
        const std::optional<Subject> subject = found->subjects.contains(number)
            ? std::optional<Subject>(found->subjects.value(number))
            : std::nullopt;
        // GitHub resolves a number as the kind it is and reports the other field as not found.
        QJsonObject entry;
        // Every entry in a known repository yields at least one error, since a subject is only one
        // of the two kinds. For an issue, the issue field is filled, pullRequest is null and the
        // error's path is ["subject0", "pullRequest"]. A client must not take such errors for a
        // failed request.
        for (const bool pullRequestField : {false, true}) {
            const QString field = pullRequestField ? QStringLiteral("pullRequest") : QStringLiteral("issue");
            if (subject && subject->isPullRequest == pullRequestField) {
                entry.insert(field, noReactions());
                continue;
            }
            entry.insert(field, QJsonValue());
            errors.append(graphqlError(QStringLiteral("NOT_FOUND"), QJsonArray{alias, field},
                QStringLiteral("Could not resolve to an issue or pull request with the number of %1.")
                    .arg(number)));
        }
        data.insert(alias, entry);
    }
    QJsonObject answer{{QStringLiteral("data"), data}};
    if (!errors.isEmpty()) {
        answer.insert(QStringLiteral("errors"), errors);
    }
    return jsonAnswer(200, answer);
}

// Runs every search field of the query in turn and files each result under its alias. Each field
// filters all the stored subjects, sorts them and cuts out its page. Nothing is kept between
// requests; the position lives in the cursor alone, so a change of content between two pages can
// shift what the next one holds.
Reply FakeGitHubService::searchAnswer(const QString& query, const QJsonObject& variables) const
{
    QJsonObject data;
    QRegularExpressionMatchIterator fields = searchField().globalMatch(query);
    if (!fields.hasNext()) {
        return jsonAnswer(200,
            QJsonObject{{QStringLiteral("errors"),
                QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("Unknown operation")}}}}});
    }
    while (fields.hasNext()) {
        const QRegularExpressionMatch field = fields.next();
        // A field without an alias is answered under its own name, as GraphQL does.
        const QString alias = field.captured(1).isEmpty() ? QStringLiteral("search") : field.captured(1);
        const QString text = variables.value(field.captured(2)).toString();
        const SearchTerms terms = searchTerms(text, m_login);
        // One unsupported qualifier refuses the whole request with 422, and the results of fields
        // already worked through are dropped.
        if (terms.unsupported) {
            return jsonAnswer(422,
                QJsonObject{{QStringLiteral("message"),
                    QStringLiteral("Search qualifier not supported here: ") + *terms.unsupported}});
        }
        const int first = field.captured(3).toInt();
        if (first > largestPage) {
            return tooLargeAPage(QStringLiteral("first"), QStringLiteral("search"), first);
        }
        // Pointers into m_content, not copies. They hold because nothing changes the content
        // before the page has been built.
        QList<std::pair<const RepositoryContent*, const Subject*>> found;
        for (const RepositoryContent& repository : m_content) {
            if (terms.repository && *terms.repository != lower(repository.fullName)) {
                continue;
            }
            for (const Subject& subject : repository.subjects) {
                if (matches(terms, subject)) {
                    found.append({&repository, &subject});
                }
            }
        }
        // Latest update first, and the higher number first among equal times. Positions in cursors
        // count in this order, so it has to come out the same for every page.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.second->updatedAt != b.second->updatedAt ? a.second->updatedAt > b.second->updatedAt
                                                              : a.second->number > b.second->number;
        });
        // A cursor names the position after the result it was given with.
        const qsizetype available = std::min(found.size(), searchResultLimit);
        const QString after
            = field.captured(4).isEmpty() ? QString() : variables.value(field.captured(4)).toString();
        // No cursor, or one that cannot be read, starts at the first result; one past the end
        // gives an empty page.
        const qsizetype start
            = std::min(after.isEmpty() ? 0 : positionOf("cursor", after).value_or(0), available);
        const qsizetype end = std::min(start + std::max(first, 0), available);
        QJsonArray nodes;
        for (qsizetype i = start; i < end; ++i) {
            nodes.append(subjectNode(*found.at(i).first, *found.at(i).second, query));
        }
        // The end cursor is the position where the next page starts; for 30 results and pages of
        // 20 the first names 20, and the second holds 10 and has no next page. An empty page has
        // no cursor.
        const QJsonObject pageInfo{{QStringLiteral("hasNextPage"), end < available},
            {QStringLiteral("endCursor"), end > start ? QJsonValue(cursorAt("cursor", end)) : QJsonValue()}};
        data.insert(alias,
            QJsonObject{{QStringLiteral("issueCount"), found.size()}, {QStringLiteral("pageInfo"), pageInfo},
                {QStringLiteral("nodes"), nodes}});
    }
    return jsonAnswer(200, QJsonObject{{QStringLiteral("data"), data}});
}

// The commits connection of a pull request: one commit, the head, with its check suites. The check
// runs are stored by head commit, so the commit is worked out from the repository and number
// first.
QJsonObject FakeGitHubService::headCommitChecks(
    const QString& repositoryFullName, qint64 number, const QString& query) const
{
    const auto runs = m_checkRuns.constFind(headCommit(repositoryFullName, number));
    // Without any runs the connection has no commit in it at all, rather than a commit with an
    // empty list of suites.
    if (runs == m_checkRuns.cend() || runs->isEmpty()) {
        return emptyConnection();
    }
    // One suite per workflow, in the order its first job stands; the query gets as many as it asks
    // for.
    const QList<CheckSuite> suites = checkSuitesOf(*runs);
    // A query that names no number gets all the suites, and a number above their count does the
    // same, since mid() stops at the list's end.
    const int asked = boundArgument(query, QStringLiteral("checkSuites"), QLatin1String("first"))
                          .value_or(int(suites.size()));
    QJsonArray nodes;
    for (const CheckSuite& suite : suites.mid(0, asked)) {
        // A suite without a conclusion gets an explicit null, so the member is there either way.
        nodes.append(QJsonObject{{QStringLiteral("status"), suite.status},
            {QStringLiteral("conclusion"), suite.conclusion ? QJsonValue(*suite.conclusion) : QJsonValue()}});
    }
    const QJsonObject commit{{QStringLiteral("checkSuites"), QJsonObject{{QStringLiteral("nodes"), nodes}}}};
    return {{QStringLiteral("nodes"), QJsonArray{QJsonObject{{QStringLiteral("commit"), commit}}}}};
}

// One search result as a node. Scalar members are given whether or not the query asks for them,
// while the comments, reviews and review threads depend on its text. That text is read as a whole,
// so several searches in one query all get the counts of the first selection that names the list.
QJsonObject FakeGitHubService::subjectNode(
    const RepositoryContent& repository, const Subject& subject, const QString& query) const
{
    const QString kind = subject.isPullRequest ? QStringLiteral("pull") : QStringLiteral("issues");
    const QString subjectID = repository.fullName + QLatin1Char('#') + QString::number(subject.number);
    QJsonObject node{
        {QStringLiteral("__typename"),
            subject.isPullRequest ? QStringLiteral("PullRequest") : QStringLiteral("Issue")},
        {QStringLiteral("id"),
            (subject.isPullRequest ? QStringLiteral("PR_") : QStringLiteral("I_")) + subjectID},
        {QStringLiteral("number"), subject.number},
        {QStringLiteral("title"), subject.title},
        {QStringLiteral("bodyText"), subject.bodyText},
        {QStringLiteral("url"),
            webURL(repository.fullName + QLatin1Char('/') + kind + QLatin1Char('/')
                + QString::number(subject.number))},
        {QStringLiteral("createdAt"), ISO8601::string(subject.createdAt)},
        {QStringLiteral("updatedAt"), ISO8601::string(subject.updatedAt)},
        {QStringLiteral("state"), QStringLiteral("OPEN")},
        {QStringLiteral("reactionGroups"), QJsonArray()},
        {QStringLiteral("repository"), QJsonObject{{QStringLiteral("nameWithOwner"), repository.fullName}}},
        {QStringLiteral("author"), QJsonObject{{QStringLiteral("login"), subject.author}}},
    };
    // As much of each list as the query asks for: the subject's own comments come first in it,
    // the review threads' after "reviewThreads".
    const qsizetype threadsAt = query.indexOf(QLatin1String("reviewThreads("));
    // The first comments list in the query is the subject's own only if it stands before the
    // review threads. When it comes after, it belongs to the threads, and the subject gets no
    // comments member.
    if (const std::optional<int> count = lastArgument(query, QStringLiteral("comments"));
        count && (threadsAt < 0 || query.indexOf(QLatin1String("comments(")) < threadsAt)) {
        node.insert(QStringLiteral("comments"),
            commentsConnection(subject.comments, subject.comments.size(), *count));
    }
    if (!subject.isPullRequest) {
        return node;
    }
    node.insert(QStringLiteral("isDraft"), subject.isDraft);
    node.insert(QStringLiteral("headRefOid"), headCommit(repository.fullName, subject.number));
    if (const std::optional<int> reviewCount = lastArgument(query, QStringLiteral("reviews"))) {
        node.insert(QStringLiteral("reviews"),
            backwardPage(reviewNodes(subject.reviews), "review", subject.reviews.size(), *reviewCount));
    }
    // Given for every pull request, even if the query does not mention commits; only the number of
    // check suites follows the query.
    node.insert(QStringLiteral("commits"), headCommitChecks(repository.fullName, subject.number, query));
    const std::optional<int> threadCount = lastArgument(query, QStringLiteral("reviewThreads"));
    if (!threadCount) {
        return node;
    }
    // Reading starts at the reviewThreads field to pass over the subject's own comments. In
    // "comments(last: 20) ... reviewThreads(last: 10) { nodes { comments(last: 5) } }" this gives
    // 5, not 20. A thread count was found above, so threadsAt is a valid position here.
    const int threadCommentCount = lastArgument(query, QStringLiteral("comments"), threadsAt).value_or(0);
    node.insert(QStringLiteral("reviewThreads"),
        backwardPage(threadNodes(subject.reviewThreads, threadCommentCount), "thread",
            subject.reviewThreads.size(), *threadCount));
    return node;
}

} // namespace tarnwhistle::testing
