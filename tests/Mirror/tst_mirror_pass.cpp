/*
 * Runs whole mirror passes from Google Chat threads to a fake Slack relay over loopback HTTP, then
 * checks the requests sent, the messages the relay holds and the mappings stored. A test builds a
 * MirrorFixture, which wires store, token file, guarded writer and transport around one bridge,
 * and calls pass() once or more. The relay's request log is the main evidence, so forgetRequests()
 * between passes limits the next checks to the later pass. Failures are injected by request index,
 * which ties those tests to the exact order of requests: create, topic, check, then a check and a
 * post for each message.
 */
#include "Auth/FileTokenStore.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Foundation/CancellationError.h"
#include "Mirror/GoogleChatSlackBridge.h"
#include "Mirror/SlackMirrorRelayTransport.h"
#include "Support/AwaitTask.h"
#include "Support/FakeMirrorRelay.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/ISO8601.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/SlackClientHarness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The workspace id shared by the relay, the fake Slack API and the key of the stored mappings. A
// test that wants a mismatch changes it on the relay alone.
const QString workspace = QStringLiteral("T100");
// Space names here need the seven-character prefix "spaces/": selection() and message() cut it off
// with mid(7), so "spaces/SUPPORT" becomes "SUPPORT".
const QString supportSpace = QStringLiteral("spaces/SUPPORT");
const QString opsSpace = QStringLiteral("spaces/OPS");

// The part after the prefix serves as the second value of the space, so "spaces/OPS" is paired
// with "OPS". The two flags are independent, which lets a test select a space that is monitored
// but not mirrored, or the reverse.
GoogleChatSpaceSelection selection(const QString& name, const QString& type, bool monitored, bool mirrored)
{
    return {GoogleChatSpace{name, name.mid(7), type, false, std::nullopt}, monitored, mirrored};
}

// Ops is mirrored without being monitored, so the tests that expect posts from Ops also show that
// mirroring does not depend on the monitored flag.
const QList<GoogleChatSpaceSelection> mirroredSpaces{
    selection(supportSpace, QStringLiteral("SPACE"), true, true),
    selection(opsSpace, QStringLiteral("SPACE"), false, true),
};

// Times as the scan reads them from the service, with microseconds.
Timestamp at(const char* text)
{
    // The parsed time is dereferenced unchecked, so the text must be one that ISO8601::parse
    // accepts.
    return *ISO8601::parse(QString::fromLatin1(text));
}

// Builds a message with full resource names from short ids: space "spaces/SUPPORT", thread "T1"
// and id "R1" give "spaces/SUPPORT/messages/R1" in "spaces/SUPPORT/threads/T1".
GoogleChatMessageSignal message(
    const QString& space, const QString& thread, const QString& id, const QString& text, Timestamp createdAt)
{
    GoogleChatMessageSignal message;
    message.id = space + QStringLiteral("/messages/") + id;
    message.spaceID = space;
    // Only Support has a name of its own; any other space a test passes in is displayed as Ops.
    message.spaceDisplayName
        = space == supportSpace ? QStringLiteral("Customer Support") : QStringLiteral("Ops");
    message.spaceType = QStringLiteral("SPACE");
    message.senderName = QStringLiteral("users/1");
    message.senderDisplayName = QStringLiteral("Ada");
    message.text = text;
    message.threadName = space + QStringLiteral("/threads/") + thread;
    // A root is recognised by having the same short id as its thread: "T1" in thread "T1" is a
    // root, "R1" in "T1" is a reply.
    message.isThreadReply = id != thread;
    message.url = QUrl(QStringLiteral("https://chat.google.com/room/") + space.mid(7));
    message.createdAt = createdAt;
    // Both times start out equal, so a test makes a message look edited by moving updatedAt
    // forward.
    message.updatedAt = createdAt;
    return message;
}

// A root with three replies, listed out of time order.
GoogleChatThreadSignal supportThread()
{
    // Tests pick replies by their index in this list, not by time: replies.at(0) is "second",
    // replies.at(1) is "first" and replies.at(2) is "third".
    return {message(supportSpace, QStringLiteral("T1"), QStringLiteral("T1"),
                QStringLiteral("Is the API down?"), at("2026-12-01T09:00:00.123456Z")),
        {message(supportSpace, QStringLiteral("T1"), QStringLiteral("R2"), QStringLiteral("second"),
             at("2026-12-01T09:02:00.654321Z")),
            message(supportSpace, QStringLiteral("T1"), QStringLiteral("R1"), QStringLiteral("first"),
                at("2026-12-01T09:01:00.000001Z")),
            message(supportSpace, QStringLiteral("T1"), QStringLiteral("R3"), QStringLiteral("third"),
                at("2026-12-01T09:03:00.5Z"))}};
}

// A thread whose root, and each reply, is named and written by its id, at the given minute past ten.
GoogleChatThreadSignal threadAt(
    const QString& space, const QString& root, int minute, const QList<std::pair<QString, int>>& replies = {})
{
    // Adds whole minutes as seconds, so minute 3 is 180 seconds after the base and gives
    // 10:03:00.000001.
    const auto atMinute = [](int past) { return at("2026-12-01T10:00:00.000001Z") + 60.0 * past; };
    // Using the id as the text lets postedTexts() list plain ids. A reply may be given an earlier
    // minute than its root, which stands for a thread whose first message is gone.
    GoogleChatThreadSignal thread{message(space, root, root, root, atMinute(minute)), {}};
    for (const auto& [reply, replyMinute] : replies) {
        thread.replies.append(message(space, root, reply, reply, atMinute(replyMinute)));
    }
    return thread;
}

// A thread with a root and no replies. Every such root has the same creation time, so the times of
// two of them say nothing about their order; it is later in the day than supportThread().
GoogleChatThreadSignal singleThread(const QString& space, const QString& id)
{
    return {message(space, id, id, QStringLiteral("root of ") + id, at("2026-12-01T10:00:00.25Z")), {}};
}

// Members are destroyed in reverse order of declaration, so the bridge goes before the store,
// loader and clock it was built from, and the directory with the database file goes last. Keep
// that order when adding a member.
struct MirrorFixture {
    QTemporaryDir directory;
    FileTokenStore tokens{directory.path(), QStringLiteral("slack-token.json")};
    // Tests compare stored times with clock.now() for exact equality, which works only because
    // time stands still until a test calls advance().
    ManualClock clock;
    std::unique_ptr<SQLiteNotificationStore> store;
    QNetworkAccessManager manager;
    // Qt's network loader, with a hook for the moment an answer has arrived.
    WatchedLoader loader{manager};
    LoopbackHTTPServer server;
    FakeMirrorRelay relay;
    // Slack's own Web API, where what the relay made is read back.
    LoopbackHTTPServer slackServer;
    FakeSlackWebAPI slack;
    std::unique_ptr<GoogleChatSlackBridge> bridge;

    MirrorFixture()
    {
        // qFatal ends the whole test program, because without both servers no pass could run and
        // each test would fail for a reason unrelated to the bridge.
        if (!server.start() || !slackServer.start()) {
            qFatal("the loopback server did not start");
        }
        // Both handlers capture this, so the fixture has to stay where it was built while the
        // servers run. Tests may replace a handler later, as the stop test does to leave a request
        // unanswered.
        server.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return relay.handle(request); });
        slackServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        // The relay, the Slack API and the stored token have to agree on workspace and token, or
        // each pass would end in a refusal. The pointer to the relay lets the Slack fake show the
        // messages and channels that the relay made.
        relay.workspaceID = workspace;
        slack.validToken = relay.validToken;
        slack.teamID = workspace;
        slack.mirrorRelay = &relay;
        // Saved with neither a refresh token nor an expiry, so renewal plays no part in these
        // tests.
        tokens.save(AuthToken{relay.validToken, std::nullopt, QStringLiteral("user"), std::nullopt,
            std::nullopt, std::nullopt});
        store = std::make_unique<SQLiteNotificationStore>(
            directory.filePath(QStringLiteral("store.sqlite")), clock);
        // The transport sends through the watched loader rather than the bare manager, which is
        // what makes the onAnswer hook fire for its requests.
        auto transport = std::make_unique<SlackMirrorRelayTransport>(
            tokens, server.url(QStringLiteral("/v1/slack-mirror")), loader, slackServer.baseURL());
        // Ownership passes inwards: the writer takes the transport and the bridge takes the
        // writer. The store stays with the fixture, where tests read the mappings back.
        auto writer = std::make_unique<GuardedSlackBridgeWriter>(std::move(transport), clock);
        bridge = std::make_unique<GoogleChatSlackBridge>(*store, std::move(writer), clock);
    }

    // Runs one pass to its end and returns its status: the number of mirrored messages and the
    // paused spaces with their reasons. The scan is stamped with the current clock time, so a test
    // that wants a later pass advances the clock first.
    GoogleChatSlackBridgeStatus pass(const QList<GoogleChatThreadSignal>& threads,
        const QList<GoogleChatSpaceSelection>& selections = mirroredSpaces)
    {
        return awaitTask(bridge->mirror({threads, clock.now()}, mirroredIn(selections), workspace));
    }

    // The spaces mirrored in `selections`, which stay so throughout the pass.
    static GoogleChatSlackBridge::MirroredNow mirroredIn(const QList<GoogleChatSpaceSelection>& selections)
    {
        // The ids are worked out once and held by value in the lambda, so the answer stays valid
        // after the selections are gone and cannot change in mid-pass.
        return [spaces = GoogleChatSlackBridge::mirroredSpaceIDs(selections)](
                   const QString& space) { return spaces.contains(space); };
    }

    // The stored mapping of a message, which must exist.
    GoogleChatSlackMessageMapping messageMapping(const GoogleChatMessageSignal& message)
    {
        const auto mapping = store->bridgeMessageMapping(message.id, workspace);
        if (!mapping) {
            // Aborts rather than using QVERIFY, whose bare return does not compile in a function
            // that returns a value.
            qFatal("no mapping for %s", qPrintable(message.id));
        }
        return *mapping;
    }

    // Every message of the thread in the order the relay received them.
    QStringList postedTexts() const
    {
        QStringList texts;
        for (const FakeMirrorRelay::Message& message : relay.messages) {
            // A posted text has the sender on its first line, the message on the second and the
            // link on the third, so section 1 is the message itself. A message of several lines
            // would show only its first.
            texts.append(message.text.section(QLatin1Char('\n'), 1, 1));
        }
        return texts;
    }
};

// The relay operation of a request as the transport sent it.
QString operationOf(const QByteArray& body)
{
    // A body that is no JSON object, or has no operation, gives an empty text, which matches none
    // of the steps looked for.
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("operation")).toString();
}

QStringList repeated(const QString& operation, int times)
{
    QStringList operations;
    for (int i = 0; i < times; ++i) {
        operations.append(operation);
    }
    return operations;
}

} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". As each test, and each row, builds its own fixture, no channel, mapping or request
// log carries over.
class MirrorPassTests : public QObject {
    Q_OBJECT

private slots:
    // Walks through a complete first pass for an unknown space: the requests, the channel, the
    // stored mappings and the messages with their threading.
    void newSpaceCreatesTheChannelAndPostsRootBeforeReplies()
    {
        MirrorFixture fixture;
        const GoogleChatThreadSignal thread = supportThread();
        const GoogleChatSlackBridgeStatus status = fixture.pass({thread});
        QCOMPARE(status, (GoogleChatSlackBridgeStatus{4, {}}));

        // Three requests set the channel up, then each of the four messages takes a check and a
        // post, which makes 3 + 4 * 2 = 11 requests. The channel is checked anew before each post
        // because its topic may change during the pass.
        QStringList expected{QStringLiteral("create_public_channel"), QStringLiteral("set_topic"),
            QStringLiteral("conversation_info")};
        for (int i = 0; i < 4; ++i) {
            expected << QStringLiteral("conversation_info") << QStringLiteral("post_message");
        }
        QCOMPARE(fixture.relay.operations(), expected);

        const GoogleChatSlackChannelName name(supportSpace, QStringLiteral("Customer Support"));
        QVERIFY(name.rawValue().startsWith(QStringLiteral("ext-google-chat-customer-support-")));
        QCOMPARE(fixture.relay.channels.size(), 1);
        const FakeMirrorRelay::Channel channel = fixture.relay.channels.first();
        QCOMPARE(channel.name, name.rawValue());
        // The topic holds the marker that ties the channel to its space. Later checks look for it,
        // and the space is paused when it is missing or altered.
        QCOMPARE(channel.topic, GoogleChatSlackBridgeMapping::marker(supportSpace));

        const auto mapping = fixture.store->bridgeMapping(supportSpace, workspace);
        QVERIFY(mapping.has_value());
        QCOMPARE(*mapping,
            GoogleChatSlackBridgeMapping(
                supportSpace, channel.id, name, workspace, true, std::nullopt, fixture.clock.now()));

        // The replies were listed as second, first, third, so this order shows that they were
        // sorted by time, with the root ahead of them.
        QCOMPARE(fixture.postedTexts(),
            (QStringList{QStringLiteral("Is the API down?"), QStringLiteral("first"),
                QStringLiteral("second"), QStringLiteral("third")}));
        const FakeMirrorRelay::Message root = fixture.relay.messages.first();
        QCOMPARE(root.threadTS, std::nullopt);
        QCOMPARE(root.text,
            QStringLiteral("Google Chat \u00B7 Ada\nIs the API down?\nhttps://chat.google.com/room/SUPPORT"));
        // The metadata names the Google message and the hash of its content, so a copy in Slack
        // can be traced to its source without reading its text.
        QCOMPARE(root.metadata.value(QStringLiteral("google_message_id")).toString(), thread.root.id);
        QCOMPARE(root.metadata.value(QStringLiteral("content_hash")).toString(),
            GoogleChatSlackBridge::contentHash(thread.root));
        // Each reply hangs directly under the root's Slack timestamp, never under another reply.
        for (const FakeMirrorRelay::Message& reply : fixture.relay.messages.mid(1)) {
            QCOMPARE(reply.threadTS, root.ts);
            QCOMPARE(reply.channelID, channel.id);
        }

        const GoogleChatSlackMessageMapping rootMapping = fixture.messageMapping(thread.root);
        QCOMPARE(rootMapping,
            (GoogleChatSlackMessageMapping{thread.root.id, supportSpace, thread.root.threadName, root.ts,
                GoogleChatSlackBridge::contentHash(thread.root), thread.root.updatedAt}));
        // A reply's mapping carries the thread name it shares with the root, so all four mappings
        // point to one Google thread.
        for (const GoogleChatMessageSignal& reply : thread.replies) {
            QCOMPARE(fixture.messageMapping(reply).googleThreadID, thread.root.threadName);
        }
        QVERIFY(fixture.relay.everyMessageWriteFollowsACheck());
    }

    // Stored times read back exactly as the scan gave them, so nothing unchanged is written again.
    void unchangedSecondPassWritesNothing()
    {
        MirrorFixture fixture;
        const GoogleChatThreadSignal thread = supportThread();
        fixture.pass({thread});
        fixture.relay.forgetRequests();
        // Moves the clock so that the mapping's updatedAt, compared at the end, can come only from
        // the second pass.
        fixture.clock.advance(60);

        // A fresh store object reads what the first pass wrote to the file.
        fixture.store = std::make_unique<SQLiteNotificationStore>(
            fixture.directory.filePath(QStringLiteral("store.sqlite")), fixture.clock);
        // The old bridge was built on the store just replaced, so no pass may run until it is
        // replaced too. This transport takes the manager directly, so the onAnswer hook would not
        // fire for it.
        auto transport = std::make_unique<SlackMirrorRelayTransport>(fixture.tokens,
            fixture.server.url(QStringLiteral("/v1/slack-mirror")), fixture.manager,
            fixture.slackServer.baseURL());
        fixture.bridge = std::make_unique<GoogleChatSlackBridge>(*fixture.store,
            std::make_unique<GuardedSlackBridgeWriter>(std::move(transport), fixture.clock), fixture.clock);

        const GoogleChatSlackBridgeStatus status = fixture.pass({thread});
        // The count covers messages that were already up to date, not just those written: four
        // here, although nothing was posted.
        QCOMPARE(status, (GoogleChatSlackBridgeStatus{4, {}}));
        // One check per space is made even when nothing changed; the further check before a write
        // is left out because there is no write.
        QCOMPARE(fixture.relay.operations(), QStringList{QStringLiteral("conversation_info")});
        QCOMPARE(fixture.store->bridgeMapping(supportSpace, workspace)->updatedAt, fixture.clock.now());
    }

    // An edit must reach the Slack message that already exists, and the new hash and time must be
    // stored, or each later pass would send the update again.
    void editedMessageIsUpdatedInPlace()
    {
        MirrorFixture fixture;
        GoogleChatThreadSignal thread = supportThread();
        fixture.pass({thread});
        const QString secondTS = fixture.messageMapping(thread.replies.at(0)).slackTimestamp;
        fixture.relay.forgetRequests();

        thread.replies[0].text = QStringLiteral("second, edited");
        // The odd microsecond has to survive storing, since the mapping's time is later compared
        // exactly.
        thread.replies[0].updatedAt = thread.replies[0].updatedAt + 30.000001;
        const GoogleChatSlackBridgeStatus status = fixture.pass({thread});
        QCOMPARE(status, (GoogleChatSlackBridgeStatus{4, {}}));
        // The first check is the one made for the space, the second guards the write itself.
        QCOMPARE(fixture.relay.operations(),
            (QStringList{QStringLiteral("conversation_info"), QStringLiteral("conversation_info"),
                QStringLiteral("update_message")}));
        QCOMPARE(fixture.relay.bodies().last().value(QStringLiteral("ts")).toString(), secondTS);
        // An update finds its message by its own timestamp alone, so it carries no thread even
        // though the message is a reply.
        QVERIFY(!fixture.relay.bodies().last().contains(QStringLiteral("thread_ts")));
        QCOMPARE(fixture.relay.message(secondTS)->text,
            QStringLiteral("Google Chat \u00B7 Ada\nsecond, edited\nhttps://chat.google.com/room/SUPPORT"));

        const GoogleChatSlackMessageMapping mapping = fixture.messageMapping(thread.replies.at(0));
        QCOMPARE(mapping.slackTimestamp, secondTS);
        QCOMPARE(mapping.contentHash, GoogleChatSlackBridge::contentHash(thread.replies.at(0)));
        QCOMPARE(mapping.sourceUpdatedAt, thread.replies.at(0).updatedAt);

        QVERIFY(fixture.relay.everyMessageWriteFollowsACheck());

        // A third pass with the same thread shows that the stored hash and time now match, so the
        // edit is sent once only.
        fixture.relay.forgetRequests();
        fixture.pass({thread});
        QCOMPARE(fixture.relay.writes(), QStringList());
    }

    void laterUpdateTimeAloneUpdatesToo()
    {
        MirrorFixture fixture;
        GoogleChatThreadSignal thread = singleThread(supportSpace, QStringLiteral("T5"));
        fixture.pass({thread});
        fixture.relay.forgetRequests();
        // The text stays the same and the time moves by one microsecond. The change is noticed
        // only if the store keeps times to that precision.
        thread.root.updatedAt = thread.root.updatedAt + 0.000001;
        QCOMPARE(fixture.pass({thread}).mirroredMessages, 1);
        QCOMPARE(fixture.relay.writes(), QStringList{QStringLiteral("update_message")});
    }

    void newReplyGoesUnderTheStoredRoot()
    {
        MirrorFixture fixture;
        GoogleChatThreadSignal thread = supportThread();
        // Holds back R3, the last in the list, so the first pass mirrors the root and two replies.
        const GoogleChatMessageSignal laterReply = thread.replies.takeLast();
        fixture.pass({thread});
        const QString rootTS = fixture.messageMapping(thread.root).slackTimestamp;
        fixture.relay.forgetRequests();

        thread.replies.append(laterReply);
        QCOMPARE(fixture.pass({thread}).mirroredMessages, 4);
        QCOMPARE(fixture.relay.writes(), QStringList{QStringLiteral("post_message")});
        // The root is not posted again, so the reply's parent can come only from the mapping
        // stored by the first pass.
        QCOMPARE(fixture.relay.bodies().last().value(QStringLiteral("thread_ts")).toString(), rootTS);
    }

    void onlyMirroredSpacesThatAreNoDirectMessages()
    {
        MirrorFixture fixture;
        const QString direct = QStringLiteral("spaces/DM");
        const QString unmirrored = QStringLiteral("spaces/WATCHED");
        // Three ways of being left out: the direct message is marked as mirrored but excluded by
        // its type, the second space is monitored but not mirrored, and Support, whose thread is
        // also passed in, is not selected at all.
        const QList<GoogleChatSpaceSelection> selections{
            selection(direct, QStringLiteral("direct_message"), true, true),
            selection(unmirrored, QStringLiteral("SPACE"), true, false),
        };
        const GoogleChatSlackBridgeStatus status = fixture.pass(
            {singleThread(direct, QStringLiteral("T1")), singleThread(unmirrored, QStringLiteral("T2")),
                singleThread(supportSpace, QStringLiteral("T3"))},
            selections);
        // A skipped space is no paused space: the status stays empty, no request is sent and no
        // mapping is stored.
        QCOMPARE(status, GoogleChatSlackBridgeStatus{});
        QCOMPARE(fixture.relay.operations(), QStringList());
        QCOMPARE(fixture.store->bridgeMapping(direct, workspace), std::nullopt);
    }

    // Follows one space through pause and recovery while another carries on. A pause lasts for the
    // rest of the pass and is tried afresh in the next.
    void changedTopicPausesOnlyThatSpace()
    {
        MirrorFixture fixture;
        const QList<GoogleChatThreadSignal> threads{singleThread(supportSpace, QStringLiteral("T1")),
            singleThread(opsSpace, QStringLiteral("T2")), singleThread(supportSpace, QStringLiteral("T3"))};
        // The first pass leaves out T3, so the second has something new to post in Support and
        // would show it if the pause did not hold.
        fixture.pass({threads.at(0), threads.at(1)});
        const QString supportChannel = fixture.store->bridgeMapping(supportSpace, workspace)->channelID;
        fixture.relay.channels[supportChannel].topic = QStringLiteral("someone's own topic");
        fixture.relay.forgetRequests();
        fixture.clock.advance(120);

        const GoogleChatSlackBridgeStatus status = fixture.pass(threads);
        const QString reason
            = QStringLiteral("Google Chat mirroring paused: channel source marker is missing or changed");
        // The one message counted is T2 in Ops. T1 is not counted although it was mirrored before,
        // because its space is paused.
        QCOMPARE(status, (GoogleChatSlackBridgeStatus{1, {{supportSpace, reason}}}));
        // The later Support thread is skipped without a request; Ops goes on.
        QCOMPARE(fixture.relay.operations(),
            (QStringList{QStringLiteral("conversation_info"), QStringLiteral("conversation_info")}));
        QCOMPARE(fixture.store->bridgeMessageMapping(threads.at(2).root.id, workspace), std::nullopt);

        // The pause is written to the mapping with its reason and time, so it can be read after
        // the pass has ended.
        const auto paused = fixture.store->bridgeMapping(supportSpace, workspace);
        QCOMPARE(paused->isWritable, false);
        QCOMPARE(paused->unsafeReason, reason);
        QCOMPARE(paused->updatedAt, fixture.clock.now());
        QCOMPARE(fixture.store->bridgeMapping(opsSpace, workspace)->isWritable, true);

        // Once the marker is back, the next pass finds the channel writable again.
        fixture.relay.channels[supportChannel].topic = GoogleChatSlackBridgeMapping::marker(supportSpace);
        // T1 and T2 are unchanged and T3 is posted at last, which makes three. Success also clears
        // the stored reason.
        QCOMPARE(fixture.pass(threads), (GoogleChatSlackBridgeStatus{3, {}}));
        QCOMPARE(fixture.store->bridgeMapping(supportSpace, workspace)->unsafeReason, std::nullopt);
        QCOMPARE(fixture.store->bridgeMapping(supportSpace, workspace)->isWritable, true);
    }

    // A failure in the middle of a thread must neither undo the messages already mirrored nor stop
    // other spaces.
    void failedReplyKeepsWhatWasMirroredBefore()
    {
        MirrorFixture fixture;
        const QList<GoogleChatThreadSignal> threads{supportThread(),
            singleThread(supportSpace, QStringLiteral("T9")), singleThread(opsSpace, QStringLiteral("T8"))};
        // Creation, topic and check, then a check and a post per message: the third reply's post
        // is the eleventh request.
        fixture.relay.failures.insert(10, LoopbackHTTPServer::Reply::text(500, "upstream failed"));

        const GoogleChatSlackBridgeStatus status = fixture.pass(threads);
        // The four are the root, "first" and "second" from Support, and the one message of Ops. T9
        // also belongs to Support, so it is held back after the failure.
        QCOMPARE(status,
            (GoogleChatSlackBridgeStatus{
                4, {{supportSpace, QStringLiteral("Slack returned HTTP 500: upstream failed")}}}));
        QCOMPARE(fixture.postedTexts(),
            (QStringList{QStringLiteral("Is the API down?"), QStringLiteral("first"),
                QStringLiteral("second"), QStringLiteral("root of T8")}));
        QCOMPARE(
            fixture.store->bridgeMessageMapping(threads.at(0).replies.at(2).id, workspace), std::nullopt);
        QCOMPARE(fixture.store->bridgeMessageMapping(threads.at(1).root.id, workspace), std::nullopt);
        QCOMPARE(fixture.store->bridgeMapping(supportSpace, workspace)->isWritable, false);

        // The next pass starts afresh: only what is missing is posted.
        fixture.relay.forgetRequests();
        // Six messages are now up to date: four of the first thread, T9 and T8. The two posts are
        // "third" and T9, the only ones without a mapping.
        QCOMPARE(fixture.pass(threads), (GoogleChatSlackBridgeStatus{6, {}}));
        QCOMPARE(fixture.relay.writes(), repeated(QStringLiteral("post_message"), 2));
        QVERIFY(fixture.relay.everyMessageWriteFollowsACheck());
    }

    void failedRootHoldsBackItsReplies()
    {
        MirrorFixture fixture;
        // create, topic, check, check, then the root's post.
        fixture.relay.failures.insert(4, LoopbackHTTPServer::Reply::text(502, "bad gateway"));
        const GoogleChatSlackBridgeStatus status = fixture.pass({supportThread()});
        // A reply needs the root's Slack timestamp as its parent, so without the root none can be
        // posted. The log ends at the fifth request, with no check for a reply after it.
        QCOMPARE(status,
            (GoogleChatSlackBridgeStatus{
                0, {{supportSpace, QStringLiteral("Slack returned HTTP 502: bad gateway")}}}));
        QVERIFY(fixture.relay.messages.isEmpty());
        QCOMPARE(fixture.relay.operations().size(), 5);
    }

    // Slack answered with another channel than the one asked for: nothing is stored, and the next
    // pass asks for the channel again.
    void refusedNewChannelIsNotStored()
    {
        MirrorFixture fixture;
        // The relay now answers for another workspace than the one the pass runs in, so the
        // channel it returns cannot be the one asked for.
        fixture.relay.workspaceID = QStringLiteral("T999");
        const GoogleChatSlackBridgeStatus status
            = fixture.pass({singleThread(supportSpace, QStringLiteral("T1"))});
        QCOMPARE(status.pausedSpaces.value(supportSpace),
            QStringLiteral("Slack did not confirm the requested public bridge channel."));
        // The answer is refused before the topic is set, so no marker is written to a channel that
        // was not confirmed.
        QCOMPARE(fixture.relay.operations(), QStringList{QStringLiteral("create_public_channel")});
        QCOMPARE(fixture.store->bridgeMapping(supportSpace, workspace), std::nullopt);

        fixture.relay.workspaceID = workspace;
        fixture.relay.forgetRequests();
        QCOMPARE(fixture.pass({singleThread(supportSpace, QStringLiteral("T1"))}),
            (GoogleChatSlackBridgeStatus{1, {}}));
        QCOMPARE(fixture.relay.operations().first(), QStringLiteral("create_public_channel"));
    }

    void withoutATokenEverySpacePausesAndNothingIsSent()
    {
        MirrorFixture fixture;
        fixture.tokens.clear();
        const GoogleChatSlackBridgeStatus status = fixture.pass(
            {singleThread(supportSpace, QStringLiteral("T1")), singleThread(opsSpace, QStringLiteral("T2"))});
        const QString reason = QStringLiteral("Sign in to Slack first.");
        // Each space records the reason for itself, as pauses are kept per space even when the
        // cause is common to all.
        QCOMPARE(status, (GoogleChatSlackBridgeStatus{0, {{supportSpace, reason}, {opsSpace, reason}}}));
        QVERIFY(fixture.server.requests().isEmpty());
    }

    // Typed Slack markup reaches Slack as text, never as a broadcast or a mention.
    void typedSlackMarkupArrivesEscaped()
    {
        MirrorFixture fixture;
        GoogleChatThreadSignal thread = singleThread(supportSpace, QStringLiteral("T1"));
        // Covers a broadcast, a user mention, a channel link and Google Chat's own mention of
        // everyone. The first three keep their wording with the angle brackets escaped; the last
        // becomes the plain text "@everyone".
        thread.root.text = QStringLiteral("<!channel> call <@U123> in <#C9> now <users/all>");
        fixture.pass({thread});
        QCOMPARE(fixture.relay.messages.first().text.section(QLatin1Char('\n'), 1, 1),
            QStringLiteral("&lt;!channel&gt; call &lt;@U123&gt; in &lt;#C9&gt; now @everyone"));
    }

    void threadsAreWrittenInTheOrderTheyBegan_data()
    {
        // Threads are written in the order of their earliest message, grouped by space. The first
        // column is the order the scan lists them in, the second the texts expected at the relay.
        QTest::addColumn<QList<GoogleChatThreadSignal>>("threads");
        QTest::addColumn<QStringList>("posted");
        QTest::newRow("listed newest first")
            << QList<GoogleChatThreadSignal>{threadAt(supportSpace, QStringLiteral("T3"), 3),
                   threadAt(supportSpace, QStringLiteral("T2"), 2),
                   threadAt(supportSpace, QStringLiteral("T1"), 1)}
            << QStringList{QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3")};
        // Sorting by name would give A5, B2, T9; the minutes 2, 5 and 9 give B2, A5, T9.
        QTest::newRow("new ones first, then those read again by name")
            << QList<GoogleChatThreadSignal>{threadAt(supportSpace, QStringLiteral("T9"), 9),
                   threadAt(supportSpace, QStringLiteral("A5"), 5),
                   threadAt(supportSpace, QStringLiteral("B2"), 2)}
            << QStringList{QStringLiteral("B2"), QStringLiteral("A5"), QStringLiteral("T9")};
        // What counts is when a thread began, not its latest activity: T1 begins at minute 1 and
        // goes before T5, even though its reply at minute 9 is the newest message.
        QTest::newRow("the thread begun first was answered last")
            << QList<GoogleChatThreadSignal>{threadAt(supportSpace, QStringLiteral("T5"), 5),
                   threadAt(supportSpace, QStringLiteral("T1"), 1, {{QStringLiteral("R9"), 9}})}
            << QStringList{QStringLiteral("T1"), QStringLiteral("R9"), QStringLiteral("T5")};
        // T6 counts as begun at minute 2, the earlier of its root at 6 and its reply at 2, so it
        // goes before T4 at minute 4. Within the thread the root is still posted first, as the
        // reply needs it as parent.
        QTest::newRow("a root read in place of a first message that is gone")
            << QList<GoogleChatThreadSignal>{threadAt(supportSpace, QStringLiteral("T4"), 4),
                   threadAt(supportSpace, QStringLiteral("T6"), 6, {{QStringLiteral("R2"), 2}})}
            << QStringList{QStringLiteral("T6"), QStringLiteral("R2"), QStringLiteral("T4")};
        // O0 is the oldest of all at minute 0, yet it waits for both Support threads: spaces keep
        // the order in which they are first listed, and times are compared only within a space.
        QTest::newRow("each space's threads stay together")
            << QList<GoogleChatThreadSignal>{threadAt(supportSpace, QStringLiteral("T3"), 3),
                   threadAt(opsSpace, QStringLiteral("O2"), 2),
                   threadAt(supportSpace, QStringLiteral("T1"), 1),
                   threadAt(opsSpace, QStringLiteral("O0"), 0)}
            << QStringList{
                   QStringLiteral("T1"), QStringLiteral("T3"), QStringLiteral("O0"), QStringLiteral("O2")};
        // The second T3 finds its message already mapped, so only one copy is posted.
        QTest::newRow("the same thread twice")
            << QList<GoogleChatThreadSignal>{threadAt(supportSpace, QStringLiteral("T3"), 3),
                   threadAt(supportSpace, QStringLiteral("T1"), 1),
                   threadAt(supportSpace, QStringLiteral("T3"), 3)}
            << QStringList{QStringLiteral("T1"), QStringLiteral("T3")};
        // Both begin at minute 1, so the sort has to be stable to keep T2 ahead of T1.
        QTest::newRow("begun at the same time, as listed")
            << QList<GoogleChatThreadSignal>{threadAt(supportSpace, QStringLiteral("T2"), 1),
                   threadAt(supportSpace, QStringLiteral("T1"), 1)}
            << QStringList{QStringLiteral("T2"), QStringLiteral("T1")};
        QTest::newRow("listed oldest first")
            << QList<GoogleChatThreadSignal>{threadAt(supportSpace, QStringLiteral("T1"), 1),
                   threadAt(supportSpace, QStringLiteral("T2"), 2, {{QStringLiteral("R3"), 3}})}
            << QStringList{QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("R3")};
    }
    // Slack dates each copy by when it was posted, so a channel reads right only when a space's
    // threads are posted in the order they began in Google Chat, whatever order the scan found them in.
    void threadsAreWrittenInTheOrderTheyBegan()
    {
        QFETCH(QList<GoogleChatThreadSignal>, threads);
        QFETCH(QStringList, posted);
        MirrorFixture fixture;
        const GoogleChatSlackBridgeStatus status = fixture.pass(threads);
        // Checked first, because a paused space would leave messages out and make the order below
        // misleading.
        QCOMPARE(status.pausedSpaces, (QMap<QString, QString>{}));
        QCOMPARE(fixture.postedTexts(), posted);
        // A second pass writes nothing again.
        fixture.relay.forgetRequests();
        fixture.pass(threads);
        QCOMPARE(fixture.relay.writes(), QStringList{});
    }

    // The requests of a first pass over the Support thread and an Ops thread, in order. The stop
    // comes while the relay holds the request (the loader aborts it) or just as its answer has
    // arrived (the pass must notice by itself).
    void stopDuringARequestEndsThePass_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<bool>("held");
        // The number counts requests of the same operation, not all requests: the second
        // conversation_info is the check before the root, and the fourth post_message is the last
        // reply. Each step becomes two rows, 16 in all.
        const QList<std::tuple<const char*, const char*, int>> steps{
            {"new channel", "create_public_channel", 1},
            {"its topic", "set_topic", 1},
            {"check of the new channel", "conversation_info", 1},
            {"check before the root", "conversation_info", 2},
            {"root", "post_message", 1},
            {"reply", "post_message", 2},
            {"last reply", "post_message", 4},
            {"channel of the next space", "create_public_channel", 2},
        };
        for (const auto& [name, operation, occurrence] : steps) {
            QTest::addRow("%s, request held", name) << QString::fromLatin1(operation) << occurrence << true;
            QTest::addRow("%s, answer arrived", name)
                << QString::fromLatin1(operation) << occurrence << false;
        }
    }
    void stopDuringARequestEndsThePass()
    {
        QFETCH(QString, operation);
        QFETCH(int, occurrence);
        QFETCH(bool, held);
        MirrorFixture fixture;
        std::stop_source stop;
        int seen = 0;
        // The counter rises only when the operation matches, because && skips the increment
        // otherwise. The lambda must therefore see each request exactly once.
        const auto isTheStep
            = [&](const QByteArray& body) { return operationOf(body) == operation && ++seen == occurrence; };
        if (held) {
            // A silent reply leaves the request open, so the pass can end only if the stop aborts
            // the request. The relay never handles it and does not log it.
            fixture.server.setHandler([&](const LoopbackHTTPServer::Request& request) {
                if (isTheStep(request.body)) {
                    stop.request_stop();
                    return LoopbackHTTPServer::Reply::silent();
                }
                return fixture.relay.handle(request);
            });
        } else {
            // Here the relay has already carried the request out when the stop comes, so its
            // effect, such as a posted message, must still be recorded.
            fixture.loader.onAnswer = [&](const HTTPRequest& request) {
                if (isTheStep(request.body.value_or(QByteArray()))) {
                    stop.request_stop();
                }
            };
        }

        const QList<GoogleChatThreadSignal> threads{
            supportThread(), singleThread(opsSpace, QStringLiteral("T2"))};
        const auto failure
            = awaitFailure<CancellationError>(fixture.bridge->mirror({threads, fixture.clock.now()},
                MirrorFixture::mirroredIn(mirroredSpaces), workspace, stop.get_token()));
        QVERIFY(failure.has_value());
        // Equality shows both that the step was reached and that the same operation was not sent
        // again.
        QCOMPARE(seen, occurrence);
        // Nothing after the stopped request.
        QCOMPARE(fixture.server.requests().size(), fixture.relay.operations().size() + (held ? 1 : 0));
        // A held request reached the server but not the relay's log, hence the difference of one
        // above. The last request seen has to be the stopped one.
        QCOMPARE(operationOf(fixture.server.requests().last().body), operation);
        // A stop pauses no space ...
        for (const QString& space : {supportSpace, opsSpace}) {
            const auto mapping = fixture.store->bridgeMapping(space, workspace);
            // A space may have no mapping yet when the stop came before its channel was stored; if
            // there is one, it must still be writable and without a reason.
            QVERIFY(!mapping || (mapping->isWritable && !mapping->unsafeReason));
        }
        // ... and every message that reached Slack is recorded, so the next pass posts none twice.
        for (const FakeMirrorRelay::Message& posted : fixture.relay.messages) {
            // Goes from the relay's side to the store, through the Google id in the metadata, so a
            // message that was posted but not recorded cannot slip by.
            const QString id = posted.metadata.value(QStringLiteral("google_message_id")).toString();
            const auto mapping = fixture.store->bridgeMessageMapping(id, workspace);
            QVERIFY2(mapping && mapping->slackTimestamp == posted.ts, qPrintable(id));
        }
    }
};

// Runs with an event loop but no GUI, which the network classes need. The moc output is included
// below because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(MirrorPassTests)
#include "tst_mirror_pass.moc"
