/*
 * Runs the Google Chat client against scripted HTTP answers and checks both its results and the
 * traces it leaves. A test builds a harness of its own, queues answers or sets a handler, runs a
 * client coroutine with awaitTask, and then reads the received requests, the token store, the
 * renewal count, the call log, the rate-limit buckets and the sleeps. Answers come from a loopback
 * server, or from a scripted loader where a transport failure or an exact header value is needed.
 * They have to be in place before the task is awaited. Waits are checked as seconds noted by a
 * manual clock, and no mutable state is shared between tests.
 */
#include "Foundation/CancellationError.h"
#include "Foundation/NetworkDataLoader.h"
#include "GoogleChat/GoogleChatAPIClient.h"
#include "GoogleChat/GoogleChatAPIClientError.h"
#include "GoogleChat/GoogleChatTransportPolicy.h"
#include "Support/AwaitTask.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/QuotaBackoffCheck.h"
#include "Support/ScriptedDataLoader.h"

#include <QCoroTask>
#include <QUrlQuery>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Reply = LoopbackHTTPServer::Reply;

namespace {

using Fixture = GoogleChatClientHarness;
const GoogleChatAuthSettings authSettings = GoogleChatClientHarness::authSettings();

// The email goes in as raw JSON, so the caller supplies the quotes. This also lets a caller close
// the string early and add further fields, as currentUserTrimsTheEmail does.
Reply userInfo(const QByteArray& email = "\"viewer@example.com\"")
{
    return Reply::json(200, "{\"email\":" + email + "}");
}

// Uses one number for both the HTTP status and the code in Google's error envelope. The message is
// pasted in without JSON escaping, so it must not contain quotes or backslashes.
Reply googleError(int status, const QByteArray& message)
{
    return Reply::json(status,
        "{\"error\":{\"code\":" + QByteArray::number(status) + ",\"message\":\"" + message
            + "\",\"status\":\"X\"}}");
}

// Takes the reply by value, so the header is added to a copy. The loopback server trims field
// values, so a value with a leading blank cannot be tested through this helper.
Reply withRetryAfter(Reply reply, const QByteArray& value)
{
    reply.headers.append({"Retry-After", value});
    return reply;
}

// Hands the caught error back so that the test can check its kind, status and text. Other
// exception types, such as DecodingError or HTTPTransportError, pass through to the caller; tests
// that expect those use QVERIFY_THROWS_EXCEPTION instead.
template <class T> GoogleChatAPIClientError expectClientError(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const GoogleChatAPIClientError& error) {
        return error;
    }
    // QFAIL would expand to a plain return, which a function with a result cannot use. qFatal ends
    // the whole test program, so an unexpected success here also stops the tests that would
    // follow.
    qFatal("The request did not fail with a Google Chat error");
}

} // namespace

// QtTest runs the private slots as tests in the order of declaration. A slot whose name ends in
// _data is not a test itself: it fills the rows for the slot with the same base name, which then
// runs once per row.
class GoogleChatClientTests : public QObject {
    Q_OBJECT

private slots:
    void requestCarriesTokenAndHeadersAndIsLogged();
    void currentUserTrimsTheEmail();
    void blankEmailFails();
    void missingOrEmptyTokenFailsWithoutRequest_data();
    void missingOrEmptyTokenFailsWithoutRequest();
    void rejectedTokenIsRenewedOnceAndRepeated();
    void secondRejectionFails();
    void unauthorisedWithoutInvalidIsNotRenewed();
    void rejectedTokenAlreadyReplacedIsNotRenewedAgain();
    void expiredTokenIsRenewedBeforeTheRequest();
    void concurrentCallersShareOneRenewal();
    void failedRenewalReachesEveryCallerAndKeepsTheToken();

    void renewalThroughTheGoogleSignIn();
    void concurrentRenewalThroughTheGoogleSignInPostsOnce();
    void expiredTokenWithoutRefreshTokenNeedsReconnect();

    void rateLimitedAnswersBackOffThenFail();
    void retryAfterIsHonouredEvenOnSuccess();
    void retryAfterValues_data();
    void retryAfterValues();
    void hugeRetryAfterSleepsOneDay();
    void storedBlocksAreWaitedOut_data();
    void storedBlocksAreWaitedOut();
    void successClearsTheOperationsBlock();
    void transientTransportFailuresAreRetried();
    void otherTransportFailuresAreThrownAtOnce();
    void cancelledWaitThrowsCancellation();

    void failureTexts_data();
    void failureTexts();
    void successfulAnswerThatDoesNotReadFails();

    void chatURLEncodesOnceAndDropsEmptyItems();
    void spacesArePagedDeduplicatedAndSorted();
    void spaceDefaults();
    void repeatedPageTokenEndsTheListing();
    void failingPageFailsTheListing();
    void viewerNameFromAccountOrMembership();
    void membershipWithoutMemberFails();
};

void GoogleChatClientTests::requestCarriesTokenAndHeadersAndIsLogged()
{
    Fixture f;
    f.server.enqueue(userInfo());
    awaitTask(f.client->currentUser(authSettings));

    QCOMPARE(f.server.requests().size(), 1);
    const LoopbackHTTPServer::Request& request = f.server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/v1/userinfo"));
    QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer token-1"));
    QCOMPARE(request.header("Accept"), std::optional<QByteArray>("application/json"));
    QCOMPARE(request.header("User-Agent"), std::optional<QByteArray>("Tarnwhistle/0.1"));

    // One answered request leaves exactly one log entry, under the operation's short name and with
    // the full URL.
    const QList<APICallLogEntry> calls = f.calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().source, NotificationSource::googleChat);
    QCOMPARE(calls.first().method, QStringLiteral("userinfo"));
    QCOMPARE(calls.first().statusCode, std::optional<int>(200));
    QCOMPARE(calls.first().url, f.server.url(QStringLiteral("/v1/userinfo")));

    // The bucket name is the source, a colon and the logged operation name. A plain success writes
    // a bucket too, with no block and no error in it. The manual clock does not run on by itself,
    // so its time can be compared exactly.
    const std::optional<RateLimitBucket> bucket = f.bucket(QStringLiteral("googleChat:userinfo"));
    QVERIFY(bucket);
    QVERIFY(!bucket->retryAfter && !bucket->lastError && !bucket->remaining);
    QCOMPARE(bucket->updatedAt, f.clock.now());
}

void GoogleChatClientTests::currentUserTrimsTheEmail()
{
    Fixture f;
    // The argument closes the email string itself and adds a name field. In the raw literal the \n
    // stays a JSON escape, so the decoded email ends in a blank and a newline, both of which must
    // be trimmed.
    f.server.enqueue(userInfo(R"(" viewer@example.com \n","name":"Viewer")"));
    const GoogleChatAccount account = awaitTask(f.client->currentUser(authSettings));
    QCOMPARE(account.email, QStringLiteral("viewer@example.com"));
    // The name in the answer is not carried over into the account; this call fills in the email
    // alone.
    QVERIFY(!account.displayName);
    QVERIFY(!account.userID);
}

void GoogleChatClientTests::blankEmailFails()
{
    Fixture f;
    // Two blanks decode as a string but leave nothing after trimming, which gives missingEmail. An
    // answer with no email field fails earlier, with a DecodingError.
    f.server.enqueue(userInfo("\"  \""));
    const GoogleChatAPIClientError error = expectClientError(f.client->currentUser(authSettings));
    QCOMPARE(error.kind(), GoogleChatAPIClientError::Kind::missingEmail);
    QCOMPARE(error.errorDescription(),
        QStringLiteral("Google did not return an email address for the signed-in account."));
}

void GoogleChatClientTests::missingOrEmptyTokenFailsWithoutRequest_data()
{
    // True keeps the stored token but empties its access token; false removes the token
    // altogether. Both must end in the same sign-in message.
    QTest::addColumn<bool>("stored");
    QTest::newRow("nothing stored") << false;
    QTest::newRow("empty access token") << true;
}

void GoogleChatClientTests::missingOrEmptyTokenFailsWithoutRequest()
{
    QFETCH(bool, stored);
    Fixture f;
    if (stored) {
        f.tokens.token->accessToken.clear();
    } else {
        f.tokens.token.reset();
    }
    const GoogleChatAPIClientError error = expectClientError(f.client->currentUser(authSettings));
    QCOMPARE(error.errorDescription(), QStringLiteral("Sign in to Google Chat first."));
    // The check has to come before the network, so that no request goes out with an empty bearer
    // value.
    QVERIFY(f.server.requests().isEmpty());
}

void GoogleChatClientTests::rejectedTokenIsRenewedOnceAndRepeated()
{
    Fixture f;
    // A 401 leads to a renewal when its message contains "invalid" in any letter case: this test
    // sends it in capitals, others in lower or mixed case.
    f.server.enqueue(googleError(401, "Request had INVALID authentication credentials."));
    f.server.enqueue(userInfo());
    QCOMPARE(awaitTask(f.client->currentUser(authSettings)).email, QStringLiteral("viewer@example.com"));
    QCOMPARE(f.refresher->calls, 1);
    QCOMPARE(f.refresher->received.first().accessToken, QStringLiteral("token-1"));
    // The renewed token is written to the store once and is then the one sent with the repeated
    // request.
    QCOMPARE(f.tokens.saves, 1);
    QCOMPARE(f.tokens.token->accessToken, QStringLiteral("token-2"));
    QCOMPARE(f.authorization(0), QByteArray("Bearer token-1"));
    QCOMPARE(f.authorization(1), QByteArray("Bearer token-2"));
}

void GoogleChatClientTests::secondRejectionFails()
{
    Fixture f;
    // Both attempts are rejected. The second 401 is reported instead of starting another renewal,
    // so a token that stays rejected costs two requests and one renewal and cannot loop.
    f.server.enqueue(googleError(401, "invalid credentials"));
    f.server.enqueue(googleError(401, "invalid credentials"));
    const GoogleChatAPIClientError error = expectClientError(f.client->currentUser(authSettings));
    QCOMPARE(error.kind(), GoogleChatAPIClientError::Kind::httpStatus);
    QCOMPARE(error.statusCode(), 401);
    QCOMPARE(error.errorDescription(), QStringLiteral("Google Chat returned HTTP 401: invalid credentials"));
    QCOMPARE(f.refresher->calls, 1);
    QCOMPARE(f.server.requests().size(), 2);
}

void GoogleChatClientTests::unauthorisedWithoutInvalidIsNotRenewed()
{
    Fixture f;
    // This message lacks the word "invalid", so the 401 is final: no renewal and no second
    // request.
    f.server.enqueue(googleError(401, "Login required."));
    const GoogleChatAPIClientError error = expectClientError(f.client->currentUser(authSettings));
    QCOMPARE(error.statusCode(), 401);
    QCOMPARE(f.refresher->calls, 0);
    QCOMPARE(f.server.requests().size(), 1);
}

void GoogleChatClientTests::rejectedTokenAlreadyReplacedIsNotRenewedAgain()
{
    Fixture f;
    // Another request renews the token while this one is on its way.
    f.server.setHandler([&f](const LoopbackHTTPServer::Request& request) {
        // The handler swaps the stored token before it answers 401. The client then finds token-3
        // in the store instead of the rejected token-1, and repeats the request with it without
        // calling the refresher.
        if (request.header("Authorization") == QByteArray("Bearer token-1")) {
            f.tokens.token->accessToken = QStringLiteral("token-3");
            return googleError(401, "Invalid Credentials");
        }
        return userInfo();
    });
    awaitTask(f.client->currentUser(authSettings));
    QCOMPARE(f.refresher->calls, 0);
    QCOMPARE(f.authorization(1), QByteArray("Bearer token-3"));
}

void GoogleChatClientTests::expiredTokenIsRenewedBeforeTheRequest()
{
    Fixture f;
    f.expireToken();
    f.server.enqueue(userInfo());
    awaitTask(f.client->currentUser(authSettings));
    QCOMPARE(f.refresher->calls, 1);
    // A single request carrying token-2 shows that the expiry was noticed beforehand, not learned
    // from a 401.
    QCOMPARE(f.server.requests().size(), 1);
    QCOMPARE(f.authorization(0), QByteArray("Bearer token-2"));
}

void GoogleChatClientTests::concurrentCallersShareOneRenewal()
{
    Fixture f;
    f.expireToken();
    // Holding the renewal open keeps it pending until all ten callers have joined it. Without the
    // hold it could end early, and the later callers would simply find a fresh token.
    f.refresher->held = true;
    f.server.setHandler([](const LoopbackHTTPServer::Request&) { return userInfo(); });

    std::vector<QCoro::Task<GoogleChatAccount>> callers;
    for (int i = 0; i < 10; ++i) {
        callers.push_back(f.client->currentUser(authSettings));
    }
    // QCoro tasks start running when they are called, not when they are awaited, so the ten
    // callers have already reached the shared renewal here.
    QCOMPARE(f.refresher->calls, 1);
    // The release must come before the first awaitTask, because every caller is waiting for this
    // renewal.
    f.refresher->release();
    for (QCoro::Task<GoogleChatAccount>& caller : callers) {
        QCOMPARE(awaitTask(std::move(caller)).email, QStringLiteral("viewer@example.com"));
    }
    QCOMPARE(f.refresher->calls, 1);
    QCOMPARE(f.tokens.saves, 1);
    QCOMPARE(f.server.requests().size(), 10);
    for (qsizetype i = 0; i < 10; ++i) {
        QCOMPARE(f.authorization(i), QByteArray("Bearer token-2"));
    }

    // The next renewal is a new one.
    f.expireToken();
    // The token from the second renewal runs out 30 seconds from now. The request must still
    // complete with one further renewal, taking the count from 1 to 2, and must not renew over and
    // over.
    f.refresher->next.expiresAt = f.clock.now() + 30;
    awaitTask(f.client->currentUser(authSettings));
    QCOMPARE(f.refresher->calls, 2);
}

void GoogleChatClientTests::failedRenewalReachesEveryCallerAndKeepsTheToken()
{
    Fixture f;
    f.expireToken();
    // A copy, so that the stored token can be compared as a whole after the failure.
    const AuthToken before = *f.tokens.token;
    f.refresher->held = true;
    f.refresher->failure
        = GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::expiredTokenNeedsReconnect);
    auto first = f.client->currentUser(authSettings);
    auto second = f.client->currentUser(authSettings);
    f.refresher->release();
    // Tasks can be moved but not copied, and the elements of an initializer list are const, so the
    // loop goes over pointers and moves each task out through them.
    for (auto* task : {&first, &second}) {
        const GoogleChatAPIClientError error = expectClientError(std::move(*task));
        QCOMPARE(error.errorDescription(),
            QStringLiteral(
                "Google Chat token expired. Reconnect Google Chat from Settings > Sources > Google Chat."));
    }
    QCOMPARE(f.refresher->calls, 1);
    // A failed renewal saves nothing: the old token stays in the store, and no caller sends a
    // request with it.
    QCOMPARE(f.tokens.saves, 0);
    QCOMPARE(*f.tokens.token, before);
    QVERIFY(f.server.requests().isEmpty());
}

void GoogleChatClientTests::renewalThroughTheGoogleSignIn()
{
    // Here the renewal runs through the Google sign-in code instead of the counting refresher. Its
    // token request goes to the same loopback server, so the queue order matters: the rejection,
    // the grant, then the repeated request.
    Fixture f(nullptr, Fixture::Renewal::googleSignIn);
    f.server.enqueue(googleError(401, "Invalid Credentials"));
    f.server.enqueue(Reply::json(200, R"({"access_token":"fresh","expires_in":3600,"token_type":"Bearer"})"));
    f.server.enqueue(userInfo());
    QCOMPARE(awaitTask(f.client->currentUser(authSettings)).email, QStringLiteral("viewer@example.com"));

    QCOMPARE(f.server.requests().size(), 3);
    const LoopbackHTTPServer::Request& grant = f.server.requests().at(1);
    QCOMPARE(grant.method, QByteArray("POST"));
    QCOMPARE(grant.path(), QStringLiteral("/token"));
    const auto fields = decodeFormBody(grant.body);
    QVERIFY(fields.contains(std::pair(QStringLiteral("grant_type"), QStringLiteral("refresh_token"))));
    QVERIFY(fields.contains(std::pair(QStringLiteral("refresh_token"), QStringLiteral("refresh-1"))));
    QVERIFY(fields.contains(std::pair(QStringLiteral("client_id"), QStringLiteral("client-id"))));
    QCOMPARE(f.authorization(2), QByteArray("Bearer fresh"));

    // Saved before use, keeping the refresh token Google did not send again.
    QCOMPARE(f.tokens.saves, 1);
    QCOMPARE(f.tokens.token->accessToken, QStringLiteral("fresh"));
    QCOMPARE(f.tokens.token->refreshToken, std::optional<QString>(QStringLiteral("refresh-1")));
    // The lifetime of 3600 seconds in the answer is turned into a point in time by adding it to
    // the clock's current time.
    QCOMPARE(f.tokens.token->expiresAt, std::optional<Timestamp>(f.clock.now() + 3600));
}

void GoogleChatClientTests::concurrentRenewalThroughTheGoogleSignInPostsOnce()
{
    Fixture f(nullptr, Fixture::Renewal::googleSignIn);
    f.expireToken();
    // Answers are chosen by path rather than queued, so the test does not depend on the order in
    // which the grant and the ten user requests arrive.
    f.server.setHandler([](const LoopbackHTTPServer::Request& request) {
        if (request.path() == QLatin1StringView("/token")) {
            return Reply::json(200, R"({"access_token":"fresh","expires_in":3600,"token_type":"Bearer"})");
        }
        return userInfo();
    });
    std::vector<QCoro::Task<GoogleChatAccount>> callers;
    for (int i = 0; i < 10; ++i) {
        callers.push_back(f.client->currentUser(authSettings));
    }
    for (QCoro::Task<GoogleChatAccount>& caller : callers) {
        awaitTask(std::move(caller));
    }
    qsizetype grants = 0;
    for (const LoopbackHTTPServer::Request& request : f.server.requests()) {
        if (request.path() == QLatin1StringView("/token")) {
            ++grants;
        } else {
            QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer fresh"));
        }
    }
    QCOMPARE(grants, 1);
    // One grant plus ten user requests. More than eleven would mean that a caller had renewed on
    // its own or had been rejected and repeated.
    QCOMPARE(f.server.requests().size(), 11);
    QCOMPARE(f.tokens.saves, 1);
}

void GoogleChatClientTests::expiredTokenWithoutRefreshTokenNeedsReconnect()
{
    Fixture f(nullptr, Fixture::Renewal::googleSignIn);
    f.expireToken();
    f.tokens.token->refreshToken.reset();
    // The second round shows that the first failure leaves nothing behind that changes the
    // outcome. Without a refresh token there is nothing to post, so the server sees no request at
    // all.
    for (int i = 0; i < 2; ++i) {
        const GoogleChatAPIClientError error = expectClientError(f.client->currentUser(authSettings));
        QCOMPARE(error.errorDescription(),
            QStringLiteral(
                "Google Chat token expired. Reconnect Google Chat from Settings > Sources > Google Chat."));
    }
    QVERIFY(f.server.requests().isEmpty());
}

void GoogleChatClientTests::rateLimitedAnswersBackOffThenFail()
{
    Fixture f;
    // A handler answers any number of requests, so the test follows the number of waits in the
    // policy and does not fix it here.
    f.server.setHandler(
        [](const LoopbackHTTPServer::Request&) { return googleError(429, "Quota exceeded"); });
    const GoogleChatAPIClientError error = expectClientError(f.client->currentUser(authSettings));
    QCOMPARE(error.errorDescription(), QStringLiteral("Google Chat returned HTTP 429: Quota exceeded"));
    // Google's quotas are per minute and its 429s name no wait: the back-off outlasts a minute.
    const QuotaBackoff& backoff = GoogleChatTransportPolicy::perMinuteQuotaBackoff;
    QCOMPARE(f.clock.sleeps().size(), qsizetype(backoff.waits));
    QVERIFY(followsQuotaBackoff(f.clock.sleeps(), backoff));
    QVERIFY(totalOf(f.clock.sleeps()) > 90);
    const QList<APICallLogEntry> calls = f.calls();
    // There is one attempt before each wait and one after the last, so n waits make n + 1 logged
    // calls.
    QCOMPARE(calls.size(), qsizetype(backoff.waits + 1));
    for (const APICallLogEntry& call : calls) {
        QCOMPARE(call.statusCode, std::optional<int>(429));
    }
    const std::optional<RateLimitBucket> bucket = f.bucket(QStringLiteral("googleChat:userinfo"));
    QVERIFY(bucket && bucket->lastError);
    QVERIFY(bucket->lastError->contains(QStringLiteral("Quota exceeded")));
    // The 429 leaves its text in the bucket, but without a Retry-After header there is no block to
    // store.
    QVERIFY(!bucket->retryAfter);
}

void GoogleChatClientTests::retryAfterIsHonouredEvenOnSuccess()
{
    Fixture f;
    f.server.setHandler([](const LoopbackHTTPServer::Request&) { return withRetryAfter(userInfo(), "2"); });
    QCOMPARE(awaitTask(f.client->currentUser(authSettings)).email, QStringLiteral("viewer@example.com"));
    // Even a 200 is repeated while it carries Retry-After. After five waits of 2 seconds the sixth
    // answer is accepted as it stands, so the caller gets its result and not an error.
    QCOMPARE(f.server.requests().size(), 6);
    QCOMPARE(f.clock.sleeps(), (QList<double>{2, 2, 2, 2, 2}));
    const std::optional<RateLimitBucket> bucket = f.bucket(QStringLiteral("googleChat:userinfo"));
    // The last answer still carried the header, so its block stays stored for the next request.
    QCOMPARE(bucket->retryAfter, std::optional<double>(2));
}

void GoogleChatClientTests::retryAfterValues_data()
{
    QTest::addColumn<QByteArray>("value");
    // What the bucket should keep. Zero and negative numbers are recorded as they were read,
    // although they give no usable delay; a leading blank or an HTTP date does not read as a
    // number and leaves the field empty.
    QTest::addColumn<std::optional<double>>("recorded");
    QTest::newRow("zero") << QByteArray("0") << std::optional<double>(0);
    QTest::newRow("negative") << QByteArray("-5") << std::optional<double>(-5);
    QTest::newRow("leading blank") << QByteArray(" 5") << std::optional<double>();
    QTest::newRow("HTTP date") << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << std::optional<double>();
}

void GoogleChatClientTests::retryAfterValues()
{
    QFETCH(QByteArray, value);
    QFETCH(std::optional<double>, recorded);
    // The server trims field values, so a leading blank is sent through the scripted loader.
    ScriptedDataLoader scripted;
    // The harness holds a pointer to the loader, so the loader is declared first and is destroyed
    // last.
    Fixture g(&scripted);
    scripted.setHandler([value](const HTTPRequest&) {
        HTTPResponse response;
        response.statusCode = 429;
        response.headers = {{"Retry-After", value}};
        // A body that is not Google's JSON envelope is kept as plain text and turns up unchanged
        // as the bucket's lastError.
        response.body = "slow down";
        return response;
    });
    QCOMPARE(expectClientError(g.client->currentUser(authSettings)).statusCode(), 429);
    // No server delay: the back-off of a rate-limited answer applies.
    QCOMPARE(g.clock.sleeps().size(), qsizetype(GoogleChatTransportPolicy::perMinuteQuotaBackoff.waits));
    QVERIFY(followsQuotaBackoff(g.clock.sleeps(), GoogleChatTransportPolicy::perMinuteQuotaBackoff));
    const std::optional<RateLimitBucket> bucket = g.bucket(QStringLiteral("googleChat:userinfo"));
    QVERIFY(bucket);
    QCOMPARE(bucket->retryAfter, recorded);
    QCOMPARE(bucket->lastError, std::optional<QString>(QStringLiteral("slow down")));

    // A non-2xx, non-429 answer with such a value leaves a bucket only when the value reads.
    ScriptedDataLoader forbidden;
    Fixture h(&forbidden);
    forbidden.setHandler([value](const HTTPRequest&) {
        HTTPResponse response;
        response.statusCode = 403;
        // The name is in lower case here and capitalised above; the lookup has to find both.
        response.headers = {{"retry-after", value}};
        return response;
    });
    QCOMPARE(expectClientError(h.client->currentUser(authSettings)).statusCode(), 403);
    QCOMPARE(h.bucket(QStringLiteral("googleChat:userinfo")).has_value(), recorded.has_value());
    // A 403 is not retried, not even when its header reads as a number.
    QVERIFY(h.clock.sleeps().isEmpty());
}

void GoogleChatClientTests::hugeRetryAfterSleepsOneDay()
{
    Fixture f;
    // A single sleep is capped at 86400 seconds. Of the 100000 demanded, 100000 - 86400 = 13600
    // are left, and these are slept before the second request goes out.
    f.server.enqueue(withRetryAfter(googleError(503, "busy"), "100000"));
    f.server.enqueue(userInfo());
    awaitTask(f.client->currentUser(authSettings));
    // The rest of the demanded wait is waited out through the stored block.
    QCOMPARE(f.clock.sleeps(), (QList<double>{86400, 13600}));
}

void GoogleChatClientTests::storedBlocksAreWaitedOut_data()
{
    QTest::addColumn<QString>("resource");
    // Chooses the call: true runs peopleDisplayNames, which makes a single attempt, and false runs
    // currentUser.
    QTest::addColumn<bool>("people");
    QTest::addColumn<bool>("waits");
    QTest::newRow("same operation") << QStringLiteral("googleChat:userinfo") << false << true;
    // A block stored under the bare source name holds up the user request as well, while one
    // stored under another operation's name does not.
    QTest::newRow("whole source") << QStringLiteral("googleChat") << false << true;
    QTest::newRow("other operation") << QStringLiteral("googleChat:spaces.list") << false << false;
    QTest::newRow("single attempt never waits") << QStringLiteral("googleChat") << true << false;
}

void GoogleChatClientTests::storedBlocksAreWaitedOut()
{
    QFETCH(QString, resource);
    QFETCH(bool, people);
    QFETCH(bool, waits);
    Fixture f;
    RateLimitBucket block;
    block.resource = resource;
    block.retryAfter = 60;
    // The block is 10 of its 60 seconds old, so the wait is the remaining 50 and not the full 60.
    block.updatedAt = f.clock.now() - 10;
    f.store->saveRateLimit(block);
    f.server.setHandler([](const LoopbackHTTPServer::Request& request) {
        return request.path() == QLatin1StringView("/v1/userinfo") ? userInfo()
                                                                   : Reply::json(200, R"({"responses":[]})");
    });
    if (people) {
        awaitTask(f.client->peopleDisplayNames(
            {QStringLiteral("users/1")}, QStringLiteral("viewer@example.com"), authSettings));
    } else {
        awaitTask(f.client->currentUser(authSettings));
    }
    // The request goes out once in every row; the block can delay it but does not make it fail.
    QCOMPARE(f.server.requests().size(), 1);
    QCOMPARE(f.clock.sleeps(), waits ? QList<double>{50} : QList<double>{});
}

void GoogleChatClientTests::successClearsTheOperationsBlock()
{
    Fixture f;
    // The first 200 is repeated after 30 seconds. The second has no header, so it overwrites the
    // stored block with an empty one.
    f.server.enqueue(withRetryAfter(userInfo(), "30"));
    f.server.enqueue(userInfo());
    awaitTask(f.client->currentUser(authSettings));
    QCOMPARE(f.clock.sleeps(), QList<double>{30});
    QVERIFY(!f.bucket(QStringLiteral("googleChat:userinfo"))->retryAfter);

    // Nothing left to wait for on the next request.
    f.server.enqueue(userInfo());
    awaitTask(f.client->currentUser(authSettings));
    // The clock keeps its list of sleeps across requests, so an unchanged list means that the
    // second call did not wait.
    QCOMPARE(f.clock.sleeps(), QList<double>{30});
}

void GoogleChatClientTests::transientTransportFailuresAreRetried()
{
    ScriptedDataLoader scripted;
    Fixture f(&scripted);
    // As many failures as there are attempts: one first try and five repeats.
    for (int i = 0; i < 6; ++i) {
        scripted.fail(HTTPTransportError(HTTPTransportError::Kind::timedOut));
    }
    // When the attempts run out, the transport error itself reaches the caller, not wrapped in a
    // client error.
    QVERIFY_THROWS_EXCEPTION(HTTPTransportError, awaitTask(f.client->currentUser(authSettings)));
    // The wait starts at 0.35 seconds and doubles each time: 0.35, 0.7, 1.4, 2.8, 5.6.
    QCOMPARE(f.clock.sleeps(), (QList<double>{0.35, 0.7, 1.4, 2.8, 5.6}));
    const QList<APICallLogEntry> calls = f.calls();
    QCOMPARE(calls.size(), 6);
    for (const APICallLogEntry& call : calls) {
        // Attempts that got no answer are logged too, with an empty status code.
        QVERIFY(!call.statusCode);
    }

    // A failure that passes is followed by the answer.
    ScriptedDataLoader recovering;
    Fixture g(&recovering);
    recovering.fail(HTTPTransportError(HTTPTransportError::Kind::networkConnectionLost));
    recovering.answerJSON(200, R"({"email":"viewer@example.com"})");
    QCOMPARE(awaitTask(g.client->currentUser(authSettings)).email, QStringLiteral("viewer@example.com"));
    QCOMPARE(g.clock.sleeps(), QList<double>{0.35});
}

void GoogleChatClientTests::otherTransportFailuresAreThrownAtOnce()
{
    ScriptedDataLoader scripted;
    Fixture f(&scripted);
    // A failure of kind other does not count as passing, so one attempt is made and nothing is
    // slept.
    scripted.fail(HTTPTransportError(HTTPTransportError::Kind::other, QStringLiteral("offline")));
    QVERIFY_THROWS_EXCEPTION(HTTPTransportError, awaitTask(f.client->currentUser(authSettings)));
    QCOMPARE(scripted.requests().size(), 1);
    QVERIFY(f.clock.sleeps().isEmpty());
}

void GoogleChatClientTests::cancelledWaitThrowsCancellation()
{
    Fixture f;
    RateLimitBucket block;
    block.resource = QStringLiteral("googleChat");
    block.retryAfter = 600;
    block.updatedAt = f.clock.now();
    f.store->saveRateLimit(block);
    std::stop_source stop;
    // The stop is requested before the call starts, and the block of 600 seconds gives the call
    // something to wait for. The wait must end in CancellationError, and the request behind it
    // must not be sent.
    stop.request_stop();
    try {
        awaitTask(f.client->currentUser(authSettings, stop.get_token()));
        QFAIL("The request was not cancelled");
    } catch (const CancellationError&) {
    }
    QVERIFY(f.server.requests().isEmpty());
}

void GoogleChatClientTests::failureTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description");
    QTest::newRow("Google's message") << 403 << QByteArray(R"({"error":{"code":403,"message":"Denied"}})")
                                      << QStringLiteral("Google Chat returned HTTP 403: Denied");
    // The envelope parses but has no message, so the whole body is shown instead.
    QTest::newRow("envelope without message")
        << 403 << QByteArray(R"({"error":{"code":403}})")
        << QStringLiteral(R"(Google Chat returned HTTP 403: {"error":{"code":403}})");
    // The phrase is found in any letter case, and Google's message is then replaced by the setup
    // instructions. The next row is a 404 without the phrase and keeps its own text.
    QTest::newRow("chat app missing")
        << 404 << QByteArray(R"({"error":{"message":"Google Chat APP NOT FOUND. Configure it."}})")
        << QStringLiteral(
               "Google Chat returned HTTP 404: the Google Cloud project for this OAuth Client ID does not "
               "have a saved Google Chat API app configuration. In the same Cloud project, open Google Chat "
               "API > Configuration, enter the app name, avatar URL, and description, turn off interactive "
               "features, then Save.");
    QTest::newRow("other not found") << 404 << QByteArray("Not here")
                                     << QStringLiteral("Google Chat returned HTTP 404: Not here");
    // An empty body is valid text, so nothing follows the colon. The bytes in the next row cannot
    // occur in UTF-8, and there the reason phrase for the status stands in for the body.
    QTest::newRow("empty body") << 500 << QByteArray() << QStringLiteral("Google Chat returned HTTP 500: ");
    QTest::newRow("not UTF-8") << 502 << QByteArray("\xff\xfe\xfd")
                               << QStringLiteral("Google Chat returned HTTP 502: ")
            + localizedReasonPhrase(502);
}

void GoogleChatClientTests::failureTexts()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, description);
    Fixture f;
    f.server.enqueue(Reply::text(status, body));
    const GoogleChatAPIClientError error = expectClientError(f.client->currentUser(authSettings));
    QCOMPARE(error.statusCode(), status);
    QCOMPARE(error.errorDescription(), description);
    // A 500 or 502 without Retry-After fails at once, whereas the 503 in
    // hugeRetryAfterSleepsOneDay carries the header and is repeated.
    QVERIFY(f.clock.sleeps().isEmpty());
}

void GoogleChatClientTests::successfulAnswerThatDoesNotReadFails()
{
    Fixture f;
    // Valid JSON that lacks a required field gives a DecodingError, not a client error, even
    // though the status is 200.
    f.server.enqueue(Reply::json(200, R"({"name":"no email"})"));
    QVERIFY_THROWS_EXCEPTION(DecodingError, awaitTask(f.client->currentUser(authSettings)));
}

void GoogleChatClientTests::chatURLEncodesOnceAndDropsEmptyItems()
{
    Fixture f;
    // The path is passed unencoded. The blank must become %20 and the percent sign %25, while +
    // and @ stay as they are; encoding twice would turn the percent sign into %2525. Query items
    // with an empty or absent value are left out.
    const QUrl url = f.client->chatURL(QStringLiteral("/v1/spaces/A B%/members/a+b@example.com"),
        {{QStringLiteral("pageSize"), QStringLiteral("1000")}, {QStringLiteral("pageToken"), QString()},
            {QStringLiteral("missing"), std::nullopt},
            {QStringLiteral("filter"), QStringLiteral("createTime > \"x\" AND a=b&c")}});
    const QString text = url.toString(QUrl::FullyEncoded);
    QVERIFY2(text.startsWith(f.server.baseURL().toString()
                 + QStringLiteral("/v1/spaces/A%20B%25/members/a+b@example.com?")),
        qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("pageToken")));
    QVERIFY(!text.contains(QStringLiteral("missing")));
    // Reading the value back whole shows that the = and & inside it were escaped and did not split
    // the query into further items.
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("filter"), QUrl::FullyDecoded),
        QStringLiteral("createTime > \"x\" AND a=b&c"));
}

void GoogleChatClientTests::spacesArePagedDeduplicatedAndSorted()
{
    Fixture f;
    // spaces/X is on both pages, and the entry seen first is kept. An empty nextPageToken ends the
    // listing just as a missing one does.
    f.server.enqueue(Reply::json(200, R"({"spaces":[{"name":"spaces/B","displayName":"beta"},
        {"name":"spaces/X","displayName":"First listing","spaceType":"DIRECT_MESSAGE"}],"nextPageToken":"p2"})"));
    f.server.enqueue(
        Reply::json(200, R"({"spaces":[{"name":"spaces/AAA"},{"name":"spaces/A","displayName":"Alpha"},
        {"name":"spaces/X","displayName":"Second listing"}],"nextPageToken":""})"));
    const QList<GoogleChatSpace> spaces = awaitTask(f.client->accessibleSpaces(authSettings));

    QStringList labels;
    for (const GoogleChatSpace& space : spaces) {
        labels.append(space.label());
    }
    // The order goes by label without regard to case: by character code, "beta" would come after
    // "First listing". A space with no display name is labelled, and so sorted, by its resource
    // name.
    QCOMPARE(labels,
        (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("First listing"),
            QStringLiteral("spaces/AAA")}));
    QCOMPARE(f.server.requests().size(), 2);
    QCOMPARE(f.server.requests().at(0).target, QByteArray("/v1/spaces?pageSize=1000"));
    QCOMPARE(f.server.requests().at(1).queryItemValue(QStringLiteral("pageToken")), QStringLiteral("p2"));
    QCOMPARE(f.server.requests().at(1).queryItemValue(QStringLiteral("pageSize")), QStringLiteral("1000"));
}

void GoogleChatClientTests::spaceDefaults()
{
    Fixture f;
    f.server.enqueue(Reply::json(200, R"({"spaces":[{"name":"spaces/A"},
        {"name":"spaces/B","displayName":"B","spaceType":"GROUP_CHAT","externalUserAllowed":true,"spaceUri":"https://chat.example/B"}]})"));
    const QList<GoogleChatSpace> spaces = awaitTask(f.client->accessibleSpaces(authSettings));
    QCOMPARE(spaces.size(), 2);
    // The label "B" sorts before "spaces/A", so the spaces come back in the reverse of the order
    // in the answer.
    QCOMPARE(spaces[0],
        (GoogleChatSpace{QStringLiteral("spaces/B"), QStringLiteral("B"), QStringLiteral("GROUP_CHAT"), true,
            QUrl(QStringLiteral("https://chat.example/B"))}));
    // The defaults for absent fields: an empty display name, the type "SPACE", no external users
    // and no URI.
    QCOMPARE(spaces[1],
        (GoogleChatSpace{
            QStringLiteral("spaces/A"), QString(), QStringLiteral("SPACE"), false, std::nullopt}));
}

void GoogleChatClientTests::repeatedPageTokenEndsTheListing()
{
    Fixture f;
    // The handler names the same next page without end. The first request has no token and the
    // second sends "again"; when that token comes back once more the listing stops, and the space
    // that was listed twice is returned once.
    f.server.setHandler([](const LoopbackHTTPServer::Request&) {
        return Reply::json(200, R"({"spaces":[{"name":"spaces/A"}],"nextPageToken":"again"})");
    });
    const QList<GoogleChatSpace> spaces = awaitTask(f.client->accessibleSpaces(authSettings));
    QCOMPARE(spaces.size(), 1);
    QCOMPARE(f.server.requests().size(), 2);
}

void GoogleChatClientTests::failingPageFailsTheListing()
{
    Fixture f;
    f.server.enqueue(Reply::json(200, R"({"spaces":[{"name":"spaces/A"}],"nextPageToken":"p2"})"));
    // The space on the second page has no name, which is required. The call throws and does not
    // return the space already read from the first page.
    f.server.enqueue(Reply::json(200, R"({"spaces":[{"displayName":"no name"}]})"));
    QVERIFY_THROWS_EXCEPTION(DecodingError, awaitTask(f.client->accessibleSpaces(authSettings)));
}

void GoogleChatClientTests::viewerNameFromAccountOrMembership()
{
    Fixture f;
    const GoogleChatSpace space{
        QStringLiteral("spaces/S"), QStringLiteral("S"), QStringLiteral("SPACE"), false, std::nullopt};
    const GoogleChatAccount known{
        QStringLiteral("a+b@example.com"), std::nullopt, QStringLiteral("users/42")};
    // The account already has its user ID, so the name is returned without asking the server.
    QCOMPARE(awaitTask(f.client->currentUserName(known, space, authSettings)), QStringLiteral("users/42"));
    QVERIFY(f.server.requests().isEmpty());

    f.server.enqueue(
        Reply::json(200, R"({"name":"spaces/S/members/1","member":{"name":"users/77"},"state":"JOINED"})"));
    // An empty ID counts as none, so the membership is looked up by email. The blank in the email
    // tests that it is encoded once in the path.
    const GoogleChatAccount emptyID{QStringLiteral("a b@example.com"), std::nullopt, QString()};
    QCOMPARE(awaitTask(f.client->currentUserName(emptyID, space, authSettings)), QStringLiteral("users/77"));
    QCOMPARE(f.server.requests().first().target, QByteArray("/v1/spaces/S/members/a%20b@example.com"));
    // The earlier call sent nothing, so the first logged call belongs to the membership lookup.
    QCOMPARE(f.calls().first().method, QStringLiteral("spaces.members.get"));
}

void GoogleChatClientTests::membershipWithoutMemberFails()
{
    Fixture f;
    // An absent member passes decoding and is reported as an invalid response, unlike a space
    // without a name, which fails to decode.
    f.server.enqueue(Reply::json(200, R"({"name":"spaces/S/members/1"})"));
    const GoogleChatSpace space{
        QStringLiteral("spaces/S"), QString(), QStringLiteral("SPACE"), false, std::nullopt};
    const GoogleChatAccount account{QStringLiteral("v@example.com"), std::nullopt, std::nullopt};
    const GoogleChatAPIClientError error
        = expectClientError(f.client->currentUserName(account, space, authSettings));
    QCOMPARE(error.errorDescription(), QStringLiteral("Google Chat returned an invalid response."));
}

// Provides a main with a QCoreApplication, whose event loop the network code needs, and no GUI.
// The moc output is included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(GoogleChatClientTests)
#include "tst_google_chat_client.moc"
