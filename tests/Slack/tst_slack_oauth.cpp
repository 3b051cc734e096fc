/*
 * Checks the Slack sign-in end to end: building the authorization URL, taking the code out of
 * pasted text, trading it for a user token and renewing that token. Most tests put a scripted
 * loader and a manual clock around the authenticator, so an answer is prepared first, the call is
 * awaited, and then the token or the typed failure and the recorded request are compared. Expiry
 * times can be compared exactly because they are counted from the manual clock. The cancellation
 * test and the last test use a loopback HTTP server, so that real transfers are covered as well.
 */
#include "Auth/OAuthSupport.h"
#include "Foundation/CancellationError.h"
#include "Foundation/NetworkDataLoader.h"
#include "Slack/SlackOAuthAuthenticator.h"

#include "Support/AwaitTask.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/ScriptedDataLoader.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Kind = SlackAPIClientError::Kind;

namespace {

// The redirect URI holds a colon, slashes and a port, so the expected form bodies below also show
// how reserved characters are escaped.
const SlackAuthSettings slackSettings{QStringLiteral("4870291563417.60538294175032"),
    QStringLiteral("http://localhost:17654/slack/oauth/callback")};

// One authenticator with its scripted surroundings, built anew in each test that uses it, so no
// answer or recorded request carries over. The loader and the clock must stay declared before the
// authenticator: members are initialised in declaration order, and its constructor takes both.
struct Fixture {
    ScriptedDataLoader loader;
    ManualClock clock;
    SlackOAuthAuthenticator authenticator{loader, clock};
    // Fixed verifier and state instead of generated ones, so that a test can compare the whole
    // request body literally.
    SlackOAuthAuthorization pending{QUrl(QStringLiteral("https://slack.com/oauth/v2/authorize")),
        QStringLiteral("verifier-123"), QStringLiteral("state-456")};

    // Runs the exchange to its end and gives the token. The test must have scripted an answer on
    // the loader before calling it.
    AuthToken exchange(const QString& code = QStringLiteral("code-1"))
    {
        return awaitTask(authenticator.exchange(code, pending, slackSettings));
    }
    // Runs the same exchange where a SlackAPIClientError is expected. The result is optional, so a
    // test checks that it holds a failure before reading it.
    std::optional<SlackAPIClientError> exchangeFailure()
    {
        return awaitFailure<SlackAPIClientError>(
            authenticator.exchange(QStringLiteral("code-1"), pending, slackSettings));
    }
};

// Flattens the query into name and value pairs, keeping order and duplicates so that a comparison
// notices both. An item without "=" gets an empty value here, so "a" and "a=" look alike; tests
// that care about the difference read the item itself.
QList<std::pair<QString, QString>> queryPairs(const QUrl& url)
{
    QList<std::pair<QString, QString>> pairs;
    for (const auto& item : oauth::queryItems(url)) {
        pairs.append({item.name, item.value.value_or(QString())});
    }
    return pairs;
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data is not a test of its own: it
// fills the table for the slot of the same name, which then runs once for each row and reads its
// columns with QFETCH. Column names and types must therefore match between the two.
class SlackOAuthTests : public QObject {
    Q_OBJECT

private slots:
    void authorizationURLListsSixItemsInOrder();
    void authorizationMakesFreshValues();
    void authorizationKeepsAGivenState_data();
    void authorizationKeepsAGivenState();
    void extractCode_data();
    void extractCode();

    void exchangeSendsTheCodeGrant();
    void exchangeSelectsTheUserToken_data();
    void exchangeSelectsTheUserToken();
    void exchangeFailures_data();
    void exchangeFailures();
    void undecodableAnswersPassTheJSONFailure_data();
    void undecodableAnswersPassTheJSONFailure();
    void transportFailuresPassUnchanged();
    void stoppedSignInEndsWithCancellation_data();
    void stoppedSignInEndsWithCancellation();

    void refreshWithoutRefreshTokenSendsNothing_data();
    void refreshWithoutRefreshTokenSendsNothing();
    void refreshSendsTheRefreshGrantAndKeepsNothingOld();

    void descriptions();
    void overARealServer();
};

// Compares the complete ordered list, so an added, missing or moved query item fails the test.
// State and challenge differ from run to run, so the expected values are derived from the returned
// authorization.
void SlackOAuthTests::authorizationURLListsSixItemsInOrder()
{
    Fixture f;
    const SlackOAuthAuthorization authorization = f.authenticator.authorization(slackSettings);
    const QUrl url = authorization.authorizationURL;
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.host(), QStringLiteral("slack.com"));
    QCOMPARE(url.path(), QStringLiteral("/oauth/v2/authorize"));
    const QList<std::pair<QString, QString>> expected{
        {"client_id", slackSettings.clientID},
        {"user_scope", "channels:read,groups:read,channels:history,groups:history,users:read"},
        {"redirect_uri", slackSettings.redirectURI},
        {"state", authorization.state},
        {"code_challenge", oauth::codeChallenge(authorization.codeVerifier)},
        {"code_challenge_method", "S256"},
    };
    QCOMPARE(queryPairs(url), expected);
    // The scopes are asked for under user_scope, which requests a user token. A "scope" item would
    // ask for bot scopes as well.
    QVERIFY(!QUrlQuery(url).hasQueryItem(QStringLiteral("scope")));
}

// Two calls with the same settings must share neither verifier nor state, and within one call the
// two must differ too, since the state travels in the URL while the verifier is held back until
// the exchange.
void SlackOAuthTests::authorizationMakesFreshValues()
{
    Fixture f;
    // 43 characters is the length of 32 bytes in unpadded URL-safe Base64: 256 bits at 6 bits a
    // character give 42.67, rounded up. It is also the shortest verifier PKCE allows.
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const auto first = f.authenticator.authorization(slackSettings);
    const auto second = f.authenticator.authorization(slackSettings);
    for (const auto& value : {first.codeVerifier, first.state, second.codeVerifier, second.state}) {
        QVERIFY2(alphabet.match(value).hasMatch(), qPrintable(value));
    }
    QVERIFY(first.codeVerifier != second.codeVerifier);
    QVERIFY(first.state != second.state);
    QVERIFY(first.codeVerifier != first.state);
    // Building an authorization is local work; the network is first used by the exchange.
    QVERIFY(f.loader.requests().isEmpty());
}

void SlackOAuthTests::authorizationKeepsAGivenState_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("plain") << QStringLiteral("my-state");
    // An empty state that was passed in still counts as given: it must come back empty and not be
    // replaced by a generated one.
    QTest::newRow("empty") << QString("");
    // Left unescaped, the "&" would cut the state off after "a+b" and the "+" could be read as a
    // space.
    QTest::newRow("reserved characters") << QStringLiteral("a+b&c=d e");
}

void SlackOAuthTests::authorizationKeepsAGivenState()
{
    QFETCH(QString, state);
    Fixture f;
    const auto authorization = f.authenticator.authorization(slackSettings, state);
    QCOMPARE(authorization.state, state);
    // Reads the state back out of the finished URL, so the row passes only if escaping and parsing
    // undo each other.
    const auto item
        = oauth::firstQueryItem(oauth::queryItems(authorization.authorizationURL), QStringLiteral("state"));
    QVERIFY(item);
    // The fallback text tells an item without a value from one with an empty value: in the "empty"
    // row the URL must hold "state=", not a bare "state".
    QCOMPARE(item->value.value_or(QStringLiteral("<none>")), state);
}

// The user may paste either the bare code or the whole redirect URL. Where no code item with a
// value part is found, the expected result is the trimmed input itself, so a bare code needs no
// special form.
void SlackOAuthTests::extractCode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("code");
    QTest::newRow("bare code trimmed") << " 1234.5678.abcd \n"
                                       << "1234.5678.abcd";
    QTest::newRow("redirect URL") << "http://localhost/slack/oauth/callback?code=c-9&state=s"
                                  << "c-9";
    QTest::newRow("first code wins") << "http://localhost/cb?code=one&code=two"
                                     << "one";
    // "code=" has a value, an empty one, so the result is empty and does not fall back to the
    // whole input.
    QTest::newRow("empty code value") << "http://localhost/cb?code=&state=s"
                                      << "";
    // Without "=" the item has no value at all and counts as no code, unlike the row above.
    QTest::newRow("code without equals") << "http://localhost/cb?code&state=s"
                                         << "http://localhost/cb?code&state=s";
    // A refused sign-in carries an error and no code. The URL comes back trimmed, and the
    // extraction itself reports no failure.
    QTest::newRow("no code item") << "  http://localhost/cb?state=s&error=access_denied "
                                  << "http://localhost/cb?state=s&error=access_denied";
    QTest::newRow("name is case-sensitive") << "http://localhost/cb?Code=x"
                                            << "http://localhost/cb?Code=x";
    QTest::newRow("no query") << "http://localhost/cb"
                              << "http://localhost/cb";
    // The value is percent-decoded once: %2B becomes "+" and %20 becomes a space.
    QTest::newRow("encoded value") << "http://localhost/cb?code=a%2Bb%20c"
                                   << "a+b c";
}

void SlackOAuthTests::extractCode()
{
    QFETCH(QString, input);
    QFETCH(QString, code);
    QCOMPARE(SlackOAuthAuthenticator::extractCode(input), code);
}

// Passes a whole redirect URL with blanks around it, which shows that the exchange extracts the
// code itself. Method, address, timeout, headers and body are then compared literally.
void SlackOAuthTests::exchangeSendsTheCodeGrant()
{
    Fixture f;
    f.loader.answerJSON(200, R"({"ok":true,"authed_user":{"access_token":"xoxp-1","token_type":"user"}})");
    f.exchange(QStringLiteral(" http://localhost:17654/slack/oauth/callback?code=a+b/c&state=state-456\n"));
    QCOMPARE(f.loader.requests().size(), 1);
    const HTTPRequest& request = f.loader.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.url, QUrl(QStringLiteral("https://slack.com/api/oauth.v2.access")));
    QCOMPARE(request.timeoutSeconds, 60.0);
    QCOMPARE(request.headers,
        (HTTPHeaderFields{
            {"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", "Tarnwhistle/0.1"}}));
    // The "+" in the pasted query stays a plus and is not taken for a space: "a+b/c" leaves as
    // a%2Bb%2Fc. The form carries the verifier of the pending authorization; its state is not
    // sent.
    QCOMPARE(request.body,
        std::optional<QByteArray>(
            "grant_type=authorization_code&client_id=4870291563417.60538294175032&code=a%2Bb%2Fc"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A17654%2Fslack%2Foauth%2Fcallback"
            "&code_verifier=verifier-123"));
}

// Shows which token is taken from an answer. AuthToken is filled by position: access token,
// refresh token, token type, scope, expiry, refresh token expiry.
void SlackOAuthTests::exchangeSelectsTheUserToken_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<AuthToken>("token");
    // Taken from a clock of its own, because the fixture does not exist yet. The rows rely on a
    // new ManualClock starting at the same time as the one in the fixture.
    const Timestamp t = ManualClock().now();
    // A missing token type becomes "bearer"; the other missing members stay unset.
    QTest::newRow("authed user with only a token")
        << QByteArray(R"({"ok":true,"authed_user":{"access_token":"xoxp-1"}})")
        << AuthToken{"xoxp-1", std::nullopt, "bearer", std::nullopt, std::nullopt, std::nullopt};
    // Lifetimes in seconds become points in time counted from the clock, so 600 gives t + 600, and
    // a fractional lifetime keeps its fraction.
    QTest::newRow("authed user in full") << QByteArray(
        R"({"ok":true,"authed_user":{"access_token":"xoxe.xoxp-1","token_type":"user","scope":"users:read",
            "expires_in":600,"refresh_token":"xoxe-1-r","refresh_token_expires_in":86400.5}})")
                                         << AuthToken{"xoxe.xoxp-1", QString("xoxe-1-r"), "user",
                                                QString("users:read"), t + 600, t + 86400.5};
    // Nothing is borrowed from the top level once the authed user has a token: the type is the
    // default "bearer", not the "user" that stands beside the other token.
    QTest::newRow("authed user wins over top level") << QByteArray(
        R"({"ok":true,"access_token":"xoxp-top","token_type":"user","authed_user":{"access_token":"xoxp-authed"}})")
                                                     << AuthToken{"xoxp-authed", std::nullopt, "bearer",
                                                            std::nullopt, std::nullopt, std::nullopt};
    // The type is compared without regard to letter case but kept as Slack spelled it, hence
    // "User" in the token.
    QTest::newRow("top-level user token in other letter case")
        << QByteArray(R"({"ok":true,"access_token":"xoxp-top","token_type":"User","expires_in":600})")
        << AuthToken{"xoxp-top", std::nullopt, "User", std::nullopt, t + 600, std::nullopt};
    // An empty authed user token counts as absent, so the top-level one is used. Its own scope is
    // missing and is filled from the authed user.
    QTest::newRow("top level takes the authed user's scope") << QByteArray(
        R"({"ok":true,"access_token":"xoxp-top","token_type":"user","authed_user":{"access_token":"","scope":"channels:read"}})")
                                                             << AuthToken{"xoxp-top", std::nullopt, "user",
                                                                    QString("channels:read"), std::nullopt,
                                                                    std::nullopt};
    // The authed user's scope only fills a gap; here the top level has "a", so "b" is ignored.
    QTest::newRow("top level keeps its own scope") << QByteArray(
        R"({"ok":true,"access_token":"xoxp-top","token_type":"user","scope":"a","authed_user":{"scope":"b"}})")
                                                   << AuthToken{"xoxp-top", std::nullopt, "user",
                                                          QString("a"), std::nullopt, std::nullopt};
}

void SlackOAuthTests::exchangeSelectsTheUserToken()
{
    QFETCH(QByteArray, answer);
    QFETCH(AuthToken, token);
    Fixture f;
    f.loader.answerJSON(200, answer);
    QCOMPARE(f.exchange(), token);
}

// Each row pairs an answer with the exact text the user gets to see. An HTTP status other than
// success puts the body into the text; with status 200 the JSON decides.
void SlackOAuthTests::exchangeFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description");
    // When Slack refuses without naming an error, the text falls back to unknown_error.
    QTest::newRow("not ok, no error")
        << 200 << QByteArray(R"({"ok":false})") << "Slack returned unknown_error.";
    QTest::newRow("not ok") << 200 << QByteArray(R"({"ok":false,"error":"invalid_code"})")
                            << "Slack returned invalid_code.";
    // A top-level token counts only when its type is "user", so a bot token alone leaves nothing
    // to sign in with, although the answer says ok.
    QTest::newRow("bot token only") << 200
                                    << QByteArray(R"({"ok":true,"access_token":"xoxb-1","token_type":"bot"})")
                                    << "Slack returned an invalid response.";
    QTest::newRow("no token at all") << 200 << QByteArray(R"({"ok":true})")
                                     << "Slack returned an invalid response.";
    // The empty token is skipped, and there is no top-level token to fall back to.
    QTest::newRow("empty authed user token")
        << 200 << QByteArray(R"({"ok":true,"authed_user":{"access_token":""}})")
        << "Slack returned an invalid response.";
    QTest::newRow("500 with empty body") << 500 << QByteArray() << "Slack returned HTTP 500: ";
    QTest::newRow("400 with text") << 400 << QByteArray("bad things")
                                   << "Slack returned HTTP 400: bad things";
    // The byte C3 opens a two-byte UTF-8 sequence that 28 cannot continue, so the body cannot be
    // decoded and a fixed text replaces it.
    QTest::newRow("502 not UTF-8") << 502 << QByteArray("\xc3\x28", 2)
                                   << "Slack returned HTTP 502: Unknown Slack OAuth error";
    // The body alone would pass as a Slack answer with ok set; the response is turned down before
    // the JSON counts because it is not HTTP.
    QTest::newRow("not HTTP") << -1 << QByteArray(R"({"ok":true})")
                              << "Slack returned HTTP -1: {\"ok\":true}";
}

void SlackOAuthTests::exchangeFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, description);
    Fixture f;
    HTTPResponse response;
    // The negative status in the table doubles as the mark for a response that did not come over
    // HTTP.
    response.isHTTP = status >= 0;
    response.statusCode = status;
    response.body = body;
    f.loader.answerResponse(response);
    const auto failure = f.exchangeFailure();
    QVERIFY(failure);
    QCOMPARE(failure->errorDescription(), description);
}

// Answers with status 200 that do not fit the expected shape. They must surface as DecodingError
// and not be turned into a SlackAPIClientError, which is kept for what Slack or HTTP reports.
void SlackOAuthTests::undecodableAnswersPassTheJSONFailure_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no ok") << QByteArray(R"({"authed_user":{"access_token":"xoxp"}})");
    // No conversion takes place: the string "true" is not the boolean.
    QTest::newRow("ok of the wrong type") << QByteArray(R"({"ok":"true"})");
    QTest::newRow("authed user of the wrong type") << QByteArray(R"({"ok":true,"authed_user":"xoxp"})");
    // One member of the wrong type spoils the whole answer, even though a token is present; the
    // expiry is not quietly dropped.
    QTest::newRow("expiry of the wrong type")
        << QByteArray(R"({"ok":true,"authed_user":{"access_token":"x","expires_in":"600"}})");
    QTest::newRow("not JSON") << QByteArray("<html>");
}

void SlackOAuthTests::undecodableAnswersPassTheJSONFailure()
{
    QFETCH(QByteArray, body);
    Fixture f;
    f.loader.answerJSON(200, body);
    QVERIFY(
        awaitFailure<DecodingError>(f.authenticator.exchange(QStringLiteral("c"), f.pending, slackSettings)));
}

// A lost connection keeps its own type and kind through the exchange, so a caller can tell a
// network fault from a refusal by Slack.
void SlackOAuthTests::transportFailuresPassUnchanged()
{
    Fixture f;
    f.loader.fail(HTTPTransportError(HTTPTransportError::Kind::networkConnectionLost));
    const auto failure = awaitFailure<HTTPTransportError>(
        f.authenticator.exchange(QStringLiteral("c"), f.pending, slackSettings));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), HTTPTransportError::Kind::networkConnectionLost);
}

// The user gives up on the sign-in while Slack holds the token request, or just as its answer
// arrives: no token comes back, only the cancellation, for the code exchange and the renewal.
void SlackOAuthTests::stoppedSignInEndsWithCancellation_data()
{
    QTest::addColumn<bool>("renewal");
    QTest::addColumn<bool>("held");
    QTest::newRow("exchange, request held") << false << true;
    QTest::newRow("exchange, answer arrived") << false << false;
    QTest::newRow("renewal, request held") << true << true;
    QTest::newRow("renewal, answer arrived") << true << false;
}

// Both kinds of call run against both moments of stopping. The stop is requested from inside the
// handler, which guarantees that the request has already been sent when it comes.
void SlackOAuthTests::stoppedSignInEndsWithCancellation()
{
    QFETCH(bool, renewal);
    QFETCH(bool, held);
    // A complete, valid answer: without the check for the stop after it arrives, the call would
    // return this token.
    const QByteArray answer = R"({"ok":true,"authed_user":{"access_token":"xoxp-9","token_type":"user"}})";
    std::stop_source stop;
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    // Stops while the request is pending and then never answers, so the call can end only by
    // aborting the transfer.
    server.setHandler([&stop](const LoopbackHTTPServer::Request&) {
        stop.request_stop();
        return LoopbackHTTPServer::Reply::silent();
    });
    NetworkDataLoader networkLoader;
    ScriptedDataLoader scriptedLoader;
    // Here the loader itself completes normally with the stop already requested, so the
    // authenticator has to notice it.
    scriptedLoader.setHandler([&](const HTTPRequest&) {
        stop.request_stop();
        HTTPResponse response;
        response.body = answer;
        return response;
    });
    ManualClock clock;
    // Both base addresses point at the loopback server, which the network loader needs; with the
    // scripted loader nothing reaches the server.
    const SlackOAuthAuthenticator authenticator(
        held ? static_cast<HTTPDataLoading&>(networkLoader) : static_cast<HTTPDataLoading&>(scriptedLoader),
        clock, server.baseURL(), server.baseURL());
    // The token needs a refresh token, or the renewal would fail with expiredTokenNeedsReconnect
    // before sending anything.
    const AuthToken old{QStringLiteral("xoxp-1"), QStringLiteral("refresh-1"), QStringLiteral("user"),
        std::nullopt, std::nullopt, std::nullopt};
    const SlackOAuthAuthorization pending = authenticator.authorization(slackSettings);
    const auto failure = renewal
        ? awaitFailure<CancellationError>(authenticator.refreshToken(old, slackSettings, stop.get_token()))
        : awaitFailure<CancellationError>(
            authenticator.exchange(QStringLiteral("code-1"), pending, slackSettings, stop.get_token()));
    QVERIFY(failure.has_value());
    // One request shows that the call got as far as sending and did not try again after the stop.
    // It is counted where it must have arrived: at the server or at the scripted loader.
    QCOMPARE(held ? server.requests().size() : scriptedLoader.requests().size(), 1);
}

void SlackOAuthTests::refreshWithoutRefreshTokenSendsNothing_data()
{
    QTest::addColumn<std::optional<QString>>("refreshToken");
    QTest::newRow("absent") << std::optional<QString>();
    // An empty refresh token is treated like none; sending it would cost a request that cannot
    // succeed.
    QTest::newRow("empty") << std::optional<QString>(QString(""));
}

void SlackOAuthTests::refreshWithoutRefreshTokenSendsNothing()
{
    QFETCH(std::optional<QString>, refreshToken);
    Fixture f;
    const AuthToken token{QStringLiteral("xoxp"), refreshToken, QStringLiteral("user"), std::nullopt,
        std::nullopt, std::nullopt};
    // The failure is the kind whose text tells the user to reconnect, and it comes without any
    // network traffic.
    const auto failure
        = awaitFailure<SlackAPIClientError>(f.authenticator.refreshToken(token, slackSettings));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), Kind::expiredTokenNeedsReconnect);
    QVERIFY(f.loader.requests().isEmpty());
}

// The renewed token is built from the answer alone. The old one had a refresh token, a scope and
// the type "user"; the answer names none of these, so the result has no refresh token, no scope
// and the type "bearer".
void SlackOAuthTests::refreshSendsTheRefreshGrantAndKeepsNothingOld()
{
    Fixture f;
    f.loader.answerJSON(
        200, R"({"ok":true,"authed_user":{"access_token":"xoxe.xoxp-2","expires_in":43200}})");
    // The "+/" at the end of the refresh token shows that it is form-escaped, as %2B%2F in the
    // body below.
    const AuthToken old{QStringLiteral("xoxe.xoxp-1"), QStringLiteral("xoxe-1-r+/"), QStringLiteral("user"),
        QStringLiteral("users:read"), f.clock.now(), f.clock.now() + 1000};
    const AuthToken renewed = awaitTask(f.authenticator.refreshToken(old, slackSettings));
    QCOMPARE(renewed,
        (AuthToken{
            "xoxe.xoxp-2", std::nullopt, "bearer", std::nullopt, f.clock.now() + 43200, std::nullopt}));
    const HTTPRequest& request = f.loader.requests().first();
    QCOMPARE(request.url, QUrl(QStringLiteral("https://slack.com/api/oauth.v2.access")));
    QCOMPARE(request.header("User-Agent"), std::optional<QByteArray>("Tarnwhistle/0.1"));
    // The renewal identifies itself through the form members only; the expiring access token is
    // not sent along in a header.
    QVERIFY(!request.header("Authorization"));
    QCOMPARE(request.body,
        std::optional<QByteArray>(
            "grant_type=refresh_token&client_id=4870291563417.60538294175032&refresh_token=xoxe-1-r%2B%2F"));

    // Without a refresh token in the answer the next renewal cannot happen.
    const auto next = awaitFailure<SlackAPIClientError>(f.authenticator.refreshToken(renewed, slackSettings));
    QVERIFY(next);
    QCOMPARE(next->kind(), Kind::expiredTokenNeedsReconnect);
}

// These texts are shown to the user, so they are fixed word for word. The reconnect text names a
// path through the settings and has to change together with it.
void SlackOAuthTests::descriptions()
{
    QCOMPARE(SlackAPIClientError(Kind::missingToken).errorDescription(),
        QStringLiteral("Sign in to Slack first."));
    QCOMPARE(SlackAPIClientError(Kind::expiredTokenNeedsReconnect).errorDescription(),
        QStringLiteral("Slack token expired. Reconnect Slack from Settings > Sources > Slack."));
    QCOMPARE(SlackAPIClientError(Kind::invalidResponse).errorDescription(),
        QStringLiteral("Slack returned an invalid response."));
    QCOMPARE(SlackAPIClientError::slackError(QStringLiteral("token_revoked")).errorDescription(),
        QStringLiteral("Slack returned token_revoked."));
    QCOMPARE(SlackAPIClientError::httpStatus(429, QStringLiteral("slow down")).errorDescription(),
        QStringLiteral("Slack returned HTTP 429: slow down"));
}

// Runs sign-in and renewal over real HTTP, using the token of the first call for the second. The
// verifier is a generated one here, so the body is compared with the authorization it came from.
void SlackOAuthTests::overARealServer()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    // The queued answers are given out in order: this one to the exchange, the next to the
    // renewal. Members the authenticator has no use for, such as app_id and team, must not disturb
    // the decoding.
    server.enqueue(LoopbackHTTPServer::Reply::json(200,
        R"({"ok":true,"app_id":"A1","authed_user":{"id":"U1","scope":"users:read","access_token":"xoxe.xoxp-1","token_type":"user",
            "refresh_token":"xoxe-1-r","expires_in":43200},"team":{"id":"T1"}})"));
    server.enqueue(LoopbackHTTPServer::Reply::json(
        200, R"({"ok":true,"authed_user":{"access_token":"xoxe.xoxp-2","refresh_token":"xoxe-2-r"}})"));

    NetworkDataLoader loader;
    ManualClock clock;
    // The first address is for the page the user opens, the second for the API calls. Giving just
    // the first a path shows that they are kept apart and that "/site" stays in front of the
    // authorization path.
    const SlackOAuthAuthenticator authenticator(
        loader, clock, server.url(QStringLiteral("/site")), server.baseURL());
    const SlackOAuthAuthorization authorization = authenticator.authorization(slackSettings);
    QCOMPARE(authorization.authorizationURL.path(), QStringLiteral("/site/oauth/v2/authorize"));
    QCOMPARE(authorization.authorizationURL.port(), int(server.port()));

    // The code is percent-encoded in the URL: 123.456%2B7 is decoded to 123.456+7, escaped again
    // for the form, and decoded once more for the comparison below.
    const AuthToken token = awaitTask(authenticator.exchange(
        QStringLiteral("http://localhost/slack/oauth/callback?code=123.456%2B7&state=") + authorization.state,
        authorization, slackSettings));
    QCOMPARE(token,
        (AuthToken{"xoxe.xoxp-1", QString("xoxe-1-r"), "user", QString("users:read"), clock.now() + 43200,
            std::nullopt}));
    const AuthToken renewed = awaitTask(authenticator.refreshToken(token, slackSettings));
    QCOMPARE(renewed.accessToken, QStringLiteral("xoxe.xoxp-2"));

    QCOMPARE(server.requests().size(), 2);
    const auto& exchange = server.requests().at(0);
    QCOMPARE(exchange.method, QByteArray("POST"));
    QCOMPARE(exchange.path(), QStringLiteral("/api/oauth.v2.access"));
    QCOMPARE(exchange.header("User-Agent"), std::optional<QByteArray>("Tarnwhistle/0.1"));
    QCOMPARE(decodeFormBody(exchange.body),
        (QList<std::pair<QString, QString>>{{"grant_type", "authorization_code"},
            {"client_id", slackSettings.clientID}, {"code", "123.456+7"},
            {"redirect_uri", slackSettings.redirectURI}, {"code_verifier", authorization.codeVerifier}}));
    // The second request carries the refresh token from the first answer, which ties the two calls
    // together.
    QCOMPARE(decodeFormBody(server.requests().at(1).body),
        (QList<std::pair<QString, QString>>{{"grant_type", "refresh_token"},
            {"client_id", slackSettings.clientID}, {"refresh_token", "xoxe-1-r"}}));
}

// The tests need an event loop but no windows, so the main function sets up a QCoreApplication.
// The moc include after it is required because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(SlackOAuthTests)
#include "tst_slack_oauth.moc"
