/*
 * Checks the wording that GitHub failures get before a user sees them. Errors are built by hand,
 * so no request is made, and the expected texts are compared character by character, spaces
 * included. Decoding takes the message out of a JSON body, sanitizing also puts a name where
 * GitHub wrote a numeric user id, and the full description does both before adding its own prefix.
 * The last tests cover repositories that a poll could not read, first the reason for one and then
 * the summary for several. Slots ending in _data fill the rows that Qt Test feeds, one call a row,
 * to the slot of the same name without the ending.
 */
#include "Foundation/CancellationError.h"
#include "Foundation/HTTPDataLoading.h"
#include "GitHub/GitHubAPIClientError.h"
#include "Model/GitHubErrorText.h"

#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace tarnwhistle;

namespace {

using Error = std::shared_ptr<const std::exception>;
using Login = std::optional<QString>;

// GitHub's JSON error document for a rate-limited REST request.
const QString rateLimitDocument
    = QStringLiteral("{\"message\":\"API rate limit exceeded for user ID 12345.\","
                     "\"documentation_url\":\"https://docs.github.com/rest\"}");

// Holds the error behind a pointer to its base class, so the concrete type survives. A plain
// std::exception value would be sliced, and the description could no longer tell the kinds of
// error apart. The pointer is also cheap to copy into a test row.
template <typename E> Error error(E value)
{
    return std::make_shared<const E>(std::move(value));
}

// The body is the raw response text, JSON or not; taking the message out of it is left to the
// function under test.
Error httpStatus(int code, const QString& body)
{
    return error(GitHubAPIClientError::httpStatus(code, body));
}

Error graphqlErrors(const QList<QString>& messages)
{
    return error(GitHubAPIClientError::graphqlErrors(messages));
}

} // namespace

class GitHubErrorTextTests : public QObject {
    Q_OBJECT

private slots:
    // The rule behind the rows: a body that is one JSON object with a text member named message
    // gives that text, and anything else comes back unchanged.
    void decodedMessage_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");

        QTest::newRow("GitHub's error document") << R"({"message":"Not Found","status":"404"})"
                                                 << "Not Found";
        // The body holds the two characters backslash and n, which the JSON parser turns into a
        // line break. The expected text has that real line break and both leading spaces.
        QTest::newRow("message kept untrimmed") << "{\"message\":\"  Bad credentials\\n\"}"
                                                << "  Bad credentials\n";
        // One decoding leaves a text that is a valid document again. A second pass would yield
        // inner, so this row fails if the decoding is ever repeated.
        QTest::newRow("message that is itself a document is taken out once")
            << "{\"message\":\"{\\\"message\\\":\\\"inner\\\"}\"}"
            << R"({"message":"inner"})";
        // The body spells the dash as a JSON escape of six characters, while the expected text
        // contains the dash itself.
        QTest::newRow("non-ASCII message") << "{\"message\":\"Zugriff verweigert \\u2013 bitte erneut\"}"
                                           << "Zugriff verweigert \u2013 bitte erneut";
        // A number is not converted to text: the result is the whole body, not 404.
        QTest::newRow("message that is a number") << R"({"message":404})"
                                                  << R"({"message":404})";
        QTest::newRow("message that is null") << R"({"message":null})"
                                              << R"({"message":null})";
        QTest::newRow("no message member") << R"({"error":"nope"})"
                                           << R"({"error":"nope"})";
        QTest::newRow("array") << R"([{"message":"first"}])"
                               << R"([{"message":"first"}])";
        // The object at the front would decode to x on its own, but the body as a whole is no
        // valid JSON, so all of it is kept.
        QTest::newRow("text after the document") << R"({"message":"x"} trailing)"
                                                 << R"({"message":"x"} trailing)";
        QTest::newRow("HTML page") << "<html><body><h1>502 Bad Gateway</h1></body></html>"
                                   << "<html><body><h1>502 Bad Gateway</h1></body></html>";
        QTest::newRow("empty body") << ""
                                    << "";
    }

    void decodedMessage()
    {
        QFETCH(QString, body);
        QTEST(decodedAPIMessage(body), "message");
    }

    // The phrase user id followed by digits becomes the word user and the actor's name. The digits
    // and the exact spacing are both required, and letter case is ignored.
    void sanitizedMessage_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("message");

        // The raw text is the whole JSON document, so the sanitizer has to decode before it
        // replaces. User ID 12345 becomes user mona, and the full stop after the digits stays.
        QTest::newRow("id in GitHub's document") << rateLimitDocument << "mona"
                                                 << "API rate limit exceeded for user mona.";
        // The matched word user is rewritten as well, which is why USER comes out in lower case.
        QTest::newRow("every id, in any case") << "USER ID 12 and user id 34"
                                               << "mona"
                                               << "user mona and user mona";
        QTest::newRow("no digits, no replacement") << "blocked for user id pending"
                                                   << "mona"
                                                   << "blocked for user id pending";
        QTest::newRow("two spaces are not the phrase") << "user  id 12"
                                                       << "mona"
                                                       << "user  id 12";
        QTest::newRow("the name of an unknown user") << "user id 7 is blocked"
                                                     << "the signed-in user"
                                                     << "user the signed-in user is blocked";
        // The name contains a backslash with a digit, a dollar sign with a digit and an ampersand,
        // which replacement syntaxes treat as references to the match. They must arrive in the
        // text as they are.
        QTest::newRow("the actor is put in literally") << "user id 7"
                                                       << "a\\1$0&"
                                                       << "user a\\1$0&";
    }

    void sanitizedMessage()
    {
        QFETCH(QString, raw);
        QFETCH(QString, actor);
        QTEST(sanitizedGitHubErrorMessage(raw, actor), "message");
    }

    // The expected texts fall into three groups: rate limits, which are worded with the given API
    // name, other HTTP and GraphQL errors, which have fixed prefixes, and errors that bring their
    // own description.
    void description_data()
    {
        // QFETCH in description() must ask for exactly these column types, so both places use the
        // same aliases.
        QTest::addColumn<Error>("error");
        QTest::addColumn<Login>("login");
        QTest::addColumn<QString>("apiName");
        QTest::addColumn<QString>("text");

        const Login mona(QStringLiteral("mona"));
        const QString rest = QStringLiteral("GitHub REST API");

        // The decoded message begins with API, and so does the end of the name put before it.
        // Dropping the message's own API avoids "GitHub REST API API rate limit exceeded".
        QTest::newRow("rate limit names the API and the login") << httpStatus(
            403, rateLimitDocument) << mona << rest << "GitHub REST API rate limit exceeded for user mona.";
        QTest::newRow("rate limit without an account")
            << httpStatus(403, rateLimitDocument) << Login() << rest
            << "GitHub REST API rate limit exceeded for user the signed-in user.";
        QTest::newRow("rate limit while no bucket is known")
            << httpStatus(403, rateLimitDocument) << mona << "GitHub API"
            << "GitHub API rate limit exceeded for user mona.";
        // Status 429 is treated like 403 here. The body is no JSON, so it is used as it stands,
        // without the spaces and line break around it.
        QTest::newRow("rate limit trimmed, other capitals kept")
            << httpStatus(429, "  Rate Limit Exceeded \n") << mona << "GitHub API"
            << "GitHub API Rate Limit Exceeded";
        // Trimming has to come first: with the line break and space still in front, the text would
        // not begin with api and the word would stay.
        QTest::newRow("rate limit drops a leading api after trimming") << httpStatus(
            403, "\n api rate limit exceeded") << mona << rest << "GitHub REST API rate limit exceeded";
        // The message mentions a rate limit but not the phrase "rate limit exceeded", so it gets
        // the ordinary HTTP form. That form says GitHub API whatever API name was passed.
        QTest::newRow("a secondary limit is worded otherwise")
            << httpStatus(403, R"({"message":"You have exceeded a secondary rate limit."})") << mona << rest
            << "GitHub API returned HTTP 403: You have exceeded a secondary rate limit.";
        QTest::newRow("HTTP status with GitHub's message") << httpStatus(404,
            R"({"message":"Not Found"})") << mona << rest << "GitHub API returned HTTP 404: Not Found";
        // Only the rate limit form trims. The two spaces after the colon are the separator's and
        // the message's own.
        QTest::newRow("HTTP message untrimmed")
            << httpStatus(401, R"({"message":" Bad credentials "})") << mona << rest
            << "GitHub API returned HTTP 401:  Bad credentials ";
        QTest::newRow("HTTP message with a user id")
            << httpStatus(403, R"({"message":"Resource not accessible by user ID 99"})") << mona << rest
            << "GitHub API returned HTTP 403: Resource not accessible by user mona";
        QTest::newRow("HTML page kept whole")
            << httpStatus(500, "<html>\n<body>Server Error</body>\n</html>") << mona << rest
            << "GitHub API returned HTTP 500: <html>\n<body>Server Error</body>\n</html>";
        QTest::newRow("message that is a number") << httpStatus(422, R"({"message":7})") << mona << rest
                                                  << R"(GitHub API returned HTTP 422: {"message":7})";
        // With an empty body the prefix remains, including the space after its colon.
        QTest::newRow("empty body") << httpStatus(502, "") << mona << rest
                                    << "GitHub API returned HTTP 502: ";

        QTest::newRow("GraphQL messages, one a line")
            << graphqlErrors({"Could not resolve to a Repository.", "Field 'x' doesn't exist."}) << mona
            << rest
            << "GitHub GraphQL API error for mona: Could not resolve to a Repository.\nField 'x' doesn't "
               "exist.";
        QTest::newRow("GraphQL message decoded and its id replaced, no account")
            << graphqlErrors({R"({"message":"Blocked user ID 5"})"}) << Login() << rest
            << "GitHub GraphQL API error for the signed-in user: Blocked user the signed-in user";
        // The text is the one that gets the short form as a 403 answer above; as a GraphQL error
        // it keeps its leading API and the usual prefix.
        QTest::newRow("GraphQL rate limit gets no special form")
            << graphqlErrors({"API rate limit exceeded for user ID 12345."}) << mona << rest
            << "GitHub GraphQL API error for mona: API rate limit exceeded for user mona.";
        QTest::newRow("GraphQL without messages")
            << graphqlErrors({}) << mona << rest << "GitHub GraphQL API error for mona: ";

        QTest::newRow("decoding failure")
            << error(GitHubAPIClientError::decoding("items[0].id", "expected text")) << mona << rest
            << "Could not decode GitHub API response for items[0].id: expected text";
        QTest::newRow("missing token")
            << error(GitHubAPIClientError::missingToken()) << mona << rest << "Sign in to GitHub first.";
        QTest::newRow("invalid response") << error(GitHubAPIClientError::invalidResponse()) << mona << rest
                                          << "GitHub returned an invalid response.";
        // The expected text is taken from the error itself, so this row checks that it is passed
        // on unchanged and does not fix the wording.
        const HTTPTransportError timedOut(HTTPTransportError::Kind::timedOut);
        QTest::newRow("transport time-out") << error(timedOut) << mona << rest << timedOut.errorDescription();
        QTest::newRow("cancellation")
            << error(CancellationError()) << mona << rest << CancellationError().errorDescription();
        // The two escaped bytes are the UTF-8 form of one accented letter, so the text of a
        // standard exception has to be read as UTF-8.
        QTest::newRow("error of the standard library") << error(std::runtime_error("disk I/O error \xC3\xA9"))
                                                       << mona << rest << "disk I/O error \u00E9";
    }

    // The function receives a std::exception reference, so it has to find the kind of error from
    // the object's type at run time.
    void description()
    {
        QFETCH(Error, error);
        QFETCH(Login, login);
        QFETCH(QString, apiName);
        QTEST(gitHubErrorDescription(*error, login, apiName), "text");
    }

    // Rows with status 0 stand for failures without an HTTP status, here those of a search; their
    // messages are the only thing the reason can be drawn from.
    void unreadableRepositoryReason_data()
    {
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QList<QString>>("messages");
        QTest::addColumn<QString>("reason");
        const QString hidden = QStringLiteral("not found, or your GitHub account cannot read it");
        QTest::newRow("not found") << 404 << QList<QString>{R"({"message":"Not Found"})"} << hidden;
        // The message is a different one than for 404, yet the reason is the same: for these two
        // statuses GitHub's own words are not shown.
        QTest::newRow("gone") << 410 << QList<QString>{R"({"message":"Repository access blocked"})"}
                              << hidden;
        // There is no status to go by, so the failure is recognised by the wording of the message.
        QTest::newRow("search of a hidden repository")
            << 0
            << QList<QString>{QStringLiteral("The listed users and repositories cannot be searched either "
                                             "because the resources do not exist or you do not have "
                                             "permission to view them.")}
            << hidden;
        QTest::newRow("refused, in GitHub's words")
            << 403 << QList<QString>{R"({"message":"Resource not accessible by integration"})"}
            << QStringLiteral("GitHub answered HTTP 403: Resource not accessible by integration");
        // The colon is left out when there is nothing to put after it, unlike in the full error
        // description, which keeps it.
        QTest::newRow("an empty answer")
            << 451 << QList<QString>{QString()} << QStringLiteral("GitHub answered HTTP 451");
        // Several messages are joined with a space, not with a line break as in the GraphQL
        // description, and no status is named for 0.
        QTest::newRow("search errors, with the login for the id")
            << 0
            << QList<QString>{QStringLiteral("Something went wrong for user id 12."),
                   QStringLiteral("Again.")}
            << QStringLiteral("Something went wrong for user octo. Again.");
    }

    void unreadableRepositoryReason()
    {
        QFETCH(int, statusCode);
        QFETCH(QList<QString>, messages);
        QFETCH(QString, reason);
        // The repository and the scope are the same for each row and turn up in none of the
        // expected reasons.
        const RepositoryPollFailure failure{
            QStringLiteral("o/r"), GitHubNotificationPollScope::state, statusCode, messages};
        QCOMPARE(repositoryFailureReason(failure, QStringLiteral("octo")), reason);
    }

    // No failure gives an empty text, one gives the name with its reason, and two give a count
    // with the names but without reasons.
    void unreadableRepositoriesNamed()
    {
        QCOMPARE(unreadableRepositoriesText({}), QString());
        QCOMPARE(
            unreadableRepositoriesText({{QStringLiteral("tarnwhistle/releases"), QStringLiteral("gone")}}),
            QStringLiteral("Could not read tarnwhistle/releases: gone"));
        QCOMPARE(unreadableRepositoriesText({{QStringLiteral("a/b"), QStringLiteral("gone")},
                     {QStringLiteral("c/d"), QStringLiteral("refused")}}),
            QStringLiteral("Could not read 2 GitHub repositories: a/b, c/d"));
    }
};

// Runs on a core application without a display. The class is declared in a .cpp file, so the
// generated moc code has to be included below it.
QTEST_GUILESS_MAIN(GitHubErrorTextTests)
#include "tst_github_error_text.moc"
