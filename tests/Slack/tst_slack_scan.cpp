/*
 * Checks how the Slack client lists channels and scans the chosen ones for threads and mentions. A
 * harness joins the client to a fake Slack Web API behind a loopback server, a manual clock and a
 * store for cached answers. A test fills the fake's histories, replies and users, awaits a scan,
 * and compares the resulting SlackPollInput and the requests that were sent. The end-to-end test
 * also hands the result to the classifier. The last tests stop a scan during a request or a wait
 * and expect a cancellation with nothing sent afterwards.
 */
#include "Foundation/CancellationError.h"
#include "Slack/SlackAPIClient.h"
#include "Slack/SlackClassifier.h"
#include "Slack/SlackTimestamp.h"
#include "Support/AwaitTask.h"
#include "Support/SlackClientHarness.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const SlackAuthSettings settings{
    QStringLiteral("client-1"), QStringLiteral("http://localhost:17654/slack/oauth/callback")};
// The viewer is UME in team T1. Users of T1 therefore count as colleagues and users of another
// team as outsiders, which decides what becomes an item.
const SlackAccount account{
    QStringLiteral("T1"), QStringLiteral("Acme"), QStringLiteral("UME"), QStringLiteral("me")};

// Builds a selection with the mode before the monitored flag, the reverse of the order in the
// struct. The two false values make the channel neither private nor shared. The name is given
// without "#"; summaries and issues add it.
SlackChannelSelection selection(
    const QString& id, const QString& name, SlackChannelMode mode, bool monitored = true)
{
    return SlackChannelSelection{SlackChannel{id, name, false, false}, monitored, mode};
}

// The two channels differ in mode as well as in ID: in C1 a thread started by an outsider can
// become an item, in C2 a question asked by a colleague.
const SlackChannelSelection support = selection("C1", "support", SlackChannelMode::customerChannel);
const SlackChannelSelection questions
    = selection("C2", "customer-questions", SlackChannelMode::customerQuestions);

using Message = FakeSlackWebAPI;

// Builds the options most scans share: a window of 259200 seconds, which is three days, back from
// the clock, and up to 100 messages for a history request. The window start is taken at the call,
// so after advancing the clock the next options ask from a later point.
SlackScanOptions scanOptions(SlackClientHarness& harness, QList<SlackChannelSelection> selections,
    QSet<QString> active = {}, bool mentions = true)
{
    return SlackScanOptions{account, std::move(selections), harness.clock.now() - 259200, settings, 100,
        mentions, std::move(active), {}, {}, {}};
}

// Scans without a stop token and with default options; tests that stop a scan or change an option
// call scanThreads themselves.
QCoro::Task<SlackPollInput> scan(SlackClientHarness& harness, QList<SlackChannelSelection> selections,
    QSet<QString> active = {}, bool mentions = true)
{
    return harness.client->scanThreads(
        scanOptions(harness, std::move(selections), std::move(active), mentions));
}

// Two outsiders, UEXT and U3, and three members of team T1, of whom UME is the viewer. Tests
// choose an author by the side they need.
void addUsers(FakeSlackWebAPI& slack)
{
    slack.users.insert("UEXT", Message::user("UEXT", QStringLiteral("T2"), "dana"));
    slack.users.insert("U2", Message::user("U2", QStringLiteral("T1"), "lee"));
    slack.users.insert("U3", Message::user("U3", QStringLiteral("T2"), "kim"));
    slack.users.insert("U4", Message::user("U4", QStringLiteral("T1"), "sam"));
    slack.users.insert("UME", Message::user("UME", QStringLiteral("T1"), "me"));
}

// The keys in the order of the scan result, so a test can check the sorting too. They are formed
// from the root message actually held, which may differ from the thread that was asked for.
QStringList threadKeys(const SlackPollInput& input)
{
    QStringList keys;
    for (const SlackThreadSignal& thread : input.threads) {
        keys.append(slackThreadKey(thread.root));
    }
    return keys;
}

// Sorted, so the comparison is about which items exist and not about their order.
QStringList itemIDs(const QList<NotificationItem>& items)
{
    QStringList ids;
    for (const NotificationItem& item : items) {
        ids.append(item.id);
    }
    ids.sort();
    return ids;
}

// The Web API method of a request as the client sent it.
QString methodOf(const HTTPRequest& request)
{
    // The path is /api/<method>. Section 0 is the empty part before the first slash and section 1
    // is "api", so the method is section 2.
    return request.url.path().section(QLatin1Char('/'), 2);
}

// One root with the given replies: the replies answer lists the parent first, as Slack does.
void addThread(FakeSlackWebAPI& slack, const QString& channel, const QJsonObject& root,
    const QList<QJsonObject>& replies)
{
    // The timestamp is the thread's identity: it marks the parent, and with the channel it forms
    // the key under which the fake finds the replies, such as "C1:1799990100.000100".
    const QString ts = root.value("ts").toString();
    QJsonObject parent = root;
    // A parent with replies carries its own timestamp as thread_ts, and a message without replies
    // has none. The scan has to accept both as roots.
    if (!replies.isEmpty()) {
        parent.insert("thread_ts", ts);
    }
    // Only the parent enters the history. A reply that is also shown in the channel has to be
    // added to the history by the test itself.
    slack.history[channel].append(parent);
    QJsonArray thread{parent};
    for (const QJsonObject& reply : replies) {
        thread.append(reply);
    }
    slack.replies.insert(channel + ":" + ts, thread);
}

} // namespace

// Every test builds its own harness, so requests, clock and cached answers start afresh. Where two
// scans run in one test, that is deliberate and shows what the first leaves behind for the second.
class SlackScanTests : public QObject {
    Q_OBJECT

private slots:
    void channelsArePagedDeduplicatedAndSorted();
    void repeatedCursorEndsThePaging();
    void pagingEndsWithoutResponseMetadata();

    void twoChannelsEndToEnd();
    void nothingMonitoredMakesNoRequest();
    void missingChannelIsReportedNotFailed();
    void historyFailureBecomesAnIssue();
    void ignoredSubtypesAreNoRoots_data();
    void ignoredSubtypesAreNoRoots();
    void rootCountsAndThreadFailures_data();
    void rootCountsAndThreadFailures();
    void permalinkFailureIsSilent();
    void userLookups();
    void userLookupFailuresBecomeIssues();
    void aThreadIsJudgedOnlyOnceItsPeopleAreLookedUp_data();
    void aThreadIsJudgedOnlyOnceItsPeopleAreLookedUp();
    void activeThreadsOnlyOfThisTeamAndChannel();
    void activeThreadFallsBackToFirstMessage();
    void mentionsOnlyWhenAsked();
    void mentionSeenTwiceCountsOnce();
    void historyCacheKeepsOneRowPerChannel();
    void newestReadsComeAMinuteAfterTheLastEnded();

    void stopDuringARequestEndsTheScan_data();
    void stopDuringARequestEndsTheScan();
    void stopDuringAWaitEndsTheScan_data();
    void stopDuringAWaitEndsTheScan();
};

// MARK: Channel listing

void SlackScanTests::channelsArePagedDeduplicatedAndSorted()
{
    SlackClientHarness harness;
    // Slack's cursors are Base64 and may hold "+", "/" and "=".
    const QString secondCursor = QStringLiteral("dXNlcjpVMEc5V0ZYTlo+/x==");
    harness.server.setHandler([&](const LoopbackHTTPServer::Request& request) {
        const QString cursor = FakeSlackWebAPI::fields(request).value("cursor");
        QByteArray body;
        // No cursor means the first page. The answer gives C2 before C1, so the sorted result
        // cannot come from the order of arrival.
        if (cursor.isEmpty()) {
            body
                = R"({"ok":true,"channels":[{"id":"C2","name":"beta"},{"id":"C1","name":"Alpha","is_private":true}],
                "response_metadata":{"next_cursor":"dXNlcjpVMEc5V0ZYTlo+/x=="}})";
        } else if (cursor == secondCursor) {
            // This page lists C2 again under another name. The first entry wins, so the result
            // holds C2 once, as "beta".
            body
                = R"({"ok":true,"channels":[{"id":"C3","name":"alpha2","is_shared":true},{"id":"C2","name":"renamed"}],
                "response_metadata":{"next_cursor":"page3"}})";
        } else if (cursor == QLatin1String("page3")) {
            // An empty next_cursor marks the end; the empty channel list on this page does not
            // matter.
            body = R"({"ok":true,"channels":[],"response_metadata":{"next_cursor":""}})";
        } else {
            // Reached when a cursor was damaged on its way, for instance when "+" was sent
            // unescaped and read as a space. The listing would then fail.
            body = R"({"ok":false,"error":"invalid_cursor"})";
        }
        return LoopbackHTTPServer::Reply::json(200, body);
    });
    const QList<SlackChannel> channels = awaitTask(harness.client->accessibleChannels(settings));
    // Ordered by name and not by ID: Alpha, alpha2, beta puts C3 before C2.
    QCOMPARE(channels,
        (QList<SlackChannel>{SlackChannel{"C1", "Alpha", true, false},
            SlackChannel{"C3", "alpha2", false, true}, SlackChannel{"C2", "beta", false, false}}));

    const QList<LoopbackHTTPServer::Request> pages = harness.requests("conversations.list");
    QCOMPARE(pages.size(), 3);
    // The first request carries no cursor at all; the following ones repeat the cursor of the page
    // before.
    QCOMPARE(FakeSlackWebAPI::fields(pages.at(0)),
        (QMap<QString, QString>{
            {"types", "public_channel,private_channel"}, {"exclude_archived", "true"}, {"limit", "200"}}));
    QCOMPARE(FakeSlackWebAPI::fields(pages.at(1)).value("cursor"), secondCursor);
    QCOMPARE(FakeSlackWebAPI::fields(pages.at(2)).value("cursor"), QStringLiteral("page3"));
    // The cache key lists the members sorted by name. It contains "cursor=" with nothing after it,
    // although the first request has no such field.
    QVERIFY(harness.store->loadAPIResponse(
        QStringLiteral("slack:conversations.list:cursor=&exclude_archived=true&limit=200&types=public_"
                       "channel,private_channel")));
}

// The server names "again" as the next cursor on every page. The first request has no cursor and
// gives C1, the second sends "again" and gives C2; its answer repeats the cursor just used, so
// paging ends. Without that check the listing would never finish.
void SlackScanTests::repeatedCursorEndsThePaging()
{
    SlackClientHarness harness;
    harness.server.setHandler([](const LoopbackHTTPServer::Request& request) {
        const QString cursor = FakeSlackWebAPI::fields(request).value("cursor");
        const QByteArray id = cursor.isEmpty() ? "C1" : "C2";
        return LoopbackHTTPServer::Reply::json(200,
            R"({"ok":true,"channels":[{"id":")" + id + R"(","name":")" + id
                + R"("}],"response_metadata":{"next_cursor":"again"}})");
    });
    const QList<SlackChannel> channels = awaitTask(harness.client->accessibleChannels(settings));
    QCOMPARE(channels.size(), 2);
    QCOMPARE(harness.requests("conversations.list").size(), 2);
}

// An answer without response_metadata is a complete listing, the same as one with an empty cursor.
void SlackScanTests::pagingEndsWithoutResponseMetadata()
{
    SlackClientHarness harness;
    harness.server.enqueue(
        LoopbackHTTPServer::Reply::json(200, R"({"ok":true,"channels":[{"id":"C1","name":"a"}]})"));
    QCOMPARE(awaitTask(harness.client->accessibleChannels(settings)).size(), 1);
    QCOMPARE(harness.server.requests().size(), 1);
}

// MARK: Channel scan

void SlackScanTests::twoChannelsEndToEnd()
{
    // One scan over two channels that holds every kind of message at once, followed through the
    // requests, the cache and the classifier, and then by a second scan. The timestamps rise in
    // steps of 100 seconds, so the last digits tell the messages apart.
    SlackClientHarness harness;
    FakeSlackWebAPI& slack = harness.slack;
    addUsers(slack);
    // Started by an outsider and answered by nobody but that outsider, so the customer is still
    // waiting. The link markup and the escaped "&" come back in the item's title.
    addThread(slack, "C1",
        Message::message(
            "UEXT", "1799990100.000100", "Deploys fail, see <https://ci.test/1|run 1> &amp; logs"),
        {Message::message("UEXT", "1799990150.000100", "any news?", QStringLiteral("1799990100.000100"))});
    // The same kind of thread, but U2 of the own team has replied: it is read and counted, yet
    // makes no item.
    addThread(slack, "C1", Message::message("UEXT", "1799990200.000100", "Billing question"),
        {Message::message("U2", "1799990250.000100", "looking", QStringLiteral("1799990200.000100"))});
    // The join notice and the bot message count as history and not as roots.
    slack.history["C1"].append(
        Message::message("U9", "1799990300.000100", "joined", std::nullopt, QStringLiteral("channel_join")));
    slack.history["C1"].append(
        Message::message("B1", "1799990400.000100", "build ok", std::nullopt, QStringLiteral("bot_message")));
    // A reply shown in the channel. Its thread_ts names another message, so it is not a root here,
    // but its text names the viewer, so it yields a mention.
    slack.history["C1"].append(Message::message("U3", "1799990500.000100", "<@UME> can you check?",
        QStringLiteral("1799900000.000100"), QStringLiteral("thread_broadcast")));
    addThread(slack, "C2", Message::message("U2", "1799990600.000100", "How do I rotate keys?"), {});
    // The viewer's own question: a checked thread that makes no item.
    addThread(slack, "C2", Message::message("UME", "1799990700.000100", "Anyone around?"), {});
    // This thread is missing from the channel's history. The scan reaches it only because its key
    // is passed in among the active threads below.
    slack.replies.insert("C2:1799000000.000100",
        QJsonArray{
            Message::message("U4", "1799000000.000100", "Old question", QStringLiteral("1799000000.000100")),
            Message::message("U4", "1799990800.000100", "still open", QStringLiteral("1799000000.000100"))});

    // Taken before the scan, so the "oldest" of the history request can be compared with the same
    // value further down.
    const Timestamp since = harness.clock.now() - 259200;
    const SlackPollInput input = awaitTask(harness.client->scanThreads(SlackScanOptions{account,
        {support, selection("C3", "random", SlackChannelMode::customerChannel, false), questions}, since,
        settings, 100, true, {"T1:C2:1799000000.000100"}, {}, {}, {}}));

    // The threads of the histories, the latest active first across the channels, then the threads
    // held open.
    QCOMPARE(threadKeys(input),
        (QStringList{"T1:C2:1799990700.000100", "T1:C2:1799990600.000100", "T1:C1:1799990200.000100",
            "T1:C1:1799990100.000100", "T1:C2:1799000000.000100"}));
    const QStringList keys = threadKeys(input);
    // Every thread that was read is reported as checked, including the one held open; later rules
    // use this to tell an answered thread from one nobody looked at.
    QCOMPARE(input.checkedThreadIDs, QSet<QString>(keys.begin(), keys.end()));
    QVERIFY(input.missingChannelIDs.isEmpty());
    QVERIFY(input.issues.isEmpty());
    // The numbers are history messages, roots and checked threads. C1 has 5 messages: two roots,
    // the join, the bot message and the broadcast reply. C2 has 2 messages and 2 roots but 3
    // checked threads, because the one held open is added.
    QCOMPARE(input.channelSummaries,
        (QList<SlackChannelScanSummary>{
            SlackChannelScanSummary{"C1", "#support", SlackChannelMode::customerChannel, 5, 2, 2},
            SlackChannelScanSummary{
                "C2", "#customer-questions", SlackChannelMode::customerQuestions, 2, 2, 3}}));

    // Links are looked up for the messages that make items only: not for the viewer's own
    // question, nor for the customer thread a colleague answered.
    QStringList linked;
    for (const LoopbackHTTPServer::Request& request : harness.requests("chat.getPermalink")) {
        linked.append(FakeSlackWebAPI::fields(request).value("message_ts"));
    }
    linked.sort();
    // Four links for four items: the old question, the customer thread, the mention and the
    // question of U2. The messages ending in 200 and 700 seconds are absent.
    QCOMPARE(linked,
        (QStringList{"1799000000.000100", "1799990100.000100", "1799990500.000100", "1799990600.000100"}));
    // Index 0 is the viewer's question and index 2 the thread a colleague answered, the two
    // without a link.
    QCOMPARE(input.threads.at(0).root.permalink, std::nullopt);
    QCOMPARE(input.threads.at(2).root.permalink, std::nullopt);
    QCOMPARE(input.mentions.first().message.permalink,
        QUrl(FakeSlackWebAPI::permalinkFor("C1", "1799990500.000100")));

    // Index 3 is the open customer thread, in the order checked above.
    const SlackThreadSignal& first = input.threads.at(3);
    QCOMPARE(first.root.id, QStringLiteral("T1:C1:1799990100.000100"));
    QCOMPARE(first.root.channelName, QStringLiteral("#support"));
    QCOMPARE(first.root.permalink, QUrl(FakeSlackWebAPI::permalinkFor("C1", "1799990100.000100")));
    QCOMPARE(first.replies.size(), 1);
    QCOMPARE(first.replies.first().permalink, std::nullopt);
    // Just the people of this thread are attached, not everybody the scan has looked up.
    QCOMPARE(first.users.keys(), QStringList{"UEXT"});
    QCOMPARE(first.users.value("UEXT"),
        (SlackUser{"UEXT", QStringLiteral("T2"), QStringLiteral("dana"), false, false}));

    QCOMPARE(input.mentions.size(), 1);
    const SlackMentionSignal& mention = input.mentions.first();
    QCOMPARE(mention.message.id, QStringLiteral("T1:C1:1799990500.000100"));
    QCOMPARE(mention.message.permalink, QUrl(FakeSlackWebAPI::permalinkFor("C1", "1799990500.000100")));
    // A mention brings its author and the user it names. The map keeps its keys sorted, so the
    // expected list is sorted as well.
    QCOMPARE(mention.users.keys(), (QStringList{"U3", "UME"}));

    // The history request of one channel.
    const QMap<QString, QString> history
        = FakeSlackWebAPI::fields(harness.requests("conversations.history").first());
    QCOMPARE(history,
        (QMap<QString, QString>{{"channel", "C1"}, {"oldest", SlackTimestamp::string(since)},
            {"inclusive", "true"}, {"limit", "100"}}));
    // The lower bound is written like a Slack timestamp with six decimals, here for a whole
    // second.
    QVERIFY(history.value("oldest").endsWith(QStringLiteral(".000000")));
    // Users and links are cached under their keys.
    QVERIFY(harness.store->loadAPIResponse(QStringLiteral("slack:users.info:user=UEXT")));
    QVERIFY(harness.store->loadAPIResponse(
        QStringLiteral("slack:chat.getPermalink:channel=C1&message_ts=1799990100.000100")));
    QVERIFY(harness.store->loadAPIResponse(
        QStringLiteral("slack:conversations.replies:channel=C1&limit=200&ts=1799990100.000100")));

    // Through the rules: the open customer thread, the two open questions and the mention.
    const QList<NotificationItem> items
        = SlackClassifier().classify(input, account, PollCursor{}, true, harness.clock.now());
    // Five threads and one mention lead to four items: the viewer's own question and the answered
    // customer thread drop out, and the mention comes in.
    QCOMPARE(itemIDs(items),
        (QStringList{"slackCustomerQuestion:T1:C2:1799000000.000100",
            "slackCustomerQuestion:T1:C2:1799990600.000100", "slackCustomerThread:T1:C1:1799990100.000100",
            "slackMention:T1:C1:1799990500.000100"}));
    const auto thread = std::find_if(items.cbegin(), items.cend(),
        [](const NotificationItem& item) { return item.kind == NotificationKind::slackCustomerThread; });
    // A link is replaced by its label and "&amp;" by "&", so the title reads as it does in Slack.
    QCOMPARE(thread->title, QStringLiteral("Deploys fail, see run 1 & logs"));
    QCOMPARE(thread->detail, QStringLiteral("dana started a customer thread"));
    // The item is dated by the last message of the thread, the reply 50 seconds after the root.
    QCOMPARE(thread->updatedAt, SlackTimestamp::date("1799990150.000100"));
    QCOMPARE(thread->url, QUrl(FakeSlackWebAPI::permalinkFor("C1", "1799990100.000100")));
    // The first item belongs to the thread that came last in the scan. Its newest message, at
    // 1799990800, is later than the newest behind each of the other three items.
    QCOMPARE(items.first().id, QStringLiteral("slackCustomerQuestion:T1:C2:1799000000.000100"));

    // The next scan sees the customer thread answered by a colleague: its item is stale.
    slack.replies["C1:1799990100.000100"].append(
        Message::message("U2", "1799990900.000100", "fixed", QStringLiteral("1799990100.000100")));
    const SlackPollInput next = awaitTask(scan(harness, {support}));
    // Only the answered thread becomes stale. The items of C2 stay, since this scan covers C1
    // alone and says nothing about them, and the mention stays too.
    QCOMPARE(SlackClassifier().staleItemIDs(items, next, account),
        QSet<QString>{"slackCustomerThread:T1:C1:1799990100.000100"});
    // The added reply is in the thread and not in the history, so the count is still 5.
    QCOMPARE(SlackClassifier().diagnosticLines(next, account).first(),
        QStringLiteral("#support: Customer channel, history 5, roots 2, checked 2"));
}

// A channel that is switched off is left out before any request, so the result is empty and even
// its history is not asked for.
void SlackScanTests::nothingMonitoredMakesNoRequest()
{
    SlackClientHarness harness;
    const SlackPollInput input
        = awaitTask(scan(harness, {selection("C1", "support", SlackChannelMode::customerChannel, false)}));
    QVERIFY(input.threads.isEmpty() && input.channelSummaries.isEmpty() && input.issues.isEmpty());
    QVERIFY(harness.server.requests().isEmpty());
}

// One channel is gone, the other is still there. The missing one is reported by ID and the scan
// goes on to C2.
void SlackScanTests::missingChannelIsReportedNotFailed()
{
    SlackClientHarness harness;
    addUsers(harness.slack);
    harness.slack.missingChannels.insert("C1");
    addThread(harness.slack, "C2", Message::message("U2", "1799990600.000100", "Question"), {});
    const SlackPollInput input = awaitTask(scan(harness, {support, questions}));
    QCOMPARE(input.missingChannelIDs, QSet<QString>{"C1"});
    QVERIFY(input.issues.isEmpty());
    // Gone, not unread: no later scan reads it.
    QVERIFY(input.unreadChannelIDs.isEmpty());
    // A missing channel gets no summary, so a reader of the list must look channels up by ID and
    // not by position in the selection.
    QCOMPARE(input.channelSummaries.size(), 1);
    QCOMPARE(input.channelSummaries.first().channelID, QStringLiteral("C2"));
    QCOMPARE(input.threads.size(), 1);
}

// The failure of the first history does not end the scan: the second channel is tried too and
// reports an issue of its own.
void SlackScanTests::historyFailureBecomesAnIssue()
{
    SlackClientHarness harness;
    harness.slack.failingMethods.insert("conversations.history", "not_in_channel");
    const SlackPollInput input = awaitTask(scan(harness, {support, questions}));
    // The members of an issue are channel ID, name, thread timestamp, text and thread title. A
    // failed history concerns no single thread, so the timestamp and the title stay unset.
    QCOMPARE(input.issues,
        (QList<SlackScanIssue>{
            SlackScanIssue{"C1", "#support", std::nullopt, "Slack returned not_in_channel.", std::nullopt},
            SlackScanIssue{
                "C2", "#customer-questions", std::nullopt, "Slack returned not_in_channel.", std::nullopt}}));
    QVERIFY(input.channelSummaries.isEmpty());
    QVERIFY(input.missingChannelIDs.isEmpty());
    // Unread and missing are separate: these channels still exist, but nothing is known about what
    // they hold.
    QCOMPARE(input.unreadChannelIDs, (QSet<QString>{"C1", "C2"}));
}

void SlackScanTests::ignoredSubtypesAreNoRoots_data()
{
    QTest::addColumn<QString>("subtype");
    // The subtype doubles as the row name, so a failing row says at once which one was taken for a
    // root.
    for (const char* subtype : {"message_changed", "message_deleted", "channel_join", "channel_leave",
             "channel_name", "channel_archive", "channel_unarchive", "bot_message"}) {
        QTest::newRow(subtype) << QString::fromLatin1(subtype);
    }
}

void SlackScanTests::ignoredSubtypesAreNoRoots()
{
    QFETCH(QString, subtype);
    SlackClientHarness harness;
    harness.slack.history["C1"].append(
        Message::message("U2", "1799990100.000100", "x", std::nullopt, subtype));
    const SlackPollInput input = awaitTask(scan(harness, {support}));
    // The message is counted as history, 1, but gives no root and no checked thread.
    QCOMPARE(input.channelSummaries.first(),
        (SlackChannelScanSummary{"C1", "#support", SlackChannelMode::customerChannel, 1, 0, 0}));
    // Without a root there is nothing to look up, so neither replies nor users nor links are
    // requested.
    QCOMPARE(harness.methods(), QStringList{"conversations.history"});
}

// The two errors part ways: a failed read is an issue and may be tried again, while
// channel_not_found moves the channel to the missing ones and leaves no issue.
void SlackScanTests::rootCountsAndThreadFailures_data()
{
    QTest::addColumn<QString>("repliesError");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<int>("issues");
    QTest::newRow("replies answer normally") << QString() << false << 0;
    QTest::newRow("replies fail") << "ratelimited" << false << 2;
    QTest::newRow("channel gone meanwhile") << "channel_not_found" << true << 0;
}

// One thread is known from two sides, as a root in the history and as an active thread from an
// earlier poll. The rows show how often it is read and reported, depending on how the replies
// request ends.
void SlackScanTests::rootCountsAndThreadFailures()
{
    QFETCH(QString, repliesError);
    QFETCH(bool, missing);
    QFETCH(int, issues);
    SlackClientHarness harness;
    addUsers(harness.slack);
    // A thread with a reply: its replies are read.
    addThread(harness.slack, "C1", Message::message("UEXT", "1799990100.000100", "help"),
        {Message::message("UEXT", "1799990110.000100", "anyone?", QStringLiteral("1799990100.000100"))});
    // A message without an author is counted in the history but is not a root.
    harness.slack.history["C1"].append(Message::message(QString(), "1799990200.000100", "no author"));
    // A reply repeated in the channel is not a second root either, so three messages leave one
    // root.
    harness.slack.history["C1"].append(Message::message("UEXT", "1799990300.000100", "reply shown in channel",
        QStringLiteral("1799990100.000100"), QStringLiteral("thread_broadcast")));
    if (!repliesError.isEmpty()) {
        harness.slack.failingMethods.insert("conversations.replies", repliesError);
    }
    // The failed root is also still open from an earlier poll: it is asked for again.
    const SlackPollInput input = awaitTask(scan(harness, {support}, {"T1:C1:1799990100.000100"}, false));
    // value(0) gives an empty summary if the list is empty, so a missing summary fails the
    // comparisons below and does not stop the program.
    const SlackChannelScanSummary summary = input.channelSummaries.value(0);
    QCOMPARE(summary.historyMessages, 3);
    QCOMPARE(summary.rootMessages, 1);
    // The thread counts once although it is both a root and active: a successful read covers both.
    QCOMPARE(summary.checkedThreads, repliesError.isEmpty() ? 1 : 0);
    QCOMPARE(input.missingChannelIDs.contains("C1"), missing);
    QCOMPARE(input.issues.size(), issues);
    // A thread that could not be read may hold what the channel owes.
    QCOMPARE(input.unreadChannelIDs.contains("C1"), issues > 0);
    // The thread read from the history is named by its first message; asked for again as an open
    // one, it is named by the caller, which holds its item.
    for (qsizetype index = 0; index < input.issues.size(); ++index) {
        QCOMPARE(input.issues.at(index),
            (SlackScanIssue{"C1", "#support", QStringLiteral("1799990100.000100"),
                "Slack returned ratelimited.",
                index == 0 ? std::optional<QString>(QStringLiteral("help")) : std::nullopt}));
    }
    // After a success the active thread is not asked for again, which makes 1 request. After a
    // failure it is still open and is read a second time, which makes 2, and with "ratelimited"
    // also the two issues above.
    QCOMPARE(harness.requests("conversations.replies").size(), repliesError.isEmpty() ? 1 : 2);
}

// A link is an extra. When Slack refuses it, the thread stays in the result without one, no issue
// is raised and the channel still counts as read.
void SlackScanTests::permalinkFailureIsSilent()
{
    SlackClientHarness harness;
    addUsers(harness.slack);
    harness.slack.failingMethods.insert("chat.getPermalink", "message_not_found");
    addThread(harness.slack, "C1", Message::message("UEXT", "1799990100.000100", "help"), {});
    const SlackPollInput input = awaitTask(scan(harness, {support}));
    QCOMPARE(input.threads.size(), 1);
    QCOMPARE(input.threads.first().root.permalink, std::nullopt);
    QVERIFY(input.issues.isEmpty());
    QVERIFY(input.unreadChannelIDs.isEmpty());
}

// Follows the count of users.info requests through four scans: 3, still 3, then 6, then 8.
void SlackScanTests::userLookups()
{
    SlackClientHarness harness;
    addUsers(harness.slack);
    // The author, a user named in a reply and a user who only reacted are all looked up.
    addThread(harness.slack, "C1",
        Message::message("UEXT", "1799990100.000100", "help", std::nullopt, std::nullopt, {"U4"}),
        {Message::message("UEXT", "1799990150.000100", "cc <@U2|lee>", QStringLiteral("1799990100.000100"))});
    SlackPollInput input = awaitTask(scan(harness, {support}));
    QCOMPARE(input.threads.first().users.keys(), (QStringList{"U2", "U4", "UEXT"}));
    QCOMPARE(harness.requests("users.info").size(), 3);

    // A day later the answers are still used; a second later they are asked for again.
    harness.clock.advance(SlackAPIClient::userCacheMaxAge);
    input = awaitTask(scan(harness, {support}));
    QCOMPARE(harness.requests("users.info").size(), 3);
    QCOMPARE(input.threads.first().users.size(), 3);
    harness.clock.advance(1);
    awaitTask(scan(harness, {support}));
    // All three answers are now too old, so 3 + 3 requests have been sent.
    QCOMPARE(harness.requests("users.info").size(), 6);

    // A stored answer that failed, or that holds no user, is not reused.
    harness.store->saveAPIResponse(CachedAPIResponse{"slack:users.info:user=U2",
        harness.server.url("/api/users.info"), std::nullopt, 500, {}, "down", harness.clock.now()});
    harness.store->saveAPIResponse(CachedAPIResponse{"slack:users.info:user=U4",
        harness.server.url("/api/users.info"), std::nullopt, 200, {}, R"({"ok":true})", harness.clock.now()});
    awaitTask(scan(harness, {support}));
    // U2 and U4 are asked for again while the answer for UEXT is still good: 6 + 2.
    QCOMPARE(harness.requests("users.info").size(), 8);
}

// Of three people in the thread, Slack knows only U2. The author and the mentioned U8 are answered
// with user_not_found, which gives one issue each.
void SlackScanTests::userLookupFailuresBecomeIssues()
{
    SlackClientHarness harness;
    harness.slack.users.insert("U2", Message::user("U2", QStringLiteral("T1"), "lee"));
    addThread(harness.slack, "C1", Message::message("UEXT", "1799990100.000100", "help <@U8>"),
        {Message::message("U2", "1799990150.000100", "ok", QStringLiteral("1799990100.000100"))});
    const SlackPollInput input = awaitTask(scan(harness, {support}));
    // The thread stays in the result with the users that were found: "no such user" is a definite
    // answer, unlike the failed look-ups in the next test.
    QCOMPARE(input.threads.first().users.keys(), QStringList{"U2"});
    QCOMPARE(input.issues,
        (QList<SlackScanIssue>{
            SlackScanIssue{"C1", "#support", std::nullopt, "Slack returned user_not_found.", std::nullopt},
            SlackScanIssue{"C1", "#support", std::nullopt, "Slack returned user_not_found.", std::nullopt}}));
    // A user not found costs no message: the channel was read.
    QVERIFY(input.unreadChannelIDs.isEmpty());
}

// The thread has four people: UEXT wrote it, U4 reacted, U2 replied and U8 is named in the reply.
// Each row lists those already known; for the rest the look-up fails.
void SlackScanTests::aThreadIsJudgedOnlyOnceItsPeopleAreLookedUp_data()
{
    QTest::addColumn<bool>("teamChannel");
    QTest::addColumn<QStringList>("lookedUp");
    QTest::addColumn<bool>("judged");
    QTest::newRow("everybody looked up") << false << QStringList{"UEXT", "U4", "U2", "U8"} << true;
    QTest::newRow("the author not looked up") << false << QStringList{"U4", "U2", "U8"} << false;
    QTest::newRow("a reacting user not looked up") << false << QStringList{"UEXT", "U2", "U8"} << false;
    QTest::newRow("a replying user not looked up") << false << QStringList{"UEXT", "U4", "U8"} << false;
    // Names only what the thread says.
    QTest::newRow("a mentioned user not looked up") << false << QStringList{"UEXT", "U4", "U2"} << true;
    // Only who started it counts there, and that needs no look-up.
    QTest::newRow("the author not looked up in a team channel")
        << true << QStringList{"U4", "U2", "U8"} << true;
}

// Whoever the rules ask about, inside the team or out, and Slack could not be asked about, leaves
// the thread unjudged and its channel unread.
void SlackScanTests::aThreadIsJudgedOnlyOnceItsPeopleAreLookedUp()
{
    QFETCH(bool, teamChannel);
    QFETCH(QStringList, lookedUp);
    QFETCH(bool, judged);
    SlackClientHarness harness;
    addUsers(harness.slack);
    // U8 has to exist in the fake, since the stored answers below are copied from its users.
    harness.slack.users.insert("U8", Message::user("U8", QStringLiteral("T1"), "ash"));
    // The users looked up are remembered from an earlier scan; Slack fails every other look-up.
    for (const QString& id : lookedUp) {
        // Stored under the key the client itself uses and dated now, so the client takes it as a
        // fresh answer and sends no request for this user.
        const QJsonObject answer{{"ok", true}, {"user", harness.slack.users.value(id)}};
        harness.store->saveAPIResponse(CachedAPIResponse{"slack:users.info:user=" + id,
            harness.server.url("/api/users.info"), std::nullopt, 200, {},
            QJsonDocument(answer).toJson(QJsonDocument::Compact), harness.clock.now()});
    }
    harness.slack.failingMethods.insert("users.info", "internal_error");
    // The mode decides who matters, so the same thread is placed in the customer channel or in the
    // team's question channel.
    const SlackChannelSelection& where = teamChannel ? questions : support;
    addThread(harness.slack, where.channel.id,
        Message::message("UEXT", "1799990100.000100", "help", std::nullopt, std::nullopt, {"U4"}),
        {Message::message("U2", "1799990150.000100", "asking <@U8>", QStringLiteral("1799990100.000100"))});
    const SlackPollInput input = awaitTask(scan(harness, {where}, {}, false));

    const QString key = "T1:" + where.channel.id + ":1799990100.000100";
    // An unjudged thread is left out of the result and of the checked IDs, and its channel is
    // marked unread. An item from an earlier poll is thus not mistaken for a settled one.
    QCOMPARE(threadKeys(input), judged ? QStringList{key} : QStringList());
    QCOMPARE(input.checkedThreadIDs.contains(key), judged);
    QCOMPARE(input.unreadChannelIDs.contains(where.channel.id), !judged);
    // One issue for each person who could not be looked up: with three of four known that is 1. It
    // is raised even in the rows where the thread is judged.
    QCOMPARE(input.issues.size(), 4 - lookedUp.size());
}

void SlackScanTests::activeThreadsOnlyOfThisTeamAndChannel()
{
    SlackClientHarness harness;
    addUsers(harness.slack);
    // A thread with a reply: its replies are read.
    addThread(harness.slack, "C1", Message::message("UEXT", "1799990100.000100", "help"),
        {Message::message("UEXT", "1799990110.000100", "anyone?", QStringLiteral("1799990100.000100"))});
    // Of these keys the first names another team, the second another channel and the third has no
    // timestamp. The last is the thread the history already brings, so one replies request remains
    // in total.
    const QSet<QString> active{
        "T9:C1:1799000000.000100", "T1:C2:1799000000.000100", "T1:C1", "T1:C1:1799990100.000100"};
    awaitTask(scan(harness, {support}, active));
    QCOMPARE(harness.requests("conversations.replies").size(), 1);

    // A doubled colon before the channel is skipped; one after it stays with the timestamp.
    QStringList roots = SlackAPIClient::activeRootTS(
        account, support, {"T1:C1:a:b", "T1::C1:1.5", "T1:C1::2.5", "T1:C2:3.5", "T1:C1:4.5"}, {"T1:C1:4.5"});
    // The keys come from a set, which has no fixed order, so the result is sorted before the
    // comparison.
    roots.sort();
    // Left out are the thread of C2 and 4.5, which is passed as already read. "T1:C1:a:b" gives
    // "a:b", because everything after the channel belongs to the timestamp.
    QCOMPARE(roots, (QStringList{"1.5", ":2.5", "a:b"}));
}

void SlackScanTests::activeThreadFallsBackToFirstMessage()
{
    SlackClientHarness harness;
    addUsers(harness.slack);
    // Slack answers with a reply only (the parent was deleted): that reply stands in as root.
    harness.slack.replies.insert("C1:1799000000.000100",
        QJsonArray{Message::message(
            "UEXT", "1799000100.000100", "still broken", QStringLiteral("1799000000.000100"))});
    const SlackPollInput input = awaitTask(scan(harness, {support}, {"T1:C1:1799000000.000100"}));
    QCOMPARE(input.threads.size(), 1);
    const SlackThreadSignal& thread = input.threads.first();
    // The root has the timestamp of the reply, 1799000100, and no longer that of the thread.
    QCOMPARE(thread.root.ts, QStringLiteral("1799000100.000100"));
    QCOMPARE(thread.replies.size(), 1);
    // The same message is both root and reply, so code that walks through both meets it twice.
    QCOMPARE(thread.replies.first().id, thread.root.id);
    // The checked ID is the one that was asked for. With the timestamp of the reply, a caller
    // could not match the result to the item it holds for this thread.
    QCOMPARE(input.checkedThreadIDs, QSet<QString>{"T1:C1:1799000000.000100"});
    QCOMPARE(input.channelSummaries.first().checkedThreads, 1);
}

// The only message is a broadcast reply naming the viewer, so it is no root and everything beyond
// the history request comes from the mention.
void SlackScanTests::mentionsOnlyWhenAsked()
{
    SlackClientHarness harness;
    addUsers(harness.slack);
    harness.slack.history["C1"].append(Message::message("U3", "1799990500.000100", "<@UME> look",
        QStringLiteral("1799900000.000100"), QStringLiteral("thread_broadcast")));
    SlackPollInput input = awaitTask(scan(harness, {support}, {}, false));
    QVERIFY(input.mentions.isEmpty());
    // With mentions turned off, no user and no link is looked up.
    QCOMPARE(harness.methods(), QStringList{"conversations.history"});

    input = awaitTask(scan(harness, {support}, {}, true));
    QCOMPARE(input.mentions.size(), 1);
    // Two look-ups: U3, who wrote the message, and UME, who is named in it.
    QCOMPARE(harness.requests("users.info").size(), 2);
    QCOMPARE(harness.requests("chat.getPermalink").size(), 1);
}

// The scan meets the same reply in the channel's history and in its thread, and its text names the
// viewer in two notations. Message and mention are still counted once.
void SlackScanTests::mentionSeenTwiceCountsOnce()
{
    SlackClientHarness harness;
    addUsers(harness.slack);
    const QJsonObject mention = Message::message("U3", "1799990150.000100", "<@UME> and <@UME|me> please",
        QStringLiteral("1799990100.000100"), QStringLiteral("thread_broadcast"));
    addThread(harness.slack, "C2", Message::message("U2", "1799990100.000100", "question"), {mention});
    harness.slack.history["C2"].append(mention);
    const SlackPollInput input = awaitTask(scan(harness, {questions}));
    QCOMPARE(input.mentions.size(), 1);
    QCOMPARE(input.mentions.first().message.id, QStringLiteral("T1:C2:1799990150.000100"));
}

// On a slow link (25 s an answer) a read of three channels' newest messages takes longer than the
// minute between two such reads: the next is due a minute after the last ended, and the threads
// are read in between, every one of them, and the scan ends.
void SlackScanTests::newestReadsComeAMinuteAfterTheLastEnded()
{
    constexpr double answerSeconds = 25;
    constexpr double newestReadEvery = 60;
    SlackClientHarness harness;
    addUsers(harness.slack);
    // Each answer moves the manual clock on by 25 seconds, so time passes in the test without real
    // waiting. Three reads in a row take 75 seconds, more than the interval of 60.
    harness.slack.secondsPerAnswer = answerSeconds;
    harness.slack.elapse = [&harness](double seconds) { harness.clock.advance(seconds); };
    const QList<SlackChannelSelection> channels{selection("C1", "one", SlackChannelMode::customerChannel),
        selection("C2", "two", SlackChannelMode::customerChannel),
        selection("C3", "three", SlackChannelMode::customerChannel)};
    // Six threads with a reply each, so the scan has six replies to read. Thread 2, for example,
    // starts at 1799990200 and is answered at 1799990250.
    for (int thread = 0; thread < 6; ++thread) {
        const QString root = QStringLiteral("17999%1.000100").arg(90000 + 100 * thread);
        addThread(harness.slack, "C1", Message::message("U2", root, "plan?"),
            {Message::message(
                "U2", QStringLiteral("17999%1.000100").arg(90050 + 100 * thread), "on it", root)});
    }
    // A single message without a reply in each of the other channels: a thread in the result, but
    // no replies request.
    for (const char* channel : {"C2", "C3"}) {
        harness.slack.history[channel].append(Message::message("U2", "1799990000.000100", "hi"));
    }
    SlackScanOptions options = scanOptions(harness, channels);
    options.newestReadEvery = newestReadEvery;
    // Each read of the newest messages of a channel after the histories (from a message the scan
    // read, not from the window's start), by when it was answered; and each thread read.
    const QString windowStart = SlackTimestamp::string(options.since);
    // Holds the time at which each read was answered, not when it was sent; the pause below is
    // worked out from that.
    QList<Timestamp> newestReads;
    int threadReads = 0;
    harness.slack.onCall = [&](const QString& method, const QMap<QString, QString>& members) {
        if (method == QLatin1String("conversations.replies")) {
            // A request with "latest" reads a closed stretch of the history and one from the
            // window start is the first read, so neither counts as a read of the newest messages.
            ++threadReads;
        } else if (method == QLatin1String("conversations.history") && !members.contains("latest")
            && members.value("oldest") != windowStart) {
            newestReads.append(harness.clock.now());
        }
    };
    const SlackPollInput input = awaitTask(harness.client->scanThreads(std::move(options)));

    // Six threads of C1 and one each of C2 and C3 make 8, while just the six with replies needed a
    // read of their own.
    QCOMPARE(input.threads.size(), 8);
    QCOMPARE(threadReads, 6);
    // Rounds of three reads, each begun a minute or more after the last ended.
    QVERIFY2(newestReads.size() >= 6 && newestReads.size() % 3 == 0,
        qPrintable(QString::number(newestReads.size())));
    for (qsizetype next = 3; next < newestReads.size(); next += 3) {
        // Subtracting the 25 seconds of the answer gives the start of the round. If the last round
        // ended at 1000 and the first answer of the next came at 1085, the pause is 1085 - 25 -
        // 1000 = 60, which is just enough.
        const double pause = newestReads.at(next) - answerSeconds - newestReads.at(next - 1);
        QVERIFY2(pause >= newestReadEvery, qPrintable(QString::number(pause)));
    }
}

// The key of a history answer contains the lower bound, which moves with the clock, so no later
// poll would ever hit or replace an old row. The test shows that the client removes it.
void SlackScanTests::historyCacheKeepsOneRowPerChannel()
{
    SlackClientHarness harness;
    awaitTask(scan(harness, {support}));
    // The clock has not moved since the scan, so this repeats the bound the scan used. All members
    // must match the request, since each is part of the key.
    const QString firstKey = SlackAPIClient::cacheKey("conversations.history",
        {{"channel", "C1"}, {"oldest", SlackTimestamp::string(harness.clock.now() - 259200)},
            {"inclusive", "true"}, {"limit", "100"}});
    QVERIFY(harness.store->loadAPIResponse(firstKey));
    // One minute later the window starts 60 seconds later too, which gives the second scan another
    // key.
    harness.clock.advance(60);
    awaitTask(scan(harness, {support}));
    const QString secondKey = SlackAPIClient::cacheKey("conversations.history",
        {{"channel", "C1"}, {"oldest", SlackTimestamp::string(harness.clock.now() - 259200)},
            {"inclusive", "true"}, {"limit", "100"}});
    QVERIFY(harness.store->loadAPIResponse(secondKey));
    // Each poll's key holds its own lower bound; the earlier poll's answer is gone.
    QVERIFY(!harness.store->loadAPIResponse(firstKey));
}

// MARK: Stopping

// Every step of a scan that sends a request, in the order one scan of #support (a thread whose
// reply mentions the viewer, and a thread still open from an earlier poll) then #customer-questions
// sends them. The stop comes while the server holds the request (the loader aborts the transfer)
// or just as its answer has arrived (the scan must notice by itself); either way the scan ends
// with CancellationError, sends nothing more and reports no issue for it.
void SlackScanTests::stopDuringARequestEndsTheScan_data()
{
    // A step is named by its method and by which request of that method it is, because replies,
    // links and histories are each requested more than once.
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<bool>("held");
    const QList<std::tuple<const char*, const char*, int>> steps{
        {"channel history", "conversations.history", 1},
        {"thread replies", "conversations.replies", 1},
        {"user lookup", "users.info", 1},
        {"mention link", "chat.getPermalink", 1},
        {"replies of a thread still open", "conversations.replies", 2},
        {"thread link", "chat.getPermalink", 2},
        {"history of the last channel", "conversations.history", 2},
    };
    // Seven steps with two moments each give 14 rows.
    for (const auto& [name, method, occurrence] : steps) {
        QTest::addRow("%s, request held", name) << QString::fromLatin1(method) << occurrence << true;
        QTest::addRow("%s, answer arrived", name) << QString::fromLatin1(method) << occurrence << false;
    }
}

void SlackScanTests::stopDuringARequestEndsTheScan()
{
    QFETCH(QString, method);
    QFETCH(int, occurrence);
    QFETCH(bool, held);
    SlackClientHarness harness;
    addUsers(harness.slack);
    // The outsider's thread with a reply that names the viewer makes the scan send for replies,
    // users and links within one channel.
    addThread(harness.slack, "C1", Message::message("UEXT", "1799990100.000100", "help"),
        {Message::message("U3", "1799990150.000100", "<@UME> look", QStringLiteral("1799990100.000100"))});
    // This thread is in no history. It is read through the active key passed to the scan and
    // provides the second replies request.
    harness.slack.replies.insert("C1:1799000000.000100",
        QJsonArray{
            Message::message("UEXT", "1799000000.000100", "old", QStringLiteral("1799000000.000100"))});

    std::stop_source stop;
    int seen = 0;
    // The counter moves only on requests of the wanted method, as the name is compared first, and
    // the result is true exactly once, when the count reaches the occurrence.
    const auto isTheStep = [&](const QString& name) { return name == method && ++seen == occurrence; };
    if (held) {
        // Replaces the normal handling of the server, so requests other than the chosen one have
        // to be passed on to the fake for the scan to get that far.
        harness.server.setHandler([&](const LoopbackHTTPServer::Request& request) {
            if (isTheStep(FakeSlackWebAPI::method(request))) {
                stop.request_stop();
                return LoopbackHTTPServer::Reply::silent();
            }
            return harness.slack.handle(request);
        });
    } else {
        // The stop comes on the client's side with the answer already there, so there is no
        // transfer left to abort.
        harness.loader.onAnswer = [&](const HTTPRequest& request) {
            if (isTheStep(methodOf(request))) {
                stop.request_stop();
            }
        };
    }

    // A link is looked up beside the reads that follow, which may be under way as the stop comes.
    int sentAfterTheStop = 0;
    // Counts at the moment of sending. The server would not do for this, since a request sent
    // before the stop may reach it afterwards.
    harness.loader.onSend = [&](const HTTPRequest&) { sentAfterTheStop += stop.stop_requested() ? 1 : 0; };

    const auto failure = awaitFailure<CancellationError>(harness.client->scanThreads(
        scanOptions(harness, {support, questions}, {"T1:C1:1799000000.000100"}), stop.get_token()));
    QVERIFY(failure.has_value());
    // Reached; what was sent beside it may come to the server later.
    QVERIFY(seen >= occurrence);
    QCOMPARE(sentAfterTheStop, 0);
}

// Each row names a reason to wait and the exact list of sleeps expected. One entry means that the
// stop ended the scan at its first wait.
void SlackScanTests::stopDuringAWaitEndsTheScan_data()
{
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QList<double>>("sleeps");
    // The header's 30 seconds are used as they are; the two rows below, which have no such header,
    // start with the short back-off of 0.35 seconds.
    QTest::newRow("Retry-After of a rate-limited answer") << "retry-after" << QList<double>{30};
    QTest::newRow("back-off after a rate-limited answer without Retry-After") << "429" << QList<double>{0.35};
    QTest::newRow("back-off after a lost connection") << "lost connection" << QList<double>{0.35};
    // Here no answer causes the wait: an earlier scan left a block in the store, and it must be
    // sat out before the request is sent.
    QTest::newRow("block stored by an earlier answer") << "stored block" << QList<double>{60};
}

// The thread's replies request meets a wait; the stop comes while the client waits.
void SlackScanTests::stopDuringAWaitEndsTheScan()
{
    QFETCH(QString, wait);
    QFETCH(QList<double>, sleeps);
    SlackClientHarness harness;
    addUsers(harness.slack);
    // A thread with a reply: its replies are read.
    addThread(harness.slack, "C1", Message::message("UEXT", "1799990100.000100", "help"),
        {Message::message("UEXT", "1799990110.000100", "anyone?", QStringLiteral("1799990100.000100"))});
    // Disturbs the replies request alone. History, users and links are answered normally, so the
    // wait can come from nowhere else.
    harness.server.setHandler([&](const LoopbackHTTPServer::Request& request) {
        if (FakeSlackWebAPI::method(request) != QLatin1String("conversations.replies")) {
            return harness.slack.handle(request);
        }
        // Status 429 with the time to wait in the header. The row after it sends the same status
        // without a header or a body.
        if (wait == QLatin1String("retry-after")) {
            return LoopbackHTTPServer::Reply{
                429, {{"Retry-After", "30"}}, R"({"ok":false,"error":"ratelimited"})", {}};
        }
        if (wait == QLatin1String("429")) {
            return LoopbackHTTPServer::Reply::text(429, {});
        }
        if (wait == QLatin1String("lost connection")) {
            return LoopbackHTTPServer::Reply::closing();
        }
        return harness.slack.handle(request);
    });
    if (wait == QLatin1String("stored block")) {
        // The block belongs to the bucket of this one method, so the history request before it
        // goes through. It lasts 60 seconds and is dated now, so the full time is still to run.
        harness.store->saveRateLimit(RateLimitBucket{QStringLiteral("slack:conversations.replies"),
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, 60.0, std::nullopt, harness.clock.now()});
    }
    std::stop_source stop;
    // Requests the stop when the client begins to sleep, which places it inside the wait without
    // any real delay.
    harness.clock.onSleep = [&stop](double) { stop.request_stop(); };

    const auto failure = awaitFailure<CancellationError>(
        harness.client->scanThreads(scanOptions(harness, {support, questions}), stop.get_token()));
    QVERIFY(failure.has_value());
    // No second sleep: neither another back-off nor a wait in the next channel.
    QCOMPARE(harness.clock.sleeps(), sleeps);
    // Nothing after the wait: no second attempt, no next step, no next channel. (Over a connection
    // closed without an answer Qt itself sends the request once more before it reports the loss.)
    QStringList sent = harness.methods();
    // Repeats are dropped because of the request Qt may send again. That the client itself makes
    // no second attempt shows in the list of sleeps.
    sent.removeDuplicates();
    // With the stored block the replies request is never sent, as the wait comes before it; in the
    // other rows it was sent once and caused the wait.
    QCOMPARE(sent,
        wait == QLatin1String("stored block")
            ? (QStringList{"conversations.history"})
            : (QStringList{"conversations.history", "conversations.replies"}));
}

// Runs the slots with a QCoreApplication, which gives the network code its event loop without a
// display. The generated moc code has to be included here because the test class is defined in
// this .cpp file.
QTEST_GUILESS_MAIN(SlackScanTests)
#include "tst_slack_scan.moc"
