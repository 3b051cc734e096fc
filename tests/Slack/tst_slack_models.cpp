/*
 * Checks the Slack records and text helpers through Qt Test: which users count as internal, how
 * message timestamps become times, how records compare, hash and travel through JSON, and how
 * mentions are cut out of message text. Table-driven tests come in pairs, where the slot ending in
 * _data fills rows and its partner runs once per row and fetches the columns by name. Most message
 * records come from one helper that fixes the team, channel and author, so a test states just the
 * timestamps and reactions it depends on. A shared scan time is the fallback for unreadable
 * timestamps, which makes a failed parse visible as that exact value.
 */
#include "Foundation/Json.h"
#include "Slack/SlackMarkup.h"
#include "Slack/SlackModels.h"
#include "Slack/SlackTimestamp.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// Lies far from the times in the timestamp rows, so a result equal to it can only come from the
// fallback.
const Timestamp scanTime = Timestamp::fromUnixSeconds(1'800'000'000);

// Passes no id and no creation time, so make() has to derive both: the id from T1, C1 and ts, the
// time from ts, with scanTime as the last resort. Tests that compare ids or thread keys rely on
// the fixed T1 and C1.
SlackMessageSignal message(
    const QString& ts, std::optional<QString> threadTS = std::nullopt, QSet<QString> reactions = {})
{
    return SlackMessageSignal::make(std::nullopt, QStringLiteral("T1"), QStringLiteral("C1"),
        QStringLiteral("#support"), SlackChannelMode::customerChannel, QStringLiteral("U1"), std::nullopt,
        QStringLiteral("hello"), ts, std::move(threadTS), std::move(reactions), std::nullopt, std::nullopt,
        scanTime);
}

} // namespace

// Qt Test finds the tests through the private slots and pairs a table with its test by name alone,
// so renaming a slot means renaming its _data partner too.
class SlackModelsTests : public QObject {
    Q_OBJECT

private slots:
    void userIsInternal_data();
    void userIsInternal();

    void timestampDate_data();
    void timestampDate();
    void timestampString_data();
    void timestampString();

    void messageCreationFillsIdentityAndTime();
    void rootAndThreadReply_data();
    void rootAndThreadReply();

    void accountEqualityCoversEveryField();
    void setsCompareWithoutOrderButListsWithOrder();
    void canonicallyEquivalentTextsAreEqual();

    void userJsonLeavesOutAbsentMembers();
    void issueJsonLeavesOutAbsentThread();
    void recordsRoundTripThroughJson();
    void requiredMembersFailTheReading_data();
    void requiredMembersFailTheReading();

    void mentionedUserIDs_data();
    void mentionedUserIDs();
    void splitDropsEmptyPieces_data();
    void splitDropsEmptyPieces();
};

// The rows are judged against an account of team T1 whose own user is UME.
void SlackModelsTests::userIsInternal_data()
{
    QTest::addColumn<SlackUser>("user");
    QTest::addColumn<bool>("internal");
    const auto make = [](const std::optional<QString>& team, bool bot, bool stranger) {
        return SlackUser{QStringLiteral("U5"), team, QStringLiteral("dana"), bot, stranger};
    };
    QTest::newRow("same team") << make(QStringLiteral("T1"), false, false) << true;
    QTest::newRow("other team") << make(QStringLiteral("T2"), false, false) << false;
    // A missing team is taken as the account's own team; only a team that is present and different
    // makes the user external.
    QTest::newRow("no team") << make(std::nullopt, false, false) << true;
    QTest::newRow("bot of the team") << make(QStringLiteral("T1"), true, false) << false;
    // The bot and stranger flags each overrule a matching team, and the next row shows that the
    // stranger flag also overrules a missing one.
    QTest::newRow("stranger of the team") << make(QStringLiteral("T1"), false, true) << false;
    QTest::newRow("stranger without team") << make(std::nullopt, false, true) << false;
    // Having the account's own user ID does not help: UME with team T2 is still external to T1.
    QTest::newRow("the viewer in another team")
        << SlackUser{QStringLiteral("UME"), QStringLiteral("T2"), std::nullopt, false, false} << false;
}

void SlackModelsTests::userIsInternal()
{
    QFETCH(SlackUser, user);
    QFETCH(bool, internal);
    const SlackAccount account{QStringLiteral("T1"), std::nullopt, QStringLiteral("UME"), std::nullopt};
    QCOMPARE(user.isInternal(account), internal);
}

void SlackModelsTests::timestampDate_data()
{
    QTest::addColumn<QString>("text");
    // An empty optional marks text that must be rejected, in which case the test expects the
    // fallback time.
    QTest::addColumn<std::optional<double>>("unixSeconds");
    QTest::newRow("six decimals") << QStringLiteral("12.000100") << std::optional<double>(12.0001);
    QTest::newRow("integer") << QStringLiteral("12") << std::optional<double>(12);
    QTest::newRow("exponent") << QStringLiteral("1.5e2") << std::optional<double>(150);
    QTest::newRow("fraction of a day") << QStringLiteral("86400.25") << std::optional<double>(86400.25);
    QTest::newRow("empty") << QString() << std::optional<double>();
    // The whole text has to be the number. Blanks are not trimmed on either side, so " 12" and "12
    // " both end in the fallback although 12 itself would parse.
    QTest::newRow("leading blank") << QStringLiteral(" 12") << std::optional<double>();
    QTest::newRow("leading tab") << QStringLiteral("\t12") << std::optional<double>();
    QTest::newRow("trailing blank") << QStringLiteral("12 ") << std::optional<double>();
    QTest::newRow("trailing letter") << QStringLiteral("12x") << std::optional<double>();
    // Common number parsers such as strtod accept inf, nan and 0x10, so these rows hold the
    // reading to finite decimal numbers.
    QTest::newRow("infinity") << QStringLiteral("inf") << std::optional<double>();
    QTest::newRow("not a number") << QStringLiteral("nan") << std::optional<double>();
    QTest::newRow("hexadecimal") << QStringLiteral("0x10") << std::optional<double>();
    // 1e400 is beyond the largest double, about 1.8e308, and must count as unreadable instead of
    // becoming infinity.
    QTest::newRow("overflow") << QStringLiteral("1e400") << std::optional<double>();
}

void SlackModelsTests::timestampDate()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, unixSeconds);
    const Timestamp expected = unixSeconds ? Timestamp::fromUnixSeconds(*unixSeconds) : scanTime;
    QCOMPARE(SlackTimestamp::date(text, scanTime), expected);
}

void SlackModelsTests::timestampString_data()
{
    QTest::addColumn<double>("unixSeconds");
    QTest::addColumn<QString>("text");
    // Six decimals are written even when they are all zeros, so whole seconds keep their fraction.
    QTest::newRow("epoch") << 0.0 << QStringLiteral("0.000000");
    QTest::newRow("half second") << 12.5 << QStringLiteral("12.500000");
    QTest::newRow("quarter past a day") << 86400.25 << QStringLiteral("86400.250000");
    // Digits past the sixth are rounded, not cut off: 12.0000004 drops to 12.000000, while
    // 12.0000006 rises to 12.000001.
    QTest::newRow("rounds down") << 12.0000004 << QStringLiteral("12.000000");
    QTest::newRow("rounds up") << 12.0000006 << QStringLiteral("12.000001");
    // A ten-digit value shows that neither thousands separators nor an exponent gets into the
    // text.
    QTest::newRow("no grouping") << 1'800'000'000.5 << QStringLiteral("1800000000.500000");
}

void SlackModelsTests::timestampString()
{
    QFETCH(double, unixSeconds);
    QFETCH(QString, text);
    QCOMPARE(SlackTimestamp::string(Timestamp::fromUnixSeconds(unixSeconds)), text);
}

void SlackModelsTests::messageCreationFillsIdentityAndTime()
{
    const SlackMessageSignal made = message(QStringLiteral("12.000100"));
    QCOMPARE(made.id, QStringLiteral("T1:C1:12.000100"));
    QCOMPARE(made.createdAt, Timestamp::fromUnixSeconds(12.0001));
    QVERIFY(!made.userTeamID && !made.threadTS && !made.permalink);

    // The id takes ts as it stands, even when it is no number; only the creation time falls back
    // to scanTime.
    const SlackMessageSignal unreadable = message(QStringLiteral("soon"));
    QCOMPARE(unreadable.id, QStringLiteral("T1:C1:soon"));
    QCOMPARE(unreadable.createdAt, scanTime);

    // An explicit id and creation time win over the derived ones: ts would give T1:C1:12.000100
    // and 12.0001 seconds, yet custom and 99 must remain. No fallback time is passed here.
    const SlackMessageSignal given = SlackMessageSignal::make(QStringLiteral("custom"), QStringLiteral("T1"),
        QStringLiteral("C1"), QStringLiteral("#support"), SlackChannelMode::customerQuestions,
        QStringLiteral("U1"), QStringLiteral("T9"), QString(), QStringLiteral("12.000100"), std::nullopt, {},
        std::nullopt, Timestamp::fromUnixSeconds(99));
    QCOMPARE(given.id, QStringLiteral("custom"));
    QCOMPARE(given.createdAt, Timestamp::fromUnixSeconds(99));
    QCOMPARE(given.userTeamID, std::optional<QString>(QStringLiteral("T9")));
}

void SlackModelsTests::rootAndThreadReply_data()
{
    QTest::addColumn<QString>("ts");
    QTest::addColumn<std::optional<QString>>("threadTS");
    QTest::addColumn<QString>("rootTS");
    QTest::addColumn<bool>("isReply");
    QTest::newRow("outside a thread")
        << QStringLiteral("12.000100") << std::optional<QString>() << QStringLiteral("12.000100") << false;
    // A thread's first message can carry its own ts as threadTS. It must not count as a reply, so
    // the two values have to be compared; testing whether threadTS is present is not enough.
    QTest::newRow("thread root") << QStringLiteral("12.000100")
                                 << std::optional<QString>(QStringLiteral("12.000100"))
                                 << QStringLiteral("12.000100") << false;
    QTest::newRow("reply") << QStringLiteral("50.000200")
                           << std::optional<QString>(QStringLiteral("12.000100"))
                           << QStringLiteral("12.000100") << true;
}

void SlackModelsTests::rootAndThreadReply()
{
    QFETCH(QString, ts);
    QFETCH(std::optional<QString>, threadTS);
    QFETCH(QString, rootTS);
    QFETCH(bool, isReply);
    const SlackMessageSignal made = message(ts, threadTS);
    QCOMPARE(made.rootTS(), rootTS);
    QCOMPARE(made.isThreadReply(), isReply);
    // The key is built from the root's ts, so a reply at 50.000200 to 12.000100 shares the key
    // T1:C1:12.000100 with the message that opened the thread.
    QCOMPARE(slackThreadKey(made), QStringLiteral("T1:C1:") + rootTS);
}

void SlackModelsTests::accountEqualityCoversEveryField()
{
    const SlackAccount a{QStringLiteral("T1"), QStringLiteral("Acme"), QStringLiteral("U1"), std::nullopt};
    SlackAccount b = a;
    QVERIFY(a == b);
    b.userName = QStringLiteral("dana");
    QVERIFY(!(a == b));
    // Restoring b first leaves the team name as the single difference in the next comparison.
    b = a;
    b.teamName = std::nullopt;
    QVERIFY(!(a == b));
}

void SlackModelsTests::setsCompareWithoutOrderButListsWithOrder()
{
    SlackMessageSignal first = message(QStringLiteral("1.0"));
    SlackMessageSignal second = first;
    // Both sets start empty and receive the same three IDs in different orders, so order is all
    // that could tell the messages apart.
    first.reactionUserIDs = {};
    second.reactionUserIDs = {};
    for (const QString& id : {QStringLiteral("U1"), QStringLiteral("U2"), QStringLiteral("U3")}) {
        first.reactionUserIDs.insert(id);
    }
    for (const QString& id : {QStringLiteral("U3"), QStringLiteral("U1"), QStringLiteral("U2")}) {
        second.reactionUserIDs.insert(id);
    }
    QVERIFY(first == second);
    // Equal values must hash equally, or QSet and QHash would treat them as different keys. The
    // hash therefore may not depend on the order in which the reactions are visited.
    QCOMPARE(qHash(first), qHash(second));

    const SlackMessageSignal replyA = message(QStringLiteral("2.0"), QStringLiteral("1.0"));
    const SlackMessageSignal replyB = message(QStringLiteral("3.0"), QStringLiteral("1.0"));
    const SlackThreadSignal ordered{first, {replyA, replyB}, {}};
    const SlackThreadSignal swapped{first, {replyB, replyA}, {}};
    QVERIFY(!(ordered == swapped));
    // Uses second in place of first to show that the thread comparison relies on the message's own
    // equality. The parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QVERIFY(ordered == (SlackThreadSignal{second, {replyA, replyB}, {}}));
}

void SlackModelsTests::canonicallyEquivalentTextsAreEqual()
{
    // Both spellings show the same word: é is one code point here, and e followed by the combining
    // accent U+0301 below. QString's own == compares code units, 4 against 5, so the records have
    // to compare text by canonical equivalence, and hash it that way too.
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    const SlackUser a{QStringLiteral("U1"), std::nullopt, composed, false, false};
    const SlackUser b{QStringLiteral("U1"), std::nullopt, decomposed, false, false};
    QVERIFY(a == b);
    QCOMPARE(qHash(a), qHash(b));
    const SlackAccount accountA{QStringLiteral("T1"), composed, QStringLiteral("U1"), std::nullopt};
    const SlackAccount accountB{QStringLiteral("T1"), decomposed, QStringLiteral("U1"), std::nullopt};
    QVERIFY(accountA == accountB);
}

void SlackModelsTests::userJsonLeavesOutAbsentMembers()
{
    const SlackUser user{QStringLiteral("U1"), std::nullopt, std::nullopt, true, false};
    const QJsonObject written = user.toJson();
    // Absent optionals leave no key behind, not even a null, while flags are written even when
    // false. QJsonObject::keys() returns sorted keys, so the expected list must be in alphabetical
    // order.
    QCOMPARE(written.keys(), (QStringList{"id", "isBot", "isStranger"}));
    QCOMPARE(readJson<SlackUser>(QJsonValue(written)), user);
}

void SlackModelsTests::issueJsonLeavesOutAbsentThread()
{
    const SlackScanIssue issue{QStringLiteral("C1"), QStringLiteral("#support"), std::nullopt,
        QStringLiteral("Slack returned ratelimited."), std::nullopt};
    const QJsonObject written = issue.toJson();
    QVERIFY(!written.contains(QStringLiteral("threadTS")));
    QVERIFY(!written.contains(QStringLiteral("threadTitle")));
    const SlackScanIssue read = readJson<SlackScanIssue>(QJsonValue(written));
    QCOMPARE(read.threadTS, std::nullopt);
    QCOMPARE(read, issue);

    // A thread's first message, when the scan knew it, goes along and comes back.
    SlackScanIssue titled = issue;
    titled.threadTS = QStringLiteral("1.5");
    titled.threadTitle = QStringLiteral("Is the API down?");
    QCOMPARE(readJson<SlackScanIssue>(QJsonValue(titled.toJson())), titled);
    // Differs from titled in the title alone, so equality has to take threadTitle into account.
    SlackScanIssue untitled = titled;
    untitled.threadTitle.reset();
    QVERIFY(untitled != titled);
}

void SlackModelsTests::recordsRoundTripThroughJson()
{
    // The root has its optional members filled in below and the reply leaves them empty, so one
    // thread carries both the present and the absent form through JSON.
    SlackMessageSignal root = message(QStringLiteral("12.000100"), QStringLiteral("12.000100"),
        {QStringLiteral("U2"), QStringLiteral("U3")});
    root.permalink = QUrl(QStringLiteral("https://acme.slack.test/archives/C1/p12000100"));
    root.userTeamID = QStringLiteral("T2");
    const SlackMessageSignal reply = message(QStringLiteral("13.5"), QStringLiteral("12.000100"));
    const QMap<QString, SlackUser> users{{QStringLiteral("U1"),
        SlackUser{QStringLiteral("U1"), QStringLiteral("T2"), QStringLiteral("dana"), false, true}}};
    const SlackThreadSignal thread{root, {reply}, users};
    // Goes all the way to bytes and back, so number and text formatting are tested along with the
    // member names. The creation time 12.0001 must survive this exactly for the threads to be
    // equal.
    const QByteArray threadText = serializeJson(thread.toJson());
    QCOMPARE(readJson<SlackThreadSignal>(threadText), thread);

    const SlackMentionSignal mention{reply, users};
    QCOMPARE(readJson<SlackMentionSignal>(serializeJson(mention.toJson())), mention);

    // Three different counts make a mix-up between the counters show in the comparison.
    const SlackChannelScanSummary summary{
        QStringLiteral("C1"), QStringLiteral("#support"), SlackChannelMode::customerQuestions, 40, 5, 7};
    const QJsonObject summaryJson = summary.toJson();
    // The mode is stored as a word, so reordering the enumerators leaves written data readable,
    // whereas changing this word would not.
    QCOMPARE(summaryJson.value(QStringLiteral("mode")).toString(), QStringLiteral("customerQuestions"));
    QCOMPARE(readJson<SlackChannelScanSummary>(QJsonValue(summaryJson)), summary);

    const SlackAccount account{
        QStringLiteral("T1"), QStringLiteral("Acme"), QStringLiteral("U1"), std::nullopt};
    QCOMPARE(readJson<SlackAccount>(serializeJson(account.toJson())), account);
}

void SlackModelsTests::requiredMembersFailTheReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("path");
    // Every row wraps a single record in one named member; that name selects the type to read and
    // appears in the expected path.
    QTest::newRow("user without isBot")
        << QByteArray(R"({"user":{"id":"U1","isStranger":false}})") << QStringLiteral("$.user.isBot");
    // For a required member, an explicit null fails just as a missing one does.
    QTest::newRow("user with null isStranger")
        << QByteArray(R"({"user":{"id":"U1","isBot":false,"isStranger":null}})")
        << QStringLiteral("$.user.isStranger");
    // A missing reaction list is an error and is not read as an empty one. The literal is two
    // adjacent raw strings that the compiler joins.
    QTest::newRow("message without reactionUserIDs")
        << QByteArray(R"({"message":{"id":"T1:C1:1","teamID":"T1","channelID":"C1","channelName":"#a",)"
                      R"("channelMode":"customerChannel","userID":"U1","text":"","ts":"1","createdAt":0}})")
        << QStringLiteral("$.message.reactionUserIDs");
    // An unknown mode fails the reading and names the member, with no default put in its place.
    QTest::newRow("message with unknown mode") << QByteArray(
        R"({"message":{"id":"T1:C1:1","teamID":"T1","channelID":"C1","channelName":"#a",)"
        R"("channelMode":"lurking","userID":"U1","text":"","ts":"1","reactionUserIDs":[],"createdAt":0}})")
                                               << QStringLiteral("$.message.channelMode");
    // The number 1 is not converted to the text "1".
    QTest::newRow("account with numeric team")
        << QByteArray(R"({"account":{"teamID":1,"userID":"U1"}})") << QStringLiteral("$.account.teamID");
}

void SlackModelsTests::requiredMembersFailTheReading()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);
    const QJsonObject document = parseJson(json).toObject();
    const QString member = document.keys().first();
    // Stays in place if the reading succeeds, so the final comparison fails with a telling value.
    QString failure = QStringLiteral("<no error>");
    try {
        const QJsonValue value = document.value(member);
        if (member == QLatin1String("user")) {
            (void)readJson<SlackUser>(value);
        } else if (member == QLatin1String("message")) {
            (void)readJson<SlackMessageSignal>(value);
        } else {
            (void)readJson<SlackAccount>(value);
        }
    } catch (DecodingError& error) {
        // The reader sees just the value, not the name it was stored under, so the caller adds
        // that name in front: isBot inside user becomes $.user.isBot. This changes the error,
        // hence the catch by non-const reference.
        error.prependMember(member);
        failure = error.path();
    }
    QCOMPARE(failure, path);
}

void SlackModelsTests::mentionedUserIDs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    // IDs come back in text order with repeats kept; a caller that needs distinct IDs must remove
    // duplicates.
    QTest::newRow("order and repeats")
        << QStringLiteral("<@U1> and <@U2>, again <@U1>") << QStringList{"U1", "U2", "U1"};
    QTest::newRow("display name") << QStringLiteral("hi <@U1|alice>") << QStringList{"U1"};
    QTest::newRow("empty mention") << QStringLiteral("<@>") << QStringList{};
    QTest::newRow("only bars") << QStringLiteral("<@||>") << QStringList{};
    // Empty pieces around the bar are skipped, so U2 is the first real piece and counts as the ID.
    QTest::newRow("leading bar") << QStringLiteral("<@|U2>") << QStringList{"U2"};
    QTest::newRow("channel link") << QStringLiteral("<#C1|general>") << QStringList{};
    QTest::newRow("special mention") << QStringLiteral("<!here>") << QStringList{};
    QTest::newRow("never closed") << QStringLiteral("a < b <@U1") << QStringList{};
    // The first open bracket runs up to the next closing one, giving "a <@U1", which does not
    // begin with an at sign. The inner bracket does not start a new mention.
    QTest::newRow("swallowed by an open bracket") << QStringLiteral("<a <@U1>") << QStringList{};
    // Matching works on whole characters as a reader sees them: a bracket joined with U+0338 is no
    // longer a bracket. The search goes on and still finds U2.
    QTest::newRow("bracket with combining mark") << QStringLiteral("<\u0338@U1> <@U2>") << QStringList{"U2"};
    QTest::newRow("at sign with combining mark") << QStringLiteral("<@\u0301U1>") << QStringList{};
    QTest::newRow("no text") << QString() << QStringList{};
}

void SlackModelsTests::mentionedUserIDs()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    QCOMPARE(SlackMarkup::mentionedUserIDs(text), ids);
}

void SlackModelsTests::splitDropsEmptyPieces_data()
{
    QTest::addColumn<QString>("text");
    // Counts cuts, not pieces, so a limit of 1 gives at most two pieces.
    QTest::addColumn<int>("maxSplits");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("one cut") << QStringLiteral("U1|alice|x") << 1 << QStringList{"U1", "alice|x"};
    // Skipped empty pieces do not use up a cut; otherwise "||U9" would keep a leading bar in its
    // remainder.
    QTest::newRow("leading separators skipped") << QStringLiteral("||U9") << 1 << QStringList{"U9"};
    // Once the cuts are spent the rest is taken verbatim: after U1 and its bar, "|x" keeps its own
    // bar.
    QTest::newRow("doubled separator after the cut")
        << QStringLiteral("U1||x") << 1 << QStringList{"U1", "|x"};
    // With two cuts, colons beyond the second stay in the last piece.
    QTest::newRow("two cuts keep the rest")
        << QStringLiteral("T1:C1:a:b") << 2 << QStringList{"T1", "C1", "a:b"};
    QTest::newRow("only separators") << QStringLiteral("|||") << 1 << QStringList{};
    QTest::newRow("empty") << QString() << 1 << QStringList{};
}

void SlackModelsTests::splitDropsEmptyPieces()
{
    QFETCH(QString, text);
    QFETCH(int, maxSplits);
    QFETCH(QStringList, pieces);
    // The separator is inferred from the row, so a row meant to be split at bars must not contain
    // a colon.
    const QString separator = text.contains(QLatin1Char(':')) ? QStringLiteral(":") : QStringLiteral("|");
    QCOMPARE(SlackMarkup::split(text, separator, maxSplits), pieces);
}

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SlackModelsTests)
#include "tst_slack_models.moc"
