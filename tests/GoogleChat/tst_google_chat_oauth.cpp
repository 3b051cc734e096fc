/*
 * Checks the Google Chat sign-in from building the authorization URL, through reading the callback
 * and exchanging the code, to refreshing the token. Most tests use a Fixture, whose scripted
 * loader supplies the answer and records the requests, and whose manual clock makes expiry times
 * exact. An answer must be queued on the loader before the call that uses it. Failures are told
 * apart by type: GoogleChatAPIClientError for refusals, DecodingError for an unreadable token,
 * HTTPTransportError for the connection. The last test repeats the path over real HTTP on the
 * loopback interface.
 */
#include "Auth/OAuthSupport.h"
#include "Foundation/NetworkDataLoader.h"
#include "GoogleChat/GoogleChatOAuthAuthenticator.h"

#include "Support/AwaitTask.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/ScriptedDataLoader.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Kind = GoogleChatAPIClientError::Kind;

namespace {

// The redirect URI uses a custom scheme, the client ID's dotted parts in reverse order, followed
// by a path with a single slash. Several expected request bodies below spell out both values, so a
// change here must be made there too.
const GoogleChatAuthSettings googleSettings{
    QStringLiteral("915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b.apps.googleusercontent.com"),
    QStringLiteral(
        "com.googleusercontent.apps.915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b:/oauth2redirect")};

// Takes the place of the server's own words when they mention a client secret, both for HTTP
// errors and for errors sent with status 200.
const QString clientSecretMessage
    = QStringLiteral("Google OAuth expected a client secret for this Client ID. Use an iOS/macOS OAuth "
                     "Client ID with Tarnwhistle's "
                     "custom-scheme PKCE flow instead of a Desktop or Web OAuth token exchange.");

// Gives each test its own loader, clock and authenticator. The authenticator is built from the
// other two, and members are initialized in order of declaration, so it must stay below them. The
// pending authorization has a fixed verifier and state, which the expected bodies and callback
// queries rely on.
struct Fixture {
    ScriptedDataLoader loader;
    ManualClock clock;
    GoogleChatOAuthAuthenticator authenticator{loader, clock};
    GoogleChatOAuthAuthorization pending{QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
        QStringLiteral("verifier-123"), QStringLiteral("state-456")};

    // Joins the query on as it stands, without encoding, so a row controls the exact characters
    // the parser sees.
    QString callback(const QString& query) const
    {
        return googleSettings.redirectURI + QStringLiteral("?") + query;
    }

    // By default this passes a bare code, which skips callback parsing and the state check. Tests
    // about the token answer use it that way; tests about the callback pass a full redirect URL.
    QCoro::Task<AuthToken> exchange(const QString& codeOrRedirectURL = QStringLiteral("4/0Ab-code"))
    {
        return authenticator.exchange(codeOrRedirectURL, pending, googleSettings);
    }
};

// Fills AuthToken by position, so the argument order must follow the order of its members. The two
// times at the end are the access token's expiry and then the refresh token's.
AuthToken token(QString access, std::optional<QString> refresh, QString type, std::optional<QString> scope,
    std::optional<Timestamp> expiresAt, std::optional<Timestamp> refreshExpiresAt)
{
    return {std::move(access), std::move(refresh), std::move(type), std::move(scope), expiresAt,
        refreshExpiresAt};
}

} // namespace

class GoogleChatOAuthTests : public QObject {
    Q_OBJECT

private slots:
    void authorizationURLListsTenItemsInOrder();
    void authorizationKeepsAGivenState();
    void extractCode_data();
    void extractCode();
    void callbackFailures_data();
    void callbackFailures();

    void exchangeSendsTheCodeGrant();
    void exchangeTakesTheTokenAnswer_data();
    void exchangeTakesTheTokenAnswer();
    void failingAnswers_data();
    void failingAnswers();
    void successAnswersThatAreNoToken_data();
    void successAnswersThatAreNoToken();
    void transportFailuresPassUnchanged();

    void refreshWithoutRefreshTokenSendsNothing();
    void refreshMergesWithTheOldToken_data();
    void refreshMergesWithTheOldToken();

    void descriptions();
    void overARealServer();
};

// Compares the query as an ordered list, so a missing, extra or moved item fails.
void GoogleChatOAuthTests::authorizationURLListsTenItemsInOrder()
{
    Fixture f;
    const GoogleChatOAuthAuthorization authorization = f.authenticator.authorization(googleSettings);
    const QUrl url = authorization.authorizationURL;
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.host(), QStringLiteral("accounts.google.com"));
    QCOMPARE(url.path(), QStringLiteral("/o/oauth2/v2/auth"));
    QList<std::pair<QString, QString>> items;
    for (const auto& item : oauth::queryItems(url)) {
        // Marks an item that has no value at all, so it cannot pass for one with an empty value.
        items.append({item.name, item.value.value_or(QStringLiteral("<none>"))});
    }
    // State and challenge differ on every call, so they are taken from the returned authorization.
    // The challenge is recomputed from the verifier, which shows that the two belong together.
    const QList<std::pair<QString, QString>> expected{
        {"client_id", googleSettings.clientID},
        {"redirect_uri", googleSettings.redirectURI},
        {"response_type", "code"},
        {"scope",
            "openid email https://www.googleapis.com/auth/chat.spaces.readonly "
            "https://www.googleapis.com/auth/chat.messages.readonly "
            "https://www.googleapis.com/auth/chat.memberships.readonly"},
        {"access_type", "offline"},
        {"prompt", "consent"},
        {"include_granted_scopes", "true"},
        {"state", authorization.state},
        {"code_challenge", oauth::codeChallenge(authorization.codeVerifier)},
        {"code_challenge_method", "S256"},
    };
    QCOMPARE(items, expected);
    // 43 characters is the shortest verifier PKCE allows. It is also the length of 32 bytes in
    // unpadded base64url: 256 bits at 6 per character, rounded up.
    QCOMPARE(authorization.codeVerifier.size(), 43);
    QCOMPARE(authorization.state.size(), 43);
    // A second call must give a new state, since the state ties a callback to one sign-in attempt.
    QVERIFY(authorization.state != f.authenticator.authorization(googleSettings).state);
}

// A state passed in by the caller is used as given, with no random one in its place.
void GoogleChatOAuthTests::authorizationKeepsAGivenState()
{
    Fixture f;
    QCOMPARE(f.authenticator.authorization(googleSettings, QStringLiteral("given")).state,
        QStringLiteral("given"));
    QCOMPARE(f.authenticator.authorization(googleSettings, QString("")).state, QString(""));
}

void GoogleChatOAuthTests::extractCode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("code");
    const QString base = googleSettings.redirectURI;
    // Input that is not a redirect URL is taken as the code itself, with surrounding white space
    // removed. It carries no state to compare.
    QTest::newRow("bare code trimmed, no state check") << " 4/0Ab-code\n"
                                                       << "4/0Ab-code";
    QTest::newRow("matching state") << base + "?state=state-456&code=4/0Ab&scope=email"
                                    << "4/0Ab";
    QTest::newRow("no state item") << base + "?code=4/0Ab"
                                   << "4/0Ab";
    // A state item without a value is treated like no state item, so the code is accepted. Only a
    // state with a differing value is refused, as callbackFailures_data shows.
    QTest::newRow("state without value") << base + "?state&code=4/0Ab"
                                         << "4/0Ab";
    // Percent escapes are decoded once: 4%2F0Ab%2Bx becomes 4/0Ab+x.
    QTest::newRow("encoded code") << base + "?code=4%2F0Ab%2Bx&state=state-456"
                                  << "4/0Ab+x";
    QTest::newRow("first code wins") << base + "?code=one&code=two"
                                     << "one";
}

void GoogleChatOAuthTests::extractCode()
{
    QFETCH(QString, input);
    QFETCH(QString, code);
    QCOMPARE(GoogleChatOAuthAuthenticator::extractCode(input, QStringLiteral("state-456")), code);
}

void GoogleChatOAuthTests::callbackFailures_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("description");
    const QString invalid = QStringLiteral("Google Chat returned an invalid response.");
    // An error in the callback is reported even though state and code are both good. The
    // description is preferred to the error code, and its plus signs stay as they are, not turned
    // into spaces.
    QTest::newRow("error with description beats a good code")
        << "state=state-456&code=4/0Ab&error=access_denied&error_description=The+user+said+no"
        << "Google Chat returned The+user+said+no.";
    QTest::newRow("error alone") << "error=access_denied&state=state-456"
                                 << "Google Chat returned access_denied.";
    QTest::newRow("wrong state with a code") << "state=someone-else&code=4/0Ab" << invalid;
    // Differs from state-456 in one character, so a comparison of only the beginning or the length
    // would let it through.
    QTest::newRow("state differing in the last character") << "state=state-457&code=4/0Ab" << invalid;
    // A code that is present but empty counts as no code, and so does one without a value.
    QTest::newRow("empty code") << "state=state-456&code=" << invalid;
    QTest::newRow("code without value") << "state=state-456&code" << invalid;
    QTest::newRow("only scope") << "scope=email" << invalid;
    QTest::newRow("empty query") << "" << invalid;
}

void GoogleChatOAuthTests::callbackFailures()
{
    QFETCH(QString, query);
    QFETCH(QString, description);
    Fixture f;
    const auto failure = awaitFailure<GoogleChatAPIClientError>(f.exchange(f.callback(query)));
    QVERIFY(failure);
    QCOMPARE(failure->errorDescription(), description);
    // The callback is judged before anything is sent, so a refused one never reaches the token
    // endpoint.
    QVERIFY(f.loader.requests().isEmpty());
}

void GoogleChatOAuthTests::exchangeSendsTheCodeGrant()
{
    Fixture f;
    f.loader.answerJSON(200, R"({"access_token":"ya29.a","token_type":"Bearer","expires_in":3599})");
    // The plus in the callback is a literal plus, not a space. It must leave as %2B, because a
    // bare plus in a form body means a space: 4/0Ab+x goes out as 4%2F0Ab%2Bx.
    awaitTask(f.exchange(f.callback(QStringLiteral("state=state-456&code=4/0Ab+x"))));
    QCOMPARE(f.loader.requests().size(), 1);
    const HTTPRequest& request = f.loader.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.url, QUrl(QStringLiteral("https://oauth2.googleapis.com/token")));
    QCOMPARE(request.timeoutSeconds, 60.0);
    QCOMPARE(request.headers,
        (HTTPHeaderFields{
            {"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", "Tarnwhistle/0.1"}}));
    // The body is compared byte for byte, including the order of its fields. It has the PKCE
    // verifier and no client secret. The redirect URI is split over two literals in the middle of
    // an escape; joined, they read %3A%2Foauth2redirect.
    QCOMPARE(request.body,
        std::optional<QByteArray>(
            "grant_type=authorization_code"
            "&client_id=915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b.apps.googleusercontent.com"
            "&code=4%2F0Ab%2Bx"
            "&redirect_uri=com.googleusercontent.apps.915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b%3A%"
            "2Foauth2redirect"
            "&code_verifier=verifier-123"));
}

void GoogleChatOAuthTests::exchangeTakesTheTokenAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<AuthToken>("expected");
    // Relies on each new ManualClock starting at the same time, so this equals the time in the
    // fixture of the test itself. An expires_in of 3599 is then expected as t + 3599.
    const Timestamp t = ManualClock().now();
    // Unknown members such as id_token are passed over. The answer gives no lifetime for the
    // refresh token, so that expiry stays unset.
    QTest::newRow("full") << QByteArray(
        R"({"access_token":"ya29.a","refresh_token":"1//r","token_type":"Bearer",
        "scope":"openid email","expires_in":3599,"id_token":"ignored"})")
                          << token("ya29.a", QString("1//r"), "Bearer", QString("openid email"), t + 3599,
                                 std::nullopt);
    // Without expires_in the expiry stays unset; no default lifetime is assumed.
    QTest::newRow("no expiry") << QByteArray(R"({"access_token":"ya29.a","token_type":"Bearer"})")
                               << token("ya29.a", std::nullopt, "Bearer", std::nullopt, std::nullopt,
                                      std::nullopt);
    // The access token must be present, but its content is not checked.
    QTest::newRow("empty access token accepted")
        << QByteArray(R"({"access_token":"","token_type":"Bearer"})")
        << token("", std::nullopt, "Bearer", std::nullopt, std::nullopt, std::nullopt);
    // An empty error counts as no error, and reading goes on to the token members.
    QTest::newRow("empty error goes on to the token")
        << QByteArray(R"({"error":"","access_token":"ya29.b","token_type":"Bearer"})")
        << token("ya29.b", std::nullopt, "Bearer", std::nullopt, std::nullopt, std::nullopt);
}

void GoogleChatOAuthTests::exchangeTakesTheTokenAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(AuthToken, expected);
    Fixture f;
    f.loader.answerJSON(200, answer);
    QCOMPARE(awaitTask(f.exchange()), expected);
}

void GoogleChatOAuthTests::failingAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description");
    // The mention of a client secret is found whatever its case: upper case here, lower case in
    // the row with status 200.
    QTest::newRow("client secret expected")
        << 400 << QByteArray(R"({"error":"invalid_request","error_description":"CLIENT_SECRET is missing."})")
        << QStringLiteral("Google Chat returned HTTP 400: ") + clientSecretMessage;
    // With no description the error code itself is shown.
    QTest::newRow("error member only") << 400 << QByteArray(R"({"error":"invalid_grant"})")
                                       << "Google Chat returned HTTP 400: invalid_grant";
    // A description that is present wins even when empty, so the message ends after the colon and
    // the space.
    QTest::newRow("empty description wins over the code")
        << 401 << QByteArray(R"({"error":"invalid_client","error_description":""})")
        << "Google Chat returned HTTP 401: ";
    // A body that is not JSON is shown as plain text.
    QTest::newRow("not JSON") << 400 << QByteArray("Bad Request!")
                              << "Google Chat returned HTTP 400: Bad Request!";
    // These two bytes are not valid UTF-8, so a fixed text is shown in place of the body. The
    // length is given explicitly.
    QTest::newRow("not UTF-8") << 400 << QByteArray("\xff\xff", 2)
                               << "Google Chat returned HTTP 400: bad request";
    // An error member makes the answer a failure even with status 200. The message then leaves out
    // the status and ends with a full stop.
    QTest::newRow("success status with an error")
        << 200 << QByteArray(R"({"error":"invalid_grant"})") << "Google Chat returned invalid_grant.";
    QTest::newRow("success status with client secret error")
        << 200 << QByteArray(R"({"error":"unauthorized_client","error_description":"client_secret missing"})")
        << QStringLiteral("Google Chat returned ") + clientSecretMessage + QStringLiteral(".");
    // The negative status makes the test mark the response as not HTTP. The body is a good token,
    // so nothing but that mark can cause the failure.
    QTest::newRow("not HTTP") << -1 << QByteArray(R"({"access_token":"a","token_type":"Bearer"})")
                              << "Google Chat returned an invalid response.";
}

void GoogleChatOAuthTests::failingAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, description);
    Fixture f;
    HTTPResponse response;
    response.isHTTP = status >= 0;
    response.statusCode = status;
    response.body = body;
    f.loader.answerResponse(response);
    const auto failure = awaitFailure<GoogleChatAPIClientError>(f.exchange());
    QVERIFY(failure);
    QCOMPARE(failure->errorDescription(), description);
}

// These answers have a success status and no error text, so they get as far as token decoding and
// fail there. The result is a DecodingError, not a GoogleChatAPIClientError.
void GoogleChatOAuthTests::successAnswersThatAreNoToken_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty error, no token") << QByteArray(R"({"error":""})");
    QTest::newRow("no token type") << QByteArray(R"({"access_token":"ya29"})");
    QTest::newRow("not JSON") << QByteArray("ok");
}

void GoogleChatOAuthTests::successAnswersThatAreNoToken()
{
    QFETCH(QByteArray, body);
    Fixture f;
    f.loader.answerJSON(200, body);
    QVERIFY(awaitFailure<DecodingError>(f.exchange()));
}

// A connection failure reaches the caller with its own type and kind, so it can be told apart from
// a refusal by Google.
void GoogleChatOAuthTests::transportFailuresPassUnchanged()
{
    Fixture f;
    f.loader.fail(HTTPTransportError(HTTPTransportError::Kind::cannotConnectToHost));
    const auto failure = awaitFailure<HTTPTransportError>(f.exchange());
    QVERIFY(failure);
    QCOMPARE(failure->kind(), HTTPTransportError::Kind::cannotConnectToHost);
}

void GoogleChatOAuthTests::refreshWithoutRefreshTokenSendsNothing()
{
    Fixture f;
    // Both rounds share one fixture, so the check after the loop covers them together: with
    // nothing to refresh with, the call fails before any request and asks for a new sign-in.
    for (const std::optional<QString>& refresh :
        {std::optional<QString>(), std::optional<QString>(QString(""))}) {
        const auto failure = awaitFailure<GoogleChatAPIClientError>(f.authenticator.refreshToken(
            token("ya29", refresh, "Bearer", std::nullopt, std::nullopt, std::nullopt), googleSettings));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), Kind::expiredTokenNeedsReconnect);
    }
    QVERIFY(f.loader.requests().isEmpty());
}

// What the answer contains wins; a refresh token or scope it lacks is kept from the old token. The
// refresh token's own expiry, t + 500000, is kept in all three rows.
void GoogleChatOAuthTests::refreshMergesWithTheOldToken_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<AuthToken>("expected");
    const Timestamp t = ManualClock().now();
    QTest::newRow("answer without refresh token and scope")
        << QByteArray(R"({"access_token":"ya29.new","token_type":"Bearer","expires_in":3599})")
        << token("ya29.new", QString("1//old+r"), "Bearer", QString("openid email"), t + 3599, t + 500000);
    // The new values replace the old ones as written, including the lower-case bearer, and the
    // expiry becomes t + 60.
    QTest::newRow("answer with everything") << QByteArray(
        R"({"access_token":"ya29.new","refresh_token":"1//new","token_type":"bearer","scope":"email","expires_in":60})")
                                            << token("ya29.new", QString("1//new"), "bearer",
                                                   QString("email"), t + 60, t + 500000);
    // The old expiry belonged to the old access token, so it must not be attached to the new one.
    // It is left unset.
    QTest::newRow("old expiry is not carried over")
        << QByteArray(R"({"access_token":"ya29.new","token_type":"Bearer"})")
        << token(
               "ya29.new", QString("1//old+r"), "Bearer", QString("openid email"), std::nullopt, t + 500000);
}

void GoogleChatOAuthTests::refreshMergesWithTheOldToken()
{
    QFETCH(QByteArray, answer);
    QFETCH(AuthToken, expected);
    Fixture f;
    f.loader.answerJSON(200, answer);
    // The old access token ran out five seconds ago while its refresh token is still valid, the
    // usual moment for a refresh.
    const AuthToken old = token("ya29.old", QString("1//old+r"), "Bearer", QString("openid email"),
        f.clock.now() - 5, f.clock.now() + 500000);
    QCOMPARE(awaitTask(f.authenticator.refreshToken(old, googleSettings)), expected);
    // The refresh token is form-encoded, 1//old+r becoming 1%2F%2Fold%2Br, and the old scope is
    // not sent.
    QCOMPARE(f.loader.requests().first().body,
        std::optional<QByteArray>(
            "grant_type=refresh_token"
            "&client_id=915467130628-r8dq2wkz0hfy5cnx7jvg4slm3et6pa1b.apps.googleusercontent.com"
            "&refresh_token=1%2F%2Fold%2Br"));
}

void GoogleChatOAuthTests::descriptions()
{
    QCOMPARE(GoogleChatAPIClientError(Kind::missingToken).errorDescription(),
        QStringLiteral("Sign in to Google Chat first."));
    QCOMPARE(GoogleChatAPIClientError(Kind::expiredTokenNeedsReconnect).errorDescription(),
        QStringLiteral(
            "Google Chat token expired. Reconnect Google Chat from Settings > Sources > Google Chat."));
    QCOMPARE(GoogleChatAPIClientError(Kind::missingEmail).errorDescription(),
        QStringLiteral("Google did not return an email address for the signed-in account."));
    // The phrase is found inside a longer text and without regard to case. The server's text is
    // then replaced by setup instructions, whereas the other 404 below keeps its own text.
    QCOMPARE(GoogleChatAPIClientError::httpStatus(404, QStringLiteral("error: google chat APP NOT FOUND"))
                 .errorDescription(),
        QStringLiteral(
            "Google Chat returned HTTP 404: the Google Cloud project for this OAuth Client ID does not have "
            "a "
            "saved Google Chat API app configuration. In the same Cloud project, open Google Chat API > "
            "Configuration, enter the app name, avatar URL, and description, turn off interactive features, "
            "then Save."));
    QCOMPARE(GoogleChatAPIClientError::httpStatus(404, QStringLiteral("Not Found")).errorDescription(),
        QStringLiteral("Google Chat returned HTTP 404: Not Found"));
}

void GoogleChatOAuthTests::overARealServer()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    // Replies are queued in the order of the calls below: the first answers the exchange, the
    // second the refresh.
    server.enqueue(LoopbackHTTPServer::Reply::json(200,
        R"({"access_token":"ya29.a","expires_in":3599,"refresh_token":"1//r","scope":"openid email","token_type":"Bearer"})"));
    server.enqueue(LoopbackHTTPServer::Reply::json(
        400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"));

    NetworkDataLoader loader;
    ManualClock clock;
    // The last two arguments point the authenticator at the local server: first the base for the
    // sign-in page, then the base for the token endpoint.
    const GoogleChatOAuthAuthenticator authenticator(
        loader, clock, server.url(QStringLiteral("/accounts")), server.baseURL());
    const GoogleChatOAuthAuthorization authorization = authenticator.authorization(googleSettings);
    // The path of the given base is kept in front of the usual sign-in path.
    QCOMPARE(authorization.authorizationURL.path(), QStringLiteral("/accounts/o/oauth2/v2/auth"));

    // The state is random here, so the callback has to repeat the one from this authorization; any
    // other value would be refused before a request is made.
    const AuthToken signedIn = awaitTask(authenticator.exchange(googleSettings.redirectURI
            + QStringLiteral("?state=") + authorization.state + QStringLiteral("&code=4/0Ab"),
        authorization, googleSettings));
    QCOMPARE(signedIn,
        token(
            "ya29.a", QString("1//r"), "Bearer", QString("openid email"), clock.now() + 3599, std::nullopt));

    // By the manual clock the token still has 3599 seconds left, yet the refresh is sent:
    // refreshToken does not look at the expiry first.
    const auto failure
        = awaitFailure<GoogleChatAPIClientError>(authenticator.refreshToken(signedIn, googleSettings));
    QVERIFY(failure);
    QCOMPARE(failure->errorDescription(),
        QStringLiteral("Google Chat returned HTTP 400: Token has been expired or revoked."));

    // Two requests for exchange and refresh. Building the authorization URL sends nothing.
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().at(0).path(), QStringLiteral("/token"));
    QCOMPARE(server.requests().at(0).header("User-Agent"), std::optional<QByteArray>("Tarnwhistle/0.1"));
    // Compared after decoding, so this checks that a receiver gets the original values back, while
    // the fixture tests check the encoded bytes.
    QCOMPARE(decodeFormBody(server.requests().at(0).body),
        (QList<std::pair<QString, QString>>{{"grant_type", "authorization_code"},
            {"client_id", googleSettings.clientID}, {"code", "4/0Ab"},
            {"redirect_uri", googleSettings.redirectURI}, {"code_verifier", authorization.codeVerifier}}));
}

// The QCoreApplication this creates is needed by the real network test, as Qt's network classes
// depend on its event loop.
QTEST_GUILESS_MAIN(GoogleChatOAuthTests)
#include "tst_google_chat_oauth.moc"
