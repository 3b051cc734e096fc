/*
 * Checks repositories, accounts and repository selections: splitting a full name into owner and
 * name, reading and writing JSON, and telling identity from equality. A selection wraps a
 * repository, takes its id from it and adds monitoring switches and glob lists that have defaults
 * when absent. Many tests write a value and read it back to show that nothing is lost. Failed
 * reads are checked down to the path in the message, since that is what tells where the data is
 * wrong.
 */
#include "Foundation/Json.h"
#include "Models/GitHubAccount.h"
#include "Models/GitHubRepository.h"
#include "Models/RepositorySelection.h"

#include <QSet>
#include <QtTest>

using namespace tarnwhistle;

class GitHubRepositoryTests : public QObject {
    Q_OBJECT

private slots:
    void ownerAndNameFromFullName_data();
    void ownerAndNameFromFullName();
    void madeFromOwnerAndName();
    void fieldsAreIndependent();

    void accountJson();
    void repositoryJson();
    void selectionReadingDefaults_data();
    void selectionReadingDefaults();
    void selectionReadingFailures_data();
    void selectionReadingFailures();
    void identityIsNotEquality();
};

// The rows follow one rule: skip leading slashes, take the owner up to the next slash, and leave
// the rest as the name. Where a part cannot be found, the whole text is used for it, so neither
// part is empty unless the text is.
void GitHubRepositoryTests::ownerAndNameFromFullName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "octo/hello"
                           << "octo"
                           << "hello";
    QTest::newRow("nested name") << "octo/hello/world"
                                 << "octo"
                                 << "hello/world";
    // One slash separates the two parts. The second belongs to the name, giving "/hello", because
    // only slashes before the owner are skipped.
    QTest::newRow("double slash") << "octo//hello"
                                  << "octo"
                                  << "/hello";
    QTest::newRow("leading slash") << "/octo/hello"
                                   << "octo"
                                   << "hello";
    QTest::newRow("no slash") << "octo"
                              << "octo"
                              << "octo";
    // Nothing follows the slash, so there is no second part and the name falls back to the whole
    // text, slash included.
    QTest::newRow("trailing slash") << "octo/"
                                    << "octo"
                                    << "octo/";
    QTest::newRow("only a name") << "/hello"
                                 << "hello"
                                 << "/hello";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // Skipping the slashes leaves nothing for either part, so both take the whole text.
    QTest::newRow("slashes only") << "//"
                                  << "//"
                                  << "//";
    QTest::newRow("spaces kept") << "  octo  /  hello  "
                                 << "  octo  "
                                 << "  hello  ";
    // Three leading slashes are skipped, octo ends at the next one, and the final slash stays in
    // the name because the rest is not split again.
    QTest::newRow("several leading slashes") << "///octo/hello/"
                                             << "octo"
                                             << "hello/";
    QTest::newRow("case kept") << "Octo/Hello"
                               << "Octo"
                               << "Hello";
}

void GitHubRepositoryTests::ownerAndNameFromFullName()
{
    QFETCH(QString, text);
    QFETCH(QString, owner);
    QFETCH(QString, name);
    const GitHubRepository repository = GitHubRepository::fromFullName(text, false);
    QCOMPARE(repository.owner, owner);
    QCOMPARE(repository.name, name);
    // The full name is stored exactly as given. For input such as "/octo/hello" it therefore
    // differs from owner and name joined with a slash.
    QCOMPARE(repository.fullName, text);
    QVERIFY(!repository.isPrivate);
    QVERIFY(!repository.htmlURL.has_value());
}

void GitHubRepositoryTests::madeFromOwnerAndName()
{
    const GitHubRepository repository
        = GitHubRepository::make(QStringLiteral("Octo"), QStringLiteral("Hello"), true);
    QCOMPARE(repository.fullName, QStringLiteral("Octo/Hello"));
    // The id is the full name in lower case, while fullName itself keeps the capitals.
    QCOMPARE(repository.id(), QStringLiteral("octo/hello"));
    QVERIFY(repository.isPrivate);
    // Nothing is trimmed in the identity either.
    QCOMPARE(GitHubRepository::make(QStringLiteral(" Ä"), QStringLiteral("B "), false).id(),
        QStringLiteral(" ä/b "));
}

// Owner and name are worked out once, when the value is made. Later assignments do not carry over
// to the other fields, so code that renames a repository has to set owner, name and fullName
// together, or the id, which comes from the full name, will not match.
void GitHubRepositoryTests::fieldsAreIndependent()
{
    GitHubRepository repository = GitHubRepository::fromFullName(QStringLiteral("octo/hello"), false);
    repository.owner = QStringLiteral("other");
    QCOMPARE(repository.fullName, QStringLiteral("octo/hello"));
    repository.fullName = QStringLiteral("x/y");
    QCOMPARE(repository.name, QStringLiteral("hello"));
}

void GitHubRepositoryTests::accountJson()
{
    const GitHubAccount bare{QStringLiteral("mona"), std::nullopt, std::nullopt, std::nullopt};
    // The login is the sole required member. Empty optionals are left out and not written as null.
    QCOMPARE(bare.toJson().keys(), QStringList{"login"});
    QCOMPARE(GitHubAccount::fromJson(parseJson(serializeJson(bare.toJson()))), bare);

    const GitHubAccount full{QStringLiteral("mona"), QStringLiteral("Mona Lisa"),
        QUrl(QStringLiteral("https://avatars.example/u/1?v=4")),
        QUrl(QStringLiteral("https://github.com/mona"))};
    const QJsonObject json = full.toJson();
    // The query part of the address must survive, because it is part of what the avatar link
    // points to.
    QCOMPARE(json.value("avatarURL").toString(), QStringLiteral("https://avatars.example/u/1?v=4"));
    QCOMPARE(GitHubAccount::fromJson(parseJson(serializeJson(json))), full);
    QVERIFY(full != bare);

    // Three separate faults, each of which must throw: no login, an address that cannot be read,
    // and a number where the name should be text.
    QVERIFY_THROWS_EXCEPTION(DecodingError, GitHubAccount::fromJson(parseJson(R"({"name":"x"})")));
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, GitHubAccount::fromJson(parseJson(R"({"login":"x","htmlURL":"a b:"})")));
    QVERIFY_THROWS_EXCEPTION(DecodingError, GitHubAccount::fromJson(parseJson(R"({"login":"x","name":7})")));
    // Member names are case-sensitive, so "Login" is an unknown member and is skipped; it must not
    // replace the x read from "login". The null name is accepted.
    QCOMPARE(GitHubAccount::fromJson(parseJson(R"({"login":"x","name":null,"Login":"y"})")).login,
        QStringLiteral("x"));
}

void GitHubRepositoryTests::repositoryJson()
{
    const GitHubRepository repository = GitHubRepository::make(QStringLiteral("octo"),
        QStringLiteral("hello"), true, QUrl(QStringLiteral("https://github.com/octo/hello")));
    const QJsonObject json = repository.toJson();
    // These are the sorted keys of a full repository. Four are written each time, and htmlURL
    // joins them when it is set, hence the size of 4 for noPage below.
    QCOMPARE(json.keys(), (QStringList{"fullName", "htmlURL", "isPrivate", "name", "owner"}));
    QCOMPARE(GitHubRepository::fromJson(parseJson(serializeJson(json))), repository);

    GitHubRepository noPage = repository;
    noPage.htmlURL.reset();
    QCOMPARE(noPage.toJson().size(), 4);
    // Reads from the object directly, without a trip through text.
    QCOMPARE(GitHubRepository::fromJson(noPage.toJson()), noPage);
}

// The members column is a piece of JSON that begins with a comma, because the test appends it
// straight after the repository member. An empty piece leaves an object with the repository alone.
void GitHubRepositoryTests::selectionReadingDefaults_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<bool>("monitored");
    QTest::addColumn<QList<QString>>("branchGlobs");
    QTest::addColumn<bool>("environments");
    QTest::addColumn<QList<QString>>("environmentGlobs");

    const QList<QString> defaults{"main", "master", "release/*", "hotfix/*"};
    // The defaults are not uniform: monitoring is off and environments are on, while the branch
    // globs start with four patterns and the environment globs with none.
    QTest::newRow("only the repository") << QByteArray() << false << defaults << true << QList<QString>();
    QTest::newRow("null globs") << QByteArray(R"(,"branchGlobs":null,"environmentGlobs":null)") << false
                                << defaults << true << QList<QString>();
    // An empty branch list is kept, whereas the null in the row above brings back the four
    // defaults. The two must stay distinct for a user who has cleared the list.
    QTest::newRow("empty globs") << QByteArray(R"(,"branchGlobs":[])") << false << QList<QString>() << true
                                 << QList<QString>();
    // Both switches are set against their defaults, so a reader that ignored them would fail.
    QTest::newRow("environments off") << QByteArray(R"(,"monitorsEnvironments":false,"isMonitored":true)")
                                      << true << defaults << false << QList<QString>();
    QTest::newRow("environment globs") << QByteArray(R"(,"environmentGlobs":["prod*"],"extra":1)") << false
                                       << defaults << true << QList<QString>{"prod*"};
}

void GitHubRepositoryTests::selectionReadingDefaults()
{
    QFETCH(QByteArray, members);
    QFETCH(bool, monitored);
    QFETCH(QList<QString>, branchGlobs);
    QFETCH(bool, environments);
    QFETCH(QList<QString>, environmentGlobs);

    // The text stays open after the repository, and the last brace is added after the extra
    // members. For the row with environment globs the result ends in
    // "environmentGlobs":["prod*"],"extra":1}.
    const QByteArray json
        = R"({"repository":{"owner":"octo","name":"hello","fullName":"octo/hello","isPrivate":false})"
        + members + "}";
    const RepositorySelection selection = RepositorySelection::fromJson(parseJson(json));
    // Compares with a repository made from the full name alone, which also shows that the absent
    // htmlURL was read as an empty optional.
    QCOMPARE(selection.repository, GitHubRepository::fromFullName(QStringLiteral("octo/hello"), false));
    QCOMPARE(selection.isMonitored, monitored);
    QCOMPARE(selection.branchGlobs, branchGlobs);
    QCOMPARE(selection.monitorsEnvironments, environments);
    QCOMPARE(selection.environmentGlobs, environmentGlobs);

    const QJsonObject written = selection.toJson();
    // All five members are written even if the input had just the repository. Once saved, a
    // selection therefore carries its defaults as explicit values and no longer follows later
    // changes to them.
    QCOMPARE(written.keys(),
        (QStringList{
            "branchGlobs", "environmentGlobs", "isMonitored", "monitorsEnvironments", "repository"}));
    QCOMPARE(RepositorySelection::fromJson(parseJson(serializeJson(written))), selection);
}

// The repository is the one required member, and a fault inside it is reported with the full path,
// as in $.repository.isPrivate. Optional members may be absent but not of the wrong type.
void GitHubRepositoryTests::selectionReadingFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");

    QTest::newRow("no repository") << QByteArray(R"({"isMonitored":true})") << "$.repository: missing Object";
    QTest::newRow("repository without isPrivate")
        << QByteArray(R"({"repository":{"owner":"o","name":"n","fullName":"o/n"}})")
        << "$.repository.isPrivate: missing Bool";
    QTest::newRow("monitored as text") << QByteArray(
        R"({"repository":{"owner":"o","name":"n","fullName":"o/n","isPrivate":true},"isMonitored":"yes"})")
                                       << "$.isMonitored: expected Bool";
    QTest::newRow("bad repository page") << QByteArray(
        R"({"repository":{"owner":"o","name":"n","fullName":"o/n","isPrivate":true,"htmlURL":"http://a b"}})")
                                         << "$.repository.htmlURL: expected URL";
    QTest::newRow("globs of numbers") << QByteArray(
        R"({"repository":{"owner":"o","name":"n","fullName":"o/n","isPrivate":true},"environmentGlobs":[1]})")
                                      << "$.environmentGlobs[0]: expected String";
    // With a capital R the member counts as unknown, so the reader reports the repository as
    // missing and not as misspelt.
    QTest::newRow("member names are case-sensitive")
        << QByteArray(R"({"Repository":{"owner":"o","name":"n","fullName":"o/n","isPrivate":true}})")
        << "$.repository: missing Object";
}

void GitHubRepositoryTests::selectionReadingFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    try {
        RepositorySelection::fromJson(parseJson(json));
        // Makes a read that succeeds count as a failure; otherwise the catch block would be
        // skipped and nothing would be compared.
        QFAIL("the selection was read");
    } catch (const DecodingError& error) {
        QCOMPARE(error.errorDescription(), message);
    }
}

void GitHubRepositoryTests::identityIsNotEquality()
{
    const GitHubRepository upper = GitHubRepository::fromFullName(QStringLiteral("Octo/Hello"), false);
    const GitHubRepository lower = GitHubRepository::fromFullName(QStringLiteral("octo/hello"), false);
    QCOMPARE(upper.id(), lower.id());
    QVERIFY(upper != lower);

    // Initialised by position: repository, monitored, branch globs, environments, environment
    // globs. The two bools are not adjacent, but a new field placed between them would still shift
    // the values that follow.
    const RepositorySelection watched{lower, true, {"main"}, true, {}};
    RepositorySelection ignored = watched;
    ignored.isMonitored = false;
    // A selection's id comes from its repository alone, so switching monitoring off leaves it
    // unchanged. That lets an edited selection be matched with its earlier state, while the
    // inequality below reveals the edit.
    QCOMPARE(watched.id(), ignored.id());
    QCOMPARE(watched.id(), lower.id());
    QVERIFY(watched != ignored);

    RepositorySelection copy = watched;
    QCOMPARE(qHash(copy), qHash(watched));
    // Changes a field inside the nested repository. Equality has to reach that deep, or an updated
    // page address would go unnoticed.
    copy.repository.htmlURL = QUrl(QStringLiteral("https://github.com/octo/hello"));
    QVERIFY(copy != watched);
    // Four values go in and three remain. The repeated watched is dropped, while ignored and copy
    // stay, although all of them share one id.
    QCOMPARE(QSet<RepositorySelection>({watched, ignored, copy, watched}).size(), 3);
    // The two spellings are separate entries, so this set does not merge repositories that differ
    // in letter case. Code that needs that has to key on id().
    QCOMPARE(QSet<GitHubRepository>({upper, lower, lower}).size(), 2);
}

// Defines main for this program, so the file has to be built as a test executable of its own and
// not linked with another test's main.
QTEST_GUILESS_MAIN(GitHubRepositoryTests)
#include "tst_github_repository.moc"
