/*
 * Checks the Google Chat value types: how each is written to JSON, read back, compared and hashed.
 * Most tests take a full message from message() or a JSON object from minimalMessageObject(),
 * change one thing and look at what follows. The rule running through them is that optional
 * members are left out when unset, defaulted members may be absent or null, and required members
 * raise DecodingError when missing. Tests with a _data partner run once per row of it. No state is
 * shared between tests, since the helpers build a new value on each call.
 */
#include "Foundation/Json.h"
#include "GoogleChat/GoogleChatModels.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// The one creation time used throughout. message() sets its update time 60 seconds later, so a
// reader that mixed up the two times would fail the round trip.
const Timestamp created = Timestamp::fromUnixSeconds(1'772'357'400); // 2026-03-01T09:30:00Z

// A message with both optional members, sender name and link, filled in, so a member lost on the
// way shows up as inequality. Tests that need a gap clear the member themselves. Nothing here sets
// senderIsBot.
GoogleChatMessageSignal message()
{
    return GoogleChatMessageSignal::make(QStringLiteral("spaces/S/messages/M"), QStringLiteral("spaces/S"),
        QStringLiteral("Support"), QStringLiteral("SPACE"), QStringLiteral("users/viewer"),
        QStringLiteral("users/alice"), QStringLiteral("Alice"), QStringLiteral("Hello"),
        QStringLiteral("spaces/S/threads/T"), true,
        {QStringLiteral("users/viewer"), QStringLiteral("users/bob")},
        {{QStringLiteral("users/viewer"), QStringLiteral("Me")},
            {QStringLiteral("users/bob"), QStringLiteral("Bob")}},
        QUrl(QStringLiteral("https://chat.example/room/S")), created, created + 60);
}

// Holds just the seven members a message cannot be read without. Adding a defaulted member here
// would weaken the default tests, and leaving out a required one would make every read of this
// object throw. createdAt is a JSON number taken from referenceSeconds().
QJsonObject minimalMessageObject()
{
    return QJsonObject{
        {"id", "spaces/S/messages/M"},
        {"spaceID", "spaces/S"},
        {"spaceDisplayName", "Support"},
        {"viewerUserName", "users/viewer"},
        {"senderName", "users/alice"},
        {"threadName", "spaces/S/threads/T"},
        {"createdAt", created.referenceSeconds()},
    };
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot named with _data first to fill the
// table for its namesake, so the two names must stay in step.
class GoogleChatModelsTests : public QObject {
    Q_OBJECT

private slots:
    void userIsBot_data();
    void userIsBot();
    void userStartsWithoutOptionalFields();
    void userRoundTripsAndLeavesAbsentMembersOut();

    void messageMadeWithoutUpdateTimeTakesItsCreationTime();
    void messageStartsWithoutSenderNameAndLink();
    void messageRoundTrips();
    void minimalMessageReadsWithDefaults_data();
    void minimalMessageReadsWithDefaults();
    void messageMissingRequiredMemberFails_data();
    void messageMissingRequiredMemberFails();
    void messageWithWrongTypeInDefaultedMemberFails();
    void messageWithoutTextOrLinkWritesEmptyTextAndNoLink();
    void mentionOrderCountsButMapInsertionOrderDoesNot();
    void directMessageSpaceIgnoresCase_data();
    void directMessageSpaceIgnoresCase();

    void threadWithoutRepliesRoundTrips();
    void threadWithoutRepliesMemberFails();
    void threadAndMentionCompareByTheirMessages();
    void summaryRoundTrips();
    void issueWithoutThreadLeavesTheMemberOut();
    void issueStartsWithoutThread();
};

// The type is matched without regard to case but otherwise exactly: "Bot" counts, while " BOT"
// with its leading blank does not. An absent type means not a bot.
void GoogleChatModelsTests::userIsBot_data()
{
    QTest::addColumn<std::optional<QString>>("type");
    QTest::addColumn<bool>("isBot");
    QTest::newRow("upper") << std::optional<QString>(QStringLiteral("BOT")) << true;
    QTest::newRow("lower") << std::optional<QString>(QStringLiteral("bot")) << true;
    QTest::newRow("mixed") << std::optional<QString>(QStringLiteral("Bot")) << true;
    QTest::newRow("human") << std::optional<QString>(QStringLiteral("HUMAN")) << false;
    QTest::newRow("leading blank") << std::optional<QString>(QStringLiteral(" BOT")) << false;
    QTest::newRow("absent") << std::optional<QString>() << false;
}

void GoogleChatModelsTests::userIsBot()
{
    QFETCH(std::optional<QString>, type);
    QFETCH(bool, isBot);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
    // without them the commas in the initializer would split the macro's arguments.
    QCOMPARE((GoogleChatUser{QStringLiteral("users/1"), std::nullopt, type}.isBot()), isBot);
}

void GoogleChatModelsTests::userStartsWithoutOptionalFields()
{
    GoogleChatUser user;
    user.name = QStringLiteral("users/1");
    QVERIFY(!user.displayName);
    QVERIFY(!user.type);
}

void GoogleChatModelsTests::userRoundTripsAndLeavesAbsentMembersOut()
{
    const GoogleChatUser bare{QStringLiteral("users/1"), std::nullopt, std::nullopt};
    // Comparing the whole object shows that unset members are left out, not written as null.
    QCOMPARE(bare.toJson(), (QJsonObject{{"name", "users/1"}}));
    QCOMPARE(readJson<GoogleChatUser>(QJsonValue(bare.toJson())), bare);

    const GoogleChatUser full{QStringLiteral("users/2"), QStringLiteral("Ann"), QStringLiteral("HUMAN")};
    QCOMPARE(readJson<GoogleChatUser>(QJsonValue(full.toJson())), full);
    // Equal users must hash alike, or lookups in hashed containers would miss them.
    QCOMPARE(qHash(readJson<GoogleChatUser>(QJsonValue(full.toJson()))), qHash(full));

    // The name is the one member a user cannot do without; a display name alone is refused.
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, readJson<GoogleChatUser>(QJsonValue(QJsonObject{{"displayName", "x"}})));
}

// The update time is the last argument of make() and is left off here, so updatedAt takes the
// value of createdAt.
void GoogleChatModelsTests::messageMadeWithoutUpdateTimeTakesItsCreationTime()
{
    const GoogleChatMessageSignal signal
        = GoogleChatMessageSignal::make(QStringLiteral("m"), QStringLiteral("s"), QStringLiteral("S"),
            QStringLiteral("SPACE"), QStringLiteral("v"), QStringLiteral("a"), std::nullopt, QString(),
            QStringLiteral("t"), false, {}, {}, std::nullopt, created);
    QCOMPARE(signal.updatedAt, created);
}

void GoogleChatModelsTests::messageStartsWithoutSenderNameAndLink()
{
    const GoogleChatMessageSignal signal;
    QVERIFY(!signal.senderDisplayName);
    QVERIFY(!signal.url);
    QVERIFY(!signal.isThreadReply);
}

void GoogleChatModelsTests::messageRoundTrips()
{
    // Goes through serialized text and back, where most other tests hand the object straight to
    // readJson. This also covers what writing and parsing do to numbers such as the timestamps.
    GoogleChatMessageSignal signal = message();
    // Set to true because false is the default, and a dropped member would then go unnoticed.
    signal.senderIsBot = true;
    const GoogleChatMessageSignal back
        = readJson<GoogleChatMessageSignal>(parseJson(serializeJson(signal.toJson())));
    QCOMPARE(back, signal);
    QCOMPARE(qHash(back), qHash(signal));
}

void GoogleChatModelsTests::minimalMessageReadsWithDefaults_data()
{
    QTest::addColumn<QJsonObject>("object");
    const QJsonObject minimal = minimalMessageObject();
    QTest::newRow("members absent") << minimal;
    QJsonObject nulls = minimal;
    // These nine keys are the defaulted and optional members. None is in the minimal object, so
    // each insert adds a null beside the required members and replaces nothing.
    for (const char* key : {"spaceType", "senderIsBot", "text", "isThreadReply", "mentionedUserNames",
             "mentionedUserDisplayNames", "senderDisplayName", "url", "updatedAt"}) {
        nulls.insert(QLatin1StringView(key), QJsonValue::Null);
    }
    QTest::newRow("members null") << nulls;
}

void GoogleChatModelsTests::minimalMessageReadsWithDefaults()
{
    QFETCH(QJsonObject, object);
    const GoogleChatMessageSignal signal = readJson<GoogleChatMessageSignal>(QJsonValue(object));
    QCOMPARE(signal.spaceType, QStringLiteral("SPACE"));
    QVERIFY(!signal.senderIsBot);
    // Null and empty QStrings compare equal, so this accepts either.
    QCOMPARE(signal.text, QString());
    QVERIFY(!signal.isThreadReply);
    QVERIFY(signal.mentionedUserNames.isEmpty());
    QVERIFY(signal.mentionedUserDisplayNames.isEmpty());
    QVERIFY(!signal.senderDisplayName);
    QVERIFY(!signal.url);
    QCOMPARE(signal.createdAt, created);
    // The reader falls back to the creation time just as make() does.
    QCOMPARE(signal.updatedAt, created);
}

void GoogleChatModelsTests::messageMissingRequiredMemberFails_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("asNull");
    // Two rows for each of seven keys, fourteen in all: once with the key removed and once with it
    // null. For a required member, null is no better than absence.
    for (const char* key :
        {"id", "spaceID", "spaceDisplayName", "viewerUserName", "senderName", "threadName", "createdAt"}) {
        QTest::addRow("%s missing", key) << QString::fromLatin1(key) << false;
        QTest::addRow("%s null", key) << QString::fromLatin1(key) << true;
    }
}

void GoogleChatModelsTests::messageMissingRequiredMemberFails()
{
    QFETCH(QString, member);
    QFETCH(bool, asNull);
    QJsonObject object = minimalMessageObject();
    if (asNull) {
        object.insert(member, QJsonValue::Null);
    } else {
        object.remove(member);
    }
    QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<GoogleChatMessageSignal>(QJsonValue(object)));
}

// Defaults stand in only for absent or null members. A value that is there but wrong is an error
// and is not quietly replaced.
void GoogleChatModelsTests::messageWithWrongTypeInDefaultedMemberFails()
{
    QJsonObject object = minimalMessageObject();
    object.insert("isThreadReply", "yes");
    QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<GoogleChatMessageSignal>(QJsonValue(object)));
    object = minimalMessageObject();
    // This value has the right JSON type, a string, but its text is not accepted as a URL.
    object.insert("url", "not a url at all ::");
    QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<GoogleChatMessageSignal>(QJsonValue(object)));
}

// Text is not optional, so it is written even when empty, while the unset sender name and link
// disappear from the object.
void GoogleChatModelsTests::messageWithoutTextOrLinkWritesEmptyTextAndNoLink()
{
    GoogleChatMessageSignal signal = message();
    signal.text.clear();
    signal.senderDisplayName.reset();
    signal.url.reset();
    const QJsonObject object = signal.toJson();
    QCOMPARE(object.value("text"), QJsonValue(QString()));
    QVERIFY(!object.contains("senderDisplayName"));
    QVERIFY(!object.contains("url"));
    QCOMPARE(readJson<GoogleChatMessageSignal>(QJsonValue(object)), signal);
}

void GoogleChatModelsTests::mentionOrderCountsButMapInsertionOrderDoesNot()
{
    GoogleChatMessageSignal a = message();
    GoogleChatMessageSignal b = message();
    // The list holds two different names, so reversing it is sure to change it.
    std::reverse(b.mentionedUserNames.begin(), b.mentionedUserNames.end());
    QVERIFY(a != b);

    GoogleChatMessageSignal c = message();
    // Emptied first so that both entries go in afresh, bob before viewer, the opposite of the
    // order in message(). Equality and hash must not notice.
    c.mentionedUserDisplayNames.clear();
    c.mentionedUserDisplayNames.insert(QStringLiteral("users/bob"), QStringLiteral("Bob"));
    c.mentionedUserDisplayNames.insert(QStringLiteral("users/viewer"), QStringLiteral("Me"));
    QCOMPARE(c, a);
    QCOMPARE(qHash(c), qHash(a));
}

void GoogleChatModelsTests::directMessageSpaceIgnoresCase_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("direct");
    QTest::newRow("upper") << QStringLiteral("DIRECT_MESSAGE") << true;
    QTest::newRow("lower") << QStringLiteral("direct_message") << true;
    QTest::newRow("space") << QStringLiteral("SPACE") << false;
    QTest::newRow("group") << QStringLiteral("GROUP_CHAT") << false;
}

void GoogleChatModelsTests::directMessageSpaceIgnoresCase()
{
    QFETCH(QString, type);
    QFETCH(bool, direct);
    GoogleChatMessageSignal signal = message();
    signal.spaceType = type;
    QCOMPARE(signal.isInDirectMessageSpace(), direct);
}

void GoogleChatModelsTests::threadWithoutRepliesRoundTrips()
{
    const GoogleChatThreadSignal thread{message(), {}};
    const QJsonObject object = thread.toJson();
    // A thread with no replies still writes the member, as an empty array. The reader insists on
    // it, as the next test shows.
    QCOMPARE(object.value("replies"), QJsonValue(QJsonArray()));
    QCOMPARE(readJson<GoogleChatThreadSignal>(QJsonValue(object)), thread);
}

// Unlike a message's mention list, which defaults to empty, replies must be present.
void GoogleChatModelsTests::threadWithoutRepliesMemberFails()
{
    QJsonObject object = GoogleChatThreadSignal{message(), {}}.toJson();
    object.remove("replies");
    QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<GoogleChatThreadSignal>(QJsonValue(object)));
}

void GoogleChatModelsTests::threadAndMentionCompareByTheirMessages()
{
    GoogleChatMessageSignal reply = message();
    reply.id = QStringLiteral("spaces/S/messages/R");
    const GoogleChatThreadSignal thread{message(), {reply}};
    QCOMPARE(readJson<GoogleChatThreadSignal>(QJsonValue(thread.toJson())), thread);
    QVERIFY(thread != (GoogleChatThreadSignal{message(), {}}));

    const GoogleChatMentionSignal mention{message()};
    QCOMPARE(readJson<GoogleChatMentionSignal>(QJsonValue(mention.toJson())), mention);
    // A mention hashes to the same value as the message it wraps.
    QCOMPARE(qHash(mention), qHash(message()));
}

void GoogleChatModelsTests::summaryRoundTrips()
{
    const GoogleChatSpaceScanSummary summary{QStringLiteral("spaces/S"), QStringLiteral("Support"), 12, 3, 3};
    QCOMPARE(readJson<GoogleChatSpaceScanSummary>(QJsonValue(summary.toJson())), summary);
    QJsonObject object = summary.toJson();
    // The counts are whole numbers; 2.5 must be refused, not rounded or cut to 2.
    object.insert("rootMessages", 2.5);
    QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<GoogleChatSpaceScanSummary>(QJsonValue(object)));
}

// Thread name and thread title are each optional and independent in the output: an issue can name
// a thread without a title, and the title key is then left out.
void GoogleChatModelsTests::issueWithoutThreadLeavesTheMemberOut()
{
    const GoogleChatScanIssue issue{QStringLiteral("spaces/S"), QStringLiteral("Support"), std::nullopt,
        QStringLiteral("failed"), std::nullopt};
    const QJsonObject object = issue.toJson();
    QVERIFY(!object.contains("threadName"));
    const GoogleChatScanIssue back = readJson<GoogleChatScanIssue>(QJsonValue(object));
    QCOMPARE(back, issue);
    QVERIFY(!back.threadName);

    const GoogleChatScanIssue withThread{QStringLiteral("spaces/S"), QStringLiteral("Support"),
        QStringLiteral("spaces/S/threads/T"), QStringLiteral("failed"), std::nullopt};
    QCOMPARE(readJson<GoogleChatScanIssue>(QJsonValue(withThread.toJson())), withThread);
    QVERIFY(withThread != issue);
    QVERIFY(!withThread.toJson().contains("threadTitle"));

    // The thread's first message, when the scan knew it, goes along and comes back.
    GoogleChatScanIssue titled = withThread;
    titled.threadTitle = QStringLiteral("Printer on fire");
    QCOMPARE(readJson<GoogleChatScanIssue>(QJsonValue(titled.toJson())), titled);
    // The title takes part in equality, so two issues differing only in it are distinct.
    QVERIFY(titled != withThread);
}

void GoogleChatModelsTests::issueStartsWithoutThread()
{
    QVERIFY(!GoogleChatScanIssue().threadName);
}

// Runs with a QCoreApplication and needs no display. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(GoogleChatModelsTests)
#include "tst_google_chat_models.moc"
