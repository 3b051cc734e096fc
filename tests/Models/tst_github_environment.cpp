/*
 * Checks the rows, cells and deployments that describe a repository's environments: how they are
 * built, identified, compared, hashed and converted to and from JSON. Small helpers supply a
 * shared repository, an empty cell and a full deployment, and each test alters a copy to isolate
 * one point. Identity and equality are kept apart throughout: ids ignore letter case, while
 * equality and hashing sets do not. Reading accepts unknown members and null optionals but reports
 * the exact path of a missing or mistyped value.
 */
#include "Foundation/Json.h"
#include "Models/GitHubEnvironment.h"

#include <QSet>
#include <QtTest>

using namespace tarnwhistle;

namespace {

// The capitals matter: they let identities() show that ids are lowercased while the stored full
// name keeps its case.
const GitHubRepository repository = GitHubRepository::fromFullName(QStringLiteral("Owner/Repo"), false);

// The two empty optionals are the page address and the latest deployment. roundTrips fills them in
// for one cell and leaves them empty in another.
GitHubEnvironmentState cell(const QString& name)
{
    return {repository.fullName, name, std::nullopt, std::nullopt};
}

// Builds a new but equal value on each call, which the hash and set checks rely on. The
// initialisers go by position, so reordering the fields of either struct means reordering them
// here.
GitHubDeploymentState deployment()
{
    GitHubDeploymentStatus status{QStringLiteral("success"), QStringLiteral("Deployed"),
        QUrl(QStringLiteral("https://ci.example/run/1")), QUrl(QStringLiteral("https://staging.example")),
        Timestamp::fromReferenceSeconds(20), Timestamp::fromReferenceSeconds(21.5)};
    // The id is 2^53 + 1, the first whole number a double cannot hold. If reading or writing
    // passed through a double it would come back as 9007199254740992.
    return {9007199254740993, QStringLiteral("0123456789abcdef0123456789abcdef01234567"),
        QStringLiteral("main"), QStringLiteral("mona"), Timestamp::fromReferenceSeconds(10),
        Timestamp::fromReferenceSeconds(11), status};
}

// Turns the outcome into text so that every row of the table can be checked by one comparison.
// Input that is accepted gives "<read>", which matches no expected message and so fails the row.
QString failureOf(const QByteArray& json)
{
    try {
        GitHubEnvironmentRow::fromJson(parseJson(json));
    } catch (const DecodingError& error) {
        return error.errorDescription();
    }
    return QStringLiteral("<read>");
}

} // namespace

class GitHubEnvironmentTests : public QObject {
    Q_OBJECT

private slots:
    void rowNamesFromCellsUnlessGiven();
    void identities();
    void shortSHA_data();
    void shortSHA();
    void roundTrips();
    void optionalMembersLeftOut();
    void readingFailures_data();
    void readingFailures();
    void readingLeniency();
};

void GitHubEnvironmentTests::rowNamesFromCellsUnlessGiven()
{
    // With no list given, make takes the names from the cells and keeps their order; sorting them
    // would put production first and fail here.
    const GitHubEnvironmentRow derived = GitHubEnvironmentRow::make(
        repository, {cell(QStringLiteral("staging")), cell(QStringLiteral("production"))});
    QCOMPARE(derived.availableEnvironmentNames, (QList<QString>{"staging", "production"}));
    QVERIFY(!derived.errorMessage.has_value());

    // An empty list that is passed in differs from no list at all. It is kept as it is, even
    // though there is a staging cell whose name could have been used.
    const GitHubEnvironmentRow empty
        = GitHubEnvironmentRow::make(repository, {cell(QStringLiteral("staging"))}, QList<QString>());
    QVERIFY(empty.availableEnvironmentNames.isEmpty());
    QCOMPARE(empty.environments.size(), 1);

    const GitHubEnvironmentRow failed
        = GitHubEnvironmentRow::make(repository, {}, std::nullopt, QStringLiteral("Not Found"));
    QCOMPARE(failed.errorMessage, std::optional<QString>(QStringLiteral("Not Found")));
}

void GitHubEnvironmentTests::identities()
{
    const GitHubEnvironmentState upper = cell(QStringLiteral("Production"));
    const GitHubEnvironmentState lower = cell(QStringLiteral("production"));
    // The id joins the repository's full name and the environment name with a colon, all in lower
    // case. Two spellings of one environment therefore share an id.
    QCOMPARE(upper.id(), QStringLiteral("owner/repo:production"));
    QCOMPARE(upper.id(), lower.id());
    // Equality still sees the letter case. Code that looks for the same environment should compare
    // ids; code that looks for changes should compare values.
    QVERIFY(upper != lower);

    const GitHubEnvironmentRow first = GitHubEnvironmentRow::make(repository, {upper});
    const GitHubEnvironmentRow second = GitHubEnvironmentRow::make(repository, {lower});
    QCOMPARE(first.id(), QStringLiteral("owner/repo"));
    QCOMPARE(first.id(), second.id());
    QVERIFY(first != second);
    // Three values go in and two stay: the repeated first is dropped, but second is kept although
    // its id is the same. The set works by qHash and equality, not by id.
    QCOMPARE(QSet<GitHubEnvironmentRow>({first, second, first}).size(), 2);
    QCOMPARE(QSet<GitHubEnvironmentState>({upper, lower, upper}).size(), 2);

    GitHubDeploymentState withoutActor = deployment();
    withoutActor.actor.reset();
    GitHubDeploymentState emptyActor = deployment();
    // An optional holding an empty string is not an empty optional, so a deployment with a blank
    // actor differs from one with no actor.
    emptyActor.actor = QString();
    QVERIFY(withoutActor != emptyActor);
    // Two separately built equal values must hash alike, or QSet could store both.
    QCOMPARE(qHash(deployment()), qHash(deployment()));
    // Four values go in and three remain, because the two plain deployments are equal.
    QCOMPARE(QSet<GitHubDeploymentState>({withoutActor, emptyActor, deployment(), deployment()}).size(), 3);
}

// The limit is seven characters, and anything shorter comes back whole, without padding.
void GitHubEnvironmentTests::shortSHA_data()
{
    QTest::addColumn<QString>("sha");
    QTest::addColumn<QString>("shortened");

    QTest::newRow("full") << "0123456789abcdef0123456789abcdef01234567"
                          << "0123456";
    QTest::newRow("five") << "abcde"
                          << "abcde";
    QTest::newRow("seven") << "abcdefg"
                           << "abcdefg";
    QTest::newRow("empty") << ""
                           << "";
    // Characters as the reader sees them: an accent joined to its letter counts once.
    QTest::newRow("combined characters")
        << QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301")
        << QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301");
    // Each of these characters takes two UTF-16 units in a QString. Cutting after seven units
    // would leave three of them and half of a fourth; the expected result is seven complete ones.
    QTest::newRow("characters beyond 16 bits")
        << QString::fromUtf8("😀😀😀😀😀😀😀😀😀") << QString::fromUtf8("😀😀😀😀😀😀😀");
}

void GitHubEnvironmentTests::shortSHA()
{
    QFETCH(QString, sha);
    QFETCH(QString, shortened);
    GitHubDeploymentState subject = deployment();
    subject.sha = sha;
    QCOMPARE(subject.shortSHA(), shortened);
}

void GitHubEnvironmentTests::roundTrips()
{
    // One cell is filled in and the other left bare, so a single round trip covers both present
    // and absent optionals.
    GitHubEnvironmentState production = cell(QStringLiteral("production"));
    production.htmlURL = QUrl(QStringLiteral("https://github.com/Owner/Repo/deployments/production"));
    production.latestDeployment = deployment();
    // The name qa has no cell. It must survive the trip, which shows that reading takes the stored
    // names and does not rebuild them from the cells.
    const GitHubEnvironmentRow row = GitHubEnvironmentRow::make(repository,
        {production, cell(QStringLiteral("staging"))}, QList<QString>{"production", "staging", "qa"},
        QStringLiteral("The deployment history could not be read."));
    const QByteArray text = serializeJson(row.toJson());
    QCOMPARE(GitHubEnvironmentRow::fromJson(parseJson(text)), row);

    const QJsonObject deploymentJson = deployment().toJson();
    QCOMPARE(deploymentJson.keys(),
        (QStringList{"actor", "createdAt", "id", "latestStatus", "ref", "sha", "updatedAt"}));
    // Large deployment numbers survive exactly.
    QCOMPARE(GitHubDeploymentState::fromJson(parseJson(serializeJson(deploymentJson))).id,
        qint64(9007199254740993));
}

void GitHubEnvironmentTests::optionalMembersLeftOut()
{
    GitHubDeploymentState bare = deployment();
    bare.actor.reset();
    bare.latestStatus.reset();
    const QJsonObject json = bare.toJson();
    QVERIFY(!json.contains("actor"));
    QVERIFY(!json.contains("latestStatus"));
    // Of the seven members a full deployment writes, the two empty optionals are left out
    // altogether and not written as null.
    QCOMPARE(json.size(), 5);
    QCOMPARE(GitHubDeploymentState::fromJson(parseJson(serializeJson(json))), bare);

    // A status needs its state and two timestamps; the description and both addresses may be
    // absent.
    const GitHubDeploymentStatus status{QStringLiteral("queued"), std::nullopt, std::nullopt, std::nullopt,
        Timestamp::fromReferenceSeconds(1), Timestamp::fromReferenceSeconds(1)};
    QCOMPARE(status.toJson().keys(), (QStringList{"createdAt", "state", "updatedAt"}));
    QCOMPARE(GitHubDeploymentStatus::fromJson(status.toJson()), status);

    const GitHubEnvironmentRow row = GitHubEnvironmentRow::make(repository, {cell(QStringLiteral("qa"))});
    QCOMPARE(row.toJson().keys(), (QStringList{"availableEnvironmentNames", "environments", "repository"}));
    QCOMPARE(row.toJson().value("environments").toArray().at(0).toObject().keys(),
        (QStringList{"name", "repositoryFullName"}));
}

void GitHubEnvironmentTests::readingFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");

    // A valid repository member without outer braces, which the rows add themselves. Sharing it
    // keeps the fault in each of those rows down to the one thing being tested.
    const QByteArray repo = R"("repository":{"owner":"o","name":"r","fullName":"o/r","isPrivate":false})";
    // An absent member is reported as "missing", while a present one of the wrong kind is
    // "expected". The names are required in JSON, although make can work them out from the cells.
    QTest::newRow("no names") << "{" + repo + R"(,"environments":[]})"
                              << "$.availableEnvironmentNames: missing Array";
    QTest::newRow("no cells") << "{" + repo + R"(,"availableEnvironmentNames":[]})"
                              << "$.environments: missing Array";
    QTest::newRow("repository without isPrivate") << QByteArray(
        R"({"repository":{"owner":"o","name":"r","fullName":"o/r"},"environments":[],"availableEnvironmentNames":[]})")
                                                  << "$.repository.isPrivate: missing Bool";
    QTest::newRow("status target as number")
        << "{" + repo
            + R"(,"availableEnvironmentNames":[],"environments":[{"repositoryFullName":"o/r","name":"qa","latestDeployment":{"id":1,"sha":"","ref":"","createdAt":1,"updatedAt":1,"latestStatus":{"state":"error","createdAt":1,"updatedAt":1,"targetURL":5}}}]})"
        << "$.environments[0].latestDeployment.latestStatus.targetURL: expected String";
    // A fraction is refused, not rounded, since a rounded id would point to a different
    // deployment.
    QTest::newRow("fractional deployment id") << "{" + repo
            + R"(,"availableEnvironmentNames":[],"environments":[{"repositoryFullName":"o/r","name":"qa","latestDeployment":{"id":1.5,"sha":"","ref":"","createdAt":1,"updatedAt":1}}]})"
                                              << "$.environments[0].latestDeployment.id: expected Int64";
    // The number is 2^63, one more than the largest qint64. It must be reported as an error, not
    // wrapped round or clamped as a notification interval would be.
    QTest::newRow("deployment id beyond 64 bits") << "{" + repo
            + R"(,"availableEnvironmentNames":[],"environments":[{"repositoryFullName":"o/r","name":"qa","latestDeployment":{"id":9223372036854775808,"sha":"","ref":"","createdAt":1,"updatedAt":1}}]})"
                                                  << "$.environments[0].latestDeployment.id: expected Int64";
    QTest::newRow("cell without name")
        << "{" + repo + R"(,"availableEnvironmentNames":[],"environments":[{"repositoryFullName":"o/r"}]})"
        << "$.environments[0].name: missing String";
    // The value is a string, but the space in its host makes it no valid address, so the message
    // asks for a URL. A number in such a place asks for a String, as in the targetURL row.
    QTest::newRow("environment page not an address") << "{" + repo
            + R"(,"availableEnvironmentNames":[],"environments":[{"repositoryFullName":"o/r","name":"qa","htmlURL":"http://a b"}]})"
                                                     << "$.environments[0].htmlURL: expected URL";
    QTest::newRow("message as number")
        << "{" + repo + R"(,"environments":[],"availableEnvironmentNames":[],"errorMessage":1})"
        << "$.errorMessage: expected String";
}

void GitHubEnvironmentTests::readingFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    QCOMPARE(failureOf(json), message);
}

void GitHubEnvironmentTests::readingLeniency()
{
    // A null message counts as absent. The name qa is accepted without a matching cell, so code
    // using a row must not assume that every name has one.
    const GitHubEnvironmentRow row = GitHubEnvironmentRow::fromJson(parseJson(
        R"({"repository":{"owner":"o","name":"r","fullName":"o/r","isPrivate":false},"environments":[],"availableEnvironmentNames":["qa"],"errorMessage":null})"));
    QVERIFY(!row.errorMessage.has_value());
    QCOMPARE(row.availableEnvironmentNames, QList<QString>{"qa"});

    // The unknown member task is skipped, so additions to the JSON do not break reading. The null
    // actor becomes an empty optional.
    const GitHubDeploymentState withExtra = GitHubDeploymentState::fromJson(parseJson(
        R"({"id":3,"sha":"abc","ref":"v1","createdAt":1,"updatedAt":2,"task":"deploy","actor":null})"));
    QCOMPARE(withExtra.id, qint64(3));
    QVERIFY(!withExtra.actor.has_value());
}

QTEST_GUILESS_MAIN(GitHubEnvironmentTests)
#include "tst_github_environment.moc"
