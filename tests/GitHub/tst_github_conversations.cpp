/*
 * Runs the GitHub client's conversation polls, reaction look-ups and all-in-one poll against a
 * loopback server, and checks both what the client asks and what it makes of the answers. Small
 * builders produce the JSON, and FakeGitHub picks an answer for an incoming request and records
 * the request in order of arrival. A test fills the fake's maps and sets, installs it on the
 * fixture's server, awaits one client call, then compares the recorded requests, the returned poll
 * input and the stored responses. The pure rules (reaction state, subject references, search
 * starts, approval run selection) are tested directly, without a server.
 */
#include "GitHubTestSupport.h"

#include "GitHub/GitHubRepositoryFailures.h"

#include "GitHub/GitHubApprovalRuns.h"
#include "GitHub/GitHubConversationSearch.h"
#include "GitHub/GitHubQueries.h"
#include "GitHub/GitHubReactions.h"
#include "Notifications/NotificationClassifier.h"
#include "Support/AwaitTask.h"
#include "Support/ISO8601.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <functional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Reply = LoopbackHTTPServer::Reply;

// Declared first: the test data below holds multi-line raw strings, which the meta-object
// compiler does not read past.
class GitHubConversationTests : public QObject {
    Q_OBJECT

private slots:
    void reactionStateOfSearchNodes();
    // Qt Test does not run a slot ending in _data as a test: it calls it to fill the table, then
    // runs the slot of the same name once per row. The two names must therefore change together.
    void subjectReferences_data();
    void subjectReferences();
    void subjectDocument();
    void searchStarts_data();
    void searchStarts();
    void approvalRunSelection_data();
    void approvalRunSelection();

    void conversationPollOfTwoRepositories();
    void conversationPollWithoutMonitoredRepositoriesStillLooksUpReactions();
    void failingRepositoryFailsTheConversationPoll_data();
    void failingRepositoryFailsTheConversationPoll();
    void aRepositoryFailingAloneIsNamedAndTheOthersCount();

    void nodeLookUpsGoFiftyAtATimeInIdOrder();
    void subjectLookUpsGoTwentyFiveAtATimeNumberedFromZero();
    void nullAndForeignNodesAddNothing();
    void failureOfALaterBatchFailsTheLookUp();
    void errorsOtherThanAbsentEntriesFailTheLookUp_data();
    void errorsOtherThanAbsentEntriesFailTheLookUp();
    void lookUpsWithoutQuestionsSendNothing();
    void cachedLookUpsKeepOneGeneration();

    void allInOnePollShowsWhatTheUserWouldSee();
    void allInOnePollFailsAsAWhole();
    void allInOnePollWithEverySwitchOffOnlyLooksUpReactions();
};

namespace {

// The parse result is dereferenced without a check, so the literal must be a date the parser
// accepts.
Timestamp at(const char* iso)
{
    return *ISO8601::parse(QString::fromLatin1(iso));
}

// Joins JSON fragments into the inside of an array or object: "a" and "b" become "a,b". An empty
// list gives an empty string, so the brackets the callers put around it still form a valid empty
// array.
QByteArray joined(const QList<QByteArray>& parts)
{
    QByteArray result;
    for (const QByteArray& part : parts) {
        // The comma depends on what has been gathered so far, not on the position, so the first
        // fragment gets none in front and the last none behind.
        result += (result.isEmpty() ? "" : ",") + part;
    }
    return result;
}

// The reacted answer has its true in the second group and a false in the first, so code that
// looked at the first reaction group alone would miss the reaction.
QByteArray reactions(bool reacted)
{
    return reacted ? R"([{"viewerHasReacted":false},{"viewerHasReacted":true}])"
                   : R"([{"viewerHasReacted":false}])";
}

// The body, author and id go into the JSON text unescaped, so they must not contain quotes,
// backslashes or line breaks. One call to arg with all four texts replaces the markers in a single
// pass, so a marker such as %2 inside a body would stay as it is. The numbers follow the argument
// order, not the order in the template: %3 is the body, %2 the author.
QByteArray comment(const QString& id, const QString& author, const QString& body, const char* createdAt,
    bool reacted = false)
{
    return QStringLiteral(
               R"({"id":"%1","bodyText":"%3","url":"https://github.com/c/%1","createdAt":"%4","author":{"login":"%2"},"reactionGroups":)")
               .arg(id, author, body, QString::fromLatin1(createdAt))
               .toUtf8()
        + reactions(reacted) + "}";
}

// The thread is unresolved and its path is fixed to src/main.cpp; the all-in-one test expects that
// path in the detail text of the reply notification. The comments keep the order given, so a test
// that wants a reply lists the viewer's comment first.
QByteArray reviewThread(const QString& id, const QList<QByteArray>& comments)
{
    return QStringLiteral(
               R"({"id":"%1","isResolved":false,"resolvedBy":null,"path":"src/main.cpp","comments":{"nodes":[)")
               .arg(id)
               .toUtf8()
        + joined(comments) + "]}}";
}

// What a test varies in an issue or pull request. The defaults describe a quiet subject: written
// by someone other than the viewer, without a mention, comments or reactions. A test for the
// viewer's own pull request has to set the author to "dev".
struct NodeParts {
    QString body;
    // Serves as the update time of the node as well as its creation time.
    const char* createdAt = "2026-03-01T12:00:00Z";
    QList<QByteArray> comments;
    QList<QByteArray> threads;
    // Unlike comments and threads, reviews have no builder: the entries are complete JSON objects
    // written out by the test.
    QList<QByteArray> reviews;
    bool reacted = false;
    QString author = QStringLiteral("ann");
    // Left empty, it makes pullRequestNode derive a head commit from the number.
    QString headSHA;
};

// Threads, reviews and the head commit in the parts are ignored here, as they belong to pull
// requests. The chained arg calls depend on their order, because each call fills the lowest marker
// still left: the repository takes %1, the number %2, and the last call takes %3 to %5 together.
QByteArray issueNode(const QString& repository, int number, const NodeParts& parts)
{
    return QStringLiteral(R"({"__typename":"Issue","id":"I_%2","number":%2,"title":"Issue %2","bodyText":"%3",
        "url":"https://github.com/%1/issues/%2","createdAt":"%4","updatedAt":"%4","state":"OPEN",
        "repository":{"nameWithOwner":"%1"},"author":{"login":"%5"},"comments":{"nodes":[)")
               .arg(repository)
               .arg(number)
               .arg(parts.body, QString::fromLatin1(parts.createdAt), parts.author)
               .toUtf8()
        + joined(parts.comments) + R"(]},"reactionGroups":)" + reactions(parts.reacted) + "}";
}

// Fills its markers in the same order-dependent way as issueNode, with the title and the commit as
// additional texts. The node id starts with PR_ and the URL has /pull/, so an issue and a pull
// request of the same number stay distinct.
QByteArray pullRequestNode(
    const QString& repository, int number, const QString& title, const NodeParts& parts)
{
    // Pull request 6 gets "sha6" unless the test names a commit. The check-run targets in the
    // all-in-one test are written with these derived names, so a change here must be made there
    // too.
    const QString sha = parts.headSHA.isEmpty() ? QStringLiteral("sha%1").arg(number) : parts.headSHA;
    return QStringLiteral(
               R"({"__typename":"PullRequest","id":"PR_%2","number":%2,"title":"%3","bodyText":"%4",
        "url":"https://github.com/%1/pull/%2","createdAt":"%5","updatedAt":"%5","state":"OPEN","isDraft":false,
        "headRefOid":"%6","repository":{"nameWithOwner":"%1"},"author":{"login":"%7"},"comments":{"nodes":[)")
               .arg(repository)
               .arg(number)
               .arg(title, parts.body, QString::fromLatin1(parts.createdAt), sha, parts.author)
               .toUtf8()
        + joined(parts.comments) + R"(]},"reviews":{"nodes":[)" + joined(parts.reviews)
        + R"(]},"reviewThreads":{"nodes":[)" + joined(parts.threads) + R"(]},"reactionGroups":)"
        + reactions(parts.reacted) + "}";
}

// Holds the nodes alone. The page information and the count that the conversation query requests
// are left out, so the polls tested here have to manage with answers that lack them.
QByteArray searchResult(const QList<QByteArray>& nodes)
{
    return R"({"nodes":[)" + joined(nodes) + "]}";
}

// Sends the built JSON through the client's own wire parser, so the tests of the pure rules start
// from nodes as a real answer would yield them rather than from hand-made structures.
QList<SearchNode> searchNodes(const QList<QByteArray>& nodes)
{
    return GraphQLSearchResult::fromWire(QJsonDocument::fromJson(searchResult(nodes)).object()).nodes;
}

// A public repository, monitored unless the caller says otherwise. Tests pass false to show that a
// repository which is listed but not monitored is not searched.
RepositorySelection selection(const QString& fullName, bool monitored = true)
{
    RepositorySelection result;
    result.repository = GitHubRepository::fromFullName(fullName, false);
    result.isMonitored = monitored;
    return result;
}

// The item id is the raw kind, a colon and the key: a mention with key IC_9 becomes
// "mention:IC_9". The key is a comment's node id, or the subject id itself when the item stands
// for the issue or pull request as a whole. The subject is passed separately, because a comment's
// id does not tell which issue it belongs to.
NotificationItem inboxItem(NotificationKind kind, const QString& key, const QString& subjectID,
    bool dismissed = false, NotificationSource source = NotificationSource::github)
{
    // The part of the subject id before the hash serves as the repository name, so "a/one#3" gives
    // "a/one". A subject without a hash, as in the chat items, is used whole.
    return NotificationItem::make(rawValue(kind) + QLatin1Char(':') + key, source, kind, std::nullopt,
        std::nullopt, subjectID.section(QLatin1Char('#'), 0, 0), QStringLiteral("Title"), QString(),
        std::nullopt, subjectID, std::nullopt, Timestamp(), std::nullopt, true, dismissed);
}

// The login has to match the "@dev" in the test bodies, the author of the nodes meant as the
// viewer's own, and the author:dev in the expected searches.
GitHubAccount viewer()
{
    return GitHubAccount{QStringLiteral("dev"), {}, {}, {}};
}

// GitHub as far as these polls ask it: GraphQL answered by operation, REST by target.
struct FakeGitHub {
    // Conversation searches by the repository they name; a repository without an answer fails.
    QMap<QString, QByteArray> conversationAnswers;
    // Looked up before conversationAnswers, so an entry here wins over an answer for the same
    // repository. A test can thus turn a working repository into a failing one between two polls
    // without removing its answer.
    QMap<QString, Reply> conversationFailures;
    // Detailed searches by search string; a string without an entry finds nothing.
    QMap<QString, QList<QByteArray>> searches;
    // Plain node ids such as "IC_9", without the kind prefix of an inbox item.
    QSet<QString> reactedComments;
    // Subject ids in the form owner/name#number, as subjectReactions puts them together from the
    // variables of a request.
    QSet<QString> reactedSubjects;
    // Replaces the answer to the node look-up with the given position (from 0).
    QMap<int, Reply> nodeAnswerOverrides;
    // Keyed by the whole target including the query string. A request with a changed, added or
    // missing parameter finds no entry and gets a 404.
    QMap<QString, Reply> rest;

    // One received request. A REST request leaves the operation, the query and the variables empty
    // and is told apart by its target; a GraphQL request is identified by its operation.
    struct Seen {
        QString operation;
        QString query;
        QJsonObject variables;
        QString target;
    };
    // In order of arrival. An entry is added before the answer is chosen, so refused and failed
    // requests count in the size checks as well.
    QList<Seen> seen;
    // Number of node look-ups answered so far, which is also the position of the next one in
    // nodeAnswerOverrides. Subject look-ups and searches do not advance it.
    int nodeLookUps = 0;

    // The handler holds a pointer to this object, not a copy. Answers added after the installation
    // therefore apply from the next request on, and the object must stay where it is for as long
    // as requests can arrive.
    void install(LoopbackHTTPServer& server)
    {
        server.setHandler([this](const LoopbackHTTPServer::Request& request) { return answer(request); });
    }

    // Records the request, then routes it: whatever is not a POST to /graphql is looked up by
    // target, and the rest goes by the operation name in the query text. Unknown REST targets,
    // repositories and operations end in an error status rather than an empty success, so an
    // unexpected request tends to show up as a failed poll.
    Reply answer(const LoopbackHTTPServer::Request& request)
    {
        const QString target = QString::fromUtf8(request.target);
        if (request.method != "POST" || request.path() != QLatin1String("/graphql")) {
            seen.append({QString(), QString(), {}, target});
            return rest.value(target, jsonReply(404, R"({"message":"Not Found"})"));
        }
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString query = body.value(QStringLiteral("query")).toString();
        const QJsonObject variables = body.value(QStringLiteral("variables")).toObject();
        // "query TarnwhistleSearch($query: ..." is cut at the first parenthesis to "query
        // TarnwhistleSearch", and dropping the first word leaves the operation name. This needs
        // documents that declare variables directly after the name.
        const QString operation = query.section(QLatin1Char('('), 0, 0).section(QLatin1Char(' '), 1);
        seen.append({operation, query, variables, target});
        if (operation == QLatin1String("TarnwhistleConversationPoll")) {
            // The poll has no variable for the repository itself, so it is read from a search
            // string: "repo:a/one is:issue ..." gives "repo:a/one" up to the first blank, and
            // skipping the five characters of "repo:" leaves "a/one".
            const QString repository = variables.value(QStringLiteral("issueMentions"))
                                           .toString()
                                           .section(QLatin1Char(' '), 0, 0)
                                           .mid(5);
            if (conversationFailures.contains(repository)) {
                return conversationFailures.value(repository);
            }
            // A repository the test did not prepare is a failure, not an empty result. Otherwise a
            // poll that asked for the wrong repository would look like one that found nothing.
            if (!conversationAnswers.contains(repository)) {
                return jsonReply(502, "no answer for " + repository.toUtf8());
            }
            // The prepared text is the complete data object with its three searches, so a test can
            // leave a search out or set it to null.
            return jsonReply(200, R"({"data":)" + conversationAnswers.value(repository) + "}");
        }
        if (operation == QLatin1String("TarnwhistleSearch")) {
            const QString search = variables.value(QStringLiteral("query")).toString();
            // The whole search string is the key. If the client words a search differently, the
            // nodes silently fail to turn up, which is why the all-in-one test also compares the
            // strings that were asked.
            return jsonReply(200, R"({"data":{"search":)" + searchResult(searches.value(search)) + "}}");
        }
        if (operation == QLatin1String("TarnwhistleReactedNodes")) {
            return reactedNodes(variables);
        }
        if (operation == QLatin1String("TarnwhistleSubjectReactions")) {
            return subjectReactions(variables);
        }
        return jsonReply(400, "unexpected operation");
    }

    // Answers for the requested ids in the order asked, so an id the test did not mark still
    // exists but has no reaction. The type is IssueComment for review comments too; the client is
    // expected to take the kind of the item from the inbox, not from this type.
    Reply reactedNodes(const QJsonObject& variables)
    {
        // The position advances before the override is looked up, so an overridden look-up takes
        // up a number as well: with an override at 1, the first batch is answered normally and the
        // second gets the replacement.
        const int position = nodeLookUps++;
        if (nodeAnswerOverrides.contains(position)) {
            return nodeAnswerOverrides.value(position);
        }
        QList<QByteArray> nodes;
        for (const QJsonValue& id : variables.value(QStringLiteral("ids")).toArray()) {
            nodes.append(QStringLiteral(R"({"__typename":"IssueComment","id":"%1","reactionGroups":)")
                             .arg(id.toString())
                             .toUtf8()
                + reactions(reactedComments.contains(id.toString())) + "}");
        }
        return jsonReply(200, R"({"data":{"nodes":[)" + joined(nodes) + "]}}");
    }

    // Rebuilds each subject id from its numbered variables: owner0 "b", name0 "two" and number0 4
    // make "b/two#4". Every subject in the answer comes with a NOT_FOUND error, so a look-up
    // through this method succeeds only if the client accepts such errors beside usable data.
    Reply subjectReactions(const QJsonObject& variables)
    {
        QList<QByteArray> members;
        QList<QByteArray> errors;
        // Counts up from 0 and stops at the first missing owner. A request numbered from 1, or
        // with a gap, would lose its answers, so the numbering is part of what the tests check.
        for (int i = 0; variables.contains(QStringLiteral("owner%1").arg(i)); ++i) {
            const QString subjectID = variables.value(QStringLiteral("owner%1").arg(i)).toString()
                + QLatin1Char('/') + variables.value(QStringLiteral("name%1").arg(i)).toString()
                + QLatin1Char('#')
                + QString::number(variables.value(QStringLiteral("number%1").arg(i)).toInteger());
            // Only the kind that exists answers; the other is null, with an error that says so.
            const bool reacted = reactedSubjects.contains(subjectID);
            // A reacted subject is presented as a pull request and an unreacted one as an issue. A
            // reaction is thus found only by a client that reads the pull-request half, even when
            // the issue half is null.
            const QByteArray subject = reacted
                ? R"({"issue":null,"pullRequest":{"reactionGroups":)" + reactions(true) + "}}"
                : R"({"issue":{"reactionGroups":)" + reactions(false) + R"(},"pullRequest":null})";
            const QByteArray alias = "subject" + QByteArray::number(i);
            members.append("\"" + alias + "\":" + subject);
            // The path names the alias and the half that is missing, such as ["subject0","issue"].
            // It lets the client tell an expected gap from a failure elsewhere in the answer.
            errors.append(R"({"type":"NOT_FOUND","path":[")" + alias + R"(",")"
                + (reacted ? "issue" : "pullRequest")
                + R"("],"message":"Could not resolve to an object with the number of )"
                + QByteArray::number(variables.value(QStringLiteral("number%1").arg(i)).toInteger())
                + ".\"}");
        }
        return jsonReply(200, R"({"data":{)" + joined(members) + R"(},"errors":[)" + joined(errors) + "]}");
    }

    // Filters by exact operation name and keeps the order of arrival, so at(0) is the first
    // request of that kind. An empty name would select the REST requests.
    QList<Seen> operations(const QString& name) const
    {
        QList<Seen> result;
        std::copy_if(seen.cbegin(), seen.cend(), std::back_inserter(result),
            [&name](const Seen& request) { return request.operation == name; });
        return result;
    }
};

// A QSet has no defined order, so the sets are sorted before they are compared with a list. The
// order is by character code, which puts upper-case letters first: "mention:IC_1" comes before
// "mention:o/r#2".
QList<QString> sortedList(const QSet<QString>& set)
{
    QList<QString> list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// Keeps the order of the request, because the tests check in which order ids are asked as well as
// which ones.
QList<QString> idsOf(const QJsonObject& variables)
{
    QList<QString> ids;
    for (const QJsonValue& id : variables.value(QStringLiteral("ids")).toArray()) {
        ids.append(id.toString());
    }
    return ids;
}

// Compared character by character with the query the client sends, so a change of spacing,
// indentation or field order in the client's document needs the same change here. The three
// searches share one fragment and differ only in their variables.
const char* const conversationPollText
    = R"(query TarnwhistleConversationPoll($issueMentions: String!, $pullRequestMentions: String!, $ownPullRequests: String!) {
  issueMentions: search(query: $issueMentions, type: ISSUE, first: 30) { ...DetailedSearch }
  pullRequestMentions: search(query: $pullRequestMentions, type: ISSUE, first: 30) { ...DetailedSearch }
  ownPullRequests: search(query: $ownPullRequests, type: ISSUE, first: 30) { ...DetailedSearch }
}
fragment DetailedSearch on SearchResultItemConnection {
  issueCount
  pageInfo { hasNextPage endCursor }
  nodes {
    __typename
    ... on Issue {
      id number title bodyText url createdAt updatedAt state reactionGroups { viewerHasReacted }
      repository { nameWithOwner } author { login }
      comments(last: 20) { pageInfo { hasPreviousPage startCursor } nodes { id bodyText url createdAt reactionGroups { viewerHasReacted } author { login } } }
    }
    ... on PullRequest {
      id number title bodyText url createdAt updatedAt state isDraft headRefOid reactionGroups { viewerHasReacted }
      repository { nameWithOwner } author { login }
      comments(last: 20) { pageInfo { hasPreviousPage startCursor } nodes { id bodyText url createdAt reactionGroups { viewerHasReacted } author { login } } }
      reviews(last: 20) { pageInfo { hasPreviousPage startCursor } nodes { id bodyText url state submittedAt author { login } } }
      reviewThreads(last: 50) { pageInfo { hasPreviousPage startCursor } nodes { id isResolved resolvedBy { login } path comments(last: 50) { pageInfo { hasPreviousPage startCursor } nodes { id bodyText url createdAt reactionGroups { viewerHasReacted } author { login } } } } }
    }
  }
})";

// Compared exactly, like the conversation document. It asks for the reactions of two types of
// node; a node of another type comes back with its type name alone.
const char* const reactedNodesText = R"(query TarnwhistleReactedNodes($ids: [ID!]!) {
  nodes(ids: $ids) {
    __typename
    ... on IssueComment {
      id
      reactionGroups { viewerHasReacted }
    }
    ... on PullRequestReviewComment {
      id
      reactionGroups { viewerHasReacted }
    }
  }
})";

// The exact document for one subject, used both for the direct check of the builder and for polls
// that have a single subject to ask about. It requests the issue and the pull request under the
// same number, since the subject id does not say which of the two it is.
const char* const oneSubjectText
    = R"(query TarnwhistleSubjectReactions($owner0: String!, $name0: String!, $number0: Int!) {
  subject0: repository(owner: $owner0, name: $name0) {
    issue(number: $number0) {
      reactionGroups { viewerHasReacted }
    }
    pullRequest(number: $number0) {
      reactionGroups { viewerHasReacted }
    }
  }
})";

} // namespace

// ---- Pure rules -----------------------------------------------------------------------------

void GitHubConversationTests::reactionStateOfSearchNodes()
{
    // An issue without comments or reactions: its subject is examined, nothing is reacted.
    ReactionItemState state = reactionItemState(searchNodes({issueNode(QStringLiteral("o/r"), 1, {})}));
    // The examined ids are those the search has settled, reacted or not. The polls rely on this to
    // leave such items out of the later look-ups, so an unreacted subject must still be listed.
    QCOMPARE(sortedList(state.examinedIDs), QList<QString>{QStringLiteral("mention:o/r#1")});
    QVERIFY(state.reactedIDs.isEmpty());

    // A reaction on the issue itself marks its subject only, not its comments.
    NodeParts reactedIssue;
    reactedIssue.reacted = true;
    reactedIssue.comments
        = {comment(QStringLiteral("IC_1"), QStringLiteral("ann"), QString(), "2026-03-01T00:00:00Z")};
    state = reactionItemState(searchNodes({issueNode(QStringLiteral("o/r"), 2, reactedIssue)}));
    QCOMPARE(sortedList(state.examinedIDs),
        (QList<QString>{QStringLiteral("mention:IC_1"), QStringLiteral("mention:o/r#2")}));
    QCOMPARE(sortedList(state.reactedIDs), QList<QString>{QStringLiteral("mention:o/r#2")});

    // Two review threads of three comments, one reacted: twelve thread ids examined, the two of
    // the reacted comment reacted, besides the subject and the ordinary comment.
    NodeParts pullRequest;
    pullRequest.comments
        = {comment(QStringLiteral("IC_9"), QStringLiteral("ann"), QString(), "2026-03-01T00:00:00Z", true)};
    // Gives the comments RC_00 to RC_02 and RC_10 to RC_12. The condition holds for the very last
    // one, so RC_12 is the reacted comment, in the second thread and at its end.
    for (int t = 0; t < 2; ++t) {
        QList<QByteArray> comments;
        for (int c = 0; c < 3; ++c) {
            comments.append(comment(QStringLiteral("RC_%1%2").arg(t).arg(c), QStringLiteral("bob"), QString(),
                "2026-03-01T00:00:00Z", t == 1 && c == 2));
        }
        pullRequest.threads.append(reviewThread(QStringLiteral("T_%1").arg(t), comments));
    }
    // Nodes of other types reveal nothing.
    const QByteArray discussion
        = R"({"__typename":"Discussion","id":"D_1","number":3,"reactionGroups":[{"viewerHasReacted":true}]})";
    state = reactionItemState(searchNodes(
        {pullRequestNode(QStringLiteral("o/r"), 5, QStringLiteral("PR"), pullRequest), discussion}));
    // Six thread comments with two ids each make twelve; the ordinary comment IC_9 and the subject
    // o/r#5 add one each, fourteen in all. The exact size also shows that the reacted discussion
    // in the same list added nothing.
    QCOMPARE(state.examinedIDs.size(), 2 * 6 + 2);
    QVERIFY(state.examinedIDs.contains(QStringLiteral("reviewThreadReply:RC_00")));
    QVERIFY(state.examinedIDs.contains(QStringLiteral("mention:RC_00")));
    QVERIFY(state.examinedIDs.contains(QStringLiteral("mention:o/r#5")));
    // IC_9 appears as a mention alone because it is an ordinary comment. RC_12 appears under both
    // kinds, since a comment in a thread can stand in the inbox as a mention or as a reply.
    QCOMPARE(sortedList(state.reactedIDs),
        (QList<QString>{QStringLiteral("mention:IC_9"), QStringLiteral("mention:RC_12"),
            QStringLiteral("reviewThreadReply:RC_12")}));
}

// The rows fix the form owner/name#number: exactly one hash, a whole number behind it, and a
// non-empty owner before a slash. Rows that must not parse carry blank values, which the test does
// not read.
void GitHubConversationTests::subjectReferences_data()
{
    QTest::addColumn<QString>("subjectID");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("number");
    QTest::newRow("plain") << "alpha/beta#12" << true << "alpha"
                           << "beta" << qint64(12);
    // The owner ends at the first slash and the rest belongs to the name, so "a/b/c" splits into
    // "a" and "b/c".
    QTest::newRow("name with a slash") << "a/b/c#3" << true << "a"
                                       << "b/c" << qint64(3);
    // The number is read as a signed integer, so a leading plus or minus parses. There is no range
    // check: -1 comes through as -1.
    QTest::newRow("plus sign") << "alpha/beta#+7" << true << "alpha"
                               << "beta" << qint64(7);
    QTest::newRow("minus sign") << "alpha/beta#-1" << true << "alpha"
                                << "beta" << qint64(-1);
    QTest::newRow("no number") << "alpha/beta#" << false << ""
                               << "" << qint64(0);
    QTest::newRow("letters") << "alpha/beta#x" << false << ""
                             << "" << qint64(0);
    QTest::newRow("no repository") << "#5" << false << ""
                                   << "" << qint64(0);
    QTest::newRow("no owner") << "beta#5" << false << ""
                              << "" << qint64(0);
    QTest::newRow("two numbers") << "alpha/beta#1#2" << false << ""
                                 << "" << qint64(0);
    QTest::newRow("empty owner") << "/beta#1" << false << ""
                                 << "" << qint64(0);
    QTest::newRow("no hash") << "alpha/beta" << false << ""
                             << "" << qint64(0);
}

void GitHubConversationTests::subjectReferences()
{
    QFETCH(QString, subjectID);
    QFETCH(bool, parses);
    const std::optional<GitHubSubjectReference> reference = GitHubSubjectReference::fromSubjectID(subjectID);
    QCOMPARE(reference.has_value(), parses);
    // The remaining columns mean something only for a parsed reference, and the pointer access
    // below needs a value.
    if (!reference) {
        return;
    }
    QFETCH(QString, owner);
    QFETCH(QString, name);
    QFETCH(qint64, number);
    // The reference keeps the id as it was given: "alpha/beta#+7" stays that text although the
    // number is 7. Results can thus be matched with inbox items by their own id.
    QCOMPARE(reference->subjectID, subjectID);
    QCOMPARE(reference->owner, owner);
    QCOMPARE(reference->name, name);
    QCOMPARE(reference->number, number);
}

// The document for one subject is compared in full, the one for three only in its changing parts:
// the variable declarations, the aliases and the end.
void GitHubConversationTests::subjectDocument()
{
    QCOMPARE(subjectReactionsQuery(1), QString::fromLatin1(oneSubjectText));
    const QString three = subjectReactionsQuery(3);
    QVERIFY(three.startsWith(QStringLiteral("query TarnwhistleSubjectReactions($owner0: String!, $name0: "
                                            "String!, $number0: Int!, $owner1: String!, "
                                            "$name1: String!, $number1: Int!, $owner2: String!, $name2: "
                                            "String!, $number2: Int!) {\n  subject0: ")));
    // Takes the header up to the brace, drops everything through the first parenthesis and splits
    // the rest at the commas. Three subjects with owner, name and number give nine declarations,
    // from $owner0 to $number2.
    const QList<QString> declarations = three.section(QStringLiteral(") {\n"), 0, 0)
                                            .section(QLatin1Char('('), 1)
                                            .split(QStringLiteral(", "));
    QCOMPARE(declarations.size(), 9);
    QCOMPARE(declarations.first(), QStringLiteral("$owner0: String!"));
    QCOMPARE(declarations.last(), QStringLiteral("$number2: Int!"));
    for (const char* alias : {"subject0: ", "subject1: ", "subject2: "}) {
        QVERIFY(three.contains(QString::fromLatin1(alias)));
    }
    // Numbering starts at 0, so three subjects end at subject2; a loop that ran one step too far
    // would show here.
    QVERIFY(!three.contains(QStringLiteral("subject3")));
    QVERIFY(three.endsWith(QStringLiteral("    }\n  }\n}")));
}

// Each row gives what is known from earlier polls and the start expected for each search. The
// starts are 300 seconds before the known time, so successive polls overlap.
void GitHubConversationTests::searchStarts_data()
{
    QTest::addColumn<PollCursor>("cursor");
    QTest::addColumn<std::optional<Timestamp>>("lastScopeSuccess");
    QTest::addColumn<Timestamp>("mentions");
    QTest::addColumn<Timestamp>("ownPullRequests");
    QTest::addColumn<QString>("mentionDate");

    // Three minutes past midnight, so that the overlap of five minutes crosses into the previous
    // day. For the first row, seven days back is March 2 at 00:03, and the overlap moves it to
    // March 1 at 23:58.
    const Timestamp now = at("2026-03-09T00:03:00Z");
    QTest::newRow("nothing known: seven days and the overlap back")
        << PollCursor{} << std::optional<Timestamp>() << now - 604800 - 300 << now - 604800 - 300
        << "2026-03-01";
    QTest::newRow("scope success just after midnight asks for the previous day")
        << PollCursor{} << std::optional<Timestamp>(at("2026-03-09T00:02:00Z")) << at("2026-03-08T23:57:00Z")
        << at("2026-03-08T23:57:00Z") << "2026-03-08";
    PollCursor seen;
    // The three kinds have different times so that the choice shows. Mentions start from their own
    // time, March 5 at 10:00, less five minutes. The search for own pull requests serves replies
    // (March 6) and reviews (March 4), so it has to start from the earlier one, or reviews in
    // between would be missed.
    seen.lastSeenByKind.insert(NotificationKind::mention, at("2026-03-05T10:00:00Z"));
    seen.lastSeenByKind.insert(NotificationKind::reviewThreadReply, at("2026-03-06T10:00:00Z"));
    seen.lastSeenByKind.insert(NotificationKind::reviewReceived, at("2026-03-04T10:00:00Z"));
    QTest::newRow("cursor baselines, own pull requests from the earlier of two")
        << seen << std::optional<Timestamp>() << at("2026-03-05T09:55:00Z") << at("2026-03-04T09:55:00Z")
        << "2026-03-05";
    // With a scope success known, both searches start from it, even though the cursor holds
    // earlier times for every kind involved.
    QTest::newRow("scope success wins over the cursor")
        << seen << std::optional<Timestamp>(at("2026-03-08T12:00:00Z")) << at("2026-03-08T11:55:00Z")
        << at("2026-03-08T11:55:00Z") << "2026-03-08";
}

void GitHubConversationTests::searchStarts()
{
    QFETCH(PollCursor, cursor);
    QFETCH(std::optional<Timestamp>, lastScopeSuccess);
    QFETCH(Timestamp, mentions);
    QFETCH(Timestamp, ownPullRequests);
    QFETCH(QString, mentionDate);
    const ConversationSearchStarts starts
        = conversationSearchStarts(cursor, lastScopeSuccess, at("2026-03-09T00:03:00Z"));
    QCOMPARE(starts.mentions, mentions);
    QCOMPARE(starts.ownPullRequests, ownPullRequests);
    // The search string carries the day without the time, so a start of 23:57 asks for everything
    // from that whole day on.
    QCOMPARE(GitHubQueries::queryDate(starts.mentions), mentionDate);
}

void GitHubConversationTests::approvalRunSelection_data()
{
    QTest::addColumn<QList<WorkflowRunSignal>>("runs");
    QTest::addColumn<QList<qint64>>("selected");

    const Timestamp baseline = at("2026-03-01T00:00:00Z");
    // Builds a run whose update time is given relative to the baseline the test passes on, so
    // negative values are older than the baseline and 0 is exactly on it. The status is optional,
    // as in the signal itself.
    const auto run = [baseline](qint64 id, std::optional<QString> status, WorkflowConclusion conclusion,
                         double secondsAfterBaseline) {
        WorkflowRunSignal signal;
        signal.id = id;
        signal.repositoryFullName = QStringLiteral("o/r");
        signal.status = std::move(status);
        signal.conclusion = conclusion;
        signal.updatedAt = baseline + secondsAfterBaseline;
        return signal;
    };
    const std::optional<QString> completed = QStringLiteral("completed");
    // Both selected runs are far older than the baseline. Run 2 at -800 comes before run 1 at
    // -900, so a completed run that needs an action is not ranked behind a waiting one; the newer
    // goes first. The queued run is dropped although it is the newest of the three.
    QTest::newRow("waiting in any letter case, or needing an action, whatever its age")
        << QList<WorkflowRunSignal>{run(1, QStringLiteral("WAITING"), WorkflowConclusion::unknown, -900),
               run(2, completed, WorkflowConclusion::actionRequired, -800),
               run(3, QStringLiteral("queued"), WorkflowConclusion::unknown, -700)}
        << QList<qint64>{2, 1};
    // The comparison is strict: a run updated at the very second of the baseline is left out, one
    // a second later is taken.
    QTest::newRow("a completed run counts only when updated after the baseline") << QList<WorkflowRunSignal>{
        run(1, completed, WorkflowConclusion::success, 0),
        run(2, completed, WorkflowConclusion::success, 1)} << QList<qint64>{2};
    // The waiting runs 5 (at 50) and 2 (at 5) lead, although run 2 is the oldest of all. Then come
    // run 3 at 20 and the runs 1 and 4, both at 10, in the order of the input, so the sort has to
    // be stable.
    QTest::newRow("waiting first, then newest first, ties in the given order") << QList<WorkflowRunSignal>{
        run(1, completed, WorkflowConclusion::failure, 10),
        run(2, QStringLiteral("waiting"), WorkflowConclusion::unknown, 5),
        run(3, completed, WorkflowConclusion::success, 20),
        run(4, completed, WorkflowConclusion::success, 10),
        run(5, QStringLiteral("waiting"), WorkflowConclusion::unknown, 50)} << QList<qint64>{5, 2, 3, 1, 4};
    QList<WorkflowRunSignal> many;
    QList<qint64> first20;
    // The ids equal the seconds after the baseline, and the input runs from old to new. The
    // expected twenty are 25 down to 6: the limit must be applied after sorting, as cutting first
    // would keep 1 to 20.
    for (qint64 id = 1; id <= 25; ++id) {
        many.append(run(id, completed, WorkflowConclusion::success, double(id)));
    }
    for (qint64 id = 25; id > 5; --id) {
        first20.append(id);
    }
    QTest::newRow("at most twenty of twenty-five") << many << first20;
}

void GitHubConversationTests::approvalRunSelection()
{
    QFETCH(QList<WorkflowRunSignal>, runs);
    QFETCH(QList<qint64>, selected);
    QList<qint64> ids;
    // The name is qualified because the test slot is called the same; unqualified, it would find
    // the member, which takes no arguments. The baseline has to equal the one the rows were built
    // with.
    for (const WorkflowRunSignal& run : tarnwhistle::approvalRunSelection(runs, at("2026-03-01T00:00:00Z"))) {
        ids.append(run.id);
    }
    QCOMPARE(ids, selected);
}

// ---- The conversations scope ----------------------------------------------------------------

void GitHubConversationTests::conversationPollOfTwoRepositories()
{
    GitHubClientFixture f;
    f.clock.setNow(at("2026-03-02T10:00:00Z"));
    FakeGitHub github;

    // The body mentions the viewer and the comment IC_1 does not, so the issue itself is the thing
    // to report.
    NodeParts mentioningIssue;
    mentioningIssue.body = QStringLiteral("hey @dev");
    mentioningIssue.comments = {comment(
        QStringLiteral("IC_1"), QStringLiteral("ann"), QStringLiteral("see above"), "2026-03-02T08:00:00Z")};
    NodeParts mentioned;
    mentioned.body = QStringLiteral("@dev please look");
    // Pull request 5 again, this time as the search for the viewer's own pull requests returns it.
    // It differs from the earlier version in title and threads, so the test can tell which version
    // survived the merge.
    NodeParts own;
    own.author = QStringLiteral("dev");
    own.threads = {reviewThread(QStringLiteral("T_1"),
        {comment(
             QStringLiteral("RC_1"), QStringLiteral("dev"), QStringLiteral("why?"), "2026-03-02T07:00:00Z"),
            comment(QStringLiteral("RC_2"), QStringLiteral("bob"), QStringLiteral("because"),
                "2026-03-02T08:00:00Z", true)})};
    NodeParts otherOwn;
    otherOwn.author = QStringLiteral("dev");
    github.conversationAnswers.insert(QStringLiteral("a/one"),
        R"({"issueMentions":)" + searchResult({issueNode(QStringLiteral("a/one"), 1, mentioningIssue)})
            + R"(,"pullRequestMentions":)"
            + searchResult(
                {pullRequestNode(QStringLiteral("a/one"), 5, QStringLiteral("Old title"), mentioned)})
            + R"(,"ownPullRequests":)"
            + searchResult({pullRequestNode(QStringLiteral("a/one"), 5, QStringLiteral("Own title"), own),
                pullRequestNode(QStringLiteral("a/one"), 6, QStringLiteral("Quiet"), otherOwn)})
            + "}");
    // A search the answer leaves out contributes nothing.
    github.conversationAnswers.insert(QStringLiteral("b/two"),
        R"({"issueMentions":{"nodes":[]},"pullRequestMentions":null,"ownPullRequests":null})");
    github.reactedComments = {QStringLiteral("IC_9")};
    github.reactedSubjects = {QStringLiteral("b/two#4")};
    github.install(f.server);

    // Five items that are treated differently: the first is settled by the searches, two comments
    // and one subject still need a look-up, and the last is dismissed and is not asked about.
    const QList<NotificationItem> inbox{
        // Settled by the search answers: never asked about again.
        inboxItem(NotificationKind::mention, QStringLiteral("a/one#1"), QStringLiteral("a/one#1")),
        inboxItem(NotificationKind::mention, QStringLiteral("IC_9"), QStringLiteral("a/one#3")),
        inboxItem(NotificationKind::reviewThreadReply, QStringLiteral("RC_7"), QStringLiteral("a/one#6")),
        inboxItem(NotificationKind::mention, QStringLiteral("b/two#4"), QStringLiteral("b/two#4")),
        inboxItem(NotificationKind::mention, QStringLiteral("IC_8"), QStringLiteral("a/one#3"), true),
    };
    const NotificationPollInput input
        = awaitTask(f.client->pollNotifications(GitHubNotificationPollScope::conversations, viewer(),
            {selection(QStringLiteral("a/one")), selection(QStringLiteral("c/three"), false),
                selection(QStringLiteral("b/two"))},
            FilterSettings{}, PollCursor{}, inbox, at("2026-03-02T00:02:00Z"), gitHubAppSettings()));

    // Two searches for the two monitored repositories, one look-up for comments and one for
    // subjects. The unmonitored c/three causes no request.
    QCOMPARE(github.seen.size(), 4);
    const QList<FakeGitHub::Seen> conversations
        = github.operations(QStringLiteral("TarnwhistleConversationPoll"));
    QCOMPARE(conversations.size(), 2);
    QCOMPARE(conversations.at(0).query, QString::fromLatin1(conversationPollText));
    QCOMPARE(conversations.at(1).query, QString::fromLatin1(conversationPollText));
    // The last scope success at 00:02 GMT, less the overlap, falls on the day before.
    QCOMPARE(conversations.at(0).variables,
        (QJsonObject{{QStringLiteral("issueMentions"),
                         QStringLiteral("repo:a/one is:issue updated:>=2026-03-01 sort:updated-desc")},
            {QStringLiteral("pullRequestMentions"),
                QStringLiteral("repo:a/one is:pr updated:>=2026-03-01 sort:updated-desc")},
            {QStringLiteral("ownPullRequests"),
                QStringLiteral("repo:a/one is:pr author:dev updated:>=2026-03-01")}}));
    QCOMPARE(conversations.at(1).variables.value(QStringLiteral("ownPullRequests")).toString(),
        QStringLiteral("repo:b/two is:pr author:dev updated:>=2026-03-01"));
    // The answers are stored per repository, so a poll of one does not replace what is kept for
    // another.
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:conversations:a/one")));
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:conversations:b/two")));

    // Only the inbox items the searches did not reveal are looked up, after the last search.
    QCOMPARE(github.seen.at(2).operation, QStringLiteral("TarnwhistleReactedNodes"));
    QCOMPARE(github.seen.at(2).query, QString::fromLatin1(reactedNodesText));
    QCOMPARE(
        idsOf(github.seen.at(2).variables), (QList<QString>{QStringLiteral("IC_9"), QStringLiteral("RC_7")}));
    QCOMPARE(github.seen.at(3).operation, QStringLiteral("TarnwhistleSubjectReactions"));
    QCOMPARE(github.seen.at(3).query, QString::fromLatin1(oneSubjectText));
    // Only b/two#4 is asked as a subject. The item for a/one#1 has the same form, but the search
    // answer already examined that issue.
    QCOMPARE(github.seen.at(3).variables,
        (QJsonObject{{QStringLiteral("owner0"), QStringLiteral("b")},
            {QStringLiteral("name0"), QStringLiteral("two")}, {QStringLiteral("number0"), 4}}));

    QList<QString> candidates;
    for (const MentionCandidate& candidate : input.mentionCandidates) {
        candidates.append(candidate.subjectID);
    }
    // Pull request 5 is a candidate once, although two searches returned it. Pull request 6, which
    // came from the search for own pull requests alone, is not a candidate.
    QCOMPARE(candidates, (QList<QString>{QStringLiteral("a/one#1"), QStringLiteral("a/one#5")}));
    QCOMPARE(input.pullRequests.size(), 2);
    for (const PullRequestSignal& pullRequest : input.pullRequests) {
        if (pullRequest.number == 5) {
            // Found by both pull-request searches: the own-pull-request version stands.
            QCOMPARE(pullRequest.title, QStringLiteral("Own title"));
            // The version from the mention search has no thread, so this thread can come only from
            // the own-pull-request version.
            QCOMPARE(pullRequest.reviewThreads.size(), 1);
        } else {
            QCOMPARE(pullRequest.subjectID(), QStringLiteral("a/one#6"));
        }
    }
    // RC_2 was reacted in the search answer and counts under both kinds. IC_9 came from the
    // look-up and counts only as the mention the inbox holds, and b/two#4 from the subject
    // look-up. RC_7 was asked about too but has no reaction.
    QCOMPARE(sortedList(input.viewerReactedItemIDs),
        (QList<QString>{QStringLiteral("mention:IC_9"), QStringLiteral("mention:RC_2"),
            QStringLiteral("mention:b/two#4"), QStringLiteral("reviewThreadReply:RC_2")}));
    QCOMPARE(
        input.completedScopes, QSet<GitHubNotificationPollScope>{GitHubNotificationPollScope::conversations});
    // These lists belong to the other scope. They must stay empty here, and completedScopes tells
    // the reader of the input that empty does not mean checked and found nothing.
    QVERIFY(input.reviewRequestPullRequests.isEmpty());
    QVERIFY(input.assignedSubjects.isEmpty());
    QVERIFY(input.workflowRuns.isEmpty());
    QVERIFY(input.pendingDeployments.isEmpty());
    QVERIFY(input.pullRequestChecks.isEmpty());
    QVERIFY(input.checkedPendingDeploymentRunIDs.isEmpty());
}

void GitHubConversationTests::conversationPollWithoutMonitoredRepositoriesStillLooksUpReactions()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.reactedComments = {QStringLiteral("IC_1")};
    github.install(f.server);
    // Only the first item qualifies. The second is dismissed, the third is of a kind whose
    // reactions are not looked up, and the fourth comes from another service.
    const QList<NotificationItem> inbox{
        inboxItem(NotificationKind::mention, QStringLiteral("IC_1"), QStringLiteral("o/r#1")),
        inboxItem(NotificationKind::reviewThreadReply, QStringLiteral("RC_1"), QStringLiteral("o/r#1"), true),
        inboxItem(NotificationKind::assignedSubject, QStringLiteral("o/r#2"), QStringLiteral("o/r#2")),
        inboxItem(NotificationKind::mention, QStringLiteral("S_1"), QStringLiteral("C1"), false,
            NotificationSource::slack),
    };
    const NotificationPollInput input = awaitTask(f.client->pollNotifications(
        GitHubNotificationPollScope::conversations, viewer(), {selection(QStringLiteral("o/r"), false)},
        FilterSettings{}, PollCursor{}, inbox, std::nullopt, gitHubAppSettings()));
    // The single request is the node look-up; with no monitored repository there is no search at
    // all.
    QCOMPARE(github.seen.size(), 1);
    QCOMPARE(idsOf(github.seen.at(0).variables), QList<QString>{QStringLiteral("IC_1")});
    QCOMPARE(input.viewerReactedItemIDs, QSet<QString>{QStringLiteral("mention:IC_1")});
    QVERIFY(input.mentionCandidates.isEmpty());
    QVERIFY(input.pullRequests.isEmpty());
}

void GitHubConversationTests::failingRepositoryFailsTheConversationPoll_data()
{
    QTest::addColumn<Reply>("failure");
    QTest::addColumn<int>("kind");
    // Failures of the service, not of the one repository, fail the whole scope.
    QTest::newRow("server error") << jsonReply(500, "down") << int(GitHubAPIClientError::Kind::httpStatus);
    QTest::newRow("signed out") << jsonReply(401, R"({"message":"Bad credentials"})")
                                << int(GitHubAPIClientError::Kind::httpStatus);
    // The exhausted quota arrives with HTTP status 200 and null data, so it can be recognised only
    // by the type of the error and is reported as a GraphQL error, not as an HTTP status.
    QTest::newRow("GraphQL quota") << jsonReply(200,
        R"({"data":null,"errors":[{"type":"RATE_LIMITED","message":"API rate limit exceeded for user ID 7."}]})")
                                   << int(GitHubAPIClientError::Kind::graphqlErrors);
}

// The first repository answers with a valid mention and the second fails. The whole poll has to
// fail, and the good result is given up with it.
void GitHubConversationTests::failingRepositoryFailsTheConversationPoll()
{
    QFETCH(Reply, failure);
    QFETCH(int, kind);
    GitHubClientFixture f;
    FakeGitHub github;
    NodeParts mentioning;
    mentioning.body = QStringLiteral("@dev");
    github.conversationAnswers.insert(QStringLiteral("a/one"),
        R"({"issueMentions":)" + searchResult({issueNode(QStringLiteral("a/one"), 1, mentioning)}) + "}");
    github.conversationFailures.insert(QStringLiteral("b/two"), failure);
    github.install(f.server);
    // The inbox holds a comment the searches do not settle. Had the poll gone on after the
    // failure, its look-up would appear as a third request.
    const std::optional<GitHubAPIClientError> error = awaitFailure<GitHubAPIClientError>(
        f.client->pollNotifications(GitHubNotificationPollScope::conversations, viewer(),
            {selection(QStringLiteral("a/one")), selection(QStringLiteral("b/two"))}, FilterSettings{},
            PollCursor{},
            {inboxItem(NotificationKind::mention, QStringLiteral("IC_1"), QStringLiteral("a/one#2"))},
            std::nullopt, gitHubAppSettings()));
    QVERIFY(error);
    QCOMPARE(int(error->kind()), kind);
    // Nothing after the failure is asked.
    QCOMPARE(github.seen.size(), 2);
}

// The counterpart to the failures of the service: an error confined to one repository is listed in
// the result and the scope still counts as completed.
void GitHubConversationTests::aRepositoryFailingAloneIsNamedAndTheOthersCount()
{
    GitHubClientFixture f;
    FakeGitHub github;
    NodeParts mentioning;
    mentioning.body = QStringLiteral("@dev");
    github.conversationAnswers.insert(QStringLiteral("a/one"),
        R"({"issueMentions":)" + searchResult({issueNode(QStringLiteral("a/one"), 1, mentioning)}) + "}");
    github.conversationFailures.insert(QStringLiteral("b/two"),
        jsonReply(200, R"({"data":{"issueMentions":null},"errors":[{"message":"Something went wrong"}]})"));
    github.install(f.server);
    const NotificationPollInput input
        = awaitTask(f.client->pollNotifications(GitHubNotificationPollScope::conversations, viewer(),
            {selection(QStringLiteral("b/two")), selection(QStringLiteral("a/one"))}, FilterSettings{},
            PollCursor{}, {}, std::nullopt, gitHubAppSettings()));
    QCOMPARE(
        input.completedScopes, QSet<GitHubNotificationPollScope>{GitHubNotificationPollScope::conversations});
    QCOMPARE(input.mentionCandidates.size(), 1);
    QCOMPARE(input.mentionCandidates.first().repositoryFullName, QStringLiteral("a/one"));
    QCOMPARE(input.failedRepositories,
        (QList<RepositoryPollFailure>{{QStringLiteral("b/two"), GitHubNotificationPollScope::conversations, 0,
            {QStringLiteral("Something went wrong")}}}));

    // When no repository answers, the scope fails and names them all.
    github.conversationFailures.insert(QStringLiteral("a/one"), jsonReply(404, R"({"message":"Not Found"})"));
    const std::optional<GitHubRepositoriesFailedError> error = awaitFailure<GitHubRepositoriesFailedError>(
        f.client->pollNotifications(GitHubNotificationPollScope::conversations, viewer(),
            {selection(QStringLiteral("b/two")), selection(QStringLiteral("a/one"))}, FilterSettings{},
            PollCursor{}, {}, std::nullopt, gitHubAppSettings()));
    QVERIFY(error);
    // b/two failed inside an HTTP 200 answer and a/one with a 404, and the combined error reports
    // the 404. The failures keep the order of the selection, so a/one is at index 1.
    QCOMPARE(error->statusCode(), 404);
    QCOMPARE(error->failures().size(), 2);
    QCOMPARE(error->failures().at(1).repositoryFullName, QStringLiteral("a/one"));
}

// ---- Reaction look-ups ----------------------------------------------------------------------

void GitHubConversationTests::nodeLookUpsGoFiftyAtATimeInIdOrder()
{
    GitHubClientFixture f;
    FakeGitHub github;
    QList<NotificationItem> inbox;
    // Listed newest first, as the inbox holds them; the batches still go in id order.
    for (int i = 50; i >= 0; --i) {
        // The number is padded to three digits because ids are ordered as text: unpadded, "N_10"
        // would sort before "N_2" and the expected batches would be wrong.
        inbox.append(inboxItem(NotificationKind::mention,
            QStringLiteral("N_%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("o/r#1")));
    }
    // A mention and a reply keyed by the same comment are both settled by one reaction.
    inbox.append(
        inboxItem(NotificationKind::reviewThreadReply, QStringLiteral("N_050"), QStringLiteral("o/r#1")));
    github.reactedComments = {QStringLiteral("N_000"), QStringLiteral("N_050")};
    github.install(f.server);

    const QSet<QString> reacted
        = awaitTask(f.client->reactionLookup().fetchViewerReactedItemIDs(inbox, {}, gitHubAppSettings()));

    // The 52 items name 51 different comments, as N_050 appears twice. Fifty go into the first
    // request and the remaining one into the second.
    QCOMPARE(github.seen.size(), 2);
    QList<QString> firstBatch;
    for (int i = 0; i < 50; ++i) {
        firstBatch.append(QStringLiteral("N_%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    QCOMPARE(idsOf(github.seen.at(0).variables), firstBatch);
    QCOMPARE(idsOf(github.seen.at(1).variables), QList<QString>{QStringLiteral("N_050")});
    // The storage key of a batch lists all its ids, joined by commas in the order asked, so the
    // same set of questions leads to the same entry whatever the order of the inbox.
    QVERIFY(f.store->loadAPIResponse(
        QStringLiteral("graphql:reacted-nodes:") + firstBatch.join(QLatin1Char(','))));
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:reacted-nodes:N_050")));
    QCOMPARE(sortedList(reacted),
        (QList<QString>{QStringLiteral("mention:N_000"), QStringLiteral("mention:N_050"),
            QStringLiteral("reviewThreadReply:N_050")}));
}

void GitHubConversationTests::subjectLookUpsGoTwentyFiveAtATimeNumberedFromZero()
{
    GitHubClientFixture f;
    FakeGitHub github;
    QList<NotificationItem> inbox;
    // "Z" sorts before the lower-case owners by code, after them when letter case is ignored.
    inbox.append(inboxItem(NotificationKind::mention, QStringLiteral("Z/n#7"), QStringLiteral("Z/n#7")));
    for (int i = 24; i >= 0; --i) {
        // The owner is padded to two digits so that text order equals number order, while the
        // issue number stays plain: 3 gives "m03/n#3".
        const QString subjectID = QStringLiteral("m%1/n#%2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
        inbox.append(inboxItem(NotificationKind::mention, subjectID, subjectID));
    }
    // Not of the form owner/name#number: never asked about, never reacted.
    inbox.append(inboxItem(NotificationKind::mention, QStringLiteral("nohash"), QStringLiteral("nohash")));
    github.reactedSubjects = {QStringLiteral("m03/n#3"), QStringLiteral("Z/n#7")};
    github.install(f.server);

    const QSet<QString> reacted
        = awaitTask(f.client->reactionLookup().fetchViewerReactedItemIDs(inbox, {}, gitHubAppSettings()));

    // There are 26 well-formed subjects, so the batches hold 25 and 1. The first batch runs from
    // m00 to m24 and Z/n#7 is left for the second, which shows that the order ignores letter case;
    // by character code it would have come first.
    QCOMPARE(github.seen.size(), 2);
    const FakeGitHub::Seen& first = github.seen.at(0);
    const FakeGitHub::Seen& second = github.seen.at(1);
    QCOMPARE(first.operation, QStringLiteral("TarnwhistleSubjectReactions"));
    QCOMPARE(first.query, subjectReactionsQuery(25));
    // Three variables for each of the 25 subjects.
    QCOMPARE(first.variables.size(), 75);
    QCOMPARE(first.variables.value(QStringLiteral("owner0")).toString(), QStringLiteral("m00"));
    QCOMPARE(first.variables.value(QStringLiteral("owner24")).toString(), QStringLiteral("m24"));
    QCOMPARE(first.variables.value(QStringLiteral("number24")).toInteger(), 24);
    // The second request starts again at position 0.
    QCOMPARE(second.query, QString::fromLatin1(oneSubjectText));
    QCOMPARE(second.variables,
        (QJsonObject{{QStringLiteral("owner0"), QStringLiteral("Z")},
            {QStringLiteral("name0"), QStringLiteral("n")}, {QStringLiteral("number0"), 7}}));
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:subject-reactions:Z/n#7")));
    // Here "Z" comes first again, because sortedList orders by character code, unlike the batches.
    QCOMPARE(sortedList(reacted),
        (QList<QString>{QStringLiteral("mention:Z/n#7"), QStringLiteral("mention:m03/n#3")}));
}

void GitHubConversationTests::nullAndForeignNodesAddNothing()
{
    GitHubClientFixture f;
    FakeGitHub github;
    // Five ids with five outcomes. A and E are absent, each null with an error naming its
    // position; C is of a type that is not looked at; D has no reaction groups, which counts as
    // not reacted. That leaves B.
    github.nodeAnswerOverrides.insert(0, jsonReply(200, R"({"data":{"nodes":[null,
            {"__typename":"PullRequestReviewComment","id":"B","reactionGroups":[{"viewerHasReacted":true}]},
            {"__typename":"Commit","id":"C","reactionGroups":[{"viewerHasReacted":true}]},
            {"__typename":"IssueComment","id":"D"},
            null]},
            "errors":[{"type":"NOT_FOUND","path":["nodes",0],"message":"Could not resolve to a node with the global id of 'A'"},
                {"type":"NOT_FOUND","path":["nodes",4],"message":"Could not resolve to a node with the global id of 'E'"}]})"));
    github.install(f.server);
    QList<NotificationItem> inbox;
    for (const char* id : {"A", "B", "C", "D", "E"}) {
        inbox.append(inboxItem(NotificationKind::mention, QString::fromLatin1(id), QStringLiteral("o/r#1")));
    }
    const QSet<QString> reacted
        = awaitTask(f.client->reactionLookup().fetchViewerReactedItemIDs(inbox, {}, gitHubAppSettings()));
    // The node was a review comment, yet the id says mention: the result takes its kind from the
    // inbox item that asked.
    QCOMPARE(reacted, QSet<QString>{QStringLiteral("mention:B")});
}

void GitHubConversationTests::failureOfALaterBatchFailsTheLookUp()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.reactedComments = {QStringLiteral("N_000")};
    // Position 1 is the second batch, which exists because the inbox below holds 51 ids. The first
    // batch has already found N_000 reacted, and that partial result must not be returned as if it
    // were complete.
    github.nodeAnswerOverrides.insert(1, jsonReply(200, R"({"errors":[{"message":"Rate limited"}]})"));
    github.install(f.server);
    QList<NotificationItem> inbox;
    for (int i = 0; i <= 50; ++i) {
        inbox.append(inboxItem(NotificationKind::reviewThreadReply,
            QStringLiteral("N_%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("o/r#1")));
    }
    const std::optional<GitHubAPIClientError> error = awaitFailure<GitHubAPIClientError>(
        f.client->reactionLookup().fetchViewerReactedItemIDs(inbox, {}, gitHubAppSettings()));
    QVERIFY(error);
    QCOMPARE(error->errorDescription(), QStringLiteral("Rate limited"));
}

// An error is passed over only if it is NOT_FOUND and its path points to a looked-up entry. The
// first three rows break one of these conditions each; the last meets both but has no data to
// read.
void GitHubConversationTests::errorsOtherThanAbsentEntriesFailTheLookUp_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("description");
    QTest::newRow("not permitted") << QByteArray(
        R"({"data":{"nodes":[null]},"errors":[{"type":"FORBIDDEN","path":["nodes",0],"message":"Resource not accessible"}]})")
                                   << "Resource not accessible";
    // The second error on its own would be accepted. Once another error makes the look-up fail,
    // the messages of both are reported, joined by a line break.
    QTest::newRow("not found outside the looked-up entries") << QByteArray(
        R"({"data":{"nodes":[null]},"errors":[{"type":"NOT_FOUND","path":["viewer"],"message":"Gone"},
            {"type":"NOT_FOUND","path":["nodes",0],"message":"Missing"}]})")
                                                             << "Gone\nMissing";
    QTest::newRow("an error without a type")
        << QByteArray(R"({"data":{"nodes":[null]},"errors":[{"message":"Boom"}]})") << "Boom";
    // With its one error passed over, the answer holds neither data nor a reported error, so the
    // failure gets the text for an invalid response instead of GitHub's message.
    QTest::newRow("absent entries but no data")
        << QByteArray(R"({"errors":[{"type":"NOT_FOUND","path":["nodes",0],"message":"Missing"}]})")
        << "GitHub returned an invalid response.";
}

void GitHubConversationTests::errorsOtherThanAbsentEntriesFailTheLookUp()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, description);
    GitHubClientFixture f;
    FakeGitHub github;
    github.nodeAnswerOverrides.insert(0, jsonReply(200, answer));
    github.install(f.server);
    const std::optional<GitHubAPIClientError> error
        = awaitFailure<GitHubAPIClientError>(f.client->reactionLookup().fetchViewerReactedItemIDs(
            {inboxItem(NotificationKind::mention, QStringLiteral("A"), QStringLiteral("o/r#1"))}, {},
            gitHubAppSettings()));
    QVERIFY(error);
    QCOMPARE(error->errorDescription(), description);
}

void GitHubConversationTests::lookUpsWithoutQuestionsSendNothing()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.install(f.server);
    // Each item is left out for a different reason, in order: it is dismissed, it is in the set of
    // examined ids passed below, its kind is not looked up, or it comes from another service.
    const QList<NotificationItem> inbox{
        inboxItem(NotificationKind::mention, QStringLiteral("IC_1"), QStringLiteral("o/r#1"), true),
        inboxItem(NotificationKind::mention, QStringLiteral("IC_2"), QStringLiteral("o/r#1")),
        inboxItem(NotificationKind::reviewRequested, QStringLiteral("o/r#1"), QStringLiteral("o/r#1")),
        inboxItem(NotificationKind::mention, QStringLiteral("M_1"), QStringLiteral("space"), false,
            NotificationSource::googleChat),
        // An id that does not carry its kind's prefix is passed over.
        NotificationItem::make(QStringLiteral("IC_3"), NotificationSource::github, NotificationKind::mention,
            std::nullopt, std::nullopt, QStringLiteral("o/r"), QStringLiteral("T"), QString(), std::nullopt,
            QStringLiteral("o/r#1"), std::nullopt, Timestamp()),
    };
    // The second argument names the items that earlier answers have settled. The polls fill it
    // from their searches; here it takes IC_2 out of the questions.
    const QSet<QString> reacted = awaitTask(f.client->reactionLookup().fetchViewerReactedItemIDs(
        inbox, {QStringLiteral("mention:IC_2")}, gitHubAppSettings()));
    QVERIFY(reacted.isEmpty());
    QVERIFY(github.seen.isEmpty());
    // The direct call with no subjects must also stop before sending, rather than build a document
    // for zero subjects.
    QVERIFY(awaitTask(f.client->reactionLookup().fetchReactedSubjectIDs({}, gitHubAppSettings())).isEmpty());
    QVERIFY(github.seen.isEmpty());
}

void GitHubConversationTests::cachedLookUpsKeepOneGeneration()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.install(f.server);
    // Keys with a hash stand for subjects and are asked about as such; the others are comments and
    // get a fixed subject. The clock moves on after each look-up, so the next one runs later than
    // the answers already stored.
    const auto lookUp = [&f](const QList<QString>& keys) {
        QList<NotificationItem> inbox;
        for (const QString& key : keys) {
            inbox.append(inboxItem(NotificationKind::mention, key,
                key.contains(QLatin1Char('#')) ? key : QStringLiteral("o/r#1")));
        }
        awaitTask(f.client->reactionLookup().fetchViewerReactedItemIDs(inbox, {}, gitHubAppSettings()));
        f.clock.advance(600);
    };
    lookUp({QStringLiteral("A"), QStringLiteral("o/r#1")});
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:reacted-nodes:A")));
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:subject-reactions:o/r#1")));
    lookUp({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("o/r#2")});
    // A was asked about again, but as part of the batch "A,B", which is stored under its own key.
    // The entry for A alone would never be read for that batch, so it has to go.
    QVERIFY(!f.store->loadAPIResponse(QStringLiteral("graphql:reacted-nodes:A")));
    QVERIFY(!f.store->loadAPIResponse(QStringLiteral("graphql:subject-reactions:o/r#1")));
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:reacted-nodes:A,B")));
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:subject-reactions:o/r#2")));
    // A look-up with nothing left to ask supersedes the earlier answers too.
    lookUp({});
    QVERIFY(!f.store->loadAPIResponse(QStringLiteral("graphql:reacted-nodes:A,B")));
    QVERIFY(!f.store->loadAPIResponse(QStringLiteral("graphql:subject-reactions:o/r#2")));
}

// ---- The all-in-one poll --------------------------------------------------------------------

namespace {

// A null conclusion becomes a JSON null, as for a run that has not finished. The marker %5
// therefore stands without quotes in the template, and a conclusion that is given brings its own.
// The repository is fixed to a/one.
QByteArray runJSON(qint64 id, const char* name, const char* event, const char* status, const char* conclusion,
    const char* updatedAt)
{
    return QStringLiteral(
        R"({"id":%1,"name":"%2","head_branch":"main","event":"%3","status":"%4","conclusion":%5,
        "html_url":"https://github.com/a/one/actions/runs/%1","created_at":"%6","updated_at":"%6",
        "actor":{"login":"dev"},"triggering_actor":{"login":"dev"},"repository":{"full_name":"a/one"}})")
        .arg(id)
        .arg(QString::fromLatin1(name), QString::fromLatin1(event), QString::fromLatin1(status),
            conclusion ? QStringLiteral("\"%1\"").arg(QString::fromLatin1(conclusion))
                       : QStringLiteral("null"),
            QString::fromLatin1(updatedAt))
        .toUtf8();
}

// One completed check whose conclusion decides whether the commit counts as failed. The commit is
// not part of the answer; it is known from the target that was asked.
QByteArray checkRuns(const char* conclusion)
{
    return QStringLiteral(R"({"check_runs":[{"id":1,"name":"build","status":"completed","conclusion":"%1",
        "started_at":"2026-03-02T08:00:00Z","completed_at":"2026-03-02T08:10:00Z"}]})")
        .arg(QString::fromLatin1(conclusion))
        .toUtf8();
}

// Reduces the items to sorted ids, so the comparison does not depend on the order in which the
// classifier returns them.
QList<QString> sortedIDs(const QList<NotificationItem>& items)
{
    QList<QString> ids;
    for (const NotificationItem& item : items) {
        ids.append(item.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

void GitHubConversationTests::allInOnePollShowsWhatTheUserWouldSee()
{
    GitHubClientFixture f;
    // Fixes the dates in the expected searches. The cursor is empty, so they start seven days and
    // five minutes earlier, on February 23 at 09:55, which gives "updated:>=2026-02-23".
    f.clock.setNow(at("2026-03-02T10:00:00Z"));
    FakeGitHub github;

    NodeParts mentioningIssue;
    mentioningIssue.body = QStringLiteral("ping @dev");
    // The comment mentions the viewer but already carries the viewer's reaction. It must therefore
    // be among the reacted ids and missing from the classified items.
    NodeParts reactedMention;
    reactedMention.comments = {comment(QStringLiteral("IC_5"), QStringLiteral("ann"),
        QStringLiteral("@dev look"), "2026-03-02T09:00:00Z", true)};
    NodeParts own;
    own.author = QStringLiteral("dev");
    own.threads = {reviewThread(QStringLiteral("T_1"),
        {comment(
             QStringLiteral("RC_1"), QStringLiteral("dev"), QStringLiteral("why?"), "2026-03-02T07:00:00Z"),
            comment(QStringLiteral("RC_2"), QStringLiteral("bob"), QStringLiteral("because"),
                "2026-03-02T08:00:00Z")})};
    own.reviews = {
        R"({"id":"PRR_1","bodyText":"fix it","url":"https://github.com/a/one/pull/6#r1","state":"CHANGES_REQUESTED",
        "submittedAt":"2026-03-02T09:30:00Z","author":{"login":"carol"}})"};
    NodeParts requested;
    requested.author = QStringLiteral("erin");
    const QByteArray assignedIssue
        = R"({"__typename":"Issue","id":"I_8","number":8,"title":"Assigned bug","state":"OPEN",
        "updatedAt":"2026-03-02T06:00:00Z","repository":{"nameWithOwner":"a/one"},"author":{"login":"erin"}})";

    // The keys repeat the exact search strings the client is expected to send, including the date
    // derived from the clock.
    github.searches.insert(QStringLiteral("repo:a/one is:issue updated:>=2026-02-23 sort:updated-desc"),
        {issueNode(QStringLiteral("a/one"), 1, mentioningIssue)});
    github.searches.insert(QStringLiteral("repo:a/one is:pr updated:>=2026-02-23 sort:updated-desc"),
        {pullRequestNode(QStringLiteral("a/one"), 5, QStringLiteral("Mentioning PR"), reactedMention)});
    github.searches.insert(QStringLiteral("repo:a/one is:pr author:dev updated:>=2026-02-23"),
        {pullRequestNode(QStringLiteral("a/one"), 6, QStringLiteral("My PR"), own)});
    github.searches.insert(QStringLiteral("repo:a/one is:pr is:open draft:false review-requested:@me"),
        {pullRequestNode(QStringLiteral("a/one"), 7, QStringLiteral("Please review"), requested)});
    github.searches.insert(
        QStringLiteral("repo:a/one is:open assignee:@me sort:updated-desc"), {assignedIssue});
    // Pull request 6 is returned a second time, now as an open one of the viewer. Its head commit
    // and that of pull request 7 are the ones whose check runs are requested.
    github.searches.insert(QStringLiteral("repo:a/one is:pr is:open author:dev sort:updated-desc"),
        {pullRequestNode(QStringLiteral("a/one"), 6, QStringLiteral("My PR"), own)});
    // Three runs with different fates: 100 failed recently, 200 waits for approval, and 300
    // succeeded long before the baseline, so its pending deployments are not requested.
    github.rest.insert(QStringLiteral("/repos/a/one/actions/runs?per_page=100"),
        jsonReply(200,
            R"({"total_count":3,"workflow_runs":[)"
                + joined({runJSON(100, "CI", "push", "completed", "failure", "2026-03-02T09:00:00Z"),
                    runJSON(200, "Deploy", "push", "waiting", nullptr, "2026-03-02T09:10:00Z"),
                    runJSON(300, "Nightly", "schedule", "completed", "success", "2026-02-01T00:00:00Z")})
                + "]}"));
    // The run and the environment together form the id of the notification: run 200 and
    // environment 9 give "approvalRequested:200-9".
    github.rest.insert(QStringLiteral("/repos/a/one/actions/runs/200/pending_deployments"),
        jsonReply(200, R"([{"environment":{"id":9,"name":"production"},"current_user_can_approve":true,
            "reviewers":[{"type":"User","reviewer":{"login":"dev"}}]}])"));
    // This 404 must not fail the poll. Run 100 still counts as checked and simply has no pending
    // deployment.
    github.rest.insert(QStringLiteral("/repos/a/one/actions/runs/100/pending_deployments"),
        jsonReply(404, R"({"message":"Not Found"})"));
    github.rest.insert(QStringLiteral("/repos/a/one/commits/sha6/check-runs?per_page=100"),
        jsonReply(200, checkRuns("failure")));
    github.rest.insert(QStringLiteral("/repos/a/one/commits/sha7/check-runs?per_page=100"),
        jsonReply(200, checkRuns("success")));
    github.reactedComments = {QStringLiteral("IC_OLD")};
    github.install(f.server);

    // Answers of searches dated an earlier day, of this repository and of another.
    const QString staleKey
        = QStringLiteral("graphql:repo:a/one is:issue updated:>=2026-02-01 sort:updated-desc");
    // This repository's name begins with the name of the polled one. Clearing old answers by the
    // bare prefix "repo:a/one" would delete this entry as well, so the match has to respect the
    // end of the name.
    const QString otherKey
        = QStringLiteral("graphql:repo:a/one-two is:issue updated:>=2026-02-01 sort:updated-desc");
    for (const QString& key : {staleKey, otherKey}) {
        f.store->saveAPIResponse({key, f.server.url(QStringLiteral("/graphql")), std::nullopt, 200, {}, "{}",
            f.clock.now() - 86400});
    }

    const FilterSettings settings;
    const PollCursor cursor;
    const QList<NotificationItem> inbox{
        inboxItem(NotificationKind::mention, QStringLiteral("IC_OLD"), QStringLiteral("a/one#2")),
        // Revealed by the searches: not asked about again.
        inboxItem(NotificationKind::reviewThreadReply, QStringLiteral("RC_2"), QStringLiteral("a/one#6")),
    };
    const NotificationPollInput input = awaitTask(f.client->pollNotifications(viewer(),
        {selection(QStringLiteral("a/one")), selection(QStringLiteral("z/skip"), false)}, settings, cursor,
        inbox, gitHubAppSettings()));

    // Reduces each request to one readable text: the search string for a search, the target for
    // REST, and the operation name for what remains.
    QList<QString> asked;
    for (const FakeGitHub::Seen& request : github.seen) {
        asked.append(request.operation == QLatin1String("TarnwhistleSearch")
                ? request.variables.value(QStringLiteral("query")).toString()
                : request.operation.isEmpty() ? request.target
                                              : request.operation);
    }
    const QList<QString> expectedRequests{
        QStringLiteral("repo:a/one is:issue updated:>=2026-02-23 sort:updated-desc"),
        QStringLiteral("repo:a/one is:pr updated:>=2026-02-23 sort:updated-desc"),
        QStringLiteral("repo:a/one is:pr author:dev updated:>=2026-02-23"),
        QStringLiteral("repo:a/one is:pr is:open draft:false review-requested:@me"),
        QStringLiteral("repo:a/one is:open assignee:@me sort:updated-desc"),
        QStringLiteral("/repos/a/one/actions/runs?per_page=100"),
        // The waiting run first, then the run updated after the baseline; the old run not at all.
        QStringLiteral("/repos/a/one/actions/runs/200/pending_deployments"),
        QStringLiteral("/repos/a/one/actions/runs/100/pending_deployments"),
        QStringLiteral("repo:a/one is:pr is:open author:dev sort:updated-desc"),
        QStringLiteral("/repos/a/one/commits/sha6/check-runs?per_page=100"),
        QStringLiteral("/repos/a/one/commits/sha7/check-runs?per_page=100"),
        QStringLiteral("TarnwhistleReactedNodes"),
    };
    QCOMPARE(asked.size(), expectedRequests.size());
    // The check runs of the candidates come in no particular order.
    QCOMPARE(QSet<QString>(asked.cbegin() + 9, asked.cbegin() + 11),
        QSet<QString>(expectedRequests.cbegin() + 9, expectedRequests.cbegin() + 11));
    QCOMPARE(asked.mid(0, 9), expectedRequests.mid(0, 9));
    QCOMPARE(asked.last(), expectedRequests.last());
    QCOMPARE(idsOf(github.seen.last().variables), QList<QString>{QStringLiteral("IC_OLD")});

    QCOMPARE(input.completedScopes,
        (QSet<GitHubNotificationPollScope>{
            GitHubNotificationPollScope::state, GitHubNotificationPollScope::conversations}));
    // Run 300 is absent here although it is among the three workflow runs below, because its
    // deployments were not asked about.
    QCOMPARE(input.checkedPendingDeploymentRunIDs, (QSet<qint64>{100, 200}));
    QCOMPARE(input.workflowRuns.size(), 3);
    QCOMPARE(input.pullRequests.size(), 2);
    QCOMPARE(input.reviewRequestPullRequests.size(), 1);
    QVERIFY(input.viewerReactedItemIDs.contains(QStringLiteral("mention:IC_OLD")));
    QVERIFY(input.viewerReactedItemIDs.contains(QStringLiteral("mention:IC_5")));
    // The outdated answer of the polled repository is gone, while the other repository's entry and
    // today's answer remain.
    QVERIFY(!f.store->loadAPIResponse(staleKey));
    QVERIFY(f.store->loadAPIResponse(otherKey));
    QVERIFY(f.store->loadAPIResponse(
        QStringLiteral("graphql:repo:a/one is:issue updated:>=2026-02-23 sort:updated-desc")));

    // Feeds the poll's result to the real classifier, so the test covers the way from GitHub's
    // answers to the notifications a user gets.
    const QList<NotificationItem> items
        = NotificationClassifier().classify(input, viewer(), settings, cursor, {}, f.clock.now());
    // One item for each prepared cause. The reacted mention IC_5, the passing checks of sha7 and
    // the old run 300 leave no trace.
    QCOMPARE(sortedIDs(items),
        (QList<QString>{QStringLiteral("approvalRequested:200-9"), QStringLiteral("assignedSubject:a/one#8"),
            QStringLiteral("mention:a/one#1"), QStringLiteral("pullRequestChecksFailed:a/one#6@sha6"),
            QStringLiteral("reviewReceived:PRR_1"), QStringLiteral("reviewRequested:a/one#7"),
            QStringLiteral("reviewThreadReply:RC_2"), QStringLiteral("workflowFailed:a/one/actions/100")}));
    // The loop checks just the items it finds; that both kinds are present follows from the id
    // comparison above.
    for (const NotificationItem& item : items) {
        if (item.kind == NotificationKind::reviewThreadReply) {
            QCOMPARE(item.detail, QStringLiteral("bob replied to your review thread in src/main.cpp"));
        }
        if (item.kind == NotificationKind::approvalRequested) {
            QCOMPARE(item.detail, QStringLiteral("Approval needed for production"));
        }
    }
}

// Unlike the conversations scope, which names a repository that fails alone, this form gives up
// everything as soon as one repository's runs cannot be read.
void GitHubConversationTests::allInOnePollFailsAsAWhole()
{
    GitHubClientFixture f;
    FakeGitHub github;
    NodeParts mentioning;
    mentioning.body = QStringLiteral("@dev");
    github.searches.insert(QStringLiteral("repo:a/one is:open assignee:@me sort:updated-desc"),
        {issueNode(QStringLiteral("a/one"), 1, mentioning)});
    github.install(f.server);
    // The search for assigned items is not switched off, so each repository causes two requests:
    // that search and the list of its runs.
    FilterSettings settings;
    settings.mentionEnabled = false;
    settings.reviewThreadRepliesEnabled = false;
    settings.reviewsOnOwnPullRequestsEnabled = false;
    settings.reviewRequestsEnabled = false;
    settings.pullRequestCheckFailuresEnabled = false;
    // The runs of b/two are unknown: the fake answers 404, which fails the whole poll.
    settings.workflowFailuresEnabled = true;
    settings.approvalRequestsEnabled = false;
    // With these switches the target also carries exclude_pull_requests=true, which the poll with
    // default settings does not send. The entry must match it in full, or a/one would already fail
    // with a 404.
    github.rest.insert(QStringLiteral("/repos/a/one/actions/runs?per_page=100&exclude_pull_requests=true"),
        jsonReply(200, R"({"workflow_runs":[]})"));
    const std::optional<GitHubAPIClientError> error
        = awaitFailure<GitHubAPIClientError>(f.client->pollNotifications(viewer(),
            {selection(QStringLiteral("a/one")), selection(QStringLiteral("b/two"))}, settings, PollCursor{},
            {inboxItem(NotificationKind::mention, QStringLiteral("IC_1"), QStringLiteral("a/one#1"))},
            gitHubAppSettings()));
    QVERIFY(error);
    QCOMPARE(error->statusCode(), 404);
    // Two requests for each of the two repositories. The last is the failing one, so the reaction
    // look-up for the inbox item was not sent.
    QCOMPARE(github.seen.size(), 4);
    QCOMPARE(github.seen.last().target,
        QStringLiteral("/repos/b/two/actions/runs?per_page=100&exclude_pull_requests=true"));
}

void GitHubConversationTests::allInOnePollWithEverySwitchOffOnlyLooksUpReactions()
{
    GitHubClientFixture f;
    FakeGitHub github;
    github.reactedComments = {QStringLiteral("IC_1")};
    github.install(f.server);
    FilterSettings off;
    off.mentionEnabled = false;
    off.reviewThreadRepliesEnabled = false;
    off.reviewsOnOwnPullRequestsEnabled = false;
    off.reviewRequestsEnabled = false;
    off.assignedItemsEnabled = false;
    off.workflowFailuresEnabled = false;
    off.approvalRequestsEnabled = false;
    off.pullRequestCheckFailuresEnabled = false;
    // The repository is monitored, so the missing searches come from the switches and not from an
    // empty selection.
    const QList<RepositorySelection> repositories{selection(QStringLiteral("a/one"))};
    const NotificationPollInput input
        = awaitTask(f.client->pollNotifications(viewer(), repositories, off, PollCursor{},
            {inboxItem(NotificationKind::mention, QStringLiteral("IC_1"), QStringLiteral("a/one#1"))},
            gitHubAppSettings()));
    QCOMPARE(github.seen.size(), 1);
    QCOMPARE(github.seen.at(0).operation, QStringLiteral("TarnwhistleReactedNodes"));
    QCOMPARE(input.viewerReactedItemIDs, QSet<QString>{QStringLiteral("mention:IC_1")});
    // Both scopes count as completed even though every search was switched off.
    QCOMPARE(input.completedScopes.size(), 2);

    // The form without inbox items has nothing to look up.
    const NotificationPollInput bare = awaitTask(
        f.client->pollNotifications(viewer(), repositories, off, PollCursor{}, gitHubAppSettings()));
    // The count is unchanged from the poll before, so this second call sent nothing.
    QCOMPARE(github.seen.size(), 1);
    QVERIFY(bare.viewerReactedItemIDs.isEmpty());
}

// The main function without a GUI still provides the event loop that the loopback server and the
// client run on. The include that follows is needed because the test class is declared in a source
// file instead of a header.
QTEST_GUILESS_MAIN(GitHubConversationTests)
#include "tst_github_conversations.moc"
