/*
 * Feeds literal JSON texts, header values and names to the GitHub decoding, listing and header
 * helpers, and compares what comes out with expected records, texts or errors. JSON takes three
 * routes: REST bodies go through GitHubRequests::decode, single GraphQL objects through fromWire,
 * and whole GraphQL answers through a direct and a general reading that must agree. Table-driven
 * tests come in pairs, where a slot ending in _data fills the rows and the slot of the same name
 * runs once per row. The tests share constants but no changing state, so they don't depend on the
 * order in which they run.
 */
#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubListing.h"
#include "GitHub/GitHubQueries.h"
#include "GitHub/GitHubRESTRecords.h"
#include "GitHub/GitHubRequests.h"
#include "GitHub/GitHubResponseHeaders.h"
#include "GitHub/GitHubTransportPolicy.h"

#include "Support/ISO8601.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <variant>

using namespace tarnwhistle;
namespace Headers = tarnwhistle::GitHubResponseHeaders;

namespace {

// Fixed instant, so that expected times come out exact: the reset header 1800000060 used further
// down is 60 seconds after it.
const Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);

// Decodes `body` as the named REST record; the failure text, or nothing.
std::optional<QString> restFailure(const QString& record, const QByteArray& body)
{
    // Wrapping the decode calls as functions lets a plain text column choose the template
    // argument. The decoded record is dropped, because here it matters only whether decoding
    // throws. The map is static and so is built on the first call and then reused.
    static const QMap<QString, std::function<void(const QByteArray&)>> decoders{
        {QStringLiteral("user"),
            [](const QByteArray& b) { GitHubRequests::decode<UserDTO>(b, QStringLiteral("/p")); }},
        {QStringLiteral("repositories"),
            [](const QByteArray& b) {
                GitHubRequests::decode<QList<RepositoryDTO>>(b, QStringLiteral("/p"));
            }},
        {QStringLiteral("runs"),
            [](const QByteArray& b) {
                GitHubRequests::decode<WorkflowRunsResponse>(b, QStringLiteral("/p"));
            }},
        {QStringLiteral("checks"),
            [](const QByteArray& b) { GitHubRequests::decode<CheckRunsResponse>(b, QStringLiteral("/p")); }},
        {QStringLiteral("environments"),
            [](const QByteArray& b) {
                GitHubRequests::decode<EnvironmentsResponse>(b, QStringLiteral("/p"));
            }},
        {QStringLiteral("pending"),
            [](const QByteArray& b) {
                GitHubRequests::decode<QList<PendingDeploymentDTO>>(b, QStringLiteral("/p"));
            }},
        {QStringLiteral("statuses"),
            [](const QByteArray& b) {
                GitHubRequests::decode<QList<DeploymentStatusDTO>>(b, QStringLiteral("/p"));
            }},
        {QStringLiteral("deployments"),
            [](const QByteArray& b) {
                GitHubRequests::decode<QList<DeploymentDTO>>(b, QStringLiteral("/p"));
            }},
    };
    try {
        // A name that is not in the map gives an empty std::function, and calling that throws
        // std::bad_function_call. The catch below doesn't take it, so a misspelt record name in a
        // row can't pass as a successful decode.
        decoders.value(record)(body);
    } catch (const GitHubAPIClientError& error) {
        // The rows compare the text at index 1 of the error, such as "$.login: missing key".
        // value() gives an empty string if there is no such entry, where at() would assert.
        return error.texts().value(1);
    }
    // No value stands for a body that decoded, which keeps it apart from a failure with any text
    // at all.
    return std::nullopt;
}

// Serves for any JSON object, not just search nodes. QJsonDocument gives an empty object for text
// that doesn't parse, so a typing mistake in a literal shows up as missing members and not as a
// parse error.
QJsonObject searchNodeJSON(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// A DecodingError from fromWire passes through to the caller, which is what the
// QVERIFY_THROWS_EXCEPTION checks rely on.
SearchNode node(const QByteArray& json)
{
    return SearchNode::fromWire(searchNodeJSON(json));
}

// The id goes into the text unescaped, so it must hold no quote or backslash. Comments made here
// share body and date, and tests tell them apart by id alone.
QByteArray commentJSON(const QString& id)
{
    return QStringLiteral(R"({"id":"%1","bodyText":"hi","createdAt":"2024-05-01T10:00:00Z"})")
        .arg(id)
        .toUtf8();
}

// A pull request with every member the searches ask for; `comment` stands in its comments
// and its thread.
QByteArray fullPullRequest(const QByteArray& comment)
{
    // COMMENT stands bare, outside any quotes, because a whole JSON object takes its place.
    QByteArray node
        = R"({"__typename":"PullRequest","id":"PR_1","number":7,"title":"Cache","bodyText":"Body",)"
          R"("url":"https://github.com/o/r/pull/7","createdAt":"2026-03-01T09:00:00Z",)"
          R"("updatedAt":"2026-03-02T11:30:00.250Z","state":"OPEN","isDraft":false,"headRefOid":"abc",)"
          R"("reactionGroups":[{"viewerHasReacted":true}],"repository":{"nameWithOwner":"o/r"},)"
          R"("author":{"login":"octo"},"comments":{"nodes":[COMMENT]},"reviews":{"nodes":[{"id":"PRR_1",)"
          R"("bodyText":"ok","url":"https://github.com/o/r/pull/7#r","state":"APPROVED",)"
          R"("submittedAt":"2026-03-02T12:00:00Z","author":{"login":"lead"}}]},"reviewThreads":{"nodes":)"
          R"([{"id":"T_1","isResolved":false,"resolvedBy":null,"path":"a.cpp","comments":{"nodes":)"
          R"([COMMENT]}}]},"commits":{"nodes":[{"commit":{"checkSuites":{"nodes":[{"status":"COMPLETED",)"
          R"("conclusion":"FAILURE"}]}}}]}})";
    // Replaces both places at once, and matches letter case, so the "comments" keys stay as they
    // are. The template must not hold the word elsewhere: a review state of "COMMENTED" would be
    // torn apart by this.
    return node.replace("COMMENT", comment);
}

// The viewer's reaction is in the second group, after a group without one, so that both readings
// have to take in more than the first entry.
const QByteArray plainComment
    = R"({"id":"IC_1","bodyText":"Thanks @octo","url":"https://github.com/o/r/pull/7#c1",)"
      R"("createdAt":"2026-03-01T10:00:00Z","author":{"login":"dana"},)"
      R"("reactionGroups":[{"viewerHasReacted":false},{"viewerHasReacted":true}]})";

// The nodes are pasted between the brackets unchecked. Callers use that to pass several nodes
// joined by commas, none at all, or text that is broken on purpose, such as a trailing comma.
QByteArray searchAnswer(const QByteArray& nodes)
{
    return R"({"data":{"search":{"nodes":[)" + nodes + "]}}}";
}

// A comment whose body text is `body`, as it stands in the JSON text.
QByteArray pullRequestWithBody(const QByteArray& body)
{
    // The body is not escaped, so a row can put raw bytes or JSON escapes inside the string. It
    // lands in the answer twice, once among the comments and once in the thread.
    return searchAnswer(fullPullRequest(R"({"id":"IC_2","bodyText":")" + body + R"("})"));
}

// The general reading of an answer: the record, or the failure's text.
template <class T> std::variant<T, QString> generalReading(const QByteArray& body)
{
    // Parsing and reading the record both happen inside the try, so a syntax error and a wrong
    // shape come back alike as text. An exception of another type would leave this function and
    // fail the test.
    try {
        return githubwire::readWire<T>(parseJson(body));
    } catch (const DecodingError& error) {
        return error.errorDescription();
    }
}

// Reads `body` both ways: the direct reading either gives up or gives exactly the general
// reading's record, and what the client reads is always what the general reading gives.
template <class T> void compareReadings(const QByteArray& body, bool readsDirectly)
{
    using Answer = GraphQLResponse<T>;
    // The general reading is the yardstick for both checks below. Answer wraps T, so the "data"
    // and "errors" members around it are compared too.
    const std::variant<Answer, QString> general = generalReading<Answer>(body);
    const std::optional<Answer> direct = githubwire::readDirectly<Answer>(body);
    // Giving up is permitted by the design but has to be expected by the row. Without this check,
    // a direct reading that gave up on everything would still pass the rest.
    QCOMPARE(direct.has_value(), readsDirectly);
    // When the direct reading gives a record, the general one must have accepted the same bytes. A
    // direct record for a body that the general reading refuses fails here.
    if (direct) {
        QVERIFY(std::holds_alternative<Answer>(general));
        QVERIFY(*direct == std::get<Answer>(general));
    }
    try {
        // Checks the combined path in both outcomes. For a body without an id the direct reading
        // gives up, and readAnswer must then throw with exactly the text that the general reading
        // reported.
        const Answer read = githubwire::readAnswer<Answer>(body);
        QVERIFY(std::holds_alternative<Answer>(general));
        QVERIFY(read == std::get<Answer>(general));
    } catch (const DecodingError& error) {
        // Reached when readAnswer throws. If the general reading had given a record, the two would
        // disagree, and this line fails before std::get could throw on the wrong alternative.
        QVERIFY(std::holds_alternative<QString>(general));
        QCOMPARE(error.errorDescription(), std::get<QString>(general));
    }
}

} // namespace

// QtTest finds the tests through the private slots and runs them in the order declared. A slot
// ending in _data is called just before its partner to fill the table, so the two names must stay
// in step when one is renamed.
class GitHubRecordTests : public QObject {
    Q_OBJECT

private slots:
    void restDecodingFailures_data();
    void restDecodingFailures();
    void lenientAndOptionalRESTMembers();
    void graphqlVariablesAreWrittenAsGitHubReadsThem();
    void subjectReferencesParse_data();
    void subjectReferencesParse();
    void reactionAnswersKeepNullsApart();
    void stateAnswerWithAMissingAlias();
    void pullRequestStatesDecodeFromGraphQLTexts();
    void directReadingAgreesWithGeneralReading_data();
    void directReadingAgreesWithGeneralReading();
    void nodeDatesFallBack();
    void reviewThreadSignal();
    void searchNodeSignals();
    void checkRollup_data();
    void checkRollup();
    void nextLinkPath_data();
    void nextLinkPath();
    void rateLimitBuckets();
    void headerNumbers_data();
    void headerNumbers();
    void rateLimitResourceOfARequest_data();
    void rateLimitResourceOfARequest();
    void repositoriesAreUniqueAndSorted();
    void environmentOrder();
    void queryDateIsTheUTCDay();
    void deploymentHistoryMessages();
};

// The record column must be a key of the map in restFailure. An empty failure column means that
// the body decodes, except in the "not JSON" row, which the test treats apart.
void GitHubRecordTests::restDecodingFailures_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    QTest::newRow("user without login")
        << "user" << QByteArray(R"({"name":null,"html_url":"https://x.test/u"})") << "$.login: missing key";
    // For a user's avatar an empty address is an error, while an environment's empty html_url is
    // read as no address in lenientAndOptionalRESTMembers.
    QTest::newRow("empty avatar address")
        << "user" << QByteArray(R"({"login":"a","avatar_url":""})") << "$.avatar_url: expected URL";
    // Three good entries come first so that the path must carry the position: counted from zero,
    // the fourth entry is $[3].
    QTest::newRow("repository without private")
        << "repositories"
        << QByteArray(R"([{"full_name":"a/a","private":true},{"full_name":"a/b","private":true},
            {"full_name":"a/c","private":true},{"full_name":"a/d"}])")
        << "$[3].private: missing key";
    // An explicit null is told apart from an absent key: here the text is "missing Bool", in the
    // row before it "missing key".
    QTest::newRow("repository with null private")
        << "repositories" << QByteArray(R"([{"full_name":"a/d","private":null}])")
        << "$[0].private: missing Bool";
    QTest::newRow("object for an array")
        << "repositories" << QByteArray(R"({"full_name":"a/d"})") << "$: expected Array";
    // Digits inside quotes are not converted to a number.
    QTest::newRow("run id as text") << "runs" << QByteArray(R"({"workflow_runs":[{"id":"7"}]})")
                                    << "$.workflow_runs[0].id: expected Int64";
    QTest::newRow("run without id") << "runs" << QByteArray(R"({"workflow_runs":[{"name":"CI"}]})")
                                    << "$.workflow_runs[0].id: missing key";
    QTest::newRow("no check runs") << "checks" << QByteArray("{}") << "$.check_runs: missing key";
    // The leniency towards blank addresses covers strings only, so a number in that place is still
    // refused.
    QTest::newRow("environment address as number")
        << "environments" << QByteArray(R"({"environments":[{"id":1,"name":"prod","html_url":5}]})")
        << "$.environments[0].html_url: expected String";
    // The path names both list positions, first the deployment and then the reviewer entry within
    // it.
    QTest::newRow("reviewer entry without reviewer")
        << "pending"
        << QByteArray(R"([{"environment":{"id":1,"name":"prod"},"reviewers":[{"type":"User"}]}])")
        << "$[0].reviewers[0].reviewer: missing key";
    QTest::newRow("status without state")
        << "statuses" << QByteArray(R"([{"description":"x"}])") << "$[0].state: missing key";
    QTest::newRow("deployment without environment")
        << "deployments" << QByteArray(R"([{"id":1}])") << "$[0].environment: missing key";
    // The empty text is not compared for this row, because the test looks only at how the failure
    // begins.
    QTest::newRow("not JSON") << "user" << QByteArray("<html>") << QString();
    QTest::newRow("valid empty runs")
        << "runs" << QByteArray(R"({"workflow_runs":[],"total_count":0})") << QString();
    // A check run may lack all its members, but the list around it may not be absent, as "no check
    // runs" shows.
    QTest::newRow("empty check run") << "checks" << QByteArray(R"({"check_runs":[{}]})") << QString();
}

void GitHubRecordTests::restDecodingFailures()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    const std::optional<QString> actual = restFailure(record, body);
    // The wording after "$: " comes from the JSON parser, so only the prefix is checked, which
    // says that the failure concerns the document as a whole. The early return skips the
    // comparison with the row's empty text.
    if (QTest::currentDataTag() == QLatin1String("not JSON")) {
        QVERIFY(actual);
        QVERIFY(actual->startsWith(QLatin1String("$: ")));
        return;
    }
    // A successful decode turns into an empty string, which equals the empty failure text of the
    // valid rows.
    QCOMPARE(actual.value_or(QString()), failure);
}

void GitHubRecordTests::lenientAndOptionalRESTMembers()
{
    // An empty address and one of blanks both read as no address, and neither makes the whole
    // answer fail. The third entry shows that a real address beside them still comes through.
    const auto environments = GitHubRequests::decode<EnvironmentsResponse>(
        R"({"environments":[{"id":1,"name":"a","html_url":""},{"id":2,"name":"b","html_url":"   "},
            {"id":3,"name":"c","html_url":"https://github.com/o/r/deployments/c"}]})",
        QStringLiteral("/p"));
    QVERIFY(!environments.environments.at(0).htmlURL);
    QVERIFY(!environments.environments.at(1).htmlURL);
    QCOMPARE(environments.environments.at(2).htmlURL,
        QUrl(QStringLiteral("https://github.com/o/r/deployments/c")));

    const auto statuses = GitHubRequests::decode<QList<DeploymentStatusDTO>>(
        R"([{"state":"weird","target_url":" https://ci.test/run/1\n","environment_url":null}])",
        QStringLiteral("/p"));
    QCOMPARE(statuses.at(0).stateValue, QStringLiteral("weird"));
    QCOMPARE(statuses.at(0).targetURL, QUrl(QStringLiteral("https://ci.test/run/1")));
    QVERIFY(!statuses.at(0).environmentURL);

    // Members left out stay without a value, so an absent reviewer list can be told from an empty
    // one, and an unknown permission from a refusal.
    const auto pending = GitHubRequests::decode<QList<PendingDeploymentDTO>>(
        R"([{"environment":{"id":9,"name":"prod"}}])", QStringLiteral("/p"));
    QVERIFY(!pending.at(0).reviewers);
    QVERIFY(!pending.at(0).currentUserCanApprove);

    // The null name and the absent avatar address both read as no value, since neither is
    // required. An avatar address that is present but empty would fail.
    const auto user = GitHubRequests::decode<UserDTO>(
        R"({"login":"octo","name":null,"html_url":"https://github.com/octo"})", QStringLiteral("/user"));
    QCOMPARE(user.login, QStringLiteral("octo"));
    QVERIFY(!user.name && !user.avatarURL);
    QCOMPARE(user.htmlURL, QUrl(QStringLiteral("https://github.com/octo")));
}

void GitHubRecordTests::graphqlVariablesAreWrittenAsGitHubReadsThem()
{
    // The references are dereferenced unchecked, so both ids must parse. A subject's place in the
    // list becomes the suffix of its variables: p/q#22 is second and gives owner1, name1 and
    // number1.
    const SubjectReactionsVariables subjects{{*GitHubSubjectReference::fromSubjectID(QStringLiteral("o/r#1")),
        *GitHubSubjectReference::fromSubjectID(QStringLiteral("p/q#22"))}};
    const QJsonObject written = subjects.toJson();
    QCOMPARE(written,
        (QJsonObject{{QStringLiteral("owner0"), QStringLiteral("o")},
            {QStringLiteral("name0"), QStringLiteral("r")}, {QStringLiteral("number0"), 1},
            {QStringLiteral("owner1"), QStringLiteral("p")}, {QStringLiteral("name1"), QStringLiteral("q")},
            {QStringLiteral("number1"), 22}}));
    // Checked in the written text as well, because the number has to go out as 22 and not as "22"
    // or 22.0.
    QVERIFY(QJsonDocument(written).toJson(QJsonDocument::Compact).contains("\"number1\":22"));
    // Without subjects there are no variables at all, whereas the list of ids below is written
    // even when it is empty.
    QCOMPARE(SubjectReactionsVariables{}.toJson(), QJsonObject());
    QCOMPARE(ReactedNodesVariables{}.toJson(), (QJsonObject{{QStringLiteral("ids"), QJsonArray()}}));
    const QJsonObject request
        = GraphQLRequest{QStringLiteral("q"), ReactedNodesVariables{}.toJson()}.toJson();
    // QJsonObject returns its keys sorted, so this list also proves that the request holds no
    // further member.
    QCOMPARE(request.keys(), (QStringList{QStringLiteral("query"), QStringLiteral("variables")}));
}

// An empty owner marks an id that must be refused; the name and number of such a row are not
// looked at.
void GitHubRecordTests::subjectReferencesParse_data()
{
    QTest::addColumn<QString>("subjectID");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("number");
    QTest::newRow("plain") << "octo/api#42"
                           << "octo"
                           << "api" << qint64(42);
    // The owner ends at the first slash, and what follows up to the hash is the name: octo/a/b#1
    // gives octo and a/b.
    QTest::newRow("name with a slash") << "octo/a/b#1"
                                       << "octo"
                                       << "a/b" << qint64(1);
    // A plus sign is accepted and the number becomes 7, but the reference keeps the id as it was
    // written, "o/r#+7".
    QTest::newRow("signed") << "o/r#+7"
                            << "o"
                            << "r" << qint64(7);
    QTest::newRow("no number") << "o/r#"
                               << ""
                               << "" << qint64(0);
    QTest::newRow("letters") << "o/r#1a"
                             << ""
                             << "" << qint64(0);
    // A second hash makes the id invalid; the parser doesn't pick one of the two.
    QTest::newRow("two hashes") << "o/r#1#2"
                                << ""
                                << "" << qint64(0);
    QTest::newRow("no owner") << "/r#1"
                              << ""
                              << "" << qint64(0);
    // Twenty digits are more than a signed 64-bit integer holds, whose largest value is
    // 9223372036854775807. Such a number is refused and not wrapped or cut down.
    QTest::newRow("overflow") << "o/r#99999999999999999999"
                              << ""
                              << "" << qint64(0);
}

void GitHubRecordTests::subjectReferencesParse()
{
    QFETCH(QString, subjectID);
    QFETCH(QString, owner);
    QFETCH(QString, name);
    QFETCH(qint64, number);
    const std::optional<GitHubSubjectReference> reference = GitHubSubjectReference::fromSubjectID(subjectID);
    // Comparing the two flags covers both directions: a bad id that parses fails here, and so does
    // a good one that doesn't.
    QCOMPARE(reference.has_value(), !owner.isEmpty());
    if (reference) {
        QCOMPARE(*reference, (GitHubSubjectReference{subjectID, owner, name, number}));
    }
}

void GitHubRecordTests::reactionAnswersKeepNullsApart()
{
    // A null node keeps its place as an empty entry, so the commit is still found at index 1. The
    // commit itself has neither id nor reactions, which this record allows, while SearchNode
    // insists on an id.
    const auto nodes = GraphQLReactedNodesResponse::fromWire(
        searchNodeJSON(R"({"nodes":[null,{"__typename":"Commit"}]})"));
    QCOMPARE(nodes.nodes.size(), 2);
    QVERIFY(!nodes.nodes.at(0));
    QVERIFY(nodes.nodes.at(1) && !nodes.nodes.at(1)->id && !nodes.nodes.at(1)->reactionGroups);

    // A null subject gets no entry in the map, but a subject that was found keeps its entry even
    // when one side is null. An empty reaction list still counts as a pull request that is there.
    const auto subjects = GraphQLSubjectReactionsResponse::fromWire(
        searchNodeJSON(R"({"subject0":null,"subject1":{"issue":null,"pullRequest":{"reactionGroups":[]}}})"));
    QCOMPARE(subjects.repositories.keys(), QList<QString>{QStringLiteral("subject1")});
    QVERIFY(!subjects.repositories.value(QStringLiteral("subject1")).issue);
    QVERIFY(subjects.repositories.value(QStringLiteral("subject1")).pullRequest);
    // Only null means "not found". A value of the wrong type, here 5, is an error.
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, GraphQLSubjectReactionsResponse::fromWire(searchNodeJSON(R"({"subject0":5})")));
}

void GitHubRecordTests::stateAnswerWithAMissingAlias()
{
    // A null search and a search left out of the answer both read as no value. An empty node list
    // is different: that search did answer and found nothing.
    const auto answer = GraphQLStateSearchResponse::fromWire(
        searchNodeJSON(R"({"reviewRequests":{"nodes":[]},"assigned":null,"ownPullRequests":{"nodes":[]}})"));
    QVERIFY(answer.reviewRequests && !answer.assigned && answer.ownPullRequests);
    QVERIFY(!answer.reviewRequestedPullRequests);
}

void GitHubRecordTests::pullRequestStatesDecodeFromGraphQLTexts()
{
    QCOMPARE(
        node(R"({"__typename":"PullRequest","id":"n","state":"MERGED"})").state, PullRequestState::merged);
    // A state outside the known ones makes the node fail and is not mapped to a default. A REST
    // deployment status, by contrast, keeps unknown text.
    QVERIFY_THROWS_EXCEPTION(DecodingError, node(R"({"__typename":"PullRequest","id":"n","state":"DRAFT"})"));
    // The id is required, whatever the type of the node.
    QVERIFY_THROWS_EXCEPTION(DecodingError, node(R"({"__typename":"Issue"})"));
    // A null connection is accepted as none, as the next check shows, but one that is present must
    // hold its nodes.
    QVERIFY_THROWS_EXCEPTION(DecodingError, node(R"({"__typename":"Issue","id":"n","comments":{}})"));
    QVERIFY(!node(R"({"__typename":"Issue","id":"n","comments":null})").comments);
    // A review thread must bring its comments, even though they may be left out on the node
    // itself.
    QVERIFY_THROWS_EXCEPTION(DecodingError,
        node(R"({"__typename":"PullRequest","id":"n","reviewThreads":{"nodes":[{"id":"t"}]}})"));
    QVERIFY_THROWS_EXCEPTION(DecodingError, node(R"({"__typename":"Issue","id":"n","reactionGroups":[{}]})"));
    // An empty check suite four levels down is enough to make the whole node fail.
    QVERIFY_THROWS_EXCEPTION(DecodingError,
        node(
            R"({"__typename":"PullRequest","id":"n","commits":{"nodes":[{"commit":{"checkSuites":{"nodes":[{}]}}}]}})"));
}

// The answer column selects the response type in the test. The last column says whether the direct
// reading must give a record or must give up and leave the body to the general reading.
void GitHubRecordTests::directReadingAgreesWithGeneralReading_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("readsDirectly");

    const QString search = QStringLiteral("search");
    const QByteArray full = fullPullRequest(plainComment);
    const QByteArray issue = R"({"__typename":"Issue","id":"I_1"})";

    // Two nodes of different type, so that the second is read after one that filled every member.
    QTest::newRow("every member") << search << searchAnswer(full + "," + issue) << true;
    QTest::newRow("members left out") << search << searchAnswer(issue) << true;
    QTest::newRow("nulls") << search
                           << searchAnswer(R"({"__typename":"Issue","id":"I_1","number":null,"title":null,)"
                                           R"("url":null,"state":null,"author":null,"comments":null,)"
                                           R"("reactionGroups":null,"repository":null,"isDraft":null})")
                           << true;
    // Unread members are skipped whatever they hold. The fraction 2.5 does no harm here, while a
    // fraction in "number" makes the direct reading give up.
    QTest::newRow("members no record reads")
        << search
        << searchAnswer(R"({"extra":{"a":[1,2.5,-3,0,true,false,null,"x",{"b":[]}]},"__typename":"Issue",)"
                        R"("more":"\u00e9\n","id":"I_1","author":{"login":"a","avatarUrl":"u"}})")
        << true;
    // An ordinary string literal, so the line breaks and tabs are real characters between the
    // tokens. The negative number is read directly as well.
    QTest::newRow("white space") << search
                                 << QByteArray(
                                        "\n { \"data\" :\t{\"search\":{ \"nodes\" : [ { \"__typename\" : "
                                        "\"Issue\" ,\r\n \"id\":\"I_1\" , \"number\" : -3 } ] } } }  \n")
                                 << true;
    // The text holds characters of two, three and four UTF-8 bytes, such as ü, 日 and the rocket.
    QTest::newRow("texts beyond ASCII") << search << pullRequestWithBody("Grüße 🚀 日本 ÿ") << true;
    QTest::newRow("escapes") << search << pullRequestWithBody(R"(a\nb \"q\" \\ \/ \u00e9\u20ac \t\b\f\r)")
                             << true;
    QTest::newRow("no data") << search << QByteArray(R"({"data":null})") << true;
    QTest::newRow("errors") << search
                            << QByteArray(R"({"errors":[{"message":"A"},{"message":"B"}],"data":null})")
                            << true;
    // The empty array leaves "nodes":[], a valid answer without results.
    QTest::newRow("empty results") << search << searchAnswer({}) << true;
    // Covers a filled, a null and an empty search, and leaves one member of the response out.
    QTest::newRow("state answer") << QStringLiteral("state")
                                  << QByteArray(R"({"data":{"reviewRequests":{"nodes":[)" + full
                                         + R"(]},"assigned":null,"ownPullRequests":{"nodes":[]}}})")
                                  << true;
    QTest::newRow("conversation answer") << QStringLiteral("conversation")
                                         << QByteArray(R"({"data":{"issueMentions":{"nodes":[)" + issue
                                                + R"(]},"pullRequestMentions":{"nodes":[)" + full
                                                + R"(]},"ownPullRequests":{"nodes":[)" + full + "]}}}")
                                         << true;

    // Read the general way, which gives a record or the failure.
    QTest::newRow("escaped surrogate pair") << search << pullRequestWithBody(R"(\ud83d\ude80)") << false;
    QTest::newRow("escaped NUL") << search << pullRequestWithBody(R"(a\u0000b)") << false;
    QTest::newRow("escaped key") << search << searchAnswer(R"({"__typename":"Issue","\u0069d":"I_1"})")
                                 << false;
    // 7.0 and 7e0 are whole in value but not written as plain integers, and the spelling alone
    // makes the direct reading give up.
    QTest::newRow("number with a fraction")
        << search << searchAnswer(R"({"__typename":"Issue","id":"I_1","number":7.0})") << false;
    QTest::newRow("number with an exponent")
        << search << searchAnswer(R"({"__typename":"Issue","id":"I_1","number":7e0})") << false;
    // Ten times the largest signed 64-bit integer, so it can't be held as one.
    QTest::newRow("number beyond 64 bits")
        << search << searchAnswer(R"({"__typename":"Issue","id":"I_1","number":92233720368547758070})")
        << false;
    // Which of two equal members counts is left to the general reading, so that the two can't come
    // to different records.
    QTest::newRow("member twice") << search
                                  << searchAnswer(
                                         R"({"__typename":"Issue","id":"I_1","title":"a","title":"b"})")
                                  << false;
    QTest::newRow("missing id") << search << searchAnswer(R"({"__typename":"Issue"})") << false;
    QTest::newRow("null id") << search << searchAnswer(R"({"__typename":"Issue","id":null})") << false;
    QTest::newRow("title of another type")
        << search << searchAnswer(R"({"__typename":"Issue","id":"I_1","title":5})") << false;
    QTest::newRow("unknown state") << search
                                   << searchAnswer(R"({"__typename":"Issue","id":"I_1","state":"DRAFT"})")
                                   << false;
    QTest::newRow("empty address") << search << searchAnswer(R"({"__typename":"Issue","id":"I_1","url":""})")
                                   << false;
    // The address has a blank inside the host name.
    QTest::newRow("address that does not parse")
        << search << searchAnswer(R"({"__typename":"Issue","id":"I_1","url":"https://exa mple.com/"})")
        << false;
    QTest::newRow("null node") << search << searchAnswer("null") << false;
    QTest::newRow("thread without comments")
        << search
        << searchAnswer(R"({"__typename":"PullRequest","id":"P","reviewThreads":{"nodes":[{"id":"t"}]}})")
        << false;
    // JSON allows no comma after the last element, so this checks that the direct reading is no
    // more generous than the grammar.
    QTest::newRow("trailing comma") << search << searchAnswer(issue + ",") << false;
    // A complete answer is not enough: the direct reading must also look at what follows it. White
    // space may follow, as the "white space" row shows.
    QTest::newRow("garbage after the answer") << search << QByteArray(searchAnswer(issue) + " x") << false;
    QTest::newRow("leading zero") << search
                                  << searchAnswer(R"({"__typename":"Issue","id":"I_1","number":07})")
                                  << false;
    // The byte 0xff can't occur in UTF-8.
    QTest::newRow("broken UTF-8") << search << pullRequestWithBody("a\xff") << false;
    // These three bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not
    // permit.
    QTest::newRow("UTF-8 surrogate") << search << pullRequestWithBody("a\xed\xa0\x80") << false;
    // JSON requires control characters inside a string to be escaped, and this one stands there
    // raw.
    QTest::newRow("control character") << search << pullRequestWithBody("a\x01") << false;
    // The JSON is well formed and the nested arrays sit in a member that no record reads, so depth
    // counts even in what is skipped.
    QTest::newRow("deep nesting") << search
                                  << searchAnswer(R"({"__typename":"Issue","id":"I_1","extra":)"
                                         + QByteArray(200, '[') + QByteArray(200, ']') + "}")
                                  << false;
    QTest::newRow("array at the top") << search << QByteArray("[{}]") << false;
    QTest::newRow("empty answer") << search << QByteArray() << false;
}

void GitHubRecordTests::directReadingAgreesWithGeneralReading()
{
    QFETCH(QString, answer);
    QFETCH(QByteArray, body);
    QFETCH(bool, readsDirectly);
    // The template argument must be known at compile time, hence the branches. Any name other than
    // "search" and "state" is read as a conversation answer.
    if (answer == QLatin1String("search")) {
        compareReadings<GraphQLSearchResponse>(body, readsDirectly);
    } else if (answer == QLatin1String("state")) {
        compareReadings<GraphQLStateSearchResponse>(body, readsDirectly);
    } else {
        compareReadings<GraphQLConversationSearchResponse>(body, readsDirectly);
    }
}

void GitHubRecordTests::nodeDatesFallBack()
{
    // Without createdAt the update time stands in, and with neither the result is distantPast(),
    // so callers get a date in each case.
    QCOMPARE(node(R"({"__typename":"Issue","id":"n","updatedAt":"2024-05-01T10:00:00Z"})").createdDate(),
        *ISO8601::parse(QStringLiteral("2024-05-01T10:00:00Z")));
    QCOMPARE(node(R"({"__typename":"Issue","id":"n"})").createdDate(), Timestamp::distantPast());
    // Fractions of a second are kept and not rounded away.
    QCOMPARE(node(R"({"__typename":"Issue","id":"n","createdAt":"2024-05-01T10:00:00.250Z"})").createdDate(),
        *ISO8601::parse(QStringLiteral("2024-05-01T10:00:00.250Z")));
    // A bare day is not a full time stamp. It doesn't fail the node but counts as absent, so the
    // result is the update time of 1 June.
    QCOMPARE(
        node(R"({"__typename":"Issue","id":"n","createdAt":"2024-05-01","updatedAt":"2024-06-01T00:00:00Z"})")
            .createdDate(),
        *ISO8601::parse(QStringLiteral("2024-06-01T00:00:00Z")));
}

void GitHubRecordTests::reviewThreadSignal()
{
    // The JSON leaves gaps on purpose: no isResolved, a resolver whose login is null, a first
    // comment without text, and a date that can't be parsed.
    const auto thread = GraphQLReviewThread::fromWire(searchNodeJSON(
        R"({"id":"t","resolvedBy":{"login":null},"comments":{"nodes":[{"id":"c1","reactionGroups":[{"viewerHasReacted":false}]},
            {"id":"c2","author":{"login":"ann"},"createdAt":"bad","reactionGroups":[{"viewerHasReacted":true}]}]}})"));
    const ReviewThreadSignal signal = thread.threadSignal();
    QCOMPARE(signal.isResolved, false);
    QVERIFY(!signal.resolvedBy);
    QCOMPARE(signal.comments.size(), 2);
    QCOMPARE(signal.comments.at(0).bodyText, QString());
    QCOMPARE(signal.comments.at(0).viewerHasReacted, false);
    QCOMPARE(signal.comments.at(1).author, std::optional<QString>(QStringLiteral("ann")));
    QCOMPARE(signal.comments.at(1).createdAt, Timestamp::distantPast());
    QCOMPARE(signal.comments.at(1).viewerHasReacted, true);
}

void GitHubRecordTests::searchNodeSignals()
{
    // The smallest open issue still serves as mention candidate and assigned subject, but gives no
    // pull request signal.
    const SearchNode issue = node(R"({"__typename":"Issue","id":"i","state":"OPEN"})");
    QVERIFY(!issue.pullRequestSignal());
    QVERIFY(issue.mentionCandidate());
    QCOMPARE(issue.assignedSubjectSignal()->kind, AssignedSubjectKind::issue);
    // Without a repository and a number the id is filled up with "unknown/unknown" and 0, so it
    // keeps its usual form.
    QCOMPARE(issue.subjectID(), QStringLiteral("unknown/unknown#0"));
    QCOMPARE(issue.assignedSubjectSignal()->title, QStringLiteral("Untitled"));

    // Builds two threads of three comments, t1a to t1c and t2a to t2c. The comma is written before
    // each thread but the first, as JSON allows none at the end.
    QByteArray threads;
    for (const QString& thread : {QStringLiteral("t1"), QStringLiteral("t2")}) {
        threads += (threads.isEmpty() ? "" : ",")
            + QStringLiteral(R"({"id":"%1","comments":{"nodes":[)").arg(thread).toUtf8()
            + commentJSON(thread + "a") + "," + commentJSON(thread + "b") + "," + commentJSON(thread + "c")
            + "]}}";
    }
    // Five comments, c0 to c4, outside the threads. Together with the six in the threads they make
    // the eleven expected below.
    QByteArray comments;
    for (int i = 0; i < 5; ++i) {
        comments += (i ? "," : "") + commentJSON(QStringLiteral("c%1").arg(i));
    }
    const SearchNode merged = node(R"({"__typename":"PullRequest","id":"p","number":42,"state":"MERGED",
        "repository":{"nameWithOwner":"example/api"},"updatedAt":"2024-05-01T10:00:00Z",
        "reviews":{"nodes":[{"id":"r1","state":"APPROVED"},{"id":"r2","state":"COMMENTED","submittedAt":"2024-05-01T09:00:00Z"}]},
        "comments":{"nodes":[)"
        + comments + R"(]},"reviewThreads":{"nodes":[)" + threads + "]}}");
    QCOMPARE(merged.subjectID(), QStringLiteral("example/api#42"));
    // An assigned subject comes from the open issue above but not from this merged pull request,
    // which still gives the other two signals.
    QVERIFY(!merged.assignedSubjectSignal());
    const PullRequestSignal pullRequest = *merged.pullRequestSignal();
    QCOMPARE(pullRequest.title, QStringLiteral("Untitled PR"));
    QCOMPARE(pullRequest.state, PullRequestState::merged);
    // The review r1 has no submission time and is left out; r2 has one and stays.
    QCOMPARE(pullRequest.reviews.size(), 1);
    QCOMPARE(pullRequest.reviews.at(0).id, QStringLiteral("r2"));
    QCOMPARE(pullRequest.reviewThreads.size(), 2);
    const MentionCandidate candidate = *merged.mentionCandidate();
    QCOMPARE(candidate.comments.size(), 11);
    // The node's own comments come first at index 0 to 4, then those of the threads in order, so
    // t1a follows at index 5.
    QCOMPARE(candidate.comments.at(4).id, QStringLiteral("c4"));
    QCOMPARE(candidate.comments.at(5).id, QStringLiteral("t1a"));
    // A commit decodes without error but is no mention candidate.
    QVERIFY(!node(R"({"__typename":"Commit","id":"x"})").mentionCandidate());
}

void GitHubRecordTests::checkRollup_data()
{
    QTest::addColumn<QByteArray>("commits");
    QTest::addColumn<int>("expected"); // -1 no rollup, 0 not failing, 1 failing
    // Whether a suite has not completed.
    QTest::addColumn<bool>("unfinished");
    // The bytes are pasted in as the value of "commits", so this is a JSON null. The unfinished
    // column is not looked at when no rollup is expected.
    QTest::newRow("no commits") << QByteArray("null") << -1 << false;
    // Without suites there is no rollup at all, which differs from a rollup that reports no
    // failure.
    QTest::newRow("commit without suites")
        << QByteArray(R"({"nodes":[{"commit":{"checkSuites":null}}]})") << -1 << false;
    // A completed failure counts at once and does not wait for the suite that is still running, so
    // both answers are true together.
    QTest::newRow("a failure while another runs")
        << QByteArray(R"({"nodes":[{"commit":{"checkSuites":{"nodes":[
        {"status":"COMPLETED","conclusion":"FAILURE"},{"status":"IN_PROGRESS","conclusion":null}]}}}]})")
        << 1 << true;
    // A running suite has a null conclusion. It makes the rollup unfinished but not failing.
    QTest::newRow("running again after a failure")
        << QByteArray(R"({"nodes":[{"commit":{"checkSuites":{"nodes":[
        {"status":"COMPLETED","conclusion":"SUCCESS"},{"status":"IN_PROGRESS","conclusion":null}]}}}]})")
        << 0 << true;
    // The status is compared without regard to letter case, since "completed" leaves nothing
    // unfinished. A time-out counts as a failure, a cancelled suite in the next row does not.
    QTest::newRow("completed with a time-out") << QByteArray(R"({"nodes":[{"commit":{"checkSuites":{"nodes":[
        {"status":"COMPLETED","conclusion":"SUCCESS"},{"status":"completed","conclusion":"TIMED_OUT"}]}}}]})")
                                               << 1 << false;
    QTest::newRow("completed and cancelled") << QByteArray(R"({"nodes":[{"commit":{"checkSuites":{"nodes":[
        {"status":"COMPLETED","conclusion":"CANCELLED"}]}}}]})")
                                             << 0 << false;
    QTest::newRow("queued") << QByteArray(R"({"nodes":[{"commit":{"checkSuites":{"nodes":[
        {"status":"COMPLETED","conclusion":"SUCCESS"},{"status":"QUEUED","conclusion":null}]}}}]})")
                            << 0 << true;
}

void GitHubRecordTests::checkRollup()
{
    QFETCH(QByteArray, commits);
    QFETCH(int, expected);
    QFETCH(bool, unfinished);
    const std::optional<GraphQLCheckRollup> rollup
        = node(R"({"__typename":"PullRequest","id":"p","commits":)" + commits + "}").checkRollup();
    QCOMPARE(rollup.has_value(), expected >= 0);
    if (rollup) {
        // The two questions are independent of each other, so each is compared with its own
        // column.
        QCOMPARE(rollup->hasCompletedFailure(), expected == 1);
        QCOMPARE(rollup->hasUnfinishedSuite(), unfinished);
    }
}

void GitHubRecordTests::nextLinkPath_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<std::optional<QString>>("next");
    // A typed empty optional, because the value streamed into a row must have the type of its
    // column, which std::nullopt has not.
    const std::optional<QString> noPage;
    QTest::newRow("next then last")
        << R"(<https://api.github.com/user/repos?page=2>; rel="next", <https://api.github.com/user/repos?page=5>; rel="last")"
        << std::optional<QString>("/user/repos?page=2");
    // The relation decides and not the position in the header.
    QTest::newRow("last then next")
        << R"(<https://api.github.com/user/repos?page=5>; rel="last", <https://api.github.com/user/repos?page=2>; rel="next")"
        << std::optional<QString>("/user/repos?page=2");
    // A next link to another host is passed over, and the search goes on to the following link.
    QTest::newRow("other host first")
        << R"(<https://evil.test/x?page=2>; rel="next", <https://api.github.com/y?page=3>; rel="next")"
        << std::optional<QString>("/y?page=3");
    // The relation must stand in quotes and the address in angle brackets; otherwise the link is
    // not recognised and there is no next page.
    QTest::newRow("unquoted relation") << R"(<https://api.github.com/y?page=3>; rel=next)" << noPage;
    QTest::newRow("no angle brackets") << R"(https://api.github.com/y?page=3; rel="next")" << noPage;
    // A question mark with nothing after it is dropped from the result.
    QTest::newRow("empty query") << R"(<https://api.github.com/y?>; rel="next")"
                                 << std::optional<QString>("/y");
    // The path comes back decoded, with %20 as a blank, and the query is added after it.
    QTest::newRow("escaped path") << R"(<https://api.github.com/repos/a%20b/c?page=2>; rel="next")"
                                  << std::optional<QString>("/repos/a b/c?page=2");
    // A next link that names no path would ask for the API root: paging stops there.
    QTest::newRow("host only, no scheme") << R"(<//api.github.com>; rel="next")" << noPage;
    QTest::newRow("host only") << R"(<https://api.github.com>; rel="next")" << noPage;
    QTest::newRow("host and query only") << R"(<https://api.github.com?page=2>; rel="next")" << noPage;
    QTest::newRow("root path") << R"(<https://api.github.com/>; rel="next")" << noPage;
    // Unlike a link to another host, a next link to the right host without a path ends the search,
    // so the later link with a path is not used.
    QTest::newRow("no path before a later next")
        << R"(<https://api.github.com>; rel="next", <https://api.github.com/y?page=3>; rel="next")" << noPage;
}

void GitHubRecordTests::nextLinkPath()
{
    QFETCH(QString, link);
    QFETCH(std::optional<QString>, next);
    const Headers::HeaderMap headers{{QStringLiteral("Link"), link}};
    const std::optional<QString> path = Headers::nextLinkPath(headers, QStringLiteral("api.github.com"));
    QCOMPARE(path.has_value(), next.has_value());
    if (next) {
        QCOMPARE(*path, *next);
    }
}

void GitHubRecordTests::rateLimitBuckets()
{
    using Headers::rateLimitBucket;
    // Reset and use alone don't describe a quota, so no bucket comes back.
    QVERIFY(!rateLimitBucket({{QStringLiteral("X-RateLimit-Reset"), QStringLiteral("1800000060")},
                                 {QStringLiteral("X-RateLimit-Used"), QStringLiteral("3")}},
        200, "{}", now));
    // Retry-After is enough for a bucket even with status 200. With no resource header the bucket
    // falls to "core", and the wait counts from the time passed in: 30 seconds after `now`.
    const auto retryOnly
        = rateLimitBucket({{QStringLiteral("Retry-After"), QStringLiteral("30")}}, 200, "body", now);
    QVERIFY(retryOnly);
    QCOMPARE(retryOnly->resource, QStringLiteral("core"));
    QCOMPARE(retryOnly->lastError, std::optional<QString>(QStringLiteral("body")));
    QCOMPARE(retryOnly->blockedUntil(), std::optional<Timestamp>(now + 30));

    const Headers::HeaderMap quota{{QStringLiteral("x-ratelimit-limit"), QStringLiteral("60")},
        {QStringLiteral("x-ratelimit-remaining"), QStringLiteral("0")},
        {QStringLiteral("x-ratelimit-reset"), QStringLiteral("1800000060")},
        {QStringLiteral("x-ratelimit-resource"), QStringLiteral("search")}};
    // With the same headers, status 429 keeps no error text while 403 keeps the body. The reset
    // header is an absolute Unix time, unlike the relative Retry-After.
    const auto tooMany = rateLimitBucket(quota, 429, "slow", now);
    QVERIFY(tooMany && !tooMany->lastError);
    QCOMPARE(tooMany->resource, QStringLiteral("search"));
    QCOMPARE(tooMany->resetAt, std::optional<Timestamp>(Timestamp::fromUnixSeconds(1'800'000'060)));
    QCOMPARE(
        rateLimitBucket(quota, 403, "slow", now)->lastError, std::optional<QString>(QStringLiteral("slow")));
    // These bytes are not valid UTF-8, so the bucket is still made but without an error text, and
    // no replacement characters get in.
    QVERIFY(!rateLimitBucket(quota, 403, QByteArray("\xff\xfe"), now)->lastError);
}

// The expected values are texts so that an empty one can stand for "no value".
void GitHubRecordTests::headerNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("integer");
    QTest::addColumn<QString>("number");
    QTest::newRow("plain") << "60"
                           << "60"
                           << "60";
    QTest::newRow("plus") << "+5"
                          << "5"
                          << "5";
    // A plus sign is accepted but surrounding blanks are not trimmed, so a caller must do that
    // beforehand.
    QTest::newRow("leading blank") << " 5"
                                   << ""
                                   << "";
    QTest::newRow("decimal") << "1.5"
                             << ""
                             << "1.5";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // Too large for a 64-bit integer but well within a double. QString::number writes six
    // significant digits by default, which gives 1e+20.
    QTest::newRow("overflowing integer") << "99999999999999999999"
                                         << ""
                                         << "1e+20";
    // Beyond the range of a double, and refused so that no infinity gets into later calculations.
    QTest::newRow("infinite number") << "1e999"
                                     << ""
                                     << "";
    // HTTP also allows a date in Retry-After; neither function reads one.
    QTest::newRow("HTTP date") << "Wed, 21 Oct 2026 07:28:00 GMT"
                               << ""
                               << "";
}

void GitHubRecordTests::headerNumbers()
{
    QFETCH(QString, text);
    QFETCH(QString, integer);
    QFETCH(QString, number);
    const std::optional<qint64> asInteger = Headers::integerValue(text);
    QCOMPARE(asInteger ? QString::number(*asInteger) : QString(), integer);
    const std::optional<double> asNumber = Headers::numberValue(text);
    QCOMPARE(asNumber ? QString::number(*asNumber) : QString(), number);
}

void GitHubRecordTests::rateLimitResourceOfARequest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resource");
    QTest::newRow("graphql") << "/graphql"
                             << "graphql";
    // GraphQL is matched by the exact path, so a closing slash or other letter case falls back to
    // "core".
    QTest::newRow("graphql with slash") << "/graphql/"
                                        << "core";
    QTest::newRow("capitals") << "/GraphQL"
                              << "core";
    QTest::newRow("search") << "/search/issues"
                            << "search";
    // Search is matched by the beginning of the path, with no slash needed after it.
    QTest::newRow("searching") << "/searching"
                               << "search";
    QTest::newRow("user") << "/user"
                          << "core";
}

void GitHubRecordTests::rateLimitResourceOfARequest()
{
    QFETCH(QString, path);
    QFETCH(QString, resource);
    HTTPRequest request;
    request.url = QUrl(QStringLiteral("https://api.github.com") + path);
    QCOMPARE(GitHubTransportPolicy::githubRateLimitResource(request), resource);
    // A request without an address must fall back to "core" too.
    QCOMPARE(GitHubTransportPolicy::githubRateLimitResource(HTTPRequest{}), QStringLiteral("core"));
}

void GitHubRecordTests::repositoriesAreUniqueAndSorted()
{
    const auto repository = [](const QString& fullName, bool isPrivate = false) {
        return GitHubRepository::fromFullName(fullName, isPrivate);
    };
    // Org/Tool and org/tool differ only in letter case and count as one repository. The first one
    // met is kept, with its spelling and its private flag.
    const QList<GitHubRepository> unique
        = GitHubListing::uniqueRepositories({repository(QStringLiteral("zeta/a")),
            repository(QStringLiteral("Org/Tool"), true), repository(QStringLiteral("alpha/c")),
            repository(QStringLiteral("org/tool")), repository(QStringLiteral("Alpha/b"))});
    QList<QString> names;
    for (const GitHubRepository& r : unique) {
        names.append(r.fullName);
    }
    // Sorted without regard to case. By character code Org/Tool would come before alpha/c, as
    // capitals have the lower codes.
    QCOMPARE(names,
        (QList<QString>{QStringLiteral("Alpha/b"), QStringLiteral("alpha/c"), QStringLiteral("Org/Tool"),
            QStringLiteral("zeta/a")}));
    // Index 2 is Org/Tool, whose flag must survive although its later duplicate is public.
    QVERIFY(unique.at(2).isPrivate);
}

void GitHubRecordTests::environmentOrder()
{
    // Known names come in a fixed order whatever their letter case, from dev over Staging and QA
    // to production. Canary and preview are not among them and follow at the end.
    QCOMPARE(GitHubListing::sortedEnvironmentNames(
                 {QStringLiteral("production"), QStringLiteral("preview"), QStringLiteral("dev"),
                     QStringLiteral("QA"), QStringLiteral("Staging"), QStringLiteral("Canary")}),
        (QList<QString>{QStringLiteral("dev"), QStringLiteral("Staging"), QStringLiteral("QA"),
            QStringLiteral("production"), QStringLiteral("Canary"), QStringLiteral("preview")}));
    // The key is a two-digit rank and the name as written, so comparing keys as text sorts by rank
    // first. The rank goes by the whole name: "dev-eu" is not taken for dev and gets 40.
    QCOMPARE(
        GitHubListing::environmentSortKey(QStringLiteral("DEVELOPMENT")), QStringLiteral("00-DEVELOPMENT"));
    QCOMPARE(GitHubListing::environmentSortKey(QStringLiteral("dev-eu")), QStringLiteral("40-dev-eu"));
    // Among names without a known place, character codes decide, so the capital Z of Zulu comes
    // before the small a of alpha.
    QCOMPARE(GitHubListing::sortedEnvironmentNames({QStringLiteral("alpha"), QStringLiteral("Zulu")}),
        (QList<QString>{QStringLiteral("Zulu"), QStringLiteral("alpha")}));
}

void GitHubRecordTests::queryDateIsTheUTCDay()
{
    // 23:30 on 1 March, eight hours west of UTC, is 07:30 on 2 March in UTC.
    const QDateTime local(QDate(2026, 3, 1), QTime(23, 30), QTimeZone(-8 * 3600));
    // The local day would be 2026-03-01, so a date taken without conversion to UTC fails here.
    QCOMPARE(GitHubQueries::queryDate(Timestamp::fromDateTime(local)), QStringLiteral("2026-03-02"));
    // The last second of the year stays in its own day and is not rounded up.
    QCOMPARE(GitHubQueries::queryDate(*ISO8601::parse(QStringLiteral("2026-12-31T23:59:59Z"))),
        QStringLiteral("2026-12-31"));
}

void GitHubRecordTests::deploymentHistoryMessages()
{
    // Status 403 is turned into advice on the permission to grant, and the server's own text "no"
    // is dropped.
    QCOMPARE(GitHubListing::deploymentHistoryErrorMessage(
                 GitHubAPIClientError::httpStatus(403, QStringLiteral("no"))),
        QStringLiteral("Grant Deployments: Read to show latest deployments."));
    // Another status, here 404, keeps both the number and the server's text behind a fixed
    // beginning.
    QCOMPARE(GitHubListing::deploymentHistoryErrorMessage(
                 GitHubAPIClientError::httpStatus(404, QStringLiteral("gone"))),
        QStringLiteral("Deployment history unavailable: GitHub returned HTTP 404: gone"));
}

// Starts the tests with a QCoreApplication, so they need no display. The class with Q_OBJECT is
// defined in this .cpp, so the moc output has to be included here, after it.
QTEST_GUILESS_MAIN(GitHubRecordTests)
#include "tst_github_records.moc"
