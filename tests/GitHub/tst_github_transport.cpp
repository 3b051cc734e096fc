/*
 * Exercises the GitHub client from request to stored answer: headers, paging, revalidation,
 * rate-limit waits, retries, GraphQL errors and token renewal. Most tests queue replies on a
 * loopback HTTP server, or set a handler, and then run a request coroutine to its end with
 * awaitTask or awaitFailure. They then compare what the server received, which sleeps the manual
 * clock recorded, and what the SQLite store kept. Waits go through that clock, so a wait of a day
 * costs no real time. The transport-failure test replaces the server with a scripted loader.
 */
#include "GitHubTestSupport.h"

#include "Foundation/CancellationError.h"
#include "GitHub/GitHubQueries.h"

#include "Support/AwaitTask.h"
#include "Support/ScriptedDataLoader.h"

#include <QJsonDocument>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Reply = LoopbackHTTPServer::Reply;
using ClientKind = GitHubAPIClientError::Kind;

// addColumn and QFETCH carry values through Qt's meta-type system, and the transport-failure table
// has a column of this type.
Q_DECLARE_METATYPE(HTTPTransportError::Kind)

namespace {

// The null name lets a test check that a missing value decodes to an empty optional, and the login
// tells this answer from others queued before it.
const QByteArray userBody = R"({"login":"octocat","name":null,"html_url":"https://github.com/octocat"})";

// Hands back the task without awaiting it, so a test can hold two requests at once. The fixture is
// taken by reference and must outlive the task. The path makes the stored answer's key
// "rest:/user".
QCoro::Task<RESTPage<UserDTO>> fetchUser(GitHubClientFixture& f, std::stop_token stop = {})
{
    return f.client->requests().restPage<UserDTO>(QStringLiteral("/user"), gitHubAppSettings(), stop);
}

// Gives the statuses in the order the attempts were made: the store lists the newest call first,
// so the entries are walked backwards. An attempt that got no HTTP answer appears as nullopt.
QList<std::optional<int>> loggedStatuses(SQLiteNotificationStore& store)
{
    QList<std::optional<int>> statuses;
    // The limit of 100 is far above the six attempts a request makes at most, so no attempt is cut
    // from the list.
    const QList<APICallLogEntry> entries = store.loadRecentAPICalls(100);
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        statuses.append(it->statusCode);
    }
    return statuses;
}

// Builds a bucket with no requests remaining. resetIn counts seconds from now; nullopt leaves
// resetAt unset, which is a used-up quota whose end is unknown.
RateLimitBucket blockedBucket(const QString& resource, Timestamp now, std::optional<double> resetIn)
{
    RateLimitBucket bucket;
    bucket.resource = resource;
    bucket.limit = 5000;
    bucket.remaining = 0;
    if (resetIn) {
        bucket.resetAt = now + *resetIn;
    }
    bucket.updatedAt = now;
    return bucket;
}

} // namespace

// Qt Test runs a function once for each row of the _data slot that shares its name. Each test
// builds its own fixture, or its own loader, clock and store, so queued replies and recorded
// sleeps do not carry over from one row to the next.
class GitHubTransportTests : public QObject {
    Q_OBJECT

private slots:
    void requestCarriesTheAPIHeadersAndIsLoggedAndStored();
    void entityTagRevalidatesAndA304IsServedFromTheCache();
    void notModifiedWithNothingStoredIsAnInvalidResponse();
    void pagesFollowTheNextLinkOnTheAPIHost();
    void notModifiedPageContinuesWithTheStoredNextLink();
    void retryAfterIsWaitedThroughTheClock_data();
    void retryAfterIsWaitedThroughTheClock();
    void primaryRateLimitWaitsForTheReset();
    void secondaryRateLimitBacksOff();
    void forbiddenWithoutRateLimitIsReturnedAtOnce();
    void serverErrorsRetryOnlyWithRetryAfter();
    void tooManyRequestsSixTimesIsReturned();
    void transportFailuresBackOffAndGiveUpAfterSixAttempts_data();
    void transportFailuresBackOffAndGiveUpAfterSixAttempts();
    void storedBlockDelaysOnlyItsOwnQuota();
    void storedBlockWaitsAtMostADay();
    void exhaustedQuotaWithoutResetDoesNotHoldRequests();
    void gateWaitIsCancellable();
    void unusableRetryAfterIsNoWait_data();
    void unusableRetryAfterIsNoWait();
    void errorStatusesAreStoredBeforeTheyFail();
    void restBodyThatDoesNotDecodeNamesThePath();
    void graphqlSendsTheEnvelope();
    void graphqlAnswers_data();
    void graphqlAnswers();
    void graphqlBodyThatDoesNotDecodeFailsAsDecoding();
    void missingTokenSendsNothing();
    void expiredTokenIsRenewedOnceForConcurrentCallers();
    void failedRenewalReachesEveryWaitingCaller();
    void renewedTokenThatCannotBeSavedSendsNothing();
    void supersededAnswersAreRemoved();
};

// Follows one successful request through to its traces: the headers sent, the log entry, the
// stored answer and the rate-limit bucket read from the reply headers.
void GitHubTransportTests::requestCarriesTheAPIHeadersAndIsLoggedAndStored()
{
    GitHubClientFixture f;
    f.server.enqueue(jsonReply(200, userBody,
        {{"ETag", "\"v1\""}, {"X-RateLimit-Limit", "5000"}, {"X-RateLimit-Remaining", "4999"},
            {"X-RateLimit-Resource", "core"}}));
    const RESTPage<UserDTO> page = awaitTask(fetchUser(f));
    QCOMPARE(page.value.login, QStringLiteral("octocat"));
    QVERIFY(!page.value.name);
    // The reply has no Link header, so there is no further page.
    QVERIFY(!page.nextPath);

    const LoopbackHTTPServer::Request& request = f.server.requests().at(0);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/user"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer ghu_current"));
    QCOMPARE(request.header("Accept"), QByteArray("application/vnd.github+json"));
    QCOMPARE(request.header("X-GitHub-Api-Version"), QByteArray("2026-03-10"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Tarnwhistle/0.1"));
    // Nothing is stored yet, so there is no entity tag to revalidate with.
    QVERIFY(!request.header("If-None-Match"));

    const QList<APICallLogEntry> log = f.store->loadRecentAPICalls(10);
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).method, QStringLiteral("GET /user"));
    QCOMPARE(log.at(0).statusCode, std::optional<int>(200));
    QCOMPARE(log.at(0).url, f.server.url(QStringLiteral("/user")));

    // The key is "rest:" followed by the request path. The entity tag is kept with its quotes,
    // since it has to go back to the server exactly as it came.
    const std::optional<CachedAPIResponse> stored = f.store->loadAPIResponse(QStringLiteral("rest:/user"));
    QVERIFY(stored);
    QCOMPARE(stored->etag, std::optional<QString>(QStringLiteral("\"v1\"")));
    QCOMPARE(stored->body, userBody);
    const RateLimitSnapshot snapshot = f.store->loadRateLimitSnapshot();
    QCOMPARE(snapshot.buckets.size(), 1);
    QCOMPARE(snapshot.buckets.at(0).remaining, std::optional<qint64>(4999));
}

// The first reply stores a body and its weak tag; the second request sends that tag, and the empty
// 304 is answered with the stored body. The header name is lower case here to show that its case
// does not matter.
void GitHubTransportTests::entityTagRevalidatesAndA304IsServedFromTheCache()
{
    GitHubClientFixture f;
    f.server.enqueue(jsonReply(200, userBody, {{"etag", "W/\"abc\""}}));
    f.server.enqueue(Reply{304, {{"ETag", "W/\"abc\""}}, {}});
    awaitTask(fetchUser(f));
    const CachedAPIResponse first = *f.store->loadAPIResponse(QStringLiteral("rest:/user"));
    // Moves the time on, so that an entry saved anew by the 304 would carry a different time from
    // the copy taken above.
    f.clock.advance(60);

    const RESTPage<UserDTO> page = awaitTask(fetchUser(f));
    QCOMPARE(page.value.login, QStringLiteral("octocat"));
    QVERIFY(!page.nextPath);
    QCOMPARE(f.server.requests().at(1).header("If-None-Match"), QByteArray("W/\"abc\""));
    // The 304 is logged but leaves the stored answer as it was.
    QCOMPARE(loggedStatuses(*f.store), (QList<std::optional<int>>{200, 304}));
    QCOMPARE(*f.store->loadAPIResponse(QStringLiteral("rest:/user")), first);
}

// A 304 has no body of its own. With no stored answer to stand in for it, the request must fail
// instead of giving an empty user.
void GitHubTransportTests::notModifiedWithNothingStoredIsAnInvalidResponse()
{
    GitHubClientFixture f;
    f.server.enqueue(Reply{304, {}, {}});
    const auto error = awaitFailure<GitHubAPIClientError>(fetchUser(f));
    QVERIFY(error);
    QCOMPARE(error->kind(), ClientKind::invalidResponse);
    QCOMPARE(error->errorDescription(), QStringLiteral("GitHub returned an invalid response."));
}

void GitHubTransportTests::pagesFollowTheNextLinkOnTheAPIHost()
{
    GitHubClientFixture f;
    const QByteArray base = f.server.baseURL().toString().toUtf8();
    // The header holds three links: a "next" on another host, a "last" on the API host and a
    // "next" on the API host. Only the third may be followed; taking the first would send the
    // request, and its bearer token, to a foreign host.
    const QByteArray link = "<https://elsewhere.example/user/repos?page=9>; rel=\"next\", <" + base
        + "/user/repos?per_page=100&page=3>; rel=\"last\", <" + base
        + "/user/repos?per_page=100&page=2>; rel=\"next\"";
    f.server.enqueue(jsonReply(200, R"([{"full_name":"a/one","private":false}])", {{"Link", link}}));
    f.server.enqueue(jsonReply(200, R"([{"full_name":"a/two","private":true}])"));

    // Pages as a caller would: nextPath is a path without the host, ready to be passed to restPage
    // again. The second reply has no Link header, so nextPath comes back empty and the loop ends.
    QList<QString> names;
    std::optional<QString> path = QStringLiteral("/user/repos?per_page=100");
    while (path) {
        const auto page
            = awaitTask(f.client->requests().restPage<QList<RepositoryDTO>>(*path, gitHubAppSettings()));
        for (const RepositoryDTO& repository : page.value) {
            names.append(repository.fullName);
        }
        path = page.nextPath;
    }
    QCOMPARE(names, (QList<QString>{QStringLiteral("a/one"), QStringLiteral("a/two")}));
    QCOMPARE(f.targets(),
        (QList<QString>{
            QStringLiteral("/user/repos?per_page=100"), QStringLiteral("/user/repos?per_page=100&page=2")}));
    // The query is part of the key, so each page has its own stored answer and does not overwrite
    // the one before it.
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("rest:/user/repos?per_page=100&page=2")));
}

// Paging must not stop at a page that has not changed.
void GitHubTransportTests::notModifiedPageContinuesWithTheStoredNextLink()
{
    GitHubClientFixture f;
    const QByteArray link
        = "<" + f.server.baseURL().toString().toUtf8() + "/user/installations?page=2>; rel=\"next\"";
    f.server.enqueue(jsonReply(200, R"({"installations":[{"id":1}]})", {{"ETag", "\"p1\""}, {"Link", link}}));
    // This 304 carries no Link header, so the next path checked below can only come from the
    // stored first answer.
    f.server.enqueue(Reply{304, {}, {}});
    const QString path = QStringLiteral("/user/installations");
    awaitTask(f.client->requests().restPage<InstallationsResponse>(path, gitHubAppSettings()));
    const auto page
        = awaitTask(f.client->requests().restPage<InstallationsResponse>(path, gitHubAppSettings()));
    QCOMPARE(page.value.installations.size(), 1);
    QCOMPARE(page.nextPath, std::optional<QString>(QStringLiteral("/user/installations?page=2")));
}

// The wait column is the exact sleep in seconds that the client should ask of the clock before its
// second attempt.
void GitHubTransportTests::retryAfterIsWaitedThroughTheClock_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<double>("wait");
    QTest::newRow("429 after 2 s") << 429 << QByteArray("2") << 2.0;
    // Even a success that carries Retry-After is asked for again, and its own body is dropped.
    QTest::newRow("200 after 1 s") << 200 << QByteArray("1") << 1.0;
    QTest::newRow("503 after 5 s") << 503 << QByteArray("5") << 5.0;
    QTest::newRow("fraction") << 429 << QByteArray("1.5") << 1.5;
    // Zero gives nothing to wait for, but the header still marks this 403 as a rate limit. The
    // client therefore retries after the first back-off step, 0.35 s, where a plain 403 would be
    // returned at once.
    QTest::newRow("403 with zero backs off") << 403 << QByteArray("0") << 0.35;
}

void GitHubTransportTests::retryAfterIsWaitedThroughTheClock()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(double, wait);
    GitHubClientFixture f;
    // The login differs from the one in userBody, so the check below proves that the page came
    // from the second reply.
    f.server.enqueue(jsonReply(status, R"({"login":"first"})", {{"Retry-After", retryAfter}}));
    f.server.enqueue(jsonReply(200, userBody));
    const RESTPage<UserDTO> page = awaitTask(fetchUser(f));
    QCOMPARE(page.value.login, QStringLiteral("octocat"));
    QCOMPARE(f.clock.sleeps(), QList<double>{wait});
    QCOMPARE(loggedStatuses(*f.store), (QList<std::optional<int>>{status, 200}));
}

// A 403 with no requests remaining is waited out until the reset time the server names, and then
// sent again.
void GitHubTransportTests::primaryRateLimitWaitsForTheReset()
{
    GitHubClientFixture f;
    // The header holds whole Unix seconds, so the fraction of the current time is dropped. If now
    // ends in .4, the reset is 9.6 s away and not 10, which is why the sleep is compared with a
    // tolerance of one second.
    const QByteArray reset = QByteArray::number(qint64(f.clock.now().unixSeconds()) + 10);
    f.server.enqueue(jsonReply(403, R"({"message":"API rate limit exceeded"})",
        {{"x-ratelimit-limit", "5000"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", reset}}));
    f.server.enqueue(jsonReply(200, userBody));
    awaitTask(fetchUser(f));
    QCOMPARE(f.clock.sleeps().size(), 1);
    QVERIFY(qAbs(f.clock.sleeps().at(0) - 10) < 1);
    QCOMPARE(loggedStatuses(*f.store), (QList<std::optional<int>>{403, 200}));
    // The refusal's body is kept with the bucket as its last error, even though the request itself
    // succeeded later.
    const RateLimitBucket bucket = f.store->loadRateLimitSnapshot().buckets.at(0);
    QCOMPARE(
        bucket.lastError, std::optional<QString>(QStringLiteral(R"({"message":"API rate limit exceeded"})")));
}

// Without any rate-limit header, the message alone marks this 403 as a rate limit, and it is
// matched whatever its case. No time is given, so the first back-off step is used.
void GitHubTransportTests::secondaryRateLimitBacksOff()
{
    GitHubClientFixture f;
    f.server.enqueue(jsonReply(403, R"({"message":"You have exceeded a SECONDARY RATE limit."})"));
    f.server.enqueue(jsonReply(200, userBody));
    awaitTask(fetchUser(f));
    QCOMPARE(f.clock.sleeps(), QList<double>{0.35});
}

// An ordinary refusal must fail after one request, since repeating it would not help.
void GitHubTransportTests::forbiddenWithoutRateLimitIsReturnedAtOnce()
{
    GitHubClientFixture f;
    // A remaining count written "00" is not taken for a used-up quota, so this header does not
    // turn the 403 into a rate limit.
    f.server.enqueue(
        jsonReply(403, R"({"message":"Resource not accessible"})", {{"x-ratelimit-remaining", "00"}}));
    const auto error = awaitFailure<GitHubAPIClientError>(fetchUser(f));
    QVERIFY(error);
    QCOMPARE(error->kind(), ClientKind::httpStatus);
    QCOMPARE(error->statusCode(), 403);
    // GitHub's message, not its JSON document; the whole body stays with the error.
    QCOMPARE(error->errorDescription(), QStringLiteral("GitHub returned HTTP 403: Resource not accessible"));
    QCOMPARE(error->texts(), QList<QString>{QStringLiteral(R"({"message":"Resource not accessible"})")});
    QCOMPARE(f.server.requests().size(), 1);
    QVERIFY(f.clock.sleeps().isEmpty());
}

// A 500 without Retry-After fails at once; the 503 row of the Retry-After table is the counterpart
// that is sent again.
void GitHubTransportTests::serverErrorsRetryOnlyWithRetryAfter()
{
    GitHubClientFixture f;
    f.server.enqueue(Reply{500, {}, {}});
    const auto error = awaitFailure<GitHubAPIClientError>(fetchUser(f));
    QVERIFY(error);
    // The body is empty, so nothing follows the colon.
    QCOMPARE(error->errorDescription(), QStringLiteral("GitHub returned HTTP 500: "));
    QCOMPARE(f.server.requests().size(), 1);
    QVERIFY(f.clock.sleeps().isEmpty());
}

// Six refusals use up the attempts, and the last one is returned to the caller as an error.
void GitHubTransportTests::tooManyRequestsSixTimesIsReturned()
{
    GitHubClientFixture f;
    for (int i = 0; i < 6; ++i) {
        f.server.enqueue(jsonReply(429, R"({"message":"slow down"})"));
    }
    const auto error = awaitFailure<GitHubAPIClientError>(fetchUser(f));
    QVERIFY(error);
    QCOMPARE(error->statusCode(), 429);
    QCOMPARE(f.server.requests().size(), 6);
    // Each wait doubles the one before: 0.35, 0.7, 1.4, 2.8, 5.6. Six attempts have five gaps, and
    // no sleep follows the last attempt.
    QCOMPARE(f.clock.sleeps(), (QList<double>{0.35, 0.7, 1.4, 2.8, 5.6}));
    // Every attempt is logged as its own call, so the rate-limited count is six and not one.
    QCOMPARE(f.store->loadRateLimitedAPICallCount(
                 NotificationSource::github, Timestamp::distantPast(), f.clock.now()),
        qint64(6));
}

// failures is how many errors are scripted ahead of the good answer, sends is how many requests
// should reach the loader, and succeeds tells whether the answer is reached.
void GitHubTransportTests::transportFailuresBackOffAndGiveUpAfterSixAttempts_data()
{
    QTest::addColumn<HTTPTransportError::Kind>("kind");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("sends");
    QTest::addColumn<bool>("succeeds");
    using Kind = HTTPTransportError::Kind;
    // The sixth attempt is the last one allowed, so five failures can still end well, while the
    // six of the next row use up every attempt and leave the answer untouched.
    QTest::newRow("five time-outs, then an answer") << Kind::timedOut << 5 << 6 << true;
    QTest::newRow("six time-outs") << Kind::timedOut << 6 << 6 << false;
    QTest::newRow("connection lost twice") << Kind::networkConnectionLost << 2 << 3 << true;
    QTest::newRow("cannot connect") << Kind::cannotConnectToHost << 1 << 2 << true;
    QTest::newRow("name lookup") << Kind::dnsLookupFailed << 1 << 2 << true;
    // A failure of no known passing kind is not retried: one send, no sleep.
    QTest::newRow("other failure") << Kind::other << 1 << 1 << false;
}

// The loopback server cannot make a connection time out without really waiting, and Qt resends
// a GET once by itself when a connection closes early, so the transport failures are scripted.
void GitHubTransportTests::transportFailuresBackOffAndGiveUpAfterSixAttempts()
{
    QFETCH(HTTPTransportError::Kind, kind);
    QFETCH(int, failures);
    QFETCH(int, sends);
    QFETCH(bool, succeeds);
    ScriptedDataLoader loader;
    ManualClock clock;
    const auto store = SQLiteNotificationStore::inMemory(clock);
    MemoryTokenStore tokens;
    tokens.token = AuthToken{QStringLiteral("t"), std::nullopt, QStringLiteral("bearer"), {}, {}, {}};
    GitHubAPIClient client(tokens, *store, loader, clock);
    // The failures are scripted before the answer, so the request meets them first.
    for (int i = 0; i < failures; ++i) {
        loader.fail(HTTPTransportError(kind));
    }
    HTTPResponse answer;
    answer.body = userBody;
    answer.url = QUrl(QStringLiteral("https://api.github.com/user"));
    loader.answerResponse(answer);

    // awaitFailure gives an empty optional when the task ends without this error, so a single call
    // serves both the rows that succeed and those that fail.
    const auto error = awaitFailure<HTTPTransportError>(
        client.requests().restPage<UserDTO>(QStringLiteral("/user"), gitHubAppSettings()));
    QCOMPARE(!error, succeeds);
    if (error) {
        QCOMPARE(error->kind(), kind);
    }
    QCOMPARE(loader.requests().size(), sends);
    const QList<double> backoff{0.35, 0.7, 1.4, 2.8, 5.6};
    // A request that succeeds has slept once per failure; one that gives up has slept once less
    // than it sent. Two lost connections give 0.35 and 0.7, six time-outs give all five steps, and
    // the "other" row gives an empty list.
    QCOMPARE(clock.sleeps(), backoff.mid(0, succeeds ? failures : sends - 1));
    // An attempt that fails in transport is logged without a status. The smaller number is the
    // count of failures that were really met.
    QCOMPARE(loggedStatuses(*store).count(std::nullopt), qsizetype(std::min(failures, sends)));
}

// A stored bucket holds back only requests that count against the same resource. The "graphql"
// block of 30 s leaves /user alone, while the "core" block of 10 s delays it by just that long.
void GitHubTransportTests::storedBlockDelaysOnlyItsOwnQuota()
{
    GitHubClientFixture f;
    f.store->saveRateLimit(blockedBucket(QStringLiteral("graphql"), f.clock.now(), 30));
    f.server.enqueue(jsonReply(200, userBody));
    awaitTask(fetchUser(f));
    QVERIFY(f.clock.sleeps().isEmpty());

    f.store->saveRateLimit(blockedBucket(QStringLiteral("core"), f.clock.now(), 10));
    f.server.enqueue(jsonReply(200, userBody));
    awaitTask(fetchUser(f));
    QCOMPARE(f.clock.sleeps(), QList<double>{10});
}

void GitHubTransportTests::storedBlockWaitsAtMostADay()
{
    GitHubClientFixture f;
    f.store->saveRateLimit(blockedBucket(QStringLiteral("core"), f.clock.now(), 200000));
    f.server.enqueue(jsonReply(200, userBody));
    awaitTask(fetchUser(f));
    // The reset lies 200,000 s ahead, but the wait is cut to 86,400 s, one day, and the request
    // goes out after that single sleep.
    QCOMPARE(f.clock.sleeps(), QList<double>{86400});
}

// With nothing remaining and no reset time there is no moment to wait for, so the request is sent
// at once and the server decides.
void GitHubTransportTests::exhaustedQuotaWithoutResetDoesNotHoldRequests()
{
    GitHubClientFixture f;
    f.store->saveRateLimit(blockedBucket(QStringLiteral("core"), f.clock.now(), std::nullopt));
    f.server.enqueue(jsonReply(200, userBody));
    QCOMPARE(awaitTask(fetchUser(f)).value.login, QStringLiteral("octocat"));
    QVERIFY(f.clock.sleeps().isEmpty());
}

void GitHubTransportTests::gateWaitIsCancellable()
{
    GitHubClientFixture f;
    // The block gives the request something to wait for, so the stop is met before anything is
    // sent.
    f.store->saveRateLimit(blockedBucket(QStringLiteral("core"), f.clock.now(), 100));
    std::stop_source stop;
    // Stop is requested before the request is made, so the test does not depend on when the wait
    // begins.
    stop.request_stop();
    QVERIFY(awaitFailure<CancellationError>(fetchUser(f, stop.get_token())));
    QVERIFY(f.server.requests().isEmpty());
}

// The stored column tells whether the header still leaves a rate-limit bucket behind.
void GitHubTransportTests::unusableRetryAfterIsNoWait_data()
{
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<bool>("stored");
    QTest::newRow("overflow") << QByteArray("1e999") << false;
    QTest::newRow("infinity") << QByteArray("inf") << false;
    QTest::newRow("not a number") << QByteArray("nan") << false;
    // Minus five is a finite number, so a bucket is saved, but its deadline is already past and
    // blocks nothing.
    QTest::newRow("negative") << QByteArray("-5") << true;
    // Only decimal notation is read; taken as hexadecimal, this would be a wait of 16 s.
    QTest::newRow("hexadecimal") << QByteArray("0x10") << false;
    QTest::newRow("HTTP date") << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << false;
}

void GitHubTransportTests::unusableRetryAfterIsNoWait()
{
    QFETCH(QByteArray, retryAfter);
    QFETCH(bool, stored);
    GitHubClientFixture f;
    // A success is returned at once; a deadline that cannot be kept is not stored, where it
    // would read back as no block at all.
    f.server.enqueue(jsonReply(200, userBody, {{"Retry-After", retryAfter}}));
    awaitTask(fetchUser(f));
    QVERIFY(f.clock.sleeps().isEmpty());
    const QList<RateLimitBucket> buckets = f.store->loadRateLimitSnapshot().buckets;
    // No other rate-limit header is sent, so a bucket here can only come from Retry-After.
    QCOMPARE(buckets.size(), stored ? 1 : 0);
    if (stored) {
        QVERIFY(!buckets.at(0).isBlocked(f.clock.now()));
    }
    // A refusal that carries it is still a rate limit, waited out by the back-off.
    f.server.enqueue(jsonReply(429, "{}", {{"Retry-After", retryAfter}}));
    f.server.enqueue(jsonReply(200, userBody));
    awaitTask(fetchUser(f));
    // The clock's list covers both requests, so the single entry also shows that the first one
    // added no sleep.
    QCOMPARE(f.clock.sleeps(), QList<double>{0.35});
}

// An error answer goes into the store under the same key as a success would, and only then does
// the request fail.
void GitHubTransportTests::errorStatusesAreStoredBeforeTheyFail()
{
    GitHubClientFixture f;
    f.server.enqueue(jsonReply(404, R"({"message":"Not Found"})"));
    const auto error = awaitFailure<GitHubAPIClientError>(fetchUser(f));
    QVERIFY(error);
    QCOMPARE(error->errorDescription(), QStringLiteral("GitHub returned HTTP 404: Not Found"));
    const std::optional<CachedAPIResponse> stored = f.store->loadAPIResponse(QStringLiteral("rest:/user"));
    QVERIFY(stored);
    QCOMPARE(stored->statusCode, 404);
}

// An answer is stored before it is decoded, so a body that does not fit fails again in the same
// way when a later 304 serves it from the store.
void GitHubTransportTests::restBodyThatDoesNotDecodeNamesThePath()
{
    GitHubClientFixture f;
    f.server.enqueue(jsonReply(200, R"({"name":"x"})", {{"ETag", "\"e\""}}));
    f.server.enqueue(Reply{304, {}, {}});
    // The first round meets the 200 and the second the 304. Only the second description gains "
    // (cached)", which tells a maintainer that the bad body came from the store.
    for (const QString& suffix : {QString(), QStringLiteral(" (cached)")}) {
        const auto error = awaitFailure<GitHubAPIClientError>(fetchUser(f));
        QVERIFY(error);
        QCOMPARE(error->kind(), ClientKind::decoding);
        QCOMPARE(error->errorDescription(),
            QStringLiteral("Could not decode GitHub API response for /user") + suffix
                + QStringLiteral(": $.login: missing key"));
    }
    // The ID is a string where a number is expected. The reported path uses the JSON key and the
    // array index, so it points at the exact value.
    f.server.enqueue(jsonReply(200, R"({"workflow_runs":[{"id":"7"}]})"));
    const auto runsError = awaitFailure<GitHubAPIClientError>(
        f.client->requests().restPage<WorkflowRunsResponse>(QStringLiteral("/runs"), gitHubAppSettings()));
    QVERIFY(runsError);
    // value(1) gives an empty string when the list is too short, so the comparison fails instead
    // of reading past the end.
    QCOMPARE(runsError->texts().value(1), QStringLiteral("$.workflow_runs[0].id: expected Int64"));
}

void GitHubTransportTests::graphqlSendsTheEnvelope()
{
    GitHubClientFixture f;
    f.server.enqueue(jsonReply(200, R"({"data":{"search":{"nodes":[]}}})"));
    const GraphQLSearchResponse answer = awaitTask(
        f.client->requests().graphqlSearch(QStringLiteral("repo:a/b is:open"), gitHubAppSettings()));
    QVERIFY(answer.search.nodes.isEmpty());
    const LoopbackHTTPServer::Request& request = f.server.requests().at(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/graphql"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer ghu_current"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // QJsonObject lists its keys in sorted order, so this comparison is stable and also shows that
    // the envelope holds nothing else.
    QCOMPARE(body.keys(), (QStringList{QStringLiteral("query"), QStringLiteral("variables")}));
    QCOMPARE(body.value(QStringLiteral("query")).toString(), GitHubQueries::searchQuery());
    // The name "query" is used at two levels: outside it is the GraphQL document, and inside the
    // variables it is the search text.
    QCOMPARE(body.value(QStringLiteral("variables")).toObject(),
        (QJsonObject{{QStringLiteral("query"), QStringLiteral("repo:a/b is:open")}}));
    // GraphQL calls are logged under one name instead of by method and path, and their answers are
    // stored under "graphql:" and the search text.
    QCOMPARE(f.store->loadRecentAPICalls(1).at(0).method, QStringLiteral("GraphQL"));
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("graphql:repo:a/b is:open")));
}

// The replies are sent with HTTP 200, so success is decided by the body alone. An empty failure
// column means that the request should succeed.
void GitHubTransportTests::graphqlAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    // Errors win over data that came with them. Their messages are joined by a line break, and
    // extra members such as path are ignored.
    QTest::newRow("errors with data") << QByteArray(
        R"({"data":{"search":{"nodes":[]}},"errors":[{"message":"A"},{"message":"B","path":["x"]}]})")
                                      << QStringLiteral("A\nB");
    QTest::newRow("errors without data")
        << QByteArray(R"({"errors":[{"message":"Bad credentials"}]})") << QStringLiteral("Bad credentials");
    // An empty error list counts as no errors, so the data is used; without data, as in the next
    // row, the answer is invalid.
    QTest::newRow("empty errors with data")
        << QByteArray(R"({"data":{"search":{"nodes":[]}},"errors":[]})") << QString();
    QTest::newRow("empty errors without data")
        << QByteArray(R"({"errors":[]})") << QStringLiteral("GitHub returned an invalid response.");
    QTest::newRow("null data") << QByteArray(R"({"data":null})")
                               << QStringLiteral("GitHub returned an invalid response.");
    QTest::newRow("neither") << QByteArray("{}") << QStringLiteral("GitHub returned an invalid response.");
}

void GitHubTransportTests::graphqlAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    GitHubClientFixture f;
    f.server.enqueue(jsonReply(200, body));
    const auto error = awaitFailure<GitHubAPIClientError>(
        f.client->requests().graphqlSearch(QStringLiteral("q"), gitHubAppSettings()));
    QCOMPARE(error.has_value(), !failure.isEmpty());
    if (error) {
        QCOMPARE(error->errorDescription(), failure);
    }
}

// A GraphQL body that does not fit reaches the caller as a plain DecodingError, whereas the REST
// calls wrap it in a GitHubAPIClientError that names the request path. Paths count from the root
// of the whole answer, so they include "errors" or "data".
void GitHubTransportTests::graphqlBodyThatDoesNotDecodeFailsAsDecoding()
{
    GitHubClientFixture f;
    f.server.enqueue(jsonReply(200, R"({"errors":[{"locations":[]}]})"));
    f.server.enqueue(jsonReply(200, R"({"data":{"search":{"nodes":[{"__typename":"Issue"}]}}})"));
    const auto missingMessage = awaitFailure<DecodingError>(
        f.client->requests().graphqlSearch(QStringLiteral("q"), gitHubAppSettings()));
    QVERIFY(missingMessage);
    QCOMPARE(missingMessage->errorDescription(), QStringLiteral("$.errors[0].message: missing key"));
    const auto missingID = awaitFailure<DecodingError>(
        f.client->requests().graphqlSearch(QStringLiteral("q"), gitHubAppSettings()));
    QVERIFY(missingID);
    QCOMPARE(missingID->errorDescription(), QStringLiteral("$.data.search.nodes[0].id: missing key"));
}

// The token is looked up before anything is sent or logged, so a signed-out user leaves no trace
// in the call log.
void GitHubTransportTests::missingTokenSendsNothing()
{
    GitHubClientFixture f;
    f.tokens.token.reset();
    const auto error = awaitFailure<GitHubAPIClientError>(fetchUser(f));
    QVERIFY(error);
    QCOMPARE(error->errorDescription(), QStringLiteral("Sign in to GitHub first."));
    QVERIFY(f.server.requests().isEmpty());
    QVERIFY(f.store->loadRecentAPICalls(10).isEmpty());
}

// Two requests that find the token about to expire must share one renewal. A second one would
// spend the refresh token again and save twice.
void GitHubTransportTests::expiredTokenIsRenewedOnceForConcurrentCallers()
{
    GitHubClientFixture f;
    // The token is still valid for 30 s, yet it is renewed: renewal starts ahead of the expiry, so
    // that a token does not run out on its way.
    f.tokens.token->expiresAt = f.clock.now() + 30;
    // Replies are chosen by path and not from a queue, so the test does not depend on the order in
    // which the concurrent requests arrive.
    f.server.setHandler([](const LoopbackHTTPServer::Request& request) {
        if (request.path() == QLatin1String("/login/oauth/access_token")) {
            return jsonReply(200, R"({"access_token":"ghu_renewed","token_type":"bearer","expires_in":28800,
                "refresh_token":"ghr_renewed","refresh_token_expires_in":15897600})");
        }
        return jsonReply(200, userBody);
    });
    // A QCoro task starts running when it is called, so both requests are under way before either
    // is awaited.
    auto first = fetchUser(f);
    auto second = fetchUser(f);
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    // A later request takes the saved token without renewing again.
    awaitTask(fetchUser(f));

    QCOMPARE(f.targets(),
        (QList<QString>{QStringLiteral("/login/oauth/access_token"), QStringLiteral("/user"),
            QStringLiteral("/user"), QStringLiteral("/user")}));
    QCOMPARE(f.tokens.saves, 1);
    QCOMPARE(f.tokens.token->accessToken, QStringLiteral("ghu_renewed"));
    // Request 0 is the renewal itself, so the check starts at 1. A missing header reads as "none"
    // and fails the comparison.
    for (qsizetype i = 1; i < f.server.requests().size(); ++i) {
        QCOMPARE(f.server.requests().at(i).header("Authorization").value_or("none"),
            QByteArray("Bearer ghu_renewed"));
    }
}

// The refusal arrives with HTTP 200 and is recognised by the error in its body. Both callers get
// it from the one renewal request, and nothing is saved or sent to /user.
void GitHubTransportTests::failedRenewalReachesEveryWaitingCaller()
{
    GitHubClientFixture f;
    f.tokens.token->expiresAt = f.clock.now() - 1;
    f.server.enqueue(jsonReply(200,
        R"({"error":"bad_refresh_token","error_description":"The refresh token passed is incorrect or expired."})"));
    auto first = fetchUser(f);
    auto second = fetchUser(f);
    QVERIFY(awaitFailure<DeviceFlowError>(std::move(first)));
    QVERIFY(awaitFailure<DeviceFlowError>(std::move(second)));
    QCOMPARE(f.server.requests().size(), 1);
    QCOMPARE(f.tokens.saves, 0);
}

void GitHubTransportTests::renewedTokenThatCannotBeSavedSendsNothing()
{
    GitHubClientFixture f;
    // A token that expires at this very moment already counts as expired.
    f.tokens.token->expiresAt = f.clock.now();
    f.tokens.failSaving = true;
    f.server.enqueue(
        jsonReply(200, R"({"access_token":"ghu_renewed","token_type":"bearer","expires_in":28800})"));
    // The new token is saved before it is used. When saving fails, the request fails too: /user is
    // never asked, and the store still holds the old token.
    QVERIFY(awaitFailure<TokenStoreError>(fetchUser(f)));
    QCOMPARE(f.targets(), QList<QString>{QStringLiteral("/login/oauth/access_token")});
    QCOMPARE(f.tokens.token->accessToken, QStringLiteral("ghu_current"));
}

void GitHubTransportTests::supersededAnswersAreRemoved()
{
    GitHubClientFixture f;
    f.server.setHandler(
        [](const LoopbackHTTPServer::Request&) { return jsonReply(200, R"({"data":{"nodes":[]}})"); });
    const QString prefix = QStringLiteral("graphql:reacted-nodes:");
    // Plays one polling round: note the time, ask for each key, then remove answers under the
    // prefix that are older than the noted time. Taking the time after the requests would put this
    // round's own answers at risk.
    const auto poll = [&f, &prefix](const QList<QString>& keys) {
        const Timestamp started = f.clock.now();
        for (const QString& key : keys) {
            awaitTask(f.client->requests().graphql<GraphQLReactedNodesResponse>(QStringLiteral("query"),
                ReactedNodesVariables{{key}}.toJson(), prefix + key, gitHubAppSettings()));
        }
        f.client->requests().removeSupersededResponses(prefix, started);
        // Puts the next round's start later than the answers just saved. The second round begins
        // 60 s on, stores "a,b,d" and removes "a,b" and "c".
        f.clock.advance(60);
    };
    poll({QStringLiteral("a,b"), QStringLiteral("c")});
    poll({QStringLiteral("a,b,d")});
    QVERIFY(f.store->loadAPIResponse(prefix + QStringLiteral("a,b,d")));
    QVERIFY(!f.store->loadAPIResponse(prefix + QStringLiteral("a,b")));
    QVERIFY(!f.store->loadAPIResponse(prefix + QStringLiteral("c")));
    // Other families stay.
    f.store->saveAPIResponse({QStringLiteral("rest:/user"), f.server.url(QStringLiteral("/user")),
        std::nullopt, 200, {}, "{}", f.clock.now() - 1000});
    // The entry saved above is 1000 s older than this limit, so only its different prefix keeps it
    // from being removed.
    f.client->requests().removeSupersededResponses(prefix, f.clock.now());
    QVERIFY(f.store->loadAPIResponse(QStringLiteral("rest:/user")));
}

// The coroutines and the loopback server need an event loop but no window system, so a core
// application is enough.
QTEST_GUILESS_MAIN(GitHubTransportTests)
#include "tst_github_transport.moc"
