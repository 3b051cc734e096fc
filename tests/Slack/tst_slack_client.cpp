/*
 * Checks SlackAPIClient and the types around it, from pure helpers up to whole calls. The first
 * tests need no transport: they compare constants, error texts, decoded answers, form bodies and
 * cache keys. The later ones run a call to its end with awaitTask and then read what it left
 * behind: the requests sent, the waits recorded by a manual clock, and the log, cache and rate
 * limit records in the store. Most of these use SlackClientHarness with its loopback server, while
 * ScriptedHarness supplies answers and transport failures directly. Token tests change the stored
 * token or the one the fake server accepts, and then look at the order and the Authorization
 * header of the requests.
 */
#include "Foundation/CancellationError.h"
#include "Foundation/Json.h"
#include "Slack/SlackAPIClient.h"
#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackResponses.h"
#include "Slack/SlackTransportPolicy.h"
#include "Support/AwaitTask.h"
#include "Support/ScriptedDataLoader.h"
#include "Support/SlackClientHarness.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Both are passed to each call that needs settings. The renewal test expects "client-1" to arrive
// as the client_id of the grant, so the two must change together.
const SlackAuthSettings settings{
    QStringLiteral("client-1"), QStringLiteral("http://localhost:17654/slack/oauth/callback")};

// A full auth.test success. The workspace test expects its team_id, "T1", and also reuses this
// body with status 500 to show that a good body alone is not enough.
const QByteArray authTestAnswer = R"({"ok":true,"team":"Acme","team_id":"T1","user":"me","user_id":"UME"})";

// A client over a scripted transport, for answers the wire cannot carry as written (header
// values with blanks around them) and for transport failures.
struct ScriptedHarness {
    // Declaration order matters here: the token store needs the directory's path, and the client
    // is built from the token store, notification store, loader and clock. Members are destroyed
    // in reverse, so the client goes first and the directory is removed last.
    QTemporaryDir directory;
    FileTokenStore tokens{directory.path(), QStringLiteral("slack-token.json")};
    ManualClock clock;
    std::unique_ptr<SQLiteNotificationStore> store = SQLiteNotificationStore::inMemory(clock);
    ScriptedDataLoader loader;
    // The address only serves to build request URLs. The scripted loader supplies the answers, so
    // nothing has to listen there.
    SlackAPIClient client{tokens, *store, loader, clock, QUrl(QStringLiteral("http://127.0.0.1:9"))};

    ScriptedHarness()
    {
        // The token carries no expiry times, so a call goes straight out with it and no renewal is
        // placed before the first scripted answer.
        tokens.save(AuthToken{QStringLiteral("xoxp-1"), QStringLiteral("refresh-1"), QStringLiteral("user"),
            std::nullopt, std::nullopt, std::nullopt});
    }

    // Searches the current snapshot for an exact resource name such as "slack:auth.test". The
    // result is empty when no record was stored, which callers must check before they dereference
    // it.
    std::optional<RateLimitBucket> bucket(const QString& resource)
    {
        for (const RateLimitBucket& bucket : store->loadRateLimitSnapshot().buckets) {
            if (bucket.resource == resource) {
                return bucket;
            }
        }
        return std::nullopt;
    }
};

// A token store whose every save fails, as a locked keychain would.
class UnwritableTokenStore final : public TokenStore {
public:
    explicit UnwritableTokenStore(AuthToken token)
        : m_token(std::move(token))
    {
    }
    std::optional<AuthToken> load() override { return m_token; }
    // Throws before touching m_token, so load() still returns the previous token afterwards. The
    // test of an unsavable renewal relies on this.
    void save(const AuthToken&) override { throw TokenStoreError::keychainStatus(-25308); }
    void clear() override { m_token.reset(); }

private:
    std::optional<AuthToken> m_token;
};

// Team, channel and author are fixed, and ts and the creation time are separate arguments. Two
// signals made with the same ts therefore count as copies of one mention, whatever their text.
SlackMentionSignal mentionAt(const QString& ts, double unixSeconds, const QString& text = {})
{
    SlackMessageSignal message = SlackMessageSignal::make(std::nullopt, "T1", "C1", "#support",
        SlackChannelMode::customerChannel, "U2", std::nullopt, text, ts, std::nullopt, {}, std::nullopt,
        Timestamp::fromUnixSeconds(unixSeconds));
    return SlackMentionSignal{message, {}};
}

// QCoro tasks start running when they are created, which is what makes the overlap possible. The
// client is held by pointer across suspensions, so it must outlive the returned task.
QCoro::Task<QList<SlackAccount>> twoCallers(SlackAPIClient* client)
{
    // Both calls start before either is awaited, so they overlap on the wire.
    QCoro::Task<SlackAccount> first = client->currentUser(settings);
    QCoro::Task<SlackAccount> second = client->currentUser(settings);
    QList<SlackAccount> accounts;
    // Results are appended in the order of the calls, not of their completion. Moving the task
    // into co_await lets its result be moved out instead of copied.
    accounts.append(co_await std::move(first));
    accounts.append(co_await std::move(second));
    co_return accounts;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls a slot once per row when a slot of
// the same name with "_data" exists. Tests that need a client build their own harness inside the
// slot, so each row starts with fresh tokens, store and clock, and no test depends on an earlier
// one.
class SlackClientTests : public QObject {
    Q_OBJECT

private slots:
    void constants();
    void errorDescriptions_data();
    void errorDescriptions();

    void responseRecords_data();
    void responseRecords();
    void reactionUserIDsJoinAllReactions();

    void formBodyEscapesEverythingOutsideTheUnreservedSet();
    void cacheKeysSortMembersAndKeepEmptyOnes();

    void requestShapeLogAndCache();
    void accountWithoutNames();
    void failedAnswers_data();
    void failedAnswers();

    void rateLimitedAnswerWaitsRetryAfter();
    void retryAfterValues_data();
    void retryAfterValues();
    void onlyASuccessfulAuthTestNamesTheWorkspace_data();
    void onlyASuccessfulAuthTestNamesTheWorkspace();
    void sixRateLimitedAnswersGiveUp();
    void transportFailures_data();
    void transportFailures();
    void storedSlackBlockDelaysEveryCall();
    void cancelledWaitEndsTheCall();

    void expiringTokenIsRenewedFirst_data();
    void expiringTokenIsRenewedFirst();
    void rejectedTokenIsRenewedOnceAndRepeated();
    void secondRejectionIsReported();
    void concurrentCallersShareOneRenewal();
    void tokenRenewedMeanwhileIsUsedWithoutRenewal();
    void tokenWithoutRefreshTokenNeedsReconnect();
    void failedRenewalLeavesNothingInFlight();
    void missingTokens_data();
    void missingTokens();
    void unsavableRenewalFailsAndKeepsTheOldToken();

    void uniqueMentionsKeepTheLatestCopyNewestFirst();

    void permalinkIsCachedForThirtyDays();
    void permalinkAnswerWithoutLinkIsReused();
};

void SlackClientTests::constants()
{
    QCOMPARE(SlackAPIClient::maximumRequestAttempts, 6);
    QCOMPARE(SlackAPIClient::baseRetryDelay, 0.35);
    QCOMPARE(SlackAPIClient::maximumRetryDelay, 30.0);
    // QCOMPARE is a macro, and braces do not protect commas from the preprocessor. The outer
    // parentheses keep the braced set together as one argument, as they do for the other braced
    // values in these tests.
    QCOMPARE(SlackAPIClient::ignoredMessageSubtypes,
        (QSet<QString>{"message_changed", "message_deleted", "channel_join", "channel_leave", "channel_name",
            "channel_archive", "channel_unarchive", "bot_message"}));
    QCOMPARE(SlackAPIClient::defaultBaseURL, QUrl(QStringLiteral("https://slack.com")));
    // The policy is built from the client's own constants, so the delays below test the values the
    // client declares and not a second set kept here.
    const SlackTransportPolicy policy(RetryTiming{SlackAPIClient::maximumRequestAttempts,
        SlackAPIClient::baseRetryDelay, SlackAPIClient::maximumRetryDelay, SlackAPIClient::maximumSleep});
    // The delay doubles from the base with each retry, counted from zero, up to the maximum. Index
    // 4 gives 0.35 * 16 = 5.6. Index 9 would give 0.35 * 512 = 179.2 and is cut to 30.
    QCOMPARE(policy.timing().backoffDelay(0), 0.35);
    QCOMPARE(policy.timing().backoffDelay(4), 5.6);
    QCOMPARE(policy.timing().backoffDelay(9), 30.0);
}

void SlackClientTests::errorDescriptions_data()
{
    QTest::addColumn<SlackAPIClientError>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("slack error") << SlackAPIClientError::slackError("channel_not_found")
                                 << QStringLiteral("Slack returned channel_not_found.");
    // An empty body still leaves the colon and the blank after it. The test that gives up after
    // six 429 answers expects the same text from a real call.
    QTest::newRow("status without text")
        << SlackAPIClientError::httpStatus(429, {}) << QStringLiteral("Slack returned HTTP 429: ");
    // The status is printed as it stands, so -1 gets no wording of its own.
    QTest::newRow("status of a non-HTTP answer")
        << SlackAPIClientError::httpStatus(-1, "x") << QStringLiteral("Slack returned HTTP -1: x");
    QTest::newRow("missing token") << SlackAPIClientError(SlackAPIClientError::Kind::missingToken)
                                   << QStringLiteral("Sign in to Slack first.");
    QTest::newRow("reconnect")
        << SlackAPIClientError(SlackAPIClientError::Kind::expiredTokenNeedsReconnect)
        << QStringLiteral("Slack token expired. Reconnect Slack from Settings > Sources > Slack.");
    QTest::newRow("invalid") << SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse)
                             << QStringLiteral("Slack returned an invalid response.");
}

void SlackClientTests::errorDescriptions()
{
    QFETCH(SlackAPIClientError, error);
    QFETCH(QString, text);
    QCOMPARE(error.errorDescription(), text);
}

// MARK: Answer records

void SlackClientTests::responseRecords_data()
{
    // The record column picks the decoder. The failure column holds a compact text built by the
    // test from the path, kind and expected type of the error, and an empty one means that
    // decoding must succeed.
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    // The body lacks everything a concrete record would require. The envelope must still decode,
    // because it is what makes the error code of a failed answer readable.
    QTest::newRow("envelope of a failure skips the record")
        << "envelope" << QByteArray(R"({"ok":false,"error":"channel_not_found"})") << QString();
    QTest::newRow("envelope without ok")
        << "envelope" << QByteArray(R"({"error":"x"})") << "$.ok: missing Bool";
    QTest::newRow("history without messages")
        << "history" << QByteArray(R"({"ok":true})") << "$.messages: missing Array";
    QTest::newRow("message without ts")
        << "history" << QByteArray(R"({"ok":true,"messages":[{"user":"U1"}]})")
        << "$.messages[0].ts: missing String";
    // A number is not converted to text: a ts that arrives as 12.5 is an error, just as a missing
    // one is, but of a different kind.
    QTest::newRow("numeric ts") << "history" << QByteArray(R"({"ok":true,"messages":[{"ts":12.5}]})")
                                << "$.messages[0].ts: expected String";
    QTest::newRow("reaction without users")
        << "history"
        << QByteArray(R"({"ok":true,"messages":[{"ts":"1.0","reactions":[{"name":"eyes","count":1}]}]})")
        << "$.messages[0].reactions[0].users: missing Array";
    // Optional covers absence only. The member may be left out, but when it is present with the
    // wrong type the whole answer fails.
    QTest::newRow("mistyped optional member")
        << "history" << QByteArray(R"({"ok":true,"messages":[{"ts":"1.0","user":7}]})")
        << "$.messages[0].user: expected String";
    QTest::newRow("extra members ignored")
        << "history"
        << QByteArray(R"({"ok":true,"messages":[],"response_metadata":{"next_cursor":""},"x":1})")
        << QString();
    QTest::newRow("channel without name") << "list" << QByteArray(R"({"ok":true,"channels":[{"id":"C1"}]})")
                                          << "$.channels[0].name: missing String";
    QTest::newRow("auth.test without team_id")
        << "auth" << QByteArray(R"({"ok":true,"user_id":"U1"})") << "$.team_id: missing String";
    // The blank inside the host makes this text an invalid URL. The string itself has the right
    // JSON type, so the error is reported as an invalid value and not as a type mismatch.
    QTest::newRow("permalink that is no URL")
        << "permalink" << QByteArray(R"({"ok":true,"permalink":"http://exa mple.test/p"})")
        << "$.permalink: invalid URL";
    // Unlike team_id in an auth.test answer, the user is optional here, so its absence decodes
    // without an error and leaves the member empty.
    QTest::newRow("users.info without user") << "user" << QByteArray(R"({"ok":true})") << QString();
}

void SlackClientTests::responseRecords()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    // Stays empty when nothing is thrown, which is exactly what the rows that expect success
    // compare against.
    QString path;
    try {
        const QJsonValue value = parseJson(body);
        if (record == QLatin1String("envelope")) {
            // The row without "ok" throws here and skips the two comparisons below, so they apply
            // only to the row that describes a failure.
            const SlackErrorEnvelope envelope = SlackErrorEnvelope::fromJson(value);
            QCOMPARE(envelope.ok, false);
            QCOMPARE(envelope.error, std::optional<QString>(QStringLiteral("channel_not_found")));
        } else if (record == QLatin1String("history")) {
            (void)SlackHistoryResponse::fromJson(value);
        } else if (record == QLatin1String("list")) {
            (void)SlackConversationsListResponse::fromJson(value);
        } else if (record == QLatin1String("auth")) {
            (void)SlackAuthTestResponse::fromJson(value);
        } else if (record == QLatin1String("permalink")) {
            (void)SlackPermalinkResponse::fromJson(value);
        } else {
            // This last branch takes any record name not matched above, so a new kind of record
            // needs its own branch before this one.
            QCOMPARE(SlackUserInfoResponse::fromJson(value).user.has_value(), false);
        }
    } catch (const DecodingError& error) {
        // Flattens the error into one comparable line. A missing Bool at $.ok becomes "$.ok:
        // missing Bool", and a kind other than missing or invalid is written as "expected".
        path = error.path() + QStringLiteral(": ")
            + (error.kind() == DecodingError::Kind::missing             ? "missing "
                    : error.kind() == DecodingError::Kind::invalidValue ? "invalid "
                                                                        : "expected ")
            + error.expected();
    }
    QCOMPARE(path, failure);
}

void SlackClientTests::reactionUserIDsJoinAllReactions()
{
    // U2 appears under both reactions of the first message, so four entries must shrink to three
    // IDs. The second message has no reactions member at all.
    const SlackHistoryResponse history = SlackHistoryResponse::fromJson(parseJson(
        R"({"ok":true,"messages":[{"ts":"1.0","reactions":[{"users":["U1","U2"]},{"users":["U2","U3"]}]},{"ts":"2.0"}]})"));
    QCOMPARE(history.messages.at(0).reactionUserIDs(), (QSet<QString>{"U1", "U2", "U3"}));
    // Absent reactions stay distinguishable from an empty list in the record, while
    // reactionUserIDs() gives an empty set, so its callers need no check of their own.
    QVERIFY(!history.messages.at(1).reactions);
    QVERIFY(history.messages.at(1).reactionUserIDs().isEmpty());

    const SlackConversationsListResponse list = SlackConversationsListResponse::fromJson(parseJson(
        R"({"ok":true,"channels":[{"id":"C1","name":"a","is_private":true}],"response_metadata":{"next_cursor":""}})"));
    // An empty cursor decodes to a string that is present but empty, not to nullopt. Code that
    // follows pages has to look at the content and not only at whether the member exists.
    QCOMPARE(list.responseMetadata->nextCursor, std::optional<QString>(QString()));
    QCOMPARE(list.channels.first().isPrivate, std::optional<bool>(true));
    // A flag that the answer leaves out stays unknown and does not become false.
    QCOMPARE(list.channels.first().isShared, std::nullopt);
}

// MARK: Form bodies and cache keys

void SlackClientTests::formBodyEscapesEverythingOutsideTheUnreservedSet()
{
    // The cursor ends in characters that have a meaning of their own in a form body. The member
    // with an empty value is there to show that it is left out.
    const SlackAPIClient::FormValues values{{"cursor", "dXNlcjpVMEc5V0ZYTlo+/x=="}, {"limit", "200"},
        {"empty", ""}, {"types", "public_channel,private_channel"}};
    const QByteArray body = SlackAPIClient::formBody(values).value();
    // A "+" left bare would reach Slack as a space and break the cursor.
    QVERIFY(!body.contains('+'));
    // Traced through the escaping, the tail "+/x==" becomes "%2B%2Fx%3D%3D": "+" is %2B, "/" is
    // %2F and each "=" is %3D.
    QVERIFY(body.contains("cursor=dXNlcjpVMEc5V0ZYTlo%2B%2Fx%3D%3D"));
    QVERIFY(!body.contains("empty"));
    QMap<QString, QString> decoded;
    // Decoding the body again proves that escaping loses nothing. Collecting the pairs in a map
    // keeps the test independent of the order in which formBody writes them.
    for (const auto& [name, value] : decodeFormBody(body)) {
        decoded.insert(name, value);
    }
    QCOMPARE(decoded,
        (QMap<QString, QString>{{"cursor", "dXNlcjpVMEc5V0ZYTlo+/x=="}, {"limit", "200"},
            {"types", "public_channel,private_channel"}}));
    // Once empty values are dropped, a lone empty cursor leaves nothing to send. That gives the
    // same result as no values at all, namely no body instead of an empty one.
    QCOMPARE(SlackAPIClient::formBody({{"cursor", ""}}), std::nullopt);
    QCOMPARE(SlackAPIClient::formBody({}), std::nullopt);
}

void SlackClientTests::cacheKeysSortMembersAndKeepEmptyOnes()
{
    // Members are sorted by name, so the order in which a caller lists them cannot split one
    // request over two cache entries. Unlike the form body, the key keeps the empty cursor, and
    // values go in unescaped, as the bare comma in types shows.
    QCOMPARE(SlackAPIClient::cacheKey("conversations.list",
                 {{"types", "public_channel,private_channel"}, {"exclude_archived", "true"}, {"limit", "200"},
                     {"cursor", ""}}),
        QStringLiteral("slack:conversations.list:cursor=&exclude_archived=true&limit=200&types=public_"
                       "channel,private_channel"));
    // Without members the key still ends in a colon. Tests below look up "slack:auth.test:" in the
    // store with exactly this form.
    QCOMPARE(SlackAPIClient::cacheKey("auth.test", {}), QStringLiteral("slack:auth.test:"));
    QCOMPARE(
        SlackAPIClient::cacheKey("users.info", {{"user", "U1"}}), QStringLiteral("slack:users.info:user=U1"));
    QCOMPARE(SlackAPIClient::cacheKey("chat.getPermalink", {{"message_ts", "12.000100"}, {"channel", "C1"}}),
        QStringLiteral("slack:chat.getPermalink:channel=C1&message_ts=12.000100"));
}

// MARK: The pipeline on the wire

void SlackClientTests::requestShapeLogAndCache()
{
    SlackClientHarness harness;
    // No reply is queued, so the harness's fake Slack gives its standard auth.test answer.
    const SlackAccount account = awaitTask(harness.client->currentUser(settings));
    QCOMPARE(account, (SlackAccount{"T1", QStringLiteral("Acme"), "UME", QStringLiteral("me")}));

    QCOMPARE(harness.server.requests().size(), 1);
    const LoopbackHTTPServer::Request& request = harness.server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), QStringLiteral("/api/auth.test"));
    QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer xoxp-1"));
    // The form content type is sent even though auth.test has no values and its body is empty.
    QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
    QCOMPARE(request.header("User-Agent"), std::optional<QByteArray>("Tarnwhistle/0.1"));
    QVERIFY(request.body.isEmpty());

    const QList<APICallLogEntry> calls = harness.store->loadRecentAPICalls(5);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().source, NotificationSource::slack);
    QCOMPARE(calls.first().method, QStringLiteral("auth.test"));
    QCOMPARE(calls.first().statusCode, std::optional<int>(200));
    QCOMPARE(calls.first().url, harness.server.url(QStringLiteral("/api/auth.test")));

    // The raw answer is stored under the key that cacheKey() gives for the method without members.
    const std::optional<CachedAPIResponse> cached
        = harness.store->loadAPIResponse(QStringLiteral("slack:auth.test:"));
    QVERIFY(cached);
    QCOMPARE(cached->statusCode, 200);
    QCOMPARE(cached->etag, std::nullopt);
    // An exact comparison works because the manual clock does not move by itself between storing
    // the answer and this line.
    QCOMPARE(cached->fetchedAt, harness.clock.now());
    QVERIFY(cached->body.contains("team_id"));
    // A successful answer leaves an unblocked record of its method.
    const std::optional<RateLimitBucket> bucket = harness.bucket(QStringLiteral("slack:auth.test"));
    QVERIFY(bucket);
    QCOMPARE(bucket->retryAfter, std::nullopt);
    QCOMPARE(bucket->lastError, std::nullopt);
}

void SlackClientTests::accountWithoutNames()
{
    SlackClientHarness harness;
    // A queued reply takes the place of the fake's standard answer for one request. It holds only
    // the two IDs, which are enough for an account. The names stay nullopt and are not filled with
    // empty strings.
    harness.server.enqueue(
        LoopbackHTTPServer::Reply::json(200, R"({"ok":true,"team_id":"T1","user_id":"UME"})"));
    const SlackAccount account = awaitTask(harness.client->currentUser(settings));
    QCOMPARE(account, (SlackAccount{"T1", std::nullopt, "UME", std::nullopt}));
}

void SlackClientTests::failedAnswers_data()
{
    QTest::addColumn<LoopbackHTTPServer::Reply>("reply");
    QTest::addColumn<QString>("text");
    QTest::newRow("slack error") << LoopbackHTTPServer::Reply::json(
        200, R"({"ok":false,"error":"invalid_auth"})")
                                 << QStringLiteral("Slack returned invalid_auth.");
    // A failure that names no error is reported with the fallback code "unknown_error", so the
    // message does not end in a blank.
    QTest::newRow("slack error without code") << LoopbackHTTPServer::Reply::json(200, R"({"ok":false})")
                                              << QStringLiteral("Slack returned unknown_error.");
    QTest::newRow("server error") << LoopbackHTTPServer::Reply::text(500, "upstream down")
                                  << QStringLiteral("Slack returned HTTP 500: upstream down");
    // The two bytes are not valid UTF-8, so the body cannot be shown. The system's phrase for the
    // status takes its place after the colon.
    QTest::newRow("error body that is no UTF-8")
        << LoopbackHTTPServer::Reply::text(503, QByteArray("\xff\xfe", 2))
        << QStringLiteral("Slack returned HTTP 503: ") + localizedReasonPhrase(503);
    // The expected text is derived from the decoder's own message, with the root path "$" replaced
    // by "$.ok", so a change of its wording does not break this row.
    QTest::newRow("answer without ok") << LoopbackHTTPServer::Reply::json(
        200, R"({"team_id":"T1"})") << DecodingError::missing("Bool").errorDescription().replace("$", "$.ok");
}

void SlackClientTests::failedAnswers()
{
    QFETCH(LoopbackHTTPServer::Reply, reply);
    QFETCH(QString, text);
    SlackClientHarness harness;
    harness.server.enqueue(reply);
    QCOMPARE(failureText([&] { awaitTask(harness.client->currentUser(settings)); }), text);
    // Nothing but 429 and transport failures is retried.
    QCOMPARE(harness.server.requests().size(), 1);
}

void SlackClientTests::rateLimitedAnswerWaitsRetryAfter()
{
    SlackClientHarness harness;
    // Only the first attempt meets this reply. The second finds the queue empty and gets the
    // fake's normal answer.
    harness.server.enqueue({429, {{"Retry-After", "2"}}, R"({"ok":false,"error":"ratelimited"})"});
    const SlackAccount account = awaitTask(harness.client->currentUser(settings));
    QCOMPARE(account.teamID, QStringLiteral("T1"));
    QCOMPARE(harness.server.requests().size(), 2);
    // Two seconds of back-off, and the stored block is over by the next attempt.
    QCOMPARE(harness.clock.sleeps(), QList<double>{2});
    // The log has one entry per attempt, newest first, so last() is the refused first attempt.
    const QList<APICallLogEntry> calls = harness.store->loadRecentAPICalls(5);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.last().statusCode, std::optional<int>(429));
}

void SlackClientTests::retryAfterValues_data()
{
    // The sleeps column lists each wait of the call, and stored is the value kept in the method's
    // rate limit record. They differ on purpose: a header of "0" is stored as 0, but the client
    // still waits the first back-off step of 0.35 seconds before it tries again.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QList<double>>("sleeps");
    QTest::addColumn<std::optional<double>>("stored");
    QTest::newRow("two seconds") << QByteArray("2") << QList<double>{2} << std::optional<double>(2);
    QTest::newRow("fraction") << QByteArray("1.5") << QList<double>{1.5} << std::optional<double>(1.5);
    QTest::newRow("zero") << QByteArray("0") << QList<double>{0.35} << std::optional<double>(0);
    QTest::newRow("negative") << QByteArray("-5") << QList<double>{0.35} << std::optional<double>(-5);
    // Text that is no plain finite number counts as no header at all, so nothing is stored and the
    // normal back-off applies. Blanks around the digits are not trimmed, and "inf", "nan" and the
    // overflowing "1e400" are turned away as well.
    QTest::newRow("word") << QByteArray("soon") << QList<double>{0.35} << std::optional<double>();
    QTest::newRow("leading blank") << QByteArray(" 2") << QList<double>{0.35} << std::optional<double>();
    QTest::newRow("trailing blank") << QByteArray("2 ") << QList<double>{0.35} << std::optional<double>();
    QTest::newRow("infinity") << QByteArray("inf") << QList<double>{0.35} << std::optional<double>();
    QTest::newRow("not a number") << QByteArray("nan") << QList<double>{0.35} << std::optional<double>();
    QTest::newRow("overflowing") << QByteArray("1e400") << QList<double>{0.35} << std::optional<double>();
    // No single wait exceeds a day; the stored block then holds the next attempt for the rest.
    QTest::newRow("more than a day") << QByteArray("100000") << QList<double>{86400, 13600}
                                     << std::optional<double>(100000);
}

void SlackClientTests::retryAfterValues()
{
    QFETCH(QByteArray, header);
    QFETCH(QList<double>, sleeps);
    QFETCH(std::optional<double>, stored);
    // The scripted transport hands the header bytes over unchanged, which the rows with blanks
    // depend on.
    ScriptedHarness harness;
    harness.loader.answer(429, R"({"ok":false,"error":"ratelimited"})", {{"Retry-After", header}});
    // A 500 stores no record, so the 429's record stays to be looked at.
    harness.loader.answer(500, "down");
    // The 500 is not retried, so the call ends after two attempts and the recorded sleeps are
    // exactly those between them. For 100000 seconds the first sleep is cut to 86400, and the
    // second attempt then waits out the 13600 seconds left of the stored block.
    QCOMPARE(failureText([&] { awaitTask(harness.client.currentUser(settings)); }),
        QStringLiteral("Slack returned HTTP 500: down"));
    QCOMPARE(harness.clock.sleeps(), sleeps);
    const std::optional<RateLimitBucket> bucket = harness.bucket(QStringLiteral("slack:auth.test"));
    QVERIFY(bucket);
    QCOMPARE(bucket->retryAfter, stored);
    // The body of the 429 is kept whole as the last error, not just the code inside it.
    QCOMPARE(bucket->lastError, std::optional<QString>(R"({"ok":false,"error":"ratelimited"})"));
}

void SlackClientTests::onlyASuccessfulAuthTestNamesTheWorkspace_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<QString>>("workspace");
    const QString authTest = QStringLiteral("auth.test");
    QTest::newRow("who is signed in")
        << authTest << 200 << authTestAnswer << std::optional<QString>(QStringLiteral("T1"));
    QTest::newRow("a refused token") << authTest << 200
                                     << QByteArray(R"({"ok":false,"error":"invalid_auth"})")
                                     << std::optional<QString>();
    QTest::newRow("a rate limit") << authTest << 429 << QByteArray(R"({"ok":false,"error":"ratelimited"})")
                                  << std::optional<QString>();
    // The body would name T1, but the status rules the answer out before its content counts.
    QTest::newRow("a server failure") << authTest << 500 << authTestAnswer << std::optional<QString>();
    // A body that is no JSON must give an empty result and must not throw, since this row expects
    // a plain value.
    QTest::newRow("an answer that does not read")
        << authTest << 200 << QByteArray("<html>") << std::optional<QString>();
    // The answer is a success and decodes, yet an empty team_id would identify no workspace and
    // counts as none.
    QTest::newRow("an empty workspace")
        << authTest << 200 << QByteArray(R"({"ok":true,"team_id":"","user_id":"UME"})")
        << std::optional<QString>();
    // The answer carries a team_id at its top level just as auth.test does, so only the method
    // keeps T2 from being taken.
    QTest::newRow("a user of another workspace")
        << QStringLiteral("users.info") << 200
        << QByteArray(R"({"ok":true,"team_id":"T2","user":{"id":"U2","team_id":"T2"}})")
        << std::optional<QString>();
}

// The pacing counts an account's calls in the workspace that Slack's answer to "auth.test" names
// for its token; no other answer names one.
void SlackClientTests::onlyASuccessfulAuthTestNamesTheWorkspace()
{
    QFETCH(QString, method);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(std::optional<QString>, workspace);
    // The policy is asked directly, without client or transport, so the rows vary only the method,
    // the status and the body.
    const SlackTransportPolicy policy(RetryTiming{});
    HTTPResponse response;
    response.statusCode = status;
    response.body = body;
    QCOMPARE(policy.workspaceNamed(response, ServiceRequest{HTTPRequest{}, method, QString()}), workspace);
}

void SlackClientTests::sixRateLimitedAnswersGiveUp()
{
    SlackClientHarness harness;
    for (int i = 0; i < 6; ++i) {
        harness.server.enqueue(LoopbackHTTPServer::Reply::text(429, {}));
    }
    QCOMPARE(failureText([&] { awaitTask(harness.client->currentUser(settings)); }),
        QStringLiteral("Slack returned HTTP 429: "));
    QCOMPARE(harness.server.requests().size(), 6);
    // Six attempts have five waits between them and none after the last. Doubling a double is
    // exact, so the literals match without any tolerance.
    QCOMPARE(harness.clock.sleeps(), (QList<double>{0.35, 0.7, 1.4, 2.8, 5.6}));
    // The empty body is recorded as an empty error text. That still differs from the nullopt which
    // a successful answer leaves in this member.
    QCOMPARE(harness.bucket(QStringLiteral("slack:auth.test"))->lastError, std::optional<QString>(QString()));
    // Failed answers enter the response cache too, so whoever reads an entry has to check its
    // status before using the body.
    QCOMPARE(harness.store->loadAPIResponse(QStringLiteral("slack:auth.test:"))->statusCode, 429);
}

void SlackClientTests::transportFailures_data()
{
    using Kind = HTTPTransportError::Kind;
    // The kind travels as an int and is cast back in the test. The failures column is the number
    // of scripted failures before a good answer, and requests is the number of attempts that must
    // result.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("succeeds");
    // Five failures leave just the sixth and last attempt for the success. With six failures, as
    // in the next row, the limit is used up first and the good answer is not reached.
    QTest::newRow("time-outs then success") << int(Kind::timedOut) << 5 << 6 << true;
    QTest::newRow("time-outs throughout") << int(Kind::timedOut) << 6 << 6 << false;
    QTest::newRow("connection refused, then success") << int(Kind::cannotConnectToHost) << 1 << 2 << true;
    QTest::newRow("lost connection, then success") << int(Kind::networkConnectionLost) << 2 << 3 << true;
    QTest::newRow("unknown host, then success") << int(Kind::dnsLookupFailed) << 1 << 2 << true;
    // One failure ends the call here: the good answer is queued, but no second request comes to
    // fetch it.
    QTest::newRow("offline is not retried") << int(Kind::other) << 1 << 1 << false;
    QTest::newRow("bad TLS is not retried") << int(Kind::secureConnectionFailed) << 1 << 1 << false;
}

void SlackClientTests::transportFailures()
{
    QFETCH(int, kind);
    QFETCH(int, failures);
    QFETCH(int, requests);
    QFETCH(bool, succeeds);
    ScriptedHarness harness;
    for (int i = 0; i < failures; ++i) {
        harness.loader.fail(HTTPTransportError(HTTPTransportError::Kind(kind), QStringLiteral("offline")));
    }
    harness.loader.answerJSON(200, authTestAnswer);
    const QString failure = failureText([&] { awaitTask(harness.client.currentUser(settings)); });
    // failureText() returns "<no error>" when the call does not throw, so this comparison turns
    // its result into success or failure.
    QCOMPARE(failure == QLatin1String("<no error>"), succeeds);
    QCOMPARE(harness.loader.requests().size(), requests);
    // A call that succeeds waited once after each failure. A call that gives up waits between
    // attempts only: six time-outs give five waits, and a failure that is not retried gives none.
    QCOMPARE(harness.clock.sleeps().size(), succeeds ? failures : requests - 1);
    // Failed transfers are logged without a status.
    const QList<APICallLogEntry> calls = harness.store->loadRecentAPICalls(10);
    QCOMPARE(calls.size(), requests);
    // The log is newest first, so this is the first attempt, which fails in each row.
    QCOMPARE(calls.last().statusCode, std::nullopt);
}

void SlackClientTests::storedSlackBlockDelaysEveryCall()
{
    SlackClientHarness harness;
    // The resource "slack" without a method name blocks all methods. The block lasts 60 seconds
    // and was recorded 10 seconds ago, so 50 remain.
    harness.store->saveRateLimit(RateLimitBucket{QStringLiteral("slack"), std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, 60.0, std::nullopt, harness.clock.now() - 10});
    // Another method's block is none of this call's business.
    harness.store->saveRateLimit(RateLimitBucket{QStringLiteral("slack:users.info"), std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, 500.0, std::nullopt, harness.clock.now()});
    awaitTask(harness.client->currentUser(settings));
    // One wait of 50 shows that the age of the record is subtracted. Had the users.info block
    // counted, the wait would have been 500.
    QCOMPARE(harness.clock.sleeps(), QList<double>{50});
}

void SlackClientTests::cancelledWaitEndsTheCall()
{
    SlackClientHarness harness;
    // The block belongs to the method about to be called, so the call has to pass through a wait
    // before it can send anything.
    harness.store->saveRateLimit(RateLimitBucket{QStringLiteral("slack:auth.test"), std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, 60.0, std::nullopt, harness.clock.now()});
    std::stop_source stop;
    // The stop is requested before the call starts. The call must then fail with the cancellation
    // error and must not go on to the network.
    stop.request_stop();
    QCOMPARE(failureText([&] { awaitTask(harness.client->currentUser(settings, stop.get_token())); }),
        CancellationError().errorDescription());
    QVERIFY(harness.server.requests().isEmpty());
}

// MARK: Tokens

void SlackClientTests::expiringTokenIsRenewedFirst_data()
{
    // Both times are seconds from now, and an empty refreshExpiresIn leaves the end of the refresh
    // token unknown, which does not prevent a renewal. An access token with 30 seconds left is
    // renewed while one with 90 is used as it is. A refresh token needs more than 60 seconds: at
    // exactly 60 the user must reconnect, at 61 it still serves.
    QTest::addColumn<std::optional<double>>("expiresIn");
    QTest::addColumn<std::optional<double>>("refreshExpiresIn");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("expires in 30 s") << std::optional<double>(30) << std::optional<double>() << "renewed";
    QTest::newRow("expires in 90 s") << std::optional<double>(90) << std::optional<double>() << "used";
    QTest::newRow("already expired") << std::optional<double>(-10) << std::optional<double>(3600)
                                     << "renewed";
    QTest::newRow("refresh token runs out in 30 s")
        << std::optional<double>(-10) << std::optional<double>(30) << "reconnect";
    QTest::newRow("refresh token runs out in exactly 60 s")
        << std::optional<double>(-10) << std::optional<double>(60) << "reconnect";
    QTest::newRow("refresh token runs out in 61 s")
        << std::optional<double>(-10) << std::optional<double>(61) << "renewed";
}

void SlackClientTests::expiringTokenIsRenewedFirst()
{
    QFETCH(std::optional<double>, expiresIn);
    QFETCH(std::optional<double>, refreshExpiresIn);
    QFETCH(QString, outcome);
    SlackClientHarness harness;
    const Timestamp now = harness.clock.now();
    // expiresIn is dereferenced without a check, so each row must supply it. Only the refresh time
    // may be left out.
    AuthToken token{QStringLiteral("xoxp-1"), QStringLiteral("refresh-1"), QStringLiteral("user"),
        std::nullopt, now + *expiresIn, std::nullopt};
    if (refreshExpiresIn) {
        token.refreshTokenExpiresAt = now + *refreshExpiresIn;
    }
    harness.tokens.save(token);
    const QString failure = failureText([&] { awaitTask(harness.client->currentUser(settings)); });
    // The client decides this from the stored times alone: no request goes out, and the stored
    // token stays as it was.
    if (outcome == QLatin1String("reconnect")) {
        QCOMPARE(
            failure, QStringLiteral("Slack token expired. Reconnect Slack from Settings > Sources > Slack."));
        QVERIFY(harness.server.requests().isEmpty());
        QCOMPARE(harness.tokens.load(), std::optional<AuthToken>(token));
        return;
    }
    QCOMPARE(failure, QStringLiteral("<no error>"));
    const bool renewed = outcome == QLatin1String("renewed");
    QCOMPARE(harness.slack.grants, renewed ? 1 : 0);
    // The first auth.test request is the one that matters. If it already carries "xoxp-2", the
    // renewal came before the call and not after a refusal.
    QCOMPARE(harness.requests("auth.test").first().header("Authorization"),
        std::optional<QByteArray>(renewed ? "Bearer xoxp-2" : "Bearer xoxp-1"));
    QCOMPARE(
        harness.tokens.load()->accessToken, renewed ? QStringLiteral("xoxp-2") : QStringLiteral("xoxp-1"));
    if (renewed) {
        // The grant is a refresh-token request of the client's own.
        const QMap<QString, QString> grant
            = FakeSlackWebAPI::fields(harness.requests("oauth.v2.access").first());
        QCOMPARE(grant.value("grant_type"), QStringLiteral("refresh_token"));
        QCOMPARE(grant.value("refresh_token"), QStringLiteral("refresh-1"));
        QCOMPARE(grant.value("client_id"), QStringLiteral("client-1"));
    }
}

void SlackClientTests::rejectedTokenIsRenewedOnceAndRepeated()
{
    SlackClientHarness harness;
    // The store still holds "xoxp-1", so the fake refuses the first call. The refusal, and not an
    // expiry time, is what starts the renewal here.
    harness.slack.validToken = QStringLiteral("xoxp-2");
    awaitTask(harness.client->currentUser(settings));
    QCOMPARE(harness.methods(), (QStringList{"auth.test", "oauth.v2.access", "auth.test"}));
    QCOMPARE(harness.requests("auth.test").last().header("Authorization"),
        std::optional<QByteArray>("Bearer xoxp-2"));
    QCOMPARE(harness.tokens.load()->accessToken, QStringLiteral("xoxp-2"));
    // The renewal replaces the refresh token as well. Keeping the old one would make the next
    // renewal present a token that has already been exchanged.
    QCOMPARE(harness.tokens.load()->refreshToken, std::optional<QString>(QStringLiteral("refresh-2")));
}

void SlackClientTests::secondRejectionIsReported()
{
    SlackClientHarness harness;
    // The method answers token_expired whichever token it gets, so the renewal cannot help.
    harness.slack.failingMethods.insert(
        QStringLiteral("conversations.list"), QStringLiteral("token_expired"));
    QCOMPARE(failureText([&] { awaitTask(harness.client->accessibleChannels(settings)); }),
        QStringLiteral("Slack returned token_expired."));
    // One renewal and one repetition is the limit. Without it, a method that keeps refusing would
    // make the client renew in a loop.
    QCOMPARE(harness.methods(), (QStringList{"conversations.list", "oauth.v2.access", "conversations.list"}));
}

void SlackClientTests::concurrentCallersShareOneRenewal()
{
    SlackClientHarness harness;
    harness.slack.validToken = QStringLiteral("xoxp-2");
    const QList<SlackAccount> accounts = awaitTask(twoCallers(harness.client.get()));
    QCOMPARE(accounts.size(), 2);
    QCOMPARE(harness.slack.grants, 1);
    const QList<LoopbackHTTPServer::Request> calls = harness.requests("auth.test");
    // Four calls prove that the two callers really overlapped: both were refused with the old
    // token and both repeated. Had they run one after the other, the second would have found the
    // new token and there would be three.
    QCOMPARE(calls.size(), 4);
    QCOMPARE(calls.at(2).header("Authorization"), std::optional<QByteArray>("Bearer xoxp-2"));
    QCOMPARE(calls.at(3).header("Authorization"), std::optional<QByteArray>("Bearer xoxp-2"));
}

void SlackClientTests::tokenRenewedMeanwhileIsUsedWithoutRenewal()
{
    ScriptedHarness harness;
    // A handler is used instead of queued answers because the reply depends on the token in the
    // request, and the store has to change while the first request is still open.
    harness.loader.setHandler([&harness](const HTTPRequest& request) {
        HTTPResponse response;
        if (request.header("Authorization") == std::optional<QByteArray>("Bearer xoxp-1")) {
            // Another caller renewed the token while this request was under way.
            harness.tokens.save(AuthToken{QStringLiteral("xoxp-7"), QStringLiteral("refresh-7"),
                QStringLiteral("user"), std::nullopt, std::nullopt, std::nullopt});
            response.body = R"({"ok":false,"error":"token_expired"})";
        } else {
            response.body = authTestAnswer;
        }
        return response;
    });
    awaitTask(harness.client.currentUser(settings));
    // After the refusal the client finds a token in the store that differs from the refused one
    // and repeats the call with it. Two requests, the last again auth.test, leave no room for a
    // grant in between.
    QCOMPARE(harness.loader.requests().size(), 2);
    QCOMPARE(harness.loader.requests().last().url.path(), QStringLiteral("/api/auth.test"));
    QCOMPARE(
        harness.loader.requests().last().header("Authorization"), std::optional<QByteArray>("Bearer xoxp-7"));
}

void SlackClientTests::tokenWithoutRefreshTokenNeedsReconnect()
{
    SlackClientHarness harness;
    // Overwrites the harness's token with one that has no refresh token. The call is still tried
    // once, and only its refusal shows that a new sign-in is needed.
    harness.tokens.save(AuthToken{QStringLiteral("xoxp-1"), std::nullopt, QStringLiteral("user"),
        std::nullopt, std::nullopt, std::nullopt});
    harness.slack.validToken = QStringLiteral("xoxp-2");
    QCOMPARE(failureText([&] { awaitTask(harness.client->currentUser(settings)); }),
        QStringLiteral("Slack token expired. Reconnect Slack from Settings > Sources > Slack."));
    QCOMPARE(harness.slack.grants, 0);
    QCOMPARE(harness.tokens.load()->accessToken, QStringLiteral("xoxp-1"));
}

void SlackClientTests::failedRenewalLeavesNothingInFlight()
{
    SlackClientHarness harness;
    harness.slack.validToken = QStringLiteral("xoxp-2");
    // Only the first grant fails, so the second call can show whether the client recovers.
    harness.slack.failingGrants = 1;
    QCOMPARE(failureText([&] { awaitTask(harness.client->currentUser(settings)); }),
        QStringLiteral("Slack returned HTTP 500: grant failed"));
    QCOMPARE(harness.tokens.load()->accessToken, QStringLiteral("xoxp-1"));
    // The next caller starts a renewal of its own, which now succeeds.
    awaitTask(harness.client->currentUser(settings));
    // The counter includes the failed grant. If the client held on to the failed renewal, the
    // second caller would be given the old error and the count would stay at 1.
    QCOMPARE(harness.slack.grants, 2);
}

void SlackClientTests::missingTokens_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("nothing stored") << false;
    // This row stores an empty access token next to a usable refresh token. It counts as not
    // signed in, and the client does not try to renew it.
    QTest::newRow("empty access token") << true;
}

void SlackClientTests::missingTokens()
{
    QFETCH(bool, stored);
    SlackClientHarness harness;
    // The harness starts with a token in its store, so it has to be removed first.
    harness.tokens.clear();
    if (stored) {
        harness.tokens.save(AuthToken{QString(), QStringLiteral("refresh-1"), QStringLiteral("user"),
            std::nullopt, std::nullopt, std::nullopt});
    }
    QCOMPARE(failureText([&] { awaitTask(harness.client->currentUser(settings)); }),
        QStringLiteral("Sign in to Slack first."));
    QVERIFY(harness.server.requests().isEmpty());
}

void SlackClientTests::unsavableRenewalFailsAndKeepsTheOldToken()
{
    SlackClientHarness harness;
    // The token ran out one second ago, so the client renews it before the call and reaches the
    // failing save.
    const AuthToken old{QStringLiteral("xoxp-1"), QStringLiteral("refresh-1"), QStringLiteral("user"),
        std::nullopt, harness.clock.now() - 1, std::nullopt};
    UnwritableTokenStore tokens(old);
    // This client uses the harness's server, store and clock but the failing token store. It is
    // declared last, so it is destroyed before the objects it was given.
    SlackAPIClient client(tokens, *harness.store, harness.manager, harness.clock, harness.server.baseURL());
    QCOMPARE(failureText([&] { awaitTask(client.currentUser(settings)); }),
        TokenStoreError::keychainStatus(-25308).errorDescription());
    // The server did grant a new token, yet the call fails with the store's error. The new token
    // is not used either, as no auth.test request follows.
    QCOMPARE(harness.slack.grants, 1);
    QCOMPARE(tokens.load(), std::optional<AuthToken>(old));
    QVERIFY(harness.requests("auth.test").isEmpty());
}

void SlackClientTests::uniqueMentionsKeepTheLatestCopyNewestFirst()
{
    // Both copies share the ts and so the identity. Only the creation time of the second is moved,
    // from 5 to 9.
    SlackMentionSignal early = mentionAt("5.0", 5, "first copy");
    SlackMentionSignal late = mentionAt("5.0", 5, "second copy");
    late.message.createdAt = Timestamp::fromUnixSeconds(9);
    const SlackMentionSignal tieA = mentionAt("7.0", 7, "tie a");
    const SlackMentionSignal tieB = mentionAt("7.0", 7, "tie b");
    const SlackMentionSignal newest = mentionAt("8.0", 20);
    // The input is deliberately out of order. For "5.0" the copy from time 9 replaces the one from
    // time 5. For "7.0" both have time 7, and an equal time does not replace the copy seen first.
    // Sorted by time, the result is 20, 9, 7.
    const QList<SlackMentionSignal> unique
        = SlackAPIClient::uniqueMentions({early, tieA, late, newest, tieB});
    QCOMPARE(unique.size(), 3);
    QCOMPARE(unique.at(0).message.id, newest.message.id);
    QCOMPARE(unique.at(1).message.text, QStringLiteral("second copy"));
    QCOMPARE(unique.at(2).message.text, QStringLiteral("tie a"));
}

// MARK: Permalinks

void SlackClientTests::permalinkIsCachedForThirtyDays()
{
    SlackClientHarness harness;
    const QString ts = QStringLiteral("1800000000.000100");
    const std::optional<QUrl> first = awaitTask(harness.client->permalink("C1", ts, settings));
    QCOMPARE(first, QUrl(FakeSlackWebAPI::permalinkFor("C1", ts)));
    QCOMPARE(harness.requests("chat.getPermalink").size(), 1);
    // Compares all decoded form fields, so an extra one would fail the test as well.
    QCOMPARE(FakeSlackWebAPI::fields(harness.requests("chat.getPermalink").first()),
        (QMap<QString, QString>{{"channel", "C1"}, {"message_ts", ts}}));
    QVERIFY(harness.store->loadAPIResponse(
        QStringLiteral("slack:chat.getPermalink:channel=C1&message_ts=") + ts));

    // At exactly the maximum age the stored answer is still used. One second later it is too old
    // and a second request goes out.
    harness.clock.advance(SlackAPIClient::permalinkCacheMaxAge);
    QCOMPARE(awaitTask(harness.client->permalink("C1", ts, settings)), first);
    QCOMPARE(harness.requests("chat.getPermalink").size(), 1);
    harness.clock.advance(1);
    awaitTask(harness.client->permalink("C1", ts, settings));
    QCOMPARE(harness.requests("chat.getPermalink").size(), 2);
}

void SlackClientTests::permalinkAnswerWithoutLinkIsReused()
{
    SlackClientHarness harness;
    // A success that contains no permalink. The result is nullopt, and the second call must take
    // it from the cache although there is no link in it.
    harness.server.enqueue(LoopbackHTTPServer::Reply::json(200, R"({"ok":true})"));
    QCOMPARE(awaitTask(harness.client->permalink("C1", "1.000100", settings)), std::nullopt);
    QCOMPARE(awaitTask(harness.client->permalink("C1", "1.000100", settings)), std::nullopt);
    QCOMPARE(harness.requests("chat.getPermalink").size(), 1);
    // An answer that failed is stored too, but never reused.
    harness.server.enqueue(
        LoopbackHTTPServer::Reply::json(200, R"({"ok":false,"error":"message_not_found"})"));
    QCOMPARE(failureText([&] { awaitTask(harness.client->permalink("C1", "2.000100", settings)); }),
        QStringLiteral("Slack returned message_not_found."));
    // The same message is asked for again right after its failure and goes to the server once
    // more, which makes three requests: one for the first message and two for this one.
    awaitTask(harness.client->permalink("C1", "2.000100", settings));
    QCOMPARE(harness.requests("chat.getPermalink").size(), 3);
}

// Supplies a main() with a QCoreApplication, which gives the event loop that the network and
// coroutines need without a GUI. The moc include below is required because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(SlackClientTests)
#include "tst_slack_client.moc"
