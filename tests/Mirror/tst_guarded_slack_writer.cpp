/*
 * Drives GuardedSlackBridgeWriter against a scripted transport and checks both its results and the
 * exact requests it makes. Posts and updates must first ask for the conversation and compare it
 * with the mapping, a search for an earlier post walks message pages by cursor, and creating a
 * mapping makes or takes up a channel and marks its topic. The transport answers from fields a
 * test fills in beforehand, logs calls in order, and can throw or request a stop at a named call.
 * A test therefore sets the answers, awaits the writer's task, then reads the log.
 */
#include "Foundation/CancellationError.h"
#include "Mirror/GuardedSlackBridgeWriter.h"
#include "Slack/SlackAPIClientError.h"
#include "Support/AwaitTask.h"
#include "Support/ManualClock.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The mapping, the expected channel names and the topic markers are all derived from this one ID,
// which is what makes them agree with each other.
const QString spaceID = QStringLiteral("spaces/AAA");
const QString workspace = QStringLiteral("T1");

// Answers from fixed values and records every call, writes included.
class RecordingTransport final : public SlackBridgeTransport {
public:
    SlackBridgeConversation info;
    // Nothing: the workspace has the name taken.
    std::optional<SlackBridgeConversation> created = SlackBridgeConversation{};
    // Thrown by the call that failingCall names; with either of the two left unset, no call fails.
    std::optional<SlackAPIClientError> failure;
    QString failingCall;
    // Requested when this call answers, as if the user stopped while its answer came in.
    std::stop_source stopSource;
    QString stoppingCall;
    QStringList calls;
    // Runs parallel to calls: the entry at an index holds the values passed to the call at the
    // same index.
    QList<QStringList> arguments;

    void beginPass(const QString& workspaceID) override
    {
        record(QStringLiteral("beginPass"), {workspaceID});
    }
    // Parameters come by value because a coroutine keeps its own copies in its frame, while a
    // reference could outlive what it refers to. An exception thrown by record() inside the body
    // is kept in the task and surfaces where the task is awaited.
    QCoro::Task<SlackBridgeConversation> conversationInfo(QString channelID, std::stop_token = {}) override
    {
        record(QStringLiteral("conversationInfo"), {channelID});
        SlackBridgeConversation answer = info;
        co_return answer;
    }
    QCoro::Task<std::optional<SlackBridgeConversation>> createPublicChannel(
        GoogleChatSlackChannelName name, std::stop_token = {}) override
    {
        record(QStringLiteral("createPublicChannel"), {name.rawValue()});
        std::optional<SlackBridgeConversation> answer = created;
        co_return answer;
    }
    QCoro::Task<> setTopic(QString channelID, QString topic, std::stop_token = {}) override
    {
        record(QStringLiteral("setTopic"), {channelID, topic});
        co_return;
    }
    QCoro::Task<SlackBridgePostedMessage> postMessage(QString channelID, QString text,
        std::optional<QString> threadTimestamp, QMap<QString, QString> metadata,
        std::stop_token = {}) override
    {
        record(QStringLiteral("postMessage"),
            {channelID, text, threadTimestamp.value_or(QStringLiteral("<none>")),
                metadata.value(QStringLiteral("k"))});
        co_return SlackBridgePostedMessage{QStringLiteral("1700.000100")};
    }
    QCoro::Task<> updateMessage(QString channelID, QString timestamp, QString text,
        QMap<QString, QString> metadata, std::stop_token = {}) override
    {
        record(QStringLiteral("updateMessage"),
            {channelID, timestamp, text, metadata.value(QStringLiteral("k"))});
        co_return;
    }

    // The pages of the channel's messages, the first for no cursor and each next one for the
    // cursor the one before gave.
    QList<SlackBridgeMessagePage> pages;
    QCoro::Task<SlackBridgeMessagePage> messages(QString channelID, std::optional<QString> threadTimestamp,
        std::optional<QString> cursor, std::stop_token = {}) override
    {
        record(QStringLiteral("messages"),
            {channelID, threadTimestamp.value_or(QStringLiteral("<none>")),
                cursor.value_or(QStringLiteral("<none>"))});
        // value() gives a default-constructed page for an index past the end, so a cursor that
        // leads nowhere, or an empty list, yields an empty page instead of an assertion.
        SlackBridgeMessagePage page = pages.value(pageAfter(pages, cursor));
        co_return page;
    }
    // The pages of the workspace's public channels, as above.
    QList<SlackBridgeChannelPage> channelPages;
    QCoro::Task<SlackBridgeChannelPage> publicChannels(
        std::optional<QString> cursor, std::stop_token = {}) override
    {
        record(QStringLiteral("publicChannels"), {cursor.value_or(QStringLiteral("<none>"))});
        SlackBridgeChannelPage page = channelPages.value(pageAfter(channelPages, cursor));
        co_return page;
    }

private:
    // The index of the page that the one which gave `cursor` leads to.
    template <class Page>
    static qsizetype pageAfter(const QList<Page>& pages, const std::optional<QString>& cursor)
    {
        if (!cursor) {
            return 0;
        }
        // Finds the first page that handed out the cursor and returns the index after it. With
        // next cursors p2, p3 and none, the cursor p2 matches index 0 and leads to index 1. If the
        // last page hands out p2 again, the first match still wins and the walk returns to index
        // 1, which is how a circular listing is played. An unknown cursor gives size + 1, beyond
        // the list.
        qsizetype index = 0;
        while (index < pages.size() && pages.at(index).nextCursor != cursor) {
            ++index;
        }
        return index + 1;
    }

    void record(const QString& call, const QStringList& values)
    {
        // Logged before anything can throw, so a failing call still shows up in calls as having
        // been attempted.
        calls.append(call);
        arguments.append(values);
        if (failure && call == failingCall) {
            throw *failure;
        }
        // Requesting the stop does not interrupt this call: its answer still goes back to the
        // writer, which has to notice the stop itself before its next request. A call that is both
        // failing and stopping throws above and requests no stop.
        if (call == stoppingCall) {
            stopSource.request_stop();
        }
    }
};

GoogleChatSlackBridgeMapping mapping()
{
    return GoogleChatSlackBridgeMapping(spaceID, QStringLiteral("C1"),
        GoogleChatSlackChannelName(spaceID, QStringLiteral("Ops")), workspace, false,
        QStringLiteral("an earlier pause"), Timestamp());
}

// The channel exactly as the mapping expects it.
SlackBridgeConversation matchingConversation()
{
    // The marker sits between other words, so a matching conversation also shows that the topic
    // may hold more than the marker. The expected values are read from mapping() so the two
    // helpers cannot drift apart.
    const GoogleChatSlackBridgeMapping expected = mapping();
    return {expected.channelID, expected.channelName.rawValue(), true, false, false,
        QStringLiteral("Mirror of Ops. ") + expected.sourceMarker + QStringLiteral(" Please do not post."),
        workspace};
}

// The writer owns the transport through its unique_ptr; the raw pointer is kept for the tests to
// set answers and read the log, and must not be deleted here. Members are initialized in the order
// declared, so clock and transport have to stand before writer, which is built from both.
// Destruction runs the other way, so the writer goes before the clock it was given.
struct WriterFixture {
    ManualClock clock;
    RecordingTransport* transport = new RecordingTransport;
    GuardedSlackBridgeWriter writer{std::unique_ptr<SlackBridgeTransport>(transport), clock};
};

} // namespace

class GuardedSlackWriterTests : public QObject {
    Q_OBJECT

private slots:
    void safetyChecks_data()
    {
        // A small command that safetyChecks() turns into one altered field, or two for
        // "id+workspace". A command it does not recognize alters nothing, so a new kind of row
        // needs its own branch there.
        QTest::addColumn<QString>("change");
        // Empty when the write is to be allowed; otherwise the exact reason the refusal carries.
        QTest::addColumn<QString>("reason");
        QTest::newRow("passes") << "none"
                                << "";
        QTest::newRow("other channel ID") << "id"
                                          << "channel ID changed";
        // The command starts with "id" and ends with "workspace", so both branches apply, and the
        // expected reason fixes that the ID is compared before the workspace.
        QTest::newRow("other ID and workspace: the first check speaks") << "id+workspace"
                                                                        << "channel ID changed";
        QTest::newRow("other workspace") << "workspace"
                                         << "workspace does not match the authorized user";
        // "general" also differs from the mapped name, so the reason expected here fixes that the
        // prefix is tested before the full name.
        QTest::newRow("renamed without the prefix") << "name:general"
                                                    << "channel name no longer starts with ext-google-chat-";
        // The prefix comparison is case-sensitive: the same letters in capitals do not count.
        QTest::newRow("prefix in capitals") << "name:EXT-google-chat-ops-1"
                                            << "channel name no longer starts with ext-google-chat-";
        // Here the prefix is intact, so the refusal has to come from comparing the whole name with
        // the one in the mapping.
        QTest::newRow("renamed within the prefix") << "name:ext-google-chat-other-12345678"
                                                   << "channel name does not match its mapping";
        QTest::newRow("archived") << "archived"
                                  << "destination is not an active public channel";
        QTest::newRow("private") << "private"
                                 << "destination is not an active public channel";
        QTest::newRow("not a channel") << "not channel"
                                       << "destination is not an active public channel";
        // Nothing follows the colon, so mid(6) leaves an empty topic.
        QTest::newRow("no topic") << "topic:"
                                  << "channel source marker is missing or changed";
        QTest::newRow("marker altered by one character") << "marker altered"
                                                         << "channel source marker is missing or changed";
        QTest::newRow("marker alone") << "marker alone"
                                      << "";
    }
    void safetyChecks()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        // Starts from a conversation that passes and spoils just what the row names, so a refusal
        // can be put down to that change.
        SlackBridgeConversation conversation = matchingConversation();
        if (change.startsWith(QLatin1String("id"))) {
            conversation.id = QStringLiteral("C2");
        }
        if (change.endsWith(QLatin1String("workspace"))) {
            conversation.workspaceID = QStringLiteral("T2");
        }
        if (change.startsWith(QLatin1String("name:"))) {
            conversation.name = change.mid(5);
        }
        if (change == QLatin1String("archived")) {
            conversation.isArchived = true;
        }
        if (change == QLatin1String("private")) {
            conversation.isPrivate = true;
        }
        if (change == QLatin1String("not channel")) {
            conversation.isChannel = false;
        }
        if (change.startsWith(QLatin1String("topic:"))) {
            conversation.topic = change.mid(6);
        }
        if (change == QLatin1String("marker altered")) {
            // Relies on the marker containing "one-way". If its wording lost that, replace() would
            // change nothing, the topic would still match and the row would fail for want of a
            // refusal.
            conversation.topic.replace(QStringLiteral("one-way"), QStringLiteral("one way"));
        }
        if (change == QLatin1String("marker alone")) {
            conversation.topic = mapping().sourceMarker;
        }

        // The same verdict for a check alone, a post and an update; a refused write never
        // reaches the transport's write.
        for (const QString& operation :
            {QStringLiteral("verify"), QStringLiteral("post"), QStringLiteral("update")}) {
            // A new fixture per operation starts with an empty log; with a shared one, the
            // comparison of calls below would see the earlier operations' requests as well.
            WriterFixture fixture;
            fixture.transport->info = conversation;
            std::optional<SlackBridgeWriterError> failure;
            if (operation == QLatin1String("verify")) {
                failure = awaitFailure<SlackBridgeWriterError>(fixture.writer.verify(mapping()));
            } else if (operation == QLatin1String("post")) {
                failure = awaitFailure<SlackBridgeWriterError>(
                    fixture.writer.post(QStringLiteral("text"), std::nullopt, {}, mapping()));
            } else {
                failure = awaitFailure<SlackBridgeWriterError>(
                    fixture.writer.update(QStringLiteral("text"), QStringLiteral("1.2"), {}, mapping()));
            }
            // An allowed row checks just that nothing was thrown; the requests that follow a
            // passed check are compared in postAndUpdateWriteToTheMappedChannelAfterTheCheck().
            if (reason.isEmpty()) {
                QVERIFY2(!failure, qPrintable(operation));
                continue;
            }
            QVERIFY2(failure.has_value(), qPrintable(operation));
            QCOMPARE(*failure, SlackBridgeWriterError::unsafeDestination(reason));
            QCOMPARE(failure->errorDescription(), QStringLiteral("Google Chat mirroring paused: ") + reason);
            // One request in the whole log means that the refusal came after the lookup and before
            // a write, and that the lookup was not repeated.
            QCOMPARE(fixture.transport->calls, QStringList{QStringLiteral("conversationInfo")});
            QCOMPARE(fixture.transport->arguments.first(), QStringList{QStringLiteral("C1")});
        }
    }

    // An earlier pause recorded in the mapping plays no part: Slack's answer decides.
    void postAndUpdateWriteToTheMappedChannelAfterTheCheck()
    {
        WriterFixture fixture;
        fixture.transport->info = matchingConversation();
        const QMap<QString, QString> metadata{{QStringLiteral("k"), QStringLiteral("v")}};
        const SlackBridgePostedMessage posted = awaitTask(
            fixture.writer.post(QStringLiteral("root"), QStringLiteral("1699.000001"), metadata, mapping()));
        QCOMPARE(posted.timestamp, QStringLiteral("1700.000100"));
        awaitTask(fixture.writer.update(
            QStringLiteral("edited"), QStringLiteral("1700.000100"), metadata, mapping()));
        // The update asks for the conversation again although the post has just done so: a passed
        // check holds for one write and is not remembered for the next.
        QCOMPARE(fixture.transport->calls,
            (QStringList{QStringLiteral("conversationInfo"), QStringLiteral("postMessage"),
                QStringLiteral("conversationInfo"), QStringLiteral("updateMessage")}));
        // Entries 0 and 2 are the lookups, so the writes stand at 1 and 3. The post goes into the
        // thread passed in, and both writes carry the metadata on.
        QCOMPARE(fixture.transport->arguments.at(1),
            (QStringList{QStringLiteral("C1"), QStringLiteral("root"), QStringLiteral("1699.000001"),
                QStringLiteral("v")}));
        QCOMPARE(fixture.transport->arguments.at(3),
            (QStringList{QStringLiteral("C1"), QStringLiteral("1700.000100"), QStringLiteral("edited"),
                QStringLiteral("v")}));
    }

    void findPostPagesUntilTheMetadataNamesTheMessage_data()
    {
        QTest::addColumn<QString>("sought");
        QTest::addColumn<bool>("circular");
        QTest::addColumn<std::optional<QString>>("found");
        // Pages asked for before the search ends. "m2" lies on the second page, so the third is
        // not read; "m9" lies on none, so all three are. In the circular row the third page hands
        // out p2 again, and the count of 3 shows that page p2 is not fetched a second time.
        QTest::addColumn<int>("pagesRead");
        QTest::newRow("on the second page")
            << QStringLiteral("m2") << false << std::optional<QString>("3.0") << 2;
        QTest::newRow("on no page") << QStringLiteral("m9") << false << std::optional<QString>() << 3;
        QTest::newRow("a cursor handed out again")
            << QStringLiteral("m9") << true << std::optional<QString>() << 3;
    }
    // Only the metadata decides, on whichever page the message lies, within the thread asked for;
    // a cursor that leads back to a page read before ends the search.
    void findPostPagesUntilTheMetadataNamesTheMessage()
    {
        QFETCH(QString, sought);
        QFETCH(bool, circular);
        QFETCH(std::optional<QString>, found);
        QFETCH(int, pagesRead);
        // Builds a message whose metadata names it under google_message_id, the key the search
        // goes by.
        const auto posted = [](const char* ts, const char* message) {
            return SlackBridgeMessage{QString::fromLatin1(ts),
                {{QStringLiteral("google_message_id"), QString::fromLatin1(message)}}};
        };
        WriterFixture fixture;
        // The message at 2.0 has no metadata at all, and the search has to pass over it to reach
        // the later pages. The last page either ends the listing or, when circular, points back to
        // p2.
        fixture.transport->pages
            = {{{posted("1.0", "m1"), SlackBridgeMessage{QStringLiteral("2.0"), {}}}, QStringLiteral("p2")},
                {{posted("3.0", "m2")}, QStringLiteral("p3")},
                {{posted("4.0", "m3")}, circular ? std::optional(QStringLiteral("p2")) : std::nullopt}};
        const std::optional<SlackBridgeMessage> result
            = awaitTask(fixture.writer.findPost(mapping(), QStringLiteral("1699.000001"), sought));
        QCOMPARE(result ? std::optional(result->timestamp) : std::nullopt, found);
        // The count constructor repeats "messages" pagesRead times. No conversationInfo is among
        // them: a search reads without the check that comes before a write.
        QCOMPARE(fixture.transport->calls, QStringList(pagesRead, QStringLiteral("messages")));
        QCOMPARE(fixture.transport->arguments.first(),
            (QStringList{QStringLiteral("C1"), QStringLiteral("1699.000001"), QStringLiteral("<none>")}));
        // The cursor is the last value logged for a messages call. Index 1 exists in all three
        // rows, since each reads at least two pages.
        QCOMPARE(fixture.transport->arguments.at(1).last(), QStringLiteral("p2"));
    }

    // A channel so busy since that the post lies beyond the ceiling of pages counts as not posted.
    void findPostReadsNoMoreThanTheCeilingOfPages()
    {
        WriterFixture fixture;
        // One page more than the ceiling, with the sought message on the last. For a ceiling of N,
        // pages 1 to N hold "other" and page N + 1 holds "m1", so a search that read a single page
        // too many would find it.
        const int pages = GuardedSlackBridgeWriter::maximumPagesPerLook + 1;
        for (int page = 1; page <= pages; ++page) {
            const QString message = page == pages ? QStringLiteral("m1") : QStringLiteral("other");
            // Timestamps fall from page to page, ending at 0.0 on the last. The cursors p2, p3 and
            // so on are all different, so the search cannot end early for having met one before;
            // it has to be the ceiling that stops it.
            fixture.transport->pages.append({{{QString::number(pages - page) + QStringLiteral(".0"),
                                                 {{QStringLiteral("google_message_id"), message}}}},
                QStringLiteral("p%1").arg(page + 1)});
        }
        QCOMPARE(
            awaitTask(fixture.writer.findPost(mapping(), std::nullopt, QStringLiteral("m1"))), std::nullopt);
        // An exact count, so stopping short of the ceiling fails as well as going past it.
        QCOMPARE(fixture.transport->calls.size(), GuardedSlackBridgeWriter::maximumPagesPerLook);
    }

    void transportFailuresPassUnchanged_data()
    {
        QTest::addColumn<QString>("failingCall");
        QTest::addColumn<QStringList>("calls");
        // A lookup that fails leaves the channel unverified, so no write may follow; the log ends
        // with the failed call itself.
        QTest::newRow("check") << "conversationInfo" << QStringList{"conversationInfo"};
        QTest::newRow("write") << "postMessage" << QStringList{"conversationInfo", "postMessage"};
    }
    void transportFailuresPassUnchanged()
    {
        QFETCH(QString, failingCall);
        QFETCH(QStringList, calls);
        WriterFixture fixture;
        fixture.transport->info = matchingConversation();
        fixture.transport->failingCall = failingCall;
        fixture.transport->failure = SlackAPIClientError::httpStatus(500, QStringLiteral("upstream failed"));
        // The transport's own error type is awaited, not SlackBridgeWriterError: the writer lets
        // the failure through with its status and text instead of turning it into a pause.
        const auto failure = awaitFailure<SlackAPIClientError>(
            fixture.writer.post(QStringLiteral("text"), std::nullopt, {}, mapping()));
        QCOMPARE(failure, SlackAPIClientError::httpStatus(500, QStringLiteral("upstream failed")));
        QCOMPARE(fixture.transport->calls, calls);
    }

    void createMappingStampsTheTopic()
    {
        WriterFixture fixture;
        const GoogleChatSlackChannelName name(spaceID, QStringLiteral("Ops Team"));
        // The new channel comes back without a topic, as the marker is added by the separate
        // setTopic request that follows.
        fixture.transport->created = SlackBridgeConversation{
            QStringLiteral("C9"), name.rawValue(), true, false, false, QString(), workspace};
        const GoogleChatSlackBridgeMapping created
            = awaitTask(fixture.writer.createMapping(spaceID, QStringLiteral("Ops Team"), workspace));
        // The channel ID comes from Slack's answer, the name from the space and its title, and the
        // time from the fixture's clock, which is why it can be compared exactly. A new mapping
        // carries no pause reason.
        const GoogleChatSlackBridgeMapping expected(
            spaceID, QStringLiteral("C9"), name, workspace, false, std::nullopt, fixture.clock.now());
        QCOMPARE(created, expected);
        QCOMPARE(fixture.transport->calls,
            (QStringList{QStringLiteral("createPublicChannel"), QStringLiteral("setTopic")}));
        // The transport is given the derived channel name, not the title "Ops Team" that was
        // passed in.
        QCOMPARE(fixture.transport->arguments.at(0), QStringList{name.rawValue()});
        // The topic written is the bare marker, a form that the "marker alone" row of
        // safetyChecks() shows to be accepted before later writes.
        QCOMPARE(fixture.transport->arguments.at(1),
            (QStringList{QStringLiteral("C9"), GoogleChatSlackBridgeMapping::marker(spaceID)}));
    }

    void createMappingRefusesAnotherChannel_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("other name") << "name";
        QTest::newRow("not a channel") << "not channel";
        QTest::newRow("private") << "private";
        QTest::newRow("archived") << "archived";
        QTest::newRow("other workspace") << "workspace";
        // An answer that names no workspace is refused like one that names another; a missing
        // value does not count as agreement.
        QTest::newRow("no workspace") << "no workspace";
    }
    void createMappingRefusesAnotherChannel()
    {
        QFETCH(QString, change);
        WriterFixture fixture;
        const GoogleChatSlackChannelName name(spaceID, QStringLiteral("Ops"));
        SlackBridgeConversation created{
            QStringLiteral("C9"), name.rawValue(), true, false, false, QString(), workspace};
        if (change == QLatin1String("name")) {
            // The altered name still begins with the requested one, so a comparison by prefix
            // would let it through.
            created.name += QStringLiteral("-2");
        } else if (change == QLatin1String("not channel")) {
            created.isChannel = false;
        } else if (change == QLatin1String("private")) {
            created.isPrivate = true;
        } else if (change == QLatin1String("archived")) {
            created.isArchived = true;
        } else if (change == QLatin1String("workspace")) {
            created.workspaceID = QStringLiteral("T2");
        } else {
            created.workspaceID.clear();
        }
        fixture.transport->created = created;
        const auto failure = awaitFailure<SlackBridgeWriterError>(
            fixture.writer.createMapping(spaceID, QStringLiteral("Ops"), workspace));
        QCOMPARE(failure, SlackBridgeWriterError::invalidCreatedChannel());
        QCOMPARE(failure->errorDescription(),
            QStringLiteral("Slack did not confirm the requested public bridge channel."));
        // The refusal comes before setTopic, so a channel that is not the one asked for does not
        // get the marker written to it.
        QCOMPARE(fixture.transport->calls, QStringList{QStringLiteral("createPublicChannel")});
    }

    void createMappingFailsWhenTheTopicCannotBeSet()
    {
        WriterFixture fixture;
        const GoogleChatSlackChannelName name(spaceID, QStringLiteral("Ops"));
        fixture.transport->created = SlackBridgeConversation{
            QStringLiteral("C9"), name.rawValue(), true, false, false, QString(), workspace};
        // Creation succeeds and the second request fails, so the caller gets the transport's error
        // and no mapping, although the channel now exists without a topic. The "topic never set"
        // row below covers taking up a channel in that state.
        fixture.transport->failingCall = QStringLiteral("setTopic");
        fixture.transport->failure = SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse);
        const auto failure = awaitFailure<SlackAPIClientError>(
            fixture.writer.createMapping(spaceID, QStringLiteral("Ops"), workspace));
        QCOMPARE(failure, SlackAPIClientError(SlackAPIClientError::Kind::invalidResponse));
    }

    void createMappingTakesUpTheChannelOfATakenName_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("change");
        // Empty when the channel is taken up. "invalid" stands for invalidCreatedChannel, and the
        // other words are looked up in the table of causes in the test body.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("calls");
        const QString marker = GoogleChatSlackBridgeMapping::marker(spaceID);
        const QStringList found{QStringLiteral("createPublicChannel"), QStringLiteral("publicChannels"),
            QStringLiteral("publicChannels")};
        // An empty topic is read as a creation that did not get as far as the marker, so setTopic
        // is the one additional request.
        QTest::newRow("topic never set")
            << QString() << QString() << QString() << (found + QStringList{QStringLiteral("setTopic")});
        // The marker is already in place, so the channel is taken up without another write.
        QTest::newRow("marked already") << marker << QString() << QString() << found;
        QTest::newRow("another topic")
            << QStringLiteral("Team chat") << QString() << QStringLiteral("foreign") << found;
        // The right marker does not help an archived channel: its state is refused even though its
        // topic would pass.
        QTest::newRow("archived") << marker << QStringLiteral("archived") << QStringLiteral("archived")
                                  << found;
        // A listed channel of another workspace fails as an unconfirmed channel, not as a taken
        // name, so the body compares it with a different error.
        QTest::newRow("another workspace")
            << marker << QStringLiteral("workspace") << QStringLiteral("invalid") << found;
        QTest::newRow("not listed, so private")
            << marker << QStringLiteral("missing") << QStringLiteral("private") << found;
    }
    // Slack has the channel's name taken: the channel of that name that the workspace lists is taken
    // up when it is the live public channel asked for, with its topic marked if it never was. One
    // that is archived, unlisted (private) or topped by another's topic is refused, saying which.
    void createMappingTakesUpTheChannelOfATakenName()
    {
        QFETCH(QString, topic);
        QFETCH(QString, change);
        QFETCH(QString, failure);
        QFETCH(QStringList, calls);
        WriterFixture fixture;
        const GoogleChatSlackChannelName name(spaceID, QStringLiteral("Ops"));
        // No conversation and no exception is how the transport says the name is taken; that is
        // what sends the writer on to the list of channels.
        fixture.transport->created = std::nullopt;
        SlackBridgeConversation taken{QStringLiteral("C7"), name.rawValue(), true, false, false, topic,
            change == QLatin1String("workspace") ? QStringLiteral("T2") : workspace};
        if (change == QLatin1String("missing")) {
            // Under another name the channel is still listed, but the search by name runs through
            // both pages without a match. As the name is taken and no public channel bears it, the
            // writer reports a private one.
            taken.name = QStringLiteral("general");
        }
        taken.isArchived = change == QLatin1String("archived");
        // The wanted channel is on the second page, so the writer has to pass over "random" and
        // follow the cursor p2. That accounts for the two publicChannels calls in the expected
        // log.
        fixture.transport->channelPages
            = {{{SlackBridgeConversation{QStringLiteral("C1"), QStringLiteral("random"), true, false, false,
                    QString(), workspace}},
                   QStringLiteral("p2")},
                {{taken}, std::nullopt}};
        // Held in a variable so that all three outcomes share one call. A task can be moved but
        // not copied, so exactly one branch below may hand it on to be awaited.
        QCoro::Task<GoogleChatSlackBridgeMapping> creating
            = fixture.writer.createMapping(spaceID, QStringLiteral("Ops"), workspace);
        if (failure.isEmpty()) {
            QCOMPARE(awaitTask(std::move(creating)),
                GoogleChatSlackBridgeMapping(spaceID, QStringLiteral("C7"), name, workspace, false,
                    std::nullopt, fixture.clock.now()));
        } else if (failure == QLatin1String("invalid")) {
            QCOMPARE(awaitFailure<SlackBridgeWriterError>(std::move(creating)),
                SlackBridgeWriterError::invalidCreatedChannel());
        } else {
            using TakenBy = SlackBridgeWriterError::TakenBy;
            // value() falls back to a zero-initialized TakenBy for a word missing from this table,
            // so a new word in the failure column needs an entry here to be compared with the
            // right cause.
            const QMap<QString, TakenBy> causes{{QStringLiteral("foreign"), TakenBy::foreignChannel},
                {QStringLiteral("archived"), TakenBy::archivedChannel},
                {QStringLiteral("private"), TakenBy::privateChannel}};
            QCOMPARE(awaitFailure<SlackBridgeWriterError>(std::move(creating)),
                SlackBridgeWriterError::nameTaken(name.rawValue(), causes.value(failure)));
        }
        // Read after the task has been awaited in one of the branches, when the log is complete;
        // refusals thus also show that no setTopic was sent.
        QCOMPARE(fixture.transport->calls, calls);
    }

    // A stop that comes in with the answer to the first request ends the operation there: no
    // write follows a check, and no topic follows a new channel.
    void stopBetweenTwoRequestsPreventsTheSecond_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("stoppingCall");
        QTest::newRow("post") << "post"
                              << "conversationInfo";
        QTest::newRow("update") << "update"
                                << "conversationInfo";
        QTest::newRow("create") << "create"
                                << "createPublicChannel";
    }
    void stopBetweenTwoRequestsPreventsTheSecond()
    {
        QFETCH(QString, operation);
        QFETCH(QString, stoppingCall);
        WriterFixture fixture;
        // Both answers are valid for their operations, so nothing but the stop can keep the second
        // request from being made.
        fixture.transport->info = matchingConversation();
        fixture.transport->created = SlackBridgeConversation{QStringLiteral("C9"),
            GoogleChatSlackChannelName(spaceID, QStringLiteral("Ops")).rawValue(), true, false, false,
            QString(), workspace};
        fixture.transport->stoppingCall = stoppingCall;
        // The token belongs to the transport's own source, which record() triggers during
        // stoppingCall. The operation therefore starts with no stop requested and meets it after
        // its first answer.
        const std::stop_token stop = fixture.transport->stopSource.get_token();
        std::optional<CancellationError> failure;
        if (operation == QLatin1String("post")) {
            failure = awaitFailure<CancellationError>(
                fixture.writer.post(QStringLiteral("text"), std::nullopt, {}, mapping(), stop));
        } else if (operation == QLatin1String("update")) {
            failure = awaitFailure<CancellationError>(
                fixture.writer.update(QStringLiteral("text"), QStringLiteral("1.2"), {}, mapping(), stop));
        } else {
            failure = awaitFailure<CancellationError>(
                fixture.writer.createMapping(spaceID, QStringLiteral("Ops"), workspace, stop));
        }
        QVERIFY(failure.has_value());
        // The first request is in the log and nothing comes after it: for post and update the
        // write is missing, for create the topic.
        QCOMPARE(fixture.transport->calls, QStringList{stoppingCall});
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(GuardedSlackWriterTests)
#include "tst_guarded_slack_writer.moc"
