/*
 * Checks how a notification item and its two enums turn into JSON and back. Most tests start from
 * one complete sample item or a small JSON text, send it through the readers, the writer or the
 * factory function, and compare the resulting item or the exact error text. There are two readers,
 * one for a parsed document and one for raw text, and both are held to the same outcome on the
 * same input. Functions whose names end in _data fill a table, and Qt Test runs the matching test
 * once per row, so the column names and types there must agree with the QFETCH lines. The tests
 * share no mutable state and do not depend on running in a certain order.
 */
#include "Foundation/Json.h"
#include "Models/NotificationItem.h"
#include "Models/NotificationKind.h"
#include "Models/NotificationSource.h"

#include <QJsonDocument>
#include <QSet>
#include <QtTest>

#include <cmath>
#include <optional>

using namespace tarnwhistle;

namespace {

// Expects the text of a JSON object. On malformed text or an array Qt hands back an empty object,
// so a typo in a literal shows up later as a missing member and not as a parse error here.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Uses Qt's parser directly, so a test built on it does not depend on parseJson.
NotificationItem read(const char* json)
{
    return NotificationItem::fromJson(object(json));
}

// Gives every optional member except the two context arguments a value, so a member lost on the
// way through JSON shows up in a comparison. With both context arguments empty, make takes them
// from the repository name. The two times differ, so mixing them up is noticed as well. Several
// neighbouring arguments are plain strings, and swapping two of them still compiles.
NotificationItem sampleItem()
{
    return NotificationItem::make(QStringLiteral("reviewRequested:octo/hello#7"), NotificationSource::github,
        NotificationKind::reviewRequested, std::nullopt, std::nullopt, QStringLiteral("octo/hello"),
        QStringLiteral("Fix the parser"), QStringLiteral("PR requests your review"), QStringLiteral("mona"),
        QStringLiteral("octo/hello#7"), QUrl(QStringLiteral("https://github.com/octo/hello/pull/7")),
        Timestamp::fromReferenceSeconds(700000000.25), Timestamp::fromReferenceSeconds(700000100.5), true,
        false);
}

} // namespace

// Qt Test finds the private slots by name through the meta-object. A table function must be called
// exactly like its test plus _data, or the test runs without rows and its QFETCH lines fail.
class NotificationItemTests : public QObject {
    Q_OBJECT

private slots:
    void sourcesInOrder();
    void kindsInOrderWithTheirTexts_data();
    void kindsInOrderWithTheirTexts();
    void rawValuesMatchExactly_data();
    void rawValuesMatchExactly();

    void minimalDocumentTakesDefaults();
    void contextMembersAndOlderNames_data();
    void contextMembersAndOlderNames();
    void readingFailures_data();
    void readingFailures();
    void textReadingMatchesTheDocumentReading_data();
    void textReadingMatchesTheDocumentReading();

    void writesCurrentNamesOnly();
    void roundTripsWithAllFields();
    void makeFillsContextAndUpdateTime();
    void equalityCoversEveryFieldIdentityIsId();
};

// The order counts, since QList compares element by element. The raw value of a source is a
// different text from its display name: googleChat against "Google Chat".
void NotificationItemTests::sourcesInOrder()
{
    const QList<NotificationSource> expected{
        NotificationSource::github, NotificationSource::slack, NotificationSource::googleChat};
    QCOMPARE(allCases<NotificationSource>(), expected);
    QCOMPARE(displayName(NotificationSource::github), QStringLiteral("GitHub"));
    QCOMPARE(displayName(NotificationSource::slack), QStringLiteral("Slack"));
    QCOMPARE(displayName(NotificationSource::googleChat), QStringLiteral("Google Chat"));
    QCOMPARE(rawValue(NotificationSource::googleChat), QStringLiteral("googleChat"));
}

// The row order is the expected order of allCases, so adding or moving a kind needs the same
// change in this table.
void NotificationItemTests::kindsInOrderWithTheirTexts_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("symbol");

    // Symbols may repeat, as at.circle does for slackMention and googleChatMention, so a symbol
    // does not lead back to one kind. The raw texts must all differ, because the test turns each
    // of them back into its kind.
    const struct {
        const char* raw;
        const char* display;
        const char* symbol;
    } rows[] = {
        {"mention", "Mention", "at"},
        {"reviewThreadReply", "Thread reply", "text.bubble"},
        {"reviewRequested", "Review requested", "person.crop.circle.badge.questionmark"},
        {"reviewReceived", "PR review", "checkmark.seal"},
        {"pullRequestChecksFailed", "PR checks failed", "exclamationmark.triangle"},
        {"assignedSubject", "Assigned item", "person.crop.circle.badge.exclamationmark"},
        {"workflowFailed", "Pipeline failed", "xmark.octagon"},
        {"workflowStartFailed", "Pipeline failed to start", "exclamationmark.octagon"},
        {"approvalRequested", "Approval requested", "hand.raised"},
        {"slackMention", "Slack mention", "at.circle"},
        {"slackCustomerThread", "Customer thread", "bubble.left.and.bubble.right"},
        {"slackCustomerQuestion", "Customer question", "questionmark.bubble"},
        {"googleChatMention", "Google Chat mention", "at.circle"},
        {"googleChatCustomerThread", "Google Chat customer thread", "bubble.left.and.bubble.right"},
        {"googleChatDirectMessage", "Google Chat direct message", "bubble.left"},
    };
    // Counts rows from 0, so mention gets 0 and the fifteenth row, googleChatDirectMessage, gets
    // 14.
    int position = 0;
    for (const auto& row : rows) {
        QTest::newRow(row.raw) << position++ << QString::fromLatin1(row.raw)
                               << QString::fromLatin1(row.display) << QString::fromLatin1(row.symbol);
    }
}

void NotificationItemTests::kindsInOrderWithTheirTexts()
{
    QFETCH(int, position);
    QFETCH(QString, raw);
    QFETCH(QString, display);
    QFETCH(QString, symbol);

    const QList<NotificationKind> kinds = allCases<NotificationKind>();
    // Has to come before the lookup by position: a failed QCOMPARE leaves the function, so a list
    // that is too short is never indexed past its end. It also catches a kind that was added
    // without a row in the table.
    QCOMPARE(kinds.size(), 15);
    const NotificationKind kind = kinds.at(position);
    QCOMPARE(rawValue(kind), raw);
    QCOMPARE(displayName(kind), display);
    QCOMPARE(symbolName(kind), symbol);
    // Closes the circle: the raw text has to lead back to the kind it came from.
    QCOMPARE(fromRawValue<NotificationKind>(raw), std::optional<NotificationKind>(kind));
}

// The rejected rows differ from a real raw value only in case or by a leading space, or are empty,
// which pins that matching neither folds case nor trims.
void NotificationItemTests::rawValuesMatchExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isKind");

    QTest::newRow("exact") << "googleChatDirectMessage" << true;
    QTest::newRow("lower case") << "googlechatdirectmessage" << false;
    QTest::newRow("capital first letter") << "Mention" << false;
    QTest::newRow("padded") << " mention" << false;
    QTest::newRow("empty") << "" << false;
}

void NotificationItemTests::rawValuesMatchExactly()
{
    QFETCH(QString, text);
    QFETCH(bool, isKind);
    QCOMPARE(fromRawValue<NotificationKind>(text).has_value(), isKind);
    // The optional may be read only when it holds a value. Index 14 is googleChatDirectMessage,
    // the one row marked true, so a second true row would need its own expected kind.
    if (isKind) {
        QCOMPARE(*fromRawValue<NotificationKind>(text), allCases<NotificationKind>().at(14));
    }
    // Sources are as strict about case as kinds. These two checks use no column and simply repeat
    // with each row.
    QVERIFY(!fromRawValue<NotificationSource>(QStringLiteral("Slack")).has_value());
    QVERIFY(!fromRawValue<NotificationSource>(QStringLiteral("googlechat")).has_value());
}

void NotificationItemTests::minimalDocumentTakesDefaults()
{
    // Leaves out source, both context members, actor, url, updatedAt and both flags. Apart from
    // the repository name, what remains is what readingFailures shows to be required.
    const NotificationItem item = read(R"({"id":"mention:octo/hello#1","kind":"mention","title":"T",
        "detail":"D","subjectID":"octo/hello#1","createdAt":12.5,"repositoryFullName":"octo/hello"})");
    QCOMPARE(item.source, NotificationSource::github);
    QCOMPARE(item.kind, NotificationKind::mention);
    // With no context members given, the repository name stands in for both the ID and the label.
    QCOMPARE(item.contextID, QStringLiteral("octo/hello"));
    QCOMPARE(item.contextLabel, QStringLiteral("octo/hello"));
    QCOMPARE(item.repositoryFullName, QStringLiteral("octo/hello"));
    // A missing update time is taken from createdAt, here 12.5, and is not left at zero or set to
    // the current time.
    QCOMPARE(item.updatedAt, item.createdAt);
    QCOMPARE(item.createdAt, Timestamp::fromReferenceSeconds(12.5));
    QVERIFY(item.isUnread);
    QVERIFY(!item.isDismissed);
    // Absent members stay without a value. An empty string would be a different item, as the
    // equality test shows.
    QVERIFY(!item.actor.has_value());
    QVERIFY(!item.url.has_value());
}

// Together the rows fix the order of fallbacks. The ID comes from contextID, then contextId, then
// the repository name, else it is empty. The label comes from contextLabel, then context, then the
// repository name, then the context ID. A missing or empty repository name is filled from the
// label for GitHub and from the context ID for the chat sources.
void NotificationItemTests::contextMembersAndOlderNames_data()
{
    QTest::addColumn<QString>("members");
    QTest::addColumn<QString>("contextID");
    QTest::addColumn<QString>("contextLabel");
    QTest::addColumn<QString>("repositoryFullName");

    // ID and label differ here, which shows that a chat source fills the repository name from the
    // ID C1 and not from "#support".
    QTest::newRow("older chat document") << R"("source":"slack","contextId":"C1","context":"#support")"
                                         << "C1"
                                         << "#support"
                                         << "C1";
    QTest::newRow("github with empty repository takes its label")
        << R"("repositoryFullName":"","contextID":"x","contextLabel":"octo/hello")"
        << "x"
        << "octo/hello"
        << "octo/hello";
    // The older spelling differs only in the case of its last letter, so member names must be
    // compared with case.
    QTest::newRow("current name wins over older") << R"("contextID":"new","contextId":"old")"
                                                  << "new"
                                                  << "new"
                                                  << "new";
    QTest::newRow("null current name falls to older") << R"("contextID":null,"contextId":"old")"
                                                      << "old"
                                                      << "old"
                                                      << "old";
    // The label fills the repository name, but that derived name does not flow back into the
    // context ID, which stays empty.
    QTest::newRow("null current label falls to older") << R"("contextLabel":null,"context":"Old label")"
                                                       << ""
                                                       << "Old label"
                                                       << "Old label";
    QTest::newRow("no label, no repository: label is context")
        << R"("source":"googleChat","contextID":"spaces/A")"
        << "spaces/A"
        << "spaces/A"
        << "spaces/A";
    // The repository name goes before the context ID as a label: the result is octo/hello, not
    // id1.
    QTest::newRow("no label, repository given: label is repository")
        << R"("contextID":"id1","repositoryFullName":"octo/hello")"
        << "id1"
        << "octo/hello"
        << "octo/hello";
    // Lacking all context is no error; the three texts are just empty.
    QTest::newRow("nothing at all, github") << ""
                                            << ""
                                            << ""
                                            << "";
    QTest::newRow("nothing at all, slack") << R"("source":"slack")"
                                           << ""
                                           << ""
                                           << "";
    QTest::newRow("slack with empty repository takes its context id")
        << R"("source":"slack","repositoryFullName":"","contextID":"C9","contextLabel":"#general")"
        << "C9"
        << "#general"
        << "C9";
    QTest::newRow("null repository counts as missing") << R"("repositoryFullName":null,"contextLabel":"L")"
                                                       << ""
                                                       << "L"
                                                       << "L";
}

void NotificationItemTests::contextMembersAndOlderNames()
{
    QFETCH(QString, members);
    QFETCH(QString, contextID);
    QFETCH(QString, contextLabel);
    QFETCH(QString, repositoryFullName);

    // The object is left open on purpose, so that the row's members can be appended before the
    // closing brace.
    QString json = QStringLiteral(
        R"({"id":"i","kind":"mention","title":"T","detail":"D","subjectID":"s","createdAt":1)");
    // An empty row must add no comma, because a comma right before the closing brace is not valid
    // JSON.
    if (!members.isEmpty()) {
        json += QLatin1Char(',') + members;
    }
    json += QLatin1Char('}');
    const NotificationItem item = NotificationItem::fromJson(parseJson(json.toUtf8()));
    QCOMPARE(item.contextID, contextID);
    QCOMPARE(item.contextLabel, contextLabel);
    QCOMPARE(item.repositoryFullName, repositoryFullName);
}

// Messages consist of the path to the member and the problem: "missing" for a required member that
// is null, "expected" for a value of the wrong type or form. Both the path and the type name are
// compared literally.
void NotificationItemTests::readingFailures_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");

    // Each row replaces members of an otherwise valid document.
    QTest::newRow("no id") << R"("id":null)"
                           << "$.id: missing String";
    QTest::newRow("no kind") << R"("kind":null)"
                             << "$.kind: missing NotificationKind";
    QTest::newRow("no title") << R"("title":null)"
                              << "$.title: missing String";
    QTest::newRow("no detail") << R"("detail":null)"
                               << "$.detail: missing String";
    QTest::newRow("no subject") << R"("subjectID":null)"
                                << "$.subjectID: missing String";
    QTest::newRow("no creation time") << R"("createdAt":null)"
                                      << "$.createdAt: missing Date";
    QTest::newRow("source with capital") << R"("source":"Slack")"
                                         << "$.source: expected NotificationSource";
    QTest::newRow("kind with capital") << R"("kind":"Mention")"
                                       << "$.kind: expected NotificationKind";
    QTest::newRow("unread as text") << R"("isUnread":"true")"
                                    << "$.isUnread: expected Bool";
    // Numbers do not pass as flags, so 0 is refused and not read as false.
    QTest::newRow("dismissed as number") << R"("isDismissed":0)"
                                         << "$.isDismissed: expected Bool";
    QTest::newRow("actor as number") << R"("actor":3)"
                                     << "$.actor: expected String";
    QTest::newRow("url not an address") << R"("url":"http://exa mple.com")"
                                        << "$.url: expected URL";
    // An empty address is an error, whereas a missing one reads as an item without a URL.
    QTest::newRow("empty url") << R"("url":"")"
                               << "$.url: expected URL";
    // The sample writes contextID, so it has to be null before the reader turns to the older name.
    // The error then names the member that was really read, contextId.
    QTest::newRow("older context name of wrong type") << R"("contextID":null,"contextId":5)"
                                                      << "$.contextId: expected String";
    QTest::newRow("older label of wrong type") << R"("contextLabel":null,"context":[])"
                                               << "$.context: expected String";
    // Times are numbers of seconds; a date written as ISO text is refused.
    QTest::newRow("creation time as text") << R"("createdAt":"2024-05-01T12:00:00Z")"
                                           << "$.createdAt: expected Date";
    QTest::newRow("update time as text") << R"("updatedAt":"x")"
                                         << "$.updatedAt: expected Date";
    QTest::newRow("repository as bool") << R"("repositoryFullName":true)"
                                        << "$.repositoryFullName: expected String";
}

void NotificationItemTests::readingFailures()
{
    QFETCH(QString, change);
    QFETCH(QString, message);

    // Starts from a complete, readable document, so the row's change is the only possible cause of
    // an error.
    QJsonObject document = sampleItem().toJson();
    const QJsonObject replacement
        = QJsonDocument::fromJson(QStringLiteral("{%1}").arg(change).toUtf8()).object();
    // A row with a typo would parse to an empty object and leave the sample readable. Stopping
    // here makes the failure point at the row and not at the reader.
    QVERIFY(!replacement.isEmpty());
    for (auto it = replacement.begin(); it != replacement.end(); ++it) {
        document.insert(it.key(), it.value());
    }
    // QFAIL is reached only if reading returns, so a reader that stops throwing cannot pass
    // unnoticed.
    try {
        NotificationItem::fromJson(document);
        QFAIL("the document was read");
    } catch (const DecodingError& error) {
        QCOMPARE(error.errorDescription(), message);
    }
    // Read from its text, as the store reads it, the document fails the same way.
    try {
        NotificationItem::fromJsonText(QJsonDocument(document).toJson(QJsonDocument::Compact));
        QFAIL("the text was read");
    } catch (const DecodingError& error) {
        QCOMPARE(error.errorDescription(), message);
    }
}

// Rows name no expected result. The test takes it from the document reader, so valid and broken
// texts can stand side by side and a new row needs only its text.
void NotificationItemTests::textReadingMatchesTheDocumentReading_data()
{
    QTest::addColumn<QByteArray>("text");

    const QByteArray written = QJsonDocument(sampleItem().toJson()).toJson(QJsonDocument::Compact);
    QTest::newRow("as written") << written;
    QTest::newRow("as written, indented") << QJsonDocument(sampleItem().toJson()).toJson();
    // Both flags are the opposite of their defaults, so dropping one of them while writing or
    // reading would change the item.
    NotificationItem bare = sampleItem();
    bare.actor.reset();
    bare.url.reset();
    bare.isUnread = false;
    bare.isDismissed = true;
    QTest::newRow("without actor and address") << QJsonDocument(bare.toJson()).toJson(QJsonDocument::Compact);
    // Holds the required members except createdAt and has no braces, so that each row can supply
    // its own time.
    const QByteArray core = R"("id":"i","kind":"mention","title":"T","detail":"D","subjectID":"s")";
    // Wraps the shared members and the row's own in braces: for the minimal row the result ends in
    // "subjectID":"s","createdAt":0}.
    const auto with = [&core](const char* members) { return "{" + core + "," + QByteArray(members) + "}"; };
    QTest::newRow("minimal") << with(R"("createdAt":0)");
    QTest::newRow("older context names") << with(R"("createdAt":1,"contextId":"C1","context":"#general")");
    QTest::newRow("nulls") << with(
        R"("createdAt":1,"actor":null,"url":null,"updatedAt":null,"isUnread":null)");
    QTest::newRow("spaces everywhere")
        << QByteArray(" \n{ \"id\" : \"i\" ,\t\"kind\":\"mention\",\"title\":\"T\","
                      "\"detail\":\"D\",\"subjectID\":\"s\",\"createdAt\": 2 } \r\n");
    QTest::newRow("escapes") << with(
        R"("createdAt":1,"title":"a \"quote\" \\ \/ \b\f\n\r\t \u00e9\u4e2d\u0000 end")");
    // The two escapes are halves of one character, U+1F600, and have to be joined. The next row
    // has only the first half.
    QTest::newRow("surrogate pair escaped") << with(R"("createdAt":1,"title":"smile \ud83d\ude00")");
    QTest::newRow("lone surrogate escaped") << with(R"("createdAt":1,"title":"half \ud83d")");
    QTest::newRow("text in UTF-8") << with(
        "\"createdAt\":1,\"title\":\"Gr\xc3\xbc\xc3\x9f\xc3\xa9 \xf0\x9f\x91\x8b\"");
    // The byte C3 announces a two-byte character, but 28 is a plain "(" and cannot continue it.
    QTest::newRow("not UTF-8") << with("\"createdAt\":1,\"title\":\"bad \xc3\x28 byte\"");
    // This is an ordinary literal, so \t becomes a real tab byte, which JSON does not allow
    // unescaped inside a string.
    QTest::newRow("control character in text") << with("\"createdAt\":1,\"title\":\"tab\there\"");
    QTest::newRow("fractional time") << with(R"("createdAt":700000000.123456789,"updatedAt":-12.5)");
    // The values are 700000000 and 0.0015, with the exponent once in lower and once in upper case.
    QTest::newRow("time with exponent") << with(R"("createdAt":7e8,"updatedAt":1.5E-3)");
    QTest::newRow("negative zero") << with(R"("createdAt":-0,"updatedAt":-0.0)");
    QTest::newRow("huge whole number") << with(R"("createdAt":123456789012345678901234567890)");
    // This is 2^53 + 1, which a double cannot hold exactly, so a reader that goes through an
    // integer could round differently from one that does not.
    QTest::newRow("whole number past 2^53") << with(R"("createdAt":9007199254740993)");
    QTest::newRow("number with leading zero") << with(R"("createdAt":01)");
    QTest::newRow("number with plus") << with(R"("createdAt":+1)");
    // Lies far beyond the largest double, about 1.8e308. The two rows before it break the JSON
    // number grammar instead.
    QTest::newRow("number out of range") << with(R"("createdAt":1e999)");
    QTest::newRow("unknown members") << with(R"("createdAt":1,"extra":"x","more":2,"flag":false)");
    // To get past these the text reader has to skip whole nested values, not just single tokens.
    QTest::newRow("unknown nested members") << with(R"("createdAt":1,"extra":{"a":[1,2]},"list":[])");
    // Which of the two titles counts is not stated here, only that both readers choose the same
    // one.
    QTest::newRow("member named twice") << with(R"("createdAt":1,"title":"first","title":"second")");
    QTest::newRow("unknown source") << with(R"("createdAt":1,"source":"mail")");
    QTest::newRow("address") << with(R"("createdAt":1,"url":"https://example.test/a?b=c#d")");
    QTest::newRow("address with space") << with(R"("createdAt":1,"url":"https://exa mple.test")");
    QTest::newRow("no id") << QByteArray(
        R"({"kind":"mention","title":"T","detail":"D","subjectID":"s","createdAt":1})");
    QTest::newRow("an array") << QByteArray("[1,2]");
    QTest::newRow("empty object") << QByteArray("{}");
    // Half of the written text ends inside the object, so the closing brace is missing.
    QTest::newRow("cut short") << written.left(written.size() / 2);
    QTest::newRow("trailing text") << written + "x";
    QTest::newRow("trailing comma") << with(R"("createdAt":1,)");
    QTest::newRow("nothing") << QByteArray();
}

// The store reads items from their text; whatever the text, it reads the same item, or fails
// with the same error, as reading the parsed document does.
void NotificationItemTests::textReadingMatchesTheDocumentReading()
{
    QFETCH(QByteArray, text);

    // After the first try block either this holds an item or expectedError was set from the caught
    // error; the checks below rely on that.
    std::optional<NotificationItem> expected;
    QString expectedError;
    try {
        expected = readJson<NotificationItem>(text);
    } catch (const DecodingError& error) {
        expectedError = error.errorDescription();
    }
    try {
        const NotificationItem item = NotificationItem::fromJsonText(text);
        // Must precede the dereference in the next line, and reports the case where only the text
        // reader succeeds.
        QVERIFY2(expected, qPrintable(QStringLiteral("read although the document fails: ") + expectedError));
        QCOMPARE(item, *expected);
        // Equal items need equal hashes, or a QSet could hold the same item twice.
        QCOMPARE(qHash(item), qHash(*expected));
        // Minus zero and zero compare equal as numbers, so the comparison of the items cannot
        // reveal a lost sign. The "negative zero" row needs this check.
        QCOMPARE(std::signbit(item.createdAt.referenceSeconds()),
            std::signbit(expected->createdAt.referenceSeconds()));
    } catch (const DecodingError& error) {
        QVERIFY2(!expected,
            qPrintable(QStringLiteral("failed although the document reads: ") + error.errorDescription()));
        QCOMPARE(error.errorDescription(), expectedError);
    }
}

void NotificationItemTests::writesCurrentNamesOnly()
{
    NotificationItem item = sampleItem();
    item.actor.reset();
    item.url.reset();
    const QJsonObject json = item.toJson();
    // Thirteen is the full fifteen less actor and url: members without a value are left out, not
    // written as null.
    QCOMPARE(json.size(), 13);
    // QJsonObject returns its keys sorted, so this list must stay in alphabetical order. The older
    // names contextId and context must not appear.
    const QStringList expectedKeys{"contextID", "contextLabel", "createdAt", "detail", "id", "isDismissed",
        "isUnread", "kind", "repositoryFullName", "source", "subjectID", "title", "updatedAt"};
    QCOMPARE(json.keys(), expectedKeys);
    QCOMPARE(json.value("kind").toString(), QStringLiteral("reviewRequested"));
    QCOMPARE(json.value("source").toString(), QStringLiteral("github"));
    QCOMPARE(NotificationItem::fromJson(parseJson(serializeJson(json))), item);

    // Writing an item with every member must not leak members into later, sparser items.
    const QJsonObject full = sampleItem().toJson();
    QCOMPARE(full.size(), 15);
    // Has to run after the full item was written, since it looks for traces of that call in a
    // second writing of the sparse item.
    QCOMPARE(item.toJson(), json);
    // Undefined means that the member is absent; a member written as null would compare
    // differently.
    QCOMPARE(json.value("actor"), QJsonValue(QJsonValue::Undefined));
}

void NotificationItemTests::roundTripsWithAllFields()
{
    // Both flags and the source are moved away from their defaults, and the context texts differ
    // from the repository name, so no fallback can hide a member that was lost. The label also
    // carries non-ASCII letters through the UTF-8 text.
    NotificationItem item = sampleItem();
    item.source = NotificationSource::googleChat;
    item.kind = NotificationKind::googleChatDirectMessage;
    item.contextID = QStringLiteral("spaces/AAA");
    item.contextLabel = QStringLiteral("Ünïcode space");
    item.isUnread = false;
    item.isDismissed = true;
    const QJsonObject json = item.toJson();
    QCOMPARE(json.size(), 15);
    QCOMPARE(json.value("url").toString(), QStringLiteral("https://github.com/octo/hello/pull/7"));
    // QCOMPARE lets doubles differ by a relative 1e-12 or so, here less than a thousandth of a
    // second, so a time rounded to whole seconds would still fail.
    QCOMPARE(json.value("createdAt").toDouble(), 700000000.25);
    QCOMPARE(NotificationItem::fromJson(parseJson(serializeJson(json))), item);
}

void NotificationItemTests::makeFillsContextAndUpdateTime()
{
    const Timestamp created = Timestamp::fromReferenceSeconds(5);
    // The last three arguments are left to their defaults: the update time becomes the creation
    // time, and the item is unread and not dismissed.
    const NotificationItem item = NotificationItem::make(QStringLiteral("slackMention:C1:1.2"),
        NotificationSource::slack, NotificationKind::slackMention, std::nullopt, std::nullopt,
        QStringLiteral("C1"), QStringLiteral("t"), QStringLiteral("d"), std::nullopt, QStringLiteral("1.2"),
        std::nullopt, created);
    QCOMPARE(item.contextID, QStringLiteral("C1"));
    QCOMPARE(item.contextLabel, QStringLiteral("C1"));
    QCOMPARE(item.updatedAt, created);
    QVERIFY(item.isUnread);
    QVERIFY(!item.isDismissed);

    // Nothing is trimmed on creation.
    const NotificationItem padded = NotificationItem::make(QStringLiteral(" id "), NotificationSource::github,
        NotificationKind::mention, QStringLiteral(" c "), QStringLiteral(" l "), QStringLiteral(" r "),
        QStringLiteral(" t "), QStringLiteral(" d "), QStringLiteral(" a "), QStringLiteral(" s "),
        std::nullopt, created, created + 1);
    QCOMPARE(padded.contextID, QStringLiteral(" c "));
    QCOMPARE(padded.contextLabel, QStringLiteral(" l "));
    QCOMPARE(padded.actor, std::optional<QString>(QStringLiteral(" a ")));
    // The explicit time, 6 seconds against 5, must not be replaced by the creation time.
    QCOMPARE(padded.updatedAt, created + 1);
}

void NotificationItemTests::equalityCoversEveryFieldIdentityIsId()
{
    const NotificationItem first = sampleItem();
    NotificationItem second = first;
    QCOMPARE(qHash(first), qHash(second));
    // One changed flag makes the items unequal although their IDs still match. Code that asks
    // whether two items are the same notification has to compare id, not use ==.
    second.isUnread = false;
    QVERIFY(first != second);
    QCOMPARE(first.id, second.id);

    NotificationItem noActor = first;
    noActor.actor.reset();
    NotificationItem emptyActor = first;
    // An actor with an empty name is not the same as no actor.
    emptyActor.actor = QString();
    QVERIFY(noActor != emptyActor);

    // The repeated first collapses, but second stays despite its equal ID, so a set of items does
    // not remove duplicates by ID.
    const QSet<NotificationItem> items{first, second, first};
    QCOMPARE(items.size(), 2);
}

// Runs the tests under a QCoreApplication, without a GUI. The moc file is included below because
// the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(NotificationItemTests)
#include "tst_notification_item.moc"
