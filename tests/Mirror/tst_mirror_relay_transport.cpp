/*
 * Checks how the relay transport turns bridge operations into HTTP requests, reads the answers and
 * deals with a token that is missing, changed or refused as expired. Writes and channel checks go
 * as JSON to one relay endpoint, while lists of channels and messages are read from Slack's Web
 * API as form posts. Most tests use TransportFixture, whose scripted loader hands out answers
 * queued beforehand without a network. RenewalFixture instead runs a relay and Slack on loopback
 * servers with the client's token renewal attached, and logs the calls to both in one list.
 */
#include "Auth/FileTokenStore.h"
#include "Foundation/CancellationError.h"
#include "Foundation/Json.h"
#include "Mirror/SlackMirrorRelayTransport.h"
#include "Slack/SlackAPIClientError.h"
#include "Support/AwaitTask.h"
#include "Support/FakeMirrorRelay.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ScriptedDataLoader.h"
#include "Support/SlackClientHarness.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The reserved ".invalid" ending never resolves, so a request that missed the scripted loader
// could not reach a real host.
const QUrl endpoint(QStringLiteral("https://relay.invalid/v1/slack-mirror"));

// Builds a user token that has a refresh token; without the second argument it has no expiry
// either.
AuthToken token(const QString& accessToken, std::optional<Timestamp> expiresAt = std::nullopt)
{
    return AuthToken{accessToken, QStringLiteral("refresh"), QStringLiteral("user"), std::nullopt, expiresAt,
        std::nullopt};
}

// The parsed name is dereferenced unchecked, so the text must have the form of a bridge channel
// name, as "ext-google-chat-ops-0a1b2c3d" does.
GoogleChatSlackChannelName channelName(const QString& text)
{
    return *GoogleChatSlackChannelName::fromRawValue(text);
}

// A store that fails when read, as opposed to one that holds no token. The transport has to tell
// the two apart.
class FailingTokenStore final : public TokenStore {
public:
    std::optional<AuthToken> load() override { throw TokenStoreError::keychainStatus(-25308); }
    void save(const AuthToken&) override { }
    void clear() override { }
};

// Runs one of the operations with fixed arguments and drops its result.
QCoro::Task<> runOperation(SlackMirrorRelayTransport* transport, QString operation)
{
    // Lives in the coroutine's frame, as does the operation name passed by value, so both last
    // while the request is under way. The transport is only pointed to and must outlive the task.
    const QMap<QString, QString> metadata{{QStringLiteral("event_type"), QStringLiteral("e")}};
    if (operation == QLatin1String("conversation_info")) {
        co_await transport->conversationInfo(QStringLiteral("C1"));
    } else if (operation == QLatin1String("create_public_channel")) {
        co_await transport->createPublicChannel(channelName(QStringLiteral("ext-google-chat-ops-0a1b2c3d")));
    } else if (operation == QLatin1String("set_topic")) {
        co_await transport->setTopic(QStringLiteral("C1"), QStringLiteral("marker"));
    } else if (operation == QLatin1String("post_message")) {
        co_await transport->postMessage(QStringLiteral("C1"), QStringLiteral("hi"), std::nullopt, metadata);
    } else {
        // Any name not matched above also ends here, so a misspelt operation in a data row would
        // run as an update.
        co_await transport->updateMessage(
            QStringLiteral("C1"), QStringLiteral("1.2"), QStringLiteral("hi"), metadata);
    }
}

QJsonObject bodyOf(const HTTPRequest& request)
{
    // A missing or unreadable body gives an empty object, so a test fails on its comparison rather
    // than on the parsing.
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

// The ready-to-show text of the failure of `task`, or "<no error>".
QString failureText(QCoro::Task<> task)
{
    // Only errors with a text for the user are turned into one; any other exception passes through
    // to the caller.
    try {
        awaitTask(std::move(task));
    } catch (const LocalizedError& error) {
        return error.errorDescription();
    }
    return QStringLiteral("<no error>");
}

// The token is set after the transport is built, which works because the transport reads the store
// for each request. Tests rely on this to swap the token later. No renewal is passed in, so a
// refused token is simply a failure here.
struct TransportFixture {
    MemoryTokenStore tokens;
    ScriptedDataLoader loader;
    SlackMirrorRelayTransport transport{tokens, endpoint, loader};

    TransportFixture() { tokens.token = token(QStringLiteral("xoxp-1")); }
};

// Holds both a conversation and a timestamp, so this single body satisfies each of the five relay
// operations.
const QByteArray conversationAnswer = R"({"conversation":{"id":"C1","name":"ext-google-chat-ops-0a1b2c3d",
    "is_channel":true,"is_private":false,"is_archived":false,"context_team_id":"T1",
    "topic":{"value":"marker"}},"ts":"1700.000001"})";

const SlackAuthSettings slackSettings{
    QStringLiteral("client-1"), QStringLiteral("http://localhost:17654/slack/oauth/callback")};

// The operations that go to the relay, and the reads that go to Slack's Web API.
const QStringList relayOperations{QStringLiteral("conversation_info"),
    QStringLiteral("create_public_channel"), QStringLiteral("set_topic"), QStringLiteral("post_message"),
    QStringLiteral("update_message")};
// The readable keys double as operation names in the data rows, and the values are the Slack
// methods they end up calling.
const QMap<QString, QString> slackReads{
    {QStringLiteral("a channel's messages"), QStringLiteral("conversations.history")},
    {QStringLiteral("the public channels"), QStringLiteral("conversations.list")}};

// What a request of `operation` (a relay operation or one of the Slack reads) is noted as.
QString requestName(const QString& operation)
{
    return slackReads.contains(operation) ? slackReads.value(operation) : operation;
}

// The operation a request to the relay asks for.
QString relayOperation(const LoopbackHTTPServer::Request& request)
{
    // The form bodies sent to Slack are no JSON and give an empty text here, which bearers()
    // relies on when it looks through the requests of both servers.
    return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("operation")).toString();
}

// Runs a relay operation, or one of the Slack reads, and drops its result.
QCoro::Task<> runRequest(SlackMirrorRelayTransport* transport, QString operation)
{
    if (operation == QLatin1String("a channel's messages")) {
        co_await transport->messages(QStringLiteral("C1"), std::nullopt, std::nullopt);
    } else if (operation == QLatin1String("the public channels")) {
        co_await transport->publicChannels(std::nullopt);
    } else {
        // Whatever is not one of the two Slack reads is left to runOperation().
        co_await runOperation(transport, std::move(operation));
    }
}

// What `task` ended with: "done", "cancelled", or the failure's text.
QCoro::Task<> noteOutcome(QCoro::Task<> task, std::shared_ptr<QString> outcome)
{
    // Turns the possible endings into one comparable text, so a test can wait for the task without
    // catching anything itself. Cancellation is kept apart because it ends a pass, while an error
    // belongs to a request. The shared pointer keeps the text alive while the task runs in the
    // background.
    try {
        co_await std::move(task);
        *outcome = QStringLiteral("done");
    } catch (const CancellationError&) {
        *outcome = QStringLiteral("cancelled");
    } catch (const LocalizedError& error) {
        *outcome = error.errorDescription();
    }
}

// The transport as the mirror runs it, in a pass in workspace T1: the relay and Slack's Web API on
// the loopback, the relay taking the token Slack takes, and the Slack client's own renewal for a
// token refused as expired. Every request to either is noted in order, by its operation or method.
// A test can have the requests of one operation (or Slack method) answered first with refusals of
// its own, in order, before the fakes answer them.
struct RenewalFixture {
    // Declared first so that it is destroyed last: the transport below uses its token store and
    // loader, and the renewal uses its client.
    SlackClientHarness harness;
    LoopbackHTTPServer relayServer;
    FakeMirrorRelay relay;
    std::unique_ptr<SlackMirrorRelayTransport> transport;
    // One list for both servers, which is what lets a test check the order of relay and Slack
    // requests against each other.
    QStringList calls;
    // The operation or Slack method to refuse. It must be set together with the list below, as
    // refusal() does nothing unless the name matches and a reply is left.
    QString refused;
    QList<LoopbackHTTPServer::Reply> refusals;

    RenewalFixture()
    {
        if (!relayServer.start()) {
            qFatal("the loopback server did not start");
        }
        FakeSlackWebAPI& slack = harness.slack;
        // Both fakes judge expiry by the same clock, so setting one expiry time on the Slack fake
        // is enough to make the relay refuse the token as well.
        slack.clock = &harness.clock;
        slack.mirrorRelay = &relay;
        // The relay asks the Slack fake which token is good, so after a renewal it takes the new
        // token without further set-up.
        relay.slack = &slack;
        relay.workspaceID = slack.teamID;
        relay.clock = &harness.clock;
        // The channel and message that the operations refer to: runOperation() works on channel
        // C1, and its update names timestamp 1.2. This leaves one message at the relay before a
        // test begins, so post counts are compared with the count at the start.
        relay.channels.insert(QStringLiteral("C1"),
            FakeMirrorRelay::Channel{QStringLiteral("C1"), QStringLiteral("ext-google-chat-ops-0a1b2c3d"),
                QStringLiteral("marker"), true, false, false, relay.workspaceID});
        relay.messages.append(FakeMirrorRelay::Message{
            QStringLiteral("C1"), QStringLiteral("1.2"), QStringLiteral("old"), std::nullopt, {}});
        relayServer.setHandler([this](const LoopbackHTTPServer::Request& request) {
            const QString operation = relayOperation(request);
            // Noted before the refusal is looked up, so refused and lost requests appear in the
            // list too.
            calls.append(operation);
            if (std::optional<LoopbackHTTPServer::Reply> reply = refusal(operation)) {
                return *reply;
            }
            return relay.handle(request);
        });
        harness.server.setHandler([this](const LoopbackHTTPServer::Request& request) {
            const QString method = FakeSlackWebAPI::method(request);
            calls.append(method);
            if (std::optional<LoopbackHTTPServer::Reply> reply = refusal(method)) {
                return *reply;
            }
            return harness.slack.handle(request);
        });
        // A plain pointer suffices because the harness owns the client and outlives the transport
        // that holds this callback.
        SlackAPIClient* client = harness.client.get();
        transport = std::make_unique<SlackMirrorRelayTransport>(harness.tokens,
            relayServer.url(QStringLiteral("/v1/slack-mirror")), harness.loader, harness.server.baseURL(),
            [client](QString rejectedAccessToken, std::stop_token stop) {
                // The transport hands over the token that was refused, so the client can tell
                // whether the store still holds that one or already has another.
                return client->tokenAfterRejection(std::move(rejectedAccessToken), slackSettings, stop);
            });
        // Ties the transport to the workspace, so a renewed token is checked with "auth.test"
        // before the request is sent again.
        transport->beginPass(slack.teamID);
    }

    std::optional<LoopbackHTTPServer::Reply> refusal(const QString& name)
    {
        if (name != refused || refusals.isEmpty()) {
            return std::nullopt;
        }
        // Each refusal is used once. With two queued, the first two requests of that name are
        // refused and the third would reach the fake.
        return refusals.takeFirst();
    }

    // The bearer of each request of `name`, in order.
    QList<QByteArray> bearers(const QString& name) const
    {
        // A name belongs to only one of the two servers, so joining their lists keeps the requests
        // of that name in the order they were sent.
        QList<QByteArray> found;
        QList<LoopbackHTTPServer::Request> requests = relayServer.requests();
        requests.append(harness.server.requests());
        for (const LoopbackHTTPServer::Request& request : requests) {
            if (relayOperation(request) == name || FakeSlackWebAPI::method(request) == name) {
                // A request without the header adds an empty entry instead of being skipped, so
                // the list length still shows how many were sent.
                found.append(request.header("Authorization").value_or(QByteArray()));
            }
        }
        return found;
    }
};

} // namespace

// Each test drives the transport directly, without a bridge or guard in front of it, so what is
// sent and thrown here is the transport's own doing.
class MirrorRelayTransportTests : public QObject {
    Q_OBJECT

private slots:
    void requestBodies_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("expectedBody");
        QTest::newRow("conversation info")
            << "conversation_info" << QByteArray(R"({"channel_id":"C1","operation":"conversation_info"})");
        // Only the name goes out; the body has no other member, such as a topic or a privacy flag.
        // The topic is set by an operation of its own.
        QTest::newRow("create carries only the name")
            << "create_public_channel"
            << QByteArray(
                   R"({"channel_name":"ext-google-chat-ops-0a1b2c3d","operation":"create_public_channel"})");
        QTest::newRow("topic") << "set_topic"
                               << QByteArray(
                                      R"({"channel_id":"C1","operation":"set_topic","topic":"marker"})");
        // Without a parent the "thread_ts" member is absent altogether, not null or empty.
        QTest::newRow("post without thread")
            << "post_message"
            << QByteArray(R"({"channel_id":"C1","metadata":{"event_type":"e"},)"
                          R"("operation":"post_message","text":"hi"})");
        QTest::newRow("update sends ts, never thread_ts")
            << "update_message"
            << QByteArray(R"({"channel_id":"C1","metadata":{"event_type":"e"},"operation":"update_message",)"
                          R"("text":"hi","ts":"1.2"})");
    }
    void requestBodies()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, expectedBody);
        TransportFixture fixture;
        fixture.loader.answerJSON(200, conversationAnswer);
        awaitTask(runOperation(&fixture.transport, operation));
        // The scripted loader was given one answer; the count shows that one operation is exactly
        // one request.
        QCOMPARE(fixture.loader.requests().size(), 1);
        const HTTPRequest& request = fixture.loader.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url, endpoint);
        QCOMPARE(request.timeoutSeconds, 60.0);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer xoxp-1"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Tarnwhistle/0.1"));
        // Both sides are compared as parsed objects, so the order of members does not matter but
        // an extra or missing one fails.
        QCOMPARE(bodyOf(request), QJsonDocument::fromJson(expectedBody).object());
    }

    // The opposite case to the plain post above: a parent is given and the metadata is empty.
    void postWithThreadAndEmptyMetadata()
    {
        TransportFixture fixture;
        fixture.loader.answerJSON(200, R"({"ts":"1700.000002"})");
        const SlackBridgePostedMessage posted = awaitTask(fixture.transport.postMessage(
            QStringLiteral("C1"), QStringLiteral("reply"), QStringLiteral("1700.000001"), {}));
        QCOMPARE(posted.timestamp, QStringLiteral("1700.000002"));
        const QJsonObject body = bodyOf(fixture.loader.requests().first());
        QCOMPARE(body.value(QStringLiteral("thread_ts")).toString(), QStringLiteral("1700.000001"));
        // Empty metadata still goes out as an empty object, so the member is always there for the
        // relay to read.
        QVERIFY(body.value(QStringLiteral("metadata")).isObject());
        QVERIFY(body.value(QStringLiteral("metadata")).toObject().isEmpty());
    }

    // A channel's messages come from Slack's own Web API with the same token, never from the relay.
    void messagesAreReadThroughSlack_data()
    {
        QTest::addColumn<std::optional<QString>>("thread");
        QTest::addColumn<std::optional<QString>>("cursor");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("members");
        // With no thread and no cursor, neither "ts" nor "cursor" is sent. Giving a thread changes
        // the method to conversations.replies and adds its timestamp.
        QTest::newRow("a channel's first page")
            << std::optional<QString>() << std::optional<QString>() << "conversations.history"
            << QStringList{"channel=C1", "include_all_metadata=true", "limit=200"};
        QTest::newRow("a thread after a cursor")
            << std::optional<QString>("1.1") << std::optional<QString>("c2") << "conversations.replies"
            << QStringList{"channel=C1", "ts=1.1", "include_all_metadata=true", "limit=200", "cursor=c2"};
    }
    void messagesAreReadThroughSlack()
    {
        QFETCH(std::optional<QString>, thread);
        QFETCH(std::optional<QString>, cursor);
        QFETCH(QString, method);
        QFETCH(QStringList, members);
        TransportFixture fixture;
        fixture.loader.answerJSON(200, R"({"ok":true,"messages":[]})");
        awaitTask(fixture.transport.messages(QStringLiteral("C1"), thread, cursor));
        const HTTPRequest& request = fixture.loader.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url, QUrl(QStringLiteral("https://slack.com/api/") + method));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer xoxp-1"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QStringList sent;
        for (const auto& [name, value] : decodeFormBody(request.body.value_or(QByteArray()))) {
            sent.append(name + QLatin1Char('=') + value);
        }
        // Compared as a list, so the order of the form members is checked along with their values.
        QCOMPARE(sent, members);
    }

    void historyPages_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<SlackBridgeMessagePage>>("page");
        // The event type and the text values of the payload are flattened into one map. The number
        // 3 under "count" is dropped, a message without metadata gets an empty map, and so does
        // the one whose metadata is a text.
        QTest::newRow("messages with metadata and the next cursor")
            << QByteArray(R"({"ok":true,"messages":[{"ts":"1.1","metadata":{"event_type":"e",)"
                          R"("event_payload":{"google_message_id":"m","count":3}}},{"ts":"1.2"},)"
                          R"({"ts":"1.3","metadata":"odd"}],"has_more":true,)"
                          R"("response_metadata":{"next_cursor":"c2"}})")
            << std::optional(SlackBridgeMessagePage{
                   {{QStringLiteral("1.1"),
                        {{QStringLiteral("event_type"), QStringLiteral("e")},
                            {QStringLiteral("google_message_id"), QStringLiteral("m")}}},
                       {QStringLiteral("1.2"), {}}, {QStringLiteral("1.3"), {}}},
                   QStringLiteral("c2")});
        // Slack marks the last page with an empty cursor. It must be read as no cursor, or a
        // caller that follows cursors would ask for another page.
        QTest::newRow("the last page")
            << QByteArray(R"({"ok":true,"messages":[],"response_metadata":{"next_cursor":""}})")
            << std::optional(SlackBridgeMessagePage{});
        // No expected page in the second column means that the reading has to fail.
        QTest::newRow("no messages") << QByteArray(R"({"ok":true})")
                                     << std::optional<SlackBridgeMessagePage>();
    }
    // A page without its messages says nothing about the channel: its reading fails.
    void historyPages()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<SlackBridgeMessagePage>, page);
        TransportFixture fixture;
        fixture.loader.answerJSON(200, body);
        QCoro::Task<SlackBridgeMessagePage> reading
            = fixture.transport.messages(QStringLiteral("C1"), std::nullopt, std::nullopt);
        if (page) {
            QCOMPARE(awaitTask(std::move(reading)), *page);
            return;
        }
        // An empty page here would look like a channel without messages, so a missing list has to
        // be an error.
        QVERIFY(awaitFailure<DecodingError>(std::move(reading)).has_value());
    }

    void slackRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // Slack reports most refusals with status 200, so "ok" has to be read even when the HTTP
        // status is fine. The text then shows only the error code.
        QTest::newRow("not ok") << 200 << QByteArray(R"({"ok":false,"error":"channel_not_found"})")
                                << "Slack returned channel_not_found.";
        // With an HTTP error the body is shown whole instead, even though it holds the same kind
        // of error object.
        QTest::newRow("rate limited") << 429 << QByteArray(R"({"ok":false,"error":"ratelimited"})")
                                      << R"(Slack returned HTTP 429: {"ok":false,"error":"ratelimited"})";
    }
    void slackRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        TransportFixture fixture;
        fixture.loader.answerJSON(status, body);
        // The transport is passed as an argument rather than captured: a coroutine copies its
        // parameters into its frame, but captures stay in the temporary lambda and are gone with
        // it. The wrapper also drops the page, so the task fits failureText().
        QCOMPARE(failureText([](SlackMirrorRelayTransport* transport) -> QCoro::Task<> {
            co_await transport->publicChannels(std::nullopt);
        }(&fixture.transport)),
            expected);
    }

    void publicChannelsAreListedBySlack()
    {
        TransportFixture fixture;
        fixture.loader.answerJSON(200,
            R"({"ok":true,"channels":[{"id":"C1","name":"ext-google-chat-ops-0a1b2c3d",)"
            R"("is_channel":true,"context_team_id":"T1","topic":{"value":"m"}}],)"
            R"("response_metadata":{"next_cursor":"c2"}})");
        const SlackBridgeChannelPage page = awaitTask(fixture.transport.publicChannels(QStringLiteral("c1")));
        // Flags missing from the answer, here private and archived, read as false. The cursor
        // returned is the next page's "c2", not the "c1" that was sent.
        QCOMPARE(page,
            (SlackBridgeChannelPage{{{QStringLiteral("C1"), QStringLiteral("ext-google-chat-ops-0a1b2c3d"),
                                        true, false, false, QStringLiteral("m"), QStringLiteral("T1")}},
                QStringLiteral("c2")}));
        const HTTPRequest& request = fixture.loader.requests().first();
        QCOMPARE(request.url, QUrl(QStringLiteral("https://slack.com/api/conversations.list")));
        // Archived channels are asked for explicitly, so the listing covers them as well as the
        // active ones.
        QCOMPARE(decodeFormBody(request.body.value_or(QByteArray())),
            (QList<std::pair<QString, QString>>{{"types", "public_channel"}, {"exclude_archived", "false"},
                {"limit", "999"}, {"cursor", "c1"}}));
    }

    // The relay refuses a name the workspace has taken; any other refusal of a creation fails it.
    void aTakenNameCreatesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("taken");
        // Slack's error text may come through the relay as JSON or bare, and both forms have to be
        // recognised as the same refusal.
        QTest::newRow("as JSON") << 400 << QByteArray(R"({"ok":false,"error":"name_taken"})") << true;
        QTest::newRow("as text") << 400 << QByteArray("name_taken") << true;
        QTest::newRow("another refusal")
            << 400 << QByteArray(R"({"ok":false,"error":"restricted_action"})") << false;
    }
    void aTakenNameCreatesNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, taken);
        TransportFixture fixture;
        fixture.loader.answer(status, body);
        QCoro::Task<std::optional<SlackBridgeConversation>> creating = fixture.transport.createPublicChannel(
            channelName(QStringLiteral("ext-google-chat-ops-0a1b2c3d")));
        if (taken) {
            // A taken name is an ordinary result, an empty optional, which leaves the caller free
            // to look for the existing channel. Other refusals are thrown.
            QCOMPARE(awaitTask(std::move(creating)), std::nullopt);
        } else {
            QVERIFY(awaitFailure<SlackAPIClientError>(std::move(creating)).has_value());
        }
    }

    // A pass goes on in the workspace it began in: once Slack is signed out, or the stored token is
    // one that Slack's "auth.test" places in another workspace (or in none it names), its requests
    // end before anything is sent to the relay. A token renewed for the same workspace carries it on.
    void aPassKeepsTheWorkspaceItBeganIn_data()
    {
        // The token found in the store once the pass has begun; no value stands for a sign-out. An
        // empty second column means that no question to Slack is expected.
        QTest::addColumn<std::optional<QString>>("tokenNow");
        QTest::addColumn<QByteArray>("authTest");
        QTest::addColumn<bool>("sent");
        const QByteArray sameWorkspace = R"({"ok":true,"team_id":"T1","user_id":"U1"})";
        // An unchanged token needs no new check, so the operation's own request is the only one
        // sent.
        QTest::newRow("the same token") << std::optional<QString>("xoxp-1") << QByteArray() << true;
        QTest::newRow("a renewed token") << std::optional<QString>("xoxp-2") << sameWorkspace << true;
        QTest::newRow("another workspace's token")
            << std::optional<QString>("xoxp-9") << QByteArray(R"({"ok":true,"team_id":"T9","user_id":"U1"})")
            << false;
        // A token that Slack refuses names no workspace, so it counts as foreign and the pass
        // ends.
        QTest::newRow("a token Slack refuses")
            << std::optional<QString>("xoxp-9") << QByteArray(R"({"ok":false,"error":"invalid_auth"})")
            << false;
        // Without a token there is nothing to ask Slack about, so no request goes out at all.
        QTest::newRow("signed out") << std::optional<QString>() << QByteArray() << false;
    }
    void aPassKeepsTheWorkspaceItBeganIn()
    {
        QFETCH(std::optional<QString>, tokenNow);
        QFETCH(QByteArray, authTest);
        QFETCH(bool, sent);
        // The requests a pass sends: the look at Slack's workspace when the token changed, then the
        // operation's own when it goes on.
        const auto expectedRequests = [&](const QString& method) {
            // A renewed token gives the check followed by the operation, a foreign one gives the
            // check alone, and a sign-out gives an empty list.
            QStringList requests;
            if (!authTest.isEmpty()) {
                requests.append(QStringLiteral("/api/auth.test"));
            }
            if (sent) {
                requests.append(method);
            }
            return requests;
        };
        const auto sentRequests = [](const ScriptedDataLoader& loader) {
            QStringList paths;
            for (const HTTPRequest& request : loader.requests()) {
                // Only paths are compared. That is enough to tell the relay's endpoint from
                // Slack's methods.
                paths.append(request.url.path());
            }
            return paths;
        };
        for (const char* operation :
            {"conversation_info", "create_public_channel", "set_topic", "post_message", "update_message"}) {
            TransportFixture fixture;
            // Answers are handed out in the order queued, so the one for "auth.test" has to come
            // before the operation's own. When the pass ends early, the second answer is left
            // unused.
            if (!authTest.isEmpty()) {
                fixture.loader.answerJSON(200, authTest);
            }
            fixture.loader.answerJSON(200, conversationAnswer);
            // The pass has to begin while the store still holds the first token; only then does
            // the swap on the next line count as a change in mid-pass.
            fixture.transport.beginPass(QStringLiteral("T1"));
            fixture.tokens.token = tokenNow ? std::optional(token(*tokenNow)) : std::nullopt;
            QCoro::Task<> running = runOperation(&fixture.transport, QString::fromLatin1(operation));
            if (sent) {
                awaitTask(std::move(running));
            } else {
                // Cancellation rather than an error text: the pass is over, and there is no
                // failure to show for the single request.
                QVERIFY2(awaitFailure<CancellationError>(std::move(running)).has_value(), operation);
            }
            QCOMPARE(sentRequests(fixture.loader), expectedRequests(endpoint.path()));
            if (sent) {
                // Shows that a renewed token is used for the request itself and not only for the
                // check. Dereferencing is fine here, as each row that expects a request has a
                // token.
                QCOMPARE(fixture.loader.requests().last().header("Authorization"),
                    QByteArray("Bearer ") + tokenNow->toUtf8());
            }
        }
        // The read from Slack's Web API follows the same rule. It stands outside the loop because
        // it needs another kind of answer and goes to another path.
        TransportFixture fixture;
        fixture.transport.beginPass(QStringLiteral("T1"));
        fixture.tokens.token = tokenNow ? std::optional(token(*tokenNow)) : std::nullopt;
        if (!authTest.isEmpty()) {
            fixture.loader.answerJSON(200, authTest);
        }
        fixture.loader.answerJSON(200, R"({"ok":true,"messages":[]})");
        QCoro::Task<SlackBridgeMessagePage> reading
            = fixture.transport.messages(QStringLiteral("C1"), std::nullopt, std::nullopt);
        if (sent) {
            awaitTask(std::move(reading));
        } else {
            QVERIFY(awaitFailure<CancellationError>(std::move(reading)).has_value());
        }
        QCOMPARE(
            sentRequests(fixture.loader), expectedRequests(QStringLiteral("/api/conversations.history")));
    }

    void withoutATokenNothingIsSent_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("emptyToken");
        for (const char* operation :
            {"conversation_info", "create_public_channel", "set_topic", "post_message", "update_message"}) {
            QTest::addRow("%s, no token", operation) << QString::fromLatin1(operation) << false;
            QTest::addRow("%s, empty token", operation) << QString::fromLatin1(operation) << true;
        }
    }
    void withoutATokenNothingIsSent()
    {
        QFETCH(QString, operation);
        QFETCH(bool, emptyToken);
        TransportFixture fixture;
        // A stored token with an empty text counts as signed out, just like no token; otherwise an
        // empty bearer would be sent.
        fixture.tokens.token = emptyToken ? std::optional<AuthToken>(token(QString())) : std::nullopt;
        QCOMPARE(failureText(runOperation(&fixture.transport, operation)),
            QStringLiteral("Sign in to Slack first."));
        // The loader was given no answer, and the empty list confirms that the check comes before
        // any request is made.
        QVERIFY(fixture.loader.requests().isEmpty());
    }

    // A store that cannot be read is no sign-out: its own error type has to arrive, not the advice
    // to sign in, which would not help.
    void tokenStoreFailurePassesThrough()
    {
        FailingTokenStore tokens;
        ScriptedDataLoader loader;
        SlackMirrorRelayTransport transport(tokens, endpoint, loader);
        QVERIFY(awaitFailure<TokenStoreError>(transport.conversationInfo(QStringLiteral("C1"))).has_value());
        QVERIFY(loader.requests().isEmpty());
    }

    // The relay, not the transport, decides what an old token is worth.
    void expiredTokenIsSentUnchanged()
    {
        TransportFixture fixture;
        // The transport does not look at the stored expiry before sending, so the old token goes
        // out as it is. With no renewal in this fixture, the refusal then becomes the error.
        fixture.tokens.token = token(QStringLiteral("xoxp-old"), Timestamp::fromReferenceSeconds(1));
        fixture.loader.answer(401, "token_expired");
        QCOMPARE(failureText(runOperation(&fixture.transport, QStringLiteral("set_topic"))),
            QStringLiteral("Slack returned HTTP 401: token_expired"));
        QCOMPARE(fixture.loader.requests().first().header("Authorization"), QByteArray("Bearer xoxp-old"));
        // No save means that the transport left the stored token alone after the refusal.
        QCOMPARE(fixture.tokens.saves, 0);
    }

    // Separates what each operation needs from its answer: a channel check or creation needs the
    // conversation, a post needs the timestamp, and setting a topic or updating needs neither.
    void answers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QString invalid = QStringLiteral("Slack returned an invalid response.");
        const QString ok = QStringLiteral("<no error>");
        QTest::newRow("empty object: topic") << "set_topic" << 200 << QByteArray("{}") << ok;
        QTest::newRow("empty object: update") << "update_message" << 200 << QByteArray("{}") << ok;
        QTest::newRow("empty object: info") << "conversation_info" << 200 << QByteArray("{}") << invalid;
        QTest::newRow("empty object: create")
            << "create_public_channel" << 200 << QByteArray("{}") << invalid;
        QTest::newRow("empty object: post") << "post_message" << 200 << QByteArray("{}") << invalid;
        // A null member is read as a missing one, so this fails as an invalid response and not as
        // unreadable JSON.
        QTest::newRow("null members")
            << "post_message" << 200 << QByteArray(R"({"conversation":null,"ts":null})") << invalid;
        // An empty timestamp could not be used to update the message or reply to it, so it is
        // refused like a missing one.
        QTest::newRow("empty ts") << "post_message" << 200 << QByteArray(R"({"ts":""})") << invalid;
        QTest::newRow("500 with text") << "post_message" << 500 << QByteArray("upstream failed")
                                       << "Slack returned HTTP 500: upstream failed";
        // Without a body the text simply ends after the colon and space.
        QTest::newRow("404 without body")
            << "conversation_info" << 404 << QByteArray() << "Slack returned HTTP 404: ";
        // These two bytes are not valid UTF-8, so a fixed wording takes the place of the body.
        QTest::newRow("error body not UTF-8")
            << "set_topic" << 502 << QByteArray("\xff\xfe") << "Slack returned HTTP 502: Mirror relay error";
        // Only success statuses count, so a redirect is reported with its body and not followed.
        QTest::newRow("redirect is no success")
            << "set_topic" << 302 << QByteArray("moved") << "Slack returned HTTP 302: moved";
    }
    void answers()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        TransportFixture fixture;
        fixture.loader.answer(status, body);
        QCOMPARE(failureText(runOperation(&fixture.transport, operation)), expected);
        // None of these failures leads to a second request. For a post that matters most, as it
        // may have been carried out before the error came.
        QCOMPARE(fixture.loader.requests().size(), 1);
    }

    // A successful status whose body is not the answer object fails every operation with the
    // reader's error, even where the member is not needed.
    void unreadableAnswers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        // Five bodies for each of five operations, 25 rows. Unlike the empty object, which
        // suffices for a topic or an update, these break the shape of the answer itself: no JSON,
        // no object, or a member of the wrong type.
        for (const char* operation :
            {"conversation_info", "create_public_channel", "set_topic", "post_message", "update_message"}) {
            QTest::addRow("%s, empty body", operation) << QString::fromLatin1(operation) << QByteArray();
            QTest::addRow("%s, array", operation) << QString::fromLatin1(operation) << QByteArray("[]");
            QTest::addRow("%s, ts a number", operation)
                << QString::fromLatin1(operation) << QByteArray(R"({"ts":17})");
            QTest::addRow("%s, conversation without id", operation) << QString::fromLatin1(
                operation) << QByteArray(R"({"conversation":{"name":"x"},"ts":"1.1"})");
            QTest::addRow("%s, topic a text", operation) << QString::fromLatin1(
                operation) << QByteArray(R"({"conversation":{"id":"C1","name":"x","topic":"t"},"ts":"1.1"})");
        }
    }
    void unreadableAnswers()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        TransportFixture fixture;
        fixture.loader.answerJSON(200, body);
        // The type of error tells this apart from the "invalid response" case, where the answer
        // could be read but lacked what was needed.
        QVERIFY(awaitFailure<DecodingError>(runOperation(&fixture.transport, operation)).has_value());
    }

    void nonHTTPResponse()
    {
        TransportFixture fixture;
        HTTPResponse response;
        // The loader can hand back a response that did not come over HTTP, with no meaningful
        // status.
        response.isHTTP = false;
        response.statusCode = 0;
        response.body = "file contents";
        fixture.loader.answerResponse(response);
        // The status shown is the fixed -1, not the 0 set in the response, so it cannot be taken
        // for a real code.
        QCOMPARE(failureText(runOperation(&fixture.transport, QStringLiteral("set_topic"))),
            QStringLiteral("Slack returned HTTP -1: file contents"));
    }

    void transportFailurePassesUnchanged()
    {
        TransportFixture fixture;
        fixture.loader.fail(HTTPTransportError(HTTPTransportError::Kind::timedOut));
        // The loader's error has to arrive with its type and kind intact, so a caller can still
        // tell a timeout from an answer by Slack.
        const auto failure = awaitFailure<HTTPTransportError>(
            runOperation(&fixture.transport, QStringLiteral("post_message")));
        QVERIFY(failure.has_value());
        QCOMPARE(failure->kind(), HTTPTransportError::Kind::timedOut);
        // After a timeout nobody knows whether the post was carried out, so sending it again could
        // write it twice.
        QCOMPARE(fixture.loader.requests().size(), 1);
    }

    // Shows how a conversation is filled in from whatever members the answer has. Only the id and
    // name are present in every row; the rest fall back to false or an empty text.
    void conversationConversion_data()
    {
        QTest::addColumn<QByteArray>("conversation");
        QTest::addColumn<bool>("isChannel");
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<bool>("isArchived");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("workspaceID");
        QTest::newRow("bare") << QByteArray(R"({"id":"C1","name":"n"})") << false << false << false << ""
                              << "";
        // With both a context team and shared teams present, the context team T1 is taken and T2
        // is ignored.
        QTest::newRow("all set") << QByteArray(
            R"({"id":"C1","name":"n","is_channel":true,"is_private":true,)"
            R"("is_archived":true,"topic":{"value":"t"},"context_team_id":"T1",)"
            R"("shared_team_ids":["T2"]})")
                                 << true << true << true << "t"
                                 << "T1";
        QTest::newRow("topic without value")
            << QByteArray(R"({"id":"C1","name":"n","topic":{}})") << false << false << false << ""
            << "";
        // Being present is what counts: an empty context team is kept as it is, and the shared
        // teams are not consulted.
        QTest::newRow("empty context team wins")
            << QByteArray(R"({"id":"C1","name":"n","context_team_id":"",)"
                          R"("shared_team_ids":["T2"]})")
            << false << false << false << ""
            << "";
        // Only when there is no context team does the first of the shared ones, here T2, stand in
        // for it.
        QTest::newRow("first shared team")
            << QByteArray(R"({"id":"C1","name":"n","shared_team_ids":["T2","T3"]})") << false << false
            << false << ""
            << "T2";
        QTest::newRow("no shared teams")
            << QByteArray(R"({"id":"C1","name":"n","shared_team_ids":[]})") << false << false << false << ""
            << "";
    }
    void conversationConversion()
    {
        QFETCH(QByteArray, conversation);
        QFETCH(bool, isChannel);
        QFETCH(bool, isPrivate);
        QFETCH(bool, isArchived);
        QFETCH(QString, topic);
        QFETCH(QString, workspaceID);
        TransportFixture fixture;
        // Wraps the row's object in the member the relay answers with, so the rows need to show
        // only the conversation.
        fixture.loader.answerJSON(200, QByteArray(R"({"conversation":)") + conversation + '}');
        const SlackBridgeConversation converted
            = awaitTask(fixture.transport.conversationInfo(QStringLiteral("C1")));
        QCOMPARE(converted,
            (SlackBridgeConversation{QStringLiteral("C1"), QStringLiteral("n"), isChannel, isPrivate,
                isArchived, topic, workspaceID}));
    }

    // Slack judges a token by its own clock and can refuse one as expired while this computer's
    // clock says it lasts. A request refused so, by the relay (an HTTP error with Slack's error text,
    // alone or as JSON) or by Slack's Web API ("ok" false), has the token renewed by the Slack
    // client's renewal, its workspace checked, and is sent once more with the renewed token; the
    // answer to that is the request's, whatever it is. A token refused as revoked or invalid is no
    // renewal's to mend: the request fails at once. Nothing goes out a third time, and a request
    // whose answer never came is not sent again.
    void aTokenRefusedAsExpiredIsRenewedAndTheRequestSentOnceMore_data()
    {
        QTest::addColumn<QString>("operation");
        // Whether the token has expired by Slack's clock.
        QTest::addColumn<bool>("expired");
        // The error codes the first requests of the operation are refused with, in order, before the
        // relay or Slack answers them; "lost" is an answer lost on the way.
        QTest::addColumn<QStringList>("refusals");
        // Whether the relay words its refusals as JSON rather than as bare text.
        QTest::addColumn<bool>("asJSON");
        // Makes the fake refuse the renewal itself, so the request ends with the renewal's error
        // and is not sent again.
        QTest::addColumn<bool>("grantFails");
        // The requests to the relay and to Slack, in order; "send" stands for the operation's own.
        QTest::addColumn<QStringList>("calls");
        // What the request ends with: nothing, the code of the last refusal, "lost" or "grant".
        QTest::addColumn<QString>("failure");
        const QStringList once{QStringLiteral("send")};
        // The four steps of a successful renewal: the refused request, the grant for a new token,
        // the look at its workspace and the same request again.
        const QStringList renewed{QStringLiteral("send"), QStringLiteral("oauth.v2.access"),
            QStringLiteral("auth.test"), QStringLiteral("send")};
        const QStringList expired{QStringLiteral("token_expired")};
        // Five relay operations and two Slack reads with six rows each, plus the single row at the
        // end, make 43.
        QStringList operations = relayOperations;
        operations.append(slackReads.keys());
        for (const QString& operation : operations) {
            const QByteArray name = operation.toUtf8();
            QTest::addRow("%s, expired by Slack's clock", name.constData())
                << operation << true << QStringList() << false << false << renewed << QString();
            // The refusal is scripted while the token is still good by the fake's clock, so it is
            // the error code alone that starts the renewal.
            QTest::addRow("%s, refused as expired in JSON", name.constData())
                << operation << false << expired << true << false << renewed << QString();
            QTest::addRow("%s, refused as revoked", name.constData())
                << operation << false << QStringList{QStringLiteral("token_revoked")} << false << false
                << once << QStringLiteral("token_revoked");
            QTest::addRow("%s, refused as invalid", name.constData())
                << operation << false << QStringList{QStringLiteral("invalid_auth")} << false << false << once
                << QStringLiteral("invalid_auth");
            // The renewal is tried once per request. The second refusal is the final answer,
            // although its code would call for another renewal.
            QTest::addRow("%s, refused as expired again after the renewal", name.constData())
                << operation << false << QStringList{expired.first(), expired.first()} << false << false
                << renewed << QStringLiteral("token_expired");
            // The grant fails before there is a new token, so neither the check of the workspace
            // nor a second request follows.
            QTest::addRow("%s, the renewal refused", name.constData())
                << operation << true << QStringList() << false << true
                << QStringList{QStringLiteral("send"), QStringLiteral("oauth.v2.access")}
                << QStringLiteral("grant");
        }
        // An answer lost after the renewal leaves open whether the post was written, so it is
        // reported as lost and not repeated.
        QTest::newRow("post_message, the answer after the renewal lost")
            << QStringLiteral("post_message") << false << QStringList{expired.first(), QStringLiteral("lost")}
            << false << false << renewed << QStringLiteral("lost");
    }
    void aTokenRefusedAsExpiredIsRenewedAndTheRequestSentOnceMore()
    {
        QFETCH(QString, operation);
        QFETCH(bool, expired);
        QFETCH(QStringList, refusals);
        QFETCH(bool, asJSON);
        QFETCH(bool, grantFails);
        QFETCH(QStringList, calls);
        QFETCH(QString, failure);
        RenewalFixture fixture;
        const QString name = requestName(operation);
        const bool toRelay = relayOperations.contains(operation);
        // The relay passes Slack's error text on with an HTTP error; Slack answers 200 with "ok" false.
        const auto refusalBody = [&](const QString& code) {
            const QByteArray json
                = QJsonDocument(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}})
                      .toJson(QJsonDocument::Compact);
            // Bare text exists only on the relay's side; for a Slack read the JSON form is used
            // whatever the row says.
            return !toRelay || asJSON ? json : code.toUtf8();
        };
        fixture.refused = name;
        for (const QString& code : refusals) {
            if (code == QLatin1String("lost")) {
                // Closes the connection without answering, which reaches the transport as a lost
                // connection rather than a refusal.
                fixture.refusals.append(LoopbackHTTPServer::Reply::closing());
            } else if (toRelay) {
                fixture.refusals.append(LoopbackHTTPServer::Reply::text(401, refusalBody(code)));
            } else {
                fixture.refusals.append(LoopbackHTTPServer::Reply::json(200, refusalBody(code)));
            }
        }
        if (expired) {
            // One second before the current time is already expired for both fakes, as they share
            // the harness's clock.
            fixture.harness.slack.validTokenExpiresAt = fixture.harness.clock.now() - 1;
        }
        // One failing grant is enough, because a request tries the renewal only once.
        fixture.harness.slack.failingGrants = grantFails ? 1 : 0;
        const qsizetype messagesBefore = fixture.relay.messages.size();

        const std::shared_ptr<QString> outcome = std::make_shared<QString>();
        awaitTask(noteOutcome(runRequest(fixture.transport.get(), operation), outcome));

        // Puts the operation's logged name in place of "send". For a post the renewed list becomes
        // post_message, oauth.v2.access, auth.test, post_message. The other two names do not
        // contain "send", so they are left as they are.
        calls.replaceInStrings(QStringLiteral("send"), name);
        QCOMPARE(fixture.calls, calls);
        // The workspace is checked only after a grant succeeded, so this entry tells whether a new
        // token exists.
        const bool renewedToken = calls.contains(QStringLiteral("auth.test"));
        QList<QByteArray> bearers{"Bearer xoxp-1"};
        if (renewedToken) {
            bearers.append("Bearer xoxp-2");
        }
        // The first request carries the old token and the second the renewed one. Two equal
        // bearers would mean that the refused token was sent again.
        QCOMPARE(fixture.bearers(name), bearers);
        // The renewed token stays in the store even when the request fails after it, so the next
        // request starts with the good one.
        QCOMPARE(fixture.harness.tokens.load()->accessToken,
            renewedToken ? QStringLiteral("xoxp-2") : QStringLiteral("xoxp-1"));
        if (failure.isEmpty()) {
            QCOMPARE(*outcome, QStringLiteral("done"));
        } else if (failure == QLatin1String("lost")) {
            QCOMPARE(*outcome,
                HTTPTransportError(HTTPTransportError::Kind::networkConnectionLost).errorDescription());
        } else if (failure == QLatin1String("grant")) {
            // The user sees why the renewal failed, not the expiry that led to it.
            QCOMPARE(*outcome, QStringLiteral("Slack returned HTTP 500: grant failed"));
        } else if (toRelay) {
            // The text carries the last refusal's body as the relay worded it, bare or as JSON.
            QCOMPARE(*outcome,
                QStringLiteral("Slack returned HTTP 401: ") + QString::fromUtf8(refusalBody(failure)));
        } else {
            QCOMPARE(*outcome, QStringLiteral("Slack returned %1.").arg(failure));
        }
        // A post that was refused was not carried out: the one sent again is the only one written.
        if (operation == QLatin1String("post_message")) {
            QCOMPARE(fixture.relay.messages.size(), messagesBefore + (failure.isEmpty() ? 1 : 0));
        }
    }

    // A sign-out, or a sign-in to another workspace, while the token is being renewed ends the pass:
    // the request is not sent again, and the renewal's token is not kept.
    void aSignOutDuringTheRenewalEndsThePass_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("signedInAnew");
        for (const QString& operation :
            {QStringLiteral("post_message"), QStringLiteral("a channel's messages")}) {
            // One relay write and one Slack read, as the two go to different servers but share the
            // renewal.
            const QByteArray name = operation.toUtf8();
            QTest::addRow("%s, signed out", name.constData()) << operation << false;
            QTest::addRow("%s, signed in anew", name.constData()) << operation << true;
        }
    }
    void aSignOutDuringTheRenewalEndsThePass()
    {
        QFETCH(QString, operation);
        QFETCH(bool, signedInAnew);
        RenewalFixture fixture;
        FakeSlackWebAPI& slack = fixture.harness.slack;
        slack.validTokenExpiresAt = fixture.harness.clock.now() - 1;
        // Holds the answer to the grant, which stops the renewal halfway so that the test can
        // change the store meanwhile.
        slack.heldMethods.insert(QStringLiteral("oauth.v2.access"));
        const qsizetype messagesBefore = fixture.relay.messages.size();
        const std::shared_ptr<QString> outcome = std::make_shared<QString>();
        // Run in the background because the test has to act while the request is still waiting for
        // its renewal.
        const std::shared_ptr<bool> done
            = runInBackground(noteOutcome(runRequest(fixture.transport.get(), operation), outcome));
        // Waits until the grant has reached the server. Changing the store earlier could be
        // noticed before the renewal began and would test something else.
        QVERIFY(QTest::qWaitFor([&] { return fixture.harness.server.heldRequestCount() == 1; }));
        // What the store should hold from now on, and still hold at the end: another user's token,
        // or nothing after a sign-out.
        const std::optional<AuthToken> other = signedInAnew
            ? std::optional(AuthToken{QStringLiteral("xoxp-9"), QStringLiteral("refresh-9"),
                QStringLiteral("user"), std::nullopt, std::nullopt, std::nullopt})
            : std::nullopt;
        if (other) {
            fixture.harness.tokens.save(*other);
        } else {
            fixture.harness.tokens.clear();
        }
        // The hold is lifted first so that handle() answers the waiting grant normally. The
        // renewal thus succeeds on Slack's side, and it is the changed store that must stop it.
        slack.heldMethods.clear();
        fixture.harness.server.answerHeldRequests(
            [&slack](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        if (other) {
            // Slack takes the new sign-in's token, in its own workspace, by the time the renewal's
            // answer is read.
            slack.validToken = other->accessToken;
            slack.teamID = QStringLiteral("T9");
        }
        QVERIFY(QTest::qWaitFor([&] { return *done; }));

        // The outcome is a cancellation and not the refusal's text, so the pass ends without
        // blaming the request.
        QCOMPARE(*outcome, QStringLiteral("cancelled"));
        // The token from the renewal must not overwrite the newer sign-in or bring back a session
        // that was signed out.
        QCOMPARE(fixture.harness.tokens.load(), other);
        const QString name = requestName(operation);
        // The new sign-in's token is only shown to Slack, which places it in another workspace.
        QStringList calls{name, QStringLiteral("oauth.v2.access")};
        if (other) {
            calls.append(QStringLiteral("auth.test"));
        }
        QCOMPARE(fixture.calls, calls);
        // The operation went out once, with the old token. The new sign-in's token was never used
        // for it.
        QCOMPARE(fixture.bearers(name), QList<QByteArray>{"Bearer xoxp-1"});
        QCOMPARE(fixture.relay.messages.size(), messagesBefore);
    }

    // The production loader on the real wire: one POST per operation, headers as sent.
    void overTheWire()
    {
        QTemporaryDir directory;
        FileTokenStore tokens(directory.path(), QStringLiteral("slack.json"));
        tokens.save(token(QStringLiteral("xoxp-wire")));
        LoopbackHTTPServer server;
        QVERIFY(server.start());
        // Replies are used in the order queued: the post gets the first, the topic the second.
        server.enqueue(LoopbackHTTPServer::Reply::json(200, R"({"ts":"1700.000009"})"));
        server.enqueue(LoopbackHTTPServer::Reply::text(503, "relay down"));
        QNetworkAccessManager manager;
        // Built without a Slack address or a renewal, which a transport that only talks to the
        // relay does not need.
        SlackMirrorRelayTransport transport(tokens, server.url(QStringLiteral("/v1/slack-mirror")), manager);

        // The middle dot and the accented letter are not ASCII, so they show whether the text
        // survives JSON and the wire unchanged.
        const SlackBridgePostedMessage posted = awaitTask(
            transport.postMessage(QStringLiteral("C1"), QStringLiteral("Google Chat \u00B7 Ada\nh\u00E9llo"),
                QStringLiteral("1700.000001"), {{QStringLiteral("content_hash"), QStringLiteral("abc")}}));
        QCOMPARE(posted.timestamp, QStringLiteral("1700.000009"));
        QCOMPARE(failureText(transport.setTopic(QStringLiteral("C1"), QStringLiteral("marker"))),
            QStringLiteral("Slack returned HTTP 503: relay down"));

        // One request for each operation: the 503 was reported and not tried again.
        QCOMPARE(server.requests().size(), 2);
        const LoopbackHTTPServer::Request& request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path(), QStringLiteral("/v1/slack-mirror"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer xoxp-wire"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Tarnwhistle/0.1"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value(QStringLiteral("text")).toString(),
            QStringLiteral("Google Chat \u00B7 Ada\nh\u00E9llo"));
        QCOMPARE(body.value(QStringLiteral("thread_ts")).toString(), QStringLiteral("1700.000001"));
        // Read through a nested object, as the metadata travels as JSON and not as a text.
        QCOMPARE(body.value(QStringLiteral("metadata"))
                     .toObject()
                     .value(QStringLiteral("content_hash"))
                     .toString(),
            QStringLiteral("abc"));
    }
};

QTEST_GUILESS_MAIN(MirrorRelayTransportTests)
#include "tst_mirror_relay_transport.moc"
