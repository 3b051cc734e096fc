/*
 * Runs the Google Chat client against a loopback HTTP server and checks both what a call returns
 * and which requests it sent, in what order. Builders make messages, spaces and scan options; a
 * test then prepares the server with queued replies, a handler or a fake chat service, runs the
 * client's task to its end through awaitTask, and reads the result beside the request log, the
 * call log, the cache store or the clock's recorded waits. Several tests hand the poll result on
 * to the classifier, which covers the path from a listed message to an inbox item. Tests that need
 * the server build their own harness, so cached names and logs do not carry over between tests,
 * but they do between two calls within one test.
 */
#include "Foundation/CancellationError.h"
#include "GoogleChat/GoogleChatAPIClient.h"
#include "GoogleChat/GoogleChatClassifier.h"
#include "Support/AwaitTask.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/ISO8601.h"
#include "Support/SyncCountingVFS.h"

#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using Reply = LoopbackHTTPServer::Reply;
using Request = LoopbackHTTPServer::Request;
using Harness = GoogleChatClientHarness;

namespace {

// Filled during static initialization by a call into the harness, so that function must not rely
// on globals of other source files being constructed already.
const GoogleChatAuthSettings authSettings = Harness::authSettings();
// The user name that the fake service reports as the scanning account's own membership. The scan
// compares senders and mentioned users with it, so a message from this user counts as the viewer's
// own.
const QString viewer = QStringLiteral("users/viewer");

// Pads both numbers to two digits, so at(9, 5) gives "2026-03-01T09:05:00Z". The times share one
// day, which keeps their order the order of the hours and minutes.
QString at(int hour, int minute = 0)
{
    return QStringLiteral("2026-03-01T%1:%2:00Z")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'));
}

// Hour and minute must form a real time of day, because the parse result is dereferenced directly.
// Timestamps count in seconds: time(23) - 60.0 * 2 is 22:58.
Timestamp time(int hour, int minute = 0)
{
    return *ISO8601::parse(at(hour, minute));
}

// One message as the Chat API lists it.
struct Msg {
    // The JSON under construction. Tests may also edit it directly, for example to remove a key
    // that the constructor always sets.
    QJsonObject object;

    // The text is derived from the name, so a test can tell from a signal's text which message it
    // came from without setting one itself.
    Msg(const QString& name, const QString& sender, const QString& createTime)
    {
        object.insert("name", name);
        // A null sender leaves the sender object out altogether, while an empty but non-null one,
        // such as QLatin1String(""), gives a sender whose name is blank. Tests use both forms, so
        // this must stay a null check and not become an emptiness check.
        if (!sender.isNull()) {
            object.insert("sender", QJsonObject{{"name", sender}});
        }
        object.insert("createTime", createTime);
        object.insert("text", QStringLiteral("text of ") + name);
    }
    // Returns the object itself so that calls can be chained, also on a temporary: the chain's
    // result is copied or converted before the full expression ends. Without this call a message
    // carries no thread at all.
    Msg& thread(const QString& threadName)
    {
        object.insert("thread", QJsonObject{{"name", threadName}});
        return *this;
    }
    // The threadReply flag is what sets a reply apart from a root. A message given only thread()
    // starts its thread as far as the scan is concerned, while one made here leads the scan to
    // read the thread as a follow-up.
    Msg& reply(const QString& threadName)
    {
        thread(threadName);
        object.insert("threadReply", true);
        return *this;
    }
    Msg& named(const QString& displayName)
    {
        // toObject() returns a copy, so the changed sender has to be inserted again below. The
        // name set by the constructor survives, because only displayName is added to that copy.
        QJsonObject sender = object.value("sender").toObject();
        sender.insert("displayName", displayName);
        object.insert("sender", sender);
        return *this;
    }
    // Each call appends one more annotation, so a message can mention several users by chaining.
    // Without a display name the user arrives as a bare user name, which is the case that makes a
    // name lookup necessary.
    Msg& mentioning(const QString& user, const QString& displayName = QString())
    {
        QJsonObject mentioned{{"name", user}};
        if (!displayName.isNull()) {
            mentioned.insert("displayName", displayName);
        }
        // The array is a copy too, and is empty when no mention has been added yet; inserting it
        // again replaces the shorter one.
        QJsonArray annotations = object.value("annotations").toArray();
        annotations.append(QJsonObject{{"type", "USER_MENTION"},
            {"userMention", QJsonObject{{"type", "MENTION"}, {"user", mentioned}}}});
        object.insert("annotations", annotations);
        return *this;
    }
    // Inserts or replaces a top-level member, so it can override what the constructor wrote, such
    // as the generated text. The key is read as Latin-1.
    Msg& set(const char* key, const QJsonValue& value)
    {
        object.insert(QLatin1StringView(key), value);
        return *this;
    }
    // The implicit conversion lets messages stand directly in the initializer list of a JSON array
    // and be passed to dto() without spelling out the JSON.
    operator QJsonValue() const { return object; }
};

// A null next token leaves nextPageToken out, but an empty non-null one is sent as an empty
// string. The two are different answers to the client, and the test for the end of a listing needs
// the second.
Reply page(const QJsonArray& messages, const QString& next = QString())
{
    QJsonObject body{{"messages", messages}};
    if (!next.isNull()) {
        body.insert("nextPageToken", next);
    }
    return Reply::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

Reply withRetryAfter(Reply reply, const QByteArray& value)
{
    // The reply came in by value, so the header goes onto this copy and the caller's reply stays
    // as it was.
    reply.headers.append({"Retry-After", value});
    return reply;
}

// Wraps the message in the error object that Google's APIs answer with. The client puts it into
// its own text: status 500 with "Backend error" surfaces as "Google Chat returned HTTP 500:
// Backend error".
Reply failure(int status, const QString& message)
{
    return Reply::json(status,
        QJsonDocument(QJsonObject{{"error", QJsonObject{{"message", message}}}})
            .toJson(QJsonDocument::Compact));
}

// The link is built from the name, so a check of a signal's URL also shows which space supplied
// it. An empty display name stands for a space that has none, as direct messages may have.
GoogleChatSpace space(
    const QString& name, const QString& displayName, const QString& type = QStringLiteral("SPACE"))
{
    return GoogleChatSpace{
        name, displayName, type, false, QUrl(QStringLiteral("https://chat.example/") + name)};
}

// Monitored spaces are the ones a scan reads. The mirrored flag additionally asks for the names of
// mentioned users, and turns a failed name lookup into an issue for that space.
GoogleChatSpaceSelection monitored(const GoogleChatSpace& space, bool mirrored = false)
{
    return GoogleChatSpaceSelection{space, true, mirrored};
}

// The mixed case matters: the membership request carries the address as written here, while cached
// profiles are stored under its lower-cased form. Tests check both.
const GoogleChatAccount account{QStringLiteral("Viewer@Example.com"), std::nullopt, std::nullopt};

// Starts the history at 08:00, which shows up in requests as createTime >
// "2026-03-01T08:00:00.000000Z", so test messages are placed after that. The limit is the size of
// the history's first page, not a cap on the messages read. The read marks and backlog progress
// start empty; a test that needs them sets them on the returned options.
GoogleChatScanOptions scanOptions(const QList<GoogleChatSpaceSelection>& selections, bool mentions = true,
    const QSet<QString>& active = {}, int limit = 100)
{
    return GoogleChatScanOptions{
        account, selections, time(8), authSettings, limit, mentions, active, {}, {}, {}};
}

// Blocks until the scan has finished and lets its exception through, so a test that expects a
// cancellation can wrap the awaited call. Tests that pass a stop token call scanThreads directly
// instead.
GoogleChatPollInput scan(Harness& h, const QList<GoogleChatSpaceSelection>& selections, bool mentions = true,
    const QSet<QString>& active = {}, int limit = 100)
{
    return awaitTask(h.client->scanThreads(scanOptions(selections, mentions, active, limit)));
}

// Writes one line per request, "path | filter", or the bare path when there is no filter.
// Comparing the whole list therefore checks the number of requests, their order and that none was
// repeated.
QStringList pathsAndFilters(const Harness& h)
{
    QStringList lines;
    for (const Request& request : h.server.requests()) {
        const QString filter = request.queryItemValue(QStringLiteral("filter"));
        lines.append(request.path() + (filter.isEmpty() ? QString() : QStringLiteral(" | ") + filter));
    }
    return lines;
}

// Keeps the order of the result, so comparing these names also checks the order in which the scan
// puts its threads.
QStringList rootNames(const GoogleChatPollInput& input)
{
    QStringList names;
    for (const GoogleChatThreadSignal& thread : input.threads) {
        names.append(thread.root.id);
    }
    return names;
}

// An issue that concerns a whole space has no thread name and shows "-" in its place, as in "Alpha
// thread -: ...". That keeps it apart from an issue of a single thread.
QStringList issueTexts(const GoogleChatPollInput& input)
{
    QStringList texts;
    for (const GoogleChatScanIssue& issue : input.issues) {
        texts.append(issue.spaceName + QStringLiteral(" thread ")
            + issue.threadName.value_or(QStringLiteral("-")) + QStringLiteral(": ") + issue.message);
    }
    return texts;
}

// Goes through the client's own JSON reader, so tests of signals also cover how the fields are
// parsed, including absent and unreadable ones.
GoogleChatMessageDTO dto(const QJsonValue& value)
{
    return GoogleChatMessageDTO::fromJson(value);
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is run first for the
// test of the same name and supplies its rows, so the two names must match, and a column's name
// and type must match the QFETCH that reads it.
class GoogleChatScanTests : public QObject {
    Q_OBJECT

private slots:
    void messageFilterText_data();
    void messageFilterText();
    void listingQueryMembers_data();
    void listingQueryMembers();
    void listingPagesBackToWhereItWasRead_data();
    void listingPagesBackToWhereItWasRead();
    void listingPageSizeBounds_data();
    void listingPageSizeBounds();
    void listingEndsOnEmptyOrRepeatedToken();

    void signalFromMessage();
    void signalFallbacks();
    void messagesWithoutSenderGiveNoSignal();
    void mentionSignalsSkipTheViewer();
    void activeThreadNamesOfTheSpaceOnly();
    void uniqueMentionsKeepTheLatest();

    void profileUserNamesCollectsMissingNames();
    void resolvingFillsOnlyMissingNames();
    void peopleWithoutValidNamesMakeNoRequest();
    void peopleRequestsAreBatchedInOrder();
    void peopleOfOneAnswerAreCachedInOneCommit();
    void peopleCacheIsUsedForADay();
    void notFoundPeopleAreCachedWithoutName();
    void peopleFailureTexts_data();
    void peopleFailureTexts();
    void unrequestedPeopleAnswersAreIgnored();
    void failedPeopleBatchDoesNotStopTheNext();
    void cancelledPeopleLookupFails();

    void noMonitoredSpaceMakesNoRequest();
    void failingSpacesBecomeIssues();
    void threadsOfOneSpace();
    void rootsSharingAThreadNameAreEachFetched();
    void scanLimitAppliesToTheHistorysFirstPage();
    void mentionsAreCollectedOnlyWhenAsked();
    void replyMentionsOfThreadsNotReadAreJudgedByTheWholeHistory();
    void mirroredSpacesGetPeopleNames();
    void peopleErrorBecomesOneIssuePerMirroredSpaceWithSomeoneToName();
    void inboxSendersAreNamedOutsideMirroredSpaces();
    void unnamedInboxSendersKeepTheirFallbackWhenPeopleFails();
    void scanIntoTheInbox();
    void directMessageWrittenAgainAfterTheAnswerStays();
    void cancelledScanFails();
    void stopEndsTheScanAtOnce_data();
    void stopEndsTheScanAtOnce();
    void stopDuringTokenRenewalEndsTheScan();
};

void GoogleChatScanTests::messageFilterText_data()
{
    QTest::addColumn<std::optional<Timestamp>>("since");
    QTest::addColumn<std::optional<QString>>("thread");
    QTest::addColumn<QString>("filter");
    // The time has three fractional digits, while the filter prints six: .750 becomes .750000. A
    // shorter form in the filter would fail the comparison.
    const auto since = std::optional<Timestamp>(*ISO8601::parse(QStringLiteral("2026-03-01T09:30:00.750Z")));
    const auto thread = std::optional<QString>(QStringLiteral("spaces/S/threads/T"));
    // With neither condition the filter is an empty string, which lets the listing leave the query
    // member out.
    QTest::newRow("neither") << std::optional<Timestamp>() << std::optional<QString>() << QString();
    QTest::newRow("since") << since << std::optional<QString>()
                           << QStringLiteral("createTime > \"2026-03-01T09:30:00.750000Z\"");
    QTest::newRow("thread") << std::optional<Timestamp>() << thread
                            << QStringLiteral("thread.name = spaces/S/threads/T");
    // An optional that holds an empty string still counts as a thread. What decides is whether the
    // value is present, not what it contains, so the condition appears with nothing after the
    // equals sign.
    QTest::newRow("empty thread") << std::optional<Timestamp>() << std::optional<QString>(QString())
                                  << QStringLiteral("thread.name = ");
    QTest::newRow("both")
        << since << thread
        << QStringLiteral(
               "createTime > \"2026-03-01T09:30:00.750000Z\" AND thread.name = spaces/S/threads/T");
}

// The filter is built by a static function without any request, so this needs no harness.
void GoogleChatScanTests::messageFilterText()
{
    QFETCH(std::optional<Timestamp>, since);
    QFETCH(std::optional<QString>, thread);
    QFETCH(QString, filter);
    QCOMPARE(GoogleChatAPIClient::messageFilter(since, thread), filter);
}

// The member lists are in the order of the query string. Without a time and a thread there is no
// filter member at all, rather than an empty one.
void GoogleChatScanTests::listingQueryMembers_data()
{
    QTest::addColumn<bool>("withSince");
    QTest::addColumn<bool>("withThread");
    QTest::addColumn<QStringList>("members");
    QTest::newRow("neither") << false << false << QStringList{"pageSize", "orderBy"};
    QTest::newRow("since") << true << false << QStringList{"pageSize", "filter", "orderBy"};
    QTest::newRow("thread") << false << true << QStringList{"pageSize", "filter", "orderBy"};
}

void GoogleChatScanTests::listingQueryMembers()
{
    QFETCH(bool, withSince);
    QFETCH(bool, withThread);
    QFETCH(QStringList, members);
    Harness h;
    // An empty page without a next token ends the listing after one request. A second request
    // would find no queued reply.
    h.server.enqueue(page({}));
    awaitTask(h.client->listMessages(QStringLiteral("spaces/S"),
        withSince ? std::optional<Timestamp>(time(9)) : std::nullopt,
        withThread ? std::optional<QString>(QStringLiteral("spaces/S/threads/T")) : std::nullopt,
        std::nullopt, authSettings, 50));
    const Request& request = h.server.requests().first();
    QCOMPARE(request.path(), QStringLiteral("/v1/spaces/S/messages"));
    QStringList names;
    // The raw target is parsed here because the names and their order are compared. Looking up one
    // member by name, as the checks below do, could not show an extra or a misplaced one.
    for (const auto& [name, value] : QUrlQuery(QUrl(QString::fromUtf8(request.target))).queryItems()) {
        names.append(name);
    }
    QCOMPARE(names, members);
    QCOMPARE(request.queryItemValue(QStringLiteral("orderBy")), QStringLiteral("createTime DESC"));
    QCOMPARE(request.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("50"));
    // The call log names the API method rather than the path, so this entry can be recognised
    // whichever space was listed.
    QCOMPARE(h.calls().first().method, QStringLiteral("spaces.messages.list"));
}

// A space's listing as Google pages it: `count` messages a minute apart, newest first, each page as
// large as asked (at most 1000), the next page named by the offset it starts at.
static void serveListing(Harness& h, int count)
{
    // Captures the count by value because the handler runs long after this function has returned.
    h.server.setHandler([count](const Request& request) {
        // The clamp is the server's behaviour and does not hide a wrong request, since the tests
        // compare the page size that was asked for and not the one served.
        const int size = std::clamp(request.queryItemValue(QStringLiteral("pageSize")).toInt(), 1, 1000);
        // A first request has no token, and converting the empty string gives 0, so it starts at
        // the newest message. With 250 messages and a first page of 100, the answer holds messages
        // 0 to 99 and the token "100"; a next page of 1000 holds 100 to 249 and no token.
        const int offset = request.queryItemValue(QStringLiteral("pageToken")).toInt();
        QJsonArray messages;
        for (int i = offset; i < std::min(count, offset + size); ++i) {
            // Message i lies i minutes before 23:00. The index in the name therefore tells both
            // its place in the listing and its age, which the read mark below is computed from.
            const Timestamp created = time(23) - 60.0 * i;
            messages.append(
                Msg(QStringLiteral("spaces/S/messages/%1").arg(i), viewer, ISO8601::string(created)));
        }
        // The null string on the last page makes page() leave the token out, which is how the
        // client learns that the listing has ended.
        return page(messages, offset + size < count ? QString::number(offset + size) : QString());
    });
}

void GoogleChatScanTests::listingPagesBackToWhereItWasRead_data()
{
    // The first page has the size asked for, 100, and the later ones 1000. The rows expect the
    // sizes in that order, and the number listed is the sum of what those pages held.
    QTest::addColumn<int>("messages");
    // How many messages lie after the mark (none: no mark).
    QTest::addColumn<std::optional<int>>("unread");
    QTest::addColumn<QList<int>>("pageSizes");
    QTest::addColumn<int>("listed");
    QTest::addColumn<bool>("complete");
    QTest::newRow("no mark, to the listing's end")
        << 250 << std::optional<int>() << QList<int>{100, 1000} << 250 << true;
    // Messages 0 to 39 are newer than the mark and message 40 sits exactly on it. It is on the
    // first page, so no second request follows, and the whole page of 100 is returned, not just
    // the 40 unread messages.
    QTest::newRow("mark on the first page")
        << 5000 << std::optional<int>(40) << QList<int>{100} << 100 << true;
    // The first two pages hold messages 0 to 1099, which are newer than the mark at message 1200.
    // The third, 1100 to 2099, contains it, so the listing ends there with 100 + 1000 + 1000 =
    // 2100 messages and is complete.
    QTest::newRow("mark on a later page")
        << 5000 << std::optional<int>(1200) << QList<int>{100, 1000, 1000} << 2100 << true;
    // The mark at message 2500 lies beyond the 2100 messages of the three pages. The same number
    // is listed as in the row above, so only the complete flag tells the caller that unread
    // messages remain further back.
    QTest::newRow("mark past the ceiling")
        << 5000 << std::optional<int>(2500) << QList<int>{100, 1000, 1000} << 2100 << false;
    // Without a mark the listing would have to reach its end, message 4999, so stopping after 2100
    // also counts as incomplete. The first row has no mark either, but its 250 messages run out in
    // time.
    QTest::newRow("no mark, past the ceiling")
        << 5000 << std::optional<int>() << QList<int>{100, 1000, 1000} << 2100 << false;
}

// Newest first, a listing goes on until a page holds a message no later than where the space was
// last read, or the listing ends; past the ceiling it stops and says it fell short.
void GoogleChatScanTests::listingPagesBackToWhereItWasRead()
{
    QFETCH(int, messages);
    QFETCH(std::optional<int>, unread);
    QFETCH(QList<int>, pageSizes);
    QFETCH(int, listed);
    QFETCH(bool, complete);
    Harness h;
    serveListing(h, messages);
    // The mark is exactly the creation time of the message whose index is the number of unread
    // ones. A message created at the very moment of the mark thus counts as read; a strict
    // comparison in the listing would ask for one page too many whenever that message ends a page.
    const std::optional<Timestamp> readThrough
        = unread ? std::optional<Timestamp>(time(23) - 60.0 * *unread) : std::nullopt;
    const GoogleChatListing listing = awaitTask(h.client->listMessages(
        QStringLiteral("spaces/S"), std::nullopt, std::nullopt, readThrough, authSettings, 100));
    // Whole pages are returned, including messages older than the mark that share its page. A
    // caller that wants only the unread ones has to filter them.
    QCOMPARE(listing.messages.size(), listed);
    QCOMPARE(listing.complete, complete);
    QList<int> sizes;
    for (const Request& request : h.server.requests()) {
        sizes.append(request.queryItemValue(QStringLiteral("pageSize")).toInt());
    }
    QCOMPARE(sizes, pageSizes);
    // Together with the size, the names at both ends show that paging neither skipped nor repeated
    // messages at the borders between pages.
    QCOMPARE(listing.messages.first().name, QStringLiteral("spaces/S/messages/0"));
    QCOMPARE(listing.messages.last().name, QStringLiteral("spaces/S/messages/%1").arg(listed - 1));
}

// A page size outside 1 to 1000 is brought to the nearer bound before it is sent: 0 and -3 ask for
// 1, and 2500 asks for 1000.
void GoogleChatScanTests::listingPageSizeBounds_data()
{
    QTest::addColumn<int>("firstPageSize");
    QTest::addColumn<QString>("pageSize");
    QTest::newRow("zero") << 0 << QStringLiteral("1");
    QTest::newRow("negative") << -3 << QStringLiteral("1");
    QTest::newRow("large") << 2500 << QStringLiteral("1000");
}

void GoogleChatScanTests::listingPageSizeBounds()
{
    QFETCH(int, firstPageSize);
    QFETCH(QString, pageSize);
    Harness h;
    // 1500 messages need more than one page in each row. A first page of 1 is followed by 1000 and
    // 499 messages, a first page of 1000 by 500.
    serveListing(h, 1500);
    const GoogleChatListing listing = awaitTask(h.client->listMessages(
        QStringLiteral("spaces/S"), std::nullopt, std::nullopt, std::nullopt, authSettings, firstPageSize));
    QCOMPARE(listing.messages.size(), 1500);
    QVERIFY(listing.complete);
    QCOMPARE(h.server.requests().first().queryItemValue(QStringLiteral("pageSize")), pageSize);
    // The later pages do not take over the first page's size. With a first size of 1 the listing
    // would otherwise need 1500 requests and would not reach its end.
    for (const Request& request : h.server.requests().mid(1)) {
        QCOMPARE(request.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("1000"));
    }
}

void GoogleChatScanTests::listingEndsOnEmptyOrRepeatedToken()
{
    Harness h;
    // The conversion from QLatin1String("") gives an empty, non-null string, so the answer really
    // contains a nextPageToken member with no text. The client has to take it as the end, as if
    // the member were absent.
    h.server.enqueue(page({Msg(QStringLiteral("m1"), viewer, at(9))}, QString(QLatin1String(""))));
    const GoogleChatListing ended = awaitTask(h.client->listMessages(
        QStringLiteral("spaces/S"), std::nullopt, std::nullopt, std::nullopt, authSettings, 10));
    QCOMPARE(ended.messages.size(), 1);
    QVERIFY(ended.complete);
    QCOMPARE(h.server.requests().size(), 1);

    // Empty pages that keep handing out the same token would page in a circle: the listing stops,
    // short of its end.
    Harness g;
    // The first request carries no token and is given "same"; the second sends "same" and is given
    // it again. At that point the listing stops, hence two requests, and reports that it is
    // incomplete.
    g.server.setHandler([](const Request&) { return page({}, QStringLiteral("same")); });
    const GoogleChatListing circling = awaitTask(g.client->listMessages(
        QStringLiteral("spaces/S"), std::nullopt, std::nullopt, std::nullopt, authSettings, 10));
    QVERIFY(circling.messages.isEmpty());
    QVERIFY(!circling.complete);
    QCOMPARE(g.server.requests().size(), 2);
}

// Covers a message in which every optional part is present. The fallbacks for absent parts are in
// the next test.
void GoogleChatScanTests::signalFromMessage()
{
    Harness h;
    const GoogleChatSpaceSelection selection
        = monitored(space(QStringLiteral("spaces/S"), QStringLiteral(" Support ")));
    // Names are given surrounding spaces and the creation time a fraction, so that trimming or
    // rounding on the way into the signal would show.
    const GoogleChatMessageDTO message
        = dto(Msg(QStringLiteral("spaces/S/messages/M"), QStringLiteral("users/ann"),
            QStringLiteral("2026-03-01T09:30:00.123Z"))
                  .reply(QStringLiteral("spaces/S/threads/T"))
                  .named(QStringLiteral(" Ann "))
                  .set("formattedText", QStringLiteral("*hi* @Bo"))
                  .set("lastUpdateTime", at(10))
                  .mentioning(QStringLiteral("users/bo"), QStringLiteral("Bo")));
    // The result is an optional that is empty for a message without a sender. Dereferencing it is
    // allowed here because the message names users/ann.
    const GoogleChatMessageSignal signal = *h.client->signal(message, selection, viewer);
    QCOMPARE(signal.id, QStringLiteral("spaces/S/messages/M"));
    QCOMPARE(signal.spaceID, QStringLiteral("spaces/S"));
    // The spaces around the name are kept. A name is passed on as given and replaced only when it
    // is blank.
    QCOMPARE(signal.spaceDisplayName, QStringLiteral(" Support "));
    QCOMPARE(signal.spaceType, QStringLiteral("SPACE"));
    QCOMPARE(signal.viewerUserName, viewer);
    QCOMPARE(signal.senderName, QStringLiteral("users/ann"));
    QCOMPARE(signal.senderDisplayName, std::optional<QString>(QStringLiteral(" Ann ")));
    // The formatted text wins over the plain text, which the builder had set to "text of
    // spaces/S/messages/M".
    QCOMPARE(signal.text, QStringLiteral("*hi* @Bo"));
    QCOMPARE(signal.threadName, QStringLiteral("spaces/S/threads/T"));
    QVERIFY(signal.isThreadReply);
    QCOMPARE(signal.mentionedUserNames, QList<QString>{QStringLiteral("users/bo")});
    QCOMPARE(signal.mentionedUserDisplayNames.value(QStringLiteral("users/bo")), QStringLiteral("Bo"));
    // The link comes from the selected space, since the message itself carries none.
    QCOMPARE(signal.url, std::optional<QUrl>(QUrl(QStringLiteral("https://chat.example/spaces/S"))));
    // Milliseconds survive parsing: 09:30:00.123 is 0.123 seconds after time(9, 30). Dropping them
    // could give messages of the same second equal times.
    QCOMPARE(signal.createdAt, time(9, 30) + 0.123);
    QCOMPARE(signal.updatedAt, time(10));
}

// Each absent, blank or unreadable part has its own replacement. The first message covers a blank
// space name, no thread and a bad time, the second a missing text, an empty thread name and a
// space without a link.
void GoogleChatScanTests::signalFallbacks()
{
    Harness h;
    const GoogleChatSpaceSelection blankName
        = monitored(space(QStringLiteral("spaces/S"), QStringLiteral("   ")));
    const GoogleChatSpaceSelection noLink{GoogleChatSpace{QStringLiteral("spaces/S"), QString(),
                                              QStringLiteral("DIRECT_MESSAGE"), false, std::nullopt},
        true, false};

    // "yesterday" cannot be parsed as a time, and the message has no thread and no update time.
    Msg plain(
        QStringLiteral("spaces/S/messages/M"), QStringLiteral("users/ann"), QStringLiteral("yesterday"));
    // The member is present but empty. An empty formatted text must not hide the plain text, so a
    // check for mere presence would not be enough.
    plain.set("formattedText", QString());
    const GoogleChatMessageSignal fromPlain = *h.client->signal(dto(plain), blankName, viewer);
    // A display name of nothing but spaces counts as none, and the space's resource name takes its
    // place.
    QCOMPARE(fromPlain.spaceDisplayName, QStringLiteral("spaces/S"));
    QCOMPARE(fromPlain.text, QStringLiteral("text of spaces/S/messages/M"));
    // Without a thread the message's own name serves as the thread name, so such messages do not
    // fall together under one empty name.
    QCOMPARE(fromPlain.threadName, QStringLiteral("spaces/S/messages/M"));
    QVERIFY(!fromPlain.isThreadReply);
    // An unreadable creation time becomes the harness clock's current time, and the absent update
    // time in turn takes over the creation time. The comparison can be exact because the test does
    // not advance that clock.
    QCOMPARE(fromPlain.createdAt, h.clock.now());
    QCOMPARE(fromPlain.updatedAt, fromPlain.createdAt);

    Msg bare(QStringLiteral("spaces/S/messages/N"), QStringLiteral("users/ann"), at(9));
    // The builder always writes a text, so it has to be removed by hand to get a message without
    // either form of it. The signal's text is then empty.
    bare.object.remove("text");
    // The thread object is there but its name is empty. That is kept as an empty thread name,
    // unlike a missing thread object, which falls back to the message's name.
    bare.set("thread", QJsonObject{{"name", QString()}});
    const GoogleChatMessageSignal fromBare = *h.client->signal(dto(bare), noLink, viewer);
    QCOMPARE(fromBare.text, QString());
    QCOMPARE(fromBare.threadName, QString());
    QCOMPARE(fromBare.spaceType, QStringLiteral("DIRECT_MESSAGE"));
    QVERIFY(!fromBare.url);
}

// The viewer's own messages and answers are recognised by the sender, so a message without one
// cannot be judged. It yields an empty optional, both when the sender is missing and when its name
// is empty, and callers have to check before they dereference.
void GoogleChatScanTests::messagesWithoutSenderGiveNoSignal()
{
    Harness h;
    const GoogleChatSpaceSelection selection
        = monitored(space(QStringLiteral("spaces/S"), QStringLiteral("S")));
    QVERIFY(!h.client->signal(dto(Msg(QStringLiteral("m"), QString(), at(9))), selection, viewer));
    QVERIFY(!h.client->signal(dto(Msg(QStringLiteral("m"), QLatin1String(""), at(9))), selection, viewer));
}

void GoogleChatScanTests::mentionSignalsSkipTheViewer()
{
    Harness h;
    const GoogleChatSpaceSelection selection
        = monitored(space(QStringLiteral("spaces/S"), QStringLiteral("S")));
    // Dereferences at once, so messages passed to this helper need a sender.
    const auto signal
        = [&](const Msg& message) { return *h.client->signal(dto(message), selection, viewer); };
    // The viewer's own root mentions the viewer, A is by someone else and mentions the viewer, and
    // B mentions a different user. A alone qualifies: the sender must not be the viewer, and the
    // viewer must be among the mentioned users.
    const GoogleChatThreadSignal thread{
        signal(Msg(QStringLiteral("spaces/S/messages/R"), viewer, at(9)).mentioning(viewer)),
        {signal(Msg(QStringLiteral("spaces/S/messages/A"), QStringLiteral("users/ann"), at(10))
                    .mentioning(viewer)),
            signal(Msg(QStringLiteral("spaces/S/messages/B"), QStringLiteral("users/bo"), at(11))
                       .mentioning(QStringLiteral("users/other")))}};
    const QList<GoogleChatMentionSignal> mentions = GoogleChatAPIClient::mentionSignals(thread);
    QCOMPARE(mentions.size(), 1);
    QCOMPARE(mentions.first().message.id, QStringLiteral("spaces/S/messages/A"));
}

// Picks from the known active threads those that the scan still has to read for this space,
// leaving out the ones it is given as already covered.
void GoogleChatScanTests::activeThreadNamesOfTheSpaceOnly()
{
    const GoogleChatSpaceSelection selection
        = monitored(space(QStringLiteral("spaces/S"), QStringLiteral("S")));
    // A is the one to find. B is excluded by the last argument, "spaces/SX/threads/C" shares the
    // letters "spaces/S" but belongs to another space, and "spaces/S" is no thread. A prefix test
    // without the following slash would let the wrong ones in.
    const QSet<QString> active{QStringLiteral("spaces/S/threads/A"), QStringLiteral("spaces/S/threads/B"),
        QStringLiteral("spaces/SX/threads/C"), QStringLiteral("spaces/S")};
    QList<QString> names
        = GoogleChatAPIClient::activeThreadNames(selection, active, {QStringLiteral("spaces/S/threads/B")});
    QCOMPARE(names, QList<QString>{QStringLiteral("spaces/S/threads/A")});
}

void GoogleChatScanTests::uniqueMentionsKeepTheLatest()
{
    // Sets just the fields that matter for the choice: the id that makes two mentions the same,
    // the time that decides between them, and a text that shows which one was kept.
    const auto mention = [](const QString& id, Timestamp created, const QString& text) {
        GoogleChatMessageSignal message;
        message.id = id;
        message.createdAt = created;
        message.text = text;
        return GoogleChatMentionSignal{message};
    };
    // For "a" the later record of 11:00 replaces that of 9:00. The two records of "b" have the
    // same time, 10:00, and there the first one stays, so a replacement needs a strictly later
    // time.
    const QList<GoogleChatMentionSignal> unique = GoogleChatAPIClient::uniqueMentions(
        {mention("a", time(9), "old a"), mention("b", time(10), "first b"), mention("a", time(11), "new a"),
            mention("b", time(10), "second b")});
    QCOMPARE(unique.size(), 2);
    QCOMPARE(unique.at(0).message.text, QStringLiteral("new a"));
    QCOMPARE(unique.at(1).message.text, QStringLiteral("first b"));
}

// Gathers the user names that still need a lookup from both senders and mentions. A user is
// missing when the display name is absent or blank.
void GoogleChatScanTests::profileUserNamesCollectsMissingNames()
{
    GoogleChatMessageSignal signal;
    signal.senderName = QStringLiteral("users/3");
    signal.mentionedUserNames
        = {QStringLiteral("users/1"), QStringLiteral("users/2"), QStringLiteral("users/4")};
    // users/1 has a name and is left out. users/2 has no entry, and the entry of users/4 is only
    // spaces, so both are collected along with the unnamed sender users/3.
    signal.mentionedUserDisplayNames = {{QStringLiteral("users/1"), QStringLiteral("Ann")},
        {QStringLiteral("users/4"), QStringLiteral("  ")}};
    GoogleChatMessageSignal named;
    named.senderName = QStringLiteral("users/5");
    named.senderDisplayName = QStringLiteral("Eve");
    // A default signal has an empty sender name. It must add nothing, or an empty user name would
    // go into the lookup.
    GoogleChatMessageSignal empty;
    QCOMPARE(GoogleChatAPIClient::profileUserNames({signal, named, empty}),
        (QSet<QString>{QStringLiteral("users/2"), QStringLiteral("users/3"), QStringLiteral("users/4")}));
}

// Applies looked-up names to a signal and returns a changed copy, so one signal can be reused for
// several cases here.
void GoogleChatScanTests::resolvingFillsOnlyMissingNames()
{
    const QMap<QString, QString> names{{QStringLiteral("users/1"), QStringLiteral("Bea")},
        {QStringLiteral("users/2"), QStringLiteral("Ann Lee")}};
    GoogleChatMessageSignal blank;
    // The blank sender name counts as missing and is replaced by "Bea".
    blank.senderName = QStringLiteral("users/1");
    blank.senderDisplayName = QStringLiteral("  ");
    blank.mentionedUserNames = {QStringLiteral("users/2"), QStringLiteral("users/9")};
    blank.mentionedUserDisplayNames = {{QStringLiteral("users/2"), QStringLiteral("ann")},
        {QStringLiteral("users/9"), QStringLiteral("Nine")}};
    const GoogleChatMessageSignal resolved = GoogleChatAPIClient::resolvingDisplayNames(blank, names);
    QCOMPARE(resolved.senderDisplayName, std::optional<QString>(QStringLiteral("Bea")));
    // The mention of users/2 had the name "ann" and ends up with the looked-up "Ann Lee", while a
    // sender's non-blank name is kept, as the case below shows. users/9 was not looked up and
    // keeps "Nine".
    QCOMPARE(resolved.mentionedUserDisplayNames.value(QStringLiteral("users/2")), QStringLiteral("Ann Lee"));
    QCOMPARE(resolved.mentionedUserDisplayNames.value(QStringLiteral("users/9")), QStringLiteral("Nine"));

    GoogleChatMessageSignal kept = blank;
    kept.senderDisplayName = QStringLiteral("Ann");
    QCOMPARE(GoogleChatAPIClient::resolvingDisplayNames(kept, names).senderDisplayName,
        std::optional<QString>(QStringLiteral("Ann")));

    // When a sender's blank name finds no replacement it becomes an absent one instead of staying
    // as spaces, so later code can fall back with a plain check for presence.
    GoogleChatMessageSignal unknown = blank;
    unknown.senderName = QStringLiteral("users/7");
    QVERIFY(!GoogleChatAPIClient::resolvingDisplayNames(unknown, names).senderDisplayName);
}

// Names that cannot stand for one person are dropped before a batch is made. When none is left,
// the lookup returns an empty result without an error and without touching the network.
void GoogleChatScanTests::peopleWithoutValidNamesMakeNoRequest()
{
    Harness h;
    // The second set holds the special names users/all and users/app, a prefix with no id, and a
    // name that does not begin with users/.
    for (const QSet<QString>& names : {QSet<QString>{},
             QSet<QString>{QStringLiteral("users/all"), QStringLiteral("users/app"), QStringLiteral("users/"),
                 QStringLiteral("people/7")}}) {
        const GoogleChatPeopleLookup lookup = awaitTask(
            h.client->peopleDisplayNames(names, QStringLiteral("viewer@example.com"), authSettings));
        QVERIFY(lookup.displayNames.isEmpty());
        QVERIFY(!lookup.errorMessage);
    }
    QVERIFY(h.server.requests().isEmpty());
}

namespace {

// 450 users whom the People service names "Person 0" to "Person 449": more than two batches.
QSet<QString> fourHundredFiftyPeople(FakeGoogleChatService& chat)
{
    QSet<QString> names;
    // The ids run from 1000 to 1449. Having four digits each, they sort as text in the same order
    // as by number, which the tests of batch order rely on.
    for (int i = 0; i < 450; ++i) {
        names.insert(QStringLiteral("users/%1").arg(1000 + i));
        chat.peopleNames.insert(
            QStringLiteral("people/%1").arg(1000 + i), QStringLiteral("Person %1").arg(i));
    }
    return names;
}

} // namespace

void GoogleChatScanTests::peopleRequestsAreBatchedInOrder()
{
    Harness h;
    FakeGoogleChatService chat;
    // The names are added after this call and are still found, so the service reads them when it
    // answers a request. The chat object therefore has to live until the last request is done.
    chat.serve(h.server);
    const QSet<QString> names = fourHundredFiftyPeople(chat);
    const GoogleChatPeopleLookup lookup
        = awaitTask(h.client->peopleDisplayNames(names, QStringLiteral("viewer@example.com"), authSettings));
    QCOMPARE(lookup.displayNames.size(), 450);
    // The highest id falls into the third batch, so its name shows that the results of later
    // batches are merged and not only the first.
    QCOMPARE(lookup.displayNames.value(QStringLiteral("users/1449")), QStringLiteral("Person 449"));
    QCOMPARE(h.server.requests().size(), 3);
    QList<qsizetype> sizes;
    QStringList all;
    for (const Request& request : h.server.requests()) {
        const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
        QCOMPARE(query.queryItemValue(QStringLiteral("personFields")), QStringLiteral("names"));
        QCOMPARE(query.queryItemValue(QStringLiteral("sources")), QStringLiteral("READ_SOURCE_TYPE_PROFILE"));
        // One resourceNames member is sent per person. Full decoding turns a percent-encoded slash
        // back into the plain "people/1000" form for the comparison.
        const QStringList resourceNames
            = query.allQueryItemValues(QStringLiteral("resourceNames"), QUrl::FullyDecoded);
        sizes.append(resourceNames.size());
        all.append(resourceNames);
    }
    // A batch holds at most 200 names: 450 split into 200, 200 and 50.
    QCOMPARE(sizes, (QList<qsizetype>{200, 200, 50}));
    // The names arrive in a QSet, which has no defined order. The concatenation of the three
    // batches equals its own sorted copy only if the client sorts before it splits, which makes
    // the requests the same on every run.
    QStringList sorted = all;
    sorted.sort();
    QCOMPARE(all, sorted);
    QCOMPARE(all.first(), QStringLiteral("people/1000"));
    QCOMPARE(h.calls().first().method, QStringLiteral("people.getBatchGet"));
}

// A poll that names hundreds of people waits for the disk once an answer, not once a person.
void GoogleChatScanTests::peopleOfOneAnswerAreCachedInOneCommit()
{
    // Declared before the harness so that it exists before the store opens its database and
    // outlives it. The temporary folder must likewise be removed after the store is closed, and
    // locals are destroyed in reverse order.
    SyncCountingVFS vfs;
    QTemporaryDir folder;
    // The path places the store in a database file inside the temporary folder, so that its
    // commits can be counted as syncs of that file.
    Harness h(nullptr, Harness::Renewal::scripted, nullptr, folder.filePath(QStringLiteral("Cache.sqlite")));
    FakeGoogleChatService chat;
    chat.serve(h.server);
    const QSet<QString> names = fourHundredFiftyPeople(chat);
    // Opening the database may already have synced, so the count starts here and the difference is
    // compared, not the total.
    const int before = SyncCountingVFS::syncs();
    const GoogleChatPeopleLookup lookup
        = awaitTask(h.client->peopleDisplayNames(names, QStringLiteral("viewer@example.com"), authSettings));
    const int syncs = SyncCountingVFS::syncs() - before;
    QCOMPARE(lookup.displayNames.size(), 450);
    QCOMPARE(h.server.requests().size(), 3);
    // The highest user belongs to the last answer. Finding the entry shows that the low sync count
    // does not come from profiles that were not stored.
    QVERIFY(h.store->loadAPIResponse(QStringLiteral("google-people-profile:viewer@example.com:users/1449")));
    // For each of the three answers: its log entry with its quota, then its profiles.
    QCOMPARE(syncs, 6);
}

// A stored profile answers a lookup while it is at most a day old and readable. The four users
// cover a fresh name, a fresh entry without a name, one that is too old and one that is not JSON.
void GoogleChatScanTests::peopleCacheIsUsedForADay()
{
    Harness h;
    const QString owner = QStringLiteral("viewer@example.com");
    // Writes an entry under the key the client itself uses, prefix, account and user name, as if
    // it had been fetched the given number of seconds ago.
    const auto cache = [&](const QString& user, const QByteArray& body, double age) {
        h.store->saveAPIResponse(
            CachedAPIResponse{QStringLiteral("google-people-profile:") + owner + ':' + user,
                QUrl(QStringLiteral("https://people.example/")), std::nullopt, 200, {}, body,
                h.clock.now() - age});
    };
    // The name marked as primary wins over the one listed first, and its spaces are trimmed, so
    // the result is "Alice" and not "Al" or " Alice ".
    cache(QStringLiteral("users/1"),
        R"({"names":[{"displayName":"Al"},{"displayName":" Alice ","metadata":{"primary":true}}]})", 3600);
    // A readable profile without names is still an answer: the user gets no display name, and no
    // request is made for them either.
    cache(QStringLiteral("users/2"), R"({"resourceName":"people/2"})", 3600);
    // A day has 86400 seconds, so this entry is one second too old and is fetched again; the new
    // name replaces "Old".
    cache(QStringLiteral("users/3"), R"({"names":[{"displayName":"Old"}]})", 86401);
    // This entry is only ten seconds old, but its body cannot be read, so it is treated like a
    // missing one and not like a user without a name.
    cache(QStringLiteral("users/4"), "not json", 10);
    FakeGoogleChatService chat;
    chat.peopleNames = {{QStringLiteral("people/3"), QStringLiteral("New")},
        {QStringLiteral("people/4"), QStringLiteral("Four")}};
    chat.serve(h.server);

    const GoogleChatPeopleLookup lookup
        = awaitTask(h.client->peopleDisplayNames({QStringLiteral("users/1"), QStringLiteral("users/2"),
                                                     QStringLiteral("users/3"), QStringLiteral("users/4")},
            owner, authSettings));
    QCOMPARE(lookup.displayNames,
        (QMap<QString, QString>{{QStringLiteral("users/1"), QStringLiteral("Alice")},
            {QStringLiteral("users/3"), QStringLiteral("New")},
            {QStringLiteral("users/4"), QStringLiteral("Four")}}));
    // The two users answered from the cache are absent from the request, and the two others share
    // a single one.
    QCOMPARE(h.server.requests().size(), 1);
    QCOMPARE(QUrlQuery(QUrl(QString::fromUtf8(h.server.requests().first().target)))
                 .allQueryItemValues(QStringLiteral("resourceNames"), QUrl::FullyDecoded),
        (QStringList{QStringLiteral("people/3"), QStringLiteral("people/4")}));

    // The refreshed entry is stored under the whole user name and used the next time.
    const std::optional<CachedAPIResponse> entry
        = h.store->loadAPIResponse(QStringLiteral("google-people-profile:viewer@example.com:users/3"));
    QVERIFY(entry);
    // The time of storing is the harness clock's, so age is measured on the same clock that the
    // test moves.
    QCOMPARE(entry->fetchedAt, h.clock.now());
    QCOMPARE(entry->statusCode, 200);
    QVERIFY(!entry->etag);
    QCOMPARE(readJson<GooglePeoplePersonDTO>(entry->body).displayName(),
        std::optional<QString>(QStringLiteral("New")));
    // users/3 was asked for a moment ago and is now fresh, so the number of requests stays at 1.
    awaitTask(h.client->peopleDisplayNames({QStringLiteral("users/3")}, owner, authSettings));
    QCOMPARE(h.server.requests().size(), 1);

    // Another account's cache is its own.
    awaitTask(h.client->peopleDisplayNames(
        {QStringLiteral("users/3")}, QStringLiteral("other@example.com"), authSettings));
    QCOMPARE(h.server.requests().size(), 2);
}

void GoogleChatScanTests::notFoundPeopleAreCachedWithoutName()
{
    Harness h;
    // There are two ways in which an answer says that a person does not exist: an HTTP status of
    // 404, or status code 5, Google's code for not found. Neither is reported as an error, and
    // both are remembered.
    h.server.enqueue(
        Reply::json(200, R"({"responses":[{"requestedResourceName":"people/1","httpStatusCode":404},
                             {"requestedResourceName":"people/2","status":{"code":5}}]})"));
    const GoogleChatPeopleLookup lookup = awaitTask(h.client->peopleDisplayNames(
        {QStringLiteral("users/1"), QStringLiteral("users/2")}, QStringLiteral("v"), authSettings));
    QVERIFY(lookup.displayNames.isEmpty());
    QVERIFY(!lookup.errorMessage);
    const std::optional<CachedAPIResponse> entry
        = h.store->loadAPIResponse(QStringLiteral("google-people-profile:v:users/1"));
    QVERIFY(entry);
    // What is stored is a small profile with an empty list of names. On the next lookup it reads
    // as a known person without a name, so the cache needs no separate marker for this case.
    QCOMPARE(parseJson(entry->body).toObject(),
        (QJsonObject{{"resourceName", "people/1"}, {"names", QJsonArray()}}));
    QVERIFY(h.store->loadAPIResponse(QStringLiteral("google-people-profile:v:users/2")));

    // Known to have no name: not asked again while fresh.
    awaitTask(h.client->peopleDisplayNames({QStringLiteral("users/1")}, QStringLiteral("v"), authSettings));
    QCOMPARE(h.server.requests().size(), 1);
}

// Each row has the answers for users/1 and users/2 and the one error text made from them. The
// message is preferred, then the HTTP status, then the status code.
void GoogleChatScanTests::peopleFailureTexts_data()
{
    QTest::addColumn<QByteArray>("responses");
    QTest::addColumn<QString>("error");
    QTest::newRow("HTTP status") << QByteArray(
        R"([{"requestedResourceName":"people/1","httpStatusCode":500}])")
                                 << QStringLiteral("Profile lookup returned HTTP 500");
    QTest::newRow("People code") << QByteArray(
        R"([{"requestedResourceName":"people/1","status":{"code":7}}])")
                                 << QStringLiteral("Profile lookup returned status 7");
    // This answer has all three. Its message wins, with the surrounding spaces and the line break
    // trimmed off.
    QTest::newRow("message") << QByteArray(
        R"([{"requestedResourceName":"people/1","httpStatusCode":403,"status":{"code":7,"message":"  Not allowed \n"}}])")
                             << QStringLiteral("Not allowed");
    // Both people fail in different ways, and the first answer's failure is the one reported,
    // since a lookup has room for a single error message.
    QTest::newRow("first of several") << QByteArray(
        R"([{"requestedResourceName":"people/1","httpStatusCode":500},{"requestedResourceName":"people/2","status":{"code":7}}])")
                                      << QStringLiteral("Profile lookup returned HTTP 500");
}

void GoogleChatScanTests::peopleFailureTexts()
{
    QFETCH(QByteArray, responses);
    QFETCH(QString, error);
    Harness h;
    // The rows hold just the array, which is wrapped here into the object that the service sends.
    // The HTTP status of the whole answer is 200: these failures concern single people.
    h.server.enqueue(Reply::json(200, "{\"responses\":" + responses + "}"));
    const GoogleChatPeopleLookup lookup = awaitTask(h.client->peopleDisplayNames(
        {QStringLiteral("users/1"), QStringLiteral("users/2")}, QStringLiteral("v"), authSettings));
    QCOMPARE(lookup.errorMessage, std::optional<QString>(error));
    QVERIFY(lookup.displayNames.isEmpty());
    // A failure is not stored, unlike a person who was not found. A stored one would suppress the
    // name for a day after a passing error.
    QVERIFY(!h.store->loadAPIResponse(QStringLiteral("google-people-profile:v:users/1")));
}

void GoogleChatScanTests::unrequestedPeopleAnswersAreIgnored()
{
    Harness h;
    // Of the three answers the first is about a person nobody asked for, the second does not say
    // whom it is about, and the third matches the request. Answers are matched by the requested
    // name and not by position, so "One" goes to users/1.
    h.server.enqueue(Reply::json(200,
        R"({"responses":[{"requestedResourceName":"people/9","person":{"names":[{"displayName":"Nine"}]}},
        {"person":{"names":[{"displayName":"Nobody"}]}},
        {"requestedResourceName":"people/1","person":{"names":[{"displayName":"One"}]}}]})"));
    const GoogleChatPeopleLookup lookup = awaitTask(
        h.client->peopleDisplayNames({QStringLiteral("users/1")}, QStringLiteral("v"), authSettings));
    QCOMPARE(
        lookup.displayNames, (QMap<QString, QString>{{QStringLiteral("users/1"), QStringLiteral("One")}}));
    // An answer that was not asked for must not reach the cache either, or a later lookup would
    // take it as known.
    QVERIFY(!h.store->loadAPIResponse(QStringLiteral("google-people-profile:v:users/9")));
}

void GoogleChatScanTests::failedPeopleBatchDoesNotStopTheNext()
{
    Harness h;
    // Replies are handed out in the order they were queued, so the first batch fails and the
    // second is answered.
    h.server.enqueue(failure(500, QStringLiteral("Backend error")));
    h.server.enqueue(Reply::json(200,
        R"({"responses":[{"requestedResourceName":"people/300","person":{"names":[{"displayName":"Last"}]}}]})"));
    QSet<QString> names;
    // From 100 to 300 there are 201 users, one more than a batch holds. The ids have three digits
    // each, so users/300 sorts last and is alone in the second batch.
    for (int i = 100; i <= 300; ++i) {
        names.insert(QStringLiteral("users/%1").arg(i));
    }
    const GoogleChatPeopleLookup lookup
        = awaitTask(h.client->peopleDisplayNames(names, QStringLiteral("v"), authSettings));
    QCOMPARE(h.server.requests().size(), 2);
    // The first batch's error is kept while the second batch's names are still delivered, so a
    // caller has to look at both parts of the result.
    QCOMPARE(lookup.errorMessage,
        std::optional<QString>(QStringLiteral("Google Chat returned HTTP 500: Backend error")));
    QCOMPARE(
        lookup.displayNames, (QMap<QString, QString>{{QStringLiteral("users/300"), QStringLiteral("Last")}}));
    // A single attempt each: the failed batch was not sent again.
    QVERIFY(h.clock.sleeps().isEmpty());
}

void GoogleChatScanTests::cancelledPeopleLookupFails()
{
    Harness h;
    std::stop_source stop;
    // The stop is requested before the lookup begins. It must end in an exception, since an empty
    // result would look like people without names.
    stop.request_stop();
    QVERIFY_THROWS_EXCEPTION(CancellationError,
        awaitTask(h.client->peopleDisplayNames(
            {QStringLiteral("users/1")}, QStringLiteral("v"), authSettings, stop.get_token())));
    QVERIFY(h.server.requests().isEmpty());
}

void GoogleChatScanTests::noMonitoredSpaceMakesNoRequest()
{
    Harness h;
    // The space is mirrored but not monitored. Mirroring alone must not get a space read.
    GoogleChatSpaceSelection unmonitored
        = monitored(space(QStringLiteral("spaces/S"), QStringLiteral("S")), true);
    unmonitored.isMonitored = false;
    const GoogleChatPollInput input = scan(h, {unmonitored});
    QVERIFY(h.server.requests().isEmpty());
    QVERIFY(input.threads.isEmpty() && input.mentions.isEmpty() && input.issues.isEmpty());
    // Each part of the result is checked, down to the viewer names, as even the membership request
    // has to be left out for such a space.
    QVERIFY(input.checkedThreadIDs.isEmpty() && input.spaceSummaries.isEmpty()
        && input.viewerUserNamesBySpace.isEmpty());
}

void GoogleChatScanTests::failingSpacesBecomeIssues()
{
    Harness h;
    FakeGoogleChatService chat;
    // spaces/A has no viewer entry, so the service answers its membership request with 404.
    // spaces/B gets past that step and fails on its history, and spaces/C succeeds, which shows
    // that the earlier failures do not end the scan.
    chat.viewerBySpace = {{QStringLiteral("spaces/B"), viewer}, {QStringLiteral("spaces/C"), viewer}};
    chat.failingHistories = {QStringLiteral("spaces/B")};
    chat.historyBySpace.insert(QStringLiteral("spaces/C"),
        {Msg(QStringLiteral("spaces/C/messages/1"), QStringLiteral("users/ann"), at(9))});
    chat.serve(h.server);
    const GoogleChatPollInput input = scan(h,
        {monitored(space(QStringLiteral("spaces/A"), QStringLiteral("Alpha"))),
            monitored(space(QStringLiteral("spaces/B"), QString())),
            monitored(space(QStringLiteral("spaces/C"), QStringLiteral("Gamma")))});
    // Issues follow the order of the selections. spaces/B was given no display name, so its issue
    // shows the resource name.
    QCOMPARE(issueTexts(input),
        (QStringList{QStringLiteral("Alpha thread -: Google Chat returned HTTP 404: Membership not found"),
            QStringLiteral(
                "spaces/B thread -: Google Chat returned HTTP 403: The caller does not have permission")}));
    // The viewer of spaces/B is known although its history failed, because the two are separate
    // requests. spaces/A is missing since its lookup was the one that failed.
    QCOMPARE(input.viewerUserNamesBySpace,
        (QMap<QString, QString>{{QStringLiteral("spaces/B"), viewer}, {QStringLiteral("spaces/C"), viewer}}));
    // A summary is made for a space whose history was read, so only spaces/C has one.
    QCOMPARE(input.spaceSummaries.size(), 1);
    QCOMPARE(input.spaceSummaries.first().spaceID, QStringLiteral("spaces/C"));
    // The spaces that could not be read are listed apart from the issues. Without that, their
    // silence would look the same as having nothing new.
    QCOMPARE(input.unreadSpaceIDs, (QSet<QString>{QStringLiteral("spaces/A"), QStringLiteral("spaces/B")}));
    // No history request for the space whose viewer is unknown.
    for (const Request& request : h.server.requests()) {
        QVERIFY(!request.path().startsWith(QStringLiteral("/v1/spaces/A/messages")));
    }
}

// Follows one space through the whole scan: roots from the history, threads known only through
// replies, active threads from earlier polls, messages without a sender, and threads that fail or
// are empty.
void GoogleChatScanTests::threadsOfOneSpace()
{
    Harness h;
    FakeGoogleChatService chat;
    const QString s = QStringLiteral("spaces/S");
    chat.viewerBySpace.insert(s, viewer);
    chat.historyBySpace.insert(s,
        {
            // Newest first, as the service lists them.
            Msg(s + "/messages/r5", QStringLiteral("users/eve"), at(9, 50)).reply(s + "/threads/old"),
            Msg(s + "/messages/r4", QStringLiteral("users/eve"), at(9, 45)).reply(s + "/threads/old"),
            Msg(s + "/messages/r3", QStringLiteral("users/bo"), at(9, 40)).reply(s + "/threads/two"),
            Msg(s + "/messages/nosender", QString(), at(9, 35)),
            Msg(s + "/messages/blank", QLatin1String(""), at(9, 33)),
            Msg(s + "/messages/two", QStringLiteral("users/ann"), at(9, 30)).thread(s + "/threads/two"),
            Msg(s + "/messages/one", QStringLiteral("users/ann"), at(9, 0)).thread(s + "/threads/one"),
        });
    // "one" is found as a root in the history and "gone" is known only as an active thread, so a
    // failure is covered for each of the two ways by which a thread gets read.
    chat.failingThreads = {s + "/threads/one", s + "/threads/gone"};
    // r2b and r2a have the same time, 09:35. Sorting the replies by time must therefore be stable
    // to keep them in listing order.
    chat.threadMessages.insert(s + "/threads/two",
        {Msg(s + "/messages/r3", QStringLiteral("users/bo"), at(9, 40)).reply(s + "/threads/two"),
            Msg(s + "/messages/r2b", QStringLiteral("users/ann"), at(9, 35)).reply(s + "/threads/two"),
            Msg(s + "/messages/r2a", QStringLiteral("users/cy"), at(9, 35)).reply(s + "/threads/two"),
            Msg(s + "/messages/two", QStringLiteral("users/ann"), at(9, 30)).thread(s + "/threads/two")});
    chat.threadMessages.insert(s + "/threads/old",
        {Msg(s + "/messages/r5", QStringLiteral("users/eve"), at(9, 50)).reply(s + "/threads/old"),
            Msg(s + "/messages/r4", QStringLiteral("users/eve"), at(9, 45)).reply(s + "/threads/old")});
    chat.serve(h.server);

    const QSet<QString> active{
        s + "/threads/gone", s + "/threads/empty", QStringLiteral("spaces/Other/threads/x")};
    const GoogleChatPollInput input = scan(h, {monitored(space(s, QStringLiteral("Support")))}, true, active);

    // Root threads in history order, then follow-ups in name order. A root whose thread could not
    // be read is not there: its replies may answer it.
    QCOMPARE(rootNames(input), (QStringList{s + "/messages/two", s + "/messages/r5"}));
    // The thread's listing contains the root as well, and the scan has to take it out by its id
    // before it returns the replies.
    QStringList replies;
    for (const GoogleChatMessageSignal& reply : input.threads.at(0).replies) {
        replies.append(reply.id);
    }
    // The root is not repeated; replies oldest first, equal times in listing order.
    QCOMPARE(replies, (QStringList{s + "/messages/r2b", s + "/messages/r2a", s + "/messages/r3"}));
    // A follow-up listing of replies only takes its first record as the root.
    QCOMPARE(input.threads.at(1).replies.size(), 1);
    // r5 became the root because it comes first in the listing, which is newest first, although r4
    // is older. With no real root in the listing, the oldest message is not looked for.
    QCOMPARE(input.threads.at(1).replies.first().id, s + "/messages/r4");

    // "one" and "gone" failed and "empty" returned no messages, so none of them counts as checked.
    // Later code may draw conclusions only about threads named here.
    QCOMPARE(input.checkedThreadIDs, (QSet<QString>{s + "/threads/two", s + "/threads/old"}));
    // The issues come in the order in which the threads were read: the root thread first, then the
    // follow-up. The empty thread raises none.
    QCOMPARE(issueTexts(input),
        (QStringList{QStringLiteral("Support thread ") + s
                + "/threads/one: Google Chat returned HTTP 500: thread broke",
            QStringLiteral("Support thread ") + s
                + "/threads/gone: Google Chat returned HTTP 500: thread broke"}));
    QCOMPARE(
        input.spaceSummaries, (QList<GoogleChatSpaceScanSummary>{{s, QStringLiteral("Support"), 7, 3, 2}}));
    // The answers of the threads that could not be read are missing from what the space brought.
    QCOMPARE(input.unreadSpaceIDs, QSet<QString>{s});
    // The viewer's name is recorded once the membership lookup has succeeded, also for a space
    // where some threads failed.
    QCOMPARE(input.viewerUserNamesBySpace, (QMap<QString, QString>{{s, viewer}}));

    // One listing per thread: "two" is not fetched again for its reply in the history, "old"
    // once for its two replies, the other space's active thread never. Then one People request
    // for the unnamed senders of the threads.
    QCOMPARE(pathsAndFilters(h),
        (QStringList{QStringLiteral("/v1/spaces/S/members/Viewer@Example.com"),
            QStringLiteral("/v1/spaces/S/messages | createTime > \"2026-03-01T08:00:00.000000Z\""),
            QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/two"),
            QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/one"),
            QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/empty"),
            QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/gone"),
            QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/old"),
            QStringLiteral("/v1/people:batchGet")}));
}

void GoogleChatScanTests::rootsSharingAThreadNameAreEachFetched()
{
    Harness h;
    FakeGoogleChatService chat;
    const QString s = QStringLiteral("spaces/S");
    chat.viewerBySpace.insert(s, viewer);
    // Both messages are roots, as neither is marked as a reply, yet they carry one thread name.
    // Telling roots apart by thread name would lose one of them.
    chat.historyBySpace.insert(s,
        {Msg(s + "/messages/b", QStringLiteral("users/bo"), at(9, 10)).thread(s + "/threads/T"),
            Msg(s + "/messages/a", QStringLiteral("users/ann"), at(9)).thread(s + "/threads/T")});
    chat.serve(h.server);
    const GoogleChatPollInput input = scan(h, {monitored(space(s, QStringLiteral("Support")))});
    QCOMPARE(rootNames(input), (QStringList{s + "/messages/b", s + "/messages/a"}));
    // This is a set, so two listings of the same thread leave one entry.
    QCOMPARE(input.checkedThreadIDs, QSet<QString>{s + "/threads/T"});
    // The viewer, the history, one listing per root, and the People names of the two senders.
    QCOMPARE(pathsAndFilters(h),
        (QStringList{QStringLiteral("/v1/spaces/S/members/Viewer@Example.com"),
            QStringLiteral("/v1/spaces/S/messages | createTime > \"2026-03-01T08:00:00.000000Z\""),
            QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/T"),
            QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/T"),
            QStringLiteral("/v1/people:batchGet")}));
    // The inbox rules cope with the shared name: one item for the thread.
    const QList<NotificationItem> items
        = GoogleChatClassifier().classify(input, account, PollCursor(), true, time(12));
    // Items are keyed by thread, so the two signals end up as one. An item for each would show the
    // same conversation twice.
    QCOMPARE(items.size(), 1);
}

void GoogleChatScanTests::scanLimitAppliesToTheHistorysFirstPage()
{
    Harness h;
    FakeGoogleChatService chat;
    const QString s = QStringLiteral("spaces/S");
    chat.viewerBySpace.insert(s, viewer);
    // One reply and one root, so the scan has both a follow-up thread and a root thread to list
    // after the history.
    chat.historyBySpace.insert(s,
        {Msg(s + "/messages/r", QStringLiteral("users/bo"), at(9, 40)).reply(s + "/threads/old"),
            Msg(s + "/messages/root", QStringLiteral("users/ann"), at(9)).thread(s + "/threads/root")});
    chat.serve(h.server);
    scan(h, {monitored(space(s, QStringLiteral("Support")))}, true, {}, 25);
    QStringList sizes;
    for (const Request& request : h.server.requests()) {
        // Selects the message listings. The membership and People requests have paths that end
        // differently and carry no page size.
        if (request.path().endsWith(QStringLiteral("/messages"))) {
            sizes.append(request.queryItemValue(QStringLiteral("pageSize")));
        }
    }
    // The history's first page; the root thread and the follow-up thread, each read whole in pages
    // as large as Google allows.
    QCOMPARE(sizes, (QStringList{QStringLiteral("25"), QStringLiteral("1000"), QStringLiteral("1000")}));
}

void GoogleChatScanTests::mentionsAreCollectedOnlyWhenAsked()
{
    Harness h;
    FakeGoogleChatService chat;
    const QString s = QStringLiteral("spaces/S");
    chat.viewerBySpace.insert(s, viewer);
    // Three messages mention the viewer, and one of them was written by the viewer.
    chat.historyBySpace.insert(s,
        {Msg(s + "/messages/mine", viewer, at(9, 50)).reply(s + "/threads/old").mentioning(viewer),
            Msg(s + "/messages/ask", QStringLiteral("users/bo"), at(9, 40))
                .reply(s + "/threads/old")
                .mentioning(viewer),
            Msg(s + "/messages/root", QStringLiteral("users/ann"), at(9))
                .thread(s + "/threads/root")
                .mentioning(viewer)});
    // The message "ask" is in the history and in its thread's listing, so the scan meets the
    // mention twice and has to report it once.
    chat.threadMessages.insert(s + "/threads/old",
        {Msg(s + "/messages/ask", QStringLiteral("users/bo"), at(9, 40))
                .reply(s + "/threads/old")
                .mentioning(viewer)});
    chat.serve(h.server);

    // Both scans run on the same harness and see the same messages; the flag is the one difference
    // between them.
    const GoogleChatPollInput off = scan(h, {monitored(space(s, QStringLiteral("Support")))}, false);
    QVERIFY(off.mentions.isEmpty());

    const GoogleChatPollInput on = scan(h, {monitored(space(s, QStringLiteral("Support")))}, true);
    QStringList ids;
    for (const GoogleChatMentionSignal& mention : on.mentions) {
        ids.append(mention.message.id);
    }
    // Once per message, newest first; the viewer's own mention is not one.
    QCOMPARE(ids, (QStringList{s + "/messages/ask", s + "/messages/root"}));
}

// A reply that mentions the viewer, in a thread whose messages could not be read, is judged by the
// space's history: a mention stands unless the viewer wrote in its thread after it, whether the
// mention is in the newest listing or in the backlog read after it, and whether the answer is.
void GoogleChatScanTests::replyMentionsOfThreadsNotReadAreJudgedByTheWholeHistory()
{
    // Four threads cover the combinations: the mention in the newest listing or in the backlog,
    // answered or not. An answer is the viewer's later message in the same thread, even when it
    // mentions nobody.
    Harness h;
    FakeGoogleChatService chat;
    const QString s = QStringLiteral("spaces/S");
    const QString bo = QStringLiteral("users/bo");
    chat.viewerBySpace.insert(s, viewer);
    // Read through noon; an earlier listing left 9:00 to 10:00 unread.
    chat.historyBySpace.insert(s,
        {Msg(s + "/messages/answer-l", viewer, at(12, 50)).reply(s + "/threads/l-answered"),
            Msg(s + "/messages/l-ask", bo, at(12, 40)).reply(s + "/threads/l-ask").mentioning(viewer),
            Msg(s + "/messages/answer-b", viewer, at(12, 30)).reply(s + "/threads/b-answered"),
            Msg(s + "/messages/l-answered", bo, at(12, 10))
                .reply(s + "/threads/l-answered")
                .mentioning(viewer),
            Msg(s + "/messages/read", bo, at(11)).thread(s + "/threads/read"),
            Msg(s + "/messages/b-ask", bo, at(9, 30)).reply(s + "/threads/b-ask").mentioning(viewer),
            Msg(s + "/messages/b-answered", bo, at(9, 20))
                .reply(s + "/threads/b-answered")
                .mentioning(viewer)});
    chat.serve(h.server);
    // The limit of 5 equals the number of messages from 12:50 down to 11:00. The two mentions at
    // 09:30 and 09:20 lie further back, in the stretch that the backlog covers.
    GoogleChatScanOptions options
        = scanOptions({monitored(space(s, QStringLiteral("Support")))}, true, {}, 5);
    // The 11:00 message is older than this mark, so the newest listing can end with it.
    options.readThrough.insert(s, time(12));
    // Leaves 09:00 to 10:00 to be read separately. The mention of 09:20 comes from there while its
    // answer of 12:30 is in the newest listing, so mentions can be judged only after both parts
    // have been read.
    options.progress.insert(s, ChatPlaceProgress{ChatPlaceProgress::Backlog{time(9), time(10)}, {}, {}});

    const GoogleChatPollInput input = awaitTask(h.client->scanThreads(options));
    QStringList ids;
    for (const GoogleChatMentionSignal& mention : input.mentions) {
        ids.append(mention.message.id);
    }
    // Sorted because this test is about which mentions remain and not about their order.
    ids.sort();
    // The 12:10 mention was answered at 12:50 and the 09:20 one at 12:30, which leaves the two
    // that nobody answered.
    QCOMPARE(ids, (QStringList{s + "/messages/b-ask", s + "/messages/l-ask"}));
}

void GoogleChatScanTests::mirroredSpacesGetPeopleNames()
{
    Harness h;
    FakeGoogleChatService chat;
    const QString m = QStringLiteral("spaces/M");
    const QString p = QStringLiteral("spaces/P");
    // Two spaces with the same pattern: a sender and a mentioned user, neither with a display
    // name. Only the mirrored flag differs between them.
    chat.viewerBySpace = {{m, viewer}, {p, viewer}};
    chat.historyBySpace.insert(m,
        {Msg(m + "/messages/1", QStringLiteral("users/11"), at(9))
                .thread(m + "/threads/1")
                .mentioning(QStringLiteral("users/12"))});
    chat.historyBySpace.insert(p,
        {Msg(p + "/messages/1", QStringLiteral("users/21"), at(9))
                .thread(p + "/threads/1")
                .mentioning(QStringLiteral("users/22"))});
    // The service could name all four people, so a name that is missing from the result was not
    // asked for, rather than not found.
    chat.peopleNames = {{QStringLiteral("people/11"), QStringLiteral("Mia")},
        {QStringLiteral("people/12"), QStringLiteral("Max")},
        {QStringLiteral("people/21"), QStringLiteral("Pia")},
        {QStringLiteral("people/22"), QStringLiteral("Pit")}};
    chat.serve(h.server);
    const GoogleChatPollInput input = scan(h,
        {monitored(space(m, QStringLiteral("Mirrored")), true),
            monitored(space(p, QStringLiteral("Plain")))});
    QCOMPARE(input.threads.size(), 2);
    QCOMPARE(input.threads.at(0).root.senderDisplayName, std::optional<QString>(QStringLiteral("Mia")));
    QCOMPARE(input.threads.at(0).root.mentionedUserDisplayNames.value(QStringLiteral("users/12")),
        QStringLiteral("Max"));
    // The other space's thread makes an inbox item, which names its sender; the users it mentions
    // are only the mirror's concern.
    QCOMPARE(input.threads.at(1).root.senderDisplayName, std::optional<QString>(QStringLiteral("Pia")));
    QVERIFY(!input.threads.at(1).root.mentionedUserDisplayNames.contains(QStringLiteral("users/22")));
    QVERIFY(input.issues.isEmpty());

    // One People request for all of them, cached under the lower-cased e-mail.
    qsizetype peopleRequests = 0;
    for (const Request& request : h.server.requests()) {
        if (request.path() == QLatin1StringView("/v1/people:batchGet")) {
            ++peopleRequests;
            // Three names in one request for both spaces, with users/22 left out. Collecting them
            // over the whole scan first is what saves a request per space.
            QCOMPARE(QUrlQuery(QUrl(QString::fromUtf8(request.target)))
                         .allQueryItemValues(QStringLiteral("resourceNames"), QUrl::FullyDecoded),
                (QStringList{
                    QStringLiteral("people/11"), QStringLiteral("people/12"), QStringLiteral("people/21")}));
        }
    }
    QCOMPARE(peopleRequests, 1);
    QVERIFY(h.store->loadAPIResponse(QStringLiteral("google-people-profile:viewer@example.com:users/11")));
}

void GoogleChatScanTests::peopleErrorBecomesOneIssuePerMirroredSpaceWithSomeoneToName()
{
    Harness h;
    FakeGoogleChatService chat;
    const QString a = QStringLiteral("spaces/A");
    const QString b = QStringLiteral("spaces/B");
    const QString c = QStringLiteral("spaces/C");
    const QString d = QStringLiteral("spaces/D");
    const QString e = QStringLiteral("spaces/E");
    // The five spaces differ in one respect each: A is mirrored with an unnamed sender, B is
    // mirrored but has no messages, C is a plain space, D has nobody left to name, and E is a
    // direct message.
    chat.viewerBySpace = {{a, viewer}, {b, viewer}, {c, viewer}, {d, viewer}, {e, viewer}};
    chat.historyBySpace.insert(
        a, {Msg(a + "/messages/1", QStringLiteral("users/1"), at(9)).thread(a + "/threads/1")});
    chat.historyBySpace.insert(
        c, {Msg(c + "/messages/1", QStringLiteral("users/3"), at(9)).thread(c + "/threads/1")});
    // Only named senders and the viewer's own thread: nobody to look up there.
    chat.historyBySpace.insert(d,
        {Msg(d + "/messages/1", QStringLiteral("users/4"), at(9)).thread(d + "/threads/1").named("Dee"),
            Msg(d + "/messages/2", viewer, at(9, 5)).thread(d + "/threads/2")});
    chat.historyBySpace.insert(
        e, {Msg(e + "/messages/1", QStringLiteral("users/5"), at(9)).thread(e + "/threads/1")});
    // The People service fails as a whole, after the spaces and their threads have been read.
    chat.peopleError = QStringLiteral("Quota");
    chat.serve(h.server);
    const GoogleChatPollInput input = scan(h,
        {monitored(space(a, QStringLiteral("A")), true), monitored(space(b, QStringLiteral("B")), true),
            monitored(space(c, QStringLiteral("C"))), monitored(space(d, QStringLiteral("D"))),
            monitored(space(e, QString(), QStringLiteral("DIRECT_MESSAGE")))});
    // The failure is the scan's issue, not its end, and only where the mirror needed the names;
    // the senders keep what the messages said.
    QCOMPARE(issueTexts(input),
        (QStringList{QStringLiteral("A thread -: Google profile name lookup failed: Quota")}));
    // A name not found costs no message: every space was read.
    QVERIFY(input.unreadSpaceIDs.isEmpty());
    // One thread each from A, C and E and two from D. B has none.
    QCOMPARE(input.threads.size(), 5);
    // The failed lookup leaves the signals as they were: "Dee" came with the message itself, and
    // the others stay without a name.
    for (const GoogleChatThreadSignal& thread : input.threads) {
        QCOMPARE(thread.root.senderDisplayName,
            thread.root.id == d + "/messages/1" ? std::optional<QString>(QStringLiteral("Dee"))
                                                : std::nullopt);
    }
    // The threads follow the order of the spaces, and as B has none, index 1 is the root from C.
    // Its sender users/3 is shown by the id part of the user name.
    QCOMPARE(GoogleChatClassifier::displayName(input.threads.at(1).root), QStringLiteral("3"));
}

namespace {

// Two spaces that are not mirrored, whose messages carry user names only, as the Chat API gives
// them to a signed-in user: a support space with a new thread and a reply that mentions the
// viewer in the viewer's own thread, and a direct message without a name of its own.
const QString supportSpace = QStringLiteral("spaces/U");
// The space itself has no display name, so the title of the conversation depends on the name of
// the other person.
const QString directSpace = QStringLiteral("spaces/DM");
// These three have long numeric ids. When no name is found they show as "Google Chat user",
// whereas the short id in the test above was shown as it is.
const QString ann = QStringLiteral("users/111111111");
const QString cleo = QStringLiteral("users/333333333");
const QString dev = QStringLiteral("users/444444444");

// Returned by value, so a test can still add names or an error before it starts serving its own
// copy.
FakeGoogleChatService unnamedSendersChat()
{
    FakeGoogleChatService chat;
    const QString u = supportSpace;
    const QString d = directSpace;
    chat.viewerBySpace = {{u, viewer}, {d, viewer}};
    // The chained call returns a reference to a temporary, and initializing a Msg from it copies
    // the message before the temporary is gone.
    const Msg question
        = Msg(u + "/messages/1", ann, at(9)).thread(u + "/threads/1").set("text", "Is it down?");
    // The viewer started this thread, so it makes no new-thread item; the mention in its reply is
    // what should reach the inbox.
    const Msg announcement = Msg(u + "/messages/2", viewer, at(9, 10)).thread(u + "/threads/2");
    const Msg ask = Msg(u + "/messages/3", cleo, at(9, 20))
                        .reply(u + "/threads/2")
                        .mentioning(viewer)
                        .set("text", "Ready?");
    // Newest first, as a history is listed: 09:20, 09:10, 09:00.
    chat.historyBySpace.insert(u, {ask, announcement, question});
    chat.threadMessages.insert(u + "/threads/2", {announcement, ask});
    // The other person writes last, without any text the title could show.
    chat.historyBySpace.insert(d,
        {Msg(d + "/messages/2", dev, at(9, 40)).thread(d + "/threads/2").set("text", ""),
            Msg(d + "/messages/1", viewer, at(9, 30)).thread(d + "/threads/1")});
    return chat;
}

QList<GoogleChatSpaceSelection> unnamedSendersSpaces()
{
    // Neither selection sets the mirrored flag, so names are looked up here for the inbox alone.
    return {monitored(space(supportSpace, QStringLiteral("Support"))),
        monitored(space(directSpace, QString(), QStringLiteral("DIRECT_MESSAGE")))};
}

QList<NotificationItem> inboxItems(const GoogleChatPollInput& input)
{
    // Direct messages and mentions are marked as seen up to 08:00. The messages begin at 09:00, so
    // they count as new.
    PollCursor cursor;
    cursor.lastSeenByKind.insert(NotificationKind::googleChatDirectMessage, time(8));
    cursor.lastSeenByKind.insert(NotificationKind::googleChatMention, time(8));
    return GoogleChatClassifier().classify(input, account, cursor, true, time(12));
}

// When no item has the kind it returns a default item, so a missing one fails the comparisons that
// follow instead of dereferencing the end of the list. With several of a kind, the first is
// returned.
NotificationItem itemOfKind(const QList<NotificationItem>& items, NotificationKind kind)
{
    const auto found = std::find_if(
        items.begin(), items.end(), [kind](const NotificationItem& item) { return item.kind == kind; });
    return found == items.end() ? NotificationItem() : *found;
}

// Gives one list of names per People request, so its size is the number of requests and its
// contents show who was asked for. Other requests are skipped.
QList<QStringList> peopleRequests(const Harness& h)
{
    QList<QStringList> requests;
    for (const Request& request : h.server.requests()) {
        if (request.path() == QLatin1StringView("/v1/people:batchGet")) {
            requests.append(QUrlQuery(QUrl(QString::fromUtf8(request.target)))
                                .allQueryItemValues(QStringLiteral("resourceNames"), QUrl::FullyDecoded));
        }
    }
    return requests;
}

} // namespace

void GoogleChatScanTests::inboxSendersAreNamedOutsideMirroredSpaces()
{
    Harness h;
    FakeGoogleChatService chat = unnamedSendersChat();
    // Each key is the user name with "people/" in place of "users/", which is the form that the
    // People requests use.
    chat.peopleNames = {{QStringLiteral("people/111111111"), QStringLiteral("Ann Lee")},
        {QStringLiteral("people/333333333"), QStringLiteral("Cleo")},
        {QStringLiteral("people/444444444"), QStringLiteral("Dev Patel")}};
    chat.serve(h.server);

    const GoogleChatPollInput input = scan(h, unnamedSendersSpaces());
    QVERIFY2(input.issues.isEmpty(), qPrintable(issueTexts(input).join('\n')));
    const QList<NotificationItem> items = inboxItems(input);
    // One item each for the customer thread, the mention and the direct message.
    QCOMPARE(items.size(), 3);

    const NotificationItem thread = itemOfKind(items, NotificationKind::googleChatCustomerThread);
    QCOMPARE(thread.actor, std::optional<QString>(QStringLiteral("Ann Lee")));
    QCOMPARE(thread.detail, QStringLiteral("Ann Lee started a Google Chat thread"));
    const NotificationItem mention = itemOfKind(items, NotificationKind::googleChatMention);
    // The mention names the person who wrote the reply, not the viewer who started its thread.
    QCOMPARE(mention.actor, std::optional<QString>(QStringLiteral("Cleo")));
    QCOMPARE(mention.detail, QStringLiteral("Cleo mentioned you"));
    // The conversation is named after the person on the other side, not after its space.
    const NotificationItem direct = itemOfKind(items, NotificationKind::googleChatDirectMessage);
    // The id is built from the space and not from a message or thread, so each new message renews
    // the same item.
    QCOMPARE(direct.id, QStringLiteral("googleChatDirectMessage:") + directSpace);
    QCOMPARE(direct.actor, std::optional<QString>(QStringLiteral("Dev Patel")));
    QCOMPARE(direct.title, QStringLiteral("Direct message from Dev Patel"));
    QCOMPARE(direct.contextLabel, QStringLiteral("Dev Patel"));
    QCOMPARE(direct.detail, QStringLiteral("Dev Patel sent you a direct message"));

    // One batch for the other people only: not the viewer, not the users a message mentions.
    QCOMPARE(peopleRequests(h),
        (QList<QStringList>{{QStringLiteral("people/111111111"), QStringLiteral("people/333333333"),
            QStringLiteral("people/444444444")}}));

    // Within a day the names come from the cache, without asking People again.
    h.clock.advance(3600);
    // Counts the requests so far, so that the second scan can be shown to have sent some.
    const qsizetype asked = h.server.requests().size();
    const QList<NotificationItem> again = inboxItems(scan(h, unnamedSendersSpaces()));
    // The log covers both scans, so 1 means that the second one sent no People request.
    QCOMPARE(peopleRequests(h).size(), 1);
    // Guards the check above, which would also hold if the second scan had sent nothing at all.
    QVERIFY(h.server.requests().size() > asked);
    QCOMPARE(itemOfKind(again, NotificationKind::googleChatDirectMessage).contextLabel,
        QStringLiteral("Dev Patel"));
    QCOMPARE(itemOfKind(again, NotificationKind::googleChatCustomerThread).actor,
        std::optional<QString>(QStringLiteral("Ann Lee")));
}

void GoogleChatScanTests::unnamedInboxSendersKeepTheirFallbackWhenPeopleFails()
{
    Harness h;
    FakeGoogleChatService chat = unnamedSendersChat();
    // The error is set before serving and affects the People lookup alone; the chat requests
    // succeed.
    chat.peopleError = QStringLiteral("The caller does not have permission");
    chat.serve(h.server);

    const GoogleChatPollInput input = scan(h, unnamedSendersSpaces());
    // Nothing here is mirrored: the inbox keeps its fallback names without an issue on every poll.
    QVERIFY(issueTexts(input).isEmpty());
    const QList<NotificationItem> items = inboxItems(input);
    QCOMPARE(items.size(), 3);
    // The fallback applies to all three kinds of item, so a failed lookup does not cost the inbox
    // an entry.
    for (const NotificationItem& item : items) {
        QCOMPARE(item.actor, std::optional<QString>(QStringLiteral("Google Chat user")));
    }
    const NotificationItem direct = itemOfKind(items, NotificationKind::googleChatDirectMessage);
    // With no name for the space or the person, the label becomes a general one, while the title
    // still mentions the sender's fallback name.
    QCOMPARE(direct.contextLabel, QStringLiteral("Direct message"));
    QCOMPARE(direct.title, QStringLiteral("Direct message from Google Chat user"));
    // A single attempt: nothing was cached, so the next scan asks again.
    QCOMPARE(peopleRequests(h).size(), 1);
    // No recorded wait means that the failed lookup was not tried again within the scan.
    QVERIFY(h.clock.sleeps().isEmpty());
    scan(h, unnamedSendersSpaces());
    QCOMPARE(peopleRequests(h).size(), 2);
}

void GoogleChatScanTests::scanIntoTheInbox()
{
    Harness h;
    FakeGoogleChatService chat;
    const QString s = QStringLiteral("spaces/S");
    const QString d = QStringLiteral("spaces/D");
    chat.viewerBySpace = {{s, viewer}, {d, viewer}};
    // Two customer threads, of which one is answered by the viewer. The history shows only their
    // roots; the answer comes to light when the thread itself is listed.
    chat.historyBySpace.insert(s,
        {Msg(s + "/messages/answered", QStringLiteral("users/ann"), at(9, 10))
                .thread(s + "/threads/answered"),
            Msg(s + "/messages/open", QStringLiteral("users/ann"), at(9))
                .thread(s + "/threads/open")
                .named("Ann")});
    // The viewer's reply of 09:20 is later than the customer's message of 09:10, which is what
    // makes the thread count as answered.
    chat.threadMessages.insert(s + "/threads/answered",
        {Msg(s + "/messages/ans", viewer, at(9, 20)).reply(s + "/threads/answered"),
            Msg(s + "/messages/answered", QStringLiteral("users/ann"), at(9, 10))
                .thread(s + "/threads/answered")});
    chat.historyBySpace.insert(d,
        {Msg(d + "/messages/2", QStringLiteral("users/bo"), at(10))
                .thread(d + "/threads/2")
                .set("text", "Ping?")});
    chat.serve(h.server);

    // This direct message has a display name, unlike the one in the tests above.
    GoogleChatSpace direct = space(d, QStringLiteral("Bo"), QStringLiteral("DIRECT_MESSAGE"));
    const GoogleChatPollInput input
        = scan(h, {monitored(space(s, QStringLiteral("Support"))), monitored(direct)});
    const GoogleChatClassifier classifier;
    PollCursor cursor;
    cursor.lastSeenByKind.insert(NotificationKind::googleChatDirectMessage, time(8));
    const QList<NotificationItem> items = classifier.classify(input, account, cursor, true, time(12));
    // The direct message and the open thread; the answered thread makes no item.
    QCOMPARE(items.size(), 2);
    // The direct message of 10:00 comes before the thread of 09:00.
    QCOMPARE(items.at(0).id, QStringLiteral("googleChatDirectMessage:spaces/D"));
    QCOMPARE(items.at(0).title, QStringLiteral("Ping?"));
    // Neither the message nor the People service has a name for the sender, so the space's display
    // name is used.
    QCOMPARE(items.at(0).actor, std::optional<QString>(QStringLiteral("Bo")));
    QCOMPARE(items.at(1).id, QStringLiteral("googleChatCustomerThread:spaces/S/threads/open"));
    QCOMPARE(items.at(1).detail, QStringLiteral("Ann started a Google Chat thread"));
    QCOMPARE(items.at(1).url, std::optional<QUrl>(QUrl(QStringLiteral("https://chat.example/spaces/S"))));

    // A stored item of the thread the viewer answered is now stale.
    NotificationItem stored = NotificationItem::make(
        QStringLiteral("googleChatCustomerThread:spaces/S/threads/answered"), NotificationSource::googleChat,
        NotificationKind::googleChatCustomerThread, s, QStringLiteral("Support"), s, QStringLiteral("t"),
        QStringLiteral("d"), std::nullopt, s + "/threads/answered", std::nullopt, time(9, 10));
    // Staleness is judged against what the scan has read. The stored item's thread was checked and
    // found answered, so its id is returned, while the open thread's item stays.
    QCOMPARE(classifier.staleItemIDs({stored, items.at(1)}, items, input, account), QSet<QString>{stored.id});
    QCOMPARE(classifier.diagnosticLines(input, account).first(),
        QStringLiteral("Support: history 2, roots 2, checked 2"));
}

// They write at 09:00, the viewer answers at 10:00, they write again at 10:05: the poll keeps
// the conversation in the inbox instead of dismissing the item of 09:00 it has just renewed.
void GoogleChatScanTests::directMessageWrittenAgainAfterTheAnswerStays()
{
    Harness h;
    FakeGoogleChatService chat;
    const QString d = QStringLiteral("spaces/D");
    chat.viewerBySpace.insert(d, viewer);
    // Each message has a thread of its own, so the answer is not a reply to the message it
    // answers. In a direct message the conversation as a whole has to be compared, not the single
    // thread.
    chat.historyBySpace.insert(d,
        {Msg(d + "/messages/3", QStringLiteral("users/bo"), at(10, 5)).thread(d + "/threads/3"),
            Msg(d + "/messages/2", viewer, at(10)).thread(d + "/threads/2"),
            Msg(d + "/messages/1", QStringLiteral("users/bo"), at(9)).thread(d + "/threads/1")});
    chat.serve(h.server);

    const GoogleChatPollInput input
        = scan(h, {monitored(space(d, QStringLiteral("Bo"), QStringLiteral("DIRECT_MESSAGE")))});
    const GoogleChatClassifier classifier;
    PollCursor cursor;
    cursor.lastSeenByKind.insert(NotificationKind::googleChatDirectMessage, time(8));
    const QList<NotificationItem> items = classifier.classify(input, account, cursor, true, time(12));
    // Two messages from the other person make one item, because its id is that of the space.
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().id, QStringLiteral("googleChatDirectMessage:spaces/D"));
    // The item takes the time of the message after the viewer's answer. With 09:00 it would look
    // answered at 10:00.
    QCOMPARE(items.first().createdAt, time(10, 5));

    // Has the same id as the fresh item but the time of the first message. Taken alone it would be
    // stale, since the viewer wrote after 09:00.
    const NotificationItem stored = NotificationItem::make(QStringLiteral("googleChatDirectMessage:spaces/D"),
        NotificationSource::googleChat, NotificationKind::googleChatDirectMessage, d, QStringLiteral("Bo"), d,
        QStringLiteral("t"), QStringLiteral("d"), std::nullopt, d, std::nullopt, time(9));
    // The items of this poll are passed along with the stored one. Its id is among them, so it has
    // been renewed and must not be dismissed.
    QVERIFY(classifier.staleItemIDs({stored}, items, input, account).isEmpty());
}

void GoogleChatScanTests::cancelledScanFails()
{
    Harness h;
    FakeGoogleChatService chat;
    chat.viewerBySpace.insert(QStringLiteral("spaces/S"), viewer);
    chat.serve(h.server);
    std::stop_source stop;
    // Requested before the scan is started, so it is caught before even the first membership
    // request.
    stop.request_stop();
    // The scan ends as cancelled rather than returning a result that looks like an empty inbox,
    // and a request it never sent leaves nothing in the call log.
    QVERIFY_THROWS_EXCEPTION(CancellationError,
        awaitTask(h.client->scanThreads(
            scanOptions({monitored(space(QStringLiteral("spaces/S"), "S"))}), stop.get_token())));
    QVERIFY(h.server.requests().isEmpty());
    QVERIFY(h.calls().isEmpty());
}

namespace {

// How a stop catches the scan at its target request.
enum class Interruption {
    // The server holds the request unanswered.
    inTheRequest,
    // The answer demands a wait with Retry-After.
    inARateLimitWait,
    // The connection closes without an answer, and the client backs off before trying again.
    inARetryBackOff,
};

// Two monitored spaces, the first mirrored so the scan ends with a People lookup. Unstopped, the
// scan sends these requests in this order: every space's viewer and newest messages first.
const QStringList twoSpaceScanRequests{
    QStringLiteral("/v1/spaces/S/members/Viewer@Example.com"),
    QStringLiteral("/v1/spaces/S/messages | createTime > \"2026-03-01T08:00:00.000000Z\""),
    QStringLiteral("/v1/spaces/T/members/Viewer@Example.com"),
    QStringLiteral("/v1/spaces/T/messages | createTime > \"2026-03-01T08:00:00.000000Z\""),
    QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/root"),
    QStringLiteral("/v1/spaces/S/messages | thread.name = spaces/S/threads/old"),
    QStringLiteral("/v1/spaces/T/messages | thread.name = spaces/T/threads/1"),
    QStringLiteral("/v1/people:batchGet"),
};

FakeGoogleChatService twoSpaceChat()
{
    FakeGoogleChatService chat;
    const QString s = QStringLiteral("spaces/S");
    const QString t = QStringLiteral("spaces/T");
    // Changing these messages changes the requests that the scan sends, and the list above has to
    // be adjusted with them: one listing for each root, one for each follow-up thread, and the
    // lookup at the end.
    chat.viewerBySpace = {{s, viewer}, {t, viewer}};
    chat.historyBySpace.insert(s,
        {Msg(s + "/messages/r", QStringLiteral("users/12"), at(9, 40)).reply(s + "/threads/old"),
            Msg(s + "/messages/root", QStringLiteral("users/11"), at(9)).thread(s + "/threads/root")});
    chat.threadMessages.insert(s + "/threads/old",
        {Msg(s + "/messages/r", QStringLiteral("users/12"), at(9, 40)).reply(s + "/threads/old")});
    chat.historyBySpace.insert(
        t, {Msg(t + "/messages/1", QStringLiteral("users/21"), at(9)).thread(t + "/threads/1")});
    return chat;
}

QList<GoogleChatSpaceSelection> twoSpaces()
{
    // The stop tests pick a request by its index, so the order of these two spaces is part of what
    // they check.
    return {monitored(space(QStringLiteral("spaces/S"), QStringLiteral("Support")), true),
        monitored(space(QStringLiteral("spaces/T"), QStringLiteral("Team")))};
}

// Must give the same form as the entries of twoSpaceScanRequests, "path | filter" or the bare
// path, since the stop tests recognise their target by comparing the two.
QString requestLine(const Request& request)
{
    const QString filter = request.queryItemValue(QStringLiteral("filter"));
    return request.path() + (filter.isEmpty() ? QString() : QStringLiteral(" | ") + filter);
}

} // namespace

// The macro specializes a Qt template and therefore has to stand at global scope, after the enum
// is complete and before the test data uses it as a column.
Q_DECLARE_METATYPE(Interruption)

void GoogleChatScanTests::stopEndsTheScanAtOnce_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<Interruption>("interruption");
    // The numbers are indexes into twoSpaceScanRequests. They cover one request of each kind: the
    // first space's viewer and history, its root thread and its follow-up thread.
    const QList<std::pair<const char*, int>> steps{
        {"viewer lookup", 0}, {"history", 1}, {"root thread", 4}, {"follow-up thread", 5}};
    for (const auto& [step, target] : steps) {
        // Each of the four steps gets three rows, one per interruption. With the People row below
        // that makes 13.
        QTest::addRow("%s, in the request", step) << target << Interruption::inTheRequest;
        QTest::addRow("%s, in a rate-limit wait", step) << target << Interruption::inARateLimitWait;
        QTest::addRow("%s, in a retry back-off", step) << target << Interruption::inARetryBackOff;
    }
    // People requests are sent once and never wait.
    QTest::addRow("people lookup, in the request")
        << int(twoSpaceScanRequests.size() - 1) << Interruption::inTheRequest;
}

void GoogleChatScanTests::stopEndsTheScanAtOnce()
{
    QFETCH(int, target);
    QFETCH(Interruption, interruption);
    // Declared before the harness, which keeps a pointer to it, so that it is destroyed after the
    // harness.
    HoldingClock clock;
    Harness h(nullptr, Harness::Renewal::scripted, &clock);
    const FakeGoogleChatService chat = twoSpaceChat();
    const QString targetLine = twoSpaceScanRequests.at(target);
    // Answers every request but the target as the fake service would, so the scan arrives at the
    // chosen step in its normal way. The locals are captured by reference and have to stay alive
    // while requests come in.
    h.server.setHandler([&](const Request& request) {
        if (requestLine(request) != targetLine) {
            return chat.handle(request);
        }
        switch (interruption) {
        case Interruption::inTheRequest:
            return Reply::silent();
        case Interruption::inARateLimitWait:
            // The 30 is in seconds and comes back below as the length of the recorded wait.
            return withRetryAfter(failure(429, QStringLiteral("Slow down")), "30");
        case Interruption::inARetryBackOff:
            return Reply::closing();
        }
        // The switch covers each enumerator and returns in every case, so this line just gives the
        // lambda a value on every path.
        return Reply::closing();
    });

    std::stop_source stop;
    // Queued, so the stop arrives while the request or the wait is in progress.
    if (interruption == Interruption::inTheRequest) {
        // The test object outlives the single row, but the connection goes away with the server
        // that sends the signal, so rows do not affect each other.
        connect(
            &h.server, &LoopbackHTTPServer::requestReceived, this,
            [&] {
                // The newest entry in the log is compared, so earlier requests pass without a
                // stop.
                if (requestLine(h.server.requests().last()) == targetLine) {
                    stop.request_stop();
                }
            },
            Qt::QueuedConnection);
    } else {
        // No line has to be compared here: the other requests are answered normally, so the first
        // wait to begin belongs to the target.
        connect(
            &clock, &HoldingClock::sleepStarted, this, [&] { stop.request_stop(); }, Qt::QueuedConnection);
    }

    QVERIFY_THROWS_EXCEPTION(
        CancellationError, awaitTask(h.client->scanThreads(scanOptions(twoSpaces()), stop.get_token())));

    // Nothing was tried after the stopped request: the call log ends with it, and no later wait
    // began.
    QStringList expected;
    // Takes the requests up to and including the target. The call log records URLs, of which the
    // path is compared, so the part after " | " is cut off.
    for (const QString& line : twoSpaceScanRequests.mid(0, target + 1)) {
        expected.append(line.section(QStringLiteral(" | "), 0, 0));
    }
    QStringList logged;
    for (const APICallLogEntry& call : h.calls()) {
        logged.append(call.url.path());
    }
    // Both lists are sorted, so this compares which calls were logged and how often. The order of
    // sending is checked on the server's side below.
    expected.sort();
    logged.sort();
    QCOMPARE(logged, expected);
    QStringList sent;
    for (const Request& request : h.server.requests()) {
        sent.append(requestLine(request));
    }
    // The network layer may resend a request whose connection closed unanswered.
    sent.removeDuplicates();
    // The lines of the expected list differ from one another, so removing duplicates cannot hide a
    // request that was really missing or extra.
    QCOMPARE(sent, twoSpaceScanRequests.mid(0, target + 1));
    // The one wait the scan began is the one it was stopped in.
    const QMap<Interruption, QList<double>> waits{{Interruption::inTheRequest, {}},
        {Interruption::inARateLimitWait, {30}}, {Interruption::inARetryBackOff, {0.35}}};
    // A stop during a request leaves no wait at all, the rate limit leaves the 30 seconds from the
    // header, and a closed connection leaves the first back-off of 0.35 seconds. A second entry
    // would mean that the client had tried again after the stop.
    QCOMPARE(clock.sleeps(), waits.value(interruption));
}

void GoogleChatScanTests::stopDuringTokenRenewalEndsTheScan()
{
    Harness h;
    const FakeGoogleChatService chat = twoSpaceChat();
    chat.serve(h.server);
    // Forces the scan to get a new token before it can send its first request.
    h.expireToken();
    // Keeps the renewal open until release() is called, so the stop can be placed in the middle of
    // it.
    h.refresher->held = true;
    std::stop_source stop;
    // The task begins to run when it is created, not when it is awaited: the next line already
    // finds the renewal under way.
    auto scan = h.client->scanThreads(scanOptions(twoSpaces()), stop.get_token());
    QCOMPARE(h.refresher->calls, 1);
    // The order matters. Stopping after the release would let the scan go on with the new token
    // before it saw the stop.
    stop.request_stop();
    // The renewal belongs to no caller: it runs to its end and its token is kept.
    h.refresher->release();
    // The task is moved into awaitTask, as it is awaited once and not used again.
    QVERIFY_THROWS_EXCEPTION(CancellationError, awaitTask(std::move(scan)));
    // The renewed token was stored although the scan that asked for it had ended, so the next
    // caller need not renew again.
    QCOMPARE(h.tokens.token->accessToken, QStringLiteral("token-2"));
    // The scan notices the stop after the renewal and before the first request, so neither the
    // server nor the call log has an entry.
    QVERIFY(h.server.requests().isEmpty());
    QVERIFY(h.calls().isEmpty());
}

QTEST_GUILESS_MAIN(GoogleChatScanTests)
#include "tst_google_chat_scan.moc"
